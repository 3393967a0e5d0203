#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Reductions over dims: failures read "<Op> config error: ...". The second
// column says what fout becomes beyond the reduced shape: plain keeps fin's
// type (or fout's preset); mean also refuses an empty axis list, as the
// kernel does; truth gives bool8 (si8 when preset, the other type the
// kernels write); the arg reductions take exactly one axis and give an
// integer fout (si64 unless fout is preset to an integer type).
#define KXTL_NATIVE_REDUCE_CONFIGS(X)                                                                                 \
  X(ReduceMax, plain)                                                                                                  \
  X(ReduceSum, plain)                                                                                                  \
  X(ReduceMean, mean)                                                                                                  \
  X(ReduceMin, plain)                                                                                                  \
  X(ReduceProd, plain)                                                                                                 \
  X(ReduceLogSum, plain)                                                                                               \
  X(ReduceSumSquare, plain)                                                                                            \
  X(ReduceAll, truth)                                                                                                  \
  X(ReduceAny, truth)                                                                                                  \
  X(ReduceArgMax, arg)                                                                                                 \
  X(ReduceArgMin, arg)

#define KXTL_NATIVE_DECLARE_REDUCE_CONFIG(name, rule)                                                                  \
  KXTL_EXPORT LogicalResult name##Config(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim);
KXTL_NATIVE_REDUCE_CONFIGS(KXTL_NATIVE_DECLARE_REDUCE_CONFIG)
#undef KXTL_NATIVE_DECLARE_REDUCE_CONFIG

// The reduce axes normalised and checked, fout's shape and type written.
LogicalResult verifyReduceAxes(Tensor &fout, const Tensor &fin, ude::ArrayRef<long> dims, bool keepDim,
                               bool argReduce);

// Normalisations and linear kernels: messages unwrapped; an absent operand
// is a default Tensor.
KXTL_EXPORT LogicalResult SoftmaxTailConfig(Tensor &fout, const Tensor &fin, long dim);
KXTL_EXPORT LogicalResult LayerNormConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                          const std::vector<long> &dims, float epsilon);
KXTL_EXPORT LogicalResult LayerNormNoAffineConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims,
                                                  float epsilon);
KXTL_EXPORT LogicalResult RmsNormConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                        const std::vector<long> &dims, float epsilon);
KXTL_EXPORT LogicalResult RmsNormNoAffineConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims,
                                                float epsilon);
KXTL_EXPORT LogicalResult LpNormalizeConfig(Tensor &fout, const Tensor &fin, float p, long dim, float epsilon);
KXTL_EXPORT LogicalResult LinearConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias);
KXTL_EXPORT LogicalResult LinearNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight);
// fout becomes a view of fin.
KXTL_EXPORT LogicalResult BatchNormChannelLastConfig(Tensor &fout, const Tensor &fin, const Tensor &mean,
                                                     const Tensor &var, const Tensor &weight, const Tensor &bias,
                                                     float epsilon);
KXTL_EXPORT LogicalResult BatchNormChannelLastNoAffineConfig(Tensor &fout, const Tensor &fin, const Tensor &mean,
                                                             const Tensor &var, float epsilon);
KXTL_EXPORT LogicalResult MatMulConfig(Tensor &fout, const Tensor &lhs, const Tensor &rhs);

} // namespace kxtl::native
