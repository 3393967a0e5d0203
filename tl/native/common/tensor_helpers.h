#pragma once
// Tensor helpers that the reference kernel families share: fresh dense
// tensors, views with a dense last dimension for the typed references, and
// the agreement of one dimension across operands.

#include <utility>

#include "kxtl/tensor.h"

namespace kxtl::native {

// A dense row-major tensor over fresh, uninitialised host storage.
Tensor makeTensor(ude::ArrayRef<long> shape, ElementType type);

// The tensor itself (sharing its storage) when it has no data or its last
// dimension is already dense; otherwise a dense copy. Outer dimensions keep
// any strides: the typed references only need the innermost one dense.
Tensor toInnerContiguous(const Tensor &tensor);

// Whether dimension `axis` (negative counts from each tensor's end) has one
// size across a and b. A tensor takes part only with a valid element type
// and a rank of at least 1; an expected size of -1 is taken from the first
// one that does. Returns (size, true) on agreement, (expected, true) when
// neither takes part, and ok false on disagreement.
std::pair<long, bool> commonDimWith(long axis, long expected, const Tensor &a, const Tensor &b);

} // namespace kxtl::native
