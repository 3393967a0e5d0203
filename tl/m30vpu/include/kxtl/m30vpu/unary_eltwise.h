#pragma once
// The vector unit's unary elementwise kernels: fout first, fin second. Each
// Config gives fout fin's shape and, when fout has none, fin's type.

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The kernels without attributes, by operation.
#define KXTL_M30VPU_UNARY_KERNELS(X)                                                                                   \
  X(Exp2)                                                                                                              \
  X(Log2)                                                                                                              \
  X(SinPI)                                                                                                             \
  X(CosPI)                                                                                                             \
  X(Reciprocal)                                                                                                        \
  X(Sqrt)                                                                                                              \
  X(Rsqrt)                                                                                                             \
  X(Exp)                                                                                                               \
  X(Log)

namespace kxtl::m30vpu {

#define KXTL_M30VPU_DECLARE_UNARY(op)                                                                                  \
  KXTL_EXPORT LogicalResult UnaryEltwise##op(Tensor &fout, const Tensor &fin);                                         \
  KXTL_EXPORT LogicalResult UnaryEltwise##op##Config(Tensor &fout, const Tensor &fin);
KXTL_M30VPU_UNARY_KERNELS(KXTL_M30VPU_DECLARE_UNARY)
#undef KXTL_M30VPU_DECLARE_UNARY

} // namespace kxtl::m30vpu
