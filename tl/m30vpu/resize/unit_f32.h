#pragma once
// The unit's single-precision steps as the resize and the warp use them:
// patterns in and out, round to nearest even, subnormal operands kept.

#include <bit>
#include <cstdint>

#include "kxtl/float_format.h"
#include "kxtl/softfloat.h"

namespace kxtl::m30vpu {

inline constexpr std::uint32_t unitOne = 0x3F800000u;
inline constexpr std::uint32_t unitZero = 0x00000000u;

inline std::uint32_t unitAdd(std::uint32_t a, std::uint32_t b) {
  return softFloatAddF32(a, b, FloatRoundMode::EVEN, true);
}
inline std::uint32_t unitMul(std::uint32_t a, std::uint32_t b) {
  return softFloatMulF32(a, b, FloatRoundMode::EVEN, true);
}
inline constexpr std::uint32_t unitNeg(std::uint32_t a) { return a ^ 0x80000000u; }
inline bool unitLess(std::uint32_t a, std::uint32_t b) { return softFloatLessF32(a, b, true); }

inline std::uint32_t unitFromInt32(std::int32_t value) {
  std::uint32_t out = 0;
  softIntToFloat(kIntCodeSI32, static_cast<std::uint32_t>(value), kFloatCodeF32, FloatRoundMode::EVEN, &out);
  return out;
}
// floor, saturated to the int32 range.
inline std::int32_t unitFloor(std::uint32_t value) {
  std::uint32_t out = 0;
  softFloatToInt(kFloatCodeF32, value, kIntCodeSI32, FloatRoundMode::NINF, &out, true);
  return static_cast<std::int32_t>(out);
}
// A pattern as the trace lines show it: subnormals as zeros, NaNs as
// infinities, then the host float.
inline float unitShown(std::uint32_t value) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, value, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
  return std::bit_cast<float>(out);
}

} // namespace kxtl::m30vpu
