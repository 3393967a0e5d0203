#include "kxtl/view_span.h"

#include <limits>

#include "kxtl/storage.h"

namespace kxtl {

std::optional<ViewByteSpan> viewByteSpan(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width,
                                         std::int64_t offset) {
  if (strides.size() < shape.size())
    return std::nullopt;
  // The lowest and the highest first byte any element starts at.
  std::int64_t low = offset;
  std::int64_t high = offset;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::int64_t steps = 0;
    std::int64_t reach = 0;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(shape[i]), 1, &steps) ||
        __builtin_mul_overflow(steps, static_cast<std::int64_t>(strides[i]), &reach) ||
        __builtin_add_overflow(reach < 0 ? low : high, reach, reach < 0 ? &low : &high))
      return std::nullopt;
  }
  std::int64_t end = 0;
  if (__builtin_add_overflow(high, width, &end))
    return std::nullopt;
  return ViewByteSpan{low, end};
}

std::optional<ViewByteSpan> viewByteSpan(const Tensor &tensor) {
  return viewByteSpan(tensor.getShape(), tensor.getStrides(), tensor.getElementByteWidth(), tensor.offset);
}

bool viewFitsBytes(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width, std::int64_t offset,
                   std::uint64_t size) {
  for (long extent : shape)
    if (extent < 1)
      return true;
  if (width < 1)
    return false;
  const std::optional<ViewByteSpan> span = viewByteSpan(shape, strides, width, offset);
  return span && span->begin >= 0 && static_cast<std::uint64_t>(span->end) <= size;
}

bool viewFitsStorage(const Tensor &tensor) {
  const ude::ArrayRef<long> shape = tensor.getShape();
  const std::uint64_t size = tensor.storage != nullptr && tensor.storage->data != nullptr ? tensor.storage->size : 0;
  return viewFitsBytes(shape, tensor.getStrides(), tensor.getElementByteWidth(), tensor.offset, size);
}

} // namespace kxtl
