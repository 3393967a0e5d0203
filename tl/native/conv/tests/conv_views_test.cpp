// Properties that hold across the members: traced runs compute the untraced
// bits, strided views give the dense results, half inputs widen exactly, and
// the no-bias twins equal a call with an absent bias.
#include <gtest/gtest.h>

#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;
using kxtl::test::DefaultLoggerCapture;

// A random grouped, padded, strided and dilated problem over S axes.
struct Problem {
  int S;
  ET inType, outType;
  // In the grouped form two groups take 2 input and give 3 output channels each, so fin has 4
  // channels and fout 6. The depthwise form uses three groups of one channel in and one out.
  long groups = 2;
  Tensor fin, weight, bias;
  std::vector<long> foutShape, stride, pad, dilation;

  Problem(int S, ET inType, ET outType, bool depthwise, unsigned seed)
      : S(S), inType(inType), outType(outType), stride(S, 1), pad(2 * S, 1), dilation(S, 1) {
    // A fixed seed repeats the same operands on every run, so a failing member can be reproduced
    // from its seed alone.
    std::mt19937 random(seed);
    const long cinPerGroup = depthwise ? 1 : 2;
    const long coutPerGroup = depthwise ? 1 : 3;
    if (depthwise)
      groups = 3;
    std::vector<long> finShape{2}, weightShape{groups * coutPerGroup};
    foutShape = {2};
    for (int i = 0; i < S; ++i) {
      finShape.push_back(5);
      weightShape.push_back(2);
      // Even axes get stride 1 with dilation 2, odd axes stride 2 with dilation 1. The extent
      // formula below then gives (5 + 2 - 2 - 1) / 1 + 1 = 5 and (5 + 2 - 1 - 1) / 2 + 1 = 3, the
      // second by integer division.
      stride[i] = 1 + i % 2;
      dilation[i] = 2 - i % 2;
      // (5 + 2 - dilation - 1) / stride + 1
      foutShape.push_back((5 + 2 - dilation[i] - 1) / stride[i] + 1);
    }
    finShape.push_back(groups * cinPerGroup);
    weightShape.push_back(cinPerGroup);
    foutShape.push_back(groups * coutPerGroup);
    const auto randoms = [&](long count) { return randomFloats(random, count); };
    fin = floats(finShape, inType, randoms(elementCount(finShape)));
    weight = floats(weightShape, inType, randoms(elementCount(weightShape)));
    bias = floats({groups * coutPerGroup}, inType, randoms(groups * coutPerGroup));
  }

  // Allocates a new fout for each call, so two runs can be compared without one overwriting the
  // other. A refusal is reported with EXPECT because the ASSERT macros cannot be used in a
  // function that returns a value.
  Tensor run(const Tensor &finOperand, const Tensor &weightOperand, const Tensor &biasOperand) const {
    Tensor fout = output(foutShape, outType);
    const LogicalResult result =
        convolve(S, fout, finOperand, weightOperand, biasOperand, stride, pad, dilation, groups);
    EXPECT_TRUE(result.succeeded) << result.message;
    return fout;
  }
  Tensor run() const { return run(fin, weight, bias); }
};

struct Members {
  int S;
  ET in, out;
  bool depthwise;
};

// Crosses three axis counts, two input types, two output types and both group forms: 3 * 2 * 2 * 2
// = 24 members.
std::vector<Members> members() {
  std::vector<Members> list;
  for (int S = 1; S <= 3; ++S)
    for (ET in : {ET::f32, ET::f16})
      for (ET out : {ET::f32, ET::f16})
        for (bool depthwise : {false, true})
          list.push_back({S, in, out, depthwise});
  return list;
}

TEST(ConvViews, TracedRunsComputeTheUntracedBits) {
  unsigned seed = 1;
  for (const Members &m : members()) {
    SCOPED_TRACE(testing::Message() << "S=" << m.S << " in=" << getElementTypeName(m.in)
                                    << " out=" << getElementTypeName(m.out) << " depthwise=" << m.depthwise);
    const Problem problem(m.S, m.in, m.out, m.depthwise, seed++);
    // Both reference results are computed before the trace point below is declared; otherwise they
    // would be traced runs as well.
    const std::vector<std::uint32_t> untraced = bits(problem.run());
    const std::vector<std::uint32_t> untracedNoBias = bits(problem.run(problem.fin, problem.weight, Tensor()));
    // The last output element of the second image.
    std::vector<long> point = problem.foutShape;
    // Index 0 names the image and is set to 1, while the loop turns the other extents into last
    // indices. For S = 1 the grouped foutShape [2, 5, 6] gives the point [1, 4, 5].
    point[0] = 1;
    for (std::size_t i = 1; i < point.size(); ++i)
      point[i] -= 1;
    const TracePoint trace(point);
    DefaultLoggerCapture capture;
    EXPECT_EQ(bits(problem.run()), untraced);
    EXPECT_EQ(bits(problem.run(problem.fin, problem.weight, Tensor())), untracedNoBias);
    const std::vector<std::string> lines = loggedLines(capture.text());
    // Equal bits alone would also hold if the trace point selected nothing, so the log must show
    // that the element was really traced.
    ASSERT_FALSE(lines.empty());
    // With bias the last line of the traced element is the bias line.
    EXPECT_NE(capture.text().find("bias["), std::string::npos);
  }
}

TEST(ConvViews, StridedOperandsGiveTheDenseResults) {
  unsigned seed = 100;
  for (const Members &m : members()) {
    SCOPED_TRACE(testing::Message() << "S=" << m.S << " in=" << getElementTypeName(m.in)
                                    << " out=" << getElementTypeName(m.out) << " depthwise=" << m.depthwise);
    const Problem problem(m.S, m.in, m.out, m.depthwise, seed++);
    const std::vector<std::uint32_t> dense = bits(problem.run());
    // All three operands are strided at once while fout stays dense, which leaves the reading side
    // as the only difference from the reference.
    EXPECT_EQ(bits(problem.run(everyOtherChannel(problem.fin), everyOtherChannel(problem.weight),
                               everyOtherChannel(problem.bias))),
              dense);
    // A fout whose channel axis is not dense gets the same values and keeps
    // the bytes between its elements.
    Tensor stridedOut = everyOtherChannel(output(problem.foutShape, m.out));
    // Calls convolve directly, because run() would allocate a dense fout of its own.
    ASSERT_TRUE(convolve(m.S, stridedOut, problem.fin, problem.weight, problem.bias, problem.stride, problem.pad,
                         problem.dilation, problem.groups)
                    .succeeded);
    EXPECT_EQ(bits(stridedOut), dense);
    // Equal values do not show what happened between them: a dense write into this view could
    // spill into the gaps.
    EXPECT_TRUE(gapsUntouched(stridedOut));
  }
}

TEST(ConvViews, HalfInputsEqualTheirWidenedSingleValues) {
  for (int S = 1; S <= 3; ++S)
    for (ET out : {ET::f32, ET::f16}) {
      // The seed depends on S only, so both output types work on the same half operands.
      const Problem halves(S, ET::f16, out, false, 7u + static_cast<unsigned>(S));
      // Each half has an exact single-precision value, so the widened operands hold the same
      // numbers, and a difference in the results must come from the arithmetic.
      const auto widened = [](const Tensor &tensor) { return floats(tensor.getShape().vec(), ET::f32, values(tensor)); };
      EXPECT_EQ(bits(halves.run()), bits(halves.run(widened(halves.fin), widened(halves.weight), widened(halves.bias))))
          << S;
    }
}

TEST(ConvViews, NoBiasTwinsEqualAnAbsentBias) {
  // The two problems also differ in type direction and group form: single to half with two groups
  // here, half to single depthwise below.
  const Problem two(2, ET::f32, ET::f16, false, 3);
  Tensor twin = output(two.foutShape, ET::f16);
  ASSERT_TRUE(Conv2dNHWCNoBias(twin, two.fin, two.weight, two.stride, two.pad, two.dilation, two.groups).succeeded);
  EXPECT_EQ(bits(twin), bits(two.run(two.fin, two.weight, Tensor())));
  const Problem three(3, ET::f16, ET::f32, true, 4);
  Tensor twin3 = output(three.foutShape, ET::f32);
  ASSERT_TRUE(
      Conv3dNDHWCNoBias(twin3, three.fin, three.weight, three.stride, three.pad, three.dilation, three.groups)
          .succeeded);
  EXPECT_EQ(bits(twin3), bits(three.run(three.fin, three.weight, Tensor())));
  // A bias of fin's type without data contributes nothing.
  Tensor emptyBias;
  // Type, rank and length match the real bias of three channels, which leaves the missing data as
  // the only reason to skip it.
  emptyBias.type = three.inType;
  emptyBias.rank = 1;
  emptyBias.shape[0] = three.bias.shape[0];
  EXPECT_EQ(bits(three.run(three.fin, three.weight, emptyBias)), bits(twin3));
}

TEST(ConvViews, DenseWeightIsReadInPlaceAndFoutWrittenInPlace) {
  // fout with a dense channel axis but strided outer axes: written in place.
  const Problem problem(2, ET::f32, ET::f32, false, 9);
  std::vector<long> tallShape = problem.foutShape;
  // Twice as many images are allocated as the problem needs: foutShape [2, 5, 3, 6] becomes [4, 5,
  // 3, 6].
  tallShape[0] *= 2;
  Tensor tall = output(tallShape, ET::f32);
  Tensor view = tall;
  view.shape[0] = problem.foutShape[0];
  // With the outer stride doubled and the extent back at 2, the view covers images 0 and 2 of the
  // tall tensor. The inner strides stay as they were, so each image is dense in itself.
  view.strides[0] *= 2;
  ASSERT_TRUE(convolve(2, view, problem.fin, problem.weight, problem.bias, problem.stride, problem.pad,
                       problem.dilation, problem.groups)
                  .succeeded);
  EXPECT_EQ(bits(view), bits(problem.run()));
}

} // namespace
} // namespace kxtl::native
