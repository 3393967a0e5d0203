// Casters of tensors, tensor lists and element types, and the write-back of
// outputs.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kxtl/allocation_error.h"
#include "kxtl/element_alignment.h"
#include "kxtl/element_count.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/operand_separation.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/view_span.h"
#include "payload.h"
#include "ude/direct_views.h"
#include "ude/kernel_impl.h"
#include "ude/type_caster.h"

namespace ude {

using detail::malformedName;
using detail::payloadPointer;
using detail::UnfitView;
using detail::UnfitViewGiven;
using kxtl::Tensor;

namespace {

// The element-type code sits in the low 32 bits of its word.
kxtl::ElementType descriptorType(const Value &value) {
  return static_cast<kxtl::ElementType>(value.payload[descriptor::elementType] & 0xFFFFFFFFu);
}

std::int64_t descriptorRank(const Value &value) { return static_cast<std::int64_t>(value.payload[descriptor::rank]); }

} // namespace

namespace {

// A view a host hands over, checked before any kernel addresses it: its
// extents and byte strides, its element type, and the bytes it may reach,
// its first element lying offset bytes after their start.
struct HostView {
  ude::ArrayRef<long> shape;
  ude::ArrayRef<long> strides;
  kxtl::ElementType type = kxtl::ElementType::invalid;
  std::uintptr_t base = 0;
  std::int64_t offset = 0;
  std::uint64_t byteSize = 0;
};

enum class ViewFault { none, unmovableWidth, shortBytes, tooManyElements, misaligned };

// The first thing no kernel can do with the view: move elements of its
// width, stay inside its bytes, loop over its count (zero strides let a few
// bytes stand for any count), load its elements aligned. The invalid type
// marks a tensor without elements to reach. reachFault: the bytes and the
// count alone.
ViewFault reachFault(const HostView &view) {
  if (view.type == kxtl::ElementType::invalid)
    return ViewFault::none;
  if (!kxtl::viewFitsBytes(view.shape, view.strides, kxtl::getElementByteWidth(view.type), view.offset,
                           view.byteSize))
    return ViewFault::shortBytes;
  if (!kxtl::elementCountAdmissible(view.shape))
    return ViewFault::tooManyElements;
  return ViewFault::none;
}

ViewFault viewFault(const HostView &view) {
  if (kxtl::unmovableElementType(view.type))
    return ViewFault::unmovableWidth;
  if (const ViewFault fault = reachFault(view); fault != ViewFault::none)
    return fault;
  // The view fits its bytes: its first element's address is base + offset.
  if (kxtl::elementMisalignment(view.type, view.base + static_cast<std::uintptr_t>(view.offset), view.shape.data(),
                                view.strides.data(), static_cast<std::int64_t>(view.shape.size())))
    return ViewFault::misaligned;
  return ViewFault::none;
}

InvokeResult viewFailure(std::uint64_t position, const HostView &view, ViewFault fault) {
  std::string text;
  switch (fault) {
  case ViewFault::none: return {};
  case ViewFault::unmovableWidth: text = *kxtl::unmovableElementType(view.type); break;
  case ViewFault::shortBytes: return failureWithMessage(kxtl::unfitViewText(position, view.byteSize));
  case ViewFault::tooManyElements:
    text = fmt::format("The tensor's shape addresses more than {} elements", kxtl::maxElementCount);
    break;
  case ViewFault::misaligned:
    text = *kxtl::elementMisalignment(view.type, view.base + static_cast<std::uintptr_t>(view.offset),
                                      view.shape.data(), view.strides.data(),
                                      static_cast<std::int64_t>(view.shape.size()));
    break;
  }
  return failureWithMessage(fmt::format("The {}-th parameter fails to convert. {}", position, text));
}

InvokeResult viewStatus(std::uint64_t position, const HostView &view) {
  return viewFailure(position, view, viewFault(view));
}

// The view of a descriptor whose rank and arrays have been found readable;
// a descriptor without data is a shape and reaches no bytes.
HostView descriptorView(const Value &value) {
  const std::size_t count = static_cast<std::size_t>(descriptorRank(value));
  return HostView{ude::ArrayRef<long>(payloadPointer<const long>(value, descriptor::shape), count),
                  ude::ArrayRef<long>(payloadPointer<const long>(value, descriptor::strides), count),
                  descriptorType(value),
                  static_cast<std::uintptr_t>(value.payload[descriptor::data]),
                  0,
                  value.payload[descriptor::byteSize]};
}

bool descriptorReadable(const Value &value) {
  const std::int64_t rank = descriptorRank(value);
  return rank >= 0 && rank <= Tensor::maxRank &&
         (rank == 0 || (payloadPointer<const long>(value, descriptor::shape) != nullptr &&
                        payloadPointer<const long>(value, descriptor::strides) != nullptr));
}

// The descriptor's fault among the byte and count ones, for a descriptor
// with data whose arrays can be read.
ViewFault descriptorReachFault(const Value &value) {
  if (payloadPointer<const char>(value, descriptor::data) == nullptr || !descriptorReadable(value))
    return ViewFault::none;
  return reachFault(descriptorView(value));
}

// A "Ptr" value's tensor: a view over its storage's bytes, or a shape when
// it has no bytes.
HostView tensorView(const Tensor &tensor) {
  const bool bytes = kxtl::storageHasBytes(tensor);
  return HostView{tensor.getShape(),
                  tensor.getStrides(),
                  tensor.type,
                  bytes ? reinterpret_cast<std::uintptr_t>(tensor.storage->data) : 0,
                  tensor.offset,
                  bytes ? tensor.storage->size : 0};
}

} // namespace

namespace {

std::atomic<UnfitView> unfitRequest{UnfitView::none};
std::size_t unfitConversion = 0;
std::size_t conversionsSeen = 0;
std::optional<UnfitViewGiven> unfitGiven;

// The requested view over target's Storage, where the tensor has bytes and
// elements of a width: the conversion's checks have passed, the function
// gets what a direct caller could give it.
void giveUnfitView(Tensor &target, const Value *value, std::uint64_t position) {
  const UnfitView view = unfitRequest.load(std::memory_order_relaxed);
  if (view == UnfitView::none || unfitGiven ||
      (detail::invokeSeparation() != detail::InvokeSeparation::none && !detail::givenToRecords(view)) ||
      !kxtl::storageHasBytes(target) || target.getElementByteWidth() < 1)
    return;
  // A tensor of rank 0 has no extent to make negative.
  if ((view == UnfitView::negativeExtent || view == UnfitView::negativeLastExtent) && target.rank < 1)
    return;
  if (conversionsSeen++ != unfitConversion)
    return;
  const std::int64_t width = target.getElementByteWidth();
  const auto bytes = static_cast<std::int64_t>(target.storage->size);
  if (view == UnfitView::noStorage) {
    target.storage = nullptr;
  } else if (view == UnfitView::storageWithoutData) {
    target.storage = kxtl::Storage::createUninit(0, kxtl::hostDevice, 0);
  } else if (view == UnfitView::nullBuffer) {
    target.storage =
        std::make_shared<kxtl::Storage>(nullptr, target.storage->size, kxtl::hostDevice, 0, true, false);
  } else if (view == UnfitView::negativeExtent || view == UnfitView::negativeLastExtent) {
    // The last axis too: a reduction over it has no extent left to compare.
    target.shape[view == UnfitView::negativeExtent ? 0 : target.rank - 1] = -1;
  } else if (detail::malformedRank(view)) {
    target.rank = view == UnfitView::rankMinusOne ? -1 : view == UnfitView::rankTwelve ? 12 : std::int64_t{1} << 31;
  } else if (view == UnfitView::offsetPastEnd) {
    for (std::int64_t i = 0; i < target.rank; ++i)
      target.shape[i] = std::max<std::int64_t>(target.shape[i], 1);
    target.offset = bytes;
  } else {
    target.rank = std::max<std::int64_t>(target.rank, 1);
    for (std::int64_t i = 0; i < target.rank; ++i) {
      target.shape[i] = 1;
      target.strides[i] = width;
    }
    target.offset = 0;
    if (view == UnfitView::extentsPastBytes) {
      target.shape[0] = bytes / width + 1;
    } else {
      target.shape[target.rank - 1] = 2;
      target.strides[target.rank - 1] = std::int64_t{1} << 62;
    }
  }
  unfitGiven = UnfitViewGiven{value, position, static_cast<std::uint64_t>(bytes)};
}

} // namespace

namespace detail {

void setUnfitView(UnfitView view, std::size_t conversion) noexcept {
  unfitConversion = conversion;
  conversionsSeen = 0;
  unfitGiven.reset();
  unfitRequest.store(view, std::memory_order_relaxed);
}

std::optional<UnfitViewGiven> takeUnfitView() noexcept {
  unfitRequest.store(UnfitView::none, std::memory_order_relaxed);
  std::optional<UnfitViewGiven> given = unfitGiven;
  unfitGiven.reset();
  return given;
}

} // namespace detail

bool descriptorBytesShort(const Value &value) { return descriptorReachFault(value) != ViewFault::none; }

InvokeResult shortDescriptorFailure(std::uint64_t position, const Value &value) {
  const ViewFault fault = descriptorReachFault(value);
  return viewFailure(position, descriptorView(value), fault == ViewFault::none ? ViewFault::shortBytes : fault);
}

InvokeResult dynamicRoomStatus(std::uint64_t position, const Value *value) {
  if (value == nullptr || value->tag != TypeTag::Tensor || !descriptorReadable(*value) ||
      payloadPointer<char>(*value, descriptor::data) == nullptr)
    return {};
  const HostView view = descriptorView(*value);
  if (std::none_of(view.shape.begin(), view.shape.end(), [](long extent) { return extent < 0; }))
    return {};
  // The host's view over its bytes, as the reference records' tensor is,
  // borrowed for the check alone: a Storage of this frame, without an
  // allocation that could fail here.
  kxtl::Storage bytes(payloadPointer<char>(*value, descriptor::data), view.byteSize, kxtl::hostDevice, 0, true, false);
  const Tensor output(view.shape, view.strides, view.type, 0,
                      std::shared_ptr<kxtl::Storage>(std::shared_ptr<kxtl::Storage>(), &bytes));
  // The refusal's text may still fail for want of memory: a refusal too.
  try {
    const kxtl::DirectViewFault fault = kxtl::outputViewFault(output);
    if (!kxtl::refusedView(fault, true))
      return {};
    return failureWithMessage(kxtl::viewFaultText(position, output, fault));
  } catch (...) {
    return detail::conversionException(position);
  }
}

InvokeResult elementTypeStatus(std::uint64_t position, kxtl::ElementType type) {
  if (const std::optional<std::string> fault = kxtl::unmovableElementType(type))
    return failureWithMessage(fmt::format("The {}-th parameter fails to convert. {}", position, *fault));
  return {};
}

InvokeResult repeatedOutputFailure(std::uint64_t position) {
  return failureWithMessage(kxtl::repeatedOutputText(position));
}

InvokeResult TypeCaster<Tensor>::cast(Tensor &target, const Value *value, std::uint64_t position) {
  if (value == nullptr)
    return conversionFailure(position, expected, value);
  if (value->tag == TypeTag::Ptr) {
    const Tensor *host = payloadPointer<const Tensor>(*value, 0);
    if (host == nullptr || host->rank < 0 || host->rank > Tensor::maxRank)
      return conversionFailure(position, expected, malformedName);
    // The host's tensor is taken as it is, after the checks a descriptor
    // gets: its view over its storage's bytes is the one kernels address.
    const bool bytes = kxtl::storageHasBytes(*host);
    if (InvokeResult status = bytes ? viewStatus(position, tensorView(*host)) : elementTypeStatus(position, host->type);
        !status.success)
      return status;
    target = *host;
    giveUnfitView(target, value, position);
    return {};
  }
  if (value->tag != tag)
    return conversionFailure(position, expected, value);

  // The descriptor is the host's: its rank bounds what is read from its arrays.
  const std::int64_t rank = descriptorRank(*value);
  const long *shape = payloadPointer<const long>(*value, descriptor::shape);
  const long *strides = payloadPointer<const long>(*value, descriptor::strides);
  char *data = payloadPointer<char>(*value, descriptor::data);
  if (rank < 0 || rank > Tensor::maxRank || (rank > 0 && shape == nullptr) ||
      (rank > 0 && data != nullptr && strides == nullptr))
    return conversionFailure(position, expected, malformedName);
  const kxtl::ElementType type = descriptorType(*value);
  // No kernel moves elements of a width outside the opaque types', with
  // bytes or without: a shape of such a type would hand it on.
  if (InvokeResult status = elementTypeStatus(position, type); !status.success)
    return status;

  if (data == nullptr) {
    // A shape without data: strides, offset and storage stay as they were.
    target.rank = rank;
    for (std::int64_t i = 0; i < rank; ++i)
      target.shape[i] = shape[i];
    target.type = type;
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(rank);
  // Kernels address the host's buffer through the shape and strides alone:
  // a buffer shorter than they reach, a count past what any of them can loop
  // over or a misaligned view is refused here, once for every kernel.
  if (InvokeResult status = viewStatus(position, descriptorView(*value)); !status.success)
    return status;
  const std::uint64_t byteSize = value->payload[descriptor::byteSize];
  target = Tensor(ude::ArrayRef<long>(shape, count), ude::ArrayRef<long>(strides, count), type, 0,
                  kxtl::Storage::createExternal(ude::MutableArrayRef<char>(data, byteSize), kxtl::hostDevice, 0));
  giveUnfitView(target, value, position);
  return {};
}

InvokeResult TypeCaster<std::vector<Tensor>>::cast(std::vector<Tensor> &target, const Value *value,
                                                   std::uint64_t position) {
  if (value == nullptr || value->tag != tag)
    return conversionFailure(position, expected, value);
  const Value *records = payloadPointer<const Value>(*value, 0);
  const std::int64_t count = static_cast<std::int64_t>(value->payload[1]);
  std::uint64_t recordBytes = 0;
  if (count < 0 || (count > 0 && records == nullptr) ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(count), sizeof(Value), &recordBytes) ||
      !detail::hostSpanPossible(records, recordBytes))
    return conversionFailure(position, expected, malformedName);
  // The count is the host's: a list no memory holds is refused before it is
  // reserved (the invoker reports what could not be allocated).
  std::uint64_t listBytes = 0;
  if (__builtin_mul_overflow(target.size() + static_cast<std::uint64_t>(count), sizeof(Tensor), &listBytes))
    listBytes = std::numeric_limits<std::uint64_t>::max();
  kxtl::requireAllocatable(listBytes, "tensor list storage");
  target.reserve(target.size() + static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    Tensor tensor;
    InvokeResult status = TypeCaster<Tensor>::cast(tensor, &records[i], position);
    if (!status.success)
      return status;
    target.push_back(std::move(tensor));
  }
  return {};
}

InvokeResult TypeCaster<kxtl::ElementType>::cast(kxtl::ElementType &target, const Value *value,
                                                 std::uint64_t position) {
  if (value == nullptr || value->tag != tag)
    return conversionFailure(position, expected, value);
  // Any code: a kernel makes no element of it but through a tensor, which
  // its caster checks.
  target = static_cast<kxtl::ElementType>(value->payload[0]);
  return {};
}

InvokeResult writeBackOutput(const Tensor &tensor, Value *value) {
  if (value == nullptr)
    return {false, nullptr};
  if (value->tag == TypeTag::Ptr) {
    Tensor *host = payloadPointer<Tensor>(*value, 0);
    if (host == nullptr)
      return {false, nullptr};
    *host = tensor;
    return {};
  }
  if (value->tag != TypeTag::Tensor)
    return {false, nullptr};
  long *shape = payloadPointer<long>(*value, descriptor::shape);
  long *strides = payloadPointer<long>(*value, descriptor::strides);
  // A kernel may give an output a larger rank than the host described; arrays
  // that are not there cannot receive it.
  if (tensor.rank > 0 && (shape == nullptr || strides == nullptr))
    return {false, nullptr};
  value->payload[descriptor::elementType] = kxtl::getElementTypeCode(tensor.type);
  value->payload[descriptor::rank] = static_cast<std::uint64_t>(tensor.rank);
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    shape[i] = tensor.shape[i];
    strides[i] = tensor.strides[i];
  }
  return {};
}

} // namespace ude
