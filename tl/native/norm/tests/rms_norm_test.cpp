// RmsNorm and RmsNormNoAffine: worked rows, the f16 weight product, the axis
// arrangement, the weight count and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "kxtl/native/norm.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

std::vector<float> rmsNorm(const Tensor &fin, const Tensor &weight, const std::vector<long> &axes, float eps) {
  Tensor fout = zeros(fin.type, fin.getShape().vec());
  const LogicalResult result = RmsNorm(fout, fin, weight, axes, eps);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

TEST(RmsNorm, WorkedRows) {
  // Row [3, -3, 3, -3]: mean of squares 9, so x / 3; row [0, 0]: NaN with eps
  // 0, zeros above it.
  expectSameFloats({1, -1, 1, -1}, rmsNorm(f32({1, 4}, {3, -3, 3, -3}), Tensor(), {-1}, 0));
  expectSameFloats({2, -3, 4, -5}, rmsNorm(f32({1, 4}, {3, -3, 3, -3}), f32({1, 4}, {2, 3, 4, 5}), {1}, 0));
  // An axis named twice is that axis once.
  expectSameFloats({2, -3, 4, -5}, rmsNorm(f32({1, 4}, {3, -3, 3, -3}), f32({1, 4}, {2, 3, 4, 5}), {1, -1}, 0),
                   "axis twice");
  expectSameFloats({nan, nan}, rmsNorm(f32({2}, {0, 0}), Tensor(), {0}, 0), "zeros eps 0");
  expectSameFloats({0, 0}, rmsNorm(f32({2}, {0, 0}), Tensor(), {0}, 1), "zeros eps 1");
  expectSameFloats({nan, nan}, rmsNorm(f32({2}, {1, 1}), Tensor(), {0}, -2), "negative eps");
  // f16 squares: 256 squared is infinite in f16, so the row becomes zeros.
  expectSameFloats({0, 0}, rmsNorm(f16({2}, {256, 1}), Tensor(), {0}, 0), "f16 overflow");
}

TEST(RmsNorm, F16WeightProductRoundsOnce) {
  // Row [1, 1], eps 0.5625: inv = 0.8 in binary32, 0.7998046875 in f16; the
  // half product with 3 is the tie 2.3994140625, which rounds to 2.3984375.
  expectSameFloats({2.3984375f, 2.3984375f}, rmsNorm(f16({2}, {1, 1}), f16({2}, {3, 3}), {-1}, 0.5625f));
  // No weight equals a weight of ones, bit for bit.
  const Tensor fin = f16({2, 3}, {1, 2, 3, -4, 5, 0.1f});
  Tensor twin = zeros(ET::f16, {2, 3});
  ASSERT_TRUE(RmsNormNoAffine(twin, fin, {-1}, 1e-3f).succeeded);
  expectSameFloats(valuesOf(twin), rmsNorm(fin, f16({1, 3}, {1, 1, 1}), {-1}, 1e-3f));
}

TEST(RmsNorm, AxesArePermutedToTheEnd) {
  std::vector<float> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(static_cast<float>((i * 5) % 13) - 6.0f);
  struct Case {
    std::vector<long> axes;
    std::vector<long> order;
    std::vector<long> trailing;
    std::vector<long> weightShape;
  };
  const std::vector<Case> cases = {
      {{1}, {0, 2, 1}, {-1}, {1, 3, 1}},
      {{-1}, {0, 1, 2}, {2}, {1, 1, 4}},
      {{2, 1}, {0, 2, 1}, {1, 2}, {1, 3, 4}},
  };
  for (const Case &c : cases) {
    const Tensor fin = f32({2, 3, 4}, values);
    long count = 1;
    for (long extent : c.weightShape)
      count *= extent;
    const Tensor weight = f32(c.weightShape, std::vector<float>(values.begin(), values.begin() + count));
    Tensor fout = zeros(ET::f32, {2, 3, 4});
    ASSERT_TRUE(RmsNorm(fout, fin, weight, c.axes, 0.5f).succeeded);
    const Tensor arranged = makeContiguousCopy(fin.permute(c.order));
    Tensor expected = makeContiguousCopy(fout.permute(c.order));
    ASSERT_TRUE(RmsNorm(expected, arranged, weight, c.trailing, 0.5f).succeeded);
    expectSameFloats(valuesOf(expected), valuesOf(fout.permute(c.order)));
  }
  // A strided fout receives every value.
  const Tensor fin = f32({2, 2}, {3, -3, 1, 1});
  Tensor spaced = spacedTensor(ET::f32, {2, 2}, 42.0f);
  ASSERT_TRUE(RmsNormNoAffine(spaced, fin, {-1}, 0).succeeded);
  expectSameFloats({1, -1, 1, 1}, valuesOf(spaced));
}

TEST(RmsNorm, Refusals) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    Tensor weight;
    std::vector<long> axes;
    std::string message;
  };
  const Tensor fin = f32({2, 3}, std::vector<float>(6, 1));
  const Tensor out = zeros(ET::f32, {2, 3});
  const Tensor w3 = f32({1, 3}, {1, 1, 1});
  const std::vector<Case> cases = {
      {"shapes differ", zeros(ET::f32, {3, 2}), fin, w3, {-1}, "input and output shape miss"},
      {"integer fin", zeros(ET::si8, {2, 3}), zeros(ET::si8, {2, 3}), w3, {-1}, "fin should be float32 or float16"},
      {"types differ", zeros(ET::f16, {2, 3}), fin, w3, {-1}, "input and output type miss"},
      {"weight rank", out, fin, f32({3}, {1, 1, 1}), {-1}, "weights rank miss"},
      {"no axes", out, fin, w3, {}, "axes must not be empty"},
      {"axis out of range", out, fin, w3, {-3}, "invalid axis -3, rank 2"},
      // An output never configured: refused, where it used to stop the process.
      {"fout never typed", descriptor({2, 3}, ET::invalid), fin, w3, {-1}, "unknown element type: invalid"},
      {"fin of rank 0", out, f32({}, {1}), Tensor(), {-1}, "invalid axis -1, rank 0"},
      {"fin without storage", out, descriptor({2, 3}, ET::f32), Tensor(), {-1}, "fin has no data"},
      {"rank-0 weight", out, fin, f32({}, {2}), {-1}, "weight must hold 3 elements of type f32"},
      {"weight of another type", out, fin, f16({1, 3}, {1, 1, 1}), {-1}, "weight must hold 3 elements of type f32"},
  };
  for (const Case &c : cases) {
    expectRefused(c.fout, c.label, c.message, [&](Tensor &fout) { return RmsNorm(fout, c.fin, c.weight, c.axes, 0); });
  }
}

} // namespace
} // namespace kxtl::native::test
