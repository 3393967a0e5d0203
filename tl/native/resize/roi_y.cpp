// Y-plane region resize: one 8-bit luma plane into si8 or ui8.
#include "resize/resize.h"
#include "resize/roi_body.h"

namespace kxtl::native {
namespace {

using namespace roi;

// The single-plane variant: the same checks and nested type selection as a two-plane resize, but
// without a chroma operand.
template <bool Nearest>
LogicalResult roiResizeYImpl(Tensor &fout, const Tensor &y, const Tensor &region, const std::vector<long> &padValue,
                             const std::string &padMode) {
  // The order of the list decides which message a caller sees when several operands are wrong:
  // output rank, luma type, output type, then region type.
  for (LogicalResult checked : {checkFoutRank(fout), requireType(y.type, {ElementType::si8, ElementType::ui8}),
                                requireType(fout.type, {ElementType::si8, ElementType::ui8}),
                                requireType(region.type, {ElementType::si32, ElementType::si64})})
    if (checked.failed())
      return checked;
  // A null pointer stands in the chroma position, since this resize has none.
  if (LogicalResult checked = checkOperands({fout, y, nullptr, region, padValue, 1, 1}); checked.failed())
    return checked;
  const long rank = fout.rank;
  // The empty Tensor fills the chroma slot of the Call. With 8-bit planes only, the fractional
  // bits and the full weight are constants: 8 and 1 << 8 = 256.
  const Call call{fout, region, toContiguous(y), Tensor{}, fout.shape[rank - 3], fout.shape[rank - 2],
                  isClampPad(padMode), 8, 256, padValue};
  return selectType(y.type, BytePlaneTypes{}, [&](auto plane) {
    selectType(fout.type, BytePlaneTypes{}, [&](auto out) {
      selectType(region.type, RegionTypes{}, [&](auto bounds) {
        roiResizeDriver<Kind::y, Nearest, typename decltype(plane)::type, typename decltype(out)::type,
                        typename decltype(bounds)::type>(call);
      });
    });
  });
}

} // namespace

// The mode string is compared exactly, so a different spelling or case ends in unknownMode before
// any check of the tensors.
LogicalResult RoiResizeY(Tensor &fout, const Tensor &y, const Tensor &roi, const std::vector<long> &padValue,
                         const std::string &mode, const std::string &padMode, const std::vector<long> &) {
  if (mode == "bilinear")
    return roiResizeYImpl<false>(fout, y, roi, padValue, padMode);
  if (mode == "nearest")
    return roiResizeYImpl<true>(fout, y, roi, padValue, padMode);
  return roi::unknownMode(mode);
}

} // namespace kxtl::native
