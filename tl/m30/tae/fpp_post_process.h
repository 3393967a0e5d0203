#pragma once

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::m30::tae {

// TaeConvFPP with the trace point its caller copied.
LogicalResult convFPPWithTracePoint(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                    bool directPsumEn, bool reluEn, ude::ArrayRef<long> tracePoint);

} // namespace kxtl::m30::tae
