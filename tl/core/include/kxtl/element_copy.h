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

// Whether two tensors with bytes are one view: the same first byte, element
// type, extents and strides.
bool isSameView(const Tensor &a, const Tensor &b);

// Makes input, of a kernel whose every output element comes from its
// input's element at the same position alone, what that kernel may read
// beside output: input stays itself where it is output's very view (each
// element is read before it is written, by nothing else), where the strides
// keep its bytes apart from output's, or where its view lies outside its
// storage (the kernel's to refuse); otherwise, wherever their bytes may
// meet, it becomes a copy of its elements (copyViewElements), so that the
// kernel gives the result of separate buffers and reads nothing it has
// written.
// Throws as that copy does, input unchanged. In place, so that the common
// case (storages apart) copies no tensor: a copy's two atomic counts on the
// storage were most of this check's cost on a one-element call.
void separateFromOutput(Tensor &input, const Tensor &output);

} // namespace kxtl
