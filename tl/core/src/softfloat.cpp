/*
 * Adds, multiplies and does fused multiply-add on raw bit patterns. An entry point looks up its
 * format code, writes 0 when the code is unknown, and otherwise unpacks the operands into sign,
 * significand and exponent. Infinities, NaNs and zeros are settled first, because addExact and
 * roundPack need non-zero finite values. Add and multiply have an IEEE form and a flush form; the
 * latter reads subnormals as zeros and NaNs as infinities, and passes its rounded results through
 * flushTiny.
 */
#include "kxtl/softfloat.h"

#include "softfloat_detail.h"

namespace kxtl {

using namespace softfloat_detail;

namespace {

// The zero that an exactly cancelling sum gives: +0, or -0 toward negative.
uint32_t cancelledZero(const FloatFormat& f, FloatRoundMode mode) {
    return signedZero(f, normalizeMode(mode) == FloatRoundMode::NINF);
}

// Both operands must be finite and at most one may be zero. When isZeroSum is set, the returned 0
// is a placeholder and the caller chooses the sign of the zero.
uint32_t roundSum(const FloatFormat& f, const Unpacked& a, const Unpacked& b, FloatRoundMode mode,
                  bool* isZeroSum) {
    Sum sum{};
    // addExact moves each leading bit to bit 62, and a zero significand has none, so a lone
    // non-zero operand is rounded directly.
    if (isZero(a) || isZero(b)) {
        const Unpacked& value = isZero(a) ? b : a;
        *isZeroSum = false;
        return roundPack(f, value.sign, value.sig, value.exp, mode);
    }
    if (!addExact(a.sign, a.sig, a.exp, b.sign, b.sig, b.exp, &sum)) {
        *isZeroSum = true;
        return 0;
    }
    *isZeroSum = false;
    return roundPack(f, sum.sign, sum.sig, sum.exp, mode);
}

uint32_t addIeee(const FloatFormat& f, uint32_t bitsA, uint32_t bitsB, FloatRoundMode mode) {
    const Unpacked a = unpack(f, bitsA);
    const Unpacked b = unpack(f, bitsB);
    // The NaN result is a fixed pattern: the operand's sign and payload are dropped.
    if (a.cls == FloatClass::NaN || b.cls == FloatClass::NaN) return f.fixedNan();
    if (a.cls == FloatClass::Infinity && b.cls == FloatClass::Infinity) {
        return a.sign == b.sign ? signedInf(f, a.sign) : f.fixedNan();
    }
    if (a.cls == FloatClass::Infinity) return signedInf(f, a.sign);
    if (b.cls == FloatClass::Infinity) return signedInf(f, b.sign);
    if (isZero(a) && isZero(b)) {
        // The hardware gives +0 for every zero sum outside NINF, -0 + -0 included.
        const bool negative = normalizeMode(mode) == FloatRoundMode::NINF && (a.sign || b.sign);
        return signedZero(f, negative);
    }
    bool zeroSum = false;
    const uint32_t rounded = roundSum(f, a, b, mode, &zeroSum);
    return zeroSum ? cancelledZero(f, mode) : rounded;
}

// Differs from addIeee in its special cases: there is no NaN outcome, opposite infinities give
// +infinity, and -0 + -0 stays -0 under every mode.
uint32_t addFlush(const FloatFormat& f, uint32_t bitsA, uint32_t bitsB, FloatRoundMode mode) {
    const Unpacked a = unpackFlush(f, bitsA);
    const Unpacked b = unpackFlush(f, bitsB);
    if (a.cls == FloatClass::Infinity && b.cls == FloatClass::Infinity) {
        return a.sign == b.sign ? signedInf(f, a.sign) : f.posInf();
    }
    if (a.cls == FloatClass::Infinity) return signedInf(f, a.sign);
    if (b.cls == FloatClass::Infinity) return signedInf(f, b.sign);
    if (isZero(a) && isZero(b)) {
        return a.sign == b.sign ? signedZero(f, a.sign) : cancelledZero(f, mode);
    }
    bool zeroSum = false;
    const uint32_t rounded = roundSum(f, a, b, mode, &zeroSum);
    if (zeroSum) return cancelledZero(f, mode);
    // roundPack keeps the sign bit even when the result rounds to zero, so the sign of the exact
    // sum can be read back here. In fp32, 1.5 * 2^-126 - 2^-126 gives the subnormal 2^-127, which
    // flushTiny turns into 2^-126 under PINF and +0 under the other modes.
    const bool sign = (rounded >> f.signBit) & 1u;
    return flushTiny(f, rounded, sign, mode);
}

uint32_t mulIeee(const FloatFormat& f, uint32_t bitsA, uint32_t bitsB, FloatRoundMode mode) {
    const Unpacked a = unpack(f, bitsA);
    const Unpacked b = unpack(f, bitsB);
    const bool sign = a.sign != b.sign;
    if (a.cls == FloatClass::NaN || b.cls == FloatClass::NaN) return f.fixedNan();
    if (a.cls == FloatClass::Infinity || b.cls == FloatClass::Infinity) {
        return isZero(a) || isZero(b) ? f.fixedNan() : signedInf(f, sign);
    }
    if (isZero(a) || isZero(b)) return signedZero(f, sign);
    // Two 24-bit fp32 significands give at most 48 bits, so the product is exact and is rounded
    // once: 1.5 * 1.5 is 2.25 * 2^46 with exponent -46.
    return roundPack(f, sign, a.sig * b.sig, a.exp + b.exp, mode);
}

uint32_t mulFlush(const FloatFormat& f, uint32_t bitsA, uint32_t bitsB, FloatRoundMode mode) {
    const Unpacked a = unpackFlush(f, bitsA);
    const Unpacked b = unpackFlush(f, bitsB);
    const bool sign = a.sign != b.sign;
    if (a.cls == FloatClass::Infinity || b.cls == FloatClass::Infinity) {
        // Infinity times zero gives +infinity whatever the operand signs.
        return isZero(a) || isZero(b) ? f.posInf() : signedInf(f, sign);
    }
    if (isZero(a) || isZero(b)) return signedZero(f, sign);
    return flushTiny(f, roundPack(f, sign, a.sig * b.sig, a.exp + b.exp, mode), sign, mode);
}

}  // namespace

void softFloatAdd(uint32_t a, uint32_t b, FloatRoundMode mode, uint32_t code, uint32_t* out,
                  bool ieee) {
    const FloatFormat* f = findFormat(code);
    if (f == nullptr) {
        *out = 0;
        return;
    }
    *out = ieee ? addIeee(*f, a, b, mode) : addFlush(*f, a, b, mode);
}

void softFloatMul(uint32_t a, uint32_t b, FloatRoundMode mode, uint32_t code, uint32_t* out,
                  bool ieee) {
    const FloatFormat* f = findFormat(code);
    if (f == nullptr) {
        *out = 0;
        return;
    }
    *out = ieee ? mulIeee(*f, a, b, mode) : mulFlush(*f, a, b, mode);
}

// The multiplicands are read in mulCode, the accumulator and the result are in accCode. The
// product is never rounded on its own; the single rounding happens in the accumulator format.
void softFloatFma(uint32_t bitsA, uint32_t bitsB, uint32_t bitsC, FloatRoundMode mode,
                  uint32_t mulCode, uint32_t accCode, uint32_t* out, bool subnormals) {
    const FloatFormat* mf = findFormat(mulCode);
    const FloatFormat* af = findFormat(accCode);
    if (mf == nullptr || af == nullptr) {
        *out = 0;
        return;
    }
    const FloatFormat& acc = *af;
    // Multiplicands keep their NaN/infinity distinction here; the rules
    // below decide what each means in either setting.
    Unpacked a = unpack(*mf, bitsA);
    Unpacked b = unpack(*mf, bitsB);
    if (!subnormals) {
        a = unpackFlush(*mf, bitsA);
        b = unpackFlush(*mf, bitsB);
    }
    // The accumulator's subnormals are always zeros.
    Unpacked c = unpack(acc, bitsC);
    if (c.cls == FloatClass::Subnormal) {
        c.cls = FloatClass::Zero;
        c.sig = 0;
    }
    // An accumulator NaN is treated as the infinity of its sign from here on.
    const bool cAllOnes = c.cls == FloatClass::Infinity || c.cls == FloatClass::NaN;
    const bool sign = a.sign != b.sign;

    const bool aAllOnes = a.cls == FloatClass::Infinity || a.cls == FloatClass::NaN;
    const bool bAllOnes = b.cls == FloatClass::Infinity || b.cls == FloatClass::NaN;
    if (aAllOnes || bAllOnes) {
        // With subnormals on, a NaN multiplicand or infinity times zero gives +infinity. With them
        // off, infinity times zero takes the product's sign unless the accumulator is an opposite
        // infinity.
        if (subnormals &&
            (a.cls == FloatClass::NaN || b.cls == FloatClass::NaN || isZero(a) || isZero(b))) {
            *out = acc.posInf();
            return;
        }
        *out = cAllOnes && c.sign != sign ? acc.posInf() : signedInf(acc, sign);
        return;
    }
    if (cAllOnes) {
        *out = overflowResult(acc, c.sign, mode);
        return;
    }

    const bool productZero = isZero(a) || isZero(b);
    if (productZero && isZero(c)) {
        *out = sign == c.sign ? signedZero(acc, sign) : cancelledZero(acc, mode);
        return;
    }
    // c is normal at this point and already in the accumulator format, so roundPack returns its
    // own pattern under every mode.
    if (productZero) {
        *out = roundPack(acc, c.sign, c.sig, c.exp, mode);
        return;
    }
    const uint64_t productSig = a.sig * b.sig;
    const int productExp = a.exp + b.exp;
    if (isZero(c)) {
        *out = roundPack(acc, sign, productSig, productExp, mode);
        return;
    }
    Sum sum{};
    if (!addExact(sign, productSig, productExp, c.sign, c.sig, c.exp, &sum)) {
        *out = cancelledZero(acc, mode);
        return;
    }
    *out = roundPack(acc, sum.sign, sum.sig, sum.exp, mode);
}

}  // namespace kxtl
