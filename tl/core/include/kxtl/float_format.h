/*
 * Each format code is split at compile time into field widths and masks, and those constants drive
 * the comparisons, the classification and the masking of results. Arithmetic passes raw patterns
 * to softFloatAdd and softFloatMul with the code, a rounding mode and an ieee flag, while
 * comparisons are settled here on the integer patterns alone. The free functions leave mode, flag
 * and zero ordering to the caller; the value classes fix them, rounding with EVEN. FloatValue
 * holds the shared pattern and logic, and each derived class picks its operators and says whether
 * -0 equals +0.
 */
#pragma once
// Per-format float values for kernel code: one raw pattern each, arithmetic
// through the software floating point, and comparisons with the hardware's
// NaN and zero rules. Beside them, the per-format wrappers that kernels call.

#include <bit>
#include <cstdint>

#include "kxtl/softfloat.h"

namespace kxtl {

namespace fp::detail {

// Bit layout of a format code, for the pattern tests below.
template <uint32_t Code>
struct Layout {
    // Bits 8 to 11 of the code give the exponent width and the low byte the mantissa width; the
    // sign bit is on top of both. Code 0x80F gives 8 and 15, so the sign is bit 23 and the bias
    // 127.
    static constexpr int kExpBits = static_cast<int>((Code >> 8) & 0xF);
    static constexpr int kManBits = static_cast<int>(Code & 0xFF);
    static constexpr int kBias = (1 << (kExpBits - 1)) - 1;
    static constexpr int kSignBit = kExpBits + kManBits;
    static constexpr uint32_t kSignMask = 1u << kSignBit;
    // The shift is done in 64 bits because a 32-bit format has kSignBit 31, and shifting a 32-bit
    // 1 by 32 is undefined.
    static constexpr uint32_t kMask = static_cast<uint32_t>((uint64_t{1} << (kSignBit + 1)) - 1);
    static constexpr uint32_t kMagnitudeMask = kMask >> 1;
    static constexpr uint32_t kExpMask = (1u << kExpBits) - 1;
    static constexpr uint32_t kManMask = (1u << kManBits) - 1;
    // Exponent all ones with a zero mantissa: 0x7C00 for code 0x50A. Finite magnitudes lie below
    // this pattern and NaNs above it, which isNan, getMax and getLowest rely on.
    static constexpr uint32_t kPosInf = kExpMask << kManBits;

    // The sign and stray bits above the format's width are masked off first, so a NaN of either
    // sign is found by one integer comparison.
    static constexpr bool isNan(uint32_t bits) { return (bits & kMagnitudeMask) > kPosInf; }

    // a < b on values. zerosEqual false orders -0 below +0.
    static constexpr bool less(uint32_t a, uint32_t b, bool zerosEqual) {
        // A NaN on either side makes the answer false, so less(a, b) being false does not mean
        // that b <= a.
        if (isNan(a) || isNan(b)) return false;
        const uint32_t magA = a & kMagnitudeMask;
        const uint32_t magB = b & kMagnitudeMask;
        const bool negA = (a & kSignMask) != 0;
        const bool negB = (b & kSignMask) != 0;
        // Two zeros must be settled before the sign test below, which would put -0 under +0 even
        // when zerosEqual is true.
        if (magA == 0 && magB == 0) return !zerosEqual && negA && !negB;
        if (negA != negB) return negA;
        // With equal signs the exponent and mantissa compare as one integer, and the order
        // reverses for negatives. In F16, -2 is 0xC000 and -1 is 0xBC00: magnitude 0x4000 exceeds
        // 0x3C00, so -2 < -1 holds.
        return negA ? magA > magB : magA < magB;
    }

    static constexpr bool equal(uint32_t a, uint32_t b, bool zerosEqual) {
        if (isNan(a) || isNan(b)) return false;
        if (zerosEqual && (a & kMagnitudeMask) == 0 && (b & kMagnitudeMask) == 0) return true;
        // Apart from zeros, two patterns are equal only if they match bit for bit within the
        // format's width.
        return (a & kMask) == (b & kMask);
    }
};

// a + b, a - b and a * b on patterns of the format, masked to its width.
template <uint32_t Code>
inline uint32_t add(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    uint32_t out = 0;
    softFloatAdd(a, b, mode, Code, &out, ieee);
    return out & Layout<Code>::kMask;
}
// Subtraction is addition with b's sign bit flipped, so it follows add's rounding and ieee flag
// exactly. The flip is unconditional: a zero or NaN b also reaches softFloatAdd with its sign
// inverted.
template <uint32_t Code>
inline uint32_t sub(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    return add<Code>(a, b ^ Layout<Code>::kSignMask, mode, ieee);
}
template <uint32_t Code>
inline uint32_t mul(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    uint32_t out = 0;
    softFloatMul(a, b, mode, Code, &out, ieee);
    return out & Layout<Code>::kMask;
}

}  // namespace fp::detail

// a + b, a - b, a * b and a < b on patterns of each format; results masked
// to the format's width.
inline uint16_t softFloatAddF16(uint16_t a, uint16_t b, FloatRoundMode mode, bool ieee) {
    // The narrowing cast loses nothing, since add has already masked the result to 16 bits.
    return static_cast<uint16_t>(fp::detail::add<kFloatCodeF16>(a, b, mode, ieee));
}
inline uint16_t softFloatSubF16(uint16_t a, uint16_t b, FloatRoundMode mode, bool ieee) {
    return static_cast<uint16_t>(fp::detail::sub<kFloatCodeF16>(a, b, mode, ieee));
}
inline uint16_t softFloatMulF16(uint16_t a, uint16_t b, FloatRoundMode mode, bool ieee) {
    return static_cast<uint16_t>(fp::detail::mul<kFloatCodeF16>(a, b, mode, ieee));
}
inline bool softFloatLessF16(uint16_t a, uint16_t b, bool zerosEqual) {
    return fp::detail::Layout<kFloatCodeF16>::less(a, b, zerosEqual);
}

inline uint16_t softFloatAddBF16(uint16_t a, uint16_t b, FloatRoundMode mode, bool ieee) {
    return static_cast<uint16_t>(fp::detail::add<kFloatCodeBF16>(a, b, mode, ieee));
}
inline uint16_t softFloatSubBF16(uint16_t a, uint16_t b, FloatRoundMode mode, bool ieee) {
    return static_cast<uint16_t>(fp::detail::sub<kFloatCodeBF16>(a, b, mode, ieee));
}
inline uint16_t softFloatMulBF16(uint16_t a, uint16_t b, FloatRoundMode mode, bool ieee) {
    return static_cast<uint16_t>(fp::detail::mul<kFloatCodeBF16>(a, b, mode, ieee));
}
inline bool softFloatLessBF16(uint16_t a, uint16_t b, bool zerosEqual) {
    return fp::detail::Layout<kFloatCodeBF16>::less(a, b, zerosEqual);
}

// The 24-bit pattern sits in the low bits of the word, and results come back with bits 24 to 31
// clear. The operands are passed on as given.
inline uint32_t softFloatAddF24(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    return fp::detail::add<kFloatCodeF24>(a, b, mode, ieee);
}
inline uint32_t softFloatSubF24(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    return fp::detail::sub<kFloatCodeF24>(a, b, mode, ieee);
}
inline uint32_t softFloatMulF24(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    return fp::detail::mul<kFloatCodeF24>(a, b, mode, ieee);
}
// Pass zerosEqual as false to get the same zero ordering as the F24 class operators.
inline bool softFloatLessF24(uint32_t a, uint32_t b, bool zerosEqual) {
    return fp::detail::Layout<kFloatCodeF24>::less(a, b, zerosEqual);
}

inline uint32_t softFloatAddF32(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    return fp::detail::add<kFloatCodeF32>(a, b, mode, ieee);
}
inline uint32_t softFloatSubF32(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    return fp::detail::sub<kFloatCodeF32>(a, b, mode, ieee);
}
inline uint32_t softFloatMulF32(uint32_t a, uint32_t b, FloatRoundMode mode, bool ieee) {
    return fp::detail::mul<kFloatCodeF32>(a, b, mode, ieee);
}
inline bool softFloatLessF32(uint32_t a, uint32_t b, bool zerosEqual) {
    return fp::detail::Layout<kFloatCodeF32>::less(a, b, zerosEqual);
}

namespace fp {

// What every value class shares: the pattern, its fields, the format's
// constants, classification and arithmetic. Each class adds the comparison
// operators its format offers.
template <class Derived, class Raw, uint32_t Code>
class FloatValue {
    using L = detail::Layout<Code>;

  public:
    static constexpr uint32_t kCode = Code;

    constexpr FloatValue() = default;
    // Bits above the format's width are dropped here. The whole-word comparisons in isPosInf and
    // isNegInf depend on raw_ never holding any.
    constexpr explicit FloatValue(uint32_t bits) : raw_(static_cast<Raw>(bits & L::kMask)) {}
    // The exponent is the biased field, not the power of two: F16(0, 15, 0) is 0x3C00, which is
    // 1.0. Each field is masked, so an oversized one is truncated instead of spilling into its
    // neighbour.
    constexpr FloatValue(uint32_t sign, uint32_t exponent, uint32_t mantissa)
        : raw_(static_cast<Raw>(((sign & 1u) << L::kSignBit) |
                                ((exponent & L::kExpMask) << L::kManBits) |
                                (mantissa & L::kManMask))) {}

    // The one NaN that absValue, maxValue and minValue return, whatever the payload or sign of
    // their operand: positive, with only the lowest mantissa bit set, 0x7C01 in F16.
    static constexpr Derived getFixedNan() { return Derived(L::kPosInf | 1u); }
    static constexpr Derived getPosInf() { return Derived(L::kPosInf); }
    static constexpr Derived getNegInf() { return Derived(L::kSignMask | L::kPosInf); }
    static constexpr Derived getInf(bool negative) { return negative ? getNegInf() : getPosInf(); }
    static constexpr Derived getZero(bool negative) {
        return Derived(negative ? L::kSignMask : 0u);
    }
    static constexpr int getBias() { return L::kBias; }
    // One below the infinity pattern is the largest finite value: 0x7BFF in F16, which is 65504.
    static constexpr Derived getMax() { return Derived(L::kPosInf - 1); }
    static constexpr Derived getLowest() { return Derived(L::kSignMask | (L::kPosInf - 1)); }

    constexpr uint32_t bits() const { return raw_; }
    constexpr uint32_t getSign() const { return (raw_ >> L::kSignBit) & 1u; }
    constexpr uint32_t getExponent() const { return (raw_ >> L::kManBits) & L::kExpMask; }
    // There is no special case for an exponent field of 0, so zeros and subnormals give -kBias,
    // -15 in F16.
    constexpr int getUnbiasedExponent() const { return static_cast<int>(getExponent()) - L::kBias; }
    constexpr uint32_t getMantissa() const { return raw_ & L::kManMask; }

    constexpr bool isNan() const { return L::isNan(raw_); }
    constexpr bool isInf() const { return (raw_ & L::kMagnitudeMask) == L::kPosInf; }
    constexpr bool isPosInf() const { return raw_ == L::kPosInf; }
    constexpr bool isNegInf() const { return raw_ == (L::kSignMask | L::kPosInf); }
    constexpr bool isZero() const { return (raw_ & L::kMagnitudeMask) == 0; }
    // Looks at the sign bit alone, so +0 and a NaN with a clear sign count as positive; isNegative
    // likewise accepts -0.
    constexpr bool isPositive() const { return getSign() == 0; }
    constexpr bool isNegative() const { return getSign() == 1; }
    constexpr bool isSubnormal() const { return getExponent() == 0 && getMantissa() != 0; }

    // Flips the sign of every pattern, NaNs included, whereas absValue replaces a NaN with the
    // fixed one.
    constexpr Derived neg() const { return Derived(raw_ ^ L::kSignMask); }

    // The host single-precision value, through the hardware's widening.
    float toFloat() const {
        uint32_t out = 0;
        softFloatConvert(Code, raw_, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
        // The word already holds a single-precision pattern, so it is reinterpreted, not converted
        // as a number.
        return std::bit_cast<float>(out);
    }

    // The unit models add in the flush regime and multiply in the IEEE one.
    friend Derived operator+(Derived a, Derived b) {
        return Derived(detail::add<Code>(a.bits(), b.bits(), FloatRoundMode::EVEN, false));
    }
    friend Derived operator-(Derived a, Derived b) {
        return Derived(detail::sub<Code>(a.bits(), b.bits(), FloatRoundMode::EVEN, false));
    }
    friend Derived operator*(Derived a, Derived b) {
        return Derived(detail::mul<Code>(a.bits(), b.bits(), FloatRoundMode::EVEN, true));
    }

  protected:
    static constexpr bool lessThan(Derived a, Derived b, bool zerosEqual) {
        return L::less(a.bits(), b.bits(), zerosEqual);
    }
    static constexpr bool equalTo(Derived a, Derived b, bool zerosEqual) {
        return L::equal(a.bits(), b.bits(), zerosEqual);
    }
    // The inequality operators need this test because equalTo is false for a NaN as well as for
    // values that differ.
    static constexpr bool unordered(Derived a, Derived b) { return a.isNan() || b.isNan(); }
    constexpr Derived absValue() const {
        return isNan() ? getFixedNan() : Derived(raw_ & L::kMagnitudeMask);
    }
    // -0 is below +0 here; the second operand wins a tie.
    static constexpr Derived maxValue(Derived a, Derived b) {
        if (unordered(a, b)) return getFixedNan();
        // Ordered zeros make the result independent of operand order: the maximum of -0 and +0 is
        // +0 either way round, even in BF16, whose operators treat them as equal.
        return lessThan(b, a, false) ? a : b;
    }
    static constexpr Derived minValue(Derived a, Derived b) {
        if (unordered(a, b)) return getFixedNan();
        return lessThan(a, b, false) ? a : b;
    }

  private:
    // Holds the pattern in the low bits, with the bits above the format's width zero; a
    // default-constructed value is +0.
    Raw raw_ = 0;
};

// fp16 (code 0x50A). Zeros compare equal.
class F16 : public FloatValue<F16, uint16_t, kFloatCodeF16> {
  public:
    using FloatValue::FloatValue;

    friend constexpr bool operator<(F16 a, F16 b) { return lessThan(a, b, true); }
    friend constexpr bool operator==(F16 a, F16 b) { return equalTo(a, b, true); }
    // False when either side is a NaN, unlike the built-in float operator. It must stay declared:
    // without it C++20 would rewrite a != b as !(a == b), which is true for NaNs.
    friend constexpr bool operator!=(F16 a, F16 b) {
        return !unordered(a, b) && !equalTo(a, b, true);
    }
    // Built from two positive tests, not as !(a < b), which would be true for a NaN operand.
    friend constexpr bool operator>=(F16 a, F16 b) {
        return lessThan(b, a, true) || equalTo(a, b, true);
    }
};

// bf16 (code 0x807), held in a 32-bit word. Zeros compare equal.
class BF16 : public FloatValue<BF16, uint32_t, kFloatCodeBF16> {
  public:
    using FloatValue::FloatValue;

    constexpr BF16 abs() const { return absValue(); }
    // Returns the fixed NaN if either operand is a NaN, rather than the other operand.
    static constexpr BF16 max(BF16 a, BF16 b) { return maxValue(a, b); }
    static constexpr BF16 min(BF16 a, BF16 b) { return minValue(a, b); }

    friend constexpr bool operator<(BF16 a, BF16 b) { return lessThan(a, b, true); }
    friend constexpr bool operator>(BF16 a, BF16 b) { return lessThan(b, a, true); }
    friend constexpr bool operator==(BF16 a, BF16 b) { return equalTo(a, b, true); }
    friend constexpr bool operator!=(BF16 a, BF16 b) {
        return !unordered(a, b) && !equalTo(a, b, true);
    }
    friend constexpr bool operator<=(BF16 a, BF16 b) {
        return lessThan(a, b, true) || equalTo(a, b, true);
    }
    friend constexpr bool operator>=(BF16 a, BF16 b) {
        return lessThan(b, a, true) || equalTo(a, b, true);
    }
};

// fp24 (code 0x80F), held in a 32-bit word. Its zeros are ordered: -0 < +0.
class F24 : public FloatValue<F24, uint32_t, kFloatCodeF24> {
  public:
    using FloatValue::FloatValue;

    // Clearing the sign turns -0 into +0, which in this format is a different and greater value.
    constexpr F24 abs() const { return absValue(); }
    static constexpr F24 max(F24 a, F24 b) { return maxValue(a, b); }
    static constexpr F24 min(F24 a, F24 b) { return minValue(a, b); }

    friend constexpr bool operator>(F24 a, F24 b) { return lessThan(b, a, false); }
    // Here 0x800000 and 0x000000 are unequal, so a test against +0 misses -0; isZero accepts both.
    friend constexpr bool operator==(F24 a, F24 b) { return equalTo(a, b, false); }
    friend constexpr bool operator!=(F24 a, F24 b) {
        return !unordered(a, b) && !equalTo(a, b, false);
    }
    friend constexpr bool operator<=(F24 a, F24 b) {
        return lessThan(a, b, false) || equalTo(a, b, false);
    }
    // With ordered zeros, +0 >= -0 is true and -0 >= +0 is false.
    friend constexpr bool operator>=(F24 a, F24 b) {
        return lessThan(b, a, false) || equalTo(a, b, false);
    }
};

// fp32 (code 0x817). Zeros compare equal.
class F32 : public FloatValue<F32, uint32_t, kFloatCodeF32> {
  public:
    using FloatValue::FloatValue;

    // A NaN of any payload comes back as 0x7F800001, so its original bits are lost.
    constexpr F32 abs() const { return absValue(); }

    friend constexpr bool operator<(F32 a, F32 b) { return lessThan(a, b, true); }
    friend constexpr bool operator>(F32 a, F32 b) { return lessThan(b, a, true); }
    friend constexpr bool operator==(F32 a, F32 b) { return equalTo(a, b, true); }
    friend constexpr bool operator!=(F32 a, F32 b) {
        return !unordered(a, b) && !equalTo(a, b, true);
    }
    // A NaN operand makes this false, and > false too, so neither can stand in for the negation of
    // the other.
    friend constexpr bool operator<=(F32 a, F32 b) {
        return lessThan(a, b, true) || equalTo(a, b, true);
    }
    friend constexpr bool operator>=(F32 a, F32 b) {
        return lessThan(b, a, true) || equalTo(a, b, true);
    }
};

}  // namespace fp
}  // namespace kxtl
