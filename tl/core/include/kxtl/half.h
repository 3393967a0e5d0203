#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <ostream>

#include <fmt/ostream.h>

#include "kxtl/export.h"

namespace kxtl {

// IEEE 754 binary16 rounding of a double, to nearest with ties to even.
// Integer arithmetic only, so the result does not depend on the host's
// floating-point mode.
constexpr std::uint16_t doubleToHalfBits(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) {
    if (mantissa == 0)
      return sign | 0x7C00;
    // Keep the top payload bits and make the NaN quiet.
    return static_cast<std::uint16_t>(sign | 0x7E00 | (mantissa >> 42));
  }
  if (biased == 0)
    return sign; // below 2^-1022: far below half of the smallest subnormal
  mantissa |= std::uint64_t{1} << 52;
  const int exponent = biased - 1023;
  if (exponent > 15)
    return sign | 0x7C00;
  // Number of low mantissa bits that are rounded away.
  const int shift = exponent >= -14 ? 42 : 28 - exponent;
  if (shift >= 64)
    return sign;
  std::uint64_t kept = mantissa >> shift;
  const std::uint64_t rest = mantissa & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t halfway = std::uint64_t{1} << (shift - 1);
  if (rest > halfway || (rest == halfway && (kept & 1) != 0))
    ++kept;
  if (exponent >= -14) {
    // A carry out of the mantissa moves into the exponent, up to infinity.
    const std::uint64_t result = (static_cast<std::uint64_t>(exponent + 15) << 10) + kept - 1024;
    return static_cast<std::uint16_t>(sign | (result >= 0x7C00 ? 0x7C00 : result));
  }
  return static_cast<std::uint16_t>(sign | kept);
}

constexpr double halfBitsToDouble(std::uint16_t half) {
  const bool negative = (half & 0x8000) != 0;
  const int exponent = (half >> 10) & 0x1F;
  const std::uint64_t mantissa = half & 0x3FF;
  std::uint64_t bits = negative ? std::uint64_t{1} << 63 : 0;
  if (exponent == 0x1F) {
    bits |= std::uint64_t{0x7FF} << 52 | mantissa << 42;
  } else if (exponent != 0) {
    bits |= static_cast<std::uint64_t>(exponent - 15 + 1023) << 52 | mantissa << 42;
  } else if (mantissa != 0) {
    // Subnormal half: normalise into a double.
    int leading = std::countl_zero(static_cast<std::uint16_t>(mantissa)) - 6; // zeros within 10 bits
    const std::uint64_t normalised = (mantissa << (leading + 1)) & 0x3FF;
    bits |= static_cast<std::uint64_t>(-15 - leading + 1023) << 52 | normalised << 42;
  }
  return std::bit_cast<double>(bits);
}

// A 16-bit IEEE 754 binary16 value. It converts to and from float and double
// by the IEEE conversions (round to nearest, ties to even).
struct half {
  std::uint16_t bits = 0;

  constexpr half() = default;
  constexpr explicit half(double value) : bits(doubleToHalfBits(value)) {}
  // A float converts to double exactly, so one rounding is kept.
  constexpr explicit half(float value) : bits(doubleToHalfBits(static_cast<double>(value))) {}
  template <std::integral I>
  constexpr explicit half(I value) : bits(doubleToHalfBits(static_cast<double>(value))) {}

  static constexpr half fromBits(std::uint16_t bits) {
    half value;
    value.bits = bits;
    return value;
  }

  constexpr operator float() const { return static_cast<float>(halfBitsToDouble(bits)); }
  constexpr explicit operator double() const { return halfBitsToDouble(bits); }
};

static_assert(sizeof(half) == 2);

// Writes the value converted to double, with the stream's formatting.
KXTL_EXPORT std::ostream &operator<<(std::ostream &stream, const half &value);

} // namespace kxtl

template <>
struct fmt::formatter<kxtl::half> : fmt::ostream_formatter {};
