// What each binary kernel computes per element: the edge cases of its rule
// (zero divisors, infinities, NaNs, signed zeros, flushing, saturation,
// shift counts), bit for bit.
#include <gtest/gtest.h>

#include <limits>

#include "binary_rules.h"
#include "binary_support.h"

namespace kxtl::m30vpu::test {
namespace {

// The kernel is part of the row, so one table can mix operations. Bits is an unsigned pattern for
// the float types and the signed value itself for si16 and si32.
template <typename Bits> struct Case {
  const char *what;
  BinaryKernel kernel;
  Bits a, b, out;
};

template <typename Element, typename Bits> void expectCases(const std::vector<Case<Bits>> &cases) {
  // Each case is a call of its own on one element, so a mismatch names its case and cannot depend
  // on neighbours in a row. The parentheses around runPairs keep the macro from splitting its
  // arguments at the template's comma, and the unary plus widens 16-bit values to int for
  // printing.
  for (const Case<Bits> &c : cases)
    EXPECT_EQ((runPairs<Element, Bits>(c.kernel, {c.a}, {c.b})[0]), c.out)
        << c.what << " (" << std::hex << +c.a << ", " << +c.b << ")";
}

// 0x3C00 is 1, 0x7C00 is infinity and 0x8000 is -0. Where a result is NaN the table expects
// 0x7C01, whatever the sign or payload of the input NaN, so these rows would not hold for a kernel
// that passes an operand's NaN through.
TEST(BinaryValues, F16) {
  // The largest f16 is 65504, with a step of 32: adding 16 lands on the tie and goes to infinity,
  // anything less stays. -0 + -0 gives +0, while a product keeps its sign of zero. The f16 nearest
  // to 7 / 3 is 0x40AB; the expected 0x40AA is what 7 times the rounded reciprocal 0x3555 gives,
  // so an exact division would not match.
  const auto add = BinaryEltwiseAdd, sub = BinaryEltwiseSub, mul = BinaryEltwiseMul, div = BinaryEltwiseDiv;
  // mod follows the dividend's sign and rem the divisor's: for -7 and 3 they give -1 and 2. A zero
  // divisor returns the dividend, though rem turns -0 into +0. 60000 mod 1 gives 27232 and not 0,
  // the remainder left by a quotient held at the top of the si16 range. max and min order -0 below
  // +0 in either argument order, and a NaN on either side wins.
  const auto mod = BinaryEltwiseMod, rem = BinaryEltwiseRem, max = BinaryEltwiseMax, min = BinaryEltwiseMin;
  // The special cases agree with raising 2 to y times log2 of x. A base below zero has no
  // logarithm, so even -2 squared is NaN; 0 to the power 0, 1 to infinity and infinity to 0 each
  // multiply a zero by an infinity and give NaN too. 3 to the power 0 is still 1. The row "pow 0
  // 0" passes -0 as its exponent.
  const auto pow = BinaryEltwisePow;
  // Range limits of the quotients and powers: 1 / 2^-16 would be 65536 and becomes infinity, and
  // 2^-25, half the smallest subnormal, ties to even and becomes 0, while 2^-24 is still
  // representable.
  expectCases<half, std::uint16_t>({
      {"add half an ulp past the largest", add, 0x7BFF, 0x4C00, 0x7C00},
      {"add below it", add, 0x7BFF, 0x4BFF, 0x7BFF},
      {"add subnormals", add, 0x0001, 0x0001, 0x0002},
      {"add -0 + -0", add, 0x8000, 0x8000, 0x0000},
      {"sub -0 - +0", sub, 0x8000, 0x0000, 0x0000},
      {"sub x - x", sub, 0x3C00, 0x3C00, 0x0000},
      {"add NaN", add, 0x7E00, 0x3C00, 0x7C01},
      {"add negative NaN", add, 0xFE00, 0x3C00, 0x7C01},
      {"add NaN payload", add, 0x7D23, 0x3C00, 0x7C01},
      {"add inf - inf", add, 0x7C00, 0xFC00, 0x7C01},
      {"add inf + 1", add, 0x7C00, 0x3C00, 0x7C00},
      {"sub a negative NaN", sub, 0x3C00, 0xFE00, 0x7C01},
      {"sub a NaN", sub, 0x3C00, 0x7E00, 0x7C01},
      {"mul 0 inf", mul, 0x0000, 0x7C00, 0x7C01},
      {"mul -0 1", mul, 0x8000, 0x3C00, 0x8000},
      {"mul subnormal 1", mul, 0x0001, 0x3C00, 0x0001},
      {"mul subnormals", mul, 0x0001, 0x0001, 0x0000},
      {"mul overflow", mul, 0x7BFF, 0x4000, 0x7C00},
      {"div 7 / 3 one rounding off", div, 0x4700, 0x4200, 0x40AA},
      {"div 1 / +0", div, 0x3C00, 0x0000, 0x7C00},
      {"div 1 / -0", div, 0x3C00, 0x8000, 0xFC00},
      {"div -1 / +0", div, 0xBC00, 0x0000, 0xFC00},
      {"div 0 / 0", div, 0x0000, 0x0000, 0x7C01},
      {"div -0 / -0", div, 0x8000, 0x8000, 0x7C01},
      {"div 0 / -0", div, 0x0000, 0x8000, 0x7C01},
      {"div inf / 0", div, 0x7C00, 0x0000, 0x7C00},
      {"div inf / inf", div, 0x7C00, 0x7C00, 0x7C01},
      {"div -inf / inf", div, 0xFC00, 0x7C00, 0x7C01},
      {"div 1 / inf", div, 0x3C00, 0x7C00, 0x0000},
      {"div 1 / -inf", div, 0x3C00, 0xFC00, 0x8000},
      {"div inf / 1", div, 0x7C00, 0x3C00, 0x7C00},
      {"div NaN / 1", div, 0x7E00, 0x3C00, 0x7C01},
      {"div -NaN / 1", div, 0xFE00, 0x3C00, 0x7C01},
      {"div 1 / NaN", div, 0x3C00, 0x7E00, 0x7C01},
      {"div 0 / 1", div, 0x0000, 0x3C00, 0x0000},
      {"div -0 / 1", div, 0x8000, 0x3C00, 0x8000},
      {"div 0 / -1", div, 0x0000, 0xBC00, 0x8000},
      {"div subnormal / 1", div, 0x0001, 0x3C00, 0x0001},
      {"div subnormal / 2 rounds to 0", div, 0x0001, 0x4000, 0x0000},
      {"div 1 / smallest subnormal", div, 0x3C00, 0x0001, 0x7C00},
      {"div 1 / 2^-16", div, 0x3C00, 0x0100, 0x7C00},
      {"div 40000 / 0.5", div, 0x78E2, 0x3800, 0x7C00},
      {"mod -7 3", mod, 0xC700, 0x4200, 0xBC00},
      {"rem -7 3", rem, 0xC700, 0x4200, 0x4000},
      {"mod 7 -3", mod, 0x4700, 0xC200, 0x3C00},
      {"rem 7 -3", rem, 0x4700, 0xC200, 0xC000},
      {"mod -5.5 2", mod, 0xC580, 0x4000, 0xBE00},
      {"rem -5.5 2", rem, 0xC580, 0x4000, 0x3800},
      {"mod 6 3", mod, 0x4600, 0x4200, 0x0000},
      {"rem -6 3", rem, 0xC600, 0x4200, 0x0000},
      {"mod 6 -3", mod, 0x4600, 0xC200, 0x0000},
      {"rem -6 -3", rem, 0xC600, 0xC200, 0x0000},
      {"mod 1 0", mod, 0x3C00, 0x0000, 0x3C00},
      {"rem -1 0", rem, 0xBC00, 0x0000, 0xBC00},
      {"mod 0 0", mod, 0x0000, 0x0000, 0x0000},
      {"rem -0 0", rem, 0x8000, 0x0000, 0x0000},
      {"mod 60000 1 saturates", mod, 0x7B53, 0x3C00, 0x76A6},
      {"rem -60000 1 saturates", rem, 0xFB53, 0x3C00, 0xF6A6},
      {"mod -0 1", mod, 0x8000, 0x3C00, 0x0000},
      {"rem 0 -1", rem, 0x0000, 0xBC00, 0x0000},
      {"mod subnormal 1", mod, 0x0002, 0x3C00, 0x0002},
      {"mod -subnormal 1", mod, 0x8002, 0x3C00, 0x8002},
      {"rem -subnormal 1", rem, 0x8002, 0x3C00, 0x3C00},
      {"mod inf 1", mod, 0x7C00, 0x3C00, 0x7C00},
      {"rem 1 inf", rem, 0x3C00, 0x7C00, 0x7C01},
      {"mod NaN 1", mod, 0x7E00, 0x3C00, 0x7C01},
      {"max -0 +0", max, 0x8000, 0x0000, 0x0000},
      {"max +0 -0", max, 0x0000, 0x8000, 0x0000},
      {"min -0 +0", min, 0x8000, 0x0000, 0x8000},
      {"min +0 -0", min, 0x0000, 0x8000, 0x8000},
      {"max NaN 1", max, 0x7E00, 0x3C00, 0x7C01},
      {"min 1 -NaN", min, 0x3C00, 0xFE00, 0x7C01},
      {"max inf NaN", max, 0x7C00, 0x7C01, 0x7C01},
      {"min two NaNs", min, 0xFD00, 0x7E00, 0x7C01},
      {"max subnormal 0", max, 0x0001, 0x0000, 0x0001},
      {"max -subnormal 0", max, 0x8001, 0x0000, 0x0000},
      {"min -subnormal 0", min, 0x8001, 0x0000, 0x8001},
      {"max -inf 0", max, 0xFC00, 0x0000, 0x0000},
      {"min -inf 0", min, 0xFC00, 0x0000, 0xFC00},
      {"pow 2 10", pow, 0x4000, 0x4900, 0x6400},
      {"pow 2 15", pow, 0x4000, 0x4B80, 0x7800},
      {"pow 2 16", pow, 0x4000, 0x4C00, 0x7C00},
      {"pow 2 -24", pow, 0x4000, 0xCE00, 0x0001},
      {"pow 2 -25", pow, 0x4000, 0xCE40, 0x0000},
      {"pow 2 0.5", pow, 0x4000, 0x3800, 0x3DA8},
      {"pow 4 0.5", pow, 0x4400, 0x3800, 0x4000},
      {"pow 0 2", pow, 0x0000, 0x4000, 0x0000},
      {"pow -0 inf", pow, 0x8000, 0x7C00, 0x0000},
      {"pow 0 -2", pow, 0x0000, 0xC000, 0x7C00},
      {"pow -0 -inf", pow, 0x8000, 0xFC00, 0x7C00},
      {"pow 0 0", pow, 0x0000, 0x8000, 0x7C01},
      {"pow 1 5", pow, 0x3C00, 0x4500, 0x3C00},
      {"pow 1 inf", pow, 0x3C00, 0x7C00, 0x7C01},
      {"pow -2 2", pow, 0xC000, 0x4000, 0x7C01},
      {"pow -inf 2", pow, 0xFC00, 0x4000, 0x7C01},
      {"pow inf 2", pow, 0x7C00, 0x4000, 0x7C00},
      {"pow inf -2", pow, 0x7C00, 0xC000, 0x0000},
      {"pow inf 0", pow, 0x7C00, 0x0000, 0x7C01},
      {"pow 3 0", pow, 0x4200, 0x0000, 0x3C00},
      {"pow NaN 1", pow, 0x7E00, 0x3C00, 0x7C01},
      {"pow 2 NaN", pow, 0x4000, 0xFE00, 0x7C01},
  });
}

// Unlike the f16 table, no result here is a NaN: the multiplier, divider and comparisons answer
// with an infinity or an ordinary number where IEEE arithmetic would give NaN.
TEST(BinaryValues, F32) {
  // add keeps subnormals, mul flushes them to a zero of the same sign. The flush applies after
  // rounding: the exact product of 0x0EA82768 and 0x3142DE7B lies just under 2^-126, rounds up to
  // it in 24 bits and is kept. For 7 / 3 the nearest f32 is 0x40155555; 7 times the rounded
  // reciprocal 0x3EAAAAAB gives the expected 0x40155556.
  const auto add = BinaryEltwiseAdd, mul = BinaryEltwiseMul, div = BinaryEltwiseDiv;
  // rem adds the divisor even to a zero dividend of the opposite sign: -0 with 1 gives 1, and 0
  // with -1 gives -1, where f16 gives 0. In max and min a NaN ranks by its sign, above or below
  // every number: max of NaN and 1 is infinity, min of the same pair is 1. Subnormal operands come
  // out as zeros.
  const auto mod = BinaryEltwiseMod, rem = BinaryEltwiseRem, max = BinaryEltwiseMax, min = BinaryEltwiseMin;
  constexpr std::uint32_t one = 0x3F800000, negOne = 0xBF800000, inf = 0x7F800000, negInf = 0xFF800000;
  // The two NaNs differ in the sign bit alone, which decides the result here: times 1, the first
  // gives +inf and the second -inf.
  constexpr std::uint32_t nan = 0x7FC00000, negNan = 0xFFC00000, negZero = 0x80000000;
  // Quotients can vanish through the reciprocal: 1 / 3e38 is about 3.3e-39, below 2^-126, and
  // gives 0. 1 / NaN also gives 0, as it does for an infinite divisor, and a subnormal divisor
  // acts as a zero of its sign, giving an infinity.
  expectCases<float, std::uint32_t>({
      {"add keeps subnormals", add, 0x00000001, 0x00000001, 0x00000002},
      {"mul NaN 1", mul, nan, one, inf},
      {"mul -NaN 1", mul, negNan, one, negInf},
      {"mul 0 inf", mul, 0, inf, inf},
      {"mul -0 inf", mul, negZero, inf, inf},
      {"mul 0 -inf", mul, 0, negInf, inf},
      {"mul -inf subnormal", mul, negInf, 0x00000001, inf},
      {"mul -subnormal 1", mul, 0x80000001, one, negZero},
      {"mul 2^-126 2^-126", mul, 0x00800000, 0x00800000, 0},
      {"mul largest 2^-126", mul, 0x7F7FFFFF, 0x00800000, 0x407FFFFF},
      {"mul rounds up to 2^-126", mul, 0x0EA82768, 0x3142DE7B, 0x00800000},
      {"div 7 / 3 one ulp off", div, 0x40E00000, 0x40400000, 0x40155556},
      {"div 1 / 0", div, one, 0, inf},
      {"div 1 / -0", div, one, negZero, negInf},
      {"div -1 / 0", div, negOne, 0, negInf},
      {"div -1 / -0", div, negOne, negZero, inf},
      {"div 0 / 0", div, 0, 0, inf},
      {"div -0 / 0", div, negZero, 0, inf},
      {"div -0 / -0", div, negZero, negZero, inf},
      {"div inf / inf", div, inf, inf, inf},
      {"div -inf / inf", div, negInf, inf, inf},
      {"div -inf / -inf", div, negInf, negInf, inf},
      {"div 1 / inf", div, one, inf, 0},
      {"div NaN / 1", div, nan, one, inf},
      {"div -NaN / 1", div, negNan, one, negInf},
      {"div 1 / NaN", div, one, nan, 0},
      {"div 1 / -NaN", div, one, negNan, negZero},
      {"div 1 / subnormal", div, one, 0x00000001, inf},
      {"div 1 / -subnormal", div, one, 0x80000001, negInf},
      {"div subnormal / 1", div, 0x00000001, one, 0},
      {"div 1 / 3e38", div, one, 0x7F61B1E6, 0},
      {"div 1e-30 / 1e10", div, 0x0DA24260, 0x501502F9, 0},
      {"div 1e30 / 1e-10", div, 0x7149F2CA, 0x2EDBE6FF, inf},
      {"mod -5.5 2", mod, 0xC0B00000, 0x40000000, 0xBFC00000},
      {"rem -5.5 2", rem, 0xC0B00000, 0x40000000, 0x3F000000},
      {"mod 5.5 -2", mod, 0x40B00000, 0xC0000000, 0x3FC00000},
      {"rem 5.5 -2", rem, 0x40B00000, 0xC0000000, 0xBF000000},
      {"mod 6 3", mod, 0x40C00000, 0x40400000, 0},
      {"rem -6 -3", rem, 0xC0C00000, 0xC0400000, 0},
      {"mod 1 0", mod, one, 0, one},
      {"rem -1 0", rem, negOne, 0, negOne},
      {"mod 0 0", mod, 0, 0, 0},
      {"rem -0 0", rem, negZero, 0, negZero},
      {"mod -0 -0", mod, negZero, negZero, 0},
      {"mod 1e10 1 saturates", mod, 0x501502F9, one, 0x4FEA05F2},
      {"rem 60000 1", rem, 0x476A6000, one, 0},
      {"mod -0 1", mod, negZero, one, negZero},
      {"mod 0 -1", mod, 0, negOne, 0},
      {"rem -0 1", rem, negZero, one, one},
      {"rem 0 -1", rem, 0, negOne, negOne},
      {"rem -0 -1", rem, negZero, negOne, 0},
      {"mod -subnormal 1", mod, 0x80000001, one, negZero},
      {"rem -subnormal 1", rem, 0x80000001, one, one},
      {"mod inf 1", mod, inf, one, inf},
      {"rem NaN 1", rem, nan, one, inf},
      {"mod -NaN 1", mod, negNan, one, negInf},
      {"mod 1 inf", mod, one, inf, negInf},
      {"rem 1 NaN", rem, one, nan, negInf},
      {"mod -1 inf", mod, negOne, inf, negInf},
      {"rem -1 inf", rem, negOne, inf, inf},
      {"max -0 0", max, negZero, 0, 0},
      {"min 0 -0", min, 0, negZero, negZero},
      {"max subnormal 0", max, 0x00000001, 0, 0},
      {"min -subnormal 0", min, 0x80000001, 0, negZero},
      {"max -subnormal subnormal", max, 0x807FFFFF, 0x00000001, 0},
      {"max NaN 1", max, nan, one, inf},
      {"max -NaN 1", max, negNan, one, one},
      {"min NaN 1", min, nan, one, one},
      {"min -NaN 1", min, negNan, one, negInf},
      {"max NaN NaN", max, nan, 0x7F800001, inf},
      {"max 1 -2", max, one, 0xC0000000, one},
      {"min 1 -2", min, one, 0xC0000000, 0xC0000000},
  });
}

// The limits at which the si32 results saturate. -kMax is representable, so the division of kMax
// by -1 can expect it; negating kMin would overflow.
constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();

TEST(BinaryValues, Si32) {
  // Sums, differences and products stop at the limits and do not wrap: 0 - kMin would be 2^31 and
  // gives kMax. 46340 and 46341 bracket the limit for squares, as 46340^2 is 2147395600 and fits,
  // while 46341^2 is 2147488281 and does not.
  const auto add = BinaryEltwiseAddSi, sub = BinaryEltwiseSubSi, mul = BinaryEltwiseMulSi;
  // A positive amount shifts right with zero fill, a negative one left, by its magnitude modulo
  // 32: 33 acts as 1, -33 as 1 to the left, and 32, -32 and kMin leave the value alone. Division
  // truncates toward zero; a zero divisor gives kMin for a negative dividend and kMax otherwise.
  const auto shift = BinaryEltwiseLogicShiftSi, div = BinaryEltwiseDivSi;
  const auto max = BinaryEltwiseMax, min = BinaryEltwiseMin;
  // Large quotients carry f32 rounding: 100000000 / 3 gives 33333334, because f32 values of that
  // size are 2 apart. 16777217 has no f32 of its own and rounds to 16777216, so 2^24 / (2^24 + 1)
  // gives 1. kMin / -1 stays kMin, where the product of the same operands saturates to kMax.
  expectCases<int, int>({
      {"add saturates up", add, kMax, 1, kMax},
      {"add saturates down", add, kMin, -1, kMin},
      {"add extremes", add, kMax, kMin, -1},
      {"sub saturates down", sub, kMin, 1, kMin},
      {"sub saturates up", sub, 0, kMin, kMax},
      {"sub lhs minus rhs", sub, 3, 5, -2},
      {"mul 65536^2", mul, 65536, 65536, kMax},
      {"mul -65536 65536", mul, -65536, 65536, kMin},
      {"mul min -1", mul, kMin, -1, kMax},
      {"mul 46341^2", mul, 46341, 46341, kMax},
      {"mul 46340^2", mul, 46340, 46340, 2147395600},
      {"shift -1 right 1 is logical", shift, -1, 1, 2147483647},
      {"shift -8 right 1", shift, -8, 1, 2147483644},
      {"shift 1 left 31", shift, 1, -31, kMin},
      {"shift 3 left 31 loses a bit", shift, 3, -31, kMin},
      {"shift -1 left 1", shift, -1, -1, -2},
      {"shift 100 right 2", shift, 100, 2, 25},
      {"shift 100 left 2", shift, 100, -2, 400},
      {"shift by 0", shift, 7, 0, 7},
      {"shift by 32", shift, 7, 32, 7},
      {"shift by -32", shift, 7, -32, 7},
      {"shift by 33", shift, 8, 33, 4},
      {"shift by -33", shift, 5, -33, 10},
      {"shift by the smallest int", shift, 7, kMin, 7},
      {"shift -1 by the largest int", shift, -1, kMax, 1},
      {"shift 1 by the largest int", shift, 1, kMax, 0},
      {"div 7 2", div, 7, 2, 3},
      {"div -7 2", div, -7, 2, -3},
      {"div 7 -2", div, 7, -2, -3},
      {"div -7 -2", div, -7, -2, 3},
      {"div 5 0", div, 5, 0, kMax},
      {"div 0 0", div, 0, 0, kMax},
      {"div -5 0", div, -5, 0, kMin},
      {"div min -1", div, kMin, -1, kMin},
      {"div max -1", div, kMax, -1, -kMax},
      {"div min 1", div, kMin, 1, kMin},
      {"div overshoots for large dividends", div, 100000000, 3, 33333334},
      {"div overshoots negative", div, -100000000, 3, -33333334},
      {"div 2^24 by 2^24 + 1", div, 16777216, 16777217, 1},
      {"div max max", div, kMax, kMax, 1},
      {"div 2^24 + 1 by 3", div, 16777217, 3, 5592405},
      {"div min max", div, kMin, kMax, -1},
      {"div max min", div, kMax, kMin, 0},
      {"max signed", max, kMin, kMax, kMax},
      {"min signed", min, kMin, kMax, kMin},
  });
}

TEST(BinaryValues, Si16) {
  // The kernels used for si32 take si16 too and use that type's limits: 5 / 0 gives 32767. The
  // quotient 32768 of -32768 / -1 does not saturate; its low 16 bits read as -32768.
  const auto div = BinaryEltwiseDivSi, max = BinaryEltwiseMax, min = BinaryEltwiseMin;
  expectCases<short, short>({
      {"div 7 2", div, 7, 2, 3},
      {"div -7 2", div, -7, 2, -3},
      {"div 7 -2", div, 7, -2, -3},
      {"div -7 -2", div, -7, -2, 3},
      {"div 5 0", div, 5, 0, 32767},
      {"div 0 0", div, 0, 0, 32767},
      {"div -5 0", div, -5, 0, -32768},
      {"div -32768 -1 keeps the low bits", div, -32768, -1, -32768},
      {"max", max, -32768, 32767, 32767},
      {"min", min, -32768, 32767, -32768},
  });
}

// The modulo rule the integer modulo kernel takes from here: a - b q with
// DivSi's quotient.
TEST(BinaryValues, IntegerModuloRule) {
  struct ModCase {
    int a, b, out;
  };
  // The inexact quotient shows in the remainder: 100000000 - 3 * 33333334 is -2, outside the usual
  // range for a positive dividend, and 16777216 - 16777217 * 1 is -1. With a zero divisor the
  // product is 0 and the dividend comes back. For kMin and -1 the quotient is kMin, and the
  // subtraction wraps to 0.
  const ModCase si32[] = {{7, 2, 1},   {-7, 2, -1},   {7, -2, 1},         {-7, -2, -1},       {5, 0, 5},
                          {-5, 0, -5}, {kMin, -1, 0}, {100000000, 3, -2}, {-100000000, 3, 2}, {16777216, 16777217, -1}};
  // The rule is called directly, with no tensors or frame involved.
  for (const ModCase &c : si32)
    EXPECT_EQ(rules::ModSi{}(c.a, c.b), c.out) << c.a << " % " << c.b;
  const ModCase si16[] = {{7, 2, 1}, {-7, 2, -1}, {7, -2, 1}, {-7, -2, -1}, {5, 0, 5}, {-32768, -1, 0}};
  // Without the casts the operands would be ints and the loop would repeat the 32-bit rule.
  for (const ModCase &c : si16)
    EXPECT_EQ(rules::ModSi{}(static_cast<short>(c.a), static_cast<short>(c.b)), c.out) << c.a << " % " << c.b;
}

// A saturating element's trace shows the stored value; integer values print
// as signed decimals, a logical shift's top bit as a negative number.
TEST(BinaryValues, IntegerTraceLines) {
  // lhs has one value per row, so the traced element (1,2) reads kMax at lhs[1,0]. With 5 from rhs
  // the exact sum is 2147483652, which saturates to the 2147483647 at the end of the line.
  const Tensor lhs = tensorOf<int>({2, 1}, std::vector<int>{1, kMax});
  // The only nonzero value sits at (1,2), so a 5 in the line shows that rhs was read at the traced
  // coordinate.
  const Tensor rhs = tensorOf<int>({2, 3}, std::vector<int>{0, 0, 0, 0, 0, 5});
  Tensor fout = allocateContiguousTensor({2, 3}, ET::si32);
  // Both the point and the capture must exist before the kernel runs, since the line is logged
  // during the call.
  TracePoint point({1, 2});
  kxtl::test::DefaultLoggerCapture capture;
  ASSERT_TRUE(BinaryEltwiseAddSi(fout, lhs, rhs).succeeded);
  EXPECT_EQ(capture.text(),
            "info|fout[1,2] = M30VpuAddSi(lhs[1,0], rhs[1,2]) // M30VpuAddSi(2147483647, 5) -> 2147483647 \n");
}

} // namespace
} // namespace kxtl::m30vpu::test
