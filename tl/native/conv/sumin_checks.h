#pragma once
// ConvAdd's checks of its sum-in, made by its kernel after the convolution
// into the partial sum and by its configs on the fout they sized.

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::conv {

// The partial sum has fout's shape and the type fin and fout promote to;
// the sum-in is added to it: its element type must convert ("Conv sumin
// error"), be that type where fout has another, and its shape broadcast to
// fout's (the addition's own text where fout has the promoted type).
// Unchecked, the sum-in's bytes are not asked for.
LogicalResult checkSuminOperands(const Tensor &fout, const Tensor &fin, const Tensor &sumin, OperandData data);

} // namespace kxtl::native::conv
