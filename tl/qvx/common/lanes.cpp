/*
 * Computes single lanes of float arithmetic without keeping state. The reciprocal estimate splits
 * its input into sign, exponent and fraction, passes the top fraction bits through recipTableEntry
 * and reassembles a float. expLane is separate from it and takes its clamping and truncation from
 * the header's lane helpers.
 */
#include "lanes.h"

namespace kxtl::qvx {

namespace {

// RecipEstimate of the architecture: a in [256, 512) is 0.a in steps of
// 1/512; the result in [256, 512) is its reciprocal rounded to 1/256.
std::uint32_t recipTableEntry(std::uint32_t a) {
  // Doubling and adding one takes the midpoint of the step: a = 256 becomes 513, b is 1022 and the
  // result 511.
  a = a * 2 + 1;
  const std::uint32_t b = (1u << 19) / a;
  return (b + 1) / 2;
}

} // namespace

float laneRecipEstimate(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t sign = bits & 0x80000000u;
  if (std::isnan(x))
    return quietNaN(x);
  if (std::isinf(x))
    return std::bit_cast<float>(sign);
  if (x == 0.0f)
    return std::bit_cast<float>(sign | 0x7F800000u);
  // Below 2^-128 the reciprocal overflows; round to nearest gives infinity.
  if (std::fabs(x) < 0x1p-128f)
    return std::bit_cast<float>(sign | 0x7F800000u);
  std::uint32_t fraction = bits & 0x7FFFFFu;
  std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu);
  if (exponent == 0) {
    // The return below 2^-128 leaves bit 22 or bit 21 set here, so one of the two shifts brings
    // the leading one to the implicit position.
    if ((fraction & 0x400000u) == 0) {
      exponent = -1;
      fraction = (fraction & 0x1FFFFFu) << 2;
    } else {
      fraction = (fraction & 0x3FFFFFu) << 1;
    }
  }
  const std::uint32_t scaled = 0x100u | (fraction >> 15);
  std::int32_t resultExponent = 253 - exponent;
  const std::uint32_t estimate = recipTableEntry(scaled);
  fraction = (estimate & 0xFFu) << 15;
  // Inputs from 2^126 up have a subnormal estimate, so its leading one must be stored as a
  // fraction bit.
  if (resultExponent == 0) {
    fraction = 0x400000u | (fraction >> 1);
  } else if (resultExponent == -1) {
    fraction = 0x200000u | (fraction >> 2);
    resultExponent = 0;
  }
  return std::bit_cast<float>(sign | (static_cast<std::uint32_t>(resultExponent) & 0xFFu) << 23 | fraction);
}

float laneRecipStep(float a, float b) {
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b)))
    return 2.0f;
  return std::fma(-a, b, 2.0f);
}

float expLane(float x) {
  constexpr float upper = 88.37626f;
  constexpr float lower = -88.37626f;
  constexpr float log2e = 1.442695f;
  constexpr float c1 = 0.693359375f;
  constexpr float c2 = -0.00021219444f;
  constexpr float p0 = 0.00019875691f;
  constexpr float p1 = 0.0013981999f;
  constexpr float p2 = 0.008333452f;
  constexpr float p3 = 0.041665796f;
  constexpr float p4 = 0.16666666f;
  constexpr float p5 = 0.5f;

  x = laneMin(x, upper);
  x = laneMax(x, lower);
  float fx = x * log2e;
  fx = fx + 0.5f;
  float t = static_cast<float>(laneToInt32(fx));
  // Truncation lands above a negative non-integer: x = -1 gives fx near -0.94 and t = 0, lowered
  // here to -1.
  if (t > fx)
    t = t - 1.0f;
  // c1 + c2 is ln 2 in two parts; c1 = 355/512 has so few bits that t * c1 is exact.
  float r = x - t * c1;
  r = r - t * c2;
  // 2^t from its biased exponent; t = -127 gives the bits of +0.
  const std::uint32_t biased = static_cast<std::uint32_t>(laneToInt32(t) + 127);
  const float scale = std::bit_cast<float>(biased << 23);
  float y = p0 * r + p1;
  y = y * r + p2;
  y = y * r + p3;
  y = y * r + p4;
  y = y * r + p5;
  y = y * (r * r);
  y = y + r;
  y = y + 1.0f;
  return y * scale;
}

} // namespace kxtl::qvx
