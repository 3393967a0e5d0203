#pragma once

// The drivers of QuantizeV2: one per (input, output) pair, whose rows are
// instances over (input, output, range, scope) with a compile-time trace
// flag, so that the traced rows compute what the untraced ones do.

#include <string>
#include <type_traits>
#include <vector>

#include "kxtl/contiguous.h"
#include "quant_common.h"
#include "quant_kernel.h"
#include "quantize_element.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"

namespace kxtl::quant {

// What every row of one call reads.
struct QuantizeCall {
  Tensor &fout;
  const Tensor &fin;
  const std::vector<double> &scales;
  const std::vector<long> &zeroPoints;
  Scope scope;
  long axis; // normalised, read by the outerAxis rows
  bool narrowRange;
  QuantizePath path;
};

// One row; the traced twin is the same template with Traced set.
template <class Fin, class T, bool Narrow, Scope S, bool Traced>
void quantizeV2Row(const QuantizeCall &call, ude::ArrayRef<long> prefix, QuantStepTrace &trace) {
  computeRow<Fin, T, S, Traced>(call.fout, call.fin, call.axis, prefix, trace, [&](Fin x, std::size_t k, long i) {
    return quantizeTracedElement<Fin, T, Narrow, Traced>(x, call.zeroPoints[k], call.scales[k], call.path, trace,
                                                         prefix, i);
  });
}

template <class Fin, class T, bool Narrow, Scope S>
void quantizeV2Rows(const QuantizeCall &call, const std::vector<long> &tracePoint) {
  QuantStepTrace trace{tracePoint, false};
  forEachRow(call.fout, [&](ude::ArrayRef<long> prefix) {
    if (tracePoint.empty())
      quantizeV2Row<Fin, T, Narrow, S, false>(call, prefix, trace);
    else
      quantizeV2Row<Fin, T, Narrow, S, true>(call, prefix, trace);
  });
}

template <class Fin, class T, bool Narrow> void quantizeV2Ranged(const QuantizeCall &call) {
  const std::vector<long> tracePoint = readTracePoint();
  if (call.fout.rank == 0) {
    // One element: the first of fin with the first scale, whatever the scope.
    const long zero = 0;
    const QuantStepTrace trace{tracePoint, matchesTracePoint1D(tracePoint, &zero, 1)};
    const T q = quantizeTracedElement<Fin, T, Narrow, true>(call.fin.getData<Fin>()[0], call.zeroPoints[0],
                                                            call.scales[0], call.path, trace, {}, 0);
    call.fout.getMutableData<T>()[0] = q;
    if (trace.traced)
      logStepFoutRes(formatCoord({}, ude::ArrayRef<long>(zero)), static_cast<int>(q));
    return;
  }
  switch (call.scope) {
  case Scope::perTensor:
    return quantizeV2Rows<Fin, T, Narrow, Scope::perTensor>(call, tracePoint);
  case Scope::lastAxis:
    return quantizeV2Rows<Fin, T, Narrow, Scope::lastAxis>(call, tracePoint);
  case Scope::outerAxis:
    return quantizeV2Rows<Fin, T, Narrow, Scope::outerAxis>(call, tracePoint);
  }
}

template <class Fin, class T> void quantizeV2Driver(const QuantizeCall &call) {
  if (call.narrowRange)
    quantizeV2Ranged<Fin, T, true>(call);
  else
    quantizeV2Ranged<Fin, T, false>(call);
}

// The drivers of one output type, for every input type; each instance file
// instantiates those of its output type.
#define KXTL_QUANTIZE_V2_DRIVERS(X, T) X(half, T) X(float, T)
#define KXTL_QUANTIZE_V2_EXTERN(Fin, T) extern template void quantizeV2Driver<Fin, T>(const QuantizeCall &);
#define KXTL_QUANTIZE_V2_INSTANCE(Fin, T) template void quantizeV2Driver<Fin, T>(const QuantizeCall &);
KXTL_QUANTIZE_V2_DRIVERS(KXTL_QUANTIZE_V2_EXTERN, signed char)
KXTL_QUANTIZE_V2_DRIVERS(KXTL_QUANTIZE_V2_EXTERN, short)
KXTL_QUANTIZE_V2_DRIVERS(KXTL_QUANTIZE_V2_EXTERN, int)

} // namespace kxtl::quant
