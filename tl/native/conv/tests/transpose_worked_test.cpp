// The worked cases of the transposed convolutions, bit for bit, with their
// trace lines.
#include <gtest/gtest.h>

#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;
using kxtl::test::DefaultLoggerCapture;

std::vector<float> repeat(std::size_t count, float value) { return std::vector<float>(count, value); }

struct Scattered {
  std::vector<float> values;
  std::vector<std::string> lines;
};

Scattered scatter(int S, Tensor fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
            const std::vector<long> &stride, const std::vector<long> &pad, const std::vector<long> &dilation,
            long group, std::vector<long> tracePoint = {}) {
  const TracePoint point(tracePoint);
  DefaultLoggerCapture capture;
  const LogicalResult result = convolveTransposed(S, fout, fin, weight, bias, stride, pad, dilation, group, false);
  EXPECT_TRUE(result.succeeded) << result.message;
  return {values(fout), capture.text().empty() ? std::vector<std::string>{} : loggedLines(capture.text())};
}

TEST(ConvTransposeWorked, TwoDimensionalGeneralPath) {
  const Tensor fin = floats({1, 2, 2, 1}, ET::f32, repeat(4, 1));
  const Tensor weight = floats({1, 2, 2, 1}, ET::f32, repeat(4, 1));
  const Scattered plain = scatter(2, output({1, 3, 3, 1}, ET::f32), fin, weight, Tensor(), {1, 1}, {0, 0, 0, 0}, {1, 1}, 1,
                            {0, 1, 1, 0});
  EXPECT_EQ(plain.values, (std::vector<float>{1, 2, 1, 2, 4, 2, 1, 2, 1}));
  // Input positions (0, 0), (0, 1), (1, 0), (1, 1) with taps (1, 1), (1, 0), (0, 1), (0, 0).
  EXPECT_EQ(plain.lines, (std::vector<std::string>{"0 += 1 * 1 -> 1", "1 += 1 * 1 -> 2", "2 += 1 * 1 -> 3",
                                                   "3 += 1 * 1 -> 4"}));
  // The bias lines are selected by the position in the batch slice alone.
  const Scattered biased = scatter(2, output({1, 3, 3, 1}, ET::f32), fin, weight, floats({1}, ET::f32, {0.5f}), {1, 1},
                             {0, 0, 0, 0}, {1, 1}, 1, {1, 1, 0});
  EXPECT_EQ(biased.values, (std::vector<float>{1.5f, 2.5f, 1.5f, 2.5f, 4.5f, 2.5f, 1.5f, 2.5f, 1.5f}));
  EXPECT_EQ(biased.lines, std::vector<std::string>{"4 += bias0.5 -> 4.5"});
}

TEST(ConvTransposeWorked, TwoDimensionalDepthwisePath) {
  const Tensor fin = floats({1, 2, 2, 2}, ET::f32, {1, 2, 1, 2, 1, 2, 1, 2});
  const Tensor weight = floats({2, 2, 2, 1}, ET::f32, {1, 1, 1, 1, 10, 10, 10, 10});
  const Scattered plain = scatter(2, output({1, 3, 3, 2}, ET::f32), fin, weight, Tensor(), {1, 1}, {0, 0, 0, 0}, {1, 1}, 2,
                            {0, 1, 1, 1});
  EXPECT_EQ(plain.values,
            (std::vector<float>{1, 20, 2, 40, 1, 20, 2, 40, 4, 80, 2, 40, 1, 20, 2, 40, 1, 20}));
  EXPECT_EQ(plain.lines, (std::vector<std::string>{"0 += 2 * 10 -> 20", "20 += 2 * 10 -> 40", "40 += 2 * 10 -> 60",
                                                   "60 += 2 * 10 -> 80"}));
  const Scattered biased = scatter(2, output({1, 3, 3, 2}, ET::f32), fin, weight, floats({2}, ET::f32, {0.5f, -1}), {1, 1},
                             {0, 0, 0, 0}, {1, 1}, 2, {1, 1, 1});
  EXPECT_EQ(biased.values, (std::vector<float>{1.5f, 19, 2.5f, 39, 1.5f, 19, 2.5f, 39, 4.5f, 79, 2.5f, 39, 1.5f, 19,
                                               2.5f, 39, 1.5f, 19}));
  EXPECT_EQ(biased.lines, std::vector<std::string>{"80 += bias-1 -> 79"});
}

TEST(ConvTransposeWorked, HalfOutputRoundsAfterEveryProduct) {
  // Depthwise, width 3 of 2048, 1, 1 in channel 0, a kernel of 3 ones:
  // output 2 receives 2048, 1, 1 and output 1 receives 2048, 1.
  std::vector<float> row{2048, 0, 1, 0, 1, 0};
  for (ET out : {ET::f32, ET::f16}) {
    const Scattered run = scatter(2, output({1, 1, 5, 2}, out), floats({1, 1, 3, 2}, ET::f32, row),
                            floats({2, 1, 3, 1}, ET::f32, repeat(6, 1)), Tensor(), {1, 1}, {0, 0, 0, 0}, {1, 1}, 2);
    EXPECT_EQ(run.values[2 * 2], out == ET::f32 ? 2050 : 2048);
    EXPECT_EQ(run.values[1 * 2], out == ET::f32 ? 2049 : 2048);
  }
  // Nine inputs over a kernel of nine ones: output 8 receives input i
  // through tap 8 - i, 2048 first and then eight ones.
  std::vector<float> nine(9, 1);
  nine[0] = 2048;
  for (ET out : {ET::f32, ET::f16}) {
    const Scattered run = scatter(1, output({1, 17, 1}, out), floats({1, 9, 1}, ET::f16, nine),
                                  floats({1, 9, 1}, ET::f16, repeat(9, 1)), Tensor(), {1}, {0, 0}, {1}, 1);
    EXPECT_EQ(run.values[8], out == ET::f32 ? 2056.0f : 2048.0f);
  }
}

TEST(ConvTransposeWorked, OneDimensionalTraceLines) {
  // Two images, depthwise over 2 channels: position 2 of channel 0 receives
  // 2048, 1 and 1.
  const Tensor fin = floats({2, 3, 2}, ET::f32, {2048, 0, 1, 0, 1, 0, 2048, 0, 1, 0, 1, 0});
  const Tensor weight = floats({2, 3, 1}, ET::f32, repeat(6, 1));
  const Scattered single = scatter(1, output({2, 5, 2}, ET::f32), fin, weight, Tensor(), {1}, {0, 0}, {1}, 2, {0, 2, 0});
  EXPECT_EQ(single.lines, (std::vector<std::string>{"0 += 2048 * 1 -> 2048", "2048 += 1 * 1 -> 2049",
                                                    "2049 += 1 * 1 -> 2050"}));
  const Scattered halfOut = scatter(1, output({2, 5, 2}, ET::f16), fin, weight, Tensor(), {1}, {0, 0}, {1}, 2, {0, 2, 0});
  EXPECT_EQ(halfOut.lines, (std::vector<std::string>{"0 += 2048 * 1 -> 2048", "2048 += 1 * 1 -> 2048",
                                                     "2048 += 1 * 1 -> 2048"}));
  // (o, c) selects the bias addition in every image and no product.
  const Scattered biased = scatter(1, output({2, 5, 2}, ET::f32), fin, weight, floats({2}, ET::f32, {0.5f, 0}), {1}, {0, 0},
                             {1}, 2, {2, 0});
  EXPECT_EQ(biased.lines, (std::vector<std::string>{"2050 += bias0.5 -> 2050.5", "2050 += bias0.5 -> 2050.5"}));
  // The general path: 1.5 plus a bias of 0.25.
  const Scattered general = scatter(1, output({1, 1}, ET::f32), floats({1, 1}, ET::f32, {1.5f}), floats({1, 1, 1}, ET::f32, {1}),
                              floats({1}, ET::f32, {0.25f}), {1}, {0, 0}, {1}, 1, {0, 0});
  EXPECT_EQ(general.lines, (std::vector<std::string>{"0 += 1.5 * 1 -> 1.5", "1.5 += bias0.25 -> 1.75"}));
}

TEST(ConvTransposeWorked, ThreeDimensionalTracePointsSelectProductsOrBias) {
  // Two images of one voxel and one channel, weight 3, bias 1.
  const Tensor fin = floats({2, 1, 1, 1, 1}, ET::f32, {2, 5});
  const Tensor weight = floats({1, 1, 1, 1, 1}, ET::f32, {3});
  const Tensor bias = floats({1}, ET::f32, {1});
  const std::vector<long> unit{1, 1, 1}, pad(6, 0);
  const Scattered products = scatter(3, output({2, 1, 1, 1, 1}, ET::f32), fin, weight, bias, unit, pad, unit, 1,
                               {1, 0, 0, 0, 0});
  EXPECT_EQ(products.values, (std::vector<float>{7, 16}));
  EXPECT_EQ(products.lines, std::vector<std::string>{"0 += 5 * 3 -> 15"});
  const Scattered biasLines = scatter(3, output({2, 1, 1, 1, 1}, ET::f32), fin, weight, bias, unit, pad, unit, 1,
                                {0, 0, 0, 0});
  EXPECT_EQ(biasLines.lines, (std::vector<std::string>{"6 += bias1 -> 7", "15 += bias1 -> 16"}));
  // Without batch dimensions the same four values select both.
  const Scattered both = scatter(3, output({1, 1, 1, 1}, ET::f32), floats({1, 1, 1, 1}, ET::f32, {2}), weight, bias, unit,
                           pad, unit, 1, {0, 0, 0, 0});
  EXPECT_EQ(both.lines, (std::vector<std::string>{"0 += 2 * 3 -> 6", "6 += bias1 -> 7"}));
}

TEST(ConvTransposeWorked, BiasOfAHalfOutput) {
  struct Case {
    ET inType;
    float sum, bias, expected;
  };
  const std::vector<Case> cases = {
      {ET::f16, 2048, 1, 2048}, // 2049 is a tie: to even
      {ET::f16, 2048, 3, 2052}, // 2051 is a tie: to even
      // An f32 bias is added in single precision and the sum rounded once:
      // 2048 + 1.00048828125 rounds up to 2050.
      {ET::f32, 2048, 1.00048828125f, 2050},
  };
  for (const Case &c : cases) {
    const Scattered run = scatter(1, output({1, 1}, ET::f16), floats({1, 1}, c.inType, {c.sum}),
                            floats({1, 1, 1}, c.inType, {1}), floats({1}, c.inType, {c.bias}), {1}, {0, 0}, {1}, 1);
    EXPECT_EQ(run.values, std::vector<float>{c.expected}) << c.bias;
  }
}

TEST(ConvTransposeWorked, StrideDilationAndPadPlaceTheTaps) {
  // Stride 2 with a 1 x 1 kernel: odd rows and columns hold only the bias.
  const Scattered strided = scatter(2, output({1, 3, 3, 1}, ET::f32), floats({1, 2, 2, 1}, ET::f32, {1, 2, 3, 4}),
                              floats({1, 1, 1, 1}, ET::f32, {1}), floats({1}, ET::f32, {0.5f}), {2, 2}, {0, 0, 0, 0},
                              {1, 1}, 1);
  EXPECT_EQ(strided.values, (std::vector<float>{1.5f, 0.5f, 2.5f, 0.5f, 0.5f, 0.5f, 3.5f, 0.5f, 4.5f}));
  // Dilation 2 with a 2 x 2 kernel: input (0, 0) reaches (0, 0), (0, 2), (2, 0), (2, 2).
  const Scattered dilated = scatter(2, output({1, 3, 3, 1}, ET::f32), floats({1, 1, 1, 1}, ET::f32, {1}),
                              floats({1, 2, 2, 1}, ET::f32, {1, 2, 3, 4}), Tensor(), {1, 1}, {0, 0, 0, 0}, {2, 2}, 1);
  EXPECT_EQ(dilated.values, (std::vector<float>{1, 0, 2, 0, 0, 0, 3, 0, 4}));
  // pad[0] = 1 drops the taps of kh = 0 at ih = 0.
  const Scattered padded = scatter(2, output({1, 2, 2, 1}, ET::f32), floats({1, 1, 1, 1}, ET::f32, {1}),
                             floats({1, 2, 2, 1}, ET::f32, {1, 2, 3, 4}), Tensor(), {1, 1}, {1, 0, 0, 0}, {1, 1}, 1);
  EXPECT_EQ(padded.values, (std::vector<float>{3, 4, 0, 0}));
  // End pads that take the rest away leave no output to write into.
  Tensor fout = output({1, 2, 2, 1}, ET::f32);
  EXPECT_EQ(Conv2dTransposeNHWC(fout, floats({1, 1, 1, 1}, ET::f32, {1}), floats({1, 2, 2, 1}, ET::f32, {1, 2, 3, 4}),
                                Tensor(), {1, 1}, {1, 0, 5, 5}, {1, 1}, 1, false)
                .message,
            "pads leave no output on axis 1");
}

TEST(ConvTransposeWorked, IllegalWeightIsConvertedToTheLegalLayout) {
  // group 2, fin 4 channels, fout 6: the illegal weight [4, 1, 1, 3] becomes
  // W [6, 1, 1, 2] with W[3g + b, 0, 0, a] = weight[2g + a, 0, 0, b].
  std::vector<float> illegal(12), legal(12);
  for (int i = 0; i < 12; ++i)
    illegal[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
  for (int g = 0; g < 2; ++g)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 3; ++b)
        legal[static_cast<std::size_t>((3 * g + b) * 2 + a)] = illegal[static_cast<std::size_t>((2 * g + a) * 3 + b)];
  const Tensor fin = floats({1, 1, 2, 4}, ET::f32, {1, 10, 100, 1000, 2, 20, 200, 2000});
  Tensor viaIllegal = output({1, 1, 2, 6}, ET::f32);
  ASSERT_TRUE(Conv2dTransposeNHWC(viaIllegal, fin, floats({4, 1, 1, 3}, ET::f32, illegal), Tensor(), {1, 1},
                                  {0, 0, 0, 0}, {1, 1}, 2, true)
                  .succeeded);
  const Scattered viaLegal = scatter(2, output({1, 1, 2, 6}, ET::f32), fin, floats({6, 1, 1, 2}, ET::f32, legal), Tensor(),
                               {1, 1}, {0, 0, 0, 0}, {1, 1}, 2);
  EXPECT_EQ(values(viaIllegal), viaLegal.values);
  // Output channel 4 (g = 1, b = 1) of pixel 0: fin 100 * weight[2, 0, 0, 1] + 1000 * weight[3, 0, 0, 1].
  EXPECT_EQ(values(viaIllegal)[4], 100 * illegal[2 * 3 + 1] + 1000 * illegal[3 * 3 + 1]);
}

} // namespace
} // namespace kxtl::native
