/*
 * Resizes a rectangular region of a luma plane, with or without interleaved half-size chroma, for
 * each outer coordinate of fout. roiResizeDriver turns the shared Call into pad values and two
 * Body functors and hands one of them each coordinate. Body reads the region's four bounds, steps
 * through the source in 16.16 fixed point, gathers four neighbours per output pixel, blends them
 * and stores the result. The checks declared at the end have to pass first, because Body indexes
 * shapes, strides and bounds without testing them. Call and TraceState are shared, so both must
 * outlive the walk.
 */
#pragma once
// The region resizes' per-region loop, one template over the kernel, the
// interpolation mode, the plane, output and region element types and a
// traced flag, and the driver that walks fout's outer coordinates.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/logical_result.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "resize/roi_interp.h"

namespace kxtl::native::roi {

enum class Kind { nv12, mixed, y };

// The values of one kernel call, made once and read by every region.
struct Call {
  // fout, roi and padValue are references, so the caller's objects must outlive the Call.
  Tensor &fout;
  const Tensor &roi;
  Tensor luma;
  Tensor chroma;
  long outH = 0;
  long outW = 0;
  bool clampPad = false;
  // fullScale has to stay 1 << fracBits: a computed weight runs from 0 to fullScale - 1, and only
  // the nearest mode uses fullScale itself.
  std::int32_t fracBits = 8;
  std::int32_t fullScale = 256;
  const std::vector<long> &padValue;
  std::int64_t yShift = 0;
  std::int64_t yOffset = 0;
};

inline bool inside(long index, long end) { return index >= 0 && index < end; }
// end must be at least 1: clampTo(7, 5) is 4 and clampTo(-2, 5) is 0, but with end 0 an index of 3
// would give -1.
inline long clampTo(long index, long end) { return index < 0 ? 0 : (index < end - 1 ? index : end - 1); }

// Top fracBits bits of the 16-bit fraction of a 16.16 position.
inline std::int32_t weightOf(std::int64_t position, std::int32_t fracBits) {
  const std::uint64_t mask = (std::uint64_t{1} << fracBits) - 1;
  // The left shift drops the integer part and the right shift keeps the top of the rest: 1.5 is
  // 0x18000, its fraction 0x8000, which gives 128 for 8 bits and 32768 for 16. fracBits must not
  // be 0, since a shift by 64 is undefined.
  return static_cast<std::int32_t>(((static_cast<std::uint64_t>(position) << 48) >> (64 - fracBits)) & mask);
}

// Computes a * b + c in unsigned arithmetic, so that huge bounds wrap modulo 2^64 where signed
// overflow would be undefined.
inline std::int64_t wrapMulAdd(std::int64_t a, std::int64_t b, std::int64_t c) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b) +
                                   static_cast<std::uint64_t>(c));
}

// Widened to int so that fmt prints the char types as numbers, not as characters.
template <typename T>
int printedValue(T value) {
  return static_cast<int>(value);
}

template <Kind K, bool Nearest, typename LumaT, typename OutT, typename RoiT, bool Traced>
struct Body {
  static constexpr bool hasChroma = K != Kind::y;
  static constexpr long channelCount = hasChroma ? 3 : 1;

  const Call &call;
  // Already in the output's type and range: padding enters the blend as given, without the shift
  // or offset a sample gets.
  OutT padY;
  OutT padUV;
  TraceState *state;

  // A luma sample as it enters the blend.
  OutT luma(LumaT raw, const char *name) const {
    if constexpr (K == Kind::mixed) {
      const auto sample = static_cast<std::uint16_t>(raw);
      // Signed outputs get the shift and the offset, unsigned ones the shift alone. With yShift 6
      // and yOffset -512, a sample of 65472 becomes 1023 and then 511 for a 16-bit signed type,
      // but stays 1023 for an unsigned one.
      if constexpr (std::is_signed_v<OutT>) {
        if constexpr (Traced)
          return static_cast<OutT>(roiTracedShiftAdd{call.yShift, *state, call.yOffset}(sample, name));
        else
          return static_cast<OutT>(RoiShiftAdd{call.yShift, call.yOffset}(sample));
      } else {
        const std::uint32_t shifted = RoiShiftAdd{call.yShift, call.yOffset}.shifted(sample);
        if (Traced && state->traced)
          spdlog::info("y = {} >> {} -> {}", sample, static_cast<std::uint64_t>(call.yShift),
                       static_cast<std::int32_t>(shifted));
        return static_cast<OutT>(shifted);
      }
    } else {
      // An 8-bit sample has its bits read as unsigned, so a signed char of -1 enters as 255.
      return chroma(static_cast<std::uint8_t>(raw), name);
    }
  }
  // A chroma byte (or an 8-bit luma byte) as it enters the blend.
  OutT chroma(std::uint8_t byte, const char *name) const {
    if constexpr (std::is_signed_v<OutT>) {
      if constexpr (Traced)
        return static_cast<OutT>(roiTracedOffset(*state, byte, name));
      else
        return static_cast<OutT>(roiOffset(byte));
    } else {
      (void)name;
      return static_cast<OutT>(byte);
    }
  }
  OutT blend(const OutT (&n)[4], std::int32_t hDiff, std::int32_t vDiff) const {
    const auto fracBits = static_cast<std::uint32_t>(call.fracBits);
    if constexpr (Traced)
      return roiBilinearInterpTraced<OutT>(n[0], n[1], n[2], n[3], hDiff, vDiff, fracBits, *state);
    else
      return roiBilinearInterp<OutT>(n[0], n[1], n[2], n[3], hDiff, vDiff, fracBits);
  }
  void store(ude::ArrayRef<long> c, long i, long j, const OutT (&values)[3]) const {
    if (Traced && state->traced) {
      static constexpr const char *formats[3] = {"fout[{}] = resY // {}", "fout[{}] = resU // {}",
                                                 "fout[{}] = resV // {}"};
      for (long ch = 0; ch < channelCount; ++ch) {
        const long index[3] = {i, j, ch};
        spdlog::info(fmt::runtime(formats[ch]),
                     formatCoordOfIndexWithPrefix(c, ude::ArrayRef<long>(index, 1), ude::ArrayRef<long>(index + 1, 1),
                                                  ude::ArrayRef<long>(index + 2, 1)),
                     printedValue(values[ch]));
      }
    }
    Tensor pixel = call.fout.getSubTensor(c).getSubTensor(i, j);
    // A pixel's channels may be spread out in fout, so the values go into a packed tensor first,
    // and fillIfNotSameView carries them back when that is not the pixel's own memory. Without it
    // a strided fout would lose the result.
    Tensor packed = toContiguous(pixel);
    OutT *out = packed.getMutableData<OutT>().data();
    for (long ch = 0; ch < channelCount; ++ch)
      out[ch] = values[ch];
    fillIfNotSameView(pixel, packed);
  }

  void operator()(ude::ArrayRef<long> c) const {
    const ude::ArrayRef<RoiT> region = call.roi.getSubTensor(c).getData<RoiT>();
    using U = std::make_unsigned_t<RoiT>;
    // Both ends belong to the region: left 10 and right 19 give a width of 10, hence the added 1
    // in the extents.
    const RoiT left = region[0], top = region[1], right = region[2], bottom = region[3];
    // Extents and ends wrap in the region's width, as the region type has it.
    const auto roiW = static_cast<long>(static_cast<RoiT>(static_cast<U>(right) - static_cast<U>(left) + 1u));
    const auto roiH = static_cast<long>(static_cast<RoiT>(static_cast<U>(bottom) - static_cast<U>(top) + 1u));
    const long rank = call.luma.rank;
    const long planeH = call.luma.shape[rank - 3];
    const long planeW = call.luma.shape[rank - 2];
    // yEnd and xEnd are exclusive and stop at the nearer of region and plane: in a plane of 40
    // rows, bottom 49 gives 40 and bottom 19 gives 20. A negative bottom leaves yEnd at 0 or less,
    // so no row counts as readable.
    const long yEnd = bottom < planeH ? static_cast<long>(static_cast<RoiT>(static_cast<U>(bottom) + 1u)) : planeH;
    const long xEnd = right < planeW ? static_cast<long>(static_cast<RoiT>(static_cast<U>(right) + 1u)) : planeW;
    const long uvYEnd = (yEnd + 1) / 2;
    const long uvXEnd = (xEnd + 1) / 2;
    // Returning here also keeps the divisions below from dividing by zero.
    if (call.outH <= 0 || call.outW <= 0)
      return;
    const bool empty = roiH <= 0 || roiW <= 0;
    // Adding half the divisor rounds the step to nearest: 5 rows over 3 outputs give 327681 / 3 =
    // 109227, where plain division would give 109226.
    const std::int64_t stepY = empty ? 0 : wrapMulAdd(roiH, 65536, call.outH / 2) / call.outH;
    const std::int64_t stepX = empty ? 0 : wrapMulAdd(roiW, 65536, call.outW / 2) / call.outW;
    const std::int64_t startY = wrapMulAdd(top, 65536, 0);
    const std::int64_t startX = wrapMulAdd(left, 65536, 0);
    // Clamping needs a readable row and column; without one every neighbour
    // is padding.
    const bool clamp = call.clampPad && yEnd >= 1 && xEnd >= 1;

    const Tensor lumaView = call.luma.getSubTensor(c);
    const LumaT *lumaBase = lumaView.getData<LumaT>().data();
    // Strides are in bytes. Luma is indexed through a LumaT pointer, so its strides are divided by
    // the element size; chroma goes through a byte pointer and keeps them.
    const long lumaWidth = static_cast<long>(sizeof(LumaT));
    const long lumaRow = lumaView.strides[0] / lumaWidth, lumaCol = lumaView.strides[1] / lumaWidth;
    Tensor chromaView;
    const std::uint8_t *chromaBase = nullptr;
    long chromaRow = 0, chromaCol = 0, chromaElement = 0;
    if constexpr (hasChroma) {
      chromaView = call.chroma.getSubTensor(c);
      chromaBase = reinterpret_cast<const std::uint8_t *>(chromaView.getData<unsigned char>().data());
      chromaRow = chromaView.strides[0];
      chromaCol = chromaView.strides[1];
      chromaElement = chromaView.strides[2];
    }
    static constexpr const char *lumaNames[4] = {"tlY", "trY", "blY", "brY"};
    static constexpr const char *chromaNames[2][4] = {{"tlU", "trU", "blU", "brU"}, {"tlV", "trV", "blV", "brV"}};

    for (long i = 0; i < call.outH; ++i) {
      for (long j = 0; j < call.outW; ++j) {
        if constexpr (Traced) {
          const long ij[2] = {i, j};
          // Set anew for each pixel, before the helpers and store look at it, so that logging
          // follows the current pixel.
          state->traced = matchesTracePoint(state->tracePoint, c, ude::ArrayRef<long>(ij, 2));
        }
        // An empty region, such as one with right equal to left - 1, fills its output with zeros
        // and not with padValue.
        if (empty) {
          const OutT zeros[3] = {};
          store(c, i, j, zeros);
          continue;
        }
        const std::int64_t srcY = wrapMulAdd(i, stepY, startY);
        const std::int64_t srcX = wrapMulAdd(j, stepX, startX);
        // The shift rounds down and weightOf measures from that floor, so negative positions stay
        // consistent: -1.5 gives row -2 and a weight of one half.
        const long y0 = srcY >> 16, x0 = srcX >> 16;
        std::int32_t vDiff = weightOf(srcY, call.fracBits);
        std::int32_t hDiff = weightOf(srcX, call.fracBits);
        if constexpr (Nearest) {
          // Snapping to 0 or fullScale lets nearest share the bilinear blend: with fullScale 256,
          // a weight of 127 becomes 0 and 128 becomes 256.
          vDiff = vDiff >= call.fullScale / 2 ? call.fullScale : 0;
          hDiff = hDiff >= call.fullScale / 2 ? call.fullScale : 0;
        }
        long rows[2] = {y0, y0 + 1}, cols[2] = {x0, x0 + 1};
        long chromaRows[2], chromaCols[2];
        for (int k = 0; k < 2; ++k) {
          if (clamp) {
            rows[k] = clampTo(rows[k], yEnd);
            cols[k] = clampTo(cols[k], xEnd);
            // Derived from the luma index after clamping, so that luma and chroma repeat the same
            // edge.
            chromaRows[k] = clampTo(rows[k] / 2, uvYEnd);
            chromaCols[k] = clampTo(cols[k] / 2, uvXEnd);
          } else {
            // Division goes towards zero, so row -1 gives chroma row 0 and this index cannot tell
            // whether the neighbour exists. The read flags below decide that from the luma index.
            chromaRows[k] = rows[k] / 2;
            chromaCols[k] = cols[k] / 2;
          }
        }
        bool read[4];
        // n runs over tl, tr, bl, br, so n / 2 is the row and n % 2 the column. Without clamping,
        // a neighbour past the region's last row or column is padding even where the plane goes
        // on.
        for (int n = 0; n < 4; ++n)
          read[n] = clamp || (inside(rows[n / 2], yEnd) && inside(cols[n % 2], xEnd));
        OutT lumaN[4], uN[4], vN[4];
        for (int n = 0; n < 4; ++n)
          lumaN[n] = read[n] ? luma(lumaBase[rows[n / 2] * lumaRow + cols[n % 2] * lumaCol], lumaNames[n]) : padY;
        if constexpr (hasChroma) {
          for (int plane = 0; plane < 2; ++plane)
            for (int n = 0; n < 4; ++n) {
              OutT &target = plane == 0 ? uN[n] : vN[n];
              target = read[n] ? chroma(chromaBase[chromaRows[n / 2] * chromaRow + chromaCols[n % 2] * chromaCol +
                                                   plane * chromaElement],
                                        chromaNames[plane][n])
                               : padUV;
            }
        }
        if (Traced && state->traced) {
          for (int n = 0; n < 4; ++n) {
            const long at[3] = {rows[n / 2], cols[n % 2], 0};
            spdlog::info("{} = y[{}] // {}", lumaNames[n],
                         formatCoordOfIndexWithPrefix(c, ude::ArrayRef<long>(at, 1), ude::ArrayRef<long>(at + 1, 1),
                                                      ude::ArrayRef<long>(at + 2, 1)),
                         printedValue(lumaN[n]));
          }
          if constexpr (hasChroma) {
            for (int plane = 0; plane < 2; ++plane)
              for (int n = 0; n < 4; ++n) {
                const long at[3] = {chromaRows[n / 2], chromaCols[n % 2], plane};
                spdlog::info("{} = uv[{}] // {}", chromaNames[plane][n],
                             formatCoordOfIndexWithPrefix(c, ude::ArrayRef<long>(at, 1),
                                                          ude::ArrayRef<long>(at + 1, 1),
                                                          ude::ArrayRef<long>(at + 2, 1)),
                             printedValue(plane == 0 ? uN[n] : vN[n]));
              }
          }
        }
        OutT results[3] = {};
        results[0] = blend(lumaN, hDiff, vDiff);
        if constexpr (hasChroma) {
          results[1] = blend(uN, hDiff, vDiff);
          results[2] = blend(vN, hDiff, vDiff);
        }
        store(c, i, j, results);
      }
    }
  }
};

// Walks fout's outer coordinates in row-major order, the traced body for
// all of them when a trace point is set.
template <Kind K, bool Nearest, typename LumaT, typename OutT, typename RoiT>
void roiResizeDriver(const Call &call) {
  // Copied once: a log sink may set a new point while the rows run.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  TraceState state{tracePoint, false};
  const OutT padY = static_cast<OutT>(call.padValue[0]);
  // U and V share the second value; Kind::y does not read it, so one entry is enough there.
  const OutT padUV = K == Kind::y ? OutT{} : static_cast<OutT>(call.padValue[1]);
  const long outer = call.fout.rank - 3;
  const std::vector<long> outerShape(call.fout.shape, call.fout.shape + outer);
  const std::vector<long> strides = getStrides(outerShape, 1);
  const std::int64_t count = outerWalkCount(call.fout.getShape(), static_cast<std::size_t>(outer));
  const Body<K, Nearest, LumaT, OutT, RoiT, false> plain{call, padY, padUV, &state};
  const Body<K, Nearest, LumaT, OutT, RoiT, true> traced{call, padY, padUV, &state};
  for (long i = 0; i < count; ++i) {
    // For an outer shape of {2, 3}, i = 4 gives the coordinate {1, 1}.
    const std::vector<long> coord = getCoord(i, outerShape, strides);
    if (state.tracePoint.empty())
      plain(coord);
    else
      traced(coord);
  }
}

// Element types a dispatch level takes, each with the C++ type it reads.
template <typename T, ElementType E>
struct Typed {
  using type = T;
  static constexpr ElementType code = E;
};
template <typename... Options>
struct TypeList {};

// Calls body(Option{}) for the option of the code; failure naming the type
// when none is.
template <typename... Options, typename Body>
LogicalResult selectType(ElementType code, TypeList<Options...>, Body &&body) {
  // The fold stops at the first match, and the comma counts it as found whatever body returns, so
  // a failure inside body does not come back through here.
  const bool found = ((code == Options::code ? (body(Options{}), true) : false) || ...);
  if (!found)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(code));
  return LogicalResult::success();
}

using RegionTypes = TypeList<Typed<int, ElementType::si32>, Typed<long, ElementType::si64>>;
using BytePlaneTypes = TypeList<Typed<signed char, ElementType::si8>, Typed<unsigned char, ElementType::ui8>>;

// Operand tests before the dispatch: the guarantees the bodies rely on.
struct Operands {
  const Tensor &fout;
  const Tensor &y;
  const Tensor *uv;
  const Tensor &roi;
  const std::vector<long> &padValue;
  std::size_t padCount;
  long channels;
  // Unchecked (a config, on the fout it sized): the layout and the data are
  // not asked for.
  OperandData data = OperandData::checked;
};
LogicalResult checkFoutRank(const Tensor &fout);
// Failure naming the type unless it is one of the accepted.
LogicalResult requireType(ElementType code, std::initializer_list<ElementType> accepted);
LogicalResult checkOperands(const Operands &operands);
bool isClampPad(const std::string &padMode);
LogicalResult unknownMode();

// Each kernel's checks before it reads an element, in its order (the
// interpolation mode, the ranks and types, then the operands); its config
// makes them, unchecked, on the fout it sized.
LogicalResult checkNV12(const Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &region,
                        const std::vector<long> &padValue, const std::string &mode, OperandData data);
LogicalResult checkMixed(const Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &region,
                         const std::vector<long> &padValue, const std::string &mode, OperandData data);
LogicalResult checkY(const Tensor &fout, const Tensor &y, const Tensor &region, const std::vector<long> &padValue,
                     const std::string &mode, OperandData data);

} // namespace kxtl::native::roi
