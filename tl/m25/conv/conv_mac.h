#pragma once

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m25 {

// The dense multiply-accumulate's internal entries.

// A view of t whose axis (negative counts from the end) has the given size
// and byte stride 0: every index along it reads t's element at index 0.
Tensor broadcastAxisView(const Tensor &t, long axis, long size);

// ConvMac with the trace point the caller chose (empty: no trace).
LogicalResult convMacTraced(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> pad,
                            long padValue, ude::ArrayRef<long> stride, ude::ArrayRef<long> dilation, long groups,
                            ude::ArrayRef<long> tracePoint);

} // namespace kxtl::m25
