#pragma once

#include "kxtl/tensor.h"

namespace kxtl {

// A copy of a view's elements alone (the tensor itself when it holds no
// data), for a kernel that reads nothing of its operand but its elements:
// the same extents over new storage that holds each position of the moving
// axes once, those axes packed in the order of their strides' magnitudes
// with their signs kept, an axis of stride 0 still of stride 0. An element
// that several positions reach (overlapping rows whose span is larger than
// that packed size) is copied once for each of them. Where the bytes
// from the lowest to the highest element take no more than that (a packed
// view, rows that overlap), those bytes are copied instead, strides kept
// (copyViewSpan). Throws AllocationError when the copy does not fit in 64
// bits or in the original's storage, or cannot be allocated.
Tensor copyViewElements(const Tensor &tensor);

} // namespace kxtl
