#pragma once

// The loops of DequantizeV2: one loop per (input, output) pair, whose rows
// are instances over (input, output, scope) with a compile-time trace flag.

#include <string>
#include <type_traits>
#include <vector>

#include "kxtl/contiguous.h"
#include "quant_common.h"
#include "quant_kernel.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"

namespace kxtl::quant {

// What every row of one call reads.
struct DequantizeCall {
  Tensor &fout;
  const Tensor &fin;
  const std::vector<double> &scales;
  const std::vector<long> &zeroPoints;
  Scope scope;
  long axis; // normalised, read by the outerAxis rows
  bool useF16;
};

// One element; with Traced set it logs its steps when trace.traced says so.
template <class In, class Out, bool Traced>
Out dequantizeElement(In q, long zeroPoint, double scale, bool useF16, const QuantStepTrace &trace) {
  if (useF16) {
    const half h = half::fromBits(dequantizeF16Step<In, Traced>(q, zeroPoint, scale, trace));
    if constexpr (std::is_same_v<Out, half>)
      return h;
    else
      return static_cast<float>(h);
  }
  const float value = dequantizeValue<In>(q, zeroPoint, Traced && trace.traced, scale);
  if constexpr (std::is_same_v<Out, half>)
    return half(value);
  else
    return value;
}

// One row; the traced twin is the same template with Traced set.
template <class In, class Out, Scope S, bool Traced>
void dequantizeRow(const DequantizeCall &call, ude::ArrayRef<long> coord, QuantStepTrace &trace) {
  computeRow<In, Out, S, Traced>(call.fout, call.fin, call.axis, coord, trace, [&](In q, std::size_t k, long) {
    return dequantizeElement<In, Out, Traced>(q, call.zeroPoints[k], call.scales[k], call.useF16, trace);
  });
}

template <class In, class Out, Scope S>
void dequantizeRows(const DequantizeCall &call, const std::vector<long> &tracePoint) {
  QuantStepTrace trace{tracePoint, false};
  forEachRow(call.fout, [&](ude::ArrayRef<long> coord) {
    if (tracePoint.empty())
      dequantizeRow<In, Out, S, false>(call, coord, trace);
    else
      dequantizeRow<In, Out, S, true>(call, coord, trace);
  });
}

template <class In, class Out> void dequantizeV2Loop(const DequantizeCall &call) {
  const std::vector<long> tracePoint = readTracePoint();
  if (call.fout.rank == 0) {
    // One element: the first of fin with the first scale, whatever the scope.
    const long zero = 0;
    QuantStepTrace trace{tracePoint, !tracePoint.empty() && matchesTracePoint(tracePoint, {}, ude::ArrayRef<long>(zero))};
    const Out value = dequantizeElement<In, Out, true>(call.fin.getData<In>()[0], call.zeroPoints[0], call.scales[0],
                                                       call.useF16, trace);
    call.fout.getMutableData<Out>()[0] = value;
    if (trace.traced)
      logStepFoutRes(formatCoord({}, ude::ArrayRef<long>(zero)), value);
    return;
  }
  switch (call.scope) {
  case Scope::perTensor:
    return dequantizeRows<In, Out, Scope::perTensor>(call, tracePoint);
  case Scope::lastAxis:
    return dequantizeRows<In, Out, Scope::lastAxis>(call, tracePoint);
  case Scope::outerAxis:
    return dequantizeRows<In, Out, Scope::outerAxis>(call, tracePoint);
  }
}

// The loops of one input type, for every output type; each instance file
// instantiates those of its input type.
#define KXTL_DEQUANTIZE_V2_LOOPS(X, In) X(In, half) X(In, float)
#define KXTL_DEQUANTIZE_V2_EXTERN(In, Out) extern template void dequantizeV2Loop<In, Out>(const DequantizeCall &);
#define KXTL_DEQUANTIZE_V2_INSTANCE(In, Out) template void dequantizeV2Loop<In, Out>(const DequantizeCall &);
KXTL_DEQUANTIZE_V2_LOOPS(KXTL_DEQUANTIZE_V2_EXTERN, signed char)
KXTL_DEQUANTIZE_V2_LOOPS(KXTL_DEQUANTIZE_V2_EXTERN, short)
KXTL_DEQUANTIZE_V2_LOOPS(KXTL_DEQUANTIZE_V2_EXTERN, int)

} // namespace kxtl::quant
