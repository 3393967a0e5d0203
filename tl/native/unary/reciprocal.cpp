// Rsqrt, Softsign and Reciprocal: true single-precision divisions; the f16
// paths of Rsqrt and Softsign round their intermediate value to half first.
#include <math.h>

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

using unary::byFloatType;
using unary::FloatTypes;
using unary::inSingle;
using unary::runUnary;

float rsqrtSingle(float x) { return 1.0f / sqrtf(x); }

half rsqrtHalf(half x) {
  const half root(sqrtf(static_cast<float>(x)));
  return half(1.0f / static_cast<float>(root));
}

float softsignSingle(float x) { return x / (fabsf(x) + 1.0f); }

// The quotient of two halves, correctly rounded to half: the double
// quotient carries more than twice half's precision, so its rounding to
// half is the single rounding of the exact quotient.
half softsignHalf(half x) {
  const half denominator(fabsf(static_cast<float>(x)) + 1.0f);
  return half(static_cast<double>(x) / static_cast<double>(denominator));
}

float reciprocal(float x) { return 1.0f / x; }

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult rsqrtApart(Tensor &, const Tensor &);

LogicalResult Rsqrt(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&rsqrtApart, fout, fin);
}

static LogicalResult rsqrtApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::RsqrtTypes{}, "rsqrt", byFloatType(rsqrtHalf, rsqrtSingle));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softsignApart(Tensor &, const Tensor &);

LogicalResult Softsign(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&softsignApart, fout, fin);
}

static LogicalResult softsignApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::SoftsignTypes{}, "softsign", byFloatType(softsignHalf, softsignSingle));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reciprocalApart(Tensor &, const Tensor &);

LogicalResult Reciprocal(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&reciprocalApart, fout, fin);
}

static LogicalResult reciprocalApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::ReciprocalTypes{}, "reciprocal", inSingle(reciprocal));
}

} // namespace kxtl::native
