#pragma once
// The element-type rules of the reductions over a list of axes: each
// kernel makes them before it reads, and its config on the fout it sized,
// so that a config refuses the types its kernel does not compute.

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

LogicalResult checkReduceSumTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceMeanTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceMaxTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceMinTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceArgMaxTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceArgMinTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceProdTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceSumSquareTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceLogSumTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceAllTypes(const Tensor &fout, const Tensor &fin);
LogicalResult checkReduceAnyTypes(const Tensor &fout, const Tensor &fin);

} // namespace kxtl::native
