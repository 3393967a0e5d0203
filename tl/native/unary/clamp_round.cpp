// ClampF, NanToNum and Round: f16 and f32 elements under scalar
// attributes. ClampF and NanToNum store the chosen value's bits as they are.
#include <math.h>

#include <cmath>
#include <type_traits>

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

using unary::FloatTypes;
using unary::fromSingle;
using unary::runUnary;

// A double attribute as a bound of type T: to single in one rounding, to
// half in one rounding (not through single).
template <typename T>
T boundOf(double value) {
  if constexpr (std::is_same_v<T, half>)
    return half(value);
  else
    return static_cast<float>(value);
}

// A double replacement as T: to single, then (for half) from single to
// half, two roundings.
template <typename T>
T replacementOf(double value) {
  return fromSingle<T>(static_cast<float>(value));
}

template <typename T>
struct ClampFElement {
  T lo;
  T hi;
  T operator()(T x) const {
    // Ordered comparisons: a NaN element or bound never takes effect.
    const T y = static_cast<float>(x) < static_cast<float>(lo) ? lo : x;
    return static_cast<float>(y) > static_cast<float>(hi) ? hi : y;
  }
};

template <typename T>
struct NanToNumElement {
  T nan;
  T posInf;
  T negInf;
  T operator()(T x) const {
    T v = x;
    if (std::isnan(static_cast<float>(v)))
      v = nan;
    // Also tests the NaN replacement: an infinite one is replaced in turn.
    if (std::isinf(static_cast<float>(v)))
      v = static_cast<float>(v) < 0.0f ? negInf : posInf;
    return v;
  }
};

// p rounded to an integral value, ties to even, by exact steps (the
// truncation and the fraction of a float below 2^23 are exact), so that the
// caller's rounding mode plays no part. The sign of a zero survives.
float roundHalfEven(float p) {
  if (!(fabsf(p) < 8388608.0f))
    return p; // integral already, infinite or NaN
  const float whole = truncf(p);
  const float fraction = fabsf(p - whole);
  float rounded = whole;
  if (fraction > 0.5f || (fraction == 0.5f && fmodf(whole, 2.0f) != 0.0f))
    rounded = whole + copysignf(1.0f, p);
  return copysignf(rounded, p);
}

template <typename T>
struct RoundElement {
  float scale;
  T operator()(T x) const {
    const float product = static_cast<float>(x) * scale;
    return fromSingle<T>(roundHalfEven(product) / scale);
  }
};

bool isFloatInput(const Tensor &fin) { return fin.type == ElementType::f32 || fin.type == ElementType::f16; }

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult clampFApart(Tensor &, const Tensor &, double, double);

LogicalResult ClampF(Tensor &fout, const Tensor &fin, double min, double max) {
  return callBesideOutputs<InputReading::elementsInPlace>(&clampFApart, fout, fin, min, max);
}

static LogicalResult clampFApart(Tensor &fout, const Tensor &fin, double min, double max) {
  return runUnary(fout, fin, unary::ClampFTypes{}, "clamp", [=](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    return ClampFElement<T>{boundOf<T>(min), boundOf<T>(max)};
  });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult nanToNumApart(Tensor &, const Tensor &, double, double, double);

LogicalResult NanToNum(Tensor &fout, const Tensor &fin, double nan, double posInf, double negInf) {
  return callBesideOutputs<InputReading::elements>(&nanToNumApart, fout, fin, nan, posInf, negInf);
}

static LogicalResult nanToNumApart(Tensor &fout, const Tensor &fin, double nan, double posInf, double negInf) {
  if (!isFloatInput(fin))
    return LogicalResult::failure("numToNum fin should be in [float32, float16]");
  return runUnary(fout, fin, unary::NanToNumTypes{}, "nanToNum", [=](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    return NanToNumElement<T>{replacementOf<T>(nan), replacementOf<T>(posInf), replacementOf<T>(negInf)};
  });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roundApart(Tensor &, const Tensor &, long);

LogicalResult Round(Tensor &fout, const Tensor &fin, long decimals) {
  return callBesideOutputs<InputReading::elementsInPlace>(&roundApart, fout, fin, decimals);
}

static LogicalResult roundApart(Tensor &fout, const Tensor &fin, long decimals) {
  if (!isFloatInput(fin))
    return LogicalResult::failure("round fin should be in [float32, float16]");
  const double scale = pow(10.0, static_cast<double>(decimals));
  return runUnary(fout, fin, unary::RoundTypes{}, "round", unary::elementOf<RoundElement>(static_cast<float>(scale)));
}

} // namespace kxtl::native
