#pragma once
// The dispatch of one output type over the input type, the bias and the
// trace flag; included by the one translation unit per output type.

#include "linear/linear_loop.h"

namespace kxtl::native {

template <typename Out, typename In>
void runLinearInstance(const LinearOperands &operands, bool hasBias) {
  // The trace point is read once per call.
  const ude::ArrayRef<long> tracePoint = Context::get().getTracePoint();
  const std::vector<long> point(tracePoint.begin(), tracePoint.end());
  if (point.empty()) {
    if (hasBias)
      runLinearLoop<Out, In, true, false>(operands, {});
    else
      runLinearLoop<Out, In, false, false>(operands, {});
  } else if (hasBias) {
    runLinearLoop<Out, In, true, true>(operands, point);
  } else {
    runLinearLoop<Out, In, false, true>(operands, point);
  }
}

template <typename Out>
void LinearDispatchOut(const LinearOperands &operands, bool hasBias) {
  if (operands.in.type == ElementType::f32)
    runLinearInstance<Out, float>(operands, hasBias);
  else
    runLinearInstance<Out, half>(operands, hasBias);
}

} // namespace kxtl::native
