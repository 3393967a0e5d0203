#pragma once

#include <cstdint>

#include "kxtl/tensor.h"

namespace kxtl {

// Whether a view with elements reaches one of them from two coordinates: an
// axis of stride 0 over more than one position (which isOverlapped, made for
// broadcast inputs, lets pass), or rows that run into each other. Such an
// output cannot hold a result, and over stride 0 a walk of its elements
// would write more than any storage holds.
inline bool reachesAnElementTwice(const Tensor &tensor) {
  const ude::ArrayRef<long> shape = tensor.getShape();
  if (findNonPositiveDim(shape) != shape.end())
    return false;
  for (std::int64_t d = 0; d < tensor.rank; ++d)
    if (tensor.shape[d] > 1 && tensor.strides[d] == 0)
      return true;
  return tensor.isOverlapped();
}

} // namespace kxtl
