// The vector unit's six fp16 functions: one table of 65536 words each, built
// at compile time from the unit's core tables by its rules. A word's low 16
// bits are the fp16 result, its high 16 bits zero.
#include <array>
#include <cstdint>

#include "f16_core_tables.h"
#include "kxtl/m30vpu/exact_math.h"

namespace kxtl::m30vpu {

namespace {

using Table = std::array<std::uint32_t, 65536>;

constexpr std::uint32_t kNan = 0x7C01;
constexpr std::uint32_t kPosInf = 0x7C00;
constexpr std::uint32_t kNegInf = 0xFC00;
constexpr std::uint32_t kSign = 0x8000;

// The fields of an fp16 pattern.
struct Half {
  std::uint32_t bits;
  constexpr bool negative() const { return (bits & kSign) != 0; }
  constexpr std::uint32_t exponent() const { return (bits >> 10) & 0x1F; }
  constexpr std::uint32_t fraction() const { return bits & 0x3FF; }
  constexpr bool isNan() const { return exponent() == 0x1F && fraction() != 0; }
  constexpr bool isInf() const { return exponent() == 0x1F && fraction() == 0; }
  constexpr bool isZero() const { return (bits & 0x7FFF) == 0; }
};

// A finite non-zero magnitude written exactly as 2^e (1 + m/1024).
struct Normalised {
  int e;
  std::uint32_t m;
};

constexpr Normalised normalise(Half x) {
  if (x.exponent() != 0)
    return {static_cast<int>(x.exponent()) - 15, x.fraction()};
  std::uint32_t f = x.fraction();
  int e = -14;
  while ((f & 0x400) == 0) {
    f <<= 1;
    --e;
  }
  return {e, f & 0x3FF};
}

// |x| * 2^k truncated toward zero, for a finite x and k of at least -24.
constexpr std::int64_t scaledMagnitude(Half x, int k) {
  std::int64_t significand = x.fraction();
  int exponent = -24; // value = significand * 2^exponent
  if (x.exponent() != 0) {
    significand += 1024;
    exponent = static_cast<int>(x.exponent()) - 25;
  }
  const int shift = exponent + k;
  return shift >= 0 ? significand << shift : significand >> -shift;
}

// The fp16 pattern of value / 2^fractionBits for 0 < value, truncated to
// ten fraction bits; value below 2^(fractionBits + 16).
constexpr std::uint32_t truncatedHalf(std::uint32_t value, int fractionBits) {
  int top = 31;
  while ((value >> top) == 0)
    --top;
  const std::uint32_t mantissa = (top >= 10 ? value >> (top - 10) : value << (10 - top)) & 0x3FF;
  return static_cast<std::uint32_t>(top - fractionBits + 15) << 10 | mantissa;
}

constexpr std::uint32_t exp2Entry(Half x) {
  if (x.isNan())
    return kNan;
  if (x.isInf())
    return x.negative() ? 0 : kPosInf;
  // The fixed-point value with 14 fraction bits, negated after truncation.
  std::int64_t X = scaledMagnitude(x, 14);
  if (x.negative())
    X = -X;
  const std::int64_t n = X >> 14;
  const std::uint32_t mantissa = f16core::exp2Mantissa[static_cast<std::uint32_t>((X >> 3) & 2047)];
  if (n >= 16)
    return kPosInf;
  if (n >= -14)
    return static_cast<std::uint32_t>(n + 15) << 10 | mantissa;
  if (n <= -25)
    return 0;
  return (1024 + mantissa) >> static_cast<int>(-(n + 14));
}

// s / 1024 * 2^k for s in [1024, 2048], always a normal number.
constexpr std::uint32_t scaledHalf(std::uint32_t s, int k) {
  if (s == 2048)
    return static_cast<std::uint32_t>(k + 16) << 10;
  return static_cast<std::uint32_t>(k + 15) << 10 | (s - 1024);
}

constexpr std::uint32_t sqrtEntry(Half x) {
  if (x.isNan())
    return kNan;
  if (x.isZero())
    return x.bits;
  if (x.negative())
    return kNan;
  if (x.isInf())
    return kPosInf;
  const Normalised v = normalise(x);
  // e even: sqrt(1 + m/1024) 2^(e/2); e odd: sqrt(2 (1 + m/1024)) 2^((e-1)/2).
  const bool odd = (v.e & 1) != 0;
  const std::uint32_t s = f16core::squareRoot[(odd ? 1024 : 0) + v.m];
  return scaledHalf(s, (v.e - (odd ? 1 : 0)) / 2);
}

constexpr std::uint32_t reciprocalEntry(Half x) {
  if (x.isNan())
    return kNan;
  const std::uint32_t sign = x.bits & kSign;
  if (x.isZero())
    return sign | kPosInf;
  if (x.isInf())
    return sign;
  const Normalised v = normalise(x);
  // v = r / 2048 * 2^-e with r in [1025, 2048].
  const std::uint32_t r = f16core::reciprocal[v.m];
  if (v.e < -16 || (v.e == -16 && r == 2048))
    return sign | kPosInf;
  if (v.e >= 14 && !(v.e == 14 && r == 2048))
    return sign | (r >> (v.e - 13)); // a subnormal: units of 2^-24, truncated
  return sign | (r == 2048 ? scaledHalf(1024, -v.e) : scaledHalf(r, -v.e - 1));
}

constexpr std::uint32_t log2Entry(Half x) {
  if (x.isNan())
    return kNan;
  if (x.isZero())
    return kNegInf;
  if (x.negative())
    return kNan;
  if (x.isInf())
    return kPosInf;
  const Normalised v = normalise(x);
  // e + log2(1 + m/1024) with 11 fraction bits, truncated toward zero.
  const std::int32_t fixed = v.e * 2048 + f16core::log2[v.m];
  if (fixed == 0)
    return 0;
  const auto magnitude = static_cast<std::uint32_t>(fixed < 0 ? -fixed : fixed);
  return (fixed < 0 ? kSign : 0) | truncatedHalf(magnitude, 11);
}

// sin(pi x) (cosine false) or cos(pi x) (cosine true) by phase in steps of
// 1/1024 of a half period, folded onto the quarter wave.
constexpr std::uint32_t sinCosEntry(Half x, bool cosine) {
  if (x.isNan() || x.isInf())
    return kNan;
  std::uint32_t p = static_cast<std::uint32_t>(scaledMagnitude(x, 10) % 2048);
  if (cosine)
    p = (p + 512) % 2048;
  const bool secondHalf = p >= 1024;
  std::uint32_t r = p % 1024;
  if (r > 512)
    r = 1024 - r;
  const std::uint32_t q = f16core::quarterWave[r];
  if (q == 0)
    return cosine ? 0 : x.bits & kSign;
  const bool negative = cosine ? secondHalf : x.negative() != secondHalf;
  return (negative ? kSign : 0) | truncatedHalf(q, 10);
}

template <typename Entry> constexpr Table build(Entry entry) {
  Table table{};
  for (std::uint32_t bits = 0; bits < 65536; ++bits)
    table[bits] = entry(Half{bits});
  return table;
}

constexpr Table kExp2 = build([](Half x) { return exp2Entry(x); });
constexpr Table kSqrt = build([](Half x) { return sqrtEntry(x); });
constexpr Table kReciprocal = build([](Half x) { return reciprocalEntry(x); });
constexpr Table kLog2 = build([](Half x) { return log2Entry(x); });
constexpr Table kCosPi = build([](Half x) { return sinCosEntry(x, true); });
constexpr Table kSinPi = build([](Half x) { return sinCosEntry(x, false); });

} // namespace

std::uint32_t exp2F16(std::uint32_t x) { return kExp2[x & 0xFFFF]; }
std::uint32_t sqrtF16(std::uint32_t x) { return kSqrt[x & 0xFFFF]; }
std::uint32_t reciprocalF16(std::uint32_t x) { return kReciprocal[x & 0xFFFF]; }
std::uint32_t log2F16(std::uint32_t x) { return kLog2[x & 0xFFFF]; }
std::uint32_t cosPiF16(std::uint32_t x) { return kCosPi[x & 0xFFFF]; }
std::uint32_t sinPiF16(std::uint32_t x) { return kSinPi[x & 0xFFFF]; }

} // namespace kxtl::m30vpu
