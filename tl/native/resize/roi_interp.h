#pragma once
// The fixed-point bilinear blend of the region resizes and the traced steps
// that convert samples before it. A traced form computes exactly what its
// plain form does and prints each step while the state's flag is set.

#include <spdlog/spdlog.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "kxtl/bilinear_blend.h"
#include "ude/array_ref.h"

namespace kxtl::native {

// The trace context of one kernel call: the trace point and whether the
// output pixel being computed is the one it names.
struct TraceState {
  ude::ArrayRef<long> tracePoint;
  bool traced = false;
};

namespace roi {

// Half the range of an unsigned form, by which its samples are re-centred.
template <typename T>
constexpr std::int64_t halfRange() {
  return std::int64_t{1} << (8 * sizeof(T) - 1);
}

// Round false floors the final shift instead.
template <bool Traced, bool Round = true>
std::int64_t blendCentred(std::int64_t tl, std::int64_t tr, std::int64_t bl, std::int64_t br, std::int32_t hDiff,
                          std::int32_t vDiff, std::uint32_t fracBits, bool traced) {
  const std::int32_t mask = blendMask(fracBits);
  const BlendSums sums = blendCorners(tl, tr, bl, br, mask, hDiff, vDiff);
  const std::uint32_t s = 2 * fracBits;
  const std::int64_t rounded = blendShift(sums.rv, s, Round);
  if (Traced && traced)
    logBlendSteps(tl, tr, bl, br, mask, hDiff, vDiff, sums, s, static_cast<std::int32_t>(rounded), Round);
  return rounded;
}

} // namespace roi

// value - offset in 32-bit arithmetic, value zero-extended.
template <typename T>
std::int64_t roiTracedSubtract(const std::int32_t &offset, const TraceState &state, T value, const std::string &name) {
  const auto result =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - static_cast<std::uint32_t>(offset));
  if (state.traced)
    spdlog::info(" {} = {}({}) - {} -> {}", name, name, static_cast<std::uint32_t>(value), offset, result);
  return result;
}

template <typename T, bool Traced>
T roiBilinearInterpCore(T tl, const T &tr, const T &bl, const T &br, const std::int32_t &hDiff,
                        const std::int32_t &vDiff, std::uint32_t fracBits, const TraceState *state) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 2);
  const bool traced = Traced && state->traced;
  if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(roi::blendCentred<Traced>(tl, tr, bl, br, hDiff, vDiff, fracBits, traced));
  } else {
    constexpr std::int32_t half = static_cast<std::int32_t>(roi::halfRange<T>());
    std::int64_t centred[4];
    if constexpr (Traced) {
      centred[0] = roiTracedSubtract<T>(half, *state, tl, "tl");
      centred[1] = roiTracedSubtract<T>(half, *state, tr, "tr");
      centred[2] = roiTracedSubtract<T>(half, *state, bl, "bl");
      centred[3] = roiTracedSubtract<T>(half, *state, br, "br");
    } else {
      centred[0] = static_cast<std::int64_t>(tl) - half;
      centred[1] = static_cast<std::int64_t>(tr) - half;
      centred[2] = static_cast<std::int64_t>(bl) - half;
      centred[3] = static_cast<std::int64_t>(br) - half;
    }
    const std::int64_t t =
        roi::blendCentred<Traced>(centred[0], centred[1], centred[2], centred[3], hDiff, vDiff, fracBits, traced);
    const T result = static_cast<T>(static_cast<std::uint64_t>(t + half));
    if (traced)
      spdlog::info("res = res({}) + {} -> {}", static_cast<std::int32_t>(t), half, static_cast<std::int32_t>(result));
    return result;
  }
}

// The rounded blend of the four neighbours: hDiff weighs the right column
// against the left, vDiff the bottom row against the top, both out of
// 1 << fracBits.
template <typename T>
T roiBilinearInterp(T tl, const T &tr, const T &bl, const T &br, const std::int32_t &hDiff, const std::int32_t &vDiff,
                    std::uint32_t fracBits) {
  return roiBilinearInterpCore<T, false>(tl, tr, bl, br, hDiff, vDiff, fracBits, nullptr);
}

template <typename T>
T roiBilinearInterpTraced(T tl, const T &tr, const T &bl, const T &br, const std::int32_t &hDiff,
                          const std::int32_t &vDiff, std::uint32_t fracBits, const TraceState &state) {
  return roiBilinearInterpCore<T, true>(tl, tr, bl, br, hDiff, vDiff, fracBits, &state);
}

// A 16-bit luma sample shifted right by yShift (modulo 32) plus the low 32
// bits of yOffset, in 32-bit arithmetic.
struct RoiShiftAdd {
  std::int64_t yShift = 0;
  std::int64_t yOffset = 0;

  std::uint32_t shifted(std::uint16_t y) const {
    return static_cast<std::uint32_t>(y) >> (static_cast<std::uint64_t>(yShift) % 32);
  }
  std::int32_t operator()(std::uint16_t y) const {
    return static_cast<std::int32_t>(shifted(y) + static_cast<std::uint32_t>(yOffset));
  }
};

struct roiTracedShiftAdd {
  const std::int64_t &yShift;
  const TraceState &state;
  const std::int64_t &yOffset;

  std::int32_t operator()(std::uint16_t y, const std::string &name) const {
    const RoiShiftAdd convert{yShift, yOffset};
    const std::uint32_t shifted = convert.shifted(y);
    if (state.traced)
      spdlog::info("y = {} >> {} -> {}", y, static_cast<std::uint64_t>(yShift), static_cast<std::int32_t>(shifted));
    const std::int32_t sum = convert(y);
    if (state.traced)
      spdlog::info("{} += {} -> {}", name, yOffset, sum);
    return sum;
  }
};

// The 8 bits of the value, unsigned, minus 128.
template <typename V>
std::int32_t roiOffset(V value) {
  return static_cast<std::int32_t>(static_cast<std::uint8_t>(value)) - 128;
}

template <typename V>
std::int32_t roiTracedOffset(const TraceState &state, V value, const std::string &name) {
  const std::int32_t result = roiOffset(value);
  if (state.traced)
    spdlog::info("{} += {} -> {}", name, -128, result);
  return result;
}

} // namespace kxtl::native
