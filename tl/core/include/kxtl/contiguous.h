#pragma once

#include <cstdint>

#include "kxtl/tensor.h"

namespace kxtl {

// Byte extent of a packed layout: width + sum of (size - 1) * stride; the
// width for rank 0 and 0 when a dimension is 0; INT64_MAX when it does not
// fit in 64 bits.
std::int64_t getContiguousByteExtent(ude::ArrayRef<long> shape, std::int64_t width);

// A new packed tensor over fresh uninitialised storage (none for a shape
// with an extent below 1). Storage that cannot be had throws AllocationError
// (kxtl/allocation_error.h), "cannot allocate <n> bytes of tensor storage",
// and so does every copy below that is built on it: the call it serves
// fails, and no caller tests for it.
Tensor allocateContiguousTensor(ude::ArrayRef<long> shape, ElementType type);

// The tensor itself when it is packed from fromDim (or holds no data),
// otherwise a packed copy.
Tensor toContiguous(const Tensor &tensor);
Tensor toContiguous(const Tensor &tensor, std::int64_t fromDim);
Tensor makeContiguousCopy(const Tensor &tensor);
// A copy of the bytes from the view's lowest to its highest element (the
// tensor itself when it holds no data), strides kept and each element at
// the same place relative to the others, over new storage that starts at
// the lowest one: a kernel that reads the storage between or around its
// elements (a table, a count in the first bytes) reads what it would read in
// the original. Throws AllocationError when the span does not fit in 64
// bits or in the original's storage, or cannot be allocated.
Tensor copyViewSpan(const Tensor &tensor);
// The tensor itself (sharing its storage) when it has no data or its last
// dimension is already dense; otherwise a dense copy. Outer dimensions keep
// any strides: the typed references only need the innermost one dense.
Tensor toInnerContiguous(const Tensor &tensor);

// Copies src into dst unless both are the same view.
void fillIfNotSameView(Tensor &dst, const Tensor &src);

// Dimensions from..to merged into one, over the packed form.
Tensor flattenDims(const Tensor &tensor, std::int64_t from, std::int64_t to);
// The packed form viewed with a new shape (element count not compared).
Tensor reshape(const Tensor &tensor, ude::ArrayRef<long> shape);

Tensor createF32Tensor(ude::ArrayRef<long> shape);
// Instances: signed char, unsigned char, short, unsigned short.
template <typename T>
Tensor createFilled(ude::ArrayRef<long> shape, std::int32_t value);

} // namespace kxtl
