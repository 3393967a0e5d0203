#pragma once
// Checks that the family's kernels share.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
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

// Correlation's checks that need no data, in the kernel's order: the grid
// of the host's values, fout's channels, the ranks and extents, the element
// types, then (checked) the storage, and the reach of the rows. Its config
// makes them on the fout it sized.
LogicalResult checkCorrelationOperands(const Tensor &fout, const Tensor &fin1, const Tensor &fin2, long kernelSize,
                                       long pad, long stride1, long stride2, long maxDisplacement,
                                       OperandData data);

} // namespace kxtl::native
