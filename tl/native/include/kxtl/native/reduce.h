#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// Reductions of fin over a list of axes (negative counts from the end; each
// axis at most once; an empty list reduces nothing). With keepDim fout keeps
// fin's rank with extent 1 on the reduced axes, else it lacks them (see
// reduction_config.h for the configs that shape fout).
//
// ReduceSum: fin si8, si16, si32, si64, f16 or f32 into fout of any of the
// six; summed in binary32 over six partial sums.
KXTL_EXPORT LogicalResult ReduceSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim);
// ReduceMean: fin f32 into f32, or f16 into f32 or f16; the binary32 sum of
// element * (1 / n) in row order, rounded once into fout. At least one axis.
KXTL_EXPORT LogicalResult ReduceMean(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim);
// fin and fout f32, f16, si32 or si64, of one type; a binary32 accumulator.
KXTL_EXPORT LogicalResult ReduceProd(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim);
KXTL_EXPORT LogicalResult ReduceSumSquare(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                          bool keepDim);
// fin and fout f32 or f16, of one type: logf of the binary32 sum.
KXTL_EXPORT LogicalResult ReduceLogSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim);
// fin si8, si16, si32, si64, f16, f32 or bool8 (non-zero is true); fout bool8
// or si8 holding 0 or 1.
KXTL_EXPORT LogicalResult ReduceAll(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim);
KXTL_EXPORT LogicalResult ReduceAny(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim);

// The largest (smallest) element of each reduced row, or the position of
// its first occurrence. Over the eleven types si8, ui8, bool8, f16, si16,
// ui16, f32, si32, ui32, si64 and ui64: ReduceMax and ReduceMin store into
// fin's type (a bool8 fin also into si8 or ui8); the arg reductions store the
// position into any integer or bool8 fout. NaN never wins, and floats start
// at their finite extremes.
KXTL_EXPORT LogicalResult ReduceMax(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim);
KXTL_EXPORT LogicalResult ReduceMin(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim);
KXTL_EXPORT LogicalResult ReduceArgMax(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim);
KXTL_EXPORT LogicalResult ReduceArgMin(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim);

// Untraced, fin and fout f32 or f16 of one type. ReduceLp reduces every
// axis of fin but the first and the last (fin of rank 3 or more), keeping
// them as extent 1: (sum of x^p)^(1/p), the sign of x kept. ReduceLogSumExp:
// logf of the sum of expf, no maximum subtracted.
KXTL_EXPORT LogicalResult ReduceLp(Tensor &fout, const Tensor &fin, long p);
KXTL_EXPORT LogicalResult ReduceLogSumExp(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                          bool keepDim);

// Along one axis of fin (fout of fin's type and shape; si8, si16, si32, si64,
// f16, f32). CumSum: running sums, integers wrapping in their width, f16 from
// a binary32 running sum; exclusive leaves each element out of its own sum,
// reverse sums from the end. HardMax: 1 at the first largest element of each
// row, 0 elsewhere.
KXTL_EXPORT LogicalResult CumSum(Tensor &fout, const Tensor &fin, long axis, bool exclusive, bool reverse);
KXTL_EXPORT LogicalResult HardMax(Tensor &fout, const Tensor &fin, long axis);

} // namespace kxtl::native
