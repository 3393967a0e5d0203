// Quant-info generation: the scale split, the pre-shift search, the bias
// with its zero-point terms and rounding, the sumin rescale and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kxtl/m25/intrinsic.h"
#include "quant_generation.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::GenQuantInfo;

kxtl::LogicalResult generate(const Quantization &q, Tensor &quantInfo) { return generateWith(&GenQuantInfo, q, quantInfo); }

// Columns 1 and 2 start at -1: a generation without sumin scales leaves them.
std::vector<Row> rowsOf(const Quantization &q) { return rowsWith(&GenQuantInfo, q); }

// Runs a generation that must fail and returns its message. The table gets one row per fin scale,
// so the table's own shape does not cause the failure.
std::string failure(const Quantization &q) {
  Tensor quantInfo = si64({static_cast<long>(q.fin.size()), 6}, {});
  const kxtl::LogicalResult result = generate(q, quantInfo);
  EXPECT_FALSE(result.succeeded);
  return result.message;
}

TEST(GenQuantInfo, ScaleAndShifts) {
  struct Case {
    const char *name;
    // m / fout is the ratio the row has to reproduce as scale / 2^(pre + post). In the pre-shift 3
    // row that is 2^-10 / 2 = 2^-11, and 16384 / 2^(3 + 22) is the same.
    double m, fout;
    long bits;
    std::int64_t pre, scale, post;
  } const cases[] = {
      {"32-bit, M = 0.25", 0.25, 1, 32, 0, 1, 2},
      {"8-bit, M = 1", 1, 1, 8, 0, 16384, 14},
      {"mantissa rounds up", 0.99999, 1, 8, 0, 16384, 14},
      {"pre-shift 3", std::ldexp(1.0, -10), 2, 8, 3, 16384, 22},
      {"16-bit output", std::ldexp(1.0, -10), 2, 16, 11, 16384, 14},
      {"no pre-shift fits", std::ldexp(1.0, -30), 1, 8, 17, 16384, 27},
      {"post-shift capped", std::ldexp(1.0, -40), 1, 8, 17, 16384, 31},
      {"15-bit mantissa", 0.3, 1, 8, 0, 19661, 16},
  };
  // The ratio 0.99999 has the mantissa 32767.67 over 2^15. It rounds to 32768, one past a signed
  // 16-bit value, so the row holds 16384 with post-shift 14. At the other end 2^-40 would need 17
  // + 37 shifts, but the post-shift stops at 31 and the row stands for 2^-34.
  for (const Case &c : cases) {
    const Row row = rowsOf(withScales(c.m, c.fout, c.bits))[0];
    EXPECT_EQ(row[3], c.pre) << c.name;
    EXPECT_EQ(row[4], c.scale) << c.name;
    EXPECT_EQ(row[5], c.post) << c.name;
    EXPECT_EQ(row[1], -1) << c.name << ": no sumin leaves column 1";
    EXPECT_EQ(row[2], -1) << c.name << ": no sumin leaves column 2";
  }
  // With 32-bit output the shift alone carries the ratio: 0.25 passes above as scale 1 and shift
  // 2, 0.3 is no power of two, and 4 would need a shift of -2.
  EXPECT_EQ(failure(withScales(0.3, 1, 32)), "si32 conv does not support rescale, check fout scale");
  EXPECT_EQ(failure(withScales(4, 1, 32)), "conv post process does not support left shift");
}

TEST(GenQuantInfo, BiasZeroPointsAndRounding) {
  // m = 2^-10 with fout scale 2: preRShift 3, one bias unit is 1/1024 and
  // one output zero point 2048.
  Quantization q = withScales(std::ldexp(1.0, -10), 2, 8);
  q.bias = tensorOf<float>({1}, ElementType::f32, {100.0f / 1024});
  // 100 units plus 2^(3 - 1) = 4, half the divisor of the pre-shift, so that the later shift by 3
  // rounds.
  EXPECT_EQ(rowsOf(q)[0][0], 104);
  q.bias = tensorOf<float>({1}, ElementType::f32, {-3.0f / 1024});
  q.foutZeroPoint = 1048576;
  // 1048576 * 2048 is 2^31, and -3 units bring it to 2147483645. Adding 4 would pass 2147483647,
  // so the term is left out.
  EXPECT_EQ(rowsOf(q)[0][0], 2147483645) << "the rounding term would leave the 32-bit range";
  q.foutZeroPoint = -1048576;
  q.bias = absent();
  // Here the term fits and is added: -2147483648 + 4.
  EXPECT_EQ(rowsOf(q)[0][0], -2147483644);

  Quantization two = q;
  two.fin = {std::ldexp(1.0, -10), std::ldexp(1.0, -10)};
  two.weight = {1, 1};
  // With fout scale 4, channel 1 has 4096 units per zero-point step against 2048 for channel 0.
  // Zero point 1048576 takes channel 0 to 2^31, one too many; 524288 gives channel 0 a valid 2^30
  // and channel 1 the 2^31, so the message has to name the right channel.
  two.fout = {2, 4};
  two.foutZeroPoint = 1048576;
  EXPECT_EQ(failure(two), "can not get bias in range of int32 on channel 0");
  two.foutZeroPoint = 524288;
  EXPECT_EQ(failure(two), "can not get bias in range of int32 on channel 1");

  // The sumin zero point is subtracted in accumulator units.
  Quantization sumin = withScales(1, 1, 8);
  sumin.foutZeroPoint = 10;
  sumin.sumin = {2};
  sumin.suminZeroPoint = 3;
  // 10 - 3 * 2 = 4, with no rounding term because the pre-shift is 0.
  EXPECT_EQ(rowsOf(sumin)[0][0], 4);
}

TEST(GenQuantInfo, InputZeroPointThroughTheMultiplyAccumulate) {
  Quantization q = withScales(1, 1, 8);
  q.fin = {1, 1};
  q.weight = {1, 1};
  q.fout = {1, 1};
  // Axis 0 is the channel, so the weight sums are 2 + 1 = 3 and -1 + 0 = -1. The bias loses zero
  // point times sum: 44 gives -132 and 44, and -1 gives 3 and -1.
  q.weightTensor = si8({2, 1, 2, 1}, {2, 1, -1, 0});
  q.finZeroPoint = 300; // its low byte, 44
  std::vector<Row> rows = rowsOf(q);
  EXPECT_EQ(rows[0][0], -132);
  EXPECT_EQ(rows[1][0], 44);
  q.finZeroPoint = -1;
  rows = rowsOf(q);
  EXPECT_EQ(rows[0][0], 3);
  EXPECT_EQ(rows[1][0], -1);
  // A weight whose channels are not the quant-info channels.
  q.weightTensor = si8({3, 1, 2, 1}, {});
  // Three weight channels against two rows are refused even though a zero point of 0 leaves
  // nothing to correct.
  q.finZeroPoint = 0;
  EXPECT_EQ(failure(q), "cannot generate input zero point conv2d");
}

TEST(GenQuantInfo, WeightWithoutData) {
  Quantization q = withScales(1, 1, 8);
  q.finZeroPoint = 5;
  q.weightTensor = si8({1, 1, 1, 1}, {});
  // Dropping the storage keeps the shape and element type, which is what separates this weight
  // from absent() below.
  q.weightTensor.storage.reset();
  EXPECT_EQ(rowsOf(q)[0][0], 0) << "a known type without data skips the zero-point run";
  q.weightTensor = absent();
  EXPECT_EQ(failure(q), "when fin zero point not zero, weight must be valid");
}

TEST(GenQuantInfo, SuminRescale) {
  struct Case {
    const char *name;
    // Since m is 1, the sumin scale is itself the ratio to reproduce as scale / 2^shift, a
    // negative shift multiplying: 2^23 is 16384 * 2^9.
    double ms;
    long bits;
    std::int64_t scale, shift;
  } const cases[] = {
      {"8-bit 2^10", std::ldexp(1.0, 10), 8, 16384, 4},
      {"8-bit 2^-30 capped", std::ldexp(1.0, -30), 8, 16384, 22},
      {"8-bit 2^23", std::ldexp(1.0, 23), 8, 16384, -9},
      {"8-bit mantissa rounds up", 0.99999 * std::ldexp(1.0, 10), 8, 16384, 4},
      {"8-bit mantissa rounds up at -9", 0.99999 * std::ldexp(1.0, 24), 8, 32767, -9},
      {"8-bit 0.3", 0.3, 8, 19661, 16},
      {"32-bit 2^-8", std::ldexp(1.0, -8), 32, 1, 8},
      {"32-bit mantissa rounds up", 0.99999 * std::ldexp(1.0, -8), 32, 1, 8},
  };
  // The shift is cut at 22, where 2^-30 would need 44, and may not go below -9. 0.99999 * 2^24 has
  // the mantissa 32767.67 at shift -9; rounding up would mean 16384 at -10, so it stays at 32767.
  for (const Case &c : cases) {
    Quantization q = withScales(1, 1, 8);
    q.sumin = {c.ms};
    q.suminBits = c.bits;
    const Row row = rowsOf(q)[0];
    EXPECT_EQ(row[1], c.scale) << c.name;
    EXPECT_EQ(row[2], c.shift) << c.name;
  }
  struct Failing {
    double ms;
    long bits;
    const char *message;
  } const failing[] = {
      {std::ldexp(1.0, 24), 8, "suminRShift cannot less than -9"},
      {0.99999 * std::ldexp(1.0, 25), 8, "suminRShift cannot less than -9"},
      {0.3, 32, "si32 sumin does not support rescale, check sumin scale"},
      {0.99999 * std::ldexp(1.0, 25), 32, "si32 sumin does not support rescale, check sumin scale"},
  };
  // 2^24 is 16384 at shift -10, and 0.99999 * 2^25 needs -10 before any rounding, so neither can
  // be kept at -9.
  for (const Failing &f : failing) {
    Quantization q = withScales(1, 1, 8);
    q.sumin = {f.ms};
    q.suminBits = f.bits;
    EXPECT_EQ(failure(q), f.message) << f.ms;
  }
}

TEST(GenQuantInfo, ChecksInOrder) {
  struct Case {
    const char *name;
    Tensor quantInfo, bias;
    long foutBits, suminBits, finZeroPoint;
    const char *message;
  } const cases[] = {
      {"type", si32({1, 6}, {}), absent(), 8, 8, 0, "quantInfo must be si64"},
      {"rank", si64({1, 1, 6}, {}), absent(), 8, 8, 0, "quantInfo must be rank of 2"},
      {"bias rank", si64({1, 6}, {}), kxtl::createF32Tensor({1, 1}), 8, 8, 0, "bias must be rank of 1"},
      {"bias size", si64({1, 6}, {}), kxtl::createF32Tensor({2}), 8, 8, 0,
       "quantInfo and bias axis 0 size must be identical"},
      {"axis 1", si64({1, 5}, {}), absent(), 8, 8, 0, "quantInfo axis 1 size must be 6"},
      {"sumin bits", si64({1, 6}, {}), absent(), 8, 16, 0, "sumin must be 8bit or 32bit"},
      {"fout bits", si64({1, 6}, {}), absent(), 24, 8, 0, "fout must be 8bit or 32bit"},
      {"zero point without weight", si64({1, 6}, {}), absent(), 16, 8, 1,
       "when fin zero point not zero, weight must be valid"},
  };
  // The rank row also has size 1 on axis 1, so its message shows that the rank is judged before
  // the size of 6. The sumin width is checked although the sumin scale list is empty.
  for (const Case &c : cases) {
    Tensor quantInfo = c.quantInfo;
    const kxtl::LogicalResult result = GenQuantInfo(quantInfo, c.bias, absent(), {1.0}, c.finZeroPoint, {1.0}, {1.0},
                                                    0, c.foutBits, {}, 0, c.suminBits);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
}

TEST(GenQuantInfo, WeightOfNegativeExtentIsRefused) {
  expectNegativeWeightExtentsRefused(&GenQuantInfo, si64({1, 6}, {}));
}

TEST(GenQuantInfo, ShortScaleListsAreRefused) {
  Quantization q = withScales(1, 1, 8);
  // One table row needs one scale from each list; an empty list has to be refused rather than
  // indexed.
  q.weight = {};
  Tensor quantInfo = si64({1, 6}, {});
  EXPECT_FALSE(generate(q, quantInfo).succeeded);
}

// The generated row, encoded and post-processed, maps a partial sum to the
// output the floating-point quantization gives.
TEST(GenQuantInfo, RowsDriveThePostProcessing) {
  // The ratio is 0.0002 / 0.05 = 0.004 and the bias of 0.5 is 2500 units of 0.0002, so the row
  // amounts to (1000 + 2500) * 0.004 = 14.
  Quantization q = withScales(0.02 * 0.01, 0.05, 8);
  q.bias = tensorOf<float>({1}, ElementType::f32, {0.5f});
  const Row row = rowsOf(q)[0];
  Tensor fout = si8({1, 1}, {});
  ASSERT_TRUE(kxtl::m25::intrinsic::ConvPP(fout, si32({1, 1}, {1000}), absent(), si64({1, 6}, row), true, true, false)
                  .succeeded);
  // (1000 * 0.0002 + 0.5) / 0.05 = 14.
  EXPECT_EQ(valuesOf<std::int8_t>(fout)[0], 14);
}

TEST(GenQuantInfo, QuantInfoOverTheBiasGetsTheResultOfSeparateBuffers) {
  Quantization q;
  q.fin = q.weight = q.fout = {1, 1};
  q.bias = tensorOf<float>({2}, ElementType::f32, {5.0f, -7.0f});
  std::vector<std::int64_t> apart;
  for (const Row &row : rowsOf(q))
    apart.insert(apart.end(), row.begin(), row.end());
  // The bias in the bytes of the first row's bias field, which channel 0
  // writes before channel 1 reads its bias.
  Tensor quantInfo = filled<std::int64_t>({2, 6}, ElementType::si64, -1);
  // The two floats fill bytes 0 to 7, so writing row 0's si64 bias also destroys the -7 in bytes 4
  // to 7. The biases must be taken out before the first write. The -1 fill equals what the
  // separate run leaves in columns 1 and 2, so whole tables can be compared.
  std::memcpy(quantInfo.storage->data, q.bias.storage->data, 8);
  q.bias = Tensor({2}, {4}, ElementType::f32, 0, quantInfo.storage);
  const kxtl::LogicalResult result = generate(q, quantInfo);
  ASSERT_TRUE(result.succeeded) << result.message;
  EXPECT_EQ(valuesOf<std::int64_t>(quantInfo), apart);
}

} // namespace

namespace {

// The zero-point run is the unit's multiply-accumulate, but generation
// writes no trace, even when the trace point names its partial sum.
TEST(GenQuantInfo, WritesNoTrace) {
  Quantization q = withScales(1, 1, 8);
  q.weightTensor = si8({1, 1, 1, 1}, {2});
  q.finZeroPoint = 3;
  TraceAt trace({0, 0, 0});
  // -(3 * 2) proves that the zero-point run took place, so the empty trace is not that of a
  // skipped run.
  EXPECT_EQ(rowsOf(q)[0][0], -6);
  EXPECT_TRUE(trace.lines().empty());
}

} // namespace
