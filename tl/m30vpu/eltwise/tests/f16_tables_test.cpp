// The unit's six fp16 functions over all 65536 inputs: the table words, the
// sine and cosine against the phase rules, and the results that the core
// entries known here decide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>

#include "kxtl/half.h"
#include "kxtl/m30vpu/exact_math.h"

namespace kxtl::m30vpu::test {
namespace {

using F16Function = std::uint32_t (*)(std::uint32_t);

// The sign bit is ignored, and a zero fraction is excluded because that is infinity.
bool isNan(std::uint32_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x3FF) != 0; }

TEST(F16Tables, EveryWordIsAnF16AndEveryNanTheUnitsNan) {
  const std::pair<const char *, F16Function> functions[] = {
      {"exp2", exp2F16}, {"sqrt", sqrtF16},   {"reciprocal", reciprocalF16},
      {"log2", log2F16}, {"cospi", cosPiF16}, {"sinpi", sinPiF16}};
  for (const auto &[name, f] : functions) {
    // All 65536 patterns are walked, so both signs, subnormals, infinities and NaNs are covered
    // without picking samples.
    for (std::uint32_t bits = 0; bits < 65536; ++bits) {
      const std::uint32_t word = f(bits);
      ASSERT_EQ(word >> 16, 0u) << name << " " << bits;
      // A NaN operand gives 0x7C01 whatever its sign and payload. Other operands may also give a
      // NaN, as sqrt of a negative does, but then only in that one form.
      if (isNan(bits))
        ASSERT_EQ(word, 0x7C01u) << name << " " << bits;
      else
        ASSERT_TRUE(!isNan(word) || word == 0x7C01) << name << " " << bits;
      // Only the low 16 bits of the argument are read.
      ASSERT_EQ(f(bits | 0xABCD0000u), word) << name << " " << bits;
    }
  }
}

// The quarter wave: 1024 sin(pi r / 1024) to the nearest integer but for
// the unit's 42 rows.
int quarterWave(int r) {
  // Valid for r from 0 to 512, where 512 is the peak of 1024. The listed rows differ from plain
  // rounding in both directions: r = 11 computes 34.55 but the unit has 34, and r = 494 computes
  // 1022.44 but the unit has 1023.
  static const std::map<int, int> unitRows = {
      {11, 34},    {51, 159},   {60, 188},   {75, 233},   {132, 404},  {140, 427}, {151, 457}, {165, 496},  {176, 527},
      {209, 612},  {211, 617},  {213, 622},  {215, 627},  {226, 655},  {242, 693}, {258, 728}, {283, 781},  {292, 800},
      {304, 823},  {310, 833},  {315, 842},  {320, 852},  {338, 881},  {345, 892}, {347, 895}, {353, 904},  {367, 925},
      {370, 929},  {386, 949},  {393, 956},  {420, 984},  {426, 988},  {431, 992}, {432, 994}, {450, 1005}, {461, 1012},
      {463, 1013}, {470, 1015}, {473, 1016}, {494, 1023}, {502, 1023}, {503, 1023}};
  const auto row = unitRows.find(r);
  return row != unitRows.end() ? row->second : static_cast<int>(std::lround(1024 * std::sin(M_PI * r / 1024)));
}

// sin(pi x) or cos(pi x) of an fp16 pattern by the unit's phase rules,
// computed in double precision.
std::uint32_t phaseRule(std::uint32_t bits, bool cosine) {
  const double x = halfBitsToDouble(static_cast<std::uint16_t>(bits));
  if (std::isnan(x) || std::isinf(x))
    return 0x7C01;
  // The magnitude is cut down to steps of 1/1024, not rounded, and the period of 2 is 2048 steps.
  // An operand below 2^-10 therefore has phase 0.
  long phase = static_cast<long>(std::floor(std::fabs(x) * 1024)) % 2048;
  // cos(pi x) is sin(pi (x + 1/2)), and a half is 512 steps. It is added after the cut, so 0x207F,
  // just under 9/1024, has phase 8 + 512 = 520.
  if (cosine)
    phase = (phase + 512) % 2048;
  const bool secondHalf = phase >= 1024;
  long r = phase % 1024;
  // The half wave is symmetric about 512, so the falling side reads the rising one: phase 520
  // becomes r = 504.
  if (r > 512)
    r = 1024 - r;
  const int magnitude = quarterWave(static_cast<int>(r));
  // A zero takes no sign from the half wave. The sine keeps the operand's sign, so sinpi of -1 is
  // -0, while the cosine's zero is positive.
  if (magnitude == 0)
    return cosine ? 0 : bits & 0x8000;
  // The cosine is even, so only the phase sets its sign. The sine is odd: a negative operand in
  // the second half, such as -1.5, comes out positive.
  const bool negative = cosine ? secondHalf : std::signbit(x) != secondHalf;
  // The magnitude is at most 1024, so magnitude / 1024 fits fp16's 11 significant bits and the
  // conversion does not round. For sinpi of 1.25, phase 1280 gives r = 256 and magnitude 724,
  // hence -724/1024 or 0xB9A8.
  return doubleToHalfBits((negative ? -1.0 : 1.0) * magnitude / 1024.0);
}

// Both functions must match the rule bit for bit on every operand, including the sign of a zero
// and the form of the NaN.
TEST(F16Tables, SineAndCosineFollowThePhaseRules) {
  for (std::uint32_t bits = 0; bits < 65536; ++bits) {
    ASSERT_EQ(sinPiF16(bits), phaseRule(bits, false)) << std::hex << bits;
    ASSERT_EQ(cosPiF16(bits), phaseRule(bits, true)) << std::hex << bits;
  }
}

// Results are compared as words, which tells -0 from +0.
struct F16Case {
  const char *name;
  F16Function f;
  std::uint32_t in, out;
};

// Each result here follows from the rules and core entries that are known
// (first and last entries, the listed rows, the whole quarter wave).
TEST(F16Tables, ResultsDecidedByTheKnownEntries) {
  // Subnormals count at their value here, unlike in the single-precision functions: 0x0001 is
  // 2^-24, so its sqrt is 2^-12 (0x0C00) and its log2 is -24 (0xCE00). Results can be subnormal
  // too: the reciprocal of 16560 is 1013 steps of 2^-24, or 0x03F5. Rounding can carry into the
  // exponent, as sqrt of 0x43FF shows by reaching exactly 2.
  const F16Case cases[] = {
      {"exp2 1", exp2F16, 0x3C00, 0x4000},
      {"exp2 -0", exp2F16, 0x8000, 0x3C00},
      {"exp2 +0", exp2F16, 0x0000, 0x3C00},
      {"exp2 -2^-14 truncates then negates", exp2F16, 0x8400, 0x3BFF},
      {"exp2 largest negative subnormal", exp2F16, 0x83FF, 0x3C00},
      {"exp2 smallest negative subnormal", exp2F16, 0x8001, 0x3C00},
      {"exp2 2^-10", exp2F16, 0x1400, 0x3C01},
      {"exp2 below 2^-10", exp2F16, 0x13FF, 0x3C00},
      {"exp2 16", exp2F16, 0x4C00, 0x7C00},
      {"exp2 -24", exp2F16, 0xCE00, 0x0001},
      {"exp2 -24.015625", exp2F16, 0xCE01, 0x0000},
      {"exp2 +inf", exp2F16, 0x7C00, 0x7C00},
      {"exp2 -inf", exp2F16, 0xFC00, 0x0000},
      {"sqrt smallest subnormal", sqrtF16, 0x0001, 0x0C00},
      {"sqrt +0", sqrtF16, 0x0000, 0x0000},
      {"sqrt -0", sqrtF16, 0x8000, 0x8000},
      {"sqrt -1", sqrtF16, 0xBC00, 0x7C01},
      {"sqrt -inf", sqrtF16, 0xFC00, 0x7C01},
      {"sqrt +inf", sqrtF16, 0x7C00, 0x7C00},
      {"sqrt 2", sqrtF16, 0x4000, 0x3DA8},
      {"sqrt 4", sqrtF16, 0x4400, 0x4000},
      {"sqrt 3.998046875 carries", sqrtF16, 0x43FF, 0x4000},
      {"sqrt 65504", sqrtF16, 0x7BFF, 0x5C00},
      {"reciprocal 2^-16", reciprocalF16, 0x0100, 0x7C00},
      {"reciprocal -0", reciprocalF16, 0x8000, 0xFC00},
      {"reciprocal +0", reciprocalF16, 0x0000, 0x7C00},
      {"reciprocal +inf", reciprocalF16, 0x7C00, 0x0000},
      {"reciprocal -inf", reciprocalF16, 0xFC00, 0x8000},
      {"reciprocal 1", reciprocalF16, 0x3C00, 0x3C00},
      {"reciprocal -1", reciprocalF16, 0xBC00, 0xBC00},
      {"reciprocal 2", reciprocalF16, 0x4000, 0x3800},
      {"reciprocal 16384", reciprocalF16, 0x7400, 0x0400},
      {"reciprocal 16560", reciprocalF16, 0x740B, 0x03F5},
      {"reciprocal 65504", reciprocalF16, 0x7BFF, 0x0100},
      {"reciprocal 1.0107421875", reciprocalF16, 0x3C0B, 0x3BEB},
      {"log2 smallest subnormal", log2F16, 0x0001, 0xCE00},
      {"log2 1", log2F16, 0x3C00, 0x0000},
      {"log2 2", log2F16, 0x4000, 0x3C00},
      {"log2 +0", log2F16, 0x0000, 0xFC00},
      {"log2 -0", log2F16, 0x8000, 0xFC00},
      {"log2 -1", log2F16, 0xBC00, 0x7C01},
      {"log2 -inf", log2F16, 0xFC00, 0x7C01},
      {"log2 +inf", log2F16, 0x7C00, 0x7C00},
      {"log2 65504", log2F16, 0x7BFF, 0x4BFF},
      {"log2 1.00390625", log2F16, 0x3C04, 0x1D80},
      {"sinpi 2^-10", sinPiF16, 0x1400, 0x1A00},
      {"sinpi below 2^-10", sinPiF16, 0x13FF, 0x0000},
      {"sinpi 0.5", sinPiF16, 0x3800, 0x3C00},
      {"sinpi -0.5", sinPiF16, 0xB800, 0xBC00},
      {"sinpi 1", sinPiF16, 0x3C00, 0x0000},
      {"sinpi -1", sinPiF16, 0xBC00, 0x8000},
      {"sinpi -0", sinPiF16, 0x8000, 0x8000},
      {"sinpi 1.25", sinPiF16, 0x3D00, 0xB9A8},
      {"sinpi 1.5", sinPiF16, 0x3E00, 0xBC00},
      {"sinpi 1024", sinPiF16, 0x6400, 0x0000},
      {"sinpi 1025", sinPiF16, 0x6401, 0x0000},
      {"sinpi 65504", sinPiF16, 0x7BFF, 0x0000},
      {"sinpi subnormal", sinPiF16, 0x8001, 0x8000},
      {"sinpi inf", sinPiF16, 0xFC00, 0x7C01},
      {"cospi +0", cosPiF16, 0x0000, 0x3C00},
      {"cospi -0", cosPiF16, 0x8000, 0x3C00},
      {"cospi subnormal", cosPiF16, 0x83FF, 0x3C00},
      {"cospi 0.5", cosPiF16, 0x3800, 0x0000},
      {"cospi 1.5", cosPiF16, 0x3E00, 0x0000},
      {"cospi 1", cosPiF16, 0x3C00, 0xBC00},
      {"cospi 0.0087890625", cosPiF16, 0x2080, 0x3BFE},
      {"cospi below it", cosPiF16, 0x207F, 0x3C00},
      {"cospi 1024", cosPiF16, 0x6400, 0x3C00},
      {"cospi 1026", cosPiF16, 0x6402, 0x3C00},
      {"cospi 65504", cosPiF16, 0x7BFF, 0x3C00},
      {"cospi inf", cosPiF16, 0x7C00, 0x7C01},
  };
  for (const F16Case &c : cases)
    EXPECT_EQ(c.f(c.in), c.out) << c.name;
}

// Each loop stops at the edge where the fixed result gives way, so a table range moved by one
// pattern would show.
TEST(F16Tables, WholeRangesOfFixedResults) {
  // A subnormal pattern n is n steps of 2^-24. At 256 the reciprocal is 65536, above the largest
  // fp16 value 65504, so it becomes infinity.
  for (std::uint32_t bits = 1; bits <= 256; ++bits) {
    EXPECT_EQ(reciprocalF16(bits), 0x7C00u) << bits; // magnitudes up to 2^-16
    EXPECT_EQ(reciprocalF16(bits | 0x8000), 0xFC00u) << bits;
  }
  // 2^24 / 257 is about 65281, which fp16 can still hold.
  EXPECT_NE(reciprocalF16(257), 0x7C00u);
  // Starts past 0x8000 because sqrt of -0 is -0, not the NaN.
  for (std::uint32_t bits = 0x8001; bits < 0xFC00; ++bits)
    ASSERT_EQ(sqrtF16(bits), 0x7C01u) << bits;
  // -0 is left out here as well, since its log2 is -infinity; the range takes in -infinity itself.
  for (std::uint32_t bits = 0x8001; bits <= 0xFC00; ++bits)
    ASSERT_EQ(log2F16(bits), 0x7C01u) << bits;
  // 2^x overflows from 16 on and its subnormal results end at -24.
  for (std::uint32_t bits = 0x4C00; bits <= 0x7C00; ++bits)
    ASSERT_EQ(exp2F16(bits), 0x7C00u) << bits;
  // 0xCE00 is -24 and still gives the smallest subnormal, so zeros start one pattern later and run
  // through -infinity.
  for (std::uint32_t bits = 0xCE01; bits <= 0xFC00; ++bits)
    ASSERT_EQ(exp2F16(bits), 0x0000u) << bits;
}

} // namespace
} // namespace kxtl::m30vpu::test
