/*
 * Prepares a region resize: checks the operands, packs the planes, gathers the per-call values in
 * a Call and turns run-time element types into template arguments for roiResizeDriver. The three
 * closures differ in the luma they take, in the precision of the weights and in whether there is
 * chroma. The checks must come before the Call is built, since building it indexes fout's shape,
 * and the type selection relies on what they accepted. The macros at the end keep the instances
 * from being compiled again wherever this header is included.
 */
#pragma once
// The per-call closures of the region resizes, one per interpolation mode:
// the checks, the per-call values and the type levels down to the driver.
// Each mode's instances are compiled in a file of their own.

#include "resize/resize.h"
#include "resize/roi_body.h"

namespace kxtl::native::roi {


template <bool Nearest>
LogicalResult roiResizeNV12Impl(Tensor &fout, const std::vector<Tensor> &tensors, const std::vector<long> &padValue,
                                const std::string &padMode) {
  // The list has to hold y, uv and the region in this order.
  const Tensor &y = tensors[0];
  const Tensor &uv = tensors[1];
  const Tensor &region = tensors[2];
  if (LogicalResult checked = checkNV12(fout, y, uv, region, padValue, Nearest ? "nearest" : "bilinear",
                                        OperandData::checked);
      checked.failed())
    return checked;
  const Tensor luma = toContiguous(y);
  const long rank = fout.rank;
  // Bytes to bits: the one-byte types checkNV12 admits give 8, and with it a fullScale of 256.
  const std::int32_t fracBits = static_cast<std::int32_t>(luma.getElementByteWidth() << 3);
  const Call call{fout, region, luma, toContiguous(uv), fout.shape[rank - 3], fout.shape[rank - 2],
                  isClampPad(padMode), fracBits, static_cast<std::int32_t>(1u << (fracBits % 32)), padValue};
  // The results of the inner selections are dropped because checkNV12 has already accepted those
  // types. A fout or region type added to the check but not to the lists here would report success
  // with nothing written.
  return selectType(y.type, BytePlaneTypes{}, [&](auto plane) {
    selectType(fout.type, BytePlaneTypes{}, [&](auto out) {
      selectType(region.type, RegionTypes{}, [&](auto bounds) {
        roiResizeDriver<Kind::nv12, Nearest, typename decltype(plane)::type, typename decltype(out)::type,
                        typename decltype(bounds)::type>(call);
      });
    });
  });
}



using MixedOutputTypes = TypeList<Typed<short, ElementType::si16>, Typed<unsigned short, ElementType::ui16>,
                             Typed<signed char, ElementType::si8>, Typed<unsigned char, ElementType::ui8>>;

// |p| significant luma bits: taken from the top of the sample when p is
// negative, from the bottom otherwise; signed outputs centre them on zero.
inline std::int64_t lumaShift(long yBitWidth) { return yBitWidth < 0 ? yBitWidth + 16 : 0; }
// A width of -10 goes with a shift of 6 and an offset of -512; a width of 10 has shift 0 and the
// same offset.
inline std::int64_t lumaOffset(long yBitWidth) {
  // Negated as unsigned, since the most negative long has no positive counterpart.
  const std::uint64_t magnitude =
      yBitWidth < 0 ? 0 - static_cast<std::uint64_t>(yBitWidth) : static_cast<std::uint64_t>(yBitWidth);
  // The modulo keeps the shift below 32: a width of 0 wraps round to power 31.
  const std::uint32_t power = (static_cast<std::uint32_t>(magnitude) - 1u) % 32;
  return -static_cast<std::int64_t>(std::uint32_t{1} << power);
}

template <bool Nearest>
LogicalResult roiResizeNV12MixedPrecisionImpl(Tensor &fout, const std::vector<Tensor> &tensors, long yBitWidth,
                                              const std::vector<long> &padValue, const std::string &padMode) {
  const Tensor &y = tensors[0];
  const Tensor &uv = tensors[1];
  const Tensor &region = tensors[2];
  if (LogicalResult checked = checkMixed(fout, y, uv, region, padValue, Nearest ? "nearest" : "bilinear",
                                         OperandData::checked);
      checked.failed())
    return checked;
  const long rank = fout.rank;
  // Sixteen bits keep the whole 16.16 fraction, so one half weighs 32768 here and 128 in the 8-bit
  // kernels.
  constexpr std::int32_t fracBits = 16;
  Call call{fout, region, toContiguous(y), toContiguous(uv), fout.shape[rank - 3], fout.shape[rank - 2],
            isClampPad(padMode), fracBits, 1 << fracBits, padValue};
  return selectType(fout.type, MixedOutputTypes{}, [&](auto out) {
    selectType(region.type, RegionTypes{}, [&](auto bounds) {
      // Has to be set before the driver starts, as every region reads both values from the shared
      // Call.
      call.yShift = lumaShift(yBitWidth);
      call.yOffset = lumaOffset(yBitWidth);
      roiResizeDriver<Kind::mixed, Nearest, unsigned short, typename decltype(out)::type,
                      typename decltype(bounds)::type>(call);
    });
  });
}



template <bool Nearest>
LogicalResult roiResizeYImpl(Tensor &fout, const Tensor &y, const Tensor &region, const std::vector<long> &padValue,
                             const std::string &padMode) {
  if (LogicalResult checked = checkY(fout, y, region, padValue, Nearest ? "nearest" : "bilinear",
                                     OperandData::checked);
      checked.failed())
    return checked;
  const long rank = fout.rank;
  // The default chroma tensor is never viewed, because Kind::y compiles the chroma reads out.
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


// Explicit instances, one kernel and mode per file.
#define KXTL_ROI_NV12_CLOSURE(EXTERN, NEAREST)                                                                       \
  EXTERN template LogicalResult roiResizeNV12Impl<NEAREST>(Tensor &, const std::vector<Tensor> &,                  \
                                                           const std::vector<long> &, const std::string &);
#define KXTL_ROI_MIXED_CLOSURE(EXTERN, NEAREST)                                                                      \
  EXTERN template LogicalResult roiResizeNV12MixedPrecisionImpl<NEAREST>(                                          \
      Tensor &, const std::vector<Tensor> &, long, const std::vector<long> &, const std::string &);
#define KXTL_ROI_Y_CLOSURE(EXTERN, NEAREST)                                                                          \
  EXTERN template LogicalResult roiResizeYImpl<NEAREST>(Tensor &, const Tensor &, const Tensor &,                  \
                                                        const std::vector<long> &, const std::string &);

// Files that include this header leave these instances to the file that defines them, so a closure
// declared here and used needs a definition somewhere or linking fails.
KXTL_ROI_NV12_CLOSURE(extern, false)
KXTL_ROI_NV12_CLOSURE(extern, true)
KXTL_ROI_MIXED_CLOSURE(extern, false)
KXTL_ROI_MIXED_CLOSURE(extern, true)
KXTL_ROI_Y_CLOSURE(extern, false)
KXTL_ROI_Y_CLOSURE(extern, true)

} // namespace kxtl::native::roi
