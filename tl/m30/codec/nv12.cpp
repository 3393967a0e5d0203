// NV12 to YUV444 of the current unit: the older unit's conversion over any
// common rank from 3 on.
#include "../../m25/codec/nv12.h"
#include "kxtl/m30/codec.h"

namespace kxtl::m30::intrinsic {

LogicalResult Nv12ToYuv444(Tensor &yuv, const Tensor &y, const Tensor &uv) {
  return m25::codec::convertNv12ToYuv444(yuv, y, uv, true);
}

} // namespace kxtl::m30::intrinsic
