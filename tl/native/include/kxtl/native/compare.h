#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// fout = 1 where the relation holds for lhs and rhs (broadcast to fout's
// shape), 0 elsewhere, as bool8 or si8. lhs and rhs share one element type:
// si8, si16, si32, si64, f16, f32 or bool8 (any non-zero byte is true).
#define KXTL_NATIVE_COMPARE_KERNELS(X)                                                                                \
  X(LogicalAnd, logical_and)                                                                                           \
  X(Greater, greater)                                                                                                  \
  X(Less, less)                                                                                                        \
  X(LogicalOr, logical_or)                                                                                             \
  X(LogicalXor, logical_xor)                                                                                           \
  X(Equal, equal)                                                                                                      \
  X(GreaterEqual, greater_equal)                                                                                       \
  X(LessEqual, less_equal)                                                                                             \
  X(NotEqual, not_equal)

#define KXTL_NATIVE_DECLARE_COMPARE_KERNEL(name, text)                                                                \
  KXTL_EXPORT LogicalResult name(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_NATIVE_COMPARE_KERNELS(KXTL_NATIVE_DECLARE_COMPARE_KERNEL)
#undef KXTL_NATIVE_DECLARE_COMPARE_KERNEL

} // namespace kxtl::native
