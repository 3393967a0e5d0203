#pragma once

#include <cstdint>
#include <optional>

#include "kxtl/tensor.h"

namespace kxtl {

// The bytes a strided view's elements take, as offsets from its storage's
// start: from the lowest element's first byte to one past the highest
// element's last. None when a reach does not fit in 64 bits. Every extent
// counts as given (a view without elements is the caller's to tell).
struct ViewByteSpan {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};
std::optional<ViewByteSpan> viewByteSpan(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width,
                                         std::int64_t offset);
// None too for a tensor whose rank lies past its fixed arrays.
std::optional<ViewByteSpan> viewByteSpan(const Tensor &tensor);

// Whether every element of a strided view (extents, byte strides, element
// width, byte offset of its first element) lies inside size bytes. A view
// with an extent below 1 holds no element and always fits; a reach that
// overflows 64 bits does not fit. Strides may be zero or negative.
bool viewFitsBytes(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width, std::int64_t offset,
                   std::uint64_t size);

// The same for a tensor over its storage; a tensor with elements but no
// storage does not fit, nor one whose rank lies past its fixed arrays.
bool viewFitsStorage(const Tensor &tensor);

} // namespace kxtl
