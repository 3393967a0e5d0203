// The current unit's resize entries: the older unit's resize, and its
// nearest mode on the bytes of elements of any width.
#include "byte_views.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/m30/aae.h"
#include "kxtl/operand_separation.h"

namespace kxtl::m30::intrinsic {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeResizeApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                    const std::string &, bool, bool, long);

LogicalResult AaeResize(Tensor &fout, const Tensor &fin, const std::vector<long> &start, const std::vector<long> &step,
                        const std::string &mode, bool isRound, bool borderClamp, long padValue) {
  return callBesideOutputs<InputReading::elements>(&aaeResizeApart, fout, fin, start, step, mode, isRound, borderClamp,
                                                   padValue);
}

static LogicalResult aaeResizeApart(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                                    const std::vector<long> &step, const std::string &mode, bool isRound,
                                    bool borderClamp, long padValue) {
  return m25::intrinsic::DsuResize(fout, fin, start, step, mode, isRound, borderClamp, padValue);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeResizeNearestApart(Tensor &, const Tensor &, const std::vector<long> &,
                                           const std::vector<long> &, bool, long);

LogicalResult AaeResizeNearest(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                               const std::vector<long> &step, bool borderClamp, long padValue) {
  return callBesideOutputs<InputReading::elements>(&aaeResizeNearestApart, fout, fin, start, step, borderClamp,
                                                   padValue);
}

static LogicalResult aaeResizeNearestApart(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                                           const std::vector<long> &step, bool borderClamp, long padValue) {
  return aae::runOnByteViews(fout, fin, padValue, [&](Tensor &foutBytes, const Tensor &finBytes) {
    return m25::intrinsic::DsuResize(foutBytes, finBytes, start, step, "nearest", true, borderClamp, 0);
  });
}

} // namespace kxtl::m30::intrinsic
