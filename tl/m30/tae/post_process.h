#pragma once

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::m30::tae {

// TaeConvPP with the trace point its caller copied.
LogicalResult convPPWithTracePoint(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                   bool rescaleEn, bool roundEn, bool reluEn, ude::ArrayRef<long> tracePoint);

} // namespace kxtl::m30::tae
