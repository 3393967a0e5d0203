// ReduceProd, ReduceSumSquare and ReduceLogSum: worked rows, stores, trace
// lines and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "default_logger_capture.h"
#include "kxtl/native/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const std::vector<long> &, bool)>;
using test::Number;
using test::tensorOf;

// One single-row reduction and the element it should store. The type serves for both fin and fout,
// so no row here converts between types.
struct RowCase {
  const char *label;
  Kernel kernel;
  ET type;
  std::vector<Number> row;
  Number expected;
};

// A product starts at 1, so 1 * -0 stays -0, while a sum of squares starts at +0 and -0 * -0 adds
// +0. The log-sum rows take the logarithm of the finished sum: -1 + 0.5 gives log(-0.5), a NaN,
// and 1 - 1 gives log(0), -inf. 4096 values of 16 sum to 65536, beyond the largest f16 value
// 65504, yet the row expects a finite result because the sum is held in binary32 and just its
// logarithm, about 11.09, is narrowed.
TEST(ReduceAccumulate, WorkedRows) {
  // Integer rows are accumulated in binary32 and converted at the store. 46341 * 46341 is
  // 2147488281, just above the si32 maximum, so it clamps to 2147483647; 16777217 is 2^24 + 1,
  // which binary32 cannot hold and rounds to 16777216. Four factors of 2^32 reach 2^128, which is
  // infinity, and infinity times 0 is NaN, stored as 0 in si64.
  const std::vector<RowCase> cases = {
      {"prod 2 3 4", ReduceProd, ET::f32, {2, 3, 4}, 24},
      {"sumsquare 2 3 4", ReduceSumSquare, ET::f32, {2, 3, 4}, 29},
      {"prod saturates si32", ReduceProd, ET::si32, {46341, 46341}, 2147483647},
      {"sumsquare saturates si32", ReduceSumSquare, ET::si32, {46341, 46341}, 2147483647},
      {"prod in binary32", ReduceProd, ET::si32, {16777217}, 16777216},
      {"prod f16 overflow", ReduceProd, ET::f16, {256, 256}, test::inf},
      {"sumsquare f16 overflow", ReduceSumSquare, ET::f16, {300}, test::inf},
      {"prod NaN", ReduceProd, ET::f32, {1, test::nan}, test::nan},
      {"sumsquare NaN", ReduceSumSquare, ET::f16, {test::nan}, test::nan},
      {"prod inf then 0 stores 0", ReduceProd, ET::si64, {4294967296.0L, 4294967296.0L, 4294967296.0L, 4294967296.0L, 0}, 0},
      {"prod -0", ReduceProd, ET::f32, {-0.0}, -0.0},
      {"sumsquare -0", ReduceSumSquare, ET::f32, {-0.0}, 0.0},
      {"prod si64 below range", ReduceProd, ET::si64, {-4294967296.0L, 4294967296.0L, 4294967296.0L},
       -9223372036854775807.0L - 1},
      {"logsum 1 2 3 4", ReduceLogSum, ET::f32, {1, 2, 3, 4}, logf(10.0f)},
      {"logsum negative", ReduceLogSum, ET::f32, {-1, 0.5}, test::nan},
      {"logsum zero", ReduceLogSum, ET::f32, {1, -1}, -test::inf},
      {"logsum f16 sum beyond f16", ReduceLogSum, ET::f16, std::vector<Number>(4096, 16),
       static_cast<float>(half(logf(65536.0f)))},
  };
  for (const RowCase &c : cases) {
    Tensor fout = allocateContiguousTensor({1}, c.type);
    const LogicalResult result =
        c.kernel(fout, tensorOf(c.type, {1, static_cast<long>(c.row.size())}, c.row), {-1}, false);
    // A fatal assertion, because after a refusal fout holds no result to compare; it ends the
    // whole table at the first refused row.
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    test::expectElements(fout, {c.expected}, c.label);
  }
}

// A row without elements must still store the value its accumulation starts from: 1 for a product,
// 0 for a sum of squares, log(0) for a log-sum. The outputs begin as 7, so a kernel that returned
// success without writing would leave a 7 behind.
TEST(ReduceAccumulate, EmptyRows) {
  for (ET type : {ET::f32, ET::f16, ET::si32, ET::si64}) {
    Tensor prod = tensorOf(type, {2}, {7, 7});
    ASSERT_TRUE(ReduceProd(prod, tensorOf(type, {2, 0}, {}), {1}, false).succeeded);
    test::expectElements(prod, {1, 1}, "prod");
    Tensor squares = tensorOf(type, {2}, {7, 7});
    ASSERT_TRUE(ReduceSumSquare(squares, tensorOf(type, {2, 0}, {}), {1}, false).succeeded);
    test::expectElements(squares, {0, 0}, "sumsquare");
  }
  // ReduceLogSum refuses si32, so the integer types of the loop above have no place here.
  for (ET type : {ET::f32, ET::f16}) {
    Tensor logSum = tensorOf(type, {1}, {7});
    ASSERT_TRUE(ReduceLogSum(logSum, tensorOf(type, {1, 0}, {}), {1}, false).succeeded);
    test::expectElements(logSum, {-test::inf}, "logsum");
  }
}

TEST(ReduceAccumulate, MergedAxesInListOrder) {
  // Binary32 products depend on the order: 1e30 * 1e10 overflows, 1e30 *
  // 1e-30 does not. fin (i, j) in row-major order.
  const Tensor fin = tensorOf(ET::f32, {2, 2}, {1e30f, 1e-30f, 1e10f, 1});
  Tensor rowsFirst = allocateContiguousTensor({1, 1}, ET::f32);
  // Axis 0 is listed first and so varies slowest: the factors arrive as 1e30, 1e-30, 1e10, 1, and
  // the running product is back near 1 before 1e10 comes.
  ASSERT_TRUE(ReduceProd(rowsFirst, fin, {0, 1}, true).succeeded);
  test::expectElements(rowsFirst, {1e30f * 1e-30f * 1e10f}, "axis 0 outermost");
  Tensor columnsFirst = allocateContiguousTensor({1, 1}, ET::f32);
  // Now the factors arrive as 1e30, 1e10, 1e-30, 1. Once the product is infinite, multiplying by
  // 1e-30 cannot bring it back.
  ASSERT_TRUE(ReduceProd(columnsFirst, fin, {1, 0}, true).succeeded);
  test::expectElements(columnsFirst, {test::inf}, "axis 1 outermost");
}

// Several rows break more than one rule, and the expected text tells which check speaks first.
// ReduceProd looks at fin's type, then at whether both types agree, then at whether fout has data.
// ReduceLogSum reports a mismatch before it judges fin, except when fout's type is invalid: si32
// into f32 gives the mismatch, si32 into invalid gives the complaint about fin.
TEST(ReduceAccumulate, MessagesInCheckOrder) {
  struct Case {
    Kernel kernel;
    Tensor fin;
    Tensor fout;
    std::string message;
  };
  // Kept apart from squareMember because the wording differs, "int32, int64" against "int32 and
  // int64", and the comparison is on the exact text.
  const std::string prodMember =
      "reduce prod fin and fout must be high-precision numeric tensors (i.e. float, half, int32, int64)";
  const std::string squareMember =
      "reduce sumsquare fin and fout must be high-precision numeric tensors (i.e. float, half, int32 and int64)";
  const auto of = [](ET type) { return tensorOf(type, {2, 2}, {1, 2, 3, 4}); };
  const auto out = [](ET type) { return tensorOf(type, {2}, {5, 5}); };
  const std::vector<Case> cases = {
      {ReduceProd, of(ET::si8), out(ET::si8), prodMember},
      {ReduceProd, of(ET::f64), out(ET::f32), prodMember},
      {ReduceProd, of(ET::f32), out(ET::f16), "reduce prod fin and fout must have the same type"},
      {ReduceProd, of(ET::si32), test::descriptor({2}, ET::invalid), "reduce prod fin and fout must have the same type"},
      {ReduceProd, of(ET::si32), test::descriptor({2}, ET::si32), "reduce prod fout has no data"},
      {ReduceSumSquare, of(ET::si16), out(ET::si16), squareMember},
      {ReduceSumSquare, of(ET::si64), out(ET::si32), "reduce sumsquare fin and fout must have the same type"},
      {ReduceSumSquare, of(ET::f16), test::descriptor({2}, ET::invalid),
       "reduce sumsquare fin and fout must have the same type"},
      {ReduceLogSum, of(ET::f16), out(ET::f32), "input and output type miss"},
      {ReduceLogSum, of(ET::si32), out(ET::si32), "fin should be float32 or float16"},
      {ReduceLogSum, of(ET::si32), out(ET::f32), "input and output type miss"},
      {ReduceLogSum, of(ET::si32), test::descriptor({2}, ET::invalid), "fin should be float32 or float16"},
      {ReduceLogSum, of(ET::f32), test::descriptor({2}, ET::invalid), "input and output type miss"},
      {ReduceLogSum, of(ET::f32), test::descriptor({2}, ET::f32), "reduce logsum fout has no data"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Tensor fout = cases[i].fout;
    // Taken before the call: a refusal must leave fout's bytes as they were, so the checks have to
    // come before the first store.
    const std::vector<unsigned char> before = test::storageBytes(fout);
    EXPECT_EQ(cases[i].kernel(fout, cases[i].fin, {1}, false).message, cases[i].message) << "case " << i;
    EXPECT_EQ(test::storageBytes(fout), before) << "case " << i;
  }
}

TEST(ReduceAccumulateTrace, LinesOfTheTracedRow) {
  struct Case {
    const char *label;
    Kernel kernel;
    ET type;
    // The whole captured text, with the running value before and after each step. The digits of
    // log(9) are formatted from logf at run time, so they follow the C library's result instead of
    // a written constant.
    std::string lines;
  };
  // fout view [2, 1], fin view [2, 3] whose row 1 holds 2, 3, 4.
  const std::vector<Case> cases = {
      {"prod", ReduceProd, ET::f32,
       "info|fout[1,0] = 1\n"
       "info|fout[1,0] *= fin[1,0] // 1 *= 2 -> 2\n"
       "info|fout[1,0] *= fin[1,1] // 2 *= 3 -> 6\n"
       "info|fout[1,0] *= fin[1,2] // 6 *= 4 -> 24\n"},
      {"prod si64 elements as integers", ReduceProd, ET::si64,
       "info|fout[1,0] = 1\n"
       "info|fout[1,0] *= fin[1,0] // 1 *= 2 -> 2\n"
       "info|fout[1,0] *= fin[1,1] // 2 *= 3 -> 6\n"
       "info|fout[1,0] *= fin[1,2] // 6 *= 4 -> 24\n"},
      {"sumsquare", ReduceSumSquare, ET::f16,
       "info|fout[1,0] = 0\n"
       "info|fout[1,0] += fin[1,0] * fin[1,0] // 0 += 2 * 2 -> 4\n"
       "info|fout[1,0] += fin[1,1] * fin[1,1] // 4 += 3 * 3 -> 13\n"
       "info|fout[1,0] += fin[1,2] * fin[1,2] // 13 += 4 * 4 -> 29\n"},
      {"logsum", ReduceLogSum, ET::f32,
       "info|fout[1,0] = 0\n"
       "info|fout[1,0] += fin[1,0] // 0 += 2 -> 2\n"
       "info|fout[1,0] += fin[1,1] // 2 += 3 -> 5\n"
       "info|fout[1,0] += fin[1,2] // 5 += 4 -> 9\n"
       "info|fout[1,0] = log(fout[1,0]) // log(9) -> " +
           fmt::format("{}", logf(9.0f)) + "\n"},
  };
  for (const Case &c : cases) {
    // Row 0 holds ones and row 1 the traced values. The expected text has lines for row 1 alone,
    // so logging fout[0,0] as well would fail the comparison.
    const Tensor fin = tensorOf(c.type, {2, 3}, {1, 1, 1, 2, 3, 4});
    // The untraced run comes first, before this iteration's trace point and capture exist; the end
    // of the loop body destroys both before the next plain run.
    Tensor plain = allocateContiguousTensor({2, 1}, c.type);
    ASSERT_TRUE(c.kernel(plain, fin, {1}, true).succeeded) << c.label;
    test::TracePoint point({1, 0});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor traced = allocateContiguousTensor({2, 1}, c.type);
    ASSERT_TRUE(c.kernel(traced, fin, {1}, true).succeeded) << c.label;
    EXPECT_EQ(capture.text(), c.lines) << c.label;
    // Tracing may add log lines but must not change a stored byte, so both runs are compared as
    // raw storage.
    EXPECT_EQ(test::storageBytes(traced), test::storageBytes(plain)) << c.label;
  }
  // An empty row still logs its opening and logarithm lines.
  test::TracePoint point({0, 0});
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor({1, 1}, ET::f32);
  ASSERT_TRUE(ReduceLogSum(fout, tensorOf(ET::f32, {1, 0}, {}), {1}, true).succeeded);
  EXPECT_EQ(capture.text(), "info|fout[0,0] = 0\ninfo|fout[0,0] = log(fout[0,0]) // log(0) -> -inf\n");
}

} // namespace
} // namespace kxtl::native
