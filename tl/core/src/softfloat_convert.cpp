/*
 * Converts bit patterns between float formats and to and from integers of up to 32 bits, and
 * computes reciprocals. convert holds the table of supported source and destination pairs;
 * softFloatConvert wraps it, and for a pair outside the table prints a message and writes 0. The
 * reciprocal widens to fp32, divides integer significands there and narrows through
 * softFloatConvert. The last four functions take a native float and pass its bits to the same
 * path.
 */
#include <bit>
#include <cstdio>

#include "kxtl/softfloat.h"
#include "softfloat_detail.h"

namespace kxtl {

using namespace softfloat_detail;

namespace {

void reportNotSupported() {
    std::fputs("NOT SUPPORTED\n", stdout);
    std::fflush(stdout);
}

// A value carried into another format: zeros keep their sign, infinities and
// NaNs become the infinity of the sign, and a finite value is rounded under
// the mode. A subnormal source is kept, or read as the zero of its sign.
uint32_t reformat(const FloatFormat& from, const FloatFormat& to, uint32_t bits,
                  FloatRoundMode mode, bool flushSubnormal) {
    const Unpacked u = unpack(from, bits);
    switch (u.cls) {
        case FloatClass::Subnormal:
            // A kept subnormal leaves the switch for roundPack, which finds its leading bit: fp16
            // 0x0001 is 1 * 2^-24 and becomes fp32 0x33800000.
            if (!flushSubnormal) break;
            [[fallthrough]];
        case FloatClass::Zero:
            return signedZero(to, u.sign);
        case FloatClass::Infinity:
        case FloatClass::NaN:
            return signedInf(to, u.sign);
        default:
            break;
    }
    return roundPack(to, u.sign, u.sig, u.exp, mode);
}

// fp16 to fp32 keeps every finite value; a NaN becomes an infinity.
uint32_t f16ToF32(uint32_t bits) {
    // The conversion is exact, so the mode passed here has no effect.
    return reformat(kF16, kF32, bits, FloatRoundMode::EVEN, false);
}

// Exponent all ones becomes the infinity of the sign, exponent 0 the zero of
// the sign; everything else is kept.
uint32_t canonicalize(const FloatFormat& f, uint32_t bits) {
    const Unpacked u = unpack(f, bits);
    switch (u.cls) {
        case FloatClass::Zero:
        case FloatClass::Subnormal:
            return signedZero(f, u.sign);
        case FloatClass::Infinity:
        case FloatClass::NaN:
            return signedInf(f, u.sign);
        default:
            return bits & f.mask;
    }
}

// fp32 subnormals become zeros before rounding, even under PINF or NINF. Under EVEN a tie goes to
// the even pattern: 0x3F808000 gives 0x3F80, 0x3F818000 gives 0x3F82.
uint32_t f32ToBF16(uint32_t bits, FloatRoundMode mode) {
    return reformat(kF32, kBF16, bits, mode, true);
}

uint32_t f32ToF16(uint32_t bits, FloatRoundMode mode, bool carryToZero) {
    const Unpacked u = unpack(kF32, bits);
    // Magnitudes from 2^16 up, infinities and NaNs saturate under every mode.
    if (u.expField >= 143) return signedInf(kF16, u.sign);
    // Taken before rounding, so an fp32 subnormal does not become the smallest fp16 subnormal
    // under PINF or NINF.
    if (u.expField == 0) return signedZero(kF16, u.sign);
    // Values between 65504 and 2^16 still get here, and the mode decides: 65520 becomes infinity
    // under EVEN but 65504 under ZERO.
    const uint32_t rounded = roundPack(kF16, u.sign, u.sig, u.exp, mode);
    // Below 2^-14 the result is subnormal unless rounding carried it into the
    // smallest normal, which the flag turns into a zero.
    if (carryToZero && u.expField <= 112 && (rounded & ~kF16.signMask()) == kF16.smallestNormal()) {
        return signedZero(kF16, u.sign);
    }
    return rounded;
}

// fp16 subnormals are kept because they are normal numbers in bf16; just the mantissa is rounded.
uint32_t f16ToBF16(uint32_t bits, FloatRoundMode mode) {
    return reformat(kF16, kBF16, bits, mode, false);
}

// Returns false and leaves *out untouched when the pair is not supported. carryToZero affects fp32
// to fp16 alone, and the mode matters only where a case passes it on.
bool convert(uint32_t srcCode, uint32_t bits, uint32_t dstCode, FloatRoundMode mode,
             bool carryToZero, uint32_t* out) {
    switch (srcCode) {
        case kFloatCodeF16:
            // Stray upper bits must go first, because the fp16 to fp16 case can return bits as
            // they are.
            bits &= kF16.mask;
            switch (dstCode) {
                case kFloatCodeF32:
                    *out = f16ToF32(bits);
                    return true;
                case kFloatCodeBF16:
                    *out = f16ToBF16(bits, mode);
                    return true;
                // Unlike canonicalize, this keeps subnormals and replaces only patterns whose
                // exponent is all ones.
                case kFloatCodeF16:
                    *out = ((bits >> kF16.manBits) & kF16.expAllOnes) == kF16.expAllOnes
                               ? signedInf(kF16, (bits >> kF16.signBit) & 1u)
                               : bits;
                    return true;
                default:
                    return false;
            }
        case kFloatCodeBF16:
            bits &= kBF16.mask;
            switch (dstCode) {
                // A bf16 pattern is the upper half of an fp32 one: 0x3F80 becomes 0x3F800000.
                case kFloatCodeF32:
                    *out = canonicalize(kBF16, bits) << 16;
                    return true;
                case kFloatCodeBF16:
                    *out = canonicalize(kBF16, bits);
                    return true;
                // The shift gives the same value in fp32, so the one rounding is that of f32ToF16.
                case kFloatCodeF16:
                    *out = f32ToF16(bits << 16, mode, false);
                    return true;
                default:
                    return false;
            }
        case kFloatCodeF24:
            if (dstCode != kFloatCodeF32) return false;
            *out = (bits & kF24.mask) << 8;
            return true;
        case kFloatCodeF32:
            switch (dstCode) {
                case kFloatCodeF24:
                    *out = bits >> 8;
                    return true;  // truncates, whatever the mode
                case kFloatCodeF32:
                    *out = canonicalize(kF32, bits);
                    return true;
                case kFloatCodeBF16:
                    *out = f32ToBF16(bits, mode);
                    return true;
                case kFloatCodeF16:
                    *out = f32ToF16(bits, mode, carryToZero);
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

// Integer code: signedness in bits 15..8, width in bits 7..0.
struct IntFormat {
    bool isSigned;
    int width;
    // Inclusive bounds, held in 64 bits so that both -2^31 and 2^32 - 1 fit.
    int64_t lower;
    int64_t upper;
};

// A signedness field other than 1 means unsigned, and a width of 0 or above 32 is read as 32. Code
// 0x0108 gives a signed 8-bit range of -128 to 127.
IntFormat intFormat(uint32_t intCode) {
    IntFormat i{};
    i.isSigned = ((intCode >> 8) & 0xFF) == 1;
    i.width = static_cast<int>(intCode & 0xFF);
    if (i.width <= 0 || i.width > 32) i.width = 32;
    if (i.isSigned) {
        i.lower = -(int64_t{1} << (i.width - 1));
        i.upper = (int64_t{1} << (i.width - 1)) - 1;
    } else {
        i.lower = 0;
        i.upper = (int64_t{1} << i.width) - 1;
    }
    return i;
}

// Rounds the magnitude sig * 2^exp to an integer; saturates at 2^32.
uint64_t roundToIntegerMagnitude(bool sign, uint64_t sig, int exp, FloatRoundMode mode) {
    // 2^32 lies above the upper bound of every width up to 32, so the caller's clamp still sees an
    // overflow.
    constexpr uint64_t kSaturated = uint64_t{1} << 32;
    if (exp >= 0) {
        // The exponent test comes first to keep the shift below 32; sig is non-zero, so an
        // exponent of 32 or more is already saturated.
        if (exp >= 32 || (sig << exp) >= kSaturated) return kSaturated;
        return sig << exp;
    }
    const ShiftedOut cut = shiftOut(sig, -exp);
    // For fp32 2.5, sig is 0xA00000 and exp is -22: 2 is kept and the round bit is set with
    // nothing below it. EVEN stays at 2, PINF goes to 3.
    const uint64_t kept = cut.kept + (roundsUp(sign, (cut.kept & 1) != 0, cut, mode) ? 1 : 0);
    return kept < kSaturated ? kept : kSaturated;
}

// 1 / x in IEEE single precision, round to nearest even.
uint32_t reciprocalF32(uint32_t bits) {
    const Unpacked u = unpack(kF32, bits);
    switch (u.cls) {
        case FloatClass::NaN:
            return bits | (1u << 22);  // quietened, payload kept
        case FloatClass::Infinity:
            return signedZero(kF32, u.sign);
        case FloatClass::Zero:
            return signedInf(kF32, u.sign);
        default:
            break;
    }
    // 1 / (sig * 2^exp) = (2^k / sig) * 2^(-k - exp); a quotient of at least
    // 40 bits with the remainder as sticky rounds correctly.
    constexpr int k = 63;
    const uint64_t dividend = uint64_t{1} << k;
    uint64_t quotient = dividend / u.sig;
    const uint64_t remainder = dividend % u.sig;
    // The quotient moves up one bit to make room for the sticky bit, which the extra -1 in the
    // exponent below pays back. For x = 2, sig is 2^23 and exp is -22, so the shifted quotient
    // 2^41 with exponent -42 is 0.5.
    quotient = (quotient << 1) | (remainder != 0 ? 1u : 0u);
    return roundPack(kF32, u.sign, quotient, -k - u.exp - 1, FloatRoundMode::EVEN);
}

}  // namespace

void softFloatConvert(uint32_t srcCode, uint32_t bits, uint32_t dstCode, FloatRoundMode mode,
                      uint32_t* out, bool carryToZero) {
    if (!convert(srcCode, bits, dstCode, mode, carryToZero, out)) {
        reportNotSupported();
        *out = 0;
    }
}

void softIntToFloat(uint32_t intCode, uint32_t value, uint32_t dstCode, FloatRoundMode mode,
                    uint32_t* out) {
    const FloatFormat* f = findFormat(dstCode);
    if (f == nullptr) {
        *out = 0;
        return;
    }
    const IntFormat i = intFormat(intCode);
    // Width 32 is split off because shifting a 32-bit one by 32 is undefined.
    const uint64_t low = i.width == 32 ? value : value & ((uint32_t{1} << i.width) - 1);
    bool sign = false;
    uint64_t magnitude = low;
    if (i.isSigned && ((low >> (i.width - 1)) & 1u)) {
        sign = true;
        // Two's complement negation in 64 bits, so the lowest value does not overflow: signed
        // 8-bit 0x80 gives 256 - 128 = 128, hence -128.
        magnitude = (uint64_t{1} << i.width) - low;
    }
    // roundPack needs a non-zero significand; integer zero becomes +0.
    if (magnitude == 0) {
        *out = 0;
        return;
    }
    *out = roundPack(*f, sign, magnitude, 0, mode);
}

// Out-of-range values saturate at the bounds of the integer type. A negative result is written
// sign-extended to 32 bits, so -1 in a signed 8-bit type is 0xFFFFFFFF.
void softFloatToInt(uint32_t srcCode, uint32_t bits, uint32_t intCode, FloatRoundMode mode,
                    uint32_t* out, bool subnormals) {
    const FloatFormat* f = findFormat(srcCode);
    if (f == nullptr) {
        *out = 0;
        return;
    }
    const IntFormat i = intFormat(intCode);
    const Unpacked u = unpack(*f, bits);
    int64_t result = 0;
    switch (u.cls) {
        case FloatClass::Infinity:
        case FloatClass::NaN:
            // NaN is not told apart from infinity: its sign bit picks the bound.
            result = u.sign ? i.lower : i.upper;
            break;
        case FloatClass::Zero:
            result = 0;
            break;
        case FloatClass::Subnormal:
            // A flushed subnormal leaves result at 0, even where the mode would round it away from
            // zero.
            if (!subnormals) break;
            [[fallthrough]];
        case FloatClass::Normal: {
            const uint64_t magnitude = roundToIntegerMagnitude(u.sign, u.sig, u.exp, mode);
            result = u.sign ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
            // Clamping follows rounding: 300 becomes 127 for signed 8-bit, and -3 becomes 0 for an
            // unsigned type.
            if (result < i.lower) result = i.lower;
            if (result > i.upper) result = i.upper;
            break;
        }
    }
    *out = static_cast<uint32_t>(result);
}

void softFloatReciprocal(uint32_t code, uint32_t bits, uint32_t* out) {
    // Widened to single precision as a conversion would, divided there and
    // rounded back to nearest even.
    uint32_t wide = 0;
    if (!convert(code, bits, kFloatCodeF32, FloatRoundMode::EVEN, false, &wide)) {
        reportNotSupported();
    }
    // For fp16 2.0, 0x4000 widens to 0x40000000, its reciprocal is 0x3F000000, and that narrows to
    // 0x3800.
    softFloatConvert(kFloatCodeF32, reciprocalF32(wide), code, FloatRoundMode::EVEN, out, false);
}

uint16_t softFloatF32ToF16(float x) {
    uint32_t out = 0;
    softFloatConvert(kFloatCodeF32, std::bit_cast<uint32_t>(x), kFloatCodeF16, FloatRoundMode::EVEN,
                     &out, false);
    return static_cast<uint16_t>(out);
}

uint16_t softFloatF32ToBF16(float x) {
    uint32_t out = 0;
    softFloatConvert(kFloatCodeF32, std::bit_cast<uint32_t>(x), kFloatCodeBF16,
                     FloatRoundMode::EVEN, &out, false);
    return static_cast<uint16_t>(out);
}

// The low 8 bits are cut off, not rounded, although EVEN is passed.
uint32_t softFloatF32ToF24(float x) {
    uint32_t out = 0;
    softFloatConvert(kFloatCodeF32, std::bit_cast<uint32_t>(x), kFloatCodeF24, FloatRoundMode::EVEN,
                     &out, false);
    return out & kF24.mask;
}

// Subnormals come back as signed zeros and NaNs as signed infinities; other values keep their
// bits.
uint32_t softFloatCanonF32(float x) {
    uint32_t out = 0;
    softFloatConvert(kFloatCodeF32, std::bit_cast<uint32_t>(x), kFloatCodeF32, FloatRoundMode::EVEN,
                     &out, false);
    return out;
}

}  // namespace kxtl
