// The unit's divisions, all through its reciprocal: float division, modulo
// and remainder, signed integer division and modulo, and the power through
// its log2 and exp2 tables.
#include "binary_frame.h"

namespace kxtl::m30vpu {

namespace {

constexpr auto kZero = FloatRoundMode::ZERO;

// Wrapping 32-bit arithmetic, as the unit's integer lanes compute.
std::int32_t wrap(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t word(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t minusProduct(std::int32_t a, std::int32_t b, std::int32_t q) { return wrap(word(a) - word(b) * word(q)); }
// |x| by two's-complement negation: |-2^31| stays -2^31.
std::int32_t magnitude(std::int32_t x) { return x < 0 ? wrap(0u - word(x)) : x; }

std::uint32_t intToFloat(std::uint32_t intCode, std::int32_t value, std::uint32_t floatCode) {
  std::uint32_t out = 0;
  softIntToFloat(intCode, word(value), floatCode, kZero, &out);
  return out;
}

std::int32_t floatToInt(std::uint32_t floatCode, std::uint32_t bits, std::uint32_t intCode) {
  std::uint32_t out = 0;
  softFloatToInt(floatCode, bits, intCode, kZero, &out, true);
  return wrap(out);
}

// One estimate: the value times the reciprocal, truncated.
std::int32_t estimateF32(std::int32_t value, std::uint32_t reciprocal) {
  const std::uint32_t product =
      softFloatMulF32(intToFloat(kIntCodeSI32, value, kFloatCodeF32), reciprocal, kZero, false);
  return floatToInt(kFloatCodeF32, product, kIntCodeSI32);
}

std::int32_t estimateF16(std::uint32_t intCode, std::int32_t value, std::uint16_t reciprocal) {
  const auto operand = static_cast<std::uint16_t>(intToFloat(intCode, value, kFloatCodeF16));
  const std::uint16_t product = softFloatMulF16(operand, reciprocal, kZero, true);
  return static_cast<std::int16_t>(floatToInt(kFloatCodeF16, product, kIntCodeSI16));
}

} // namespace

std::int32_t vpuDivSi32(std::int32_t a, std::int32_t b) {
  std::uint32_t divisor = 0;
  softFloatConvert(kFloatCodeF32, intToFloat(kIntCodeSI32, b, kFloatCodeF32), kFloatCodeF32, FloatRoundMode::EVEN,
                   &divisor, false);
  const std::uint32_t reciprocal = canonicalF32(reciprocalF32(std::bit_cast<float>(divisor)));
  const std::int32_t q1 = estimateF32(a, reciprocal);
  const std::int32_t q2 = estimateF32(minusProduct(a, b, q1), reciprocal);
  const std::int32_t q = wrap(word(q1) + word(q2));
  const std::int32_t r = minusProduct(a, b, q);
  const std::int32_t s = (a ^ b) < 0 ? -1 : 1;
  // Only ever away from zero: an overshoot is left as it is.
  const std::int32_t excess = wrap(word(magnitude(r)) - word(magnitude(b)));
  return excess >= 0 ? wrap(word(q) + word(s)) : q;
}

std::int32_t vpuDivSi16(std::int32_t a32, std::int32_t b32) {
  const std::int32_t a = static_cast<std::int16_t>(a32);
  const std::int32_t b = static_cast<std::int16_t>(b32);
  const auto reciprocal = static_cast<std::uint16_t>(reciprocalF16(intToFloat(kIntCodeSI16, b, kFloatCodeF16)));
  const std::int32_t q1 = estimateF16(kIntCodeSI16, a, reciprocal);
  // The remainder is converted as a 32-bit integer.
  const std::int32_t q2 = estimateF16(kIntCodeSI32, a - b * q1, reciprocal);
  const std::int32_t q = q1 + q2;
  const std::int32_t r = a - q * b;
  const std::int32_t s = (a ^ b) < 0 ? -1 : 1;
  const bool sameSignAsA = (a ^ r) >= 0;
  if (std::abs(r) >= std::abs(b))
    return sameSignAsA ? q + s : q - s;
  if (r == 0 || sameSignAsA)
    return q;
  return q - s;
}

using ET = ElementType;

KXTL_M30VPU_DEFINE_BINARY(Div, "M30VpuDiv", ET::f16, ET::f32)
KXTL_M30VPU_DEFINE_BINARY(Mod, "M30VpuMod", ET::f16, ET::f32)
KXTL_M30VPU_DEFINE_BINARY(Rem, "M30VpuRem", ET::f16, ET::f32)
KXTL_M30VPU_DEFINE_BINARY(DivSi, "M30VpuDivSi", ET::si32, ET::si16)
KXTL_M30VPU_DEFINE_BINARY(ModSi, "M30VpuModSi", ET::si32, ET::si16)
KXTL_M30VPU_DEFINE_BINARY(Pow, "M30VpuPow", ET::f16)

} // namespace kxtl::m30vpu
