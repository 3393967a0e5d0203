#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// The output of a binary elementwise kernel: the broadcast shape of its two
// operands and, unless fout's element type is already set, the type its
// rule infers (see binary_config.cpp). Failures read "<Op> config error: ..."
// and leave fout unchanged.
#define KXTL_NATIVE_BINARY_CONFIGS(X)                                                                                 \
  X(Add, promote)                                                                                                      \
  X(Sub, promote)                                                                                                      \
  X(Mul, promote)                                                                                                      \
  X(Rem, promote)                                                                                                      \
  X(Mod, promote)                                                                                                      \
  X(Div, promote)                                                                                                      \
  X(Pow, widest)                                                                                                       \
  X(Max, widest)                                                                                                       \
  X(Min, widest)                                                                                                       \
  X(BitwiseAnd, widest)                                                                                                \
  X(BitwiseOr, widest)                                                                                                 \
  X(BitwiseXor, widest)                                                                                                \
  X(BitShift, firstOperand)                                                                                            \
  X(ArithShift, firstOperand)                                                                                          \
  X(LogicalAnd, boolean)                                                                                               \
  X(LogicalOr, boolean)                                                                                                \
  X(LogicalXor, boolean)                                                                                               \
  X(Greater, boolean)                                                                                                  \
  X(Less, boolean)                                                                                                     \
  X(Equal, boolean)                                                                                                    \
  X(GreaterEqual, boolean)                                                                                             \
  X(LessEqual, boolean)                                                                                                \
  X(NotEqual, boolean)

#define KXTL_NATIVE_DECLARE_BINARY_CONFIG(name, rule)                                                                 \
  KXTL_EXPORT LogicalResult name##Config(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_NATIVE_BINARY_CONFIGS(KXTL_NATIVE_DECLARE_BINARY_CONFIG)
#undef KXTL_NATIVE_DECLARE_BINARY_CONFIG

// fin and its slope: the widest of their types.
KXTL_EXPORT LogicalResult PReluConfig(Tensor &fout, const Tensor &fin, const Tensor &slope);
// sls selects between lhs and rhs; the type is that of lhs and rhs promoted.
KXTL_EXPORT LogicalResult WhereConfig(Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs);

} // namespace kxtl::native
