#pragma once
// The checks the four sampling kernels share, made by each before it reads
// and by its config on the fout it sized.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::grid {

// Ranks, the grid's pair axis, the image and coordinate element types, the
// batch, height, width and channel extents, the border padding's rows and
// columns and, checked, the data. `grid` is the move tensor of the warps;
// the messages name it Grid for all four.
LogicalResult checkSampleOperands(const Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding,
                                  OperandData data);

} // namespace kxtl::native::grid
