#pragma once
// The element rules of the unit's binary kernels, one per operation and
// element type: f16 through the soft float and the unit's fp16 tables, f32
// as the unit's multiplier and reciprocal make it (canonical operands, no NaN
// and no subnormal stored) except for the processor's own addition and
// subtraction, integers saturated or wrapped as the unit does.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "eltwise_common.h"
#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/m30vpu/binary_eltwise.h"
#include "kxtl/m30vpu/exact_math.h"

namespace kxtl::m30vpu::rules {

constexpr auto kEven = FloatRoundMode::EVEN;
constexpr std::uint16_t kHalfNan = 0x7C01;

inline std::uint16_t bitsOf(half x) { return x.bits; }
inline half halfOf(std::uint32_t bits) { return half::fromBits(static_cast<std::uint16_t>(bits)); }
inline float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline bool isHalfNan(half x) { return (x.bits & 0x7C00) == 0x7C00 && (x.bits & 0x3FF) != 0; }

// The unit's multiplier on canonical operands, its product canonical too.
inline std::uint32_t unitMulF32(std::uint32_t a, std::uint32_t b) {
  return canonicalF32(softFloatMulF32(canonicalF32(a), canonicalF32(b), kEven, false));
}

// The canonical reciprocal of a canonical divisor.
inline std::uint32_t unitReciprocalF32(std::uint32_t divisor) {
  return canonicalF32(reciprocalF32(floatOf(canonicalF32(divisor))));
}

struct Add {
  half operator()(half a, half b) const { return halfOf(softFloatAddF16(a.bits, b.bits, kEven, true)); }
  float operator()(float a, float b) const { return a + b; }
};

struct Sub {
  half operator()(half a, half b) const { return halfOf(softFloatSubF16(a.bits, b.bits, kEven, true)); }
  float operator()(float a, float b) const { return a - b; }
};

struct Mul {
  half operator()(half a, half b) const { return halfOf(softFloatMulF16(a.bits, b.bits, kEven, true)); }
  float operator()(float a, float b) const {
    return floatOf(unitMulF32(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)));
  }
};

inline int saturate(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

struct AddSi {
  int operator()(int a, int b) const { return saturate(std::int64_t{a} + b); }
};
struct SubSi {
  int operator()(int a, int b) const { return saturate(std::int64_t{a} - b); }
};
struct MulSi {
  int operator()(int a, int b) const { return saturate(std::int64_t{a} * b); }
};

// Right by a positive amount, left otherwise, zeros shifted in; only the
// low five bits of the count (of its negation for a left shift) count.
struct LogicShiftSi {
  int operator()(int a, int n) const {
    const auto bits = static_cast<std::uint32_t>(a);
    const auto count = static_cast<std::uint32_t>(n);
    return static_cast<int>(n > 0 ? bits >> (count & 31) : bits << ((0u - count) & 31));
  }
};

// f16: any NaN gives the unit's NaN, -0 orders below +0; f32: canonical
// operands compared, the chosen one stored.
template <bool Larger> struct Extreme {
  half operator()(half a, half b) const {
    if (isHalfNan(a) || isHalfNan(b))
      return halfOf(kHalfNan);
    const bool less = softFloatLessF16(a.bits, b.bits, false);
    return Larger == less ? b : a;
  }
  float operator()(float a, float b) const {
    const std::uint32_t x = canonicalF32(a);
    const std::uint32_t y = canonicalF32(b);
    const bool less = softFloatLessF32(x, y, false);
    return floatOf(canonicalF32(Larger == less ? y : x));
  }
  short operator()(short a, short b) const { return Larger ? std::max(a, b) : std::min(a, b); }
  int operator()(int a, int b) const { return Larger ? std::max(a, b) : std::min(a, b); }
};
using Max = Extreme<true>;
using Min = Extreme<false>;

// a times the unit's reciprocal of b, one rounding.
struct Div {
  half operator()(half a, half b) const {
    return halfOf(softFloatMulF16(a.bits, static_cast<std::uint16_t>(reciprocalF16(b.bits)), kEven, true));
  }
  float operator()(float a, float b) const {
    const std::uint32_t product =
        softFloatMulF32(canonicalF32(a), unitReciprocalF32(std::bit_cast<std::uint32_t>(b)), kEven, false);
    return floatOf(canonicalF32(product));
  }
};

// a - n b with n the unit's quotient rounded to an integer by Mode: toward
// zero for Mod (the sign of a), toward minus infinity for Rem (the sign of b).
template <FloatRoundMode Mode> struct Modulo {
  half operator()(half a, half b) const {
    const std::uint16_t q = softFloatMulF16(a.bits, static_cast<std::uint16_t>(reciprocalF16(b.bits)), kEven, true);
    std::uint32_t n = 0;
    softFloatToInt(kFloatCodeF16, q, kIntCodeSI16, Mode, &n, true);
    std::uint32_t t = 0;
    softIntToFloat(kIntCodeSI16, n, kFloatCodeF16, kEven, &t);
    const std::uint16_t p = softFloatMulF16(static_cast<std::uint16_t>(t), b.bits, kEven, true);
    return halfOf(softFloatSubF16(a.bits, p, kEven, true));
  }
  float operator()(float a, float b) const {
    const std::uint32_t x = canonicalF32(a);
    const std::uint32_t y = canonicalF32(b);
    const std::uint32_t q = softFloatMulF32(x, unitReciprocalF32(y), kEven, false);
    // A zero quotient is taken as a value of its sign below one: under the
    // floor a -0 quotient gives -1.
    std::uint32_t n = 0;
    if ((q & 0x7F800000) == 0)
      n = Mode == FloatRoundMode::NINF && (q & 0x80000000) != 0 ? 0xFFFFFFFF : 0;
    else
      softFloatToInt(kFloatCodeF32, q, kIntCodeSI32, Mode, &n, true);
    std::uint32_t t = 0;
    softIntToFloat(kIntCodeSI32, n, kFloatCodeF32, kEven, &t);
    const std::uint32_t p = softFloatMulF32(t, y, kEven, false);
    return floatOf(canonicalF32(softFloatSubF32(x, p, kEven, false)));
  }
};
using Mod = Modulo<FloatRoundMode::ZERO>;
using Rem = Modulo<FloatRoundMode::NINF>;

// The quotient of a signed division, a zero divisor giving the type's
// largest value for a >= 0 and its smallest for a < 0.
struct DivSi {
  int operator()(int a, int b) const {
    if (b == 0)
      return a < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return vpuDivSi32(a, b);
  }
  short operator()(short a, short b) const {
    if (b == 0)
      return a < 0 ? std::numeric_limits<short>::min() : std::numeric_limits<short>::max();
    return static_cast<short>(vpuDivSi16(a, b));
  }
};

// a - b q with q the quotient DivSi stores (the zero-divisor value too),
// wrapping in 32 bits: a by 0 gives a, and where the quotient overshoots the
// result has the sign opposite to a's.
struct ModSi {
  int operator()(int a, int b) const {
    const auto q = static_cast<std::uint32_t>(DivSi{}(a, b));
    return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b) * q);
  }
  short operator()(short a, short b) const {
    const std::int32_t q = DivSi{}(a, b);
    return static_cast<short>(a - b * q);
  }
};

// exp2(y log2 x), the product rounded to f16.
struct Pow {
  half operator()(half x, half y) const {
    const auto logarithm = static_cast<std::uint16_t>(log2F16(x.bits));
    return halfOf(exp2F16(softFloatMulF16(y.bits, logarithm, kEven, true)));
  }
};

} // namespace kxtl::m30vpu::rules
