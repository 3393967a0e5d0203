/*
 * Computes which bytes of a Storage a strided view can touch and whether they lie inside it.
 * Positive reaches raise the highest element start and negative ones lower the lowest; the element
 * width is added once at the end. The tensor overloads take the same steps through viewSpanOf, on
 * the tensor's own arrays.
 */
#include "kxtl/view_span.h"

#include <limits>

#include "kxtl/storage.h"
#include "view_span_steps.h"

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
    // Shape {2, 3}, strides {-16, 4}, offset 16 and width 4 give low 16 - 16 = 0, high 16 + 8 = 24
    // and an end of 28. An extent of 0 would count as -1 steps, so the fit tests below settle
    // empty shapes beforehand.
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
  // A rank past the fixed arrays describes no view.
  if (tensor.rank < 0 || tensor.rank > Tensor::maxRank)
    return std::nullopt;
  ViewByteSpan span;
  if (!detail::viewSpanOf(tensor, span.begin, span.end))
    return std::nullopt;
  return span;
}

bool viewFitsBytes(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width, std::int64_t offset,
                   std::uint64_t size) {
  // A view without elements touches no byte and fits whatever its strides, offset or width.
  for (long extent : shape)
    if (extent < 1)
      return true;
  if (width < 1)
    return false;
  const std::optional<ViewByteSpan> span = viewByteSpan(shape, strides, width, offset);
  return span && span->begin >= 0 && static_cast<std::uint64_t>(span->end) <= size;
}

bool viewFitsStorage(const Tensor &tensor) {
  const Storage *storage = tensor.storage.get();
  // Without data the size is 0, so only a view without elements can still fit.
  const std::uint64_t size = storage != nullptr && storage->data != nullptr ? storage->size : 0;
  if (tensor.rank < 0 || tensor.rank > Tensor::maxRank)
    return false;
  // viewFitsBytes over the tensor's own arrays.
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 1)
      return true;
  if (tensor.getElementByteWidth() < 1)
    return false;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  return detail::viewSpanOf(tensor, begin, end) && begin >= 0 && static_cast<std::uint64_t>(end) <= size;
}

} // namespace kxtl
