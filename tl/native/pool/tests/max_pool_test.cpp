/*
 * Checks MaxPool on channel-last tensors: which tap wins, how far windows reach, which calls are
 * refused and what a trace prints. Most value tests describe the operation with maxPool and a
 * Window and let pooled run it into an output of the shape they name. Tests about views, errors
 * and log lines call MaxPool itself on tensors they hold. Pads may be given for the front alone or
 * for front and back, with the front entries first. Unlike in the pooling with indices, a NaN tap
 * replaces the running maximum, so the order of the taps matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pool_support.h"

namespace kxtl::native::test {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// One window over a 1-d fin [1, n, 1]: the taps in order.
std::vector<float> maxOfTaps(const std::vector<float> &taps) {
  // The kernel is as long as fin, so a single window sees each tap once and the output has one
  // element.
  const long n = static_cast<long>(taps.size());
  const Tensor fin = makeTensor<float>({1, n, 1}, ET::f32, taps);
  return pooled<float>(maxPool({{n}, {1}, {0}, {1}}), fin, {1, 1, 1}, ET::f32);
}

TEST(MaxPool, NanInfinityAndSignedZeroTaps) {
  struct Case {
    std::vector<float> taps;
    float expected;
  };
  // The results fit a step that keeps the running maximum only if it is greater than the tap and
  // takes the tap otherwise. {5, NaN, 1} then goes 5, NaN, 1, because comparisons with NaN are
  // false. Of two zeros the later one stays, and -inf loses to the lowest finite value at the
  // start.
  const std::vector<Case> cases = {
      {{5, nan, 1}, 1},          {{1, nan}, nan},       {{nan, 2, 7}, 7},
      {{nan, -inf}, -inf},       {{0.0f, -0.0f}, -0.0f}, {{-0.0f, 0.0f}, 0.0f},
      {{-inf, -inf}, std::numeric_limits<float>::lowest()},
  };
  for (const Case &c : cases) {
    const float got = maxOfTaps(c.taps)[0];
    // NaN equals nothing, itself included, so it needs its own test. The other results are
    // compared by bits, because 0.0f == -0.0f would hide a wrong sign.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(got)) << got;
    else
      EXPECT_EQ(bitsOf(got), bitsOf(c.expected)) << got << " for " << c.taps.size() << " taps";
  }
}

// A window wholly in the padding keeps the type's lowest finite value.
template <typename T>
void expectPaddingStart(ET type, T inside, std::uint64_t lowestBits) {
  // One pad in front shifts the outputs: out[0] reads position -1, outside fin, and out[1] reads
  // position 0, the value inside.
  const Tensor fin = makeTensor<T>({1, 1, 1}, type, {inside});
  const std::vector<T> out = pooled<T>(maxPool({{1}, {1}, {1}, {1}}), fin, {1, 2, 1}, type);
  // Ends the helper on a wrong size, before the elements are read.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(bitsOf(out[0]), lowestBits);
  EXPECT_EQ(bitsOf(out[1]), bitsOf(inside));
}

TEST(MaxPool, EmptyWindowKeepsLowestFiniteValue) {
  // For the floating types the start is the lowest finite value, -65504 for half, and not -inf.
  // lowestBits is unsigned, so bitsOf must not extend the sign: -128 has to read as 0x80.
  expectPaddingStart<float>(ET::f32, 9.0f, 0xFF7FFFFF);
  expectPaddingStart<half>(ET::f16, half(9.0f), 0xFBFF);
  expectPaddingStart<short>(ET::si16, 9, 0x8000);
  expectPaddingStart<signed char>(ET::si8, 9, 0x80);
}

TEST(MaxPool, IntegerAndHalfComparisons) {
  // -128 is also the starting value of si8. The pair shows that a tap one step above it wins, the
  // single tap below that -128 itself comes out unchanged.
  const Tensor si8 = makeTensor<signed char>({1, 2, 1}, ET::si8, {-128, -127});
  EXPECT_EQ(pooled<signed char>(maxPool({{2}, {1}, {0}, {1}}), si8, {1, 1, 1}, ET::si8),
            (std::vector<signed char>{-127}));
  const Tensor lowest = makeTensor<signed char>({1, 1, 1}, ET::si8, {-128});
  EXPECT_EQ(pooled<signed char>(maxPool({{1}, {1}, {0}, {1}}), lowest, {1, 1, 1}, ET::si8),
            (std::vector<signed char>{-128}));
  // Neighbouring halves: the larger wins with its own bits.
  const Tensor f16 = makeTensor<half>({1, 2, 1}, ET::f16, {half::fromBits(0x3C01), half::fromBits(0x3C00)});
  // 0x3C00 is 1.0 and 0x3C01 the next half above it, so a loss of the last bit on the way would
  // show.
  EXPECT_EQ(pooled<half>(maxPool({{2}, {1}, {0}, {1}}), f16, {1, 1, 1}, ET::f16)[0].bits, 0x3C01);
}

TEST(MaxPool, TwoDimensionalWindowsWithStrideDilationAndPads) {
  // fin [1, 4, 4, 2]: channel 0 holds 0..15, channel 1 its negation.
  std::vector<float> values;
  // In the negated channel the smallest position of a window wins, so the two channels check both
  // ends of it: positions 0, 1, 4 and 5 give 5 and 0.
  for (int i = 0; i < 16; ++i) {
    values.push_back(static_cast<float>(i));
    values.push_back(static_cast<float>(-i));
  }
  const Tensor fin = makeTensor<float>({1, 4, 4, 2}, ET::f32, values);
  struct Case {
    const char *name;
    Window window;
    Longs outShape;
    std::vector<float> expected;
  };
  const float low = std::numeric_limits<float>::lowest();
  const long maxLong = std::numeric_limits<long>::max();
  // With dilation 2, output [0, 0] takes positions 0, 2, 8 and 10, giving 10 and 0. With front
  // pads of 1, output [0, 1] covers rows -1 and 0 and columns 1 and 2, so only positions 1 and 2
  // count, giving 2 and -1. The window of 2^40 taps starts at row -(2^40 - 2) and ends at row 1,
  // so channel 0 gives 4 to 7.
  const std::vector<Case> cases = {
      {"2x2 stride 2", {{2, 2}, {2, 2}, {0, 0}, {1, 1}}, {1, 2, 2, 2}, {5, 0, 7, -2, 13, -8, 15, -10}},
      {"dilation 2", {{2, 2}, {1, 1}, {0, 0}, {2, 2}}, {1, 2, 2, 2}, {10, 0, 11, -1, 14, -4, 15, -5}},
      // The back pads act only through the config's shape.
      {"front pads", {{2, 2}, {2, 2}, {1, 1, 5, 5}, {1, 1}}, {1, 2, 2, 2}, {0, 0, 2, -1, 8, -4, 10, -5}},
      {"front pads only", {{2, 2}, {2, 2}, {1, 1}, {1, 1}}, {1, 2, 2, 2}, {0, 0, 2, -1, 8, -4, 10, -5}},
      {"window in padding", {{1, 1}, {1, 1}, {1, 0}, {1, 1}}, {1, 2, 1, 2}, {low, low, 0, 0}},
      // Windows far longer than fin cost what their taps inside it cost.
      {"INT64_MAX taps", {{maxLong, 1}, {1, 1}, {0, 0}, {1, 1}}, {1, 1, 4, 2}, {12, 0, 13, -1, 14, -2, 15, -3}},
      {"2^40 taps from the far padding", {{1L << 40, 1}, {1, 1}, {(1L << 40) - 2, 0}, {1, 1}}, {1, 1, 4, 2},
       {4, 0, 5, -1, 6, -2, 7, -3}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pooled<float>(maxPool(c.window), fin, c.outShape, ET::f32), c.expected) << c.name;
}

TEST(MaxPool, BatchAxesPoolIndependently) {
  // fin [2, 2, 3, 1]: two batch axes, one spatial axis.
  const Tensor fin = makeTensor<float>({2, 2, 3, 1}, ET::f32, {1, 5, 2, 7, 0, 3, -1, -2, -3, 4, 4, 9});
  EXPECT_EQ(pooled<float>(maxPool({{2}, {1}, {0}, {1}}), fin, {2, 2, 2, 1}, ET::f32),
            (std::vector<float>{5, 5, 7, 3, -1, -2, 4, 9}));
}

TEST(MaxPool, StridedOutputIsWrittenThroughItsView) {
  const Tensor fin = makeTensor<float>({1, 3, 1}, ET::f32, {1, 3, 2});
  // fout [1, 2, 1] over every other float of a buffer of four.
  Tensor buffer = makeTensor<float>({4}, ET::f32, {-7, -7, -7, -7});
  // A byte stride of 8 puts the outputs on floats 0 and 2. Both windows contain the 3, and floats
  // 1 and 3 must stay -7.
  Tensor fout = kxtl::test::makeView(buffer, {1, 2, 1}, {16, 8, 4}, 0);
  ASSERT_TRUE(MaxPool(fout, fin, {2}, {1}, {0}, {1}, false).succeeded);
  EXPECT_EQ(readElements<float>(buffer), (std::vector<float>{3, -7, 3, -7}));
}

TEST(MaxPool, RefusedCallsInCheckOrderWriteNothing) {
  const Tensor fin = makeTensor<float>({1, 4, 4, 1}, ET::f32, std::vector<float>(16, 1.0f));
  // Used with an f32 output of rank 3, it breaks the type rule and the rank rule at once, and the
  // type is reported.
  const Tensor half4 = allocateContiguousTensor({1, 4, 4, 1}, ET::f16);
  const Tensor si32 = allocateContiguousTensor({1, 4, 4, 1}, ET::si32);
  struct Case {
    const char *name;
    Tensor fout;
    Tensor fin;
    Window window;
    const char *message;
  };
  const Window ok{{2, 2}, {2, 2}, {0, 0, 0, 0}, {1, 1}};
  // The "pad" case also has too short a dilation, so the pads are checked first. In "tap product
  // past 64 bits" the last tap would lie (3 - 1) * INT64_MAX behind the first, which a long cannot
  // hold, so the call has to refuse it.
  const std::vector<Case> cases = {
      {"types before ranks", allocateContiguousTensor({1, 2, 2}, ET::f32), half4, ok, "type mismatch"},
      {"ranks", allocateContiguousTensor({1, 2, 2}, ET::f32), fin, ok, "rank mismatch"},
      {"four axes", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin, {{2, 2, 2, 2}, {2, 2}, {0, 0}, {1, 1}},
       "only 1d/2d/3d pooling supported"},
      {"no axis", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin, {{}, {}, {}, {}},
       "only 1d/2d/3d pooling supported"},
      {"stride", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin, {{2, 2}, {2}, {0, 0}, {1, 1}},
       "invalid stride size"},
      {"pad", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin, {{2, 2}, {2, 2}, {0, 0, 0, 0, 0}, {1}},
       "invalid pad size"},
      {"dilation", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin, {{2, 2}, {2, 2}, {0, 0}, {1}},
       "invalid dilation size"},
      {"type without loop", allocateContiguousTensor({1, 2, 2, 1}, ET::si32), si32, ok, "unknown element type: si32"},
      {"untyped fout", kxtl::test::makeView(allocateContiguousTensor({4}, ET::f32), {1, 2, 2, 1}, {16, 8, 4, 4}, 0),
       fin, ok, "unknown element type: invalid"},
      {"fin rank", allocateContiguousTensor({2, 2}, ET::f32),
       makeTensor<float>({4, 4}, ET::f32, std::vector<float>(16)), ok, "rank of fin must be at least 3"},
      {"batch extent", allocateContiguousTensor({2, 2, 2, 1}, ET::f32), fin, ok,
       "batch extents of fout must be equal to fin's"},
      {"channel extent", allocateContiguousTensor({1, 2, 2, 3}, ET::f32), fin, ok,
       "channel extent of fout must be equal to fin's"},
      {"no storage", Tensor({1, 2, 2, 1}, {16, 8, 4, 4}, ET::f32, 0, nullptr), fin, ok, "fout and fin must have data"},
      // The window values the configs refuse, named by fin's axis.
      {"stride 0", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin, {{2, 2}, {2, 0}, {0, 0}, {1, 1}},
       "axis 2 stride must be positive, got 0"},
      {"stride -1", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin, {{2, 2}, {-1, 2}, {0, 0}, {1, 1}},
       "axis 1 stride must be positive, got -1"},
      {"dilation 0", allocateContiguousTensor({1, 1, 4, 1}, ET::f32), fin, {{1L << 40, 1}, {1, 1}, {0, 0}, {0, 1}},
       "axis 1 dilation must be positive, got 0"},
      {"2^40 taps backwards", allocateContiguousTensor({1, 1, 4, 1}, ET::f32), fin,
       {{1L << 40, 1}, {1, 1}, {-3, 0}, {-1, 1}}, "axis 1 dilation must be positive, got -1"},
      {"pads that leave no input", allocateContiguousTensor({1, 2, 2, 1}, ET::f32), fin,
       {{1, 1}, {1, 1}, {0, -2, 0, -2}, {1, 1}}, "axis 2 fin size must be positive after pad, got fin size: 4, padBegin: -2, padEnd: -2"},
      {"tap product past 64 bits", allocateContiguousTensor({1, 1, 4, 1}, ET::f32), fin,
       {{3, 1}, {1, 1}, {std::numeric_limits<long>::max(), 0}, {std::numeric_limits<long>::max(), 1}},
       "axis 1 output size out of range"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // Clears the type on the copy of the case found by its name, so renaming that case means
    // changing this string too. std::string compares the text, where two const char pointers would
    // compare addresses. Against the f32 fin the result is an unknown type, not a mismatch.
    if (std::string(c.name) == "untyped fout")
      fout.type = ET::invalid;
    const auto before = storageBytes(fout);
    const LogicalResult result = MaxPool(fout, c.fin, c.window.kernel, c.window.stride, c.window.pad,
                                         c.window.dilation, false);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

TEST(MaxPool, EmptyOutputSucceeds) {
  const Tensor fin = makeTensor<float>({1, 2, 1}, ET::f32, {1, 2});
  // A window of 3 does not fit into an extent of 2, so the output has no element and the call
  // succeeds with nothing to write.
  Tensor fout = allocateContiguousTensor({1, 0, 1}, ET::f32);
  EXPECT_TRUE(MaxPool(fout, fin, {3}, {1}, {0, 0}, {1}, true).succeeded);
}

TEST(MaxPool, TraceLinesOfTheNamedElement) {
  // fout [0,3,4,2] of a [1,4,6,3] fin, window 1x2: taps 1.25 then 0.5.
  std::vector<float> values(72, 0.0f);
  // Entry [0, 3, 4, 2] lies at (3 * 6 + 4) * 3 + 2 = 68; its right neighbour, the second tap, is
  // at 71, the last of the 72 values.
  values[(3 * 6 + 4) * 3 + 2] = 1.25f;
  values[(3 * 6 + 5) * 3 + 2] = 0.5f;
  const Tensor fin = makeTensor<float>({1, 4, 6, 3}, ET::f32, values);
  Tensor fout = allocateContiguousTensor({1, 4, 5, 3}, ET::f32);
  kxtl::test::DefaultLoggerCapture capture;
  {
    TracePoint point({0, 3, 4, 2});
    ASSERT_TRUE(MaxPool(fout, fin, {1, 2}, {1, 1}, {0, 0, 0, 0}, {1, 1}, false).succeeded);
  }
  // The number behind the arrow is the running maximum, so the smaller second tap prints 0.5 ->
  // 1.25. The blank before each newline belongs to the format.
  EXPECT_EQ(capture.text(), "info|fout[0,3,4,2] = max(fin[0,3,4,2]) // max(1.25) -> 1.25 \n"
                            "info|fout[0,3,4,2] = max(fin[0,3,4,2]) // max(0.5) -> 1.25 \n");
  // Integers print as integers; a point without the channel entry names nothing.
  const Tensor si8 = makeTensor<signed char>({1, 2, 1}, ET::si8, {-3, 4});
  Tensor out8 = allocateContiguousTensor({1, 1, 1}, ET::si8);
  kxtl::test::DefaultLoggerCapture second;
  {
    TracePoint point({0, 0, 0});
    ASSERT_TRUE(MaxPool(out8, si8, {2}, {1}, {0}, {1}, false).succeeded);
  }
  {
    // This run must log nothing, so the text below holds only the two lines of the run before.
    TracePoint point({0, 0});
    ASSERT_TRUE(MaxPool(out8, si8, {2}, {1}, {0}, {1}, false).succeeded);
  }
  EXPECT_EQ(second.text(), "info|fout[0,0,0] = max(fin[0,0,0]) // max(-3) -> -3 \n"
                           "info|fout[0,0,0] = max(fin[0,0,0]) // max(4) -> 4 \n");
}

TEST(MaxPool, TracedLoopsComputeThePlainValues) {
  // The three pads are front pads. On the first spatial axis dilation 2 starts the first window at
  // -1, and on the second the last window covers 3 to 5 of an extent of 5, so windows reach out of
  // fin at both ends.
  const Window window{{2, 3, 2}, {1, 2, 1}, {1, 1, 0}, {2, 1, 1}};
  const std::vector<float> values = sampleValues(2 * 4 * 5 * 3 * 3, 7);
  const Tensor fin = makeTensor<float>({2, 4, 5, 3, 3}, ET::f32, values);
  // The traced element [1, 2, 1, 0, 2] has its 12 taps inside fin: 1 and 3 on the first spatial
  // axis, 1 to 3 on the second, 0 and 1 on the third.
  expectTracedEqualsPlain(maxPool(window), fin, {2, 3, 3, 2, 3}, ET::f32, {1, 2, 1, 0, 2});
  std::vector<half> halves;
  for (float v : values)
    halves.push_back(half(v));
  const Tensor fin16 = makeTensor<half>({2, 4, 5, 3, 3}, ET::f16, halves);
  // The corner element is traced instead, where the front pads leave 4 of the 12 taps inside fin.
  expectTracedEqualsPlain(maxPool(window), fin16, {2, 3, 3, 2, 3}, ET::f16, {0, 0, 0, 0, 0});
}

} // namespace
} // namespace kxtl::native::test
