#pragma once
// The checks of Sort and TopK that need no data: the kernels make them,
// and their configs on the outputs they size.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Sort's, in order: "values and indices must have the input's shape",
// "values must have the input's element type", then the values' and the
// indices' element types ("unknown element type: <name>").
LogicalResult checkSortOperands(const Tensor &values, const Tensor &indices, const Tensor &input);

// TopK's along the normalised dimension d, in order: the values' and the
// indices' element types, "input must have the element type of values", "k
// <k> out of range [0, <n>]", "values and indices must have the input's
// shape with k at dim", and, when the data is checked and rows are read,
// "values, indices and input must have data".
LogicalResult checkTopKOperands(const Tensor &values, const Tensor &indices, const Tensor &input, long k, long d,
                                OperandData data);

} // namespace kxtl::native
