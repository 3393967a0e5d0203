// ReduceLp and ReduceLogSumExp: worked values, shapes and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::Number;
using test::tensorOf;

// ReduceLp takes no axis list: it keeps the first and last axis and reduces those between to
// extent 1. The result is the p-th root of the sum of x^p without absolute values, so for p 1, -1
// + 2 gives 1 rather than 3, and for p 3, -8 + 1 gives -7, whose root by a fractional power is
// NaN.
TEST(ReduceLp, SignedPowersOverTheMiddleAxes) {
  struct Case {
    const char *label;
    std::vector<long> finShape;
    std::vector<Number> fin;
    long p;
    std::vector<long> foutShape;
    std::vector<Number> expected;
  };
  // In the axis 1 case fin is two blocks of two rows. The first adds 1 2 3 to itself for 2 4 6,
  // the second adds 0 0 0 and 4 4 4. With an empty middle axis the sum stays 0 and so does its
  // root.
  const std::vector<Case> cases = {
      {"p 2", {1, 2, 2, 1}, {3, 0, 0, 4}, 2, {1, 1, 1, 1}, {5}},
      {"p 1 keeps signs", {1, 2, 1}, {-1, 2}, 1, {1, 1, 1}, {1}},
      {"p 3 negative sum", {1, 2, 1}, {-2, 1}, 3, {1, 1, 1}, {test::nan}},
      {"axis 1 only", {2, 2, 3}, {1, 2, 3, 1, 2, 3, 0, 0, 0, 4, 4, 4}, 1, {2, 1, 3}, {2, 4, 6, 4, 4, 4}},
      {"empty middle", {1, 0, 2}, {}, 2, {1, 1, 2}, {0, 0}},
  };
  for (const Case &c : cases) {
    for (ET type : {ET::f32, ET::f16}) {
      Tensor fout = allocateContiguousTensor(c.foutShape, type);
      const LogicalResult result = ReduceLp(fout, tensorOf(type, c.finShape, c.fin), c.p);
      ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
      test::expectElements(fout, c.expected, c.label);
    }
  }
  // f16 narrows once, at the end: sqrt(300^2 + 400^2) in binary32.
  Tensor fout = allocateContiguousTensor({1, 1, 1}, ET::f16);
  // 300^2 = 90000 already exceeds 65504, the largest finite f16 value; the sum 250000 must stay in
  // binary32 until its root, 500, fits again.
  ASSERT_TRUE(ReduceLp(fout, tensorOf(ET::f16, {1, 2, 1}, {300, 400}), 2).succeeded);
  test::expectElements(fout, {500}, "f16 beyond its range inside");
}

// Rank 2 is refused even though fin and fout agree, because no axis lies between the first and the
// last. Of the rank 3 outputs, [2, 1, 4] changes the last extent and [3, 1, 3] the first, while
// [2, 2, 3] keeps both and fails on the middle extent.
TEST(ReduceLp, Refusals) {
  struct Case {
    Tensor fin;
    Tensor fout;
    std::string message;
  };
  const auto f32 = [](std::vector<long> shape) { return allocateContiguousTensor(shape, ET::f32); };
  const std::vector<Case> cases = {
      {f32({2, 3}), f32({2, 3}), "reduce lp fin rank 2 is below 3"},
      {f32({4}), f32({4}), "reduce lp fin rank 1 is below 3"},
      {f32({2, 5, 3}), f32({2, 1, 4}), "non reduced axis should identical to fin"},
      {f32({2, 5, 3}), f32({3, 1, 3}), "non reduced axis should identical to fin"},
      {f32({2, 5, 3}), f32({2, 3}), "shape mismatch"},
      {f32({2, 5, 3}), f32({2, 2, 3}), "reduced axis should be 1"},
      {allocateContiguousTensor({2, 5, 3}, ET::si32), allocateContiguousTensor({2, 1, 3}, ET::si32),
       "reduce lp fin should be float32 or float16"},
      {allocateContiguousTensor({2, 5, 3}, ET::f16), f32({2, 1, 3}), "reduce lp fin and fout must have the same type"},
      {f32({2, 5, 3}), test::descriptor({2, 1, 3}, ET::f32), "reduce lp fout has no data"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Tensor fout = cases[i].fout;
    const std::vector<unsigned char> before = test::storageBytes(fout);
    EXPECT_EQ(ReduceLp(fout, cases[i].fin, 2).message, cases[i].message) << "case " << i;
    EXPECT_EQ(test::storageBytes(fout), before) << "case " << i;
  }
}

// The kernel computes log(sum of exp(x)) directly, and these rows fix the range that follows.
// exp(100) is about 2.7e43, above binary32's 3.4e38, so the result is inf; exp(-200) and exp(-300)
// both underflow to 0, so the result is log(0), -inf. Subtracting the row's maximum first would
// return 100 and -200 instead and break these rows.
TEST(ReduceLogSumExp, NoMaximumSubtracted) {
  struct Case {
    const char *label;
    std::vector<long> finShape;
    std::vector<Number> fin;
    std::vector<long> axes;
    bool keepDim;
    // Left empty where the sole axis is dropped: fout then has rank 0 and holds one element.
    std::vector<long> foutShape;
    std::vector<Number> expected;
  };
  const std::vector<Case> cases = {
      {"0 0", {2}, {0, 0}, {0}, false, {}, {logf(2.0f)}},
      {"empty", {0}, {}, {0}, false, {}, {-test::inf}},
      {"100 overflows", {1}, {100}, {0}, true, {1}, {test::inf}},
      {"underflow", {2}, {-200, -300}, {0}, false, {}, {-test::inf}},
      {"per row", {2, 3}, {0, 0, 0, 1, 1, 1}, {1}, false, {2},
       {logf(3.0f), logf(expf(1.0f) + expf(1.0f) + expf(1.0f))}},
  };
  for (const Case &c : cases) {
    for (ET type : {ET::f32, ET::f16}) {
      Tensor fout = allocateContiguousTensor(c.foutShape, type);
      const LogicalResult result = ReduceLogSumExp(fout, tensorOf(type, c.finShape, c.fin), c.axes, c.keepDim);
      ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
      test::expectElements(fout, c.expected, c.label);
    }
  }
  // Neither kernel traces.
  test::TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor({}, ET::f32);
  ASSERT_TRUE(ReduceLogSumExp(fout, tensorOf(ET::f32, {2}, {0, 0}), {0}, false).succeeded);
  Tensor lp = allocateContiguousTensor({1, 1, 1}, ET::f32);
  ASSERT_TRUE(ReduceLp(lp, tensorOf(ET::f32, {1, 2, 1}, {3, 4}), 2).succeeded);
  EXPECT_EQ(capture.text(), "");
  test::expectElements(fout, {logf(2.0f)}, "traced");
}

// fout an element or a row after fin in fin's buffer, in fin's Storage or a
// second one over it: each result sums a whole row of fin, so it must be what
// separate buffers give.
TEST(ReduceExponent, OutputOverTheInputGivesTheSeparateBufferResult) {
  using Kernel = std::function<LogicalResult(Tensor &, const Tensor &)>;
  // Shapes and strides that lay fin and fout as views over one nine-element buffer. Strides count
  // bytes, so {12, 4} describes contiguous f32 rows of three.
  struct Case {
    std::string name;
    Kernel kernel;
    std::vector<long> finShape, finStrides, foutShape, foutStrides;
  };
  // The danger is a result stored over input that is still to be read. In the two row cases with
  // shift 3, row 0's result lands on element 3, the first input of row 1; in the column case with
  // shift 1, column 0's result lands on element 1, the first input of column 1. Storing a result
  // as soon as it is found would change the next sum.
  const std::vector<Case> cases = {
      {"logsumexp", [](Tensor &o, const Tensor &i) { return ReduceLogSumExp(o, i, {1}, true); }, {2, 3}, {12, 4},
       {2, 1}, {4, 4}},
      {"lp", [](Tensor &o, const Tensor &i) { return ReduceLp(o, i, 2); }, {2, 3, 1}, {12, 4, 4}, {2, 1, 1},
       {4, 4, 4}},
      {"lp columns", [](Tensor &o, const Tensor &i) { return ReduceLp(o, i, 2); }, {1, 3, 2}, {24, 8, 4},
       {1, 1, 2}, {8, 8, 4}},
  };
  for (const Case &c : cases) {
    for (long shift : {1L, 3L}) {
      for (bool secondStorage : {false, true}) {
        const std::string what =
            c.name + " shift " + std::to_string(shift) + (secondStorage ? " second Storage" : " one Storage");
        // Rebuilt in the innermost loop, since the overlapping run below writes into it.
        const Tensor whole = tensorOf(ET::f32, {9}, {0.5, 1, 2, 3, -1, 0.25, 1.5, 2.5, -2});
        const Tensor fin = kxtl::test::makeView(whole, c.finShape, c.finStrides, 0);
        Tensor separate = allocateContiguousTensor(c.foutShape, ET::f32);
        // The reference has to run before the overlapping call, which overwrites some of fin's
        // elements.
        ASSERT_TRUE(c.kernel(separate, makeContiguousCopy(fin)).succeeded) << what;
        Tensor fout = kxtl::test::makeView(whole, c.foutShape, c.foutStrides, shift * 4);
        // Two Storage objects over the same bytes do not look equal, so a kernel cannot detect the
        // overlap by comparing Storage objects alone.
        if (secondStorage)
          fout = kxtl::test::overOwnStorage(fout);
        const LogicalResult result = c.kernel(fout, fin);
        ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
        // Equality without tolerance: the overlap may not change even the rounding of a result.
        EXPECT_EQ(test::readElements<float>(fout), test::readElements<float>(separate)) << what;
      }
    }
  }
}

// The outputs are named variables because the kernel takes fout by non-const reference, which a
// temporary cannot bind to. In the last call the kept axis 0 has extent 2 while fout offers 3.
TEST(ReduceLogSumExp, Refusals) {
  Tensor wrongType = allocateContiguousTensor({2}, ET::f16);
  EXPECT_EQ(ReduceLogSumExp(wrongType, allocateContiguousTensor({2, 3}, ET::f32), {1}, false).message,
            "reduce logsumexp fin and fout must have the same type");
  Tensor ints = allocateContiguousTensor({2}, ET::si8);
  EXPECT_EQ(ReduceLogSumExp(ints, allocateContiguousTensor({2, 3}, ET::si8), {1}, false).message,
            "reduce logsumexp fin should be float32 or float16");
  Tensor shape = allocateContiguousTensor({3}, ET::f32);
  EXPECT_EQ(ReduceLogSumExp(shape, allocateContiguousTensor({2, 3}, ET::f32), {1}, false).message,
            "non reduced axis should identical to fin");
}

} // namespace
} // namespace kxtl::native
