#pragma once
// The checks of Linear and LinearNoBias: their kernel makes them on the
// data, their configs without it on the output they size.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// In order, from "operands for conv must be valid" to "bias must hold one
// value per output channel" (see linear.cpp); then, when the data is
// checked, "operands for linear must have storage". hasBias: the bias is
// read (the kernel reads one that holds data).
LogicalResult checkLinearOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                  bool hasBias, OperandData data);

} // namespace kxtl::native
