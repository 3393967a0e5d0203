#include "kxtl/contiguous.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "kxtl/allocation_error.h"
#include "kxtl/byte_sharing.h"
#include "kxtl/element_alignment.h"
#include "kxtl/element_copy.h"
#include "kxtl/element_count.h"
#include "kxtl/make_view.h"
#include "kxtl/negative_extent.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "kxtl/view_span.h"

namespace kxtl {

namespace {

// width + sum of (size - 1) * stride over the packed strides, or no value
// when a term or the sum does not fit in 64 bits (an extent of INT64_MIN, or
// strides that getStrides held at the largest value).
std::optional<std::int64_t> packedByteExtent(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides,
                                             std::int64_t width) {
  std::optional<std::int64_t> extent = width;
  for (std::size_t i = 0; i < shape.size() && extent; ++i) {
    const std::optional<std::int64_t> steps = checkedSubtract(shape[i], 1);
    const std::optional<std::int64_t> reach = steps ? checkedMultiply(strides[i], *steps) : std::nullopt;
    extent = reach ? checkedAdd(*extent, *reach) : std::nullopt;
  }
  return extent;
}

} // namespace

std::int64_t getContiguousByteExtent(ude::ArrayRef<long> shape, std::int64_t width) {
  // Past 64 bits: the largest value, which every allocation and comparison
  // refuses, rather than a wrapped small one.
  return packedByteExtent(shape, getStrides(shape, width), width).value_or(std::numeric_limits<std::int64_t>::max());
}

Tensor allocateContiguousTensor(ude::ArrayRef<long> shape, ElementType type) {
  const std::int64_t width = getElementByteWidth(type);
  const std::vector<long> strides = getStrides(shape, width);
  const std::optional<std::int64_t> extent = packedByteExtent(shape, strides, width);
  // A shape without elements needs no bytes.
  const bool empty = findNonPositiveDim(shape) != shape.end();
  const std::uint64_t bytes = empty || (extent && *extent < 0) ? 0
                              : extent                         ? static_cast<std::uint64_t>(*extent)
                                                               : std::numeric_limits<std::uint64_t>::max();
  auto storage = Storage::createUninit(bytes, hostDevice, 0);
  // Writing the elements next would have nowhere to go: the caller's call
  // fails, through the invoker for a host.
  if (!storage) {
    if (extent)
      throw AllocationError(fmt::format("cannot allocate {} bytes of tensor storage", bytes));
    throw AllocationError(fmt::format("cannot allocate the tensor storage of shape {}", formatDims(shape)));
  }
  return Tensor(shape, strides, type, 0, std::move(storage));
}

Tensor makeContiguousCopy(const Tensor &tensor) {
  if (!tensor.hasData())
    return tensor;
  Tensor copy = allocateContiguousTensor(tensor.getShape(), tensor.type);
  copy.fill(tensor, {}, {});
  return copy;
}

namespace {

// The span of a view with data, which a copy reads: only bytes of the
// original's storage are copied.
ViewByteSpan spanToCopy(const Tensor &tensor, const char *what) {
  const std::optional<ViewByteSpan> span = viewByteSpan(tensor);
  if (!span || span->begin < 0 || static_cast<std::uint64_t>(span->end) > tensor.storage->size)
    throw AllocationError(fmt::format("cannot copy the {} of {}: they do not lie inside its storage", what, tensor));
  return *span;
}

} // namespace

Tensor copyViewSpan(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.storage->data == nullptr)
    return tensor;
  const ViewByteSpan span = spanToCopy(tensor, "bytes");
  const auto bytes = static_cast<std::uint64_t>(span.end - span.begin);
  std::shared_ptr<Storage> storage = Storage::createUninit(bytes, hostDevice, 0);
  if (!storage)
    throw AllocationError(fmt::format("cannot allocate {} bytes of tensor storage", bytes));
  // A code of width 0 spans no byte, and its storage has no buffer.
  if (bytes > 0)
    std::memcpy(storage->data, static_cast<const char *>(tensor.storage->data) + span.begin,
                static_cast<std::size_t>(bytes));
  return Tensor(tensor.getShape(), tensor.getStrides(), tensor.type, tensor.offset - span.begin, std::move(storage));
}

bool isSameView(const Tensor &a, const Tensor &b) {
  return storageHasBytes(a) && storageHasBytes(b) && detail::isViewOfBytes(a, b);
}

Tensor copyViewElements(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.storage->data == nullptr)
    return tensor;
  const ViewByteSpan span = spanToCopy(tensor, "elements");
  const std::int64_t width = tensor.getElementByteWidth();
  // The moving axes, finest first; the others keep their strides.
  std::array<std::int64_t, Tensor::maxRank> order{};
  std::size_t moving = 0;
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] > 1 && tensor.strides[i] != 0)
      order[moving++] = i;
  const auto magnitude = [&tensor](std::int64_t axis) {
    const auto stride = static_cast<std::uint64_t>(tensor.strides[axis]);
    return tensor.strides[axis] < 0 ? 0 - stride : stride;
  };
  std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(moving),
                   [&](std::int64_t a, std::int64_t b) { return magnitude(a) < magnitude(b); });
  std::vector<long> strides(tensor.getStrides().begin(), tensor.getStrides().end());
  std::int64_t bytes = width;
  std::int64_t offset = 0;
  for (std::size_t k = 0; k < moving; ++k) {
    const std::int64_t axis = order[k];
    const std::int64_t extent = tensor.shape[axis];
    std::int64_t next = 0;
    // Past 64 bits no copy of the elements is smaller than their span.
    if (__builtin_mul_overflow(bytes, extent, &next))
      return copyViewSpan(tensor);
    strides[static_cast<std::size_t>(axis)] = tensor.strides[axis] < 0 ? -bytes : bytes;
    // A reversed axis starts at its far end.
    if (tensor.strides[axis] < 0)
      offset += next - bytes;
    bytes = next;
  }
  if (span.end - span.begin <= bytes || !movableElementWidth(width))
    return copyViewSpan(tensor);
  std::shared_ptr<Storage> storage = Storage::createUninit(static_cast<std::uint64_t>(bytes), hostDevice, 0);
  if (!storage)
    throw AllocationError(fmt::format("cannot allocate {} bytes of tensor storage", bytes));
  Tensor copy(tensor.getShape(), strides, tensor.type, offset, std::move(storage));
  // Each element once: an axis of stride 0 is walked at one position in
  // both, and the copy keeps its stride of 0.
  Tensor from = tensor;
  Tensor to = copy;
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.strides[i] == 0)
      from.shape[i] = to.shape[i] = 1;
  to.fill(from, {}, {});
  return copy;
}

Tensor toInnerContiguous(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.isContiguous(tensor.rank - 1))
    return tensor;
  return makeContiguousCopy(tensor);
}

Tensor toContiguous(const Tensor &tensor) { return toContiguous(tensor, 0); }

Tensor toContiguous(const Tensor &tensor, std::int64_t fromDim) {
  if (fromDim < 0)
    fromDim += tensor.rank;
  if (tensor.hasData() && !tensor.isContiguous(fromDim))
    return makeContiguousCopy(tensor);
  return tensor;
}

namespace {

// Whether Tensor::fill of all of dst from src would trap on their ranges:
// views with data of one buffer whose byte ranges meet, or touch over one
// Storage object, and whose strides alone do not keep them apart.
bool fillWouldTakeForOverlap(const Tensor &dst, const Tensor &src) {
  if (dst.storage == nullptr || src.storage == nullptr || dst.storage->data == nullptr || src.storage->data == nullptr)
    return false;
  // Storages whose buffers lie apart, the common case, at the cost of two
  // comparisons: their views' ranges do not meet or touch. One Storage
  // object, or two over one buffer, are the ranges' to judge.
  const auto dstFirst = reinterpret_cast<std::uintptr_t>(dst.storage->data);
  const auto srcFirst = reinterpret_cast<std::uintptr_t>(src.storage->data);
  if (dst.storage != src.storage &&
      (srcFirst >= dstFirst ? srcFirst - dstFirst > dst.storage->size : dstFirst - srcFirst > src.storage->size))
    return false;
  if (!checkedElementCount(dst).value_or(0) || !checkedElementCount(src).value_or(0))
    return false;
  const std::optional<ViewByteSpan> own = viewByteSpan(dst);
  const std::optional<ViewByteSpan> source = viewByteSpan(src);
  if (!own || !source)
    return false;
  const __int128 ownFirst = static_cast<__int128>(reinterpret_cast<std::uintptr_t>(dst.storage->data));
  const __int128 sourceFirst = static_cast<__int128>(reinterpret_cast<std::uintptr_t>(src.storage->data));
  const __int128 meetBegin = std::max(ownFirst + own->begin, sourceFirst + source->begin);
  const __int128 meetEnd = std::min(ownFirst + own->end, sourceFirst + source->end);
  return (meetBegin < meetEnd || (dst.storage == src.storage && meetBegin == meetEnd)) &&
         !stridesKeepBytesApart(dst, src);
}

} // namespace

void fillIfNotSameView(Tensor &dst, const Tensor &src) {
  // One view by address: two Storages over one buffer hold the same view.
  // As integers: a hostile offset is compared, never formed into a pointer.
  const auto first = [](const Tensor &tensor) -> std::uintptr_t {
    return !storageHasBytes(tensor) ? 0
                                    : reinterpret_cast<std::uintptr_t>(tensor.storage->data) +
                                          static_cast<std::uintptr_t>(tensor.offset);
  };
  // The first bytes, which tell most pairs apart, before the arrays.
  if ((dst.storage == src.storage ? dst.offset == src.offset : storageHasBytes(src) && first(dst) == first(src)) &&
      dst.rank == src.rank && dst.rank >= 0 && dst.rank <= Tensor::maxRank) {
    std::int64_t i = 0;
    while (i < dst.rank && dst.shape[i] == src.shape[i] && dst.strides[i] == src.strides[i])
      ++i;
    if (i == dst.rank)
      return;
  }
  // fill takes views of one buffer whose ranges meet or only touch for an
  // overlap; where no byte is both's, a copy of src is as good and apart.
  if (fillWouldTakeForOverlap(dst, src) && compareBytes(dst, src) == ByteSharing::none) {
    dst.fill(makeContiguousCopy(src), {}, {});
    return;
  }
  dst.fill(src, {}, {});
}

Tensor flattenDims(const Tensor &tensor, std::int64_t from, std::int64_t to) {
  if (from < 0)
    from += tensor.rank;
  if (to < 0)
    to += tensor.rank;
  if (from == to)
    return tensor;
  std::vector<long> shape;
  // The merged extent, checked: past 64 bits (INT64_MIN among the extents)
  // it is none when the group holds no element, else the largest, which
  // every count refuses.
  std::optional<std::size_t> group;
  bool emptyGroup = false;
  bool overflowed = false;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    if (from < i && i <= to && !shape.empty()) {
      if (!group)
        group = shape.size() - 1;
      emptyGroup = emptyGroup || shape.back() < 1 || tensor.shape[i] < 1;
      long merged = 0;
      overflowed = overflowed || __builtin_mul_overflow(shape.back(), tensor.shape[i], &merged);
      if (!overflowed)
        shape.back() = merged;
    } else {
      shape.push_back(tensor.shape[i]);
    }
  }
  if (overflowed)
    shape[*group] = emptyGroup ? 0 : std::numeric_limits<long>::max();
  const Tensor base = toContiguous(tensor);
  return makeView(base, base.type, shape);
}

Tensor reshape(const Tensor &tensor, ude::ArrayRef<long> shape) {
  const Tensor base = toContiguous(tensor);
  return makeView(base, base.type, shape);
}

Tensor createF32Tensor(ude::ArrayRef<long> shape) { return allocateContiguousTensor(shape, ElementType::f32); }

namespace {
template <typename T>
constexpr ElementType filledElementType() {
  if constexpr (std::is_same_v<T, signed char>)
    return ElementType::si8;
  else if constexpr (std::is_same_v<T, unsigned char>)
    return ElementType::ui8;
  else if constexpr (std::is_same_v<T, short>)
    return ElementType::si16;
  else
    return ElementType::ui16;
}
} // namespace

template <typename T>
Tensor createFilled(ude::ArrayRef<long> shape, std::int32_t value) {
  Tensor tensor = allocateContiguousTensor(shape, filledElementType<T>());
  // The low 8 or 16 bits of the value.
  const T element = static_cast<T>(value);
  for (T &slot : tensor.getMutableData<T>())
    slot = element;
  return tensor;
}

template Tensor createFilled<signed char>(ude::ArrayRef<long>, std::int32_t);
template Tensor createFilled<unsigned char>(ude::ArrayRef<long>, std::int32_t);
template Tensor createFilled<short>(ude::ArrayRef<long>, std::int32_t);
template Tensor createFilled<unsigned short>(ude::ArrayRef<long>, std::int32_t);

namespace {

bool hasBytes(const Tensor &tensor) { return storageHasBytes(tensor); }

} // namespace

bool mustCopyBeside(const Tensor &input, const Tensor &output, InputReading reading) {
  if (reading == InputReading::firstInPlace)
    reading = InputReading::elements;
  if (reading == InputReading::asGiven || !hasBytes(input) || !hasBytes(output))
    return false;
  // Storages apart, the common case, at the cost of two comparisons: views
  // within them are apart, and a view outside its storage is not copied.
  const auto inputFirst = reinterpret_cast<std::uintptr_t>(input.storage->data);
  const auto outputFirst = reinterpret_cast<std::uintptr_t>(output.storage->data);
  const bool storagesApart = outputFirst >= inputFirst ? outputFirst - inputFirst >= input.storage->size
                                                       : inputFirst - outputFirst >= output.storage->size;
  if (storagesApart || (reading == InputReading::elementsInPlace && isSameView(input, output)))
    return false;
  if (!input.mayShareBytes(output))
    return false;
  // Listing both views' elements would cost more than copying the input's.
  if (reading != InputReading::span && stridesKeepBytesApart(input, output))
    return false;
  return viewFitsStorage(input);
}

Tensor copyForReading(const Tensor &input, InputReading reading) {
  return reading == InputReading::span ? copyViewSpan(input) : copyViewElements(input);
}

void separateFromOutput(Tensor &input, const Tensor &output) {
  if (mustCopyBeside(input, output, InputReading::elementsInPlace))
    input = copyViewElements(input);
}

namespace detail {

DirectViewFault directViewFaultOfAnyRank(const Tensor &tensor, bool alignment) {
  if (tensor.rank < 0 || tensor.rank > Tensor::maxRank)
    return DirectViewFault::rank;
  if (!storageHasBytes(tensor) || tensor.type == ElementType::invalid)
    return DirectViewFault::none;
  const std::int64_t width = tensor.getElementByteWidth();
  if (width < 1)
    return viewFitsStorage(tensor) ? DirectViewFault::none : DirectViewFault::bytes;
  std::int64_t low = tensor.offset;
  std::int64_t high = tensor.offset;
  // Before the reach: an axis whose reach passes 64 bits may come first.
  if (hasNegativeExtent(tensor))
    return DirectViewFault::negativeExtent;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    if (tensor.shape[i] < 1)
      return DirectViewFault::none;
    std::int64_t step = 0;
    if (__builtin_mul_overflow(tensor.shape[i] - 1, tensor.strides[i], &step) ||
        __builtin_add_overflow(step < 0 ? low : high, step, step < 0 ? &low : &high))
      return viewFitsStorage(tensor) ? DirectViewFault::none : DirectViewFault::bytes;
  }
  if (low < 0 || __builtin_add_overflow(high, width, &high) || static_cast<std::uint64_t>(high) > tensor.storage->size)
    return DirectViewFault::bytes;
  const std::int64_t typeAlignment = getElementAlignment(tensor.type);
  if (typeAlignment == 1 || !alignment)
    return DirectViewFault::none;
  std::uint64_t misaligned =
      reinterpret_cast<std::uintptr_t>(tensor.storage->data) + static_cast<std::uint64_t>(tensor.offset);
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] > 1)
      misaligned |= static_cast<std::uint64_t>(tensor.strides[i]);
  return offAlignment(misaligned, typeAlignment) ? DirectViewFault::misaligned : DirectViewFault::none;
}

DirectViewFault dynamicRoomFault(const Tensor &output, bool alignment) {
  if (!storageHasBytes(output) || output.type == ElementType::invalid)
    return DirectViewFault::negativeExtent;
  switch (directViewFaultOfAnyRank(roomView(output), alignment)) {
  case DirectViewFault::none:
    return DirectViewFault::negativeExtent;
  case DirectViewFault::misaligned:
    return DirectViewFault::misaligned;
  default:
    return DirectViewFault::dynamicRoom;
  }
}

} // namespace detail

std::string unfitViewText(std::size_t position, std::uint64_t bytes) {
  return fmt::format("The {}-th parameter fails to convert. The tensor's {} bytes do not hold the elements its shape "
                     "and strides address",
                     position, bytes);
}

std::string negativeExtentViewText(std::size_t position, ude::ArrayRef<long> shape) {
  for (std::size_t axis = 0; axis < shape.size(); ++axis)
    if (shape[axis] < 0)
      return fmt::format("The {}-th parameter fails to convert. The tensor's extent {} at axis {} is below 0", position,
                         shape[axis], axis);
  return fmt::format("The {}-th parameter fails to convert", position);
}

std::string dynamicRoomViewText(std::size_t position, const Tensor &tensor) {
  // The first dynamic extent whose room alone, the others as given, the
  // bytes do not hold; the first of all when each fits alone.
  std::int64_t named = -1;
  for (std::int64_t axis = 0; axis < tensor.rank; ++axis) {
    if (tensor.shape[axis] >= 0)
      continue;
    if (named < 0)
      named = axis;
    Tensor alone = tensor;
    for (std::int64_t other = 0; other < tensor.rank; ++other)
      if (other != axis)
        alone.shape[other] = std::max<long>(alone.shape[other], 1);
    alone.shape[axis] = extentMagnitude(tensor.shape[axis]);
    if (!viewFitsStorage(alone)) {
      named = axis;
      break;
    }
  }
  const std::uint64_t bytes = storageHasBytes(tensor) ? tensor.storage->size : 0;
  if (named < 0)
    return unfitViewText(position, bytes);
  return fmt::format("The {}-th parameter fails to convert. The tensor's {} bytes do not hold the room its dynamic "
                     "extent {} at axis {} gives",
                     position, bytes, tensor.shape[named], named);
}

std::string conversionFailureText(std::size_t position, const char *expected, const char *received) {
  return fmt::format("The {}-th parameter fails to convert. Kernel expect type is {}, but got a type {}", position,
                     expected, received);
}

std::string viewFaultText(std::size_t position, const Tensor &tensor, DirectViewFault fault) {
  switch (fault) {
  case DirectViewFault::none:
  case DirectViewFault::rank:
    break;
  case DirectViewFault::bytes:
    return unfitViewText(position, tensor.storage->size);
  case DirectViewFault::negativeExtent:
    return negativeExtentViewText(position, tensor.getShape());
  case DirectViewFault::dynamicRoom:
    return dynamicRoomViewText(position, tensor);
  case DirectViewFault::misaligned: {
    // A dynamic extent's room is what a kernel would step through.
    const Tensor room = roomView(tensor);
    return fmt::format("The {}-th parameter fails to convert. {}", position,
                       elementMisalignment(room.type,
                                           reinterpret_cast<std::uintptr_t>(room.storage->data) +
                                               static_cast<std::uintptr_t>(room.offset),
                                           room.shape, room.strides, room.rank)
                           .value_or(""));
  }
  }
  // A rank no tensor has is a malformed tensor to the conversion.
  return conversionFailureText(position, "Tensor", "invalid");
}

const char *const outputRefusalPrefix = "(Impl invoke) The output params: ";
const char *const inputRefusalPrefix = "(Impl invoke) The input params: ";

namespace {

// The position of the first argument with a tensor whose rank no tensor has.
std::optional<std::size_t> firstRankNoTensorHas(std::initializer_list<PositionedTensor> arguments) {
  for (const PositionedTensor &argument : arguments) {
    const bool malformed = argument.tensor != nullptr
                               ? !hasRankOfATensor(*argument.tensor)
                               : std::any_of(argument.list->begin(), argument.list->end(),
                                             [](const Tensor &tensor) { return !hasRankOfATensor(tensor); });
    if (malformed)
      return argument.position;
  }
  return std::nullopt;
}

LogicalResult rankRefusal(const char *prefix, std::size_t position) {
  return LogicalResult::failure(prefix + conversionFailureText(position, "Tensor", "invalid"));
}

// The refusal of the first tensor of the arguments, in order, whose rank no
// tensor has, whose view does not fit its Storage or lies off its type's
// alignment, or (an input's) that has an extent below 0, as a record gives
// it; none when there is none.
std::optional<LogicalResult> firstUnfitTensor(bool outputs, std::initializer_list<PositionedTensor> arguments) {
  const char *const prefix = outputs ? outputRefusalPrefix : inputRefusalPrefix;
  const auto refusal = [prefix, outputs](std::size_t position, const Tensor &tensor) -> std::optional<LogicalResult> {
    const DirectViewFault fault = detail::argumentViewFault(tensor, true, outputs);
    if (!refusedView(fault, outputs))
      return std::nullopt;
    return LogicalResult::failure(prefix + viewFaultText(position, tensor, fault));
  };
  for (const PositionedTensor &argument : arguments) {
    if (argument.tensor != nullptr) {
      if (std::optional<LogicalResult> refused = refusal(argument.position, *argument.tensor))
        return refused;
      continue;
    }
    for (const Tensor &tensor : *argument.list)
      if (std::optional<LogicalResult> refused = refusal(argument.position, tensor))
        return refused;
  }
  return std::nullopt;
}

} // namespace

LogicalResult refuseRanksNoTensorHas(std::initializer_list<PositionedTensor> outputs,
                                     std::initializer_list<PositionedTensor> inputs) {
  if (std::optional<LogicalResult> refused = firstUnfitTensor(false, inputs))
    return *refused;
  if (std::optional<LogicalResult> refused = firstUnfitTensor(true, outputs))
    return *refused;
  return LogicalResult::success();
}

LogicalResult refuseConfigRanksNoTensorHas(std::initializer_list<PositionedTensor> inputs) {
  if (const std::optional<std::size_t> input = firstRankNoTensorHas(inputs))
    return rankRefusal("(Config invoke) The input params: ", *input);
  return LogicalResult::success();
}

std::string repeatedOutputText(std::size_t position) {
  return fmt::format("The {}-th output must not reach one element from two positions", position);
}

std::string meetingOutputsText(std::size_t later, std::size_t earlier, ByteSharing sharing) {
  return sharing == ByteSharing::some
             ? fmt::format("The {}-th parameter shares bytes with the {}-th output", later, earlier)
             : fmt::format("The {}-th parameter may share bytes with the {}-th output (ranges meet)", later, earlier);
}

std::optional<std::string> outputsRefusal(Tensor *const *outputs, std::size_t count, bool distinct) {
  if (distinct)
    for (std::size_t j = 0; j < count; ++j)
      // An output without bytes is a shape the kernel fills in; one of the
      // invalid code is the kernel's to refuse, with its own message.
      if (hasBytes(*outputs[j]) && outputs[j]->type != ElementType::invalid &&
          !detail::plainlyDistinct(*outputs[j]) && reachesAnElementTwice(*outputs[j]))
        return repeatedOutputText(j);
  for (std::size_t j = 1; j < count; ++j)
    for (std::size_t i = 0; i < j; ++i)
      if (const ByteSharing sharing = compareBytes(*outputs[j], *outputs[i]); sharing != ByteSharing::none)
        return meetingOutputsText(j, i, sharing);
  return std::nullopt;
}

std::string describeCurrentException() {
  try {
    throw;
  } catch (const AllocationError &error) {
    return error.what();
  } catch (const std::bad_alloc &) {
    return "cannot allocate working memory";
  } catch (const std::length_error &error) {
    return fmt::format("cannot allocate working memory: {}", error.what());
  } catch (const std::exception &error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

std::string uncopiedInputText(std::size_t position, std::size_t output) {
  return fmt::format("The {}-th parameter shares bytes with the {}-th output and cannot be copied: {}", position,
                     output, describeCurrentException());
}

namespace detail {

thread_local constinit JudgedCall judgedCall;

LogicalResult refusal(const char *prefix, std::string text) { return LogicalResult::failure(prefix + text); }

LogicalResult refuseOutputs(Tensor *const *outputs, std::size_t count, bool distinct) {
  if (std::optional<std::string> refused = outputsRefusal(outputs, count, distinct))
    return refusal(outputRefusalPrefix, std::move(*refused));
  return LogicalResult::success();
}

bool Operand<const Tensor &>::separate(Tensor *const *outputs, std::size_t count, InputReading reading,
                                       std::size_t &met) {
  for (std::size_t j = 0; j < count; ++j)
    if (mustCopyBeside(*argument, *outputs[j], reading)) {
      met = j;
      copy = copyForReading(*argument, reading);
      // The copy's storage is its own.
      return true;
    }
  return false;
}

bool Operand<const std::vector<Tensor> &>::separate(Tensor *const *outputs, std::size_t count, InputReading reading,
                                                    std::size_t &met) {
  bool any = false;
  for (std::size_t i = 0; i < argument->size(); ++i)
    for (std::size_t j = 0; j < count; ++j)
      if (mustCopyBeside((copy ? *copy : *argument)[i], *outputs[j], reading)) {
        if (!copy)
          copy = *argument;
        met = j;
        (*copy)[i] = copyForReading((*argument)[i], reading);
        any = true;
        break;
      }
  return any;
}

} // namespace detail

} // namespace kxtl
