#pragma once

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m25::codec {

// NV12 to interleaved YUV444 as both generations convert it; they differ
// only in the rank rule: rank 3 alone for the older unit, any common rank
// from 3 on when anyRank.
LogicalResult convertNv12ToYuv444(Tensor &yuv, const Tensor &y, const Tensor &uv, bool anyRank);

} // namespace kxtl::m25::codec
