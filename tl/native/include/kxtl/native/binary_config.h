#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// The output of a binary elementwise kernel: the broadcast shape of its two
// operands and, unless fout's element type is already set, the type its
// rule infers (see binary_config.cpp); then the checks of its kernel's
// family (the third column) that need no data, on that output. Failures
// read "<Op> config error: ..." and leave fout unchanged.
#define KXTL_NATIVE_BINARY_CONFIGS(X)                                                                                 \
  X(Add, promote, arithmetic)                                                                                          \
  X(Sub, promote, arithmetic)                                                                                          \
  X(Mul, promote, product)                                                                                             \
  X(Rem, promote, arithmetic)                                                                                          \
  X(Mod, promote, arithmetic)                                                                                          \
  X(Div, promote, arithmetic)                                                                                          \
  X(Pow, widest, power)                                                                                                \
  X(Max, widest, arithmetic)                                                                                           \
  X(Min, widest, arithmetic)                                                                                           \
  X(BitwiseAnd, widest, bitwise)                                                                                       \
  X(BitwiseOr, widest, bitwise)                                                                                        \
  X(BitwiseXor, widest, bitwise)                                                                                       \
  X(BitShift, firstOperand, shift)                                                                                     \
  X(ArithShift, firstOperand, shift)                                                                                   \
  X(LogicalAnd, boolean, compare)                                                                                      \
  X(LogicalOr, boolean, compare)                                                                                       \
  X(LogicalXor, boolean, compare)                                                                                      \
  X(Greater, boolean, compare)                                                                                         \
  X(Less, boolean, compare)                                                                                            \
  X(Equal, boolean, compare)                                                                                           \
  X(GreaterEqual, boolean, compare)                                                                                    \
  X(LessEqual, boolean, compare)                                                                                       \
  X(NotEqual, boolean, compare)

#define KXTL_NATIVE_DECLARE_BINARY_CONFIG(name, rule, kernel)                                                          \
  KXTL_EXPORT LogicalResult name##Config(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_NATIVE_BINARY_CONFIGS(KXTL_NATIVE_DECLARE_BINARY_CONFIG)
#undef KXTL_NATIVE_DECLARE_BINARY_CONFIG

// fin and its slope: the widest of their types.
KXTL_EXPORT LogicalResult PReluConfig(Tensor &fout, const Tensor &fin, const Tensor &slope);
// sls selects between lhs and rhs; the type is that of lhs and rhs promoted.
KXTL_EXPORT LogicalResult WhereConfig(Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs);

} // namespace kxtl::native
