#pragma once

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::m30::tae {

// DecodeQuantInfo tracing the channel that channelPoint names (outer
// coordinate followed by the channel), whatever the library's trace point
// is.
LogicalResult decodeQuantInfoTraced(Tensor &decoded, const Tensor &encoded, bool suminIs8Bit,
                                    ude::ArrayRef<long> channelPoint);

} // namespace kxtl::m30::tae
