#pragma once

#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The unary elementwise reference kernels: fout first, fin, then the
// operation's attributes. fout and fin share one shape and element type
// (LogicalNot: fout bool8 or si8 over any of seven fin types); a rank-0 fout
// takes the function of fin's first element. A wrong shape gives "shape
// mismatch", a wrong type "type mismatch", an element type the kernel does
// not serve "unknown element type: <name>"; fout is untouched then.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// f16 and f32, computed in single precision, an f16 result rounded once.
#define KXTL_NATIVE_FLOAT_UNARY_KERNELS(X)                                                                            \
  X(Sigmoid) X(Swish) X(Mish) X(GELU) X(Sin) X(Cos) X(Tan) X(Asin) X(Acos) X(Atan) X(Sinh) X(Cosh) X(Tanh) X(Asinh)  \
  X(Acosh) X(Atanh) X(Exp) X(Sqrt) X(Erf) X(Ceil) X(Floor) X(Log) X(Rsqrt) X(Softsign) X(Reciprocal)

#define KXTL_NATIVE_DECLARE_UNARY(name) KXTL_EXPORT LogicalResult name(Tensor &fout, const Tensor &fin);
KXTL_NATIVE_FLOAT_UNARY_KERNELS(KXTL_NATIVE_DECLARE_UNARY)
// si8-si64, f16 and f32.
KXTL_NATIVE_DECLARE_UNARY(ReLU)
KXTL_NATIVE_DECLARE_UNARY(Sign)
KXTL_NATIVE_DECLARE_UNARY(Neg)
// Neg's types and f64; unsigned and bool8 tensors are copied.
KXTL_NATIVE_DECLARE_UNARY(Abs)
// si8-si64; fin must be of an integer kind ("must be integral").
KXTL_NATIVE_DECLARE_UNARY(BitwiseNot)
// 1 where fin's element is zero (bool8: the byte 0; floats: +-0), else 0.
KXTL_NATIVE_DECLARE_UNARY(LogicalNot)
#undef KXTL_NATIVE_DECLARE_UNARY

// approximate "none" (error function) or "tanh".
KXTL_EXPORT LogicalResult GELUV2(Tensor &fout, const Tensor &fin, const std::string &approximate);
KXTL_EXPORT LogicalResult ClampF(Tensor &fout, const Tensor &fin, double min, double max);
KXTL_EXPORT LogicalResult NanToNum(Tensor &fout, const Tensor &fin, double nan, double posInf, double negInf);
KXTL_EXPORT LogicalResult Round(Tensor &fout, const Tensor &fin, long decimals);
KXTL_EXPORT LogicalResult Softplus(Tensor &fout, const Tensor &fin, double beta, double threshold);
KXTL_EXPORT LogicalResult Selu(Tensor &fout, const Tensor &fin, float alpha, float scale);
KXTL_EXPORT LogicalResult Elu(Tensor &fout, const Tensor &fin, float alpha);
KXTL_EXPORT LogicalResult Hardsigmoid(Tensor &fout, const Tensor &fin, float alpha, float beta);
// si8-si64 and f16, f32; the slope is used in single precision.
KXTL_EXPORT LogicalResult LeakyReLU(Tensor &fout, const Tensor &fin, double slope);
// si8-si64; the bounds are narrowed to the element width.
KXTL_EXPORT LogicalResult Clamp(Tensor &fout, const Tensor &fin, long min, long max);

// f32 values rounded to half precision and back; type must be f16.
KXTL_EXPORT LogicalResult FakeCast(Tensor &fout, const Tensor &fin, const ElementType &type);

// The coordinates of fin's non-zero elements as the rows of the rank-2
// integer fout, in row-major order; fout's first extent becomes their count.
KXTL_EXPORT LogicalResult NonZero(Tensor &fout, const Tensor &fin);

} // namespace kxtl::native

namespace kxtl::debug {

// Prints the library's build architecture, operating system and NDEBUG
// setting to standard output; the tensor is not touched.
KXTL_EXPORT LogicalResult PrintCompileInfo(Tensor &fout);

} // namespace kxtl::debug
