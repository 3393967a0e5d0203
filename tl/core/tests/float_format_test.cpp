/*
 * Pins the bit-level behaviour of four floating-point classes and of the free softFloat functions
 * beside them. Inputs and results are mostly given as raw bit patterns, because comparing as
 * floats would hide NaN payloads and the sign of zero. Compile-time checks fix which operators
 * each class offers; template helpers then run tables of patterns through the constants, the
 * classification and the ordering. The formats differ on purpose in several places, such as zeros,
 * NaN widening and missing operators, so a rule seen for one must not be carried over to another.
 */
#include "kxtl/float_format.h"

#include <bit>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kxtl {
namespace {

using fp::BF16;
using fp::F16;
using fp::F24;
using fp::F32;

constexpr FloatRoundMode EVEN = FloatRoundMode::EVEN;
constexpr FloatRoundMode NINF = FloatRoundMode::NINF;

// Which comparison operators each class offers.
template <class T>
constexpr bool hasLess = requires(T a) {
    a < a;
};
template <class T>
constexpr bool hasGreater = requires(T a) {
    a > a;
};
template <class T>
constexpr bool hasLessEqual = requires(T a) {
    a <= a;
};
template <class T>
constexpr bool hasGreaterEqual = requires(T a) {
    a >= a;
};
template <class T>
constexpr bool hasAbs = requires(T a) {
    a.abs();
};
template <class T>
constexpr bool hasMinMax = requires(T a) {
    T::max(a, a);
    T::min(a, a);
};

// F16 has only < and >= while F24 lacks <, which is why later tests swap the operands for these
// two instead of using the missing operator.
static_assert(hasLess<F16> && !hasGreater<F16> && !hasLessEqual<F16> && hasGreaterEqual<F16>);
static_assert(hasLess<BF16> && hasGreater<BF16> && hasLessEqual<BF16> && hasGreaterEqual<BF16>);
static_assert(!hasLess<F24> && hasGreater<F24> && hasLessEqual<F24> && hasGreaterEqual<F24>);
static_assert(hasLess<F32> && hasGreater<F32> && hasLessEqual<F32> && hasGreaterEqual<F32>);
static_assert(!hasAbs<F16> && hasAbs<BF16> && hasAbs<F24> && hasAbs<F32>);
static_assert(!hasMinMax<F16> && hasMinMax<BF16> && hasMinMax<F24> && !hasMinMax<F32>);
// BF16 occupies 4 bytes although its patterns have 16 bits, so an array of BF16 cannot be laid
// over packed 16-bit data.
static_assert(sizeof(F16) == 2 && sizeof(BF16) == 4 && sizeof(F24) == 4 && sizeof(F32) == 4);

// Expected raw patterns of one format, in the order the initialisers below list them.
struct Constants {
    uint32_t fixedNan, posInf, negInf;
    int bias;
    uint32_t max, lowest;
};

template <class T>
void expectConstants(const Constants& c) {
    EXPECT_EQ(T::getFixedNan().bits(), c.fixedNan);
    EXPECT_EQ(T::getPosInf().bits(), c.posInf);
    EXPECT_EQ(T::getNegInf().bits(), c.negInf);
    EXPECT_EQ(T::getInf(false).bits(), c.posInf);
    EXPECT_EQ(T::getInf(true).bits(), c.negInf);
    EXPECT_EQ(T::getBias(), c.bias);
    EXPECT_EQ(T::getMax().bits(), c.max);
    EXPECT_EQ(T::getLowest().bits(), c.lowest);
    EXPECT_EQ(T::getZero(false).bits(), 0u);
    // Clearing the bits of positive infinity from negative infinity leaves the sign bit alone:
    // 0xFC00 & ~0x7C00 is 0x8000, the negative zero.
    EXPECT_EQ(T::getZero(true).bits(), c.negInf & ~c.posInf);
    EXPECT_TRUE(T::getFixedNan().isNan());
}

TEST(FloatFormat, ConstantsOfEveryFormat) {
    // In each row the fixed NaN is positive infinity plus 1, the maximum is positive infinity
    // minus 1, and the lowest value is the maximum with the sign bit set.
    expectConstants<F16>({0x7C01, 0x7C00, 0xFC00, 15, 0x7BFF, 0xFBFF});
    expectConstants<BF16>({0x7F81, 0x7F80, 0xFF80, 127, 0x7F7F, 0xFF7F});
    expectConstants<F24>({0x7F8001, 0x7F8000, 0xFF8000, 127, 0x7F7FFF, 0xFF7FFF});
    expectConstants<F32>({0x7F800001, 0x7F800000, 0xFF800000, 127, 0x7F7FFFFF, 0xFF7FFFFF});
}

TEST(FloatFormat, ConstructionMasksToTheFormat) {
    // The exponent is cut to 5 bits and the mantissa to 10, so each field fills up without
    // spilling over.
    EXPECT_EQ(F16(1, 0x3F, 0x7FF).bits(), 0xFFFFu);
    EXPECT_EQ(F16(2, 0x0F, 0x001).bits(), 0x3C01u);  // only bit 0 of the sign counts
    EXPECT_EQ(BF16(0x12343F80).bits(), 0x3F80u);
    EXPECT_EQ(BF16(1, 0x1FF, 0xFF).bits(), 0xFFFFu);
    EXPECT_EQ(F24(0xFF3F8000).bits(), 0x3F8000u);
    // F24 keeps 15 mantissa bits: 0x18001 becomes 1, the exponent gives 0x3F8000 and the sign
    // 0x800000, together 0xBF8001.
    EXPECT_EQ(F24(1, 0x7F, 0x18001).bits(), 0xBF8001u);
    EXPECT_EQ(F32(0, 0x7F, 0xFFFFFFFF).bits(), 0x3FFFFFFFu);
    EXPECT_EQ(F16().bits(), 0u);
}

TEST(FloatFormat, FieldAccessors) {
    const F16 h(0xBC01);
    EXPECT_EQ(h.getSign(), 1u);
    EXPECT_EQ(h.getExponent(), 15u);
    EXPECT_EQ(h.getMantissa(), 1u);
    EXPECT_EQ(F16(0x3C00).getUnbiasedExponent(), 0);
    // The result is the raw field minus the bias with no special case for subnormals: 0 - 15 is
    // -15, although such values scale with -14.
    EXPECT_EQ(F16(0x0001).getUnbiasedExponent(), -15);
    EXPECT_EQ(F32(0x00000001).getUnbiasedExponent(), -127);
    EXPECT_EQ(F24(0x400000).getUnbiasedExponent(), 1);
    // Infinity is not special either: 255 - 127 gives 128.
    EXPECT_EQ(BF16(0xFF80).getUnbiasedExponent(), 128);
    // Bit 15 of this pattern belongs to the exponent, so the mantissa is 0x7FFF and not 0xFFFF.
    EXPECT_EQ(F24(0x80FFFF).getMantissa(), 0x7FFFu);
}

// A pattern with the answer expected from each predicate; the columns follow the order of these
// fields.
struct ClassCase {
    uint32_t bits;
    bool nan, inf, posInf, negInf, zero, positive, negative, subnormal;
};

template <class T>
void expectClasses(const std::vector<ClassCase>& cases) {
    for (const ClassCase& c : cases) {
        const T v(c.bits);
        // Adds the pattern to the failure message, which would otherwise show only true against
        // false.
        SCOPED_TRACE(fmt::format("{:#x}", c.bits));
        EXPECT_EQ(v.isNan(), c.nan);
        EXPECT_EQ(v.isInf(), c.inf);
        EXPECT_EQ(v.isPosInf(), c.posInf);
        EXPECT_EQ(v.isNegInf(), c.negInf);
        EXPECT_EQ(v.isZero(), c.zero);
        EXPECT_EQ(v.isPositive(), c.positive);
        EXPECT_EQ(v.isNegative(), c.negative);
        EXPECT_EQ(v.isSubnormal(), c.subnormal);
    }
}

// Positive and negative follow the sign bit alone, so a NaN or a zero also counts as one of them.
// Zero is not subnormal; for F16 the subnormals end at 0x03FF and 0x0400 is the first normal
// value.
TEST(FloatFormat, Classification) {
    //                nan    inf    +inf   -inf   zero   pos    neg    sub
    expectClasses<F16>({
        {0x7C01, true, false, false, false, false, true, false, false},
        {0xFE00, true, false, false, false, false, false, true, false},
        {0x7C00, false, true, true, false, false, true, false, false},
        {0xFC00, false, true, false, true, false, false, true, false},
        {0x0000, false, false, false, false, true, true, false, false},
        {0x8000, false, false, false, false, true, false, true, false},
        {0x03FF, false, false, false, false, false, true, false, true},
        {0x8001, false, false, false, false, false, false, true, true},
        {0x0400, false, false, false, false, false, true, false, false},
    });
    expectClasses<F24>({
        {0x7F8001, true, false, false, false, false, true, false, false},
        {0xFF8000, false, true, false, true, false, false, true, false},
        {0x800000, false, false, false, false, true, false, true, false},
        {0x000001, false, false, false, false, false, true, false, true},
    });
    expectClasses<F32>({
        {0xFFC00000, true, false, false, false, false, false, true, false},
        {0x7F800000, false, true, true, false, false, true, false, false},
        {0x80000001, false, false, false, false, false, false, true, true},
    });
    expectClasses<BF16>({
        {0x7FC0, true, false, false, false, false, true, false, false},
        {0x8000, false, false, false, false, true, false, true, false},
        {0x0001, false, false, false, false, false, true, false, true},
    });
}

TEST(FloatFormat, NegAndAbs) {
    // Negation flips the sign bit even of a NaN and leaves the rest of the pattern alone.
    EXPECT_EQ(F32(0x7F800001).neg().bits(), 0xFF800001u);
    EXPECT_EQ(F16(0x3C00).neg().bits(), 0xBC00u);
    EXPECT_EQ(F24(0x000000).neg().bits(), 0x800000u);
    EXPECT_EQ(BF16(0xBF80).neg().bits(), 0x3F80u);
    // abs does more than clear the sign: a NaN becomes the fixed NaN, so 0xFFC00000 gives
    // 0x7F800001 and not 0x7FC00000.
    EXPECT_EQ(F32(0xFFC00000).abs().bits(), 0x7F800001u);
    EXPECT_EQ(F32(0x80000001).abs().bits(), 0x00000001u);
    EXPECT_EQ(F32(0xFF800000).abs().bits(), 0x7F800000u);
    EXPECT_EQ(F24(0xFFC000).abs().bits(), 0x7F8001u);
    EXPECT_EQ(F24(0xBF8000).abs().bits(), 0x3F8000u);
    EXPECT_EQ(BF16(0xFFC1).abs().bits(), 0x7F81u);
    EXPECT_EQ(BF16(0x8000).abs().bits(), 0x0000u);
}

TEST(FloatFormat, OperatorsUseEvenFlushForSumsAndIeeeForProducts) {
    // The operator gives positive infinity for opposite infinities, where the function called with
    // true as its last argument gives the fixed NaN.
    EXPECT_EQ((F16(0x7C00) + F16(0xFC00)).bits(), 0x7C00u);
    EXPECT_EQ(softFloatAddF16(0x7C00, 0xFC00, EVEN, true), 0x7C01);
    EXPECT_EQ((F16(0x7C00) * F16(0x0000)).bits(), 0x7C01u);
    EXPECT_EQ((F16(0x0001) + F16(0x0001)).bits(), 0x0000u);
    // The subnormal operand counts as zero in a sum or difference; the exact result would be
    // 0x03FF.
    EXPECT_EQ((F16(0x0400) - F16(0x0001)).bits(), 0x0400u);
    // Products keep subnormals, so multiplying by one returns the operand unchanged.
    EXPECT_EQ((F16(0x0001) * F16(0x3C00)).bits(), 0x0001u);
    EXPECT_EQ((F16(0x3C00) - F16(0x3C00)).bits(), 0x0000u);
    EXPECT_EQ((F24(0x3F8000) + F24(0x3F8000)).bits(), 0x400000u);
    EXPECT_EQ((F24(0x3F8000) - F24(0x400000)).bits(), 0xBF8000u);
    EXPECT_EQ((F32(0x3F800000) * F32(0x40400000)).bits(), 0x40400000u);
    EXPECT_EQ((BF16(0x3F80) - BF16(0x4000)).bits(), 0xBF80u);
    // A sum past the largest finite value becomes infinity.
    EXPECT_EQ((BF16(0x7F7F) + BF16(0x7F7F)).bits(), 0x7F80u);
}

TEST(FloatFormat, PerFormatWrappers) {
    EXPECT_EQ(softFloatSubF24(0x3F8000, 0x3F8000, EVEN, false), 0x000000u);
    // An exact zero difference is negative when rounding toward negative infinity, and positive
    // under EVEN as in the call above.
    EXPECT_EQ(softFloatSubF32(0x3F800000, 0x3F800000, NINF, true), 0x80000000u);
    EXPECT_EQ(softFloatSubF16(0x3C00, 0x3C00, NINF, true), 0x8000);
    EXPECT_EQ(softFloatSubBF16(0x3F80, 0xBF80, EVEN, true), 0x4000);
    EXPECT_EQ(softFloatAddBF16(0x3F80, 0x3F80, EVEN, false), 0x4000);
    EXPECT_EQ(softFloatMulBF16(0x7F80, 0x0000, EVEN, true), 0x7F81);
    // Just under one times the smallest normal value is subnormal, and with false as the last
    // argument it is flushed to zero.
    EXPECT_EQ(softFloatMulF16(0x3BFF, 0x0400, FloatRoundMode::ZERO, false), 0x0000);
    EXPECT_EQ(softFloatMulF24(0x3F8000, 0xC00000, EVEN, false), 0xC00000u);
    EXPECT_EQ(softFloatAddF24(0x7F7FFF, 0x7F7FFF, EVEN, false), 0x7F8000u);
    EXPECT_EQ(softFloatMulF32(0x00800000, 0x3F000000, EVEN, false), 0x00000000u);
    // 0x33800000 is 2^-24, half a unit in the last place of one. Rounding up gives the next value,
    // where ties to even would return one.
    EXPECT_EQ(softFloatAddF32(0x3F800000, 0x33800000, FloatRoundMode::PINF, true), 0x3F800001u);
    // Results stay within the format's width.
    EXPECT_EQ(softFloatSubF24(0x000000, 0x3F8000, EVEN, false), 0xBF8000u);
    // The stray top byte of the first operand is ignored and does not show up in the result.
    EXPECT_EQ(softFloatMulF24(0xFFBF8000, 0x3F8000, EVEN, false), 0xBF8000u);
}

// The formats widen differently. F16 subnormals keep their value, while those of F32 and BF16
// become zero. A NaN of F16 or F32 turns into an infinity of the same sign, but an F24 NaN stays
// one, its pattern moved up 8 bits: 0x7F8001 becomes 0x7F800100.
TEST(FloatFormat, ToFloatWidensLikeTheHardware) {
    EXPECT_EQ(std::bit_cast<uint32_t>(F16(0x0001).toFloat()), 0x33800000u);  // 2^-24
    EXPECT_EQ(std::bit_cast<uint32_t>(F16(0x7E00).toFloat()), 0x7F800000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(F16(0xBC00).toFloat()), 0xBF800000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(F32(0x00000001).toFloat()), 0x00000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(F32(0xFFC00000).toFloat()), 0xFF800000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(F32(0x40490FDB).toFloat()), 0x40490FDBu);
    EXPECT_EQ(std::bit_cast<uint32_t>(BF16(0x0001).toFloat()), 0x00000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(BF16(0x3F81).toFloat()), 0x3F810000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(F24(0x7F8001).toFloat()), 0x7F800100u);
    EXPECT_EQ(std::bit_cast<uint32_t>(F24(0x3F8001).toFloat()), 0x3F800100u);
}

TEST(FloatFormat, NanComparesFalseEverywhere) {
    const F32 nan(0x7FC00000);
    EXPECT_FALSE(nan < nan);
    EXPECT_FALSE(nan > nan);
    EXPECT_FALSE(nan == nan);
    // Unlike built-in floats, where NaN != NaN is true, this is false, so != cannot be written as
    // the negation of ==.
    EXPECT_FALSE(nan != nan);
    EXPECT_FALSE(nan <= nan);
    EXPECT_FALSE(nan >= nan);
    const F32 one(0x3F800000);
    // The comparisons are joined with ||, so a single true one fails the check.
    EXPECT_FALSE(nan < one || one < nan || nan == one || nan != one || nan >= one || one <= nan);
    const F16 h(0xFC01);
    const F16 hOne(0x3C00);
    EXPECT_FALSE(h < hOne || hOne < h || h == hOne || h != hOne || h >= hOne || hOne >= h);
    const F24 f(0x7F8001);
    const F24 fOne(0x3F8000);
    EXPECT_FALSE(f > fOne || fOne > f || f == fOne || f != fOne || f <= fOne || fOne >= f);
    const BF16 b(0xFF81);
    const BF16 bOne(0x3F80);
    EXPECT_FALSE(b < bOne || b > bOne || b == bOne || b != bOne || b <= bOne || b >= bOne);
    // The flag concerns zeros only and must not change the answer for a NaN on either side.
    for (bool zerosEqual : {false, true}) {
        EXPECT_FALSE(softFloatLessF16(0x7C01, 0x3C00, zerosEqual));
        EXPECT_FALSE(softFloatLessF16(0xFC00, 0xFE00, zerosEqual));
        EXPECT_FALSE(softFloatLessBF16(0xFFC0, 0x3F80, zerosEqual));
        EXPECT_FALSE(softFloatLessF24(0x3F8000, 0x7FC000, zerosEqual));
        EXPECT_FALSE(softFloatLessF32(0xFF800001, 0x7F800000, zerosEqual));
    }
}

TEST(FloatFormat, SignedZeros) {
    // Equal zeros in fp16, bf16 and fp32.
    EXPECT_TRUE(F32(0x80000000) == F32(0x00000000));
    // Equal zeros rule out < as well, although the sign bits differ.
    EXPECT_FALSE(F32(0x80000000) < F32(0x00000000));
    EXPECT_FALSE(F32(0x80000000) != F32(0x00000000));
    EXPECT_TRUE(F32(0x80000000) >= F32(0x00000000));
    EXPECT_TRUE(F16(0x8000) == F16(0x0000));
    EXPECT_FALSE(F16(0x8000) < F16(0x0000));
    EXPECT_TRUE(BF16(0x0000) <= BF16(0x8000));
    // Ordered zeros in fp24.
    const F24 pos(0x000000);
    // The F24 operators put negative zero strictly below positive zero, so exactly one of > and <=
    // holds for the pair.
    const F24 neg(0x800000);
    EXPECT_FALSE(pos == neg);
    EXPECT_TRUE(pos != neg);
    EXPECT_TRUE(pos > neg);
    EXPECT_FALSE(pos <= neg);
    EXPECT_FALSE(neg >= pos);
    EXPECT_TRUE(neg <= pos);
    EXPECT_TRUE(softFloatLessF24(0x800000, 0x000000, false));
    // The less wrappers choose.
    EXPECT_TRUE(softFloatLessF16(0x8000, 0x0000, false));
    // The last argument decides for the function: true treats both zeros as equal, false puts the
    // negative one first.
    EXPECT_FALSE(softFloatLessF16(0x8000, 0x0000, true));
    EXPECT_FALSE(softFloatLessF16(0x0000, 0x8000, false));
    EXPECT_FALSE(softFloatLessF32(0x80000000, 0x00000000, true));
    EXPECT_TRUE(softFloatLessF32(0x80000000, 0x00000000, false));
    EXPECT_TRUE(softFloatLessF16(0x0001, 0x0002, false));
    // Only true zeros are merged by the flag; subnormals still compare by value.
    EXPECT_TRUE(softFloatLessF16(0x0001, 0x0002, true));
}

// The order of values over patterns listed from lowest to highest: every
// comparison must agree with the positions in the list.
template <class T>
void expectOrder(const std::vector<uint32_t>& ascending, bool zerosEqual,
                 bool (*less)(uint32_t, uint32_t, bool)) {
    // Asks the format under test, since the sign bit that separates the two zeros sits elsewhere
    // in each width.
    auto isZero = [](uint32_t bits) { return T(bits).isZero(); };
    for (size_t i = 0; i < ascending.size(); ++i) {
        // Runs over all ordered pairs, including a pattern with itself, where less must be false.
        // The list must not repeat a pattern, or equal values would be expected to differ.
        for (size_t j = 0; j < ascending.size(); ++j) {
            const uint32_t a = ascending[i];
            const uint32_t b = ascending[j];
            const bool sameZero = isZero(a) && isZero(b);
            // Both zeros stand in the list, negative first. With zerosEqual neither is less than
            // the other; otherwise their positions decide as for other pairs.
            const bool expectedLess = sameZero ? (!zerosEqual && i < j) : i < j;
            EXPECT_EQ(less(a, b, zerosEqual), expectedLess)
                << fmt::format("{:#x} < {:#x} zerosEqual {}", a, b, zerosEqual);
        }
    }
}

TEST(FloatFormat, LessOrdersValuesAcrossSignsSubnormalsAndInfinities) {
    // Among negative values a larger pattern means a lower value, so the list falls from 0xFC00 to
    // 0x8000 and then climbs from 0x0000 to 0x7C00.
    const std::vector<uint32_t> f16 = {0xFC00, 0xFBFF, 0xBC01, 0xBC00, 0x8400, 0x83FF,
                                       0x8001, 0x8000, 0x0000, 0x0001, 0x03FF, 0x0400,
                                       0x3C00, 0x3C01, 0x7BFF, 0x7C00};
    const std::vector<uint32_t> f24 = {0xFF8000, 0xFF7FFF, 0xBF8000, 0x800001, 0x800000,
                                       0x000000, 0x000001, 0x7F7FFF, 0x7F8000};
    const std::vector<uint32_t> f32 = {0xFF800000, 0xC0000000, 0xBF800000, 0x80000001, 0x80000000,
                                       0x00000000, 0x007FFFFF, 0x00800000, 0x7F7FFFFF, 0x7F800000};
    const std::vector<uint32_t> bf16 = {0xFF80, 0xBF81, 0xBF80, 0x8001, 0x8000,
                                        0x0000, 0x0080, 0x3F80, 0x7F80};
    // The 16-bit functions take uint16_t, so these lambdas adapt them to the function pointer type
    // of expectOrder; the F24 and F32 functions fit as they are.
    auto lessF16 = [](uint32_t a, uint32_t b, bool z) {
        return softFloatLessF16(static_cast<uint16_t>(a), static_cast<uint16_t>(b), z);
    };
    auto lessBF16 = [](uint32_t a, uint32_t b, bool z) {
        return softFloatLessBF16(static_cast<uint16_t>(a), static_cast<uint16_t>(b), z);
    };
    for (bool zerosEqual : {false, true}) {
        expectOrder<F16>(f16, zerosEqual, lessF16);
        expectOrder<BF16>(bf16, zerosEqual, lessBF16);
        expectOrder<F24>(f24, zerosEqual, softFloatLessF24);
        expectOrder<F32>(f32, zerosEqual, softFloatLessF32);
    }
    // The class operators follow the same order.
    for (size_t i = 0; i + 1 < f32.size(); ++i) {
        const F32 lo(f32[i]);
        const F32 hi(f32[i + 1]);
        const bool zeros = lo.isZero() && hi.isZero();
        EXPECT_EQ(lo < hi, !zeros);
        EXPECT_EQ(hi > lo, !zeros);
        EXPECT_TRUE(lo <= hi);
        EXPECT_TRUE(hi >= lo);
        // Both directions hold at once only for equal values, which in this list means the pair of
        // zeros.
        EXPECT_EQ(hi >= lo && lo >= hi, zeros);
    }
    // No exception for zeros in this loop, since the F24 operators order them strictly.
    for (size_t i = 0; i + 1 < f24.size(); ++i) {
        const F24 lo(f24[i]);
        const F24 hi(f24[i + 1]);
        EXPECT_TRUE(hi > lo) << fmt::format("{:#x}", f24[i]);
        EXPECT_FALSE(lo > hi);
        EXPECT_TRUE(lo <= hi);
        EXPECT_FALSE(lo >= hi);
        EXPECT_TRUE(lo != hi);
    }
    // Limited to the operators F16 has, so "not greater" is checked as lo >= hi being false
    // outside the zeros.
    for (size_t i = 0; i + 1 < f16.size(); ++i) {
        const F16 lo(f16[i]);
        const F16 hi(f16[i + 1]);
        const bool zeros = lo.isZero() && hi.isZero();
        EXPECT_EQ(lo < hi, !zeros);
        EXPECT_TRUE(hi >= lo);
        EXPECT_EQ(lo >= hi, zeros);
        EXPECT_EQ(lo == hi, zeros);
    }
}

TEST(FloatFormat, MaxAndMin) {
    // The sign of zero counts here although BF16 compares zeros as equal: max returns the positive
    // one and min the negative one, in either argument order.
    EXPECT_EQ(BF16::max(BF16(0x8000), BF16(0x0000)).bits(), 0x0000u);
    EXPECT_EQ(BF16::max(BF16(0x0000), BF16(0x8000)).bits(), 0x0000u);
    EXPECT_EQ(BF16::min(BF16(0x8000), BF16(0x0000)).bits(), 0x8000u);
    EXPECT_EQ(BF16::min(BF16(0x0000), BF16(0x8000)).bits(), 0x8000u);
    EXPECT_EQ(BF16::max(BF16(0x3F80), BF16(0xFF80)).bits(), 0x3F80u);
    EXPECT_EQ(BF16::min(BF16(0x3F80), BF16(0xFF80)).bits(), 0xFF80u);
    // A NaN on either side wins and comes back as the fixed NaN, whatever its sign or payload was.
    EXPECT_EQ(BF16::max(BF16(0xFFC0), BF16(0x3F80)).bits(), 0x7F81u);
    EXPECT_EQ(BF16::min(BF16(0x3F80), BF16(0x7F80 | 0x20)).bits(), 0x7F81u);
    EXPECT_EQ(F24::max(F24(0x3F8000), F24(0x7F8001)).bits(), 0x7F8001u);
    EXPECT_EQ(F24::max(F24(0xFFC000), F24(0x3F8000)).bits(), 0x7F8001u);
    // The smallest subnormal is returned unchanged and not flushed to zero.
    EXPECT_EQ(F24::min(F24(0x3F8000), F24(0x000001)).bits(), 0x000001u);
    EXPECT_EQ(F24::max(F24(0x800000), F24(0x000000)).bits(), 0x000000u);
    EXPECT_EQ(F24::min(F24(0x000000), F24(0x800000)).bits(), 0x800000u);
    EXPECT_EQ(F24::max(F24(0xFF8000), F24(0xBF8000)).bits(), 0xBF8000u);
}

}  // namespace
}  // namespace kxtl
