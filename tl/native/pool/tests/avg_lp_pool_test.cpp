/*
 * Runs AvgPool and LpPoolChannelLast on small tensors whose results can be worked out by hand, in
 * f32 and f16. The avgPool and lpPool helpers bind a window (kernel, stride, pad, dilation) into a
 * call taking fout and fin, so one table can hold cases for both kernels. The tests cover values
 * at and beyond the borders, the precision of half sums, refused arguments, trace output and
 * writing through a strided view.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pool_support.h"

namespace kxtl::native::test {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// Taps outside fin add nothing but still count in the divisor. With pad 1 the first window covers
// -1, 0 and 1, giving (3 + 6) / 3 = 3, and the last covers 1, 2 and 3, giving (6 + 9) / 3 = 5. The
// 2^40 case sums all of fin, 18, and finishes only because the walk skips taps out of range.
TEST(AvgPool, DividesByTheWholeWindow) {
  const Tensor fin = makeTensor<float>({1, 3, 1}, ET::f32, {3, 6, 9});
  struct Case {
    const char *name;
    Window window;
    Longs outShape;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      // Border windows are divided by 3, not by their taps in range.
      {"pad 1", {{3}, {1}, {1}, {1}}, {1, 3, 1}, {3, 6, 5}},
      {"pad 1 twice", {{3}, {1}, {1, 1}, {1}}, {1, 3, 1}, {3, 6, 5}},
      {"dilation 2", {{2}, {1}, {0}, {2}}, {1, 1, 1}, {6}},
      {"window in padding", {{2}, {1}, {3}, {1}}, {1, 1, 1}, {0}},
      // Every tap of a window far longer than fin still counts.
      {"2^40 taps", {{1L << 40}, {1}, {1}, {1}}, {1, 1, 1}, {18.0f / static_cast<float>(1L << 40)}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pooled<float>(avgPool(c.window), fin, c.outShape, ET::f32), c.expected) << c.name;
  // A kernel entry of 0 has no tap to average (0 / 0): refused, fout as given.
  Tensor fout = allocateContiguousTensor({1, 2, 1}, ET::f32);
  // A marker value, so that the last expectation can tell an untouched fout from one that was
  // written.
  fout.getMutableData<float>()[0] = 7.0f;
  EXPECT_EQ(AvgPool(fout, fin, {0}, {1}, {0}, {1}, false).message, "axis 1 kernel must be positive, got 0");
  EXPECT_EQ(fout.getData<float>()[0], 7.0f);
}

// Halves near 2048 are 2 apart, so 2048 + 1 rounds back to 2048 and both ones would be lost. In
// single precision the sum is 2050, and 2050 / 3 = 683.33 rounds to the nearest half, 683.5.
TEST(AvgPool, HalfSumsStayInSinglePrecision) {
  const Tensor fin = makeTensor<half>({1, 3, 1}, ET::f16, {half(2048.0f), half(1.0f), half(1.0f)});
  const std::vector<half> out = pooled<half>(avgPool({{3}, {1}, {0}, {1}}), fin, {1, 1, 1}, ET::f16);
  // A running sum rounded to half after each tap would give 682.5.
  EXPECT_EQ(static_cast<float>(out[0]), 683.5f);
}

// The result is the sum of powf(|x|, p) over the taps in range, raised to 1 / p. For p 0 each tap
// adds 1 and the exponent is infinite, so a sum of 0 stays 0, 1 stays 1 and 2 becomes infinite. In
// the INT64_MAX case the window starts at -2^40 with steps of 2^38, so tap 4 lands on position 0,
// tap 5 is already past fin, and only the 3 is summed.
TEST(LpPoolChannelLast, PowersThroughPowf) {
  const Tensor fin = makeTensor<float>({1, 3, 1}, ET::f32, {3, -4, 0.5f});
  struct Case {
    const char *name;
    Window window;
    float p;
    Longs outShape;
    std::vector<float> expected;
  };
  const Window all{{3}, {1}, {0}, {1}};
  // Output positions 0 to 3 start at -2, -1, 0 and 1, which leaves 0, 1, 2 and 2 taps in range.
  const Window padded{{2}, {1}, {2}, {1}};
  const std::vector<Case> cases = {
      {"p 1 sums magnitudes", all, 1.0f, {1, 1, 1}, {7.5f}},
      {"p 2", all, 2.0f, {1, 1, 1}, {powf(powf(3, 2) + powf(4, 2) + powf(0.5f, 2), 0.5f)}},
      {"p 3", all, 3.0f, {1, 1, 1}, {powf(powf(3, 3) + powf(4, 3) + powf(0.5f, 3), 1.0f / 3.0f)}},
      // p 0 counts the taps in range: 0 of them, 1, and 2 or more.
      {"p 0", padded, 0.0f, {1, 4, 1}, {0, 1, inf, inf}},
      // No tap in range: powf(0, 1 / p).
      {"p -1 empty", {{1}, {1}, {1}, {1}}, -1.0f, {1, 1, 1}, {inf}},
      {"p 1 over INT64_MAX taps", {{std::numeric_limits<long>::max()}, {1}, {1L << 40}, {1L << 38}}, 1.0f, {1, 1, 1},
       {3.0f}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pooled<float>(lpPool(c.window, c.p), fin, c.outShape, ET::f32), c.expected) << c.name;
  // Flipping every sign must not change the result, as only magnitudes count.
  const Tensor negated = makeTensor<float>({1, 3, 1}, ET::f32, {-3, 4, -0.5f});
  EXPECT_EQ(pooled<float>(lpPool(all, 2.0f), negated, {1, 1, 1}, ET::f32),
            pooled<float>(lpPool(all, 2.0f), fin, {1, 1, 1}, ET::f32));
}

// The sum 120000 fits single precision but exceeds 65504, the largest finite half, so storing it
// gives positive infinity, whose bits are 0x7C00.
TEST(LpPoolChannelLast, HalfResultBeyondRangeIsInfinite) {
  const Tensor fin = makeTensor<half>({1, 2, 1}, ET::f16, {half(60000.0f), half(60000.0f)});
  const std::vector<half> out = pooled<half>(lpPool({{2}, {1}, {0}, {1}}, 1.0f), fin, {1, 1, 1}, ET::f16);
  EXPECT_EQ(out[0].bits, 0x7C00);
}

// Each call must fail with exactly this message and leave fout's bytes as they were. Most cases
// break one rule, so the message also shows which check answers. The two huge kernels must be
// refused before any loop starts.
TEST(AccumulatingPools, RefusedCalls) {
  const Tensor f32 = makeTensor<float>({1, 3, 1}, ET::f32, {1, 2, 3});
  const Tensor f16 = allocateContiguousTensor({1, 3, 1}, ET::f16);
  const Tensor si8 = allocateContiguousTensor({1, 3, 1}, ET::si8);
  const Window w{{2}, {1}, {0}, {1}};
  struct Case {
    const char *name;
    PoolCall call;
    Tensor fout;
    Tensor fin;
    const char *message;
  };
  Tensor untyped = allocateContiguousTensor({1, 2, 1}, ET::f32);
  // An invalid type is let through by the mismatch check, so this case reaches the element type
  // check and is named there.
  untyped.type = ET::invalid;
  const std::vector<Case> cases = {
      {"avg f32 into f16", avgPool(w), allocateContiguousTensor({1, 2, 1}, ET::f16), f32, "type mismatch"},
      {"lp f16 into f32", lpPool(w, 2), allocateContiguousTensor({1, 2, 1}, ET::f32), f16, "type mismatch"},
      {"avg si8", avgPool(w), allocateContiguousTensor({1, 2, 1}, ET::si8), si8, "unknown element type: si8"},
      {"lp untyped fout", lpPool(w, 2), untyped, f32, "unknown element type: invalid"},
      {"avg pad", avgPool({{2}, {1}, {0, 0, 0}, {1}}), allocateContiguousTensor({1, 2, 1}, ET::f32), f32,
       "invalid pad size"},
      {"lp channels", lpPool(w, 2), allocateContiguousTensor({1, 2, 2}, ET::f32), f32,
       "channel extent of fout must be equal to fin's"},
      {"lp dilation 0", lpPool({{1L << 40}, {1}, {0}, {0}}, 2), allocateContiguousTensor({1, 2, 1}, ET::f32), f32,
       "axis 1 dilation must be positive, got 0"},
      {"avg INT64_MAX taps backwards", avgPool({{std::numeric_limits<long>::max()}, {1}, {-2}, {-1}}),
       allocateContiguousTensor({1, 1, 1}, ET::f32), f32, "axis 1 dilation must be positive, got -1"},
      {"avg stride 0", avgPool({{2}, {0}, {0}, {1}}), allocateContiguousTensor({1, 2, 1}, ET::f32), f32,
       "axis 1 stride must be positive, got 0"},
      {"lp pads that leave no input", lpPool({{1}, {1}, {-2, -1}, {1}}, 2), allocateContiguousTensor({1, 1, 1}, ET::f32),
       f32, "axis 1 fin size must be positive after pad, got fin size: 3, padBegin: -2, padEnd: -1"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // Taken before the call and compared afterwards, to catch a kernel that writes first and
    // refuses later.
    const auto before = storageBytes(fout);
    const LogicalResult result = c.call(fout, c.fin);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

TEST(AccumulatingPools, TraceLinesShowTheRunningSum) {
  // fout [0,1,0,2] of a [1,2,2,3] fin, window 2x1 over rows 0 and 1: the
  // second tap adds 2.25 to 1.5.
  std::vector<float> values(12, 0.0f);
  // The flat index is (row * 2 + column) * 3 + channel, so these two lines set channel 2 of column
  // 0 in rows 0 and 1.
  values[(0 * 2 + 0) * 3 + 2] = 1.5f;
  values[(1 * 2 + 0) * 3 + 2] = 2.25f;
  const Tensor fin = makeTensor<float>({1, 2, 2, 3}, ET::f32, values);
  Tensor fout = allocateContiguousTensor({1, 2, 2, 3}, ET::f32);
  kxtl::test::DefaultLoggerCapture capture;
  {
    TracePoint point({0, 1, 0, 2});
    // Position 1 on the first axis with pad 1 sees rows 0 and 1.
    ASSERT_TRUE(AvgPool(fout, fin, {2, 1}, {1, 1}, {1, 0}, {1, 1}, false).succeeded);
    // With p 2 the accumulator holds powers before the root: 1.5^2 = 2.25, then 2.25 + 2.25^2 =
    // 7.3125. The value printed beside it is the raw tap.
    ASSERT_TRUE(LpPoolChannelLast(fout, fin, {2, 1}, {1, 1}, {1, 0}, {1, 1}, 2.0f, false).succeeded);
  }
  EXPECT_EQ(capture.text(), "info|fout[0,1,0,2] = avg(fin[0,1,0,2]) // avg(1.5) -> 1.5 \n"
                            "info|fout[0,1,0,2] = avg(fin[0,1,0,2]) // avg(2.25) -> 3.75 \n"
                            "info|fout[0,1,0,2] = lp(fin[0,1,0,2]) // lp(1.5) -> 2.25 \n"
                            "info|fout[0,1,0,2] = lp(fin[0,1,0,2]) // lp(2.25) -> 7.3125 \n");
}

// Setting a trace point must not alter results, so each kernel is compared with and without one.
// The window mixes strides, pads and dilations: on the first spatial axis the last output starts
// at 3 * 2 - 1 = 5 and covers 5, 6 and 7, the last of them outside fin's 7 rows.
TEST(AccumulatingPools, TracedLoopsComputeThePlainValues) {
  const Window window{{3, 2}, {2, 1}, {1, 1, 0, 0}, {1, 2}};
  const std::vector<float> values = sampleValues(3 * 7 * 5 * 4, 3);
  const Tensor fin = makeTensor<float>({3, 7, 5, 4}, ET::f32, values);
  expectTracedEqualsPlain(avgPool(window), fin, {3, 4, 4, 4}, ET::f32, {2, 3, 1, 3});
  expectTracedEqualsPlain(lpPool(window, 1.5f), fin, {3, 4, 4, 4}, ET::f32, {0, 0, 0, 0});
  std::vector<half> halves;
  for (float v : values)
    halves.push_back(half(v));
  const Tensor fin16 = makeTensor<half>({3, 7, 5, 4}, ET::f16, halves);
  expectTracedEqualsPlain(avgPool(window), fin16, {3, 4, 4, 4}, ET::f16, {1, 1, 1, 1});
  expectTracedEqualsPlain(lpPool(window, 3.0f), fin16, {3, 4, 4, 4}, ET::f16, {1, 2, 3, 0});
}

// The view starts 2 bytes into the buffer, at its second half. The average (1 + 3) / 2 = 2 must
// land there, while the first element keeps its -7, which a kernel ignoring the view's offset
// would overwrite.
TEST(AccumulatingPools, StridedHalfOutputIsWrittenThroughItsView) {
  const Tensor fin = makeTensor<half>({1, 2, 1}, ET::f16, {half(1.0f), half(3.0f)});
  Tensor buffer = makeTensor<half>({2}, ET::f16, {half(-7.0f), half(-7.0f)});
  Tensor fout = kxtl::test::makeView(buffer, {1, 1, 1}, {4, 4, 4}, 2);
  ASSERT_TRUE(AvgPool(fout, fin, {2}, {1}, {0}, {1}, false).succeeded);
  const std::vector<half> out = readElements<half>(buffer);
  EXPECT_EQ(static_cast<float>(out[0]), -7.0f);
  EXPECT_EQ(static_cast<float>(out[1]), 2.0f);
}

} // namespace
} // namespace kxtl::native::test
