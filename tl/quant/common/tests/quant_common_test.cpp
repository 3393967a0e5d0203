// The shared quantization helpers: rounding window, binary16 quantizers,
// scale tests, name helpers, dequantize element functions and traced steps.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "quant_common.h"

namespace kxtl::quant {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One input with its result in the full range of the type and in the narrow one, which gives up
// the lowest value: -127 to 127 for si8.
struct RoundCase {
  float x;
  long full;
  long narrow;
};

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Rounding comes before the clamp:
// 127.5 becomes 128 and is then cut to 127. NaN gives 0 in both ranges.
TEST(QuantRounding, Si8FullAndNarrowRanges) {
  const RoundCase cases[] = {
      {2.5f, 2, 2},      {3.5f, 4, 4},        {-2.5f, -2, -2},     {127.5f, 127, 127}, {-128.5f, -128, -127},
      {1000.0f, 127, 127}, {nan, 0, 0},       {inf, 127, 127},     {-inf, -128, -127}, {-128.0f, -128, -127},
      {1e20f, 127, 127}, {-1e20f, -128, -127},
  };
  for (const RoundCase &c : cases) {
    EXPECT_EQ(roundSaturate<signed char>(c.x), c.full) << c.x;
    EXPECT_EQ(roundSaturateNarrow<signed char>(c.x), c.narrow) << c.x;
  }
}

TEST(QuantRounding, WiderTypesSaturateToTheirBounds) {
  EXPECT_EQ(roundSaturateNarrow<short>(-40000.0f), -32767);
  EXPECT_EQ(roundSaturate<short>(-40000.0f), -32768);
  EXPECT_EQ(roundSaturate<int>(3.0e9f), 2147483647);
  // The minimum is written as a difference because 2147483648 does not fit an int, so it cannot be
  // negated as an int literal.
  EXPECT_EQ(roundSaturate<int>(-3.0e9f), -2147483647 - 1);
  EXPECT_EQ(roundSaturateNarrow<int>(-3.0e9f), -2147483647);
  // The int maximum has no exact float; its nearest is 2147483648.0f, one past the bound. A clamp
  // done in single precision would let this value through to the conversion.
  EXPECT_EQ(roundSaturate<int>(2147483648.0f), 2147483647);
}

// The helpers must round to nearest even whatever mode the caller has set, and then give that mode
// back. The inputs separate the modes: upward would turn 2.5 into 3, and toward zero would turn
// 2.7 into 2.
TEST(QuantRounding, CallersModeIsRestored) {
  const int saved = std::fegetround();
  for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    EXPECT_EQ(roundSaturate<signed char>(2.5f), 2);
    EXPECT_EQ(roundSaturate<signed char>(2.7f), 3);
    // 0x4200 is 3.0 and the shift of -1 halves it to 1.5, which truncation would turn into 1.
    EXPECT_EQ(quantizeF16ByShift<signed char>(0x4200, -1), 2);
    EXPECT_EQ(std::fegetround(), mode);
  }
  // The rounding mode belongs to the thread, so a mode left behind would reach the tests that run
  // after this one.
  std::fesetround(saved);
}

// The second argument is the exponent of the factor: the input is multiplied by 2 to that power in
// binary16 and then rounded and clamped. 0x3C00 is 1.0, so a shift of 16 asks for 65536, past the
// largest finite value 65504; it becomes infinity and saturates to 32767.
TEST(QuantF16Quantizers, ByShift) {
  EXPECT_EQ(quantizeF16ByShift<signed char>(0x3E00, 1), 3);   // 1.5 * 2
  EXPECT_EQ(quantizeF16ByShift<signed char>(0x4200, -1), 2);  // 3.0 / 2 = 1.5 to even
  EXPECT_EQ(quantizeF16ByShift<signed char>(0x3C00, 20), 127); // overflows binary16
  EXPECT_EQ(quantizeF16ByShift<signed char>(0x3C00, -20), 0);
  EXPECT_EQ(quantizeF16ByShift<short>(0x3C00, 16), 32767);
  EXPECT_EQ(quantizeF16ByShift<signed char>(0xFC00, 3), -128); // -inf
}

// A NaN skips the arithmetic and the narrow clamp. It gives -128 for si8 even where negative
// infinity (0xFC00) stops at -127, and a zero point of 5 is not added to it. This differs from
// roundSaturate, which gives 0.
TEST(QuantF16Quantizers, NanGivesTheTypeMinimumInBothRanges) {
  EXPECT_EQ(quantizeF16ByShiftNarrow<signed char>(0x7E00, 0), -128);
  EXPECT_EQ(quantizeF16ByScaleNarrow<signed char>(0x7E00, 0, 1.0), -128);
  EXPECT_EQ(quantizeF16ByShiftNarrow<signed char>(0x7C00, 0), 127);
  EXPECT_EQ(quantizeF16ByShiftNarrow<signed char>(0xFC00, 0), -127);
  EXPECT_EQ(quantizeF16ByScale<short>(0x7E00, 5, 1.0), -32768);
  EXPECT_EQ(quantizeF16ByScaleNarrow<int>(0x7E01, 5, 1.0), -2147483647 - 1);
}

TEST(QuantF16Quantizers, ByScaleRoundsTheSumToBinary16) {
  // 0.3 -> 0.300048828125; 2 * that = 0.60009765625; + 3 = 3.599609375 in f16.
  EXPECT_EQ(quantizeF16ByScale<signed char>(half(2.0).bits, 3, 0.3), 4);
  // The exact sum 2049 lies halfway between the binary16 neighbours 2048 and 2050 and goes to the
  // even one. A sum kept in single precision would give 2049.
  EXPECT_EQ(quantizeF16ByScale<short>(half(2048.0).bits, 1, 1.0), 2048);
  EXPECT_EQ(quantizeF16ByScale<short>(half(2.5).bits, 0, 1.0), 2);
}

TEST(QuantScaleTests, F16PathDecision) {
  struct Case {
    std::vector<double> scales;
    ElementType quant;
    ElementType input;
    bool expected;
  };
  // The limits concern the scale and its reciprocal. 2^-20 exists in binary16, but its reciprocal
  // 2^20 is above 65504; 65536 is itself too large. si32 and an f32 input are refused with the
  // same 0.5 that si8 accepts, and an empty list has no scale to object to.
  const Case cases[] = {
      {{0.5}, ElementType::si8, ElementType::f16, true},
      {{0.1}, ElementType::si8, ElementType::f16, false},
      {{std::ldexp(1.0, -20)}, ElementType::si8, ElementType::f16, false},
      {{0.25}, ElementType::si16, ElementType::f16, true},
      {{0.3}, ElementType::si16, ElementType::f16, false},
      {{0.5}, ElementType::si32, ElementType::f16, false},
      {{0.5}, ElementType::si8, ElementType::f32, false},
      {{}, ElementType::si8, ElementType::f16, true},
      {{65536.0}, ElementType::si8, ElementType::f16, false},
  };
  // An empty list is printed as 0.0, since reading its first element would be out of bounds.
  for (const Case &c : cases)
    EXPECT_EQ(scalesFitF16Path(c.scales, c.quant, c.input), c.expected)
        << (c.scales.empty() ? 0.0 : c.scales[0]) << " " << getElementTypeName(c.quant);
}

// findScaleNotF16Normal returns a pointer to the first offending scale, or the end pointer when
// there is none. A single double is passed as a range of one.
TEST(QuantScaleTests, ReciprocalsOutsideTheNormalRange) {
  for (int e : {-14, 14}) {
    const double scale = std::ldexp(1.0, e);
    EXPECT_EQ(findScaleNotF16Normal(&scale, &scale + 1), &scale + 1) << e;
  }
  // Both the scale and its reciprocal matter. 2^15 is normal in binary16 but its reciprocal 2^-15
  // is below the smallest normal value 2^-14; for 2^-15 it is the scale that falls below.
  for (double scale : {std::ldexp(1.0, -15), std::ldexp(1.0, 15), std::ldexp(1.0, -16), 1.0 / 65504}) {
    EXPECT_EQ(findScaleNotF16Normal(&scale, &scale + 1), &scale) << scale;
  }
  const std::vector<double> scales = {0.5, 32768.0, 1.0};
  EXPECT_EQ(findScaleNotF16Normal(scales.data(), scales.data() + 3), scales.data() + 1);
  // 32768 is not refused for its subnormal reciprocal: the call stays in binary16 and works by
  // shift.
  const QuantizePath path = chooseQuantizePath({0.5, 32768.0}, ElementType::si8, ElementType::f16);
  EXPECT_TRUE(path.f16Quantize);
  EXPECT_TRUE(path.byShift);
}

// Exponents from -28 to 28 pass, both ends included. Negative scales, zero and values that are no
// power of two fail.
TEST(QuantScaleTests, PowerOfTwoReciprocalAndRange) {
  EXPECT_TRUE(isPowerOfTwoReciprocal(std::ldexp(1.0, -28)));
  EXPECT_TRUE(isPowerOfTwoReciprocal(std::ldexp(1.0, 28)));
  for (double scale : {std::ldexp(1.0, -29), std::ldexp(1.0, 29), -0.5, 0.3, 0.0})
    EXPECT_FALSE(isPowerOfTwoReciprocal(scale)) << scale;
  EXPECT_TRUE(isInF16Range(65504.0));
  // The sign is ignored: 2^-24 is the smallest positive binary16 value, and its negative is in
  // range too.
  EXPECT_TRUE(isInF16Range(-std::ldexp(1.0, -24)));
  // 65505 would round to 65504, yet it is refused, because the test looks at the double before any
  // rounding.
  EXPECT_FALSE(isInF16Range(65505.0));
  EXPECT_FALSE(isInF16Range(std::ldexp(1.0, -25)));
  EXPECT_FALSE(isInF16Range(std::numeric_limits<double>::quiet_NaN()));
}

TEST(QuantScaleTests, ExactInF16ForDequantize) {
  EXPECT_FALSE(scalesFitF16Dequant({0.3}, ElementType::si8));
  EXPECT_TRUE(scalesFitF16Dequant({0.25, 3.0}, ElementType::si8));
  // si16 is stricter than si8: 3.0 is exact in binary16 and passes for si8, but fails here, while
  // the power of two 0.5 passes for both.
  EXPECT_FALSE(scalesFitF16Dequant({0.25, 3.0}, ElementType::si16));
  EXPECT_TRUE(scalesFitF16Dequant({0.5}, ElementType::si16));
  EXPECT_TRUE(scalesFitF16Dequant({}, ElementType::si16));
}

// Names match exactly, including case. An unknown name and the name invalid give the same result,
// so a caller cannot tell them apart.
TEST(QuantNames, ParseElementType) {
  EXPECT_EQ(parseElementType("f32"), ElementType::f32);
  EXPECT_EQ(parseElementType("si4x2"), ElementType::si4x2);
  EXPECT_EQ(parseElementType("tf32"), ElementType::tf32);
  for (const char *name : {"F32", "opaque8", "invalid", "", "int8"})
    EXPECT_EQ(parseElementType(name), ElementType::invalid) << name;
}

TEST(QuantNames, SignedTypeOfBitWidthAndTracePoint1D) {
  EXPECT_EQ(signedTypeOfBitWidth(8), ElementType::si8);
  EXPECT_EQ(signedTypeOfBitWidth(16), ElementType::si16);
  EXPECT_EQ(signedTypeOfBitWidth(32), ElementType::si32);
  for (long width : {4L, 12L, 24L, 64L, -8L, 0L})
    EXPECT_EQ(signedTypeOfBitWidth(width), ElementType::invalid) << width;
  const long zero = 0;
  // A trace point matches when its length and its coordinates agree: {0, 0} is too long, the empty
  // one too short, and {1} names another element.
  EXPECT_TRUE(matchesTracePoint1D(std::vector<long>{0}, &zero, 1));
  EXPECT_FALSE(matchesTracePoint1D(std::vector<long>{0, 0}, &zero, 1));
  EXPECT_FALSE(matchesTracePoint1D({}, &zero, 1));
  EXPECT_FALSE(matchesTracePoint1D(std::vector<long>{1}, &zero, 1));
}

TEST(QuantDequantizeElements, HalfAndSinglePaths) {
  EXPECT_EQ(dequantizeF16<signed char>(-128, 0, 1.0).bits, half(-128.0).bits);
  EXPECT_EQ(dequantizeValue<signed char>(-128, 0, false, 1.0), -128.0f);
  EXPECT_EQ(dequantizeF16<signed char>(100, 3, 0.5).bits, half(48.5).bits);
  EXPECT_EQ(dequantizeValue<signed char>(100, 3, false, 0.5), 48.5f);
  // Each integer is converted to binary16 before the subtraction, so 2049 becomes 2048 and the
  // difference is lost. The single-precision path below keeps it as 1.
  EXPECT_EQ(dequantizeF16<int>(2049, 2048, 1.0).bits, 0);
  EXPECT_EQ(dequantizeValue<int>(2049, 2048, false, 1.0), 1.0f);
  // The scale is rounded first, from 0.1 to 0.0999755859375, and the product is rounded again.
  EXPECT_EQ(static_cast<float>(dequantizeF16<signed char>(10, 0, 0.1)), static_cast<float>(half(10 * 0.0999755859375)));
  // 65520 is halfway between 65504 and 65536 and rounds to infinity, so the result is 1 minus
  // infinity, whose pattern is 0xFC00.
  EXPECT_EQ(dequantizeF16<signed char>(1, 65520, 1.0).bits, 0xFC00); // zero point becomes infinite
}

TEST(QuantDequantizeElements, TracedLinesAndTwinAgreement) {
  test::DefaultLoggerCapture capture;
  QuantStepTrace trace{{}, false};
  EXPECT_EQ(dequantizeF16Traced<signed char>(100, 3, trace, 0.5).bits, 21008);
  // With traced false the step must return the same bits, 21008 for 48.5, and log nothing.
  EXPECT_EQ(capture.text(), "");
  trace.traced = true;
  EXPECT_EQ(dequantizeF16Traced<signed char>(100, 3, trace, 0.5).bits, 21008);
  EXPECT_EQ(dequantizeValue<signed char>(100, 3, true, 0.5), 48.5f);
  // In the pairs, the first number is the binary16 pattern and the second its value. The half path
  // multiplies twice and subtracts, 100 * 0.5 - 3 * 0.5 = 50 - 1.5, while the single path
  // subtracts first, (100 - 3) * 0.5.
  EXPECT_EQ(capture.text(), "info|res(22080, 100) = cast_f16(res 100)\n"
                            "info|res(21056, 50) = res(22080, 100) * scale(14336, 0.5)\n"
                            "info|res(21008, 48.5) = res - zeroPoint(16896, 3) * scale(14336, 0.5) = "
                            "(21056, 50) - (15872, 1.5)\n"
                            "info|res 48.5 = (res 100 - zero 3) * scale 0.5\n");
}

TEST(QuantTracedSteps, ShiftStepLines) {
  test::DefaultLoggerCapture capture;
  const QuantStepTrace trace{{}, true};
  // 15872 is the pattern of 1.5, and a shift of 2 multiplies it by 4. The second part of the split
  // is 0 and has no multiplication line.
  EXPECT_EQ(quantizeF16ByShiftTraced<signed char>(15872, 2, trace), 6);
  EXPECT_EQ(capture.text(), "info|total shift = 2, split to 2 + 0\n"
                            "info|res(17920, 6) = res(15872, 1.5) * firstShift(17408, 4)\n"
                            "info|res 6 = nearbyintf(res 6)\n"
                            "info|res 6 = clamp(res 6, minThresh -128, maxThresh 127)\n");
}

// The calls share one capture, so the expected text follows their order; a call added or moved
// here needs its lines at the same place below.
TEST(QuantTracedSteps, ClampNanAndZeroPointLines) {
  test::DefaultLoggerCapture capture;
  const QuantStepTrace trace{{}, true};
  EXPECT_EQ(roundClampNarrowTraced<signed char>(trace, -300.0f), -127);
  // Infinity appears in the clamp line as 9223372036854775807: the rounded value is converted to a
  // 64-bit integer, itself saturating, before the clamp to 127.
  EXPECT_EQ(roundClampTraced<signed char>(trace, inf), 127);
  EXPECT_EQ(quantizeF16ByScaleNarrowTraced<signed char>(0x7E00, 3, trace, 1.0), -128);
  EXPECT_EQ(quantizeF16ByScaleTraced<signed char>(half(1.5).bits, 3, trace, 4.0), 9);
  // The single-precision step carries a NaN through each line and ends at 0, unlike the binary16
  // step above, which logs one line and returns -128.
  EXPECT_EQ(quantizeF32Traced<signed char>(0, trace, nan, 1.0), 0);
  // A factor of 2^20 does not exist in binary16, so it is applied as 2^14 and then 2^6. The first
  // product, 16384, is finite and the second overflows to infinity.
  EXPECT_EQ(quantizeF16ByShiftTraced<signed char>(0x3C00, 20, trace), 127);
  EXPECT_EQ(capture.text(),
            "info|res -300 = nearbyintf(res -300)\n"
            "info|res -127 = clamp(res -300, minThresh -127, maxThresh 127)\n"
            "info|res inf = nearbyintf(res inf)\n"
            "info|res 127 = clamp(res 9223372036854775807, minThresh -128, maxThresh 127)\n"
            "info|res -128 = min tresh of dtype for nan input.\n"
            "info|res(17920, 6) = res(15872, 1.5) * scaleDivFactor(17408, 4)\n"
            "info|res(18560, 9) = res(17920, 6) + zeroPoint(16896, 3)\n"
            "info|res 9 = nearbyintf(res 9)\n"
            "info|res 9 = clamp(res 9, minThresh -128, maxThresh 127)\n"
            "info|res nan = vi nan * scaleDivFactor 1 + zero 0)\n"
            "info|res nan = nearbyintf(res nan)\n"
            "info|res 0 = clamp(res 0, minThresh -128, maxThresh 127)\n"
            "info|total shift = 20, split to 14 + 6\n"
            "info|res(29696, 16384) = res(15360, 1) * firstShift(29696, 16384)\n"
            "info|res(31744, inf) = res(29696, 16384) * firstShift(21504, 64)\n"
            "info|res inf = nearbyintf(res inf)\n"
            "info|res 127 = clamp(res 9223372036854775807, minThresh -128, maxThresh 127)\n");
}

// Random binary16 inputs, factors and zero points: the traced twins give the
// untraced results, traced or not.
TEST(QuantTracedSteps, TwinsAgreeWithTheUntracedSteps) {
  // The fixed seed makes a failure repeatable. The draws share one generator, so adding or
  // reordering one changes the later inputs.
  std::mt19937 random(59);
  // The whole 16-bit range is drawn, so NaNs, infinities and subnormals occur among the inputs.
  std::uniform_int_distribution<int> pattern(0, 0xFFFF);
  std::uniform_int_distribution<long> shift(-28, 28);
  std::uniform_int_distribution<long> zero(-300, 300);
  std::uniform_real_distribution<double> factor(-300.0, 300.0);
  const QuantStepTrace quiet{{}, false};
  for (int i = 0; i < 2000; ++i) {
    const auto x = static_cast<std::uint16_t>(pattern(random));
    const long s = shift(random);
    const long z = zero(random);
    const double f = factor(random);
    const float xf = widenF16(x);
    ASSERT_EQ(quantizeF16ByShiftTraced<signed char>(x, s, quiet), quantizeF16ByShift<signed char>(x, s));
    ASSERT_EQ(quantizeF16ByShiftNarrowTraced<short>(x, s, quiet), quantizeF16ByShiftNarrow<short>(x, s));
    ASSERT_EQ(quantizeF16ByScaleTraced<short>(x, z, quiet, f), quantizeF16ByScale<short>(x, z, f));
    ASSERT_EQ(quantizeF16ByScaleNarrowTraced<signed char>(x, z, quiet, f),
              quantizeF16ByScaleNarrow<signed char>(x, z, f));
    // The expected value is spelled out here: the factor and the zero point are narrowed to float
    // before the product and the sum, and the rounding follows.
    ASSERT_EQ(quantizeF32Traced<int>(z, quiet, xf, f),
              roundSaturate<int>(static_cast<float>(f) * xf + static_cast<float>(z)));
    // The same 16 bits serve as a signed integer here, 0xFFFF being -1. Results are compared as
    // bits because large products can overflow to infinities whose difference is NaN.
    ASSERT_EQ(dequantizeF16Traced<short>(static_cast<short>(x), z, quiet, f).bits,
              dequantizeF16<short>(static_cast<short>(x), z, f).bits);
  }
}

} // namespace
} // namespace kxtl::quant
