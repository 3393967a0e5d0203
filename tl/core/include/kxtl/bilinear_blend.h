#pragma once

// The four-tap fixed-point blend that the resize, warp and gather models of
// both unit generations share: tv, bv and rv in 64 bits, the final shift
// floored or rounded half up, and the lines that trace them. Each model
// keeps its own corner conversion and its own last step.

#include <cstdint>

namespace spdlog {
class logger;
} // namespace spdlog

namespace kxtl {

struct BlendSums {
  std::int64_t tv = 0;
  std::int64_t bv = 0;
  std::int64_t rv = 0;
};

// The weight of a whole step, 1 << shift in 32 bits; the count is taken
// modulo 32 so that no shift is undefined.
inline std::int32_t blendMask(std::uint32_t shift) {
  return static_cast<std::int32_t>(std::uint32_t{1} << (shift % 32));
}

// tv = tl * mask + (tr - tl) * hDiff, bv likewise for the bottom row, and
// rv = tv * mask + (bv - tv) * vDiff, every operand widened to 64 bits.
// The models' own values never leave 64 bits; the sums wrap rather than
// overflow for the shifts outside them.
inline BlendSums blendCorners(std::int64_t tl, std::int64_t tr, std::int64_t bl, std::int64_t br, std::int64_t mask,
                              std::int32_t hDiff, std::int32_t vDiff) {
  auto wrap = [](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    // a * b + (c - a) * d in two's complement.
    const std::uint64_t ua = static_cast<std::uint64_t>(a);
    return static_cast<std::int64_t>(ua * static_cast<std::uint64_t>(b) +
                                     (static_cast<std::uint64_t>(c) - ua) * static_cast<std::uint64_t>(d));
  };
  BlendSums sums;
  sums.tv = wrap(tl, mask, tr, hDiff);
  sums.bv = wrap(bl, mask, br, hDiff);
  sums.rv = wrap(sums.tv, mask, sums.bv, vDiff);
  return sums;
}

// rv >> s (arithmetic, the count modulo 64), floor; round adds the last bit
// shifted out, so halves go toward plus infinity, and nothing when s is 0.
inline std::int64_t blendShift(std::int64_t rv, std::uint32_t s, bool round) {
  const std::int64_t shifted = rv >> (s % 64);
  if (!round || s == 0)
    return shifted;
  return shifted + ((rv >> ((s - 1) % 64)) & 1);
}

// One interpolation line each, at level info on the given logger.
void logStepTvInterp(spdlog::logger &logger, const std::int64_t &tl, const std::int32_t &mask, const std::int64_t &tr,
                     const std::int64_t &tlAgain, const std::int32_t &hDiff, const std::int64_t &tv);
void logStepBvInterp(spdlog::logger &logger, const std::int64_t &bl, const std::int32_t &mask, const std::int64_t &br,
                     const std::int64_t &blAgain, const std::int32_t &hDiff, const std::int64_t &bv);
void logStepRvInterp(spdlog::logger &logger, const std::int64_t &tv, const std::int32_t &mask, const std::int64_t &bv,
                     const std::int64_t &tvAgain, const std::int32_t &vDiff, const std::int64_t &rv);

// The three lines on the default logger, then the shift line, "res = rv >>~
// {} -> {}" when rounded, "res = rv >> {} -> {}" when floored.
void logBlendSteps(std::int64_t tl, std::int64_t tr, std::int64_t bl, std::int64_t br, std::int32_t mask,
                   std::int32_t hDiff, std::int32_t vDiff, const BlendSums &sums, std::uint32_t s, std::int32_t res,
                   bool round);

} // namespace kxtl
