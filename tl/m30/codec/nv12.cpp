// NV12 to YUV444 of the current unit: the older unit's conversion over any
// common rank from 3 on.
#include "../../m25/codec/nv12.h"
#include "kxtl/m30/codec.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

LogicalResult Nv12ToYuv444(Tensor &yuv, const Tensor &y, const Tensor &uv) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, yuv}}, {{0, y}, {1, uv}}); refused.failed())
    return refused;
  // Planes that meet the picture's bytes are read from copies, as the older
  // unit's are.
  return callBesideOutputs<InputReading::elements>(&m25::codec::convertNv12ToYuv444, yuv, y, uv, true);
}

} // namespace kxtl::m30::intrinsic
