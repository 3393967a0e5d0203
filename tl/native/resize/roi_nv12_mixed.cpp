// NV12 region resize of a 16-bit luma plane into si16, ui16, si8 or ui8.
#include "resize/resize.h"
#include "resize/roi_body.h"

namespace kxtl::native {
namespace {

using namespace roi;

using OutputTypes = TypeList<Typed<short, ElementType::si16>, Typed<unsigned short, ElementType::ui16>,
                             Typed<signed char, ElementType::si8>, Typed<unsigned char, ElementType::ui8>>;

// |p| significant luma bits: taken from the top of the sample when p is
// negative, from the bottom otherwise; signed outputs centre them on zero.
std::int64_t lumaShift(long yBitWidth) { return yBitWidth < 0 ? yBitWidth + 16 : 0; }
// Minus half the range of |p| bits. For p = -10 the shift above is 6 and the offset is -(1 << 9) =
// -512, so a sample of 65535 becomes 1023 and then 511; for p = 10 the shift is 0 and the offset
// is the same.
std::int64_t lumaOffset(long yBitWidth) {
  // The negation is done in an unsigned type, where even the lowest long has a defined magnitude.
  const std::uint64_t magnitude =
      yBitWidth < 0 ? 0 - static_cast<std::uint64_t>(yBitWidth) : static_cast<std::uint64_t>(yBitWidth);
  // The modulo keeps the shift count below 32. A width of 0 wraps to 4294967295 here, which gives
  // a power of 31 and an offset of -2147483648.
  const std::uint32_t power = (static_cast<std::uint32_t>(magnitude) - 1u) % 32;
  return -static_cast<std::int64_t>(std::uint32_t{1} << power);
}

// The luma type is fixed to unsigned short, so only the output and region types are selected at
// run time.
template <bool Nearest>
LogicalResult roiResizeNV12MixedPrecisionImpl(Tensor &fout, const std::vector<Tensor> &tensors, long yBitWidth,
                                              const std::vector<long> &padValue, const std::string &padMode) {
  const Tensor &y = tensors[0];
  const Tensor &uv = tensors[1];
  const Tensor &region = tensors[2];
  // An element type of invalid passes this check as well as ui16.
  if (y.type != ElementType::ui16 && y.type != ElementType::invalid)
    return LogicalResult::failure("invalid ElementType. The ElementType of tensor Y should be ui16");
  // The list is built in full before the loop starts, so all three checks run and the first
  // failure in list order is the one returned.
  for (LogicalResult checked : {requireType(fout.type, {ElementType::si16, ElementType::ui16, ElementType::si8,
                                                         ElementType::ui8}),
                                checkFoutRank(fout),
                                requireType(region.type, {ElementType::si32, ElementType::si64})})
    if (checked.failed())
      return checked;
  if (uv.type != ElementType::ui8)
    return LogicalResult::failure("invalid ElementType. The ElementType of tensor UV should be ui8");
  if (LogicalResult checked = checkOperands({fout, y, &uv, region, padValue, 2, 3}); checked.failed())
    return checked;
  const long rank = fout.rank;
  // Sixteen fractional bits make the full weight 65536, so a half weight is 32768.
  constexpr std::int32_t fracBits = 16;
  // The Call is not const because the luma shift and offset are filled in later, inside the
  // dispatch.
  Call call{fout, region, toContiguous(y), toContiguous(uv), fout.shape[rank - 3], fout.shape[rank - 2],
            isClampPad(padMode), fracBits, 1 << fracBits, padValue};
  return selectType(fout.type, OutputTypes{}, [&](auto out) {
    selectType(region.type, RegionTypes{}, [&](auto bounds) {
      // Both luma values must be in place before the driver receives the call.
      call.yShift = lumaShift(yBitWidth);
      call.yOffset = lumaOffset(yBitWidth);
      roiResizeDriver<Kind::mixed, Nearest, unsigned short, typename decltype(out)::type,
                      typename decltype(bounds)::type>(call);
    });
  });
}

} // namespace

// The mode picks the template instance; an unknown one fails before the type checks, whatever the
// tensors hold.
LogicalResult RoiResizeNV12MixedPrecision(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                                          long yBitWidth, const std::vector<long> &padValue, const std::string &mode,
                                          const std::string &padMode, const std::vector<long> &) {
  const std::vector<Tensor> tensors = {y, uv, roi};
  if (mode == "bilinear")
    return roiResizeNV12MixedPrecisionImpl<false>(fout, tensors, yBitWidth, padValue, padMode);
  if (mode == "nearest")
    return roiResizeNV12MixedPrecisionImpl<true>(fout, tensors, yBitWidth, padValue, padMode);
  return roi::unknownMode(mode);
}

} // namespace kxtl::native
