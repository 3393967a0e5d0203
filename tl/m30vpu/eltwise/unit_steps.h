#pragma once
// The steps the unit's composed element functions are made of: f16 and f32
// sums and products rounded to nearest even with subnormals kept, the
// conversions between the two formats, and a double attribute narrowed to
// the element format.

#include <bit>
#include <cstdint>

#include "eltwise_common.h"
#include "kxtl/float_format.h"

namespace kxtl::m30vpu::steps {

constexpr auto kEven = FloatRoundMode::EVEN;
constexpr std::uint16_t kHalfNan = 0x7C01;
constexpr std::uint16_t kHalfSign = 0x8000;
constexpr std::uint32_t kFloatSign = 0x80000000;

inline std::uint16_t addF16(std::uint16_t a, std::uint16_t b) { return softFloatAddF16(a, b, kEven, true); }
inline std::uint16_t mulF16(std::uint16_t a, std::uint16_t b) { return softFloatMulF16(a, b, kEven, true); }
inline std::uint32_t addF32(std::uint32_t a, std::uint32_t b) { return softFloatAddF32(a, b, kEven, true); }
inline std::uint32_t mulF32(std::uint32_t a, std::uint32_t b) { return softFloatMulF32(a, b, kEven, true); }

inline bool isNanF16(std::uint32_t x) { return (x & 0x7FFF) > 0x7C00; }

// The f16 result of a table function.
inline std::uint16_t low16(std::uint32_t word) { return static_cast<std::uint16_t>(word); }
inline std::uint32_t patternOf(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float valueOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// f16 widened exactly to f32, and f32 rounded to f16, both flushing
// subnormal sources and turning a NaN into the infinity of its sign.
inline std::uint32_t widenF16(std::uint16_t x) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF16, x, kFloatCodeF32, kEven, &out, false);
  return out;
}
inline std::uint16_t narrowF32(std::uint32_t x) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, x, kFloatCodeF16, kEven, &out, false);
  return static_cast<std::uint16_t>(out);
}

// A double attribute as the element format holds it: rounded to f32 by the
// host's conversion (nearest even) and, for f16 data, rounded a second time,
// from that f32, to f16 (a NaN becomes the infinity of its sign). The second
// rounding can differ from one rounding of the double: 1 + 2^-11 + 2^-40 is
// 1 + 2^-11 in f32, a tie that f16 rounds to 1.
inline float attributeF32(double value) { return static_cast<float>(value); }
inline std::uint16_t attributeF16(double value) { return softFloatF32ToF16(attributeF32(value)); }

} // namespace kxtl::m30vpu::steps
