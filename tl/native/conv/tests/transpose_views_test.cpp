// Properties of the transposed convolutions across their members: traced
// runs compute the untraced bits, strided operands and a fout with a strided
// channel axis give the dense results, and the no-bias twins equal an
// absent bias.
#include <gtest/gtest.h>

#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;
using kxtl::test::DefaultLoggerCapture;

// One random problem of a given rank and kind. The operands are parameters of the call, so a test
// can swap in a view or leave out the bias while window, group and output shape stay the same.
struct Problem {
  int S;
  ET outType;
  // Depthwise means 3 groups of 1 input and 1 output channel; otherwise there are 2 groups of 2
  // inputs and 3 outputs, so fin has 4 channels, fout 6 and the weight is [6, 3.., 2].
  long group;
  Tensor fin, weight, bias;
  std::vector<long> foutShape, stride, pad, dilation;

  Problem(int S, ET inType, ET outType, bool depthwise, unsigned seed)
      : S(S), outType(outType), group(depthwise ? 3 : 2), stride(S, 2), pad(2 * S, 1), dilation(S, 1) {
    std::mt19937 random(seed);
    const long finPerGroup = depthwise ? 1 : 2;
    const long foutPerGroup = depthwise ? 1 : 3;
    std::vector<long> finShape{2}, weightShape{group * foutPerGroup};
    foutShape = {2};
    for (int i = 0; i < S; ++i) {
      finShape.push_back(3);
      weightShape.push_back(3);
      foutShape.push_back(6);
    }
    finShape.push_back(group * finPerGroup);
    weightShape.push_back(finPerGroup);
    foutShape.push_back(group * foutPerGroup);
    // Captures the generator by reference, so fin, weight and bias get successive draws from one
    // sequence; reordering the three changes the data behind each seed.
    const auto randoms = [&](long count) { return randomFloats(random, count); };
    fin = floats(finShape, inType, randoms(elementCount(finShape)));
    weight = floats(weightShape, inType, randoms(elementCount(weightShape)));
    bias = floats({group * foutPerGroup}, inType, randoms(group * foutPerGroup));
  }
  LogicalResult into(Tensor &fout, const Tensor &finOperand, const Tensor &weightOperand,
                     const Tensor &biasOperand) const {
    return convolveTransposed(S, fout, finOperand, weightOperand, biasOperand, stride, pad, dilation, group, false);
  }
  // Writes into a new output each time, so no run can pass on an earlier run's results. The check
  // is an EXPECT because gtest's ASSERT macros need a function that returns void.
  std::vector<std::uint32_t> run(const Tensor &finOperand, const Tensor &weightOperand,
                                 const Tensor &biasOperand) const {
    Tensor fout = output(foutShape, outType);
    EXPECT_TRUE(into(fout, finOperand, weightOperand, biasOperand).succeeded);
    return bits(fout);
  }
  std::vector<std::uint32_t> run() const { return run(fin, weight, bias); }
};

template <typename Body>
void forEachMember(Body body) {
  // Goes up by one per member, so each of the 3 x 2 x 2 x 2 = 24 problems gets its own repeatable
  // data.
  unsigned seed = 1;
  for (int S = 1; S <= 3; ++S)
    for (ET in : {ET::f32, ET::f16})
      for (ET out : {ET::f32, ET::f16})
        for (bool depthwise : {false, true}) {
          SCOPED_TRACE(testing::Message() << "S=" << S << " in=" << getElementTypeName(in)
                                          << " out=" << getElementTypeName(out) << " depthwise=" << depthwise);
          body(Problem(S, in, out, depthwise, seed++));
        }
}

TEST(ConvTransposeViews, TracedRunsComputeTheUntracedBits) {
  forEachMember([](const Problem &problem) {
    // The reference results come first, before the TracePoint below exists.
    const std::vector<std::uint32_t> untraced = problem.run();
    const std::vector<std::uint32_t> untracedNoBias = problem.run(problem.fin, problem.weight, Tensor());
    std::vector<long> point = problem.foutShape;
    // One coordinate per fout axis: the second image, then 2 everywhere else, which lies inside
    // the spatial extent of 6 and the 3 or 6 channels.
    point[0] = 1;
    for (std::size_t i = 1; i < point.size(); ++i)
      point[i] = 2;
    const TracePoint trace(point);
    DefaultLoggerCapture capture;
    EXPECT_EQ(problem.run(), untraced);
    EXPECT_EQ(problem.run(problem.fin, problem.weight, Tensor()), untracedNoBias);
    // Without this the test would also pass if the chosen point never traced anything.
    EXPECT_NE(capture.text(), "");
  });
}

TEST(ConvTransposeViews, StridedOperandsAndOutputGiveTheDenseResults) {
  forEachMember([](const Problem &problem) {
    const std::vector<std::uint32_t> dense = problem.run();
    EXPECT_EQ(problem.run(everyOtherChannel(problem.fin), everyOtherChannel(problem.weight),
                          everyOtherChannel(problem.bias)),
              dense);
    // The results land in the viewed channels; the channels between them
    // keep their NaN.
    Tensor strided = everyOtherChannel(output(problem.foutShape, problem.outType));
    // A failed ASSERT leaves only this lambda; the remaining members still run.
    ASSERT_TRUE(problem.into(strided, problem.fin, problem.weight, problem.bias).succeeded);
    EXPECT_EQ(bits(strided), dense);
    EXPECT_TRUE(gapsUntouched(strided));
  });
}

// Takes one problem per rank instead of the full sweep, mixing element types and grouped with
// depthwise. Both sides are compared as bits, so each twin output has to have its problem's
// outType.
TEST(ConvTransposeViews, NoBiasTwinsEqualAnAbsentBias) {
  const Problem one(1, ET::f32, ET::f16, false, 11);
  Tensor twin = output(one.foutShape, ET::f16);
  ASSERT_TRUE(
      Conv1dTransposeNWCNoBias(twin, one.fin, one.weight, one.stride, one.pad, one.dilation, one.group, false)
          .succeeded);
  EXPECT_EQ(bits(twin), one.run(one.fin, one.weight, Tensor()));
  const Problem two(2, ET::f16, ET::f32, true, 12);
  Tensor twin2 = output(two.foutShape, ET::f32);
  ASSERT_TRUE(
      Conv2dTransposeNHWCNoBias(twin2, two.fin, two.weight, two.stride, two.pad, two.dilation, two.group, false)
          .succeeded);
  EXPECT_EQ(bits(twin2), two.run(two.fin, two.weight, Tensor()));
  const Problem three(3, ET::f32, ET::f32, false, 13);
  Tensor twin3 = output(three.foutShape, ET::f32);
  ASSERT_TRUE(Conv3dTransposeNDHWCNoBias(twin3, three.fin, three.weight, three.stride, three.pad, three.dilation,
                                         three.group, false)
                  .succeeded);
  EXPECT_EQ(bits(twin3), three.run(three.fin, three.weight, Tensor()));
}

} // namespace
} // namespace kxtl::native
