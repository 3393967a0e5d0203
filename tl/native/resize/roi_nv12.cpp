// NV12 region resize: 8-bit luma and chroma planes into si8 or ui8.
#include "resize/resize.h"
#include "resize/roi_body.h"

namespace kxtl::native {
namespace {

using namespace roi;

using OutputTypes = BytePlaneTypes;

// Runs the checks in order, then turns the three runtime element types into template arguments
// through nested selectType calls, so that one roiResizeDriver instance runs for the chosen plane,
// output and region types. Nearest is fixed at compile time by the entry point below.
template <bool Nearest>
LogicalResult roiResizeNV12Impl(Tensor &fout, const std::vector<Tensor> &tensors, const std::vector<long> &padValue,
                                const std::string &padMode) {
  const Tensor &y = tensors[0];
  const Tensor &uv = tensors[1];
  const Tensor &region = tensors[2];
  // The rank check comes ahead of the reads of fout.shape[rank - 3] and fout.shape[rank - 2]
  // further down, which need that many axes.
  if (LogicalResult ranked = checkFoutRank(fout); ranked.failed())
    return ranked;
  // Every type level first, in their order, then the operands' shapes.
  for (LogicalResult typed : {requireType(y.type, {ElementType::si8, ElementType::ui8}),
                              requireType(fout.type, {ElementType::si8, ElementType::ui8}),
                              requireType(region.type, {ElementType::si32, ElementType::si64})})
    if (typed.failed())
      return typed;
  // Only y.type picks the plane type handed to the driver, so chroma has to share it: a si8 y with
  // a ui8 uv fails here.
  if (uv.type != y.type)
    return LogicalResult::failure(fmt::format("uv element type {} must be y's {}", getElementTypeName(uv.type),
                                              getElementTypeName(y.type)));
  if (LogicalResult checked = checkOperands({fout, y, &uv, region, padValue, 2, 3}); checked.failed())
    return checked;
  const Tensor luma = toContiguous(y);
  const long rank = fout.rank;
  // Byte width times 8: a one-byte sample gives 8 fractional bits, and the full weight stored in
  // the Call becomes 1 << 8 = 256.
  const std::int32_t fracBits = static_cast<std::int32_t>(luma.getElementByteWidth() << 3);
  const Call call{fout, region, luma, toContiguous(uv), fout.shape[rank - 3], fout.shape[rank - 2],
                  isClampPad(padMode), fracBits, static_cast<std::int32_t>(1u << (fracBits % 32)), padValue};
  return selectType(y.type, BytePlaneTypes{}, [&](auto plane) {
    selectType(fout.type, OutputTypes{}, [&](auto out) {
      selectType(region.type, RegionTypes{}, [&](auto bounds) {
        roiResizeDriver<Kind::nv12, Nearest, typename decltype(plane)::type, typename decltype(out)::type,
                        typename decltype(bounds)::type>(call);
      });
    });
  });
}

} // namespace

// The order y, uv, roi is what the implementation indexes as 0, 1 and 2. An unknown mode is
// reported before any tensor is checked, and the unnamed last argument is ignored.
LogicalResult RoiResizeNV12(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                            const std::vector<long> &padValue, const std::string &mode, const std::string &padMode,
                            const std::vector<long> &) {
  const std::vector<Tensor> tensors = {y, uv, roi};
  if (mode == "bilinear")
    return roiResizeNV12Impl<false>(fout, tensors, padValue, padMode);
  if (mode == "nearest")
    return roiResizeNV12Impl<true>(fout, tensors, padValue, padMode);
  return roi::unknownMode(mode);
}

} // namespace kxtl::native
