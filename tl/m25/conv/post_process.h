#pragma once

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m25 {

// ConvPP with the trace point the caller read.
LogicalResult convPPTraced(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                           bool enableScale, bool enableRounding, bool enableRelu, ude::ArrayRef<long> tracePoint);

} // namespace kxtl::m25
