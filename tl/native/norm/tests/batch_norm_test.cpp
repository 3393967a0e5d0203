// BatchNormChannelLast and its NoAffine twin: per-element steps, the f16
// rounding before the scale, special values, parameters and refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "kxtl/native/norm.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// Runs the kernel on a dense zero output of fin's own type and shape and returns the stored
// values. A refusal is recorded with EXPECT because ASSERT needs a function returning void; the
// caller then compares whatever fout holds.
std::vector<float> batchNorm(const Tensor &fin, const Tensor &mean, const Tensor &var, const Tensor &weight,
                             const Tensor &bias, float eps) {
  Tensor fout = zeros(fin.type, fin.getShape().vec());
  const LogicalResult result = BatchNormChannelLast(fout, fin, mean, var, weight, bias, eps);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

TEST(BatchNormChannelLast, WorkedElements) {
  // Two channels: (3 - 1) / sqrt(3 + 1) * 2 + 0.5 = 2.5 and (5 - 0) / sqrt(0 + 1) * 1 + 0 = 5.
  const Tensor fin = f32({2, 2}, {3, 5, 1, -1});
  // The parameters hold one value per index of the last axis, so both rows share them. In the
  // second row, (1 - 1) / 2 * 2 + 0.5 = 0.5 and (-1 - 0) / 1 * 1 + 0 = -1.
  const Tensor mean = f32({2}, {1, 0});
  const Tensor var = f32({2}, {3, 0});
  expectSameFloats({2.5f, 5, 0.5f, -1}, batchNorm(fin, mean, var, f32({2}, {2, 1}), f32({2}, {0.5f, 0}), 1), "affine");
  expectSameFloats({1, 5, 0, -1}, batchNorm(fin, mean, var, Tensor(), Tensor(), 1), "no affine");
  // A weight without a bias shifts by 0; a bias without a weight is ignored.
  expectSameFloats({2, 5, 0, -1}, batchNorm(fin, mean, var, f32({2}, {2, 1}), Tensor(), 1), "weight alone");
  // Were the bias applied here, the row values would be 8, 12, 7 and 6.
  expectSameFloats({1, 5, 0, -1}, batchNorm(fin, mean, var, Tensor(), f32({2}, {7, 7}), 1), "bias alone");
  // var + eps = 0: an infinity of d's sign, NaN for d = 0; below 0: NaN.
  expectSameFloats({inf, nan, nan},
                   batchNorm(f32({3}, {2, 1, 1}), f32({3}, {1, 1, 0}), f32({3}, {0, 0, -2}), Tensor(), Tensor(), 0),
                   "special");
  // Rank 0: one element of channel 0.
  expectSameFloats({2}, batchNorm(f32({}, {5}), f32({}, {1}), f32({}, {3}), Tensor(), Tensor(), 1), "rank 0");
}

// With the tie left unrounded, the product would be 3.00146484375, which is nearest to the f16
// value 3.001953125. The result 3 therefore shows that the quotient is rounded before the weight
// multiplies it.
TEST(BatchNormChannelLast, F16RoundsBeforeTheScale) {
  // 1.0009765625 - 0.00048828125 is the f16 tie 1.00048828125, rounded to 1.
  expectSameFloats({3}, batchNorm(f16({1}, {1.0009765625f}), f16({1}, {0.00048828125f}), f16({1}, {1}), f16({1}, {3}),
                                  f16({1}, {0}), 0));
  // The twin and a weight without data agree.
  const Tensor fin = f16({2, 3}, {1, 2, 3, -4, 5, 0.1f});
  const Tensor mean = f16({3}, {0.5f, 1, -1});
  const Tensor var = f16({3}, {2, 0.25f, 9});
  Tensor twin = zeros(ET::f16, {2, 3});
  ASSERT_TRUE(BatchNormChannelLastNoAffine(twin, fin, mean, var, 1e-3f).succeeded);
  // The weight descriptor has extent 0, so it holds no elements although it carries a type, and
  // the affine entry point must give what the twin gives.
  expectSameFloats(valuesOf(twin), batchNorm(fin, mean, var, descriptor({0}, ET::f16), Tensor(), 1e-3f));
}

TEST(BatchNormChannelLast, StridedTensorsAndTrace) {
  Tensor fin = spacedTensor(ET::f32, {2, 2}, 0);
  Tensor dense = f32({2, 2}, {3, 5, 1, -1});
  fillIfNotSameView(fin, dense);
  Tensor fout = spacedTensor(ET::f32, {2, 2}, 42.0f);
  kxtl::test::DefaultLoggerCapture capture;
  {
    // The braces end the trace point's lifetime before the results are read and compared.
    TracePoint point({0, 0});
    ASSERT_TRUE(
        BatchNormChannelLast(fout, fin, f32({2}, {1, 0}), f32({2}, {3, 0}), f32({2}, {2, 1}), f32({2}, {0.5f, 0}), 1)
            .succeeded);
  }
  expectSameFloats({2.5f, 5, 0.5f, -1}, valuesOf(fout));
  // Slot 1 of the storage is a gap between the first two elements. It must keep the fill value 42;
  // a kernel that ignored the stride would have put 5 there.
  EXPECT_EQ(static_cast<const float *>(fout.storage->data)[1], 42.0f);
  EXPECT_EQ(
      infoLines(capture.text()),
      std::vector<std::string>{"fout[0,0] = batchnorm(fin3 - mean1) / sqrt(var3 + eps) * weight2 + bias0.5 -> 2.5"});
  // The no-affine line shows weight 1 and bias 0; a point outside names nothing.
  kxtl::test::DefaultLoggerCapture second;
  // The output has rank 1 and extent 2, so {1} names its last element and {5} names none. Both
  // calls log into the same capture, which must end with a single line.
  for (const std::vector<long> &point : {std::vector<long>{1}, std::vector<long>{5}}) {
    TracePoint trace(point);
    Tensor row = zeros(ET::f32, {2});
    ASSERT_TRUE(BatchNormChannelLastNoAffine(row, f32({2}, {3, 5}), f32({2}, {1, 0}), f32({2}, {3, 0}), 1).succeeded);
  }
  EXPECT_EQ(infoLines(second.text()),
            std::vector<std::string>{"fout[1] = batchnorm(fin5 - mean0) / sqrt(var0 + eps) * weight1 + bias0 -> 5"});
}

// Each row departs from a valid call so that one check answers. The f64 row gives fout the same
// type as fin, which keeps the type comparison from being the reason, and an untyped fout is
// reported as an unknown type, not as a type mismatch.
TEST(BatchNormChannelLast, Refusals) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    Tensor mean;
    Tensor var;
    Tensor weight;
    Tensor bias;
    std::string message;
  };
  const Tensor fin = f32({2, 3}, std::vector<float>(6, 1));
  const Tensor out = zeros(ET::f32, {2, 3});
  // Three elements match the last extent of fin, so p3 is valid in all four parameter places.
  const Tensor p3 = f32({3}, {1, 1, 1});
  const std::vector<Case> cases = {
      {"shapes differ", zeros(ET::f32, {3, 2}), fin, p3, p3, p3, p3, "input and output shape miss"},
      {"f64 fin", zeros(ET::f64, {2, 3}), zeros(ET::f64, {2, 3}), p3, p3, p3, p3, "fin should be float32 or float16"},
      {"types differ", zeros(ET::f16, {2, 3}), fin, p3, p3, p3, p3, "input and output type miss"},
      {"mean rank", out, fin, f32({1, 3}, {1, 1, 1}), p3, p3, p3, "parameters rank miss"},
      {"var rank", out, fin, p3, f32({1, 3}, {1, 1, 1}), p3, p3, "parameters rank miss"},
      {"weight rank", out, fin, p3, p3, f32({1, 3}, {1, 1, 1}), p3, "weight and bias rank miss"},
      {"bias rank without weight", out, fin, p3, p3, Tensor(), f32({1, 3}, {1, 1, 1}), "weight and bias rank miss"},
      {"fout never typed", descriptor({2, 3}, ET::invalid), fin, p3, p3, p3, p3, "unknown element type: invalid"},
      {"fin of rank 0", out, f32({}, {1}), p3, p3, p3, p3, "input and output shape miss"},
      {"fin without storage", out, descriptor({2, 3}, ET::f32), p3, p3, p3, p3, "fin has no data"},
      {"mean without data", out, fin, descriptor({3}, ET::f32), p3, p3, p3, "mean must hold 3 elements of type f32"},
      {"short var", out, fin, p3, f32({2}, {1, 1}), p3, p3, "var must hold 3 elements of type f32"},
      {"long weight", out, fin, p3, p3, f32({4}, {1, 1, 1, 1}), p3, "weight must hold 3 elements of type f32"},
      {"bias of another type", out, fin, p3, p3, p3, f16({3}, {1, 1, 1}), "bias must hold 3 elements of type f32"},
  };
  for (const Case &c : cases) {
    // The table is const, so the kernel cannot write to c.fout directly; the lambda takes the
    // output that expectRefused hands it.
    expectRefused(c.fout, c.label, c.message,
                  [&](Tensor &fout) { return BatchNormChannelLast(fout, c.fin, c.mean, c.var, c.weight, c.bias, 0); });
  }
  // A weight of rank 2 that holds no data selects the no-affine form.
  Tensor fout = zeros(ET::f32, {2, 3});
  // The rank check does not apply to this empty weight: a weight of rank 2 with elements is
  // refused in the table above.
  EXPECT_TRUE(BatchNormChannelLast(fout, fin, p3, p3, descriptor({0, 3}, ET::f32), Tensor(), 0).succeeded);
}

} // namespace
} // namespace kxtl::native::test
