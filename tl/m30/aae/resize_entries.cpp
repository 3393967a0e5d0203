// The current unit's resize entries: the older unit's resize, and its
// nearest mode on the bytes of elements of any width.
#include "byte_views.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/m30/aae.h"

namespace kxtl::m30::intrinsic {

LogicalResult AaeResize(Tensor &fout, const Tensor &fin, const std::vector<long> &start, const std::vector<long> &step,
                        const std::string &mode, bool isRound, bool borderClamp, long padValue) {
  return m25::intrinsic::DsuResize(fout, fin, start, step, mode, isRound, borderClamp, padValue);
}

LogicalResult AaeResizeNearest(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                               const std::vector<long> &step, bool borderClamp, long padValue) {
  return aae::runOnByteViews(fout, fin, padValue, [&](Tensor &foutBytes, const Tensor &finBytes) {
    return m25::intrinsic::DsuResize(foutBytes, finBytes, start, step, "nearest", true, borderClamp, 0);
  });
}

} // namespace kxtl::m30::intrinsic
