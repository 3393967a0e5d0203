#pragma once
// Checks that the family's kernels share.

#include "kxtl/tensor.h"

namespace kxtl::native {

// Positive extents promise elements; a tensor that promises them must hold
// them.
inline bool lacksStorage(const Tensor &tensor) {
  for (long extent : tensor.getShape())
    if (extent < 1)
      return false;
  return !kxtl::storageHasBytes(tensor);
}

} // namespace kxtl::native
