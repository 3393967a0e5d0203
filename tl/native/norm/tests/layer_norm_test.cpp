// LayerNorm and LayerNormNoAffine: worked blocks, the two f16 roundings, the
// axis arrangement, the parameters, the trace line and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kxtl/native/norm.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// Rows [1, 3] and [5, 9]: means 2 and 7, variances 1 and 4, so the
// normalised rows are exactly [-1, 1].
const std::vector<float> twoRows = {1, 3, 5, 9};

// Runs LayerNorm on a dense zero output shaped and typed like fin, and returns the stored values.
// Weight and bias need fin's rank, with the normalised extents in place, as in {1, 2} for the last
// axis of a {2, 2} input; a default Tensor stands for an absent one.
std::vector<float> layerNorm(const Tensor &fin, const Tensor &weight, const Tensor &bias, const std::vector<long> &axes,
                             float eps) {
  Tensor fout = zeros(fin.type, fin.getShape().vec());
  const LogicalResult result = LayerNorm(fout, fin, weight, bias, axes, eps);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

// An untraced call computes each row's statistics itself; a traced one
// through the reduction and elementwise kernels. With a trace point that
// names no element both store the same values.
TEST(LayerNorm, UntracedRowsStoreWhatTheTracedKernelsGive) {
  struct Case {
    const char *label;
    std::vector<long> shape;
    std::vector<long> axes;
    bool affine;
  };
  // The blocks hold 37, 37, 36 and 5 elements. In the last case the block's elements are not
  // adjacent in fin, since axis 0 is the slowest to vary.
  const std::vector<Case> cases = {
      {"last axis, affine", {9, 37}, {-1}, true},
      {"last axis, plain", {9, 37}, {1}, false},
      {"two trailing axes", {3, 4, 9}, {1, 2}, true},
      {"a leading axis", {5, 3, 4}, {0}, true},
  };
  for (const ET type : {ET::f32, ET::f16}) {
    for (const Case &c : cases) {
      long count = 1;
      for (long extent : c.shape)
        count *= extent;
      std::vector<float> values;
      // The multiplier shares no factor with 23, so 23 distinct values between -3 and about 5.14
      // appear before the sequence repeats. No block of the cases is constant, which keeps the
      // variances above 0.
      for (long i = 0; i < count; ++i)
        values.push_back(static_cast<float>((i * 37) % 23) * 0.37f - 3.0f);
      const Tensor fin = floats(type, c.shape, values);
      // Axes that are not normalised keep extent 1. Shape {3, 4, 9} over axes 1 and 2 gives {1, 4,
      // 9} and a block of 36; shape {5, 3, 4} over axis 0 gives {5, 1, 1} and a block of 5.
      std::vector<long> parameterShape(c.shape.size(), 1);
      long block = 1;
      for (long axis : c.axes) {
        // A negative axis counts from the end: -1 at rank 2 becomes 1. The block product below
        // relies on the cases naming an axis once, or its extent would be multiplied in twice.
        const auto normalised = static_cast<std::size_t>(axis < 0 ? axis + static_cast<long>(c.shape.size()) : axis);
        parameterShape[normalised] = c.shape[normalised];
        block *= c.shape[normalised];
      }
      std::vector<float> weights, biases;
      for (long i = 0; i < block; ++i) {
        // Weights cycle through 0.5 to 2 with period 7 and biases through -2 to 2 with period 5,
        // so a pair recurs after 35 elements and a parameter read from the wrong place tends to
        // show.
        weights.push_back(0.5f + static_cast<float>(i % 7) * 0.25f);
        biases.push_back(static_cast<float>(i % 5) - 2.0f);
      }
      const Tensor weight = c.affine ? floats(type, parameterShape, weights) : Tensor();
      const Tensor bias = c.affine ? floats(type, parameterShape, biases) : Tensor();
      const std::vector<float> plain = layerNorm(fin, weight, bias, c.axes, 1e-5f);
      std::vector<float> traced;
      {
        // One index cannot name an element of a rank 2 or rank 3 output, yet a trace point is set,
        // which is what selects the traced path. The result is declared outside the braces so that
        // it outlives the point.
        TracePoint nowhere(std::vector<long>{1000000});
        traced = layerNorm(fin, weight, bias, c.axes, 1e-5f);
      }
      expectSameFloats(traced, plain, std::string(c.label) + (type == ET::f16 ? ", f16" : ", f32"));
    }
  }
}

TEST(LayerNorm, WorkedBlocks) {
  // The variance divides by the element count: for [1, 3] it is (1 + 1) / 2 = 1, where a divisor
  // of count - 1 would give 2. With the affine step, -1 * 2 + 0.5 = -1.5 and 1 * 3 - 1 = 2.
  const Tensor weight = f32({1, 2}, {2, 3});
  const Tensor bias = f32({1, 2}, {0.5f, -1});
  expectSameFloats({-1, 1, -1, 1}, layerNorm(f32({2, 2}, twoRows), Tensor(), Tensor(), {-1}, 0), "no affine");
  expectSameFloats({-1.5f, 2, -1.5f, 2}, layerNorm(f32({2, 2}, twoRows), weight, bias, {-1}, 0), "affine");
  // A weight without a bias shifts by 0.
  expectSameFloats({-2, 3, -2, 3}, layerNorm(f32({2, 2}, twoRows), weight, Tensor(), {1}, 0), "weight alone");
  // A bias without a weight has no effect.
  expectSameFloats({-1, 1, -1, 1}, layerNorm(f32({2, 2}, twoRows), Tensor(), bias, {1}, 0), "bias alone");
  // All axes: one block of four, mean 4.5, variance 8.75.
  const std::vector<float> whole = layerNorm(f32({2, 2}, twoRows), Tensor(), Tensor(), {0, 1}, 0);
  // The last element is 9, so its distance from the mean is 4.5. The comparison allows a few units
  // in the last place because the expected value is computed here in binary32.
  EXPECT_FLOAT_EQ(whole[3], 4.5f / std::sqrt(8.75f));
  // An axis named twice is that axis once.
  expectSameFloats({-1.5f, 2, -1.5f, 2}, layerNorm(f32({2, 2}, twoRows), weight, bias, {1, -1}, 0), "axis twice");
  // At rank 2, axis -2 is axis 0 again. Counting it twice would give a block of eight where the
  // tensor has four elements.
  expectSameFloats(whole, layerNorm(f32({2, 2}, twoRows), Tensor(), Tensor(), {0, 1, -2}, 0), "all axes, one twice");
  // A block of one element: variance 0, so the bias alone (eps > 0) or NaN.
  expectSameFloats({0.5f, 0.5f}, layerNorm(f32({2, 1}, {3, -8}), f32({1, 1}, {2}), f32({1, 1}, {0.5f}), {-1}, 1e-5f),
                   "single element");
  // The deviation and the variance are both 0, so without eps the quotient is 0 / 0.
  expectSameFloats({nan, nan}, layerNorm(f32({2, 1}, {3, -8}), Tensor(), Tensor(), {-1}, 0), "single element eps 0");
}

TEST(LayerNorm, F16RoundsBeforeTheScaleAndAfterTheShift) {
  // Block [-1, 1], eps 0.5625: y = -+1 / 1.25 = -+0.8 in binary32, 0.7998046875
  // in f16; times 3 that is the tie 2.3994140625, which rounds to 2.3984375
  // (scaling the unrounded 0.8 would give 2.400390625).
  const std::vector<float> out =
      layerNorm(f16({1, 2}, {-1, 1}), f16({1, 2}, {3, 3}), f16({1, 2}, {0, 0}), {-1}, 0.5625f);
  expectSameFloats({-2.3984375f, 2.3984375f}, out);
  // Without a weight the rounded quotient is itself the result, which shows the first of the two
  // roundings alone.
  expectSameFloats({-0.7998046875f, 0.7998046875f}, layerNorm(f16({1, 2}, {-1, 1}), Tensor(), Tensor(), {-1}, 0.5625f),
                   "no affine");
}

// fout of the kernel on fin over axes, against the kernel on a packed copy
// of fin permuted by order over trailingAxes, read back through order.
void expectArrangedLike(const std::vector<long> &axes, const std::vector<long> &order,
                        const std::vector<long> &trailingAxes) {
  // The 24 values lie between -6 and 6. Weight takes the last twelve in reverse and bias the first
  // twelve, so the two differ.
  std::vector<float> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(static_cast<float>((i * 5) % 13) - 6.0f);
  const Tensor fin = f32({2, 3, 4}, values);
  // Twelve elements cover the largest block the callers use, axes 2 and 1 together. For smaller
  // blocks, such as the three elements of axis 1, both calls below must accept the longer
  // parameters too.
  const Tensor weight = f32({1, 3, 4}, std::vector<float>(values.rbegin(), values.rbegin() + 12));
  const Tensor bias = f32({1, 3, 4}, std::vector<float>(values.begin(), values.begin() + 12));
  Tensor fout = f32({2, 3, 4}, std::vector<float>(24, 0));
  // ASSERT leaves this helper and not the calling test, so a failure here does not stop the
  // arrangements that follow.
  ASSERT_TRUE(LayerNorm(fout, fin, weight, bias, axes, 1e-3f).succeeded);
  const Tensor arranged = makeContiguousCopy(fin.permute(order));
  // The copy supplies the permuted shape, and its values are overwritten by the next call. It has
  // to own its storage: writing through a view of fout would replace the result under test.
  Tensor expected = makeContiguousCopy(fout.permute(order));
  ASSERT_TRUE(LayerNorm(expected, arranged, weight, bias, trailingAxes, 1e-3f).succeeded);
  expectSameFloats(valuesOf(expected), valuesOf(fout.permute(order)));
}

// Each call gives the axes, the permutation that moves them to the end in listed order, and their
// places afterwards. For -3, which is axis 0, the order {1, 2, 0} turns shape {2, 3, 4} into {3,
// 4, 2}, and the block is then axis 2.
TEST(LayerNorm, AxesArePermutedToTheEnd) {
  expectArrangedLike({1}, {0, 2, 1}, {-1});
  expectArrangedLike({-3}, {1, 2, 0}, {2});
  // Listed order is block order: axis 1 varies fastest.
  expectArrangedLike({2, 1}, {0, 2, 1}, {1, 2});
  expectArrangedLike({0, 2}, {1, 0, 2}, {-2, -1});
}

TEST(LayerNorm, StridedOutputAndNoAffineTwin) {
  const Tensor fin = f32({2, 2}, twoRows);
  Tensor spaced = spacedTensor(ET::f32, {2, 2}, 42.0f);
  ASSERT_TRUE(LayerNormNoAffine(spaced, fin, {-1}, 0).succeeded);
  expectSameFloats({-1, 1, -1, 1}, valuesOf(spaced));
  // The gap after the first element keeps its fill, so the kernel wrote through the output's
  // strides.
  EXPECT_EQ(static_cast<const float *>(spaced.storage->data)[1], 42.0f);
  // The same values as LayerNorm with a weight that holds no data.
  Tensor twin = f32({2, 2}, std::vector<float>(4, 0));
  // Over axis 0 the blocks are the columns [1, 5] and [3, 9], with means 3 and 6 and variances 4
  // and 9.
  ASSERT_TRUE(LayerNormNoAffine(twin, fin, {0}, 0.25f).succeeded);
  expectSameFloats(valuesOf(twin), layerNorm(fin, descriptor({0, 2}, ET::f32), Tensor(), {0}, 0.25f));
}

TEST(LayerNorm, TraceLineComesAfterTheInnerKernelLines) {
  const Tensor fin = f32({2, 2}, twoRows);
  // Just the first point has the rank of fout. The others, one index short and one too many, must
  // not produce the kernel's own line.
  for (const std::vector<long> &point : {std::vector<long>{1, 0}, std::vector<long>{1}, std::vector<long>{1, 0, 0}}) {
    Tensor fout = f32({2, 2}, std::vector<float>(4, 0));
    kxtl::test::DefaultLoggerCapture capture;
    {
      TracePoint trace(point);
      ASSERT_TRUE(LayerNorm(fout, fin, f32({1, 2}, {2, 3}), f32({1, 2}, {0.5f, -1}), {-1}, 0).succeeded);
    }
    const std::vector<std::string> lines = infoLines(capture.text());
    // Element [1,0] is 5 in a row of mean 7 and variance 4: -2 / 2 * 2 + 0.5 = -1.5.
    const std::string own = "fout[1,0] = layernorm(fin5 - mean7) / sqrt(var4 + eps) * weight2 + bias0.5 -> -1.5";
    if (point.size() == 2) {
      // More than one line is required so that the check on the last line really tests order: the
      // inner kernels must have logged before it.
      ASSERT_GT(lines.size(), 1u);
      EXPECT_EQ(lines.back(), own);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), own), 1);
    } else {
      // The count looks for this one line instead of demanding an empty log, so lines from inner
      // kernels would not fail the test.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), own), 0) << point.size();
    }
    expectSameFloats({-1.5f, 2, -1.5f, 2}, valuesOf(fout));
  }
}

// The rows also pin which check answers first. A fin of rank 0 beside a {2, 3} output is reported
// by its axis and not as a shape mismatch, and an untyped fin is named as the wrong type before
// the two types are compared.
TEST(LayerNorm, Refusals) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    Tensor weight;
    Tensor bias;
    std::vector<long> axes;
    std::string message;
  };
  const Tensor fin = f32({2, 3}, std::vector<float>(6, 1));
  const Tensor out = zeros(ET::f32, {2, 3});
  // Rank 2 matches fin, and three elements match the block of the last axis; a plain {3} is
  // refused for its rank even though its count is right.
  const Tensor w3 = f32({1, 3}, {1, 1, 1});
  const std::vector<Case> cases = {
      {"shapes differ", zeros(ET::f32, {3, 2}), fin, w3, w3, {-1}, "input and output shape miss"},
      {"integer fin",
       zeros(ET::si32, {2, 3}),
       zeros(ET::si32, {2, 3}),
       w3,
       w3,
       {-1},
       "fin should be float32 or float16"},
      {"types differ", zeros(ET::f16, {2, 3}), fin, w3, w3, {-1}, "input and output type miss"},
      {"weight rank", out, fin, f32({3}, {1, 1, 1}), w3, {-1}, "weights or bias rank miss"},
      {"bias rank", out, fin, w3, f32({3}, {1, 1, 1}), {-1}, "weights or bias rank miss"},
      {"no axes", out, fin, w3, w3, {}, "axes must not be empty"},
      {"axis out of range", out, fin, w3, w3, {2}, "invalid axis 2, rank 2"},
      {"fout never typed", descriptor({2, 3}, ET::invalid), fin, w3, w3, {-1}, "unknown element type: invalid"},
      {"fin of rank 0", out, f32({}, {1}), Tensor(), Tensor(), {-1}, "invalid axis -1, rank 0"},
      {"fin never typed beside fout",
       out,
       descriptor({2, 3}, ET::invalid),
       Tensor(),
       Tensor(),
       {-1},
       "fin should be float32 or float16"},
      {"fin without storage", out, descriptor({2, 3}, ET::f32), Tensor(), Tensor(), {-1}, "fin has no data"},
      {"short weight", out, fin, f32({1, 2}, {1, 1}), w3, {-1}, "weight must hold 3 elements of type f32"},
      {"weight of another type", out, fin, f16({1, 3}, {1, 1, 1}), w3, {-1}, "weight must hold 3 elements of type f32"},
      {"short bias", out, fin, w3, f32({1, 2}, {1, 1}), {-1}, "bias must hold 3 elements of type f32"},
  };
  for (const Case &c : cases) {
    expectRefused(c.fout, c.label, c.message,
                  [&](Tensor &fout) { return LayerNorm(fout, c.fin, c.weight, c.bias, c.axes, 0); });
  }
  // The twin never reports the weights' rank.
  Tensor fout = zeros(ET::f32, {2, 3});
  // All of fin is 1 and eps is 0, so the quotients are 0 / 0; the test looks at acceptance and not
  // at the values.
  EXPECT_TRUE(LayerNormNoAffine(fout, fin, {-1}, 0).succeeded);
}

} // namespace
} // namespace kxtl::native::test
