#pragma once
// PRelu's checks of its operands, in the kernel's order: the kernel makes
// them with the data, and PReluConfig without it on the fout it sized, so
// that the config refuses what the kernel does not compute.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

LogicalResult checkPReluOperands(const Tensor &fout, const Tensor &fin, const Tensor &slope, OperandData data);

} // namespace kxtl::native
