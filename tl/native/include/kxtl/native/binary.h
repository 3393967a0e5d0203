#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// fout = op(lhs, rhs) element by element, lhs and rhs broadcast to fout's
// shape; fout, lhs and rhs share one element type (si8, si16, si32, si64,
// f16, f32, f64; Pow has no f64). fout's shape, type and storage are set
// beforehand (see binary_config.h).
KXTL_EXPORT LogicalResult Add(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult Div(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult Mod(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult Rem(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult Max(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult Min(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult Pow(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
// Sub takes the same types as Add; Mul also takes bool8, as a logical and
// (every result byte 0 or 1).
KXTL_EXPORT LogicalResult Sub(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult Mul(Tensor &fout, const Tensor &lhs, const Tensor &rhs);

// fout = lhs & rhs, lhs | rhs or lhs ^ rhs on the two's-complement patterns,
// with broadcasting; fout, lhs and rhs share one of si8, si16, si32, si64.
KXTL_EXPORT LogicalResult BitwiseAnd(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult BitwiseOr(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult BitwiseXor(Tensor &fout, const Tensor &lhs, const Tensor &rhs);

// Shifts each lhs element by the amount rhs holds at the same coordinate: a
// positive amount shifts right, zero or negative left by its magnitude.
// BitShift shifts zeros in, ArithShift shifts right with the sign. fout, lhs
// and rhs each have any of si8, si16, si32 and si64.
KXTL_EXPORT LogicalResult BitShift(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_EXPORT LogicalResult ArithShift(Tensor &fout, const Tensor &lhs, const Tensor &rhs);

} // namespace kxtl::native
