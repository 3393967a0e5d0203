// Quant-info generation for the tensor engine: the scale split and shift
// ranges, the bias with its zero points and pre-shift rounding, the sumin
// rescale, the logs, the agreement with the older unit's generation where
// their rules meet, and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/tae.h"
#include "quant_generation.h"
#include "tae_test_support.h"

namespace {

using namespace taetest;
using kxtl::LogicalResult;

// Checks the six-word si64 records of GenQuantInfo: bias, suminScale, suminRShift, preRShift,
// scale and postRShift, in that order. Tests describe a layer as a Quantization, and rowsOf turns
// it into one Row per channel, with the generator as a parameter so that the older unit can be run
// on the same input. Tests that need the LogicalResult or their own destination tensor call
// generate instead. Expected words are derived by hand, except in the random sweep, which bounds
// the error, and in the comparison of the two units.
constexpr QuantGenerator current = &kxtl::m30::intrinsic::GenQuantInfo;

LogicalResult generate(const Quantization &q, Tensor &quantInfo) { return generateWith(current, q, quantInfo); }
std::vector<Row> rowsOf(const Quantization &q, QuantGenerator generator = current) { return rowsWith(generator, q); }

Tensor f32(std::vector<long> shape, const std::vector<float> &values) {
  return tensorOf<float>(shape, ElementType::f32, values);
}

// A record stands for scale x 2^-(pre + post). Ratio 2^-11 at 8 bits gives 16384 x 2^-(3 + 22),
// and at 16 bits the same total of 25 is split as 11 + 14. For 0.3 the mantissa is 19661, as 19661
// / 65536 is about 0.300003. With 32-bit outputs the scale word stays 1 and the post-shift alone
// carries the ratio.
TEST(TaeGenQuantInfo, ScaleAndShifts) {
  struct Case {
    const char *name;
    double s, fout;
    long bits;
    std::int64_t pre, scale, post;
  } const cases[] = {
      {"32-bit, ratio 0.25", 0.25, 1, 32, 0, 1, 2},
      {"32-bit, post-shift capped at 40", std::ldexp(1.0, -50), 1, 32, 0, 1, 40},
      {"8-bit, ratio 1", 1, 1, 8, 0, 16384, 14},
      {"mantissa rounds up to the next exponent", 0.99999999, 1, 8, 0, 16384, 14},
      {"pre-shift 3", std::ldexp(1.0, -10), 2, 8, 3, 16384, 22},
      {"16-bit output", std::ldexp(1.0, -10), 2, 16, 11, 16384, 14},
      {"no pre-shift fits: 25", std::ldexp(1.0, -40), 1, 8, 25, 16384, 29},
      {"post-shift capped at 40", std::ldexp(1.0, -60), 1, 8, 25, 16384, 40},
      {"15-bit mantissa", 0.3, 1, 8, 0, 19661, 16},
      {"left shift adjusted to 0", std::ldexp(1.0, 20), 1, 8, 0, 16384, 0},
  };
  for (const Case &c : cases) {
    const Row row = rowsOf(withScales(c.s, c.fout, c.bits))[0];
    EXPECT_EQ(row[3], c.pre) << c.name;
    EXPECT_EQ(row[4], c.scale) << c.name;
    EXPECT_EQ(row[5], c.post) << c.name;
    EXPECT_EQ(row[1], 1) << c.name << ": no sumin scales";
    EXPECT_EQ(row[2], 0) << c.name << ": no sumin scales";
  }
}

// The scale word has 15 bits and is at least 16384, so rounding it to the nearest integer is off
// by at most 0.5 / 16384 = 2^-15 of the ratio. That is the bound tested here.
TEST(TaeGenQuantInfo, RescaleWithinFifteenBitsOfTheRatio) {
  std::mt19937_64 random(20261228);
  // Ratios from about 2^-58 to 2^14: post-shifts from 1 to beyond 40,
  // and no left shift.
  std::uniform_real_distribution<double> finExponent(-40.0, 5.0), weightExponent(-10.0, 3.0),
      foutExponent(-5.5, 1.5);
  Quantization q;
  q.fin.clear();
  q.weight.clear();
  q.fout.clear();
  for (int c = 0; c < 400; ++c) {
    q.fin.push_back(std::exp2(finExponent(random)));
    q.weight.push_back(std::exp2(weightExponent(random)));
    q.fout.push_back(std::exp2(foutExponent(random)));
  }
  int checked = 0;
  for (long bits : {8L, 16L}) {
    q.foutBits = bits;
    const std::vector<Row> rows = rowsOf(q);
    for (std::size_t c = 0; c < rows.size(); ++c) {
      const Row &row = rows[c];
      // Inside the range the post-shift is the exact exponent: the clamp
      // to [0, 40] has not acted.
      if (row[5] <= 0 || row[5] >= 40)
        continue;
      const double ratio = q.fin[c] * q.weight[c] / q.fout[c];
      const double rescale = std::ldexp(static_cast<double>(row[4]), -static_cast<int>(row[3] + row[5]));
      EXPECT_LE(std::fabs(rescale - ratio), std::ldexp(ratio, -15)) << "channel " << c << ", " << bits << " bits";
      ++checked;
    }
  }
  // The two widths offer 800 rows, and the clamp filter skips some of them. More than half must
  // remain, or the loop could pass having compared next to nothing.
  EXPECT_GT(checked, 400);
}

// An adjusted shift does not fail the generation, so the log line is the only notice of it. The
// logged numbers follow from a mantissa of 16384 = 2^14: ratio 2^20 needs shift 14 - 20 = -6,
// sumin ratio 2^-9 needs 23, and 2^24 needs -10.
TEST(TaeGenQuantInfo, AdjustedShiftsAreLogged) {
  struct Case {
    const char *name;
    Quantization q;
    std::vector<std::string> lines;
  };
  Quantization leftShift = withScales(std::ldexp(1.0, 20), 1, 8);
  Quantization suminHigh, suminLow;
  suminHigh.sumin = {std::ldexp(1.0, -9)};
  suminLow.sumin = {std::ldexp(1.0, 24)};
  const Case cases[] = {
      {"left shift", leftShift, {"conv post process does not support left shift: -6, adjust to 0"}},
      {"sumin shift above 22", suminHigh, {"suminRShift cannot greater than 22: 23, adjust to 22"}},
      {"sumin shift below -9", suminLow, {"suminRShift cannot less than -9: -10, adjust to -9"}},
  };
  for (const Case &c : cases) {
    TraceAt capture({});
    rowsOf(c.q);
    EXPECT_EQ(capture.lines(), c.lines) << c.name;
  }
}

// For 8-bit sumins the shift is held in [-9, 22]. A mantissa that rounds up to 32768 normally
// becomes 16384 with the shift lowered by one, as for 2^10: 16384 x 2^-4 = 1024. At -9 the shift
// has no room left, so the mantissa stops at 32767. A 32-bit sumin keeps scale 1 and its shift may
// go past 22.
TEST(TaeGenQuantInfo, SuminRescale) {
  struct Case {
    const char *name;
    double ratio;
    long bits;
    std::int64_t suminScale, suminRShift;
  } const cases[] = {
      {"8-bit 2^-9 capped at 22", std::ldexp(1.0, -9), 8, 16384, 22},
      {"8-bit 2^-30 capped at 22", std::ldexp(1.0, -30), 8, 16384, 22},
      {"8-bit 2^24 raised to -9", std::ldexp(1.0, 24), 8, 16384, -9},
      {"8-bit mantissa rounding up at -9", 0.99999999 * std::ldexp(1.0, 24), 8, 32767, -9},
      {"8-bit mantissa rounding up", 0.99999999 * std::ldexp(1.0, 10), 8, 16384, 4},
      {"8-bit 0.3", 0.3, 8, 19661, 16},
      {"32-bit power of two, not limited", std::ldexp(1.0, -30), 32, 1, 30},
      {"32-bit mantissa rounding up", 0.99999999 * std::ldexp(1.0, -8), 32, 1, 8},
  };
  for (const Case &c : cases) {
    Quantization q;
    q.sumin = {c.ratio};
    q.suminBits = c.bits;
    const Row row = rowsOf(q)[0];
    EXPECT_EQ(row[1], c.suminScale) << c.name;
    EXPECT_EQ(row[2], c.suminRShift) << c.name;
  }
}

TEST(TaeGenQuantInfo, BiasZeroPointsAndPreShiftRounding) {
  struct Case {
    const char *name;
    Quantization q;
    std::int64_t bias;
  };
  const auto make = [](double s, double fout, long bits, float bias, long foutZeroPoint) {
    Quantization q = withScales(s, fout, bits);
    q.bias = f32({1}, {bias});
    q.foutZeroPoint = foutZeroPoint;
    return q;
  };
  const double s = std::ldexp(1.0, -10);
  // With s = 2^-10 this product is exact in float, and dividing the bias by s gives back exactly
  // 100.
  const float hundred = 100.0f * static_cast<float>(s);
  // The bias word is bias / s plus the output zero point times fout / s, then raised by half of
  // the pre-shift's step. With zero point 2^20 - 1 and fout / s = 2048 the second term is 2^31 -
  // 2048. A bias of 1.0 adds 1024, and the raise by 1024 would reach 2^31, so it is dropped. With
  // bias 0 the raise ends at 2^31 - 1024 and is kept. Both cases give the same word by different
  // routes.
  const Case cases[] = {
      {"scale not 16384: raised by 2^(3-1)", make(1.5 * s, 2, 8, 1.5f * hundred, 0), 104},
      {"scale 16384, p0 22: not raised", make(s, 2, 8, hundred, 0), 100},
      {"scale 16384, p0 14: raised by 2^(11-1)", make(s, 2, 16, hundred, 0), 1124},
      {"raise leaving the int32 range is dropped", make(s, 2, 16, 1.0f, (1 << 20) - 1), 2147483648LL - 1024},
      {"raise kept just inside", make(s, 2, 16, 0.0f, (1 << 20) - 1), 2147483648LL - 1024},
      {"output zero point", make(1, 1, 8, 0.0f, 5), 5},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rowsOf(c.q)[0][0], c.bias) << c.name;

  Quantization withSumin;
  withSumin.sumin = {0.5};
  withSumin.suminZeroPoint = 6;
  withSumin.foutZeroPoint = 1;
  EXPECT_EQ(rowsOf(withSumin)[0][0], -2) << "1 - 6 x 0.5";
}

TEST(TaeGenQuantInfo, InputZeroPointThroughTheMultiplyAccumulate) {
  struct Case {
    long zeroPoint;
    std::int64_t bias;
  } const cases[] = {{2, -14}, {0, 0}, {256, 0}, {255, 7}};
  // The bias word takes minus the zero point times the weight sum 3 + 4 = 7. The zero point acts
  // as a signed 8-bit value: 256 becomes 0, and 255 becomes -1, which gives +7.
  for (const Case &c : cases) {
    Quantization q;
    q.weightTensor = si8({1, 1, 1, 2}, {3, 4});
    q.finZeroPoint = c.zeroPoint;
    EXPECT_EQ(rowsOf(q)[0][0], c.bias) << "zero point " << c.zeroPoint;
  }
  Quantization mismatched;
  mismatched.weightTensor = si8({2, 1, 1, 2}, {3, 4, 5, 6});
  Tensor quantInfo = si64({1, 6}, {});
  EXPECT_EQ(generate(mismatched, quantInfo).message, "cannot generate input zero point conv2d");
}

// Channel 0 is valid in each case and channel 1 fails. All twelve words must keep their -1, so no
// record may be stored before every channel has passed.
TEST(TaeGenQuantInfo, ChannelFailuresLeaveQuantInfoAsItWas) {
  struct Case {
    const char *name;
    Quantization q;
    const char *message;
  };
  Quantization bias = withScales(1, 1, 8);
  bias.fin = {1, 1};
  bias.weight = {1, 1};
  bias.fout = {1, 1};
  bias.bias = f32({2}, {5.0f, 3e9f});
  // Each copy undoes the fault of the one before it, so that only the intended check can fire:
  // here the bias goes away and 1 / 0.3, which is no power of two, takes over.
  Quantization thirtyTwo = bias;
  thirtyTwo.bias = absent();
  thirtyTwo.foutBits = 32;
  thirtyTwo.fout = {1, 0.3};
  Quantization suminThirtyTwo = thirtyTwo;
  suminThirtyTwo.fout = {1, 1};
  suminThirtyTwo.foutBits = 8;
  suminThirtyTwo.suminBits = 32;
  suminThirtyTwo.sumin = {0.5, 0.3};
  Quantization suminTooLarge = suminThirtyTwo;
  // Unlike 0.99999999 x 2^-8, which becomes scale 1 with shift 8 in SuminRescale, this value just
  // below 2^25 is refused instead of rounded to the power of two.
  suminTooLarge.sumin = {0.5, 0.99999999 * std::ldexp(1.0, 25)};
  Quantization notFinite = suminThirtyTwo;
  notFinite.sumin = {};
  notFinite.fout = {1, 0};
  const Case cases[] = {
      {"bias beyond int32", bias, "can not get bias in range of int32 on channel 1"},
      {"si32 output rescale", thirtyTwo, "si32 conv does not support rescale, check fout scale"},
      {"si32 sumin rescale", suminThirtyTwo, "si32 sumin does not support rescale, check sumin scale"},
      {"si32 sumin mantissa rounding up at -9", suminTooLarge,
       "si32 sumin does not support rescale, check sumin scale"},
      {"zero output scale", notFinite, "rescale of channel 1 is not a finite number"},
  };
  for (const Case &c : cases) {
    Tensor quantInfo = filled<std::int64_t>({2, 6}, ElementType::si64, -1);
    const LogicalResult result = generate(c.q, quantInfo);
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(valuesOf<std::int64_t>(quantInfo), std::vector<std::int64_t>(12, -1)) << c.name;
  }
}

TEST(TaeGenQuantInfo, AgreesWithTheOlderUnitWhereTheirRulesMeet) {
  // Pre-shifts below 17, post-shifts within 31, sumin shifts within
  // [-9, 22], no pre-shift rounding that only one of them applies.
  std::vector<Quantization> cases(4);
  cases[0].fin = {0.3, 0.02};
  cases[0].weight = {0.5, 0.25};
  cases[0].fout = {1, 0.1};
  cases[0].bias = f32({2}, {1.5f, -2.25f});
  cases[0].foutZeroPoint = 3;
  cases[0].sumin = {0.7, 0.05};
  cases[0].suminZeroPoint = 2;
  cases[1] = withScales(1.5 * std::ldexp(1.0, -10), 2, 8);
  cases[1].sumin = {std::ldexp(1.0, -12)};
  cases[2] = withScales(0.37 * std::ldexp(1.0, -12), 0.5, 16);
  cases[2].weightTensor = si8({1, 2, 2, 1}, {1, -2, 3, -4});
  cases[2].finZeroPoint = -5;
  cases[2].sumin = {0.2};
  // With 32-bit output and sumin both ratios must be powers of two, or the generation is refused.
  cases[3] = withScales(0.25, 1, 32);
  cases[3].sumin = {0.25 * std::ldexp(1.0, -8)};
  cases[3].suminBits = 32;
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(rowsOf(cases[i]), rowsOf(cases[i], &kxtl::m25::intrinsic::GenQuantInfo)) << "case " << i;
}

TEST(TaeGenQuantInfo, StridedQuantInfoReceivesTheRecords) {
  Tensor whole = filled<std::int64_t>({4, 6}, ElementType::si64, -1);
  // The row stride of 96 bytes is two rows of six si64 words, so the view's rows are rows 0 and 2
  // of whole.
  Tensor everySecondRow({2, 6}, {96, 8}, ElementType::si64, 0, whole.storage);
  Quantization q;
  q.fin = {1, 1};
  q.weight = {1, 1};
  q.fout = {1, 1};
  q.foutZeroPoint = 9;
  ASSERT_TRUE(generate(q, everySecondRow).succeeded);
  const Row expected{9, 1, 0, 0, 16384, 14}, untouched(6, -1);
  const auto values = valuesOf<std::int64_t>(whole);
  EXPECT_EQ(Row(values.begin(), values.begin() + 6), expected);
  EXPECT_EQ(Row(values.begin() + 6, values.begin() + 12), untouched);
  EXPECT_EQ(Row(values.begin() + 12, values.begin() + 18), expected);
}

TEST(TaeGenQuantInfo, ChecksInOrder) {
  // The columns are those of the float generation's table. A 16-bit sumin is refused here, while a
  // 16-bit fout gets through: the case with a zero point and no weight uses one and reaches the
  // later weight check.
  const GenerationRefusal cases[] = {
      {"type", si32({1, 6}, {}), absent(), 8, 8, 0, {1}, "quantInfo must be si64"},
      {"bias size before rank", si64({1, 1, 6}, {}), f32({2}, {}), 8, 8, 0, {1},
       "quantInfo and bias axis 0 size must be identical"},
      {"rank", si64({1, 1, 6}, {}), absent(), 8, 8, 0, {1}, "quantInfo must be rank of 2"},
      {"bias rank", si64({1, 6}, {}), f32({1, 1}, {}), 8, 8, 0, {1}, "bias must be rank of 1"},
      {"bias of rank 0 with data", si64({1, 6}, {}), f32({}, {1.0f}), 8, 8, 0, {1}, "bias must be rank of 1"},
      {"sumin bits", si64({1, 6}, {}), absent(), 8, 16, 0, {1}, "sumin must be 8bit or 32bit"},
      {"fout bits", si64({1, 6}, {}), absent(), 24, 8, 0, {1}, "fout must be 8bit or 32bit"},
      {"zero point without weight", si64({1, 6}, {}), absent(), 16, 8, 1, {1},
       "when fin zero point not zero, weight must be valid"},
      {"record width", si64({1, 5}, {}), absent(), 8, 8, 0, {1}, "quantInfo axis 1 size must be 6"},
      {"absent quantInfo", absent(), absent(), 8, 8, 0, {1}, "quantInfo must be an si64 [C, 6] tensor with data"},
      {"negative channel count", Tensor({-3, 6}, {48, 8}, ElementType::si64, 0, nullptr), absent(), 8, 8, 0, {1},
       "quantInfo must be an si64 [C, 6] tensor with data"},
      {"scale lists short of C", si64({2, 6}, {}), absent(), 8, 8, 0, {1},
       "scales must hold one value per output channel"},
      {"bias of another type", si64({2, 6}, {}), si8({2}, {1, 2}), 8, 8, 0, {1, 1},
       "bias must be f32 with one value per output channel"},
  };
  expectRefusals(current, cases);
  Quantization sixteen = withScales(1, 1, 16);
  Quantization shortSumin;
  shortSumin.fin = shortSumin.weight = shortSumin.fout = {1, 1};
  // One sumin scale for two channels; the other three lists are long enough, so the sumin list
  // alone causes the refusal.
  shortSumin.sumin = {1};
  Tensor two = si64({2, 6}, {});
  EXPECT_EQ(generate(shortSumin, two).message, "scales must hold one value per output channel");
  Tensor one = si64({1, 6}, {});
  EXPECT_TRUE(generate(sixteen, one).succeeded) << "16-bit outputs are accepted";
  expectNegativeWeightExtentsRefused(current, one);
}

} // namespace
