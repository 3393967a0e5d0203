#pragma once

// The drivers of FakeQuantV2: one per (input, output, quant type), whose rows
// are instances over (input, output, quant type, range, scope) with a
// compile-time trace flag. Only the integer rounding runs in the
// round-to-nearest window; the quantize is that of QuantizeV2.

#include <type_traits>
#include <vector>

#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "quant_common.h"
#include "quant_kernel.h"
#include "quantize_element.h"

namespace kxtl::quant {

// The path flags of one call, computed once.
struct FakeQuantV2Path {
  QuantizePath quantize;
  bool f16Dequantize = false; // binary16 products; set for f16 output only
};

// What every row of one call reads.
struct FakeQuantV2Call {
  Tensor &fout;
  const Tensor &fin;
  const std::vector<double> &scales;
  const std::vector<long> &zeroPoints;
  Scope scope;
  long axis; // normalised, read by the outerAxis rows
  bool narrowRange;
  FakeQuantV2Path path;
};

// One element quantized and dequantized, with its lines when it is traced.
template <class Fin, class Fout, class T, bool Narrow, bool Traced>
Fout fakeQuantV2Element(Fin x, long zero, double scale, const FakeQuantV2Path &path, const QuantStepTrace &trace,
                        ude::ArrayRef<long> prefix, long index) {
  const T q = quantizeTracedElement<Fin, T, Narrow, Traced>(x, zero, scale, path.quantize, trace, prefix, index);
  if constexpr (std::is_same_v<Fout, half>)
    if (path.f16Dequantize)
      return half::fromBits(dequantizeF16Step<T, Traced>(q, zero, scale, trace));
  const float res = dequantizeValue<T>(q, zero, Traced && trace.traced, scale);
  return static_cast<Fout>(res);
}

// One row; the traced twin is the same template with Traced set.
template <class Fin, class Fout, class T, bool Narrow, Scope S, bool Traced>
void fakeQuantV2Row(const FakeQuantV2Call &call, ude::ArrayRef<long> prefix, QuantStepTrace &trace) {
  computeRow<Fin, Fout, S, Traced>(call.fout, call.fin, call.axis, prefix, trace, [&](Fin x, std::size_t k, long i) {
    return fakeQuantV2Element<Fin, Fout, T, Narrow, Traced>(x, call.zeroPoints[k], call.scales[k], call.path, trace,
                                                            prefix, i);
  });
}

template <class Fin, class Fout, class T, bool Narrow, Scope S>
void fakeQuantV2Loop(const FakeQuantV2Call &call, const std::vector<long> &tracePoint) {
  QuantStepTrace trace{tracePoint, false};
  if (tracePoint.empty())
    forEachRow(call.fout, [&](ude::ArrayRef<long> prefix) {
      fakeQuantV2Row<Fin, Fout, T, Narrow, S, false>(call, prefix, trace);
    });
  else
    forEachRow(call.fout, [&](ude::ArrayRef<long> prefix) {
      fakeQuantV2Row<Fin, Fout, T, Narrow, S, true>(call, prefix, trace);
    });
}

template <class Fin, class Fout, class T, bool Narrow> void fakeQuantV2Ranged(const FakeQuantV2Call &call) {
  const std::vector<long> tracePoint = readTracePoint();
  if (call.fout.rank == 0) {
    // One element: the first of fin with the first pair, whatever the scope.
    const long zeroIndex = 0;
    const QuantStepTrace trace{tracePoint, matchesTracePoint1D(tracePoint, &zeroIndex, 1)};
    const Fout value = fakeQuantV2Element<Fin, Fout, T, Narrow, true>(
        call.fin.getData<Fin>()[0], call.zeroPoints[0], call.scales[0], call.path, trace, {}, 0);
    call.fout.getMutableData<Fout>()[0] = value;
    if (trace.traced)
      logStepFoutRes(formatCoord({}, ude::ArrayRef<long>(zeroIndex)), value);
    return;
  }
  switch (call.scope) {
  case Scope::perTensor:
    return fakeQuantV2Loop<Fin, Fout, T, Narrow, Scope::perTensor>(call, tracePoint);
  case Scope::lastAxis:
    return fakeQuantV2Loop<Fin, Fout, T, Narrow, Scope::lastAxis>(call, tracePoint);
  case Scope::outerAxis:
    return fakeQuantV2Loop<Fin, Fout, T, Narrow, Scope::outerAxis>(call, tracePoint);
  }
}

template <class Fin, class Fout, class T> void fakeQuantV2Driver(const FakeQuantV2Call &call) {
  if (call.narrowRange)
    fakeQuantV2Ranged<Fin, Fout, T, true>(call);
  else
    fakeQuantV2Ranged<Fin, Fout, T, false>(call);
}

// The two drivers of one input and quant type; each instance file
// instantiates those of its pair.
#define KXTL_FAKE_QUANT_V2_DRIVERS(X, Fin, T) X(Fin, half, T) X(Fin, float, T)
#define KXTL_FAKE_QUANT_V2_EXTERN(Fin, Fout, T)                                                                     \
  extern template void fakeQuantV2Driver<Fin, Fout, T>(const FakeQuantV2Call &);
#define KXTL_FAKE_QUANT_V2_INSTANCE(Fin, Fout, T)                                                                   \
  template void fakeQuantV2Driver<Fin, Fout, T>(const FakeQuantV2Call &);
KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_EXTERN, half, signed char)
KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_EXTERN, half, short)
KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_EXTERN, half, int)
KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_EXTERN, float, signed char)
KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_EXTERN, float, short)
KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_EXTERN, float, int)

} // namespace kxtl::quant
