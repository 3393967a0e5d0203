#pragma once

#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Shape-preserving unary kernels: fout takes fin's rank and extents and,
// unless fout's element type is set, fin's element type. Attributes are the
// kernels' own and are not read here. Failures read "<Op> config error: ...".
#define KXTL_NATIVE_UNARY_CONFIGS(X)                                                                                  \
  X(ReLU) X(Sigmoid) X(Swish) X(Mish) X(GELU) X(Tan) X(Tanh) X(Sqrt) X(Exp) X(Abs) X(Acos) X(Acosh) X(Asin) X(Asinh)  \
  X(Atan) X(Atanh) X(Ceil) X(Sin) X(Sinh) X(Cos) X(Cosh) X(Erf) X(Floor) X(Log) X(Rsqrt) X(Reciprocal) X(Neg)          \
  X(BitwiseNot) X(Softsign) X(Sign)

// The same with attributes: name, then the attribute parameters.
#define KXTL_NATIVE_UNARY_CONFIGS_WITH_ATTRIBUTES(X)                                                                  \
  X(LeakyReLU, double)                                                                                                 \
  X(ClampF, double, double)                                                                                            \
  X(Clamp, long, long)                                                                                                 \
  X(Softplus, double, double)                                                                                          \
  X(NanToNum, double, double, double)                                                                                  \
  X(Round, long)                                                                                                       \
  X(Elu, float)                                                                                                        \
  X(Hardsigmoid, float, float)                                                                                         \
  X(Selu, float, float)

#define KXTL_NATIVE_DECLARE_UNARY_CONFIG(name) KXTL_EXPORT LogicalResult name##Config(Tensor &fout, const Tensor &fin);
KXTL_NATIVE_UNARY_CONFIGS(KXTL_NATIVE_DECLARE_UNARY_CONFIG)
#undef KXTL_NATIVE_DECLARE_UNARY_CONFIG

#define KXTL_NATIVE_DECLARE_UNARY_CONFIG(name, ...)                                                                   \
  KXTL_EXPORT LogicalResult name##Config(Tensor &fout, const Tensor &fin, __VA_ARGS__);
KXTL_NATIVE_UNARY_CONFIGS_WITH_ATTRIBUTES(KXTL_NATIVE_DECLARE_UNARY_CONFIG)
#undef KXTL_NATIVE_DECLARE_UNARY_CONFIG

// approximate names one of the kernel's two forms, "none" or "tanh".
KXTL_EXPORT LogicalResult GELUV2Config(Tensor &fout, const Tensor &fin, const std::string &approximate);
// dim must lie in [-rank, rank): "Softmax config error: invalid dim {}, rank {}"
// and, for LogSoftmax, "invalid rank".
KXTL_EXPORT LogicalResult SoftmaxConfig(Tensor &fout, const Tensor &fin, long dim);
KXTL_EXPORT LogicalResult LogSoftmaxConfig(Tensor &fout, const Tensor &fin, long dim);
// fout's type when set, else bool8.
KXTL_EXPORT LogicalResult LogicalNotConfig(Tensor &fout, const Tensor &fin);
// fout's element type must be set; it stays, and fout takes fin's shape.
KXTL_EXPORT LogicalResult CastConfig(Tensor &fout, const Tensor &fin, bool flag);
KXTL_EXPORT LogicalResult FakeCastConfig(Tensor &fout, const Tensor &fin, const ElementType &type);

} // namespace kxtl::native
