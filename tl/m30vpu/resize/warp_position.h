#pragma once
// One Warp2d output position, and the walk over all of them: one template
// over interpolation, coordinate mode, border handling, aligned corners, the
// element types of fout and fin and a trace flag.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <spdlog/spdlog.h>

#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/half.h"
#include "kxtl/m30vpu/resize.h"
#include "kxtl/softfloat.h"
#include "kxtl/trace.h"
#include "output_walk.h"
#include "resize_element.h"
#include "unit_f32.h"

namespace kxtl::m30vpu {

enum class WarpInterpolation : std::int32_t { nearest = 1, bilinear = 2 };
enum class WarpCoordinate : std::int32_t { RelativeCoordinate = 1, NormAbsoluteCoordinate = 2, AbsoluteCoordinate = 3 };

// The entry's record: references to the call's arguments and derived values.
struct WarpParams {
  const bool &alignCorners;
  Tensor &fout;
  const Tensor &move;
  const Tensor &fin;
  const double &padValue;
  const std::int64_t &finHeight;
  const std::int64_t &finWidth;
  const std::vector<double> &coordOffset;
  const std::uint32_t &halfF32;
  const Tensor &finContiguous;
  const bool &padInLastRow;
  const bool &padInvalidTop;
  const bool &padInvalidBottom;
};

// The warp's trace state is the resize's: the call's own copy of the point
// and the flag the blend reads.
using WarpTraceState = TracePointMatch;

// A position's corners: indices, in-range flags (pad scheme) and weights.
struct CornerSetup {
  std::int64_t y0 = 0;
  std::int64_t y1 = 0;
  std::int64_t x0 = 0;
  std::int64_t x1 = 0;
  bool validTL = true;
  bool validTR = true;
  bool validBL = true;
  bool validBR = true;
  std::uint32_t coefTL = 0;
  std::uint32_t coefTR = 0;
  std::uint32_t coefBL = 0;
  std::uint32_t coefBR = 0;
};

// The warp's element types, f16 and si16, convert as the resize's do; the
// invalid marker is the lowest finite value.
template <typename T>
struct WarpElement;
template <>
struct WarpElement<half> {
  static constexpr half invalidMarker = half::fromBits(0xFBFF); // -65504
};
template <>
struct WarpElement<std::int16_t> {
  static constexpr std::int16_t invalidMarker = std::numeric_limits<std::int16_t>::min();
};

// padRow's value in fin's type: f16 in one rounding from the double; si16
// by truncation to 32 bits (saturated, NaN 0), then the low 16 bits.
template <typename Tin>
std::int32_t warpPadPattern(double padValue) {
  if constexpr (std::is_same_v<Tin, half>) {
    return half(padValue).bits;
  } else {
    if (std::isnan(padValue))
      return 0;
    if (padValue >= 2147483647.0)
      return std::numeric_limits<std::int32_t>::max();
    if (padValue <= -2147483648.0)
      return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(padValue);
  }
}

// The source point (x, y) of a position from its move pair.
template <WarpCoordinate Mode, bool AlignCorners>
void warpSourceCoord(std::int32_t row, std::int32_t column, float moveX, float moveY, std::uint32_t offsetX,
                     std::uint32_t offsetY, std::int64_t finHeight, std::int64_t finWidth, std::uint32_t &x,
                     std::uint32_t &y) {
  const std::uint32_t my = softFloatCanonF32(moveY);
  const std::uint32_t mx = softFloatCanonF32(moveX);
  std::uint32_t by = my;
  std::uint32_t bx = mx;
  if constexpr (Mode == WarpCoordinate::RelativeCoordinate) {
    by = unitAdd(my, unitFromInt32(row));
    bx = unitAdd(mx, unitFromInt32(column));
  } else if constexpr (Mode == WarpCoordinate::NormAbsoluteCoordinate) {
    // The extents enter as their low 32 bits, as the unit takes them.
    const auto height = static_cast<std::int32_t>(finHeight);
    const auto width = static_cast<std::int32_t>(finWidth);
    if constexpr (AlignCorners) {
      by = unnormalizeCoordAlignCorners(my, height);
      bx = unnormalizeCoordAlignCorners(mx, width);
    } else {
      by = unnormalizeCoord(my, height);
      bx = unnormalizeCoord(mx, width);
    }
  }
  x = unitAdd(bx, offsetX);
  y = unitAdd(by, offsetY);
}

inline std::int64_t clampWarpIndex(std::int64_t index, std::int64_t bound) {
  if (index < 0)
    return 0;
  return std::min(index, bound - 1);
}

template <WarpInterpolation Interpolation, bool ClampToEdge>
CornerSetup computeCornerSetup(std::uint32_t x, std::uint32_t y, std::int64_t finHeight, std::int64_t finWidth,
                               std::uint32_t halfF32) {
  const std::int32_t floorY = unitFloor(y);
  const std::int32_t floorX = unitFloor(x);
  const std::uint32_t fy = unitAdd(y, unitNeg(unitFromInt32(floorY)));
  const std::uint32_t fx = unitAdd(x, unitNeg(unitFromInt32(floorX)));
  std::uint32_t ay = fy;
  std::uint32_t ax = fx;
  if constexpr (Interpolation == WarpInterpolation::nearest) {
    ay = unitLess(fy, halfF32) ? unitZero : unitOne;
    ax = unitLess(fx, halfF32) ? unitZero : unitOne;
  }
  const std::uint32_t by = unitAdd(unitOne, unitNeg(ay));
  const std::uint32_t bx = unitAdd(unitOne, unitNeg(ax));
  CornerSetup setup;
  setup.coefTL = unitMul(by, bx);
  setup.coefTR = unitMul(by, ax);
  setup.coefBL = unitMul(ay, bx);
  setup.coefBR = unitMul(ay, ax);
  setup.y0 = floorY;
  setup.y1 = setup.y0 + 1;
  setup.x0 = floorX;
  setup.x1 = setup.x0 + 1;
  if constexpr (ClampToEdge) {
    setup.y0 = clampWarpIndex(setup.y0, finHeight);
    setup.y1 = clampWarpIndex(setup.y1, finHeight);
    setup.x0 = clampWarpIndex(setup.x0, finWidth);
    setup.x1 = clampWarpIndex(setup.x1, finWidth);
  } else {
    auto rowIn = [&](std::int64_t r) { return 0 <= r && r < finHeight; };
    auto columnIn = [&](std::int64_t c) { return 0 <= c && c < finWidth; };
    setup.validTL = rowIn(setup.y0) && columnIn(setup.x0);
    setup.validTR = rowIn(setup.y0) && columnIn(setup.x1);
    setup.validBL = rowIn(setup.y1) && columnIn(setup.x0);
    setup.validBR = rowIn(setup.y1) && columnIn(setup.x1);
  }
  return setup;
}

// The channels of one corner pixel of the batch item's image. Out-of-range
// corners of the pad scheme read padRow, or with padInLastRow the first
// pixel of fin's last row; the caller passes valid only for indices inside.
template <typename Tin>
struct warpCornerRow {
  const Tensor &image; // finContiguous at the position's batch prefix
  const Tensor &padRow;
  const bool &padInLastRow;
  const std::int64_t &finHeight;

  ude::ArrayRef<Tin> operator()(bool valid, std::int64_t y, std::int64_t x) const {
    if (valid)
      return channelsAtYX(y, x);
    if (padInLastRow)
      return channelsAtYX(finHeight, 0);
    return padRow.getData<Tin>();
  }
  ude::ArrayRef<Tin> channelsAtYX(std::int64_t y, std::int64_t x) const {
    return image.getSubTensor(y, x).getData<Tin>();
  }
};

// What every position of one call reads; the walk owns it.
struct WarpPositionContext {
  const WarpParams &params;
  const Tensor &padRow;
  const std::uint32_t offsetX;
  const std::uint32_t offsetY;
  WarpTraceState &trace;
};

template <WarpInterpolation Interpolation, WarpCoordinate Mode, bool ClampToEdge, bool AlignCorners, typename Tout,
          typename Tin, bool Traced>
void warpPosition(const WarpPositionContext &context, const long *position, std::size_t count) {
  const WarpParams &params = context.params;
  Tensor &fout = params.fout;
  const std::int64_t channels = fout.shape[fout.rank - 1];
  if (channels <= 0)
    return;
  const ude::ArrayRef<long> full(position, count);
  const ude::ArrayRef<long> prefix(position, count - 2);

  // The move pair, read through move's strides: x, then y.
  const Tensor movePair = params.move.getSubTensor(full);
  const auto *moveBytes = static_cast<const char *>(movePair.storage->data) + movePair.offset;
  float moveX = 0;
  float moveY = 0;
  std::memcpy(&moveX, moveBytes, sizeof(float));
  std::memcpy(&moveY, moveBytes + movePair.strides[0], sizeof(float));
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  warpSourceCoord<Mode, AlignCorners>(static_cast<std::int32_t>(position[count - 2]),
                                      static_cast<std::int32_t>(position[count - 1]), moveX, moveY, context.offsetX,
                                      context.offsetY, params.finHeight, params.finWidth, x, y);
  const CornerSetup setup =
      computeCornerSetup<Interpolation, ClampToEdge>(x, y, params.finHeight, params.finWidth, params.halfF32);

  Tensor view = fout.getSubTensor(full);
  const Tensor row = toContiguous(view);
  const ude::MutableArrayRef<Tout> out = row.getMutableData<Tout>();
  WarpTraceState &trace = context.trace;
  const bool invalidRow = (params.padInvalidTop && (setup.y0 < 0 || setup.y1 < 0)) ||
                          (params.padInvalidBottom && std::max(setup.y0, setup.y1) >= params.finHeight);
  if (invalidRow) {
    for (std::int64_t c = 0; c < channels; ++c) {
      const long channel[] = {static_cast<long>(c)};
      const Tout marker = WarpElement<Tout>::invalidMarker;
      out[c] = marker;
      if constexpr (Traced) {
        trace.matched = matchesTracePoint(trace.point, full, channel);
        if (trace.matched)
          spdlog::info("fout{} = {} // exceed fin top or bottom and pad invalid", formatCoord(full, channel),
                       resizeShownValue(marker));
      }
    }
  } else {
    const Tensor image = params.finContiguous.getSubTensor(prefix);
    const warpCornerRow<Tin> fetch{image, context.padRow, params.padInLastRow, params.finHeight};
    ude::ArrayRef<Tin> tl, tr, bl, br;
    if constexpr (ClampToEdge) {
      tl = fetch.channelsAtYX(setup.y0, setup.x0);
      tr = fetch.channelsAtYX(setup.y0, setup.x1);
      bl = fetch.channelsAtYX(setup.y1, setup.x0);
      br = fetch.channelsAtYX(setup.y1, setup.x1);
    } else {
      tl = fetch(setup.validTL, setup.y0, setup.x0);
      tr = fetch(setup.validTR, setup.y0, setup.x1);
      bl = fetch(setup.validBL, setup.y1, setup.x0);
      br = fetch(setup.validBR, setup.y1, setup.x1);
    }
    for (std::int64_t c = 0; c < channels; ++c) {
      const long channel[] = {static_cast<long>(c)};
      if constexpr (Traced) {
        trace.matched = matchesTracePoint(trace.point, full, channel);
        if (trace.matched) {
          const long rows[] = {setup.y0, setup.y1};
          const long columns[] = {setup.x0, setup.x1};
          spdlog::info("tl = fin{} // {}", formatCoordOfIndex(prefix, {rows, 1}, {columns, 1}),
                       resizeShownValue(tl[c]));
          spdlog::info("tr = fin{} // {}", formatCoordOfIndex(prefix, {rows, 1}, {columns + 1, 1}),
                       resizeShownValue(tr[c]));
          spdlog::info("bl = fin{} // {}", formatCoordOfIndex(prefix, {rows + 1, 1}, {columns, 1}),
                       resizeShownValue(bl[c]));
          spdlog::info("br = fin{} // {}", formatCoordOfIndex(prefix, {rows + 1, 1}, {columns + 1, 1}),
                       resizeShownValue(br[c]));
        }
      }
      const std::uint32_t result = bilinearInterpolate(
          resizeValueToUnit(tl[c]), resizeValueToUnit(tr[c]), resizeValueToUnit(bl[c]),
          resizeValueToUnit(br[c]), setup.coefTL, setup.coefTR, setup.coefBL, setup.coefBR, trace);
      const Tout stored = resizeValueFromUnit<Tout>(result, false);
      out[c] = stored;
      if constexpr (Traced) {
        if (trace.matched) {
          if constexpr (std::is_same_v<Tout, half>)
            spdlog::info("fout{} = {}", formatCoord(full, channel), resizeShownValue(stored));
          else
            spdlog::info("fout{} = res round to even // round({}) = {}", formatCoord(full, channel),
                         unitShown(result), resizeShownValue(stored));
        }
      }
    }
  }
  fillIfNotSameView(view, row);
}

// Builds padRow, reads the trace point once and runs the position at every
// coordinate of fout but the channel one, in row-major order.
template <WarpInterpolation Interpolation, WarpCoordinate Mode, bool ClampToEdge, bool AlignCorners, typename Tout,
          typename Tin>
void warpTraverse(const WarpParams &params) {
  Tensor &fout = params.fout;
  const long padShape[] = {static_cast<long>(fout.shape[fout.rank - 1])};
  const Tensor padRow = createFilledTensor<Tin>(padShape, warpPadPattern<Tin>(params.padValue));
  // The call's own copy: a sink may set another point meanwhile.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  WarpTraceState trace{tracePoint, false};
  const WarpPositionContext context{params, padRow, softFloatCanonF32(static_cast<float>(params.coordOffset[0])),
                                    softFloatCanonF32(static_cast<float>(params.coordOffset[1])), trace};
  const auto position =
      tracePoint.empty() ? &warpPosition<Interpolation, Mode, ClampToEdge, AlignCorners, Tout, Tin, false>
                         : &warpPosition<Interpolation, Mode, ClampToEdge, AlignCorners, Tout, Tin, true>;
  forEachOutputPosition(fout,
                        [&](const long *coordinate, std::size_t count) { position(context, coordinate, count); });
}

// Selection by the border, aligned corners and the element types of fout,
// move and fin, in that order; aligned corners count only where the mode
// reads them. A type outside the list is refused before padRow is made.
template <WarpInterpolation Interpolation, WarpCoordinate Mode, bool ClampToEdge, bool AlignCorners>
LogicalResult warpDispatchFin(const WarpParams &params) {
  const ElementType foutType = params.fout.type;
  const ElementType finType = params.fin.type;
  if (foutType != ElementType::f16 && foutType != ElementType::si16)
    return unknownElementType(foutType);
  if (params.move.type != ElementType::f32)
    return unknownElementType(params.move.type);
  if (finType != ElementType::f16 && finType != ElementType::si16)
    return unknownElementType(finType);
  const bool halfOut = foutType == ElementType::f16;
  const bool halfIn = finType == ElementType::f16;
  if (halfOut && halfIn)
    warpTraverse<Interpolation, Mode, ClampToEdge, AlignCorners, half, half>(params);
  else if (halfOut)
    warpTraverse<Interpolation, Mode, ClampToEdge, AlignCorners, half, std::int16_t>(params);
  else if (halfIn)
    warpTraverse<Interpolation, Mode, ClampToEdge, AlignCorners, std::int16_t, half>(params);
  else
    warpTraverse<Interpolation, Mode, ClampToEdge, AlignCorners, std::int16_t, std::int16_t>(params);
  return LogicalResult::success();
}

template <WarpInterpolation Interpolation, WarpCoordinate Mode>
LogicalResult warpDispatch(bool clampToEdge, const WarpParams &params) {
  // Outside the normalised mode aligned corners change nothing: one form.
  constexpr bool readsAlign = Mode == WarpCoordinate::NormAbsoluteCoordinate;
  const bool align = readsAlign && params.alignCorners;
  if (clampToEdge)
    return align ? warpDispatchFin<Interpolation, Mode, true, readsAlign>(params)
                 : warpDispatchFin<Interpolation, Mode, true, false>(params);
  return align ? warpDispatchFin<Interpolation, Mode, false, readsAlign>(params)
               : warpDispatchFin<Interpolation, Mode, false, false>(params);
}

#define KXTL_M30VPU_WARP_NEAREST_DISPATCHERS(X)                                                                        \
  X(nearest, RelativeCoordinate)                                                                                       \
  X(nearest, NormAbsoluteCoordinate)                                                                                   \
  X(nearest, AbsoluteCoordinate)
#define KXTL_M30VPU_WARP_BILINEAR_DISPATCHERS(X)                                                                       \
  X(bilinear, RelativeCoordinate)                                                                                      \
  X(bilinear, NormAbsoluteCoordinate)                                                                                  \
  X(bilinear, AbsoluteCoordinate)
#define KXTL_M30VPU_WARP_DISPATCHERS(X) KXTL_M30VPU_WARP_NEAREST_DISPATCHERS(X) KXTL_M30VPU_WARP_BILINEAR_DISPATCHERS(X)

// Declared here, instantiated by the instance files.
#define KXTL_M30VPU_WARP_DISPATCH_INSTANCE(interpolation, mode)                                                        \
  template LogicalResult warpDispatch<WarpInterpolation::interpolation, WarpCoordinate::mode>(bool,                   \
                                                                                              const WarpParams &);
#define KXTL_M30VPU_WARP_DISPATCH_EXTERN(interpolation, mode) extern KXTL_M30VPU_WARP_DISPATCH_INSTANCE(interpolation, mode)
KXTL_M30VPU_WARP_DISPATCHERS(KXTL_M30VPU_WARP_DISPATCH_EXTERN)
#undef KXTL_M30VPU_WARP_DISPATCH_EXTERN

} // namespace kxtl::m30vpu
