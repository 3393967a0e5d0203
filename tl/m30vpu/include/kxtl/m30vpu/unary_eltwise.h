#pragma once
// The vector unit's unary elementwise kernels: fout first, fin second. Each
// Config gives fout fin's shape and, when fout has none, fin's type.

#include <string>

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

// The other kernels without attributes: chains of soft-float steps around
// the unit's tables, and the sign and rounding kernels.
#define KXTL_M30VPU_UNARY_CHAIN_KERNELS(X)                                                                             \
  X(Sigmoid)                                                                                                           \
  X(Swish)                                                                                                             \
  X(Sin)                                                                                                               \
  X(Cos)                                                                                                               \
  X(Atan)                                                                                                              \
  X(Asin)                                                                                                              \
  X(Acos)                                                                                                              \
  X(GELU)                                                                                                              \
  X(Abs)                                                                                                               \
  X(Neg)                                                                                                               \
  X(Round)

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30vpu {

#define KXTL_M30VPU_DECLARE_UNARY(op)                                                                                  \
  KXTL_EXPORT LogicalResult UnaryEltwise##op(Tensor &fout, const Tensor &fin);                                         \
  KXTL_EXPORT LogicalResult UnaryEltwise##op##Config(Tensor &fout, const Tensor &fin);
KXTL_M30VPU_UNARY_KERNELS(KXTL_M30VPU_DECLARE_UNARY)
KXTL_M30VPU_UNARY_CHAIN_KERNELS(KXTL_M30VPU_DECLARE_UNARY)
#undef KXTL_M30VPU_DECLARE_UNARY

// Kernels with attributes; each Config takes the kernel's arguments and
// ignores the attributes. A double attribute reaches f16 data rounded to
// f32, then to f16.
KXTL_EXPORT LogicalResult UnaryEltwiseLeakyReLU(Tensor &fout, const Tensor &fin, double alpha);
KXTL_EXPORT LogicalResult UnaryEltwiseLeakyReLUConfig(Tensor &fout, const Tensor &fin, double alpha);
KXTL_EXPORT LogicalResult UnaryEltwiseSoftplus(Tensor &fout, const Tensor &fin, double beta, double threshold);
KXTL_EXPORT LogicalResult UnaryEltwiseSoftplusConfig(Tensor &fout, const Tensor &fin, double beta, double threshold);
KXTL_EXPORT LogicalResult UnaryEltwiseClip(Tensor &fout, const Tensor &fin, double min, double max);
KXTL_EXPORT LogicalResult UnaryEltwiseClipConfig(Tensor &fout, const Tensor &fin, double min, double max);

// fin converted to fout's element type (si8, si16, si32, bool8, f16, f32 on
// either side; equal types are copied). roundMode is "EVEN" or "ZERO" (ZERO
// only from a float to an integer); subnormalFlag keeps f32 to f16 results
// in the subnormal range as the unit rounds them.
KXTL_EXPORT LogicalResult UnaryEltwiseCast(Tensor &fout, const Tensor &fin, const std::string &roundMode,
                                           bool subnormalFlag);
KXTL_EXPORT LogicalResult UnaryEltwiseCastConfig(Tensor &fout, const Tensor &fin, const std::string &roundMode,
                                                 bool subnormalFlag);

} // namespace kxtl::m30vpu
