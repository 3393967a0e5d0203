#pragma once

// The rows of FakeQuant (version 1): instances over (data, grid, range,
// rounding kind, scope), each with a traced twin that is the same template
// with Traced set, so both compute the same values. The reciprocal, the
// product and the sum of the Nearest kind run inside the round-to-nearest
// window; clamp and dequantize run in float, in the caller's mode.

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "quant_common.h"
#include "quant_kernel.h"

namespace kxtl::quant {

// What every row of one call reads. The trace point is the call's own copy.
struct FakeQuantCall {
  Tensor &fout;
  const Tensor &fin;
  const std::vector<double> &scales;
  const std::vector<long> &zeros;
  Scope scope;
  long axis; // normalised, read by the outerAxis rows
  ClampRange range;
  RoundingKind kind;
  const std::vector<long> &tracePoint;
};

// The clamp bounds as floats: for si32 both ranges round to -2^31 .. 2^31.
template <class Grid, ClampRange R> struct FakeQuantBounds {
  static constexpr float hi = static_cast<float>(std::numeric_limits<Grid>::max());
  static constexpr float lo = R == ClampRange::Narrow ? -hi : static_cast<float>(std::numeric_limits<Grid>::min());
};

struct FakeQuantized {
  float clamped; // the grid value after the clamp
  float value;   // dequantized, before any narrowing to half
};

// One element. onScaled(r) sees the Nearest kind's scaled value before it is
// rounded, inside the window; onRounded(q, factor) sees the integral value
// before the clamp (inside the window for Nearest, with its f32 factor).
template <class Grid, ClampRange R, RoundingKind K, class OnScaled, class OnRounded>
FakeQuantized fakeQuantizeElement(float x, double scale, long zero, OnScaled &&onScaled, OnRounded &&onRounded) {
  float q;
  float zf;
  if constexpr (K == RoundingKind::Floor) {
    const float sf = static_cast<float>(scale);
    zf = static_cast<float>(zero);
    float t = x / sf;
    t = t + zf;
    t = t + 0.5f;
    q = std::floor(t);
    onRounded(q, sf);
  } else {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const float factor = static_cast<float>(1.0 / scale);
    zf = static_cast<float>(zero);
    float t = factor * x;
    t = t + zf;
    onScaled(t);
    q = std::nearbyint(t);
    onRounded(q, factor);
    std::fesetround(saved);
  }
  // NaN fails both tests and stays NaN.
  if (q < FakeQuantBounds<Grid, R>::lo)
    q = FakeQuantBounds<Grid, R>::lo;
  else if (q > FakeQuantBounds<Grid, R>::hi)
    q = FakeQuantBounds<Grid, R>::hi;
  const float sf = static_cast<float>(scale);
  float y = q - zf;
  y = y * sf;
  return {q, y};
}

// The trace lines of a traced row element and of the rank-0 element.
void logFakeQuantScaled(const std::string &coord, float res, float x, double scale, long zero);
void logFakeQuantFloored(const std::string &coord, float res, float x, double scale, long zero);
void logFakeQuantStored(float stored, float clamped, double scale, long zero);
void logFakeQuantRank0Rounded(float q, float x, float factor, long zero);
void logFakeQuantRank0Stored(float stored, float clamped, double scale, long zero);

template <class In, class Grid, ClampRange R, RoundingKind K, Scope S, bool Traced>
void fakeQuantRow(const FakeQuantCall &call, ude::ArrayRef<long> coord) {
  forEachRowElement<In, In, S, Traced>(
      call.fout, call.fin, call.axis, coord, call.tracePoint, [&](In x, std::size_t k, long i, bool traced) {
        const float xf = static_cast<float>(x);
        const double scale = call.scales[k];
        const long zero = call.zeros[k];
        const FakeQuantized result = fakeQuantizeElement<Grid, R, K>(
            xf, scale, zero,
            [&](float res) {
              if constexpr (Traced)
                if (traced)
                  logFakeQuantScaled(formatCoord(coord, ude::ArrayRef<long>(i)), res, xf, 1.0 / scale, zero);
            },
            [&](float q, float) {
              if constexpr (Traced && K == RoundingKind::Floor)
                if (traced)
                  logFakeQuantFloored(formatCoord(coord, ude::ArrayRef<long>(i)), q, xf, scale, zero);
            });
        const In stored = static_cast<In>(result.value);
        if constexpr (Traced)
          if (traced)
            logFakeQuantStored(static_cast<float>(stored), result.clamped, scale, zero);
        return stored;
      });
}

template <class In, class Grid, ClampRange R, RoundingKind K, Scope S> void fakeQuantRows(const FakeQuantCall &call) {
  if (call.tracePoint.empty())
    forEachRow(call.fout, [&](ude::ArrayRef<long> coord) { fakeQuantRow<In, Grid, R, K, S, false>(call, coord); });
  else
    forEachRow(call.fout, [&](ude::ArrayRef<long> coord) { fakeQuantRow<In, Grid, R, K, S, true>(call, coord); });
}

// One element: the first of fin with the first pair, whatever the scope.
template <class In, class Grid, ClampRange R, RoundingKind K> void fakeQuantRank0(const FakeQuantCall &call) {
  const long zeroIndex = 0;
  const bool traced = !call.tracePoint.empty() && matchesTracePoint1D(call.tracePoint, &zeroIndex, 1);
  const float xf = static_cast<float>(call.fin.getData<In>()[0]);
  const double scale = call.scales[0];
  const long zero = call.zeros[0];
  const FakeQuantized result = fakeQuantizeElement<Grid, R, K>(
      xf, scale, zero, [](float) {},
      [&](float q, float factor) {
        if constexpr (K == RoundingKind::Nearest)
          if (traced)
            logFakeQuantRank0Rounded(q, xf, factor, zero);
      });
  const In stored = static_cast<In>(result.value);
  call.fout.getMutableData<In>()[0] = stored;
  if (traced)
    logFakeQuantRank0Stored(static_cast<float>(stored), result.clamped, scale, zero);
}

template <class In, class Grid, ClampRange R, RoundingKind K> void fakeQuantWithKind(const FakeQuantCall &call) {
  if (call.fout.rank == 0)
    return fakeQuantRank0<In, Grid, R, K>(call);
  switch (call.scope) {
  case Scope::perTensor:
    return fakeQuantRows<In, Grid, R, K, Scope::perTensor>(call);
  case Scope::lastAxis:
    return fakeQuantRows<In, Grid, R, K, Scope::lastAxis>(call);
  case Scope::outerAxis:
    return fakeQuantRows<In, Grid, R, K, Scope::outerAxis>(call);
  }
}

template <class In, class Grid, ClampRange R> void fakeQuantWithRange(const FakeQuantCall &call) {
  if (call.kind == RoundingKind::Floor)
    fakeQuantWithKind<In, Grid, R, RoundingKind::Floor>(call);
  else
    fakeQuantWithKind<In, Grid, R, RoundingKind::Nearest>(call);
}

template <class In, class Grid> void fakeQuantDriver(const FakeQuantCall &call) {
  if (call.range == ClampRange::Narrow)
    fakeQuantWithRange<In, Grid, ClampRange::Narrow>(call);
  else
    fakeQuantWithRange<In, Grid, ClampRange::Full>(call);
}

// The drivers of one grid, for both data types; each instance file
// instantiates those of its grid.
#define KXTL_FAKE_QUANT_DRIVERS(X, Grid) X(half, Grid) X(float, Grid)
#define KXTL_FAKE_QUANT_EXTERN(In, Grid) extern template void fakeQuantDriver<In, Grid>(const FakeQuantCall &);
#define KXTL_FAKE_QUANT_INSTANCE(In, Grid) template void fakeQuantDriver<In, Grid>(const FakeQuantCall &);
KXTL_FAKE_QUANT_DRIVERS(KXTL_FAKE_QUANT_EXTERN, signed char)
KXTL_FAKE_QUANT_DRIVERS(KXTL_FAKE_QUANT_EXTERN, short)
KXTL_FAKE_QUANT_DRIVERS(KXTL_FAKE_QUANT_EXTERN, int)

} // namespace kxtl::quant
