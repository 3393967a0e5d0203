#pragma once
// Shared mechanics of the software floating point: format descriptors,
// unpacking, and the one rounding step every routine ends with. Integer
// arithmetic only.

#include <bit>
#include <cstdint>
#include <utility>

#include "kxtl/softfloat.h"

namespace kxtl::softfloat_detail {

struct FloatFormat {
    uint32_t code;
    int expBits;
    int manBits;
    int bias;
    int signBit;
    uint32_t expAllOnes;
    uint32_t mask;  // every bit of a pattern, sign included

    constexpr uint32_t signMask() const { return 1u << signBit; }
    constexpr uint32_t manMask() const { return (1u << manBits) - 1; }
    constexpr uint32_t posInf() const { return expAllOnes << manBits; }
    constexpr uint32_t fixedNan() const { return posInf() | 1u; }
    constexpr uint32_t largestFinite() const { return posInf() - 1; }
    constexpr uint32_t smallestNormal() const { return 1u << manBits; }
};

constexpr FloatFormat makeFormat(uint32_t code) {
    const int e = static_cast<int>((code >> 8) & 0xF);
    const int m = static_cast<int>(code & 0xFF);
    return FloatFormat{code,
                       e,
                       m,
                       (1 << (e - 1)) - 1,
                       e + m,
                       (1u << e) - 1,
                       static_cast<uint32_t>((uint64_t{1} << (e + m + 1)) - 1)};
}

inline constexpr FloatFormat kF16 = makeFormat(kFloatCodeF16);
inline constexpr FloatFormat kBF16 = makeFormat(kFloatCodeBF16);
inline constexpr FloatFormat kF24 = makeFormat(kFloatCodeF24);
inline constexpr FloatFormat kF32 = makeFormat(kFloatCodeF32);

// The descriptor of one of the four float codes, or null.
constexpr const FloatFormat* findFormat(uint32_t code) {
    switch (code) {
        case kFloatCodeF16:
            return &kF16;
        case kFloatCodeBF16:
            return &kBF16;
        case kFloatCodeF24:
            return &kF24;
        case kFloatCodeF32:
            return &kF32;
        default:
            return nullptr;
    }
}

// Values outside the four named modes round toward zero.
constexpr FloatRoundMode normalizeMode(FloatRoundMode mode) {
    return static_cast<uint32_t>(mode) <= 3 ? mode : FloatRoundMode::ZERO;
}

enum class FloatClass { Zero, Subnormal, Normal, Infinity, NaN };

// A pattern taken apart. A finite non-zero value is sig * 2^exp exactly.
struct Unpacked {
    bool sign = false;
    uint32_t expField = 0;
    uint32_t manField = 0;
    FloatClass cls = FloatClass::Zero;
    uint64_t sig = 0;
    int exp = 0;
};

constexpr Unpacked unpack(const FloatFormat& f, uint32_t bits) {
    bits &= f.mask;
    Unpacked u;
    u.sign = (bits >> f.signBit) & 1u;
    u.expField = (bits >> f.manBits) & f.expAllOnes;
    u.manField = bits & f.manMask();
    if (u.expField == f.expAllOnes) {
        u.cls = u.manField == 0 ? FloatClass::Infinity : FloatClass::NaN;
    } else if (u.expField == 0) {
        u.cls = u.manField == 0 ? FloatClass::Zero : FloatClass::Subnormal;
        u.sig = u.manField;
        u.exp = 1 - f.bias - f.manBits;
    } else {
        u.cls = FloatClass::Normal;
        u.sig = u.manField | (uint64_t{1} << f.manBits);
        u.exp = static_cast<int>(u.expField) - f.bias - f.manBits;
    }
    return u;
}

// Flush-regime reading: exponent field 0 is a zero of its sign, exponent all
// ones an infinity whatever its mantissa.
constexpr Unpacked unpackFlush(const FloatFormat& f, uint32_t bits) {
    Unpacked u = unpack(f, bits);
    if (u.cls == FloatClass::Subnormal) {
        u.cls = FloatClass::Zero;
        u.sig = 0;
    } else if (u.cls == FloatClass::NaN) {
        u.cls = FloatClass::Infinity;
    }
    return u;
}

constexpr bool isZero(const Unpacked& u) {
    return u.cls == FloatClass::Zero;
}
constexpr bool isFiniteNonZero(const Unpacked& u) {
    return u.cls == FloatClass::Subnormal || u.cls == FloatClass::Normal;
}

constexpr uint32_t signedZero(const FloatFormat& f, bool sign) {
    return sign ? f.signMask() : 0u;
}
constexpr uint32_t signedInf(const FloatFormat& f, bool sign) {
    return signedZero(f, sign) | f.posInf();
}
constexpr uint32_t signedLargest(const FloatFormat& f, bool sign) {
    return signedZero(f, sign) | f.largestFinite();
}

// The result of a finite value too large for the format.
constexpr uint32_t overflowResult(const FloatFormat& f, bool sign, FloatRoundMode mode) {
    switch (normalizeMode(mode)) {
        case FloatRoundMode::EVEN:
            return signedInf(f, sign);
        case FloatRoundMode::PINF:
            return sign ? signedLargest(f, true) : signedInf(f, false);
        case FloatRoundMode::NINF:
            return sign ? signedInf(f, true) : signedLargest(f, false);
        default:
            return signedLargest(f, sign);
    }
}

// A significand cut after `shift` bits: what is kept, the first bit cut
// off and whether any bit below that one was set. A cut of more than 64 bits
// is taken for a non-zero significand, all of it sticky.
struct ShiftedOut {
    uint64_t kept = 0;
    bool roundBit = false;
    bool sticky = false;
};

constexpr ShiftedOut shiftOut(uint64_t sig, int shift) {
    ShiftedOut cut;
    if (shift < 64) {
        cut.kept = sig >> shift;
        cut.roundBit = (sig >> (shift - 1)) & 1u;
        cut.sticky = (sig & ((uint64_t{1} << (shift - 1)) - 1)) != 0;
    } else if (shift == 64) {
        cut.roundBit = (sig >> 63) & 1u;
        cut.sticky = (sig & ~(uint64_t{1} << 63)) != 0;
    } else {
        cut.sticky = true;
    }
    return cut;
}

// Whether the kept magnitude of a value of the given sign goes up by one
// under the mode; keptOdd is the kept value's last bit.
constexpr bool roundsUp(bool sign, bool keptOdd, const ShiftedOut& cut, FloatRoundMode mode) {
    const bool inexact = cut.roundBit || cut.sticky;
    switch (normalizeMode(mode)) {
        case FloatRoundMode::EVEN:
            return cut.roundBit && (cut.sticky || keptOdd);
        case FloatRoundMode::PINF:
            return !sign && inexact;
        case FloatRoundMode::NINF:
            return sign && inexact;
        default:
            return false;
    }
}

// Rounds the non-zero value (sign) sig * 2^exp into the format by IEEE
// binary rounding, subnormal results included. Bit 0 of sig may carry the
// sticky bit of lower bits already discarded, provided it lies below the
// round bit (callers keep at least two bits below the result's mantissa).
constexpr uint32_t roundPack(const FloatFormat& f, bool sign, uint64_t sig, int exp,
                             FloatRoundMode mode) {
    const int top = 63 - std::countl_zero(sig);
    const int valueExp = top + exp;
    const int minExp = 1 - f.bias;
    const int resultExp = valueExp > minExp ? valueExp : minExp;
    const int shift = (resultExp - f.manBits) - exp;

    const ShiftedOut cut = shift <= 0 ? ShiftedOut{sig << -shift} : shiftOut(sig, shift);

    // Exponent field and mantissa as one number: a carry out of the mantissa
    // raises the exponent, and a subnormal that carries becomes normal.
    int64_t pattern = (static_cast<int64_t>(resultExp + f.bias - 1) << f.manBits) +
                      static_cast<int64_t>(cut.kept);
    if (roundsUp(sign, (pattern & 1) != 0, cut, mode)) ++pattern;
    if ((pattern >> f.manBits) >= static_cast<int64_t>(f.expAllOnes)) {
        return overflowResult(f, sign, mode);
    }
    return signedZero(f, sign) | static_cast<uint32_t>(pattern);
}

// The flush regime's replacement of a rounded result that is subnormal or
// zero while the exact value is not.
constexpr uint32_t flushTiny(const FloatFormat& f, uint32_t rounded, bool sign,
                             FloatRoundMode mode) {
    if (((rounded >> f.manBits) & f.expAllOnes) != 0) return rounded;
    const FloatRoundMode m = normalizeMode(mode);
    if (m == FloatRoundMode::PINF && !sign) return f.smallestNormal();
    if (m == FloatRoundMode::NINF && sign) return f.signMask() | f.smallestNormal();
    return signedZero(f, sign);
}

// An exact-enough sum of two finite non-zero values: sign, significand and
// exponent, with any bits shifted out jammed into bit 0. Returns false when
// the sum is exactly zero.
struct Sum {
    bool sign;
    uint64_t sig;
    int exp;
};

constexpr bool addExact(bool signA, uint64_t sigA, int expA, bool signB, uint64_t sigB, int expB,
                        Sum* out) {
    // Bring both leading bits to bit 62; bit 63 takes the carry of a sum.
    const int shiftA = std::countl_zero(sigA) - 1;
    const int shiftB = std::countl_zero(sigB) - 1;
    sigA <<= shiftA;
    expA -= shiftA;
    sigB <<= shiftB;
    expB -= shiftB;
    if (expA < expB || (expA == expB && sigA < sigB)) {
        std::swap(signA, signB);
        std::swap(sigA, sigB);
        std::swap(expA, expB);
    }
    const int distance = expA - expB;
    uint64_t aligned = 0;
    if (distance == 0) {
        aligned = sigB;
    } else if (distance < 63) {
        aligned = (sigB >> distance) | ((sigB & ((uint64_t{1} << distance) - 1)) != 0 ? 1u : 0u);
    } else {
        aligned = 1;  // sigB is non-zero: it survives only as the sticky bit
    }
    if (signA == signB) {
        out->sig = sigA + aligned;
    } else {
        out->sig = sigA - aligned;
        if (out->sig == 0) return false;
    }
    out->sign = signA;
    out->exp = expA;
    return true;
}

}  // namespace kxtl::softfloat_detail
