#pragma once
// The choice of the bias and the trace flag for one pair of types; included
// by the one translation unit per pair.

#include "linear/linear_loop.h"

namespace kxtl::native {

template <typename Out, typename In>
void runLinearInstance(const LinearOperands &operands, bool hasBias) {
  // The trace point is read once per call.
  const ude::ArrayRef<long> tracePoint = Context::get().getTracePoint();
  const std::vector<long> point(tracePoint.begin(), tracePoint.end());
  if (point.empty()) {
    if (hasBias)
      LinearLoop<Out, In, true, false>(operands, {});
    else
      LinearLoop<Out, In, false, false>(operands, {});
  } else if (hasBias) {
    LinearLoop<Out, In, true, true>(operands, point);
  } else {
    LinearLoop<Out, In, false, true>(operands, point);
  }
}

} // namespace kxtl::native
