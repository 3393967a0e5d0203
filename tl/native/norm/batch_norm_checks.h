#pragma once
// BatchNormChannelLast's checks of its operands, in the kernel's order: the
// kernel makes them with the data, and its configs without it on the fout
// they sized, so that a config refuses what the kernel does not compute.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::norm {

LogicalResult checkBatchNormOperands(const Tensor &fout, const Tensor &fin, const Tensor &mean, const Tensor &var,
                                     const Tensor &weight, const Tensor &bias, OperandData data);

} // namespace kxtl::native::norm
