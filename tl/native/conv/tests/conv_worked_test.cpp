// The worked cases of the convolutions, bit for bit, and their trace lines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;
using kxtl::test::DefaultLoggerCapture;

// [lead, 1 (S - 1 times), last, channels]: a problem along the last spatial axis.
std::vector<long> lineShape(int S, long lead, long last, long channels) {
  std::vector<long> shape{lead};
  shape.insert(shape.end(), static_cast<std::size_t>(S - 1), 1);
  shape.push_back(last);
  shape.push_back(channels);
  return shape;
}

struct Unit {
  std::vector<long> stride, pad, dilation;
  explicit Unit(int S) : stride(S, 1), pad(2 * S, 0), dilation(S, 1) {}
};

// One channel, a kernel of the taps' length along the last axis, one output.
Tensor convolveLine(int S, ET inType, ET outType, const std::vector<float> &row, const std::vector<float> &taps,
                    const Tensor &bias = Tensor()) {
  const long outLength = static_cast<long>(row.size() - taps.size()) + 1;
  Tensor fout = output(lineShape(S, 1, outLength, 1), outType);
  const Unit unit(S);
  const LogicalResult result =
      convolve(S, fout, floats(lineShape(S, 1, static_cast<long>(row.size()), 1), inType, row),
               floats(lineShape(S, 1, static_cast<long>(taps.size()), 1), inType, taps), bias, unit.stride,
               unit.pad, unit.dilation, 1);
  EXPECT_TRUE(result.succeeded) << result.message;
  return fout;
}

// The value fields of each logged line (the text after "// ").
std::vector<std::string> loggedValues(const std::string &text) {
  std::vector<std::string> fields;
  for (const std::string &line : loggedLines(text))
    fields.push_back(line.substr(line.find("// ") + 3));
  return fields;
}

TEST(ConvWorked, HalfOutputRoundsAfterEveryStep) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> row, taps;
    float expected;
  };
  const std::vector<Case> cases = {
      {{2048, 1, 1}, {1, 1, 1}, 2048}, // each 2049 rounds to the even 2048
      {{1, 1, 2048}, {1, 1, 1}, 2050},
      {{1, 1, 1}, {2048, 1, 1}, 2048},
      {{60000, 60000, -60000}, {1, 1, 1}, inf}, // 120000 is beyond the half range
  };
  for (int S = 1; S <= 3; ++S)
    for (ET inType : {ET::f32, ET::f16})
      for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "S=" << S << " in=" << getElementTypeName(inType) << " first "
                                        << c.row[0]);
        const Tensor fout = convolveLine(S, inType, ET::f16, c.row, c.taps);
        EXPECT_EQ(values(fout), std::vector<float>{c.expected});
        // A single-precision output keeps the sum: 2050 and 60000.
        if (c.expected != 2050) {
          EXPECT_NE(values(convolveLine(S, inType, ET::f32, c.row, c.taps)), std::vector<float>{c.expected});
        }
      }
}

TEST(ConvWorked, TracedHalfStepsShowTheStoredHalf) {
  for (int S = 1; S <= 3; ++S) {
    SCOPED_TRACE(S);
    const TracePoint point(std::vector<long>(static_cast<std::size_t>(S + 2), 0));
    DefaultLoggerCapture capture;
    convolveLine(S, ET::f16, ET::f16, {2048, 1, 1}, {1, 1, 1});
    EXPECT_EQ(loggedValues(capture.text()), (std::vector<std::string>{"0 += 2048 * 1 -> 2048",
                                                                      "2048 += 1 * 1 -> 2048",
                                                                      "2048 += 1 * 1 -> 2048"}));
  }
}

TEST(ConvWorked, SinglePrecisionSumIsRoundedBeforeTheHalf) {
  // 1 + (2^-11 + 2^-34) is exactly 1 + 2^-11 in single precision, a tie
  // that rounds to the even half 1; a once-rounded sum would give 1.0009765625.
  const float w = std::ldexp(1.0f, -11) + std::ldexp(1.0f, -34);
  for (int S = 1; S <= 3; ++S)
    EXPECT_EQ(values(convolveLine(S, ET::f32, ET::f16, {1, 1}, {1, w})), std::vector<float>{1.0f}) << S;
}

TEST(ConvWorked, BiasIsAddedLastAndRoundedToHalfFirst) {
  struct Case {
    ET inType, outType;
    float accumulated, bias, expected;
    const char *biasLine;
  };
  const std::vector<Case> cases = {
      // 2048 + (1 + 2^-11 rounded to the half 1) is a tie: 2048, not 2050.
      {ET::f32, ET::f16, 2048, 1.00048828125f, 2048, "2048 += 1.0004883 -> 2048"},
      // 0.0004884 becomes the half 0.00048828125; 1 + that is a tie: 1.
      {ET::f32, ET::f16, 1, 0.0004884f, 1, "1 += 0.0004884 -> 1"},
      {ET::f16, ET::f16, 2048, 1, 2048, "2048 += 1 -> 2048"},
      {ET::f32, ET::f32, 2048, 1, 2049, "2048 += 1 -> 2049"},
  };
  for (int S = 1; S <= 3; ++S)
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "S=" << S << " " << c.biasLine);
      const TracePoint point(std::vector<long>(static_cast<std::size_t>(S + 2), 0));
      DefaultLoggerCapture capture;
      const Tensor fout =
          convolveLine(S, c.inType, c.outType, {c.accumulated}, {1}, floats({1}, c.inType, {c.bias}));
      EXPECT_EQ(values(fout), std::vector<float>{c.expected});
      const std::vector<std::string> fields = loggedValues(capture.text());
      ASSERT_EQ(fields.size(), 2u);
      EXPECT_EQ(fields[1], c.biasLine);
    }
}

TEST(ConvWorked, BiasAfterAllProductsLosesTheSmallTerm) {
  // 1e8 + 1 rounds back to 1e8, so the bias -1e8 leaves 0, not 1.
  for (int S = 1; S <= 3; ++S)
    EXPECT_EQ(values(convolveLine(S, ET::f32, ET::f32, {1e8f, 1}, {1, 1}, floats({1}, ET::f32, {-1e8f}))),
              std::vector<float>{0.0f})
        << S;
}

TEST(ConvWorked, HalfNearestTenthPrintsItsSingleValue) {
  const TracePoint point({0, 0, 0, 0});
  DefaultLoggerCapture capture;
  convolveLine(2, ET::f16, ET::f32, {0.1f}, {1});
  EXPECT_EQ(loggedLines(capture.text()),
            std::vector<std::string>{"fout[0,0,0,0] += fin[0,0,0] * weight[0,0,0,0] // 0 += 0.099975586 * 1 -> "
                                     "0.099975586"});
}

TEST(ConvWorked, PaddedOnlyPositionHoldsTheHalfBias) {
  // No tap reaches the input: the half output is the bias rounded to half.
  const TracePoint point({0, 0, 0});
  DefaultLoggerCapture capture;
  Tensor fout = output({1, 1, 1}, ET::f16);
  ASSERT_TRUE(Conv1dNLC(fout, floats({1, 1, 1}, ET::f32, {5}), floats({1, 1, 1}, ET::f32, {7}),
                        floats({1}, ET::f32, {0.1f}), {1}, {5, 0}, {1}, 1)
                  .succeeded);
  EXPECT_EQ(readElements<half>(fout)[0].bits, half(0.0999755859375).bits);
  EXPECT_EQ(loggedLines(capture.text()), std::vector<std::string>{"fout[0,0,0] += bias[0] // 0 += 0.1 -> 0.099975586"});
}

TEST(ConvWorked, OneDimensionalGroupedTraceLines) {
  // Two output and four input channels per group, stride 2, pad [2, 2]:
  // output 7 starts at input 12; channel 2 is in group 1 (inputs 4 to 7).
  std::vector<float> fin(14 * 8, 0.0f);
  fin[12 * 8 + 4] = 0.5f;
  fin[13 * 8 + 5] = 1.5f;
  std::vector<float> weight(4 * 2 * 4, 0.0f);
  weight[(2 * 2 + 0) * 4 + 0] = 1.0f;
  weight[(2 * 2 + 1) * 4 + 1] = 2.0f;
  const TracePoint point({0, 7, 2});
  DefaultLoggerCapture capture;
  Tensor fout = output({1, 8, 4}, ET::f32);
  ASSERT_TRUE(Conv1dNLC(fout, floats({1, 14, 8}, ET::f32, fin), floats({4, 2, 4}, ET::f32, weight),
                        floats({4}, ET::f32, {0, 0, 0.25f, 0}), {2}, {2, 2}, {1}, 2)
                  .succeeded);
  EXPECT_EQ(loggedLines(capture.text()), (std::vector<std::string>{
                                             "fout[0,7,2] += fin[12,4] * weight[2,0,0] // 0 += 0.5 * 1 -> 0.5",
                                             "fout[0,7,2] += fin[12,5] * weight[2,0,1] // 0.5 += 0 * 0 -> 0.5",
                                             "fout[0,7,2] += fin[12,6] * weight[2,0,2] // 0.5 += 0 * 0 -> 0.5",
                                             "fout[0,7,2] += fin[12,7] * weight[2,0,3] // 0.5 += 0 * 0 -> 0.5",
                                             "fout[0,7,2] += fin[13,4] * weight[2,1,0] // 0.5 += 0 * 0 -> 0.5",
                                             "fout[0,7,2] += fin[13,5] * weight[2,1,1] // 0.5 += 1.5 * 2 -> 3.5",
                                             "fout[0,7,2] += fin[13,6] * weight[2,1,2] // 3.5 += 0 * 0 -> 3.5",
                                             "fout[0,7,2] += fin[13,7] * weight[2,1,3] // 3.5 += 0 * 0 -> 3.5",
                                             "fout[0,7,2] += bias[2] // 3.5 += 0.25 -> 3.75",
                                         }));
  EXPECT_EQ(values(fout)[7 * 4 + 2], 3.75f);
}

// A 1 x ... x 1 kernel over fin 2.0 and weight 3.0: the coordinates that each
// family prints, with and without batch dimensions.
TEST(ConvWorked, TraceCoordinatesPerFamily) {
  struct Case {
    int S;
    std::vector<long> finShape, tracePoint;
    const char *line;
  };
  const std::vector<Case> cases = {
      {2, {1, 1, 1, 1}, {0, 0, 0, 0}, "fout[0,0,0,0] += fin[0,0,0] * weight[0,0,0,0] // 0 += 2 * 3 -> 6"},
      // The second image: fin's and the weight's coordinates drop the batch index.
      {2, {2, 1, 1, 1}, {1, 0, 0, 0}, "fout[1,0,0,0] += fin[0,0,0] * weight[0,0,0,0] // 0 += 2 * 3 -> 6"},
      // Two batch dimensions: the first stays.
      {2, {2, 2, 1, 1, 1}, {1, 1, 0, 0, 0}, "fout[1,1,0,0,0] += fin[1,0,0,0] * weight[1,0,0,0,0] // 0 += 2 * 3 -> 6"},
      // No batch dimension: no batch part.
      {2, {1, 1, 1}, {0, 0, 0}, "fout[0,0,0] += fin[0,0,0] * weight[0,0,0,0] // 0 += 2 * 3 -> 6"},
      {1, {2, 1, 1}, {1, 0, 0}, "fout[1,0,0] += fin[0,0] * weight[0,0,0] // 0 += 2 * 3 -> 6"},
      {1, {1, 1}, {0, 0}, "fout[0,0] += fin[0,0] * weight[0,0,0] // 0 += 2 * 3 -> 6"},
      // The three-dimensional family keeps the batch before fin's coordinate
      // and prints none before the weight's.
      {3, {2, 1, 1, 1, 1}, {1, 0, 0, 0, 0},
       "fout[1,0,0,0,0] += fin[1,0,0,0,0] * weight[0,0,0,0,0] // 0 += 2 * 3 -> 6"},
      {3, {1, 1, 1, 1}, {0, 0, 0, 0}, "fout[0,0,0,0] += fin[0,0,0,0] * weight[0,0,0,0,0] // 0 += 2 * 3 -> 6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Unit unit(c.S);
    std::vector<long> weightShape(static_cast<std::size_t>(c.S + 2), 1);
    const std::vector<float> twos(static_cast<std::size_t>(elementCount(c.finShape)), 2.0f);
    Tensor fout = output(c.finShape, ET::f32);
    const TracePoint point(c.tracePoint);
    DefaultLoggerCapture capture;
    ASSERT_TRUE(convolve(c.S, fout, floats(c.finShape, ET::f32, twos), floats(weightShape, ET::f32, {3}), Tensor(),
                         unit.stride, unit.pad, unit.dilation, 1)
                    .succeeded);
    EXPECT_EQ(loggedLines(capture.text()), std::vector<std::string>{c.line});
  }
}

TEST(ConvWorked, TracePointOfAnotherLengthOrOutsideSelectsNothing) {
  for (const std::vector<long> &point : std::vector<std::vector<long>>{{0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}}) {
    const TracePoint trace(point);
    DefaultLoggerCapture capture;
    convolveLine(2, ET::f32, ET::f32, {1, 2}, {3, 4});
    EXPECT_EQ(capture.text(), "") << point.size();
  }
}

// An untraced ungrouped convolution sums eight output channels at once; the
// traced twin one at a time. With a trace point that names no element both
// store the same bits, for channel counts with and without a remainder of
// eight, padding, stride and dilation.
TEST(ConvWorked, UntracedChannelBlocksStoreWhatTheTracedLoopStores) {
  std::mt19937 random(11);
  for (const long cout : {8L, 11L, 3L})
    for (const ET outType : {ET::f32, ET::f16}) {
      SCOPED_TRACE(testing::Message() << "cout " << cout << " out " << getElementTypeName(outType));
      const Tensor fin = floats({2, 7, 6, 5}, ET::f32, randomFloats(random, 2 * 7 * 6 * 5));
      const Tensor weight = floats({cout, 3, 2, 5}, ET::f32, randomFloats(random, cout * 3 * 2 * 5));
      const Tensor bias = floats({cout}, ET::f32, randomFloats(random, cout));
      const std::vector<long> stride = {2, 1}, pad = {1, 1, 0, 1}, dilation = {1, 2};
      Tensor plain = output({2, 4, 4, cout}, outType);
      Tensor traced = output({2, 4, 4, cout}, outType);
      ASSERT_TRUE(Conv2dNHWC(plain, fin, weight, bias, stride, pad, dilation, 1).succeeded);
      {
        const TracePoint nowhere({9, 9, 9, 9});
        ASSERT_TRUE(Conv2dNHWC(traced, fin, weight, bias, stride, pad, dilation, 1).succeeded);
      }
      EXPECT_EQ(bits(plain), bits(traced));
    }
}

} // namespace
} // namespace kxtl::native
