#pragma once
// Tensor helpers that the reference kernel families share: fresh dense
// tensors, views with a dense last dimension for the typed references, and
// the agreement of one dimension across operands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kxtl/contiguous.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// A dense row-major tensor over fresh, uninitialised host storage.
Tensor makeTensor(ude::ArrayRef<long> shape, ElementType type);

// The core's, under the name the families use.
using kxtl::toInnerContiguous;

// Whether dimension `axis` (negative counts from each tensor's end) has one
// size across a and b. A tensor takes part only with a valid element type
// and a rank of at least 1; an expected size of -1 is taken from the first
// one that does. Returns (size, true) on agreement, (expected, true) when
// neither takes part, and ok false on disagreement.
std::pair<long, bool> commonDimWith(long axis, long expected, const Tensor &a, const Tensor &b);

} // namespace kxtl::native

namespace kxtl::native {

// The view of the trailing dimensions at a coordinate prefix of N values
// (the view getSubTensor gives); no bounds test.
template <int N>
Tensor prefixView(const Tensor &tensor, const std::array<long, N> &prefix) {
  return tensor.getSubTensor(ude::ArrayRef<long>(prefix.data(), prefix.size()));
}

// Every element of the tensor's span, from its first to its last viewed
// element, becomes +0 (f32) or the value (f16). On a tensor whose
// dimensions are not densely packed this also writes the bytes between
// the viewed elements: callers pass dense tensors.
void fillZeroF32(Tensor &tensor);
void fillF16(Tensor &tensor, half value);

// Whether two runs of the same byte length are one run or lie apart: a
// loop that reads a whole run before it writes then stores what the
// element-by-element loop would.
inline bool sameOrApart(const void *a, const void *b, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(a);
  const auto second = reinterpret_cast<std::uintptr_t>(b);
  return first == second || first + bytes <= second || second + bytes <= first;
}

} // namespace kxtl::native
