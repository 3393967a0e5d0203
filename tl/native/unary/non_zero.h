#pragma once
// NonZero's element-type rule, made by its kernel before it reads and by
// its config on the fout it sized.

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// fin one of the seven types it compares with zero, fout a signed integer
// index: "unknown element type: " and the first that is not.
LogicalResult checkNonZeroTypes(const Tensor &fout, const Tensor &fin);

} // namespace kxtl::native
