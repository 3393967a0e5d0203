// The maths-library kernels: the platform's single-precision function of
// each element, nothing clamped, tested or special-cased (but Floor, whose
// library call an optimising compiler replaces). Exp computes most of its
// values by a faster route to the library's bits.
#include <math.h>

#include <cstdint>

#include "common/float_exponentials.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

using unary::FloatTypes;
using unary::inSingle;
using unary::inSingleWithRows;
using unary::runUnary;

// Plain functions of one type, so that every kernel here shares one walk
// per element type.
float sine(float x) { return sinf(x); }
float cosine(float x) { return cosf(x); }
float tangent(float x) { return tanf(x); }
float arcSine(float x) { return asinf(x); }
float arcCosine(float x) { return acosf(x); }
float arcTangent(float x) { return atanf(x); }
float hyperbolicSine(float x) { return sinhf(x); }
float hyperbolicCosine(float x) { return coshf(x); }
float hyperbolicTangent(float x) { return tanhf(x); }
float areaSine(float x) { return asinhf(x); }
float areaCosine(float x) { return acoshf(x); }
float areaTangent(float x) { return atanhf(x); }
float exponential(float x) { return expf(x); }
float errorFunction(float x) { return erff(x); }
float logarithm(float x) { return logf(x); }
// Equal to sqrtf everywhere; the library call (and its errno) only below 0.
float squareRoot(float x) { return x < 0.0f ? sqrtf(x) : __builtin_sqrtf(x); }
// Directed roundings to an integral value do not depend on the caller's
// rounding mode.
float ceiling(float x) { return ceilf(x); }
// Optimising builds inline floorf as a truncation minus 0 or 1, and 0 - 0
// is -0 under a downward mode; the truncation alone, stepped down only when
// it lies above x, is exact in every mode. From 2^23 on (and for NaN and
// the infinities) every float is integral already.
float floorOf(float x) {
  if (!(fabsf(x) < 0x1p23f))
    return floorf(x);
  const float truncated = static_cast<float>(static_cast<std::int32_t>(x));
  return copysignf(truncated > x ? truncated - 1.0f : truncated, x);
}

// Exp with the exponentials of a row taken together.
struct ExponentialRows {
  FloatExponentials exponentials;
  float operator()(float x) const { return exponential(x); }
  void rows(float *out, const float *in, std::size_t count) const { exponentials(in, out, count); }
};

} // namespace

#define KXTL_NATIVE_DEFINE_MATHS(kernel, name, function)                                                               \
  LogicalResult kernel(Tensor &fout, const Tensor &fin) {                                                              \
    return callBesideOutputs<InputReading::elementsInPlace>(                                                           \
        +[](Tensor &out, const Tensor &in) { return runUnary(out, in, unary::kernel##Types{}, name, inSingle(function)); },      \
        fout, fin);                                                                                                    \
  }
KXTL_NATIVE_DEFINE_MATHS(Sin, "sin", sine)
KXTL_NATIVE_DEFINE_MATHS(Cos, "cos", cosine)
KXTL_NATIVE_DEFINE_MATHS(Tan, "tan", tangent)
KXTL_NATIVE_DEFINE_MATHS(Asin, "asin", arcSine)
KXTL_NATIVE_DEFINE_MATHS(Acos, "acos", arcCosine)
KXTL_NATIVE_DEFINE_MATHS(Atan, "atan", arcTangent)
KXTL_NATIVE_DEFINE_MATHS(Sinh, "sinh", hyperbolicSine)
KXTL_NATIVE_DEFINE_MATHS(Cosh, "cosh", hyperbolicCosine)
KXTL_NATIVE_DEFINE_MATHS(Tanh, "tanh", hyperbolicTangent)
KXTL_NATIVE_DEFINE_MATHS(Asinh, "asinh", areaSine)
KXTL_NATIVE_DEFINE_MATHS(Acosh, "acosh", areaCosine)
KXTL_NATIVE_DEFINE_MATHS(Atanh, "atanh", areaTangent)
KXTL_NATIVE_DEFINE_MATHS(Sqrt, "sqrt", squareRoot)
KXTL_NATIVE_DEFINE_MATHS(Erf, "erf", errorFunction)
KXTL_NATIVE_DEFINE_MATHS(Ceil, "ceil", ceiling)
KXTL_NATIVE_DEFINE_MATHS(Floor, "floor", floorOf)
KXTL_NATIVE_DEFINE_MATHS(Log, "log", logarithm)
#undef KXTL_NATIVE_DEFINE_MATHS

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult expApart(Tensor &, const Tensor &);

LogicalResult Exp(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&expApart, fout, fin);
}

static LogicalResult expApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::ExpTypes{}, "exp", inSingleWithRows(ExponentialRows{}));
}

} // namespace kxtl::native
