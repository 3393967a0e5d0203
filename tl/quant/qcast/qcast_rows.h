#pragma once

// The element loops of the quantize and dequantize casts. One dispatcher
// per (input, output) pair; its rows are instances over rounding kind,
// clamp range and scale scope, each with a traced twin that is the same
// template with Traced set, so both compute the same values.

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "quant_common.h"
#include "quant_kernel.h"

namespace kxtl::quant {

// What every row of one cast call reads. The trace point is the call's own
// copy, read once.
struct CastCall {
  Tensor &fout;
  const Tensor &fin;
  const std::vector<double> &scales;
  const std::vector<long> &zeros;
  Scope scope;
  long axis; // normalised, read by the outerAxis rows
  const std::vector<long> &tracePoint;
};

// ---- Quantize cast ---------------------------------------------------------

// The values a quantized element passes through, kept for the trace lines.
struct QuantizedSteps {
  float res = 0;     // after the scale and the zero point
  float rounded = 0; // the integral value
  long wide = 0;     // rounded in 64 bits, before the clamp
  long stored = 0;   // after the clamp
};

template <class Out, ClampRange R> inline constexpr long castLowerBound = lowerBound<Out, R == ClampRange::Narrow>;
template <class Out> inline constexpr long castUpperBound = upperBound<Out, false>;

// One element in single precision, every step rounded before the next.
template <class Out, RoundingKind K, ClampRange R>
QuantizedSteps quantizeCastSteps(float xf, double scale, long zero) {
  QuantizedSteps steps;
  const float zf = static_cast<float>(zero);
  if constexpr (K == RoundingKind::Floor) {
    const float sf = static_cast<float>(scale);
    float res = xf / sf;
    res = res + zf;
    steps.res = res;
    const float halfUp = res + 0.5f;
    steps.rounded = std::floor(halfUp);
  } else {
    const float factor = static_cast<float>(1.0 / scale);
    float res = factor * xf;
    res = res + zf;
    steps.res = res;
    // Ties to even whatever mode the caller runs in; the mode is restored
    // after every element.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    steps.rounded = std::nearbyint(res);
    std::fesetround(saved);
  }
  steps.wide = saturateToLong(steps.rounded);
  steps.stored = std::max(std::min(steps.wide, castUpperBound<Out>), castLowerBound<Out, R>);
  return steps;
}

// The trace lines of a traced element of a row, and of the rank-0 element.
void logQuantizeCastElement(RoundingKind kind, const std::string &coord, float xf, double scale, long zero,
                            const QuantizedSteps &steps, long upper, long lower);
void logQuantizeCastRank0(RoundingKind kind, float xf, double scale, long zero, const QuantizedSteps &steps,
                          long upper, long lower);

template <class In, class Out, RoundingKind K, ClampRange R, Scope S, bool Traced>
void qcastRow(const CastCall &call, ude::ArrayRef<long> coord) {
  forEachRowElement<In, Out, S, Traced>(
      call.fout, call.fin, call.axis, coord, call.tracePoint, [&](In x, std::size_t k, long i, bool traced) {
        const float xf = static_cast<float>(x);
        const QuantizedSteps steps = quantizeCastSteps<Out, K, R>(xf, call.scales[k], call.zeros[k]);
        if constexpr (Traced)
          if (traced)
            logQuantizeCastElement(K, formatCoord(coord, ude::ArrayRef<long>(i)), xf, call.scales[k], call.zeros[k],
                                   steps, castUpperBound<Out>, castLowerBound<Out, R>);
        return static_cast<Out>(steps.stored);
      });
}

template <class In, class Out, RoundingKind K, ClampRange R, Scope S> void qcastRows(const CastCall &call) {
  if (call.tracePoint.empty())
    forEachRow(call.fout, [&](ude::ArrayRef<long> coord) { qcastRow<In, Out, K, R, S, false>(call, coord); });
  else
    forEachRow(call.fout, [&](ude::ArrayRef<long> coord) { qcastRow<In, Out, K, R, S, true>(call, coord); });
}

template <class In, class Out, RoundingKind K, ClampRange R> void qcastWithPath(const CastCall &call) {
  if (call.fout.rank == 0) {
    // One element: the first of fin with the first pair, whatever the scope.
    const float xf = static_cast<float>(call.fin.getData<In>()[0]);
    const QuantizedSteps steps = quantizeCastSteps<Out, K, R>(xf, call.scales[0], call.zeros[0]);
    call.fout.getMutableData<Out>()[0] = static_cast<Out>(steps.stored);
    const long zero = 0;
    if (matchesTracePoint1D(call.tracePoint, &zero, 1))
      logQuantizeCastRank0(K, xf, call.scales[0], call.zeros[0], steps, castUpperBound<Out>,
                           castLowerBound<Out, R>);
    return;
  }
  switch (call.scope) {
  case Scope::perTensor:
    return qcastRows<In, Out, K, R, Scope::perTensor>(call);
  case Scope::lastAxis:
    return qcastRows<In, Out, K, R, Scope::lastAxis>(call);
  case Scope::outerAxis:
    return qcastRows<In, Out, K, R, Scope::outerAxis>(call);
  }
}

template <class In, class Out> void qcastDispatch(const CastCall &call, bool narrowRange, bool useScaleDivFactor) {
  if (narrowRange) {
    if (useScaleDivFactor)
      qcastWithPath<In, Out, RoundingKind::Nearest, ClampRange::Narrow>(call);
    else
      qcastWithPath<In, Out, RoundingKind::Floor, ClampRange::Narrow>(call);
  } else if (useScaleDivFactor) {
    qcastWithPath<In, Out, RoundingKind::Nearest, ClampRange::Full>(call);
  } else {
    qcastWithPath<In, Out, RoundingKind::Floor, ClampRange::Full>(call);
  }
}

// ---- Dequantize cast -------------------------------------------------------

// (q - zero point) * scale in single precision, then rounded once more for
// a binary16 output.
template <class In, class Out> Out dequantizeCastElement(In q, long zero, double scale) {
  const float value = dequantizeValue<In>(q, zero, false, scale);
  if constexpr (std::is_same_v<Out, half>)
    return half(value);
  else
    return value;
}

void logDequantizeCastElement(const std::string &coord, float stored, long q, double scale, long zero);
void logDequantizeCastRank0(float stored, long q, double scale, long zero);

template <class In, class Out, Scope S, bool Traced> void dcastRow(const CastCall &call, ude::ArrayRef<long> coord) {
  forEachRowElement<In, Out, S, Traced>(
      call.fout, call.fin, call.axis, coord, call.tracePoint, [&](In q, std::size_t k, long i, bool traced) {
        const Out value = dequantizeCastElement<In, Out>(q, call.zeros[k], call.scales[k]);
        if constexpr (Traced)
          if (traced)
            logDequantizeCastElement(formatCoord(coord, ude::ArrayRef<long>(i)), static_cast<float>(value),
                                     static_cast<long>(q), call.scales[k], call.zeros[k]);
        return value;
      });
}

template <class In, class Out, Scope S> void dcastRows(const CastCall &call) {
  if (call.tracePoint.empty())
    forEachRow(call.fout, [&](ude::ArrayRef<long> coord) { dcastRow<In, Out, S, false>(call, coord); });
  else
    forEachRow(call.fout, [&](ude::ArrayRef<long> coord) { dcastRow<In, Out, S, true>(call, coord); });
}

template <class In, class Out> void dcastDispatch(const CastCall &call) {
  if (call.fout.rank == 0) {
    const In q = call.fin.getData<In>()[0];
    const Out value = dequantizeCastElement<In, Out>(q, call.zeros[0], call.scales[0]);
    call.fout.getMutableData<Out>()[0] = value;
    const long zero = 0;
    if (matchesTracePoint1D(call.tracePoint, &zero, 1))
      logDequantizeCastRank0(static_cast<float>(value), static_cast<long>(q), call.scales[0], call.zeros[0]);
    return;
  }
  switch (call.scope) {
  case Scope::perTensor:
    return dcastRows<In, Out, Scope::perTensor>(call);
  case Scope::lastAxis:
    return dcastRows<In, Out, Scope::lastAxis>(call);
  case Scope::outerAxis:
    return dcastRows<In, Out, Scope::outerAxis>(call);
  }
}

// The dispatchers of one integer type, for both float types; each instance
// file instantiates the quantize or the dequantize ones of its integer type.
#define KXTL_CAST_PAIRS(X, Int) X(half, Int) X(float, Int)
#define KXTL_QCAST_EXTERN(Float, Int) extern template void qcastDispatch<Float, Int>(const CastCall &, bool, bool);
#define KXTL_QCAST_INSTANCE(Float, Int) template void qcastDispatch<Float, Int>(const CastCall &, bool, bool);
#define KXTL_DCAST_EXTERN(Float, Int) extern template void dcastDispatch<Int, Float>(const CastCall &);
#define KXTL_DCAST_INSTANCE(Float, Int) template void dcastDispatch<Int, Float>(const CastCall &);
KXTL_CAST_PAIRS(KXTL_QCAST_EXTERN, signed char)
KXTL_CAST_PAIRS(KXTL_QCAST_EXTERN, short)
KXTL_CAST_PAIRS(KXTL_QCAST_EXTERN, int)
KXTL_CAST_PAIRS(KXTL_DCAST_EXTERN, signed char)
KXTL_CAST_PAIRS(KXTL_DCAST_EXTERN, short)
KXTL_CAST_PAIRS(KXTL_DCAST_EXTERN, int)

} // namespace kxtl::quant
