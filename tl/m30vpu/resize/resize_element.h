#pragma once
// One Resize2d output position: the element body, one template over
// interpolation, border, the two element types and a trace flag, and the
// records the kernel, its drivers and the bodies pass to one another.

#include <cstdint>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/half.h"
#include "kxtl/m30vpu/resize.h"
#include "kxtl/softfloat.h"
#include "kxtl/trace.h"
#include "unit_f32.h"

namespace kxtl::m30vpu {

enum class ResizeInterpolation : std::int32_t { nearest = 1, bilinear = 2 };
enum class ResizeBorder { clamp, pad };

// What the kernel hands a driver; references to the kernel's own locals.
struct Resize2dParams {
  Tensor &fout;
  const std::int64_t &padValue;
  const std::uint32_t &startH;
  const std::uint32_t &stepH;
  const std::uint32_t &startW;
  const std::uint32_t &stepW;
  const std::int32_t &interpolation;
  const std::uint32_t &roundThreshold;
  const bool &clampToEdge;
  const std::int64_t &inHeight;
  const std::int64_t &inWidth;
  const Tensor &fin;
  const bool &flushSubnormalOutput;
};

// What a walk hands every element body; the walk owns every value.
struct Resize2dElementContext {
  const std::uint32_t &startH;
  const std::uint32_t &stepH;
  const std::uint32_t &startW;
  const std::uint32_t &stepW;
  const std::int32_t &interpolation;
  const std::uint32_t &roundThreshold;
  const bool &clampToEdge;
  const std::int64_t &inHeight;
  const std::int64_t &inWidth;
  const Tensor &fin;
  const Tensor &padTensor;
  Tensor &fout;
  TracePointMatch &traceMatch;
  const bool &tracing;
  const bool &flushSubnormalOutput;
};

// The element types of the family: storage type, type code, and the unit's
// conversions in and out of f32.
template <typename T>
struct ResizeElementTraits;

template <>
struct ResizeElementTraits<std::int16_t> {
  static constexpr ElementType type = ElementType::si16;
  static constexpr std::uint32_t intCode = kIntCodeSI16;
};
template <>
struct ResizeElementTraits<std::uint16_t> {
  static constexpr ElementType type = ElementType::ui16;
  static constexpr std::uint32_t intCode = kIntCodeUI16;
};
template <>
struct ResizeElementTraits<half> {
  static constexpr ElementType type = ElementType::f16;
};

template <typename T>
std::uint32_t resizeValueToUnit(T value) {
  std::uint32_t out = 0;
  if constexpr (std::is_same_v<T, half>)
    softFloatConvert(kFloatCodeF16, value.bits, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
  else
    softIntToFloat(ResizeElementTraits<T>::intCode, static_cast<std::uint16_t>(value), kFloatCodeF32,
                   FloatRoundMode::EVEN, &out);
  return out;
}

template <typename T>
T resizeValueFromUnit(std::uint32_t value, bool flushSubnormalOutput) {
  std::uint32_t out = 0;
  if constexpr (std::is_same_v<T, half>) {
    softFloatConvert(kFloatCodeF32, value, kFloatCodeF16, FloatRoundMode::EVEN, &out, flushSubnormalOutput);
    return half::fromBits(static_cast<std::uint16_t>(out));
  } else {
    softFloatToInt(kFloatCodeF32, value, ResizeElementTraits<T>::intCode, FloatRoundMode::EVEN, &out, true);
    return static_cast<T>(static_cast<std::uint16_t>(out));
  }
}

// A corner value as the trace lines show it: integers in decimal, f16
// widened to float.
template <typename T>
auto resizeShownValue(T value) {
  if constexpr (std::is_same_v<T, half>)
    return static_cast<float>(value);
  else
    return static_cast<long>(value);
}

inline std::int64_t clampResizeIndex(std::int64_t index, std::int64_t extent) {
  if (index < 0)
    return 0;
  return index < extent - 1 ? index : extent - 1;
}

// Computes and stores the C channels of fout at one position (coordinate
// without its channel index, count >= 2 entries). The caller guarantees
// matching leading extents and C of fin, fout and the pad tensor, a packed
// channel dimension of fin, and a non-empty image in clamp mode.
template <ResizeInterpolation Interpolation, ResizeBorder Border, typename Tin, typename Tout, bool Traced>
void resize2dElement(const Resize2dElementContext &context, const long *coordinate, std::uint64_t count) {
  Tensor &fout = context.fout;
  const std::int64_t channels = fout.shape[fout.rank - 1];
  if (channels <= 0)
    return;
  const ude::ArrayRef<long> position(coordinate, count);
  const ude::ArrayRef<long> leading(coordinate, count - 2);
  // The unit takes the row and column as 32-bit integers.
  const auto h = static_cast<std::int32_t>(coordinate[count - 2]);
  const auto w = static_cast<std::int32_t>(coordinate[count - 1]);

  const std::uint32_t y = resizeSourceCoord(context.startH, context.stepH, h);
  const std::uint32_t x = resizeSourceCoord(context.startW, context.stepW, w);
  const std::int32_t floorY = unitFloor(y);
  const std::int32_t floorX = unitFloor(x);
  std::uint32_t wy = unitAdd(y, unitNeg(unitFromInt32(floorY)));
  std::uint32_t wx = unitAdd(x, unitNeg(unitFromInt32(floorX)));
  if constexpr (Interpolation == ResizeInterpolation::nearest) {
    // A fraction of exactly one half, or a NaN, takes the far neighbour.
    wy = unitLess(wy, context.roundThreshold) ? unitZero : unitOne;
    wx = unitLess(wx, context.roundThreshold) ? unitZero : unitOne;
  }
  const std::uint32_t ay = unitAdd(unitOne, unitNeg(wy));
  const std::uint32_t ax = unitAdd(unitOne, unitNeg(wx));
  const std::uint32_t coefTL = unitMul(ay, ax);
  const std::uint32_t coefTR = unitMul(ay, wx);
  const std::uint32_t coefBL = unitMul(wy, ax);
  const std::uint32_t coefBR = unitMul(wy, wx);

  std::int64_t y0 = floorY;
  std::int64_t y1 = y0 + 1;
  std::int64_t x0 = floorX;
  std::int64_t x1 = x0 + 1;
  if constexpr (Border == ResizeBorder::clamp) {
    y0 = clampResizeIndex(y0, context.inHeight);
    y1 = clampResizeIndex(y1, context.inHeight);
    x0 = clampResizeIndex(x0, context.inWidth);
    x1 = clampResizeIndex(x1, context.inWidth);
  }
  const Tensor image = context.fin.getSubTensor(leading);
  auto corner = [&](std::int64_t row, std::int64_t column) {
    if constexpr (Border == ResizeBorder::pad) {
      if (row < 0 || row >= context.inHeight || column < 0 || column >= context.inWidth)
        return context.padTensor.getData<Tin>();
    }
    return image.getSubTensor(row, column).getData<Tin>();
  };
  const ude::ArrayRef<Tin> tl = corner(y0, x0);
  const ude::ArrayRef<Tin> tr = corner(y0, x1);
  const ude::ArrayRef<Tin> bl = corner(y1, x0);
  const ude::ArrayRef<Tin> br = corner(y1, x1);

  Tensor view = fout.getSubTensor(position);
  const Tensor work = toContiguous(view);
  const ude::MutableArrayRef<Tout> out = work.getMutableData<Tout>();
  TracePointMatch &trace = context.traceMatch;
  for (std::int64_t c = 0; c < channels; ++c) {
    const long channel[] = {static_cast<long>(c)};
    if constexpr (Traced) {
      trace.matched = matchesTracePoint(trace.point, position, channel);
      if (trace.matched) {
        const long rows[] = {y0, y1};
        const long columns[] = {x0, x1};
        spdlog::info("tl = fin{} // {}", formatCoordOfIndexWithPrefix(leading, {rows, 1}, {columns, 1}, channel),
                     resizeShownValue(tl[c]));
        spdlog::info("tr = fin{} // {}",
                     formatCoordOfIndexWithPrefix(leading, {rows, 1}, {columns + 1, 1}, channel),
                     resizeShownValue(tr[c]));
        spdlog::info("bl = fin{} // {}",
                     formatCoordOfIndexWithPrefix(leading, {rows + 1, 1}, {columns, 1}, channel),
                     resizeShownValue(bl[c]));
        spdlog::info("br = fin{} // {}",
                     formatCoordOfIndexWithPrefix(leading, {rows + 1, 1}, {columns + 1, 1}, channel),
                     resizeShownValue(br[c]));
      }
    }
    const std::uint32_t result =
        bilinearInterpolate(resizeValueToUnit(tl[c]), resizeValueToUnit(tr[c]), resizeValueToUnit(bl[c]),
                            resizeValueToUnit(br[c]), coefTL, coefTR, coefBL, coefBR, trace);
    const Tout stored = resizeValueFromUnit<Tout>(result, context.flushSubnormalOutput);
    out[c] = stored;
    if constexpr (Traced) {
      if (trace.matched) {
        if constexpr (std::is_same_v<Tout, half>)
          spdlog::info("fout{} = {}", formatCoord(position, channel), static_cast<float>(stored));
        else
          spdlog::info("fout{} = res round to even // round({}) = {}", formatCoord(position, channel),
                       unitShown(result), static_cast<long>(stored));
      }
    }
  }
  fillIfNotSameView(view, work);
}

// The per-position routines by the names the kernel's tables use: the
// untraced form and its traced twin of each interpolation and border.
#define KXTL_M30VPU_RESIZE_BODY_NAMES(X)                                                                               \
  X(resize2dBilinearClamp, bilinear, clamp)                                                                            \
  X(resize2dBilinearPad, bilinear, pad)                                                                                \
  X(resize2dNearestClamp, nearest, clamp)                                                                              \
  X(resize2dNearestPad, nearest, pad)

#define KXTL_M30VPU_RESIZE_BODY_ALIAS(name, interpolation, border)                                                     \
  template <typename Tin, typename Tout>                                                                               \
  inline constexpr auto name =                                                                                         \
      &resize2dElement<ResizeInterpolation::interpolation, ResizeBorder::border, Tin, Tout, false>;                   \
  template <typename Tin, typename Tout>                                                                               \
  inline constexpr auto name##Traced =                                                                                 \
      &resize2dElement<ResizeInterpolation::interpolation, ResizeBorder::border, Tin, Tout, true>;
KXTL_M30VPU_RESIZE_BODY_NAMES(KXTL_M30VPU_RESIZE_BODY_ALIAS)
#undef KXTL_M30VPU_RESIZE_BODY_ALIAS

} // namespace kxtl::m30vpu
