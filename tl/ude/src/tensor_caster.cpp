// Casters of tensors, tensor lists and element types, and the write-back of
// outputs.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kxtl/allocation_error.h"
#include "kxtl/element_alignment.h"
#include "kxtl/element_count.h"
#include "kxtl/view_span.h"
#include "payload.h"
#include "ude/type_caster.h"

namespace ude {

using detail::malformedName;
using detail::payloadPointer;
using kxtl::Tensor;

namespace {

// The element-type code sits in the low 32 bits of its word.
kxtl::ElementType descriptorType(const Value &value) {
  return static_cast<kxtl::ElementType>(value.payload[descriptor::elementType] & 0xFFFFFFFFu);
}

std::int64_t descriptorRank(const Value &value) { return static_cast<std::int64_t>(value.payload[descriptor::rank]); }

} // namespace

namespace {

enum class DescriptorFault { none, shortBytes, tooManyElements };

DescriptorFault descriptorFault(const Value &value) {
  const std::int64_t rank = descriptorRank(value);
  const long *shape = payloadPointer<const long>(value, descriptor::shape);
  const long *strides = payloadPointer<const long>(value, descriptor::strides);
  const kxtl::ElementType type = descriptorType(value);
  // An invalid element type marks a tensor without elements to reach.
  if (payloadPointer<const char>(value, descriptor::data) == nullptr || type == kxtl::ElementType::invalid ||
      rank < 0 || rank > Tensor::maxRank || (rank > 0 && (shape == nullptr || strides == nullptr)))
    return DescriptorFault::none;
  const std::size_t count = static_cast<std::size_t>(rank);
  const ude::ArrayRef<long> extents(shape, count);
  if (!kxtl::viewFitsBytes(extents, ude::ArrayRef<long>(strides, count), kxtl::getElementByteWidth(type), 0,
                           value.payload[descriptor::byteSize]))
    return DescriptorFault::shortBytes;
  // Zero strides let a few bytes stand for any count of elements: a count no
  // kernel could loop over is refused as well.
  if (!kxtl::elementCountAdmissible(extents))
    return DescriptorFault::tooManyElements;
  return DescriptorFault::none;
}

} // namespace

namespace {

// A host view whose data address or a stride that moves between elements is
// not a multiple of the alignment of the type the kernels load its elements
// as: refused, so that no kernel makes a misaligned load. A view without
// elements loads nothing and passes.
std::optional<std::string> misalignment(const Value &value) {
  const std::int64_t rank = descriptorRank(value);
  if (rank < 0 || rank > Tensor::maxRank)
    return std::nullopt;
  return kxtl::elementMisalignment(descriptorType(value), static_cast<std::uintptr_t>(value.payload[descriptor::data]),
                                   payloadPointer<const long>(value, descriptor::shape),
                                   payloadPointer<const long>(value, descriptor::strides), rank);
}

} // namespace

bool descriptorBytesShort(const Value &value) { return descriptorFault(value) != DescriptorFault::none; }

InvokeResult shortDescriptorFailure(std::uint64_t position, const Value &value) {
  if (descriptorFault(value) == DescriptorFault::tooManyElements)
    return failureWithMessage(fmt::format(
        "The {}-th parameter fails to convert. The tensor's shape addresses more than {} elements", position,
        kxtl::maxElementCount));
  return failureWithMessage(fmt::format("The {}-th parameter fails to convert. The tensor's {} bytes do not hold the "
                                        "elements its shape and strides address",
                                        position, value.payload[descriptor::byteSize]));
}

InvokeResult TypeCaster<Tensor>::cast(Tensor &target, const Value *value, std::uint64_t position) {
  if (value == nullptr)
    return conversionFailure(position, expected, value);
  if (value->tag == TypeTag::Ptr) {
    const Tensor *host = payloadPointer<const Tensor>(*value, 0);
    if (host == nullptr)
      return conversionFailure(position, expected, malformedName);
    target = *host;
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

  if (data == nullptr) {
    // A shape without data: strides, offset and storage stay as they were.
    target.rank = rank;
    for (std::int64_t i = 0; i < rank; ++i)
      target.shape[i] = shape[i];
    target.type = descriptorType(*value);
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(rank);
  // Kernels address the host's buffer through the shape and strides alone:
  // a buffer shorter than they reach, or a count past what any of them can
  // loop over, is refused here, once for every kernel.
  if (descriptorBytesShort(*value))
    return shortDescriptorFailure(position, *value);
  if (const std::optional<std::string> fault = misalignment(*value))
    return failureWithMessage(fmt::format("The {}-th parameter fails to convert. {}", position, *fault));
  const std::uint64_t byteSize = value->payload[descriptor::byteSize];
  target = Tensor(ude::ArrayRef<long>(shape, count), ude::ArrayRef<long>(strides, count), descriptorType(*value), 0,
                  kxtl::Storage::createExternal(ude::MutableArrayRef<char>(data, byteSize), kxtl::hostDevice, 0));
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
