#pragma once

// One fixed-point interpolation of the warp: four neighbours of one channel
// blended by the column and row weights, the final shift floored or rounded
// half up, and the conversion between signed and unsigned bytes.

#include <cstdint>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "kxtl/bilinear_blend.h"

namespace kxtl::m25::dsu {

// The bit width of both accepted input types, and the weight of a pixel.
inline constexpr int warpBits = 8;
inline constexpr std::int64_t warpMask = std::int64_t{1} << warpBits;

// Owned by a traced loop: the flag is set exactly while the loop works on
// the traced output element.
struct WarpTrace {
  bool matched = false;
};

// Unsigned data are blended in the signed domain.
template <typename In>
std::int64_t centred(In value) {
  if constexpr (std::is_unsigned_v<In>)
    return static_cast<std::int64_t>(value) - 128;
  else
    return value;
}

// The offset a corner line shows: signed input is used as it is.
template <typename In>
constexpr int centringOffset() {
  return std::is_unsigned_v<In> ? -128 : 0;
}

template <typename In>
std::int64_t recentreCorner(const int &offset, const WarpTrace &trace, In value, const char *name) {
  const std::int64_t used = centred(value);
  if (trace.matched)
    spdlog::info(" {} = {}({}) + ({}) -> {}", name, name, static_cast<int>(value), offset, used);
  return used;
}

// The step of every loop; Traced adds the lines of the matched element and
// changes no value.
template <typename In, typename Out, bool Round, bool Traced>
inline int interpolate(In tlValue, In trValue, In blValue, In brValue, int hDiff, int vDiff, const WarpTrace &trace) {
  constexpr bool unsignedOut = std::is_unsigned_v<Out>;
  std::int64_t tl, tr, bl, br;
  if constexpr (Traced && unsignedOut) {
    const int offset = centringOffset<In>();
    tl = recentreCorner(offset, trace, tlValue, "tl");
    tr = recentreCorner(offset, trace, trValue, "tr");
    bl = recentreCorner(offset, trace, blValue, "bl");
    br = recentreCorner(offset, trace, brValue, "br");
  } else {
    tl = centred(tlValue);
    tr = centred(trValue);
    bl = centred(blValue);
    br = centred(brValue);
  }
  const BlendSums sums = blendCorners(tl, tr, bl, br, warpMask, hDiff, vDiff);
  const std::int64_t res = blendShift(sums.rv, 2 * warpBits, Round);
  const int result = unsignedOut ? static_cast<int>((res - 128) & 0xFF) : static_cast<int>(res);
  if constexpr (Traced) {
    if (trace.matched) {
      logBlendSteps(tl, tr, bl, br, static_cast<std::int32_t>(warpMask), hDiff, vDiff, sums, 2 * warpBits,
                    static_cast<std::int32_t>(res), Round);
      if constexpr (unsignedOut)
        spdlog::info("res = res({}) - ({}) -> {}", res, -128, result);
    }
  }
  return result;
}

// The traced steps by name: <input, output> with the floor or the rounding
// final shift.
template <typename In, typename Out>
int dsuBilinear(In tl, const In &tr, const In &bl, const In &br, const int &hDiff, const int &vDiff, int,
                WarpTrace &trace) {
  return interpolate<In, Out, false, true>(tl, tr, bl, br, hDiff, vDiff, trace);
}
template <typename In, typename Out>
int dsuBilinearRound(In tl, const In &tr, const In &bl, const In &br, const int &hDiff, const int &vDiff, int,
                     WarpTrace &trace) {
  return interpolate<In, Out, true, true>(tl, tr, bl, br, hDiff, vDiff, trace);
}

} // namespace kxtl::m25::dsu
