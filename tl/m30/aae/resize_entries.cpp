// The current unit's resize entries: the older unit's resize, and its
// nearest mode on the bytes of elements of any width.
#include "kxtl/contiguous.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/m30/aae.h"

namespace kxtl::m30::intrinsic {

LogicalResult AaeResize(Tensor &fout, const Tensor &fin, const std::vector<long> &start, const std::vector<long> &step,
                        const std::string &mode, bool isRound, bool borderClamp, long padValue) {
  return m25::intrinsic::DsuResize(fout, fin, start, step, mode, isRound, borderClamp, padValue);
}

LogicalResult AaeResizeNearest(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                               const std::vector<long> &step, bool borderClamp, long padValue) {
  if (padValue != 0)
    return LogicalResult::failure("only support pad value 0 for varied type(>= 16bit)");
  // Hosts are told only that the resize failed; a type of no width has no
  // bytes to view.
  if (fin.getElementByteWidth() <= 0 || fout.getElementByteWidth() <= 0)
    return LogicalResult::failure("");
  const Tensor finBytes = fin.reinterpret(ElementType::si8);
  Tensor foutBytes = fout.reinterpret(ElementType::si8);
  if (m25::intrinsic::DsuResize(foutBytes, finBytes, start, step, "nearest", true, borderClamp, 0).failed())
    return LogicalResult::failure("");
  // A byte view over fout's own storage was written in place; viewed back
  // it may differ from fout in the stride of a single channel, and a fill
  // of a storage onto itself is refused.
  if (foutBytes.storage != fout.storage)
    fillIfNotSameView(fout, foutBytes.reinterpret(fout.type));
  return LogicalResult::success();
}

} // namespace kxtl::m30::intrinsic
