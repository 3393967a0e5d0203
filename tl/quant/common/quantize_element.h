#pragma once

// One element quantized by the path of its call, as QuantizeV2 and the
// quantizing half of FakeQuantV2 share it: binary16 by shift or by scale for
// f16 input where the path says so, otherwise in single precision.

#include <type_traits>

#include "kxtl/half.h"
#include "kxtl/trace.h"
#include "quant_common.h"

namespace kxtl::quant {

// The steps log when trace.traced says so and Traced is set.
template <class Fin, class T, bool Narrow, bool Traced>
T quantizeElement(Fin x, long zeroPoint, double scaleDivFactor, QuantizePath path, const QuantStepTrace &trace) {
  if constexpr (std::is_same_v<Fin, half>) {
    if (path.f16Quantize && path.byShift)
      return shiftStep<T, Narrow, Traced>(x.bits, shiftOfFactor(scaleDivFactor), trace);
    if (path.f16Quantize)
      return scaleStep<T, Narrow, Traced>(x.bits, zeroPoint, scaleDivFactor, trace);
  }
  return f32Step<T, Narrow, Traced>(zeroPoint, static_cast<float>(x), scaleDivFactor, trace);
}

// One element with the lines that go before its steps when it is traced.
template <class Fin, class T, bool Narrow, bool Traced>
T quantizeTracedElement(Fin x, long zeroPoint, double scale, QuantizePath path, const QuantStepTrace &trace,
                        ude::ArrayRef<long> prefix, long index) {
  const double scaleDivFactor = 1.0 / scale;
  if constexpr (Traced)
    if (trace.traced) {
      logStepScaleDivFactor(scaleDivFactor, scale);
      logStepResFin(x, formatCoord(prefix, ude::ArrayRef<long>(index)));
    }
  return quantizeElement<Fin, T, Narrow, Traced>(x, zeroPoint, scaleDivFactor, path, trace);
}

} // namespace kxtl::quant
