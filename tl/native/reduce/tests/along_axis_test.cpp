// CumSum and HardMax: the rows of every mode and type, axes other than the
// last, and the refusals they share.
#include <gtest/gtest.h>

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
using test::inf;
using test::nan;
using test::Number;
using test::tensorOf;

// Serves both tables: the HardMax loop hands over type, shape, fin and axis and does not read
// exclusive or reverse, so its rows leave them false. The rows are brace-initialized by position,
// so reordering fields would silently swap the two neighbouring bools.
struct ScanCase {
  const char *label;
  ET type;
  std::vector<long> shape;
  // Elements flat in row-major order of shape: 1..6 over {2, 3} is the rows 1 2 3 and 4 5 6, so a
  // sum down axis 0 ends in 5 7 9.
  std::vector<Number> fin;
  // A negative axis counts from the end: -2 on rank 2 is axis 0, and rank 0 takes -1.
  long axis;
  // Each position gets the sum of what comes before it, leaving itself out: 1 2 3 gives 0 1 3.
  bool exclusive;
  // The sum runs from the end of the axis: 1 2 3 gives 6 5 3, and together with exclusive 5 3 0.
  bool reverse;
  std::vector<Number> expected;
};

TEST(CumSum, RowsOfEveryMode) {
  // Integer sums wrap at the element's width instead of saturating: 100 + 100 = 200 stores -56 in
  // si8, and the next 100 gives 44. For f16 the running sum stays in binary32 and only the stored
  // value is rounded: 2048 + 1 = 2049 stores 2048 (tie to even), yet the next step reaches 2050,
  // which a sum kept in f16 would never do. Likewise 65504 + 65504 stores infinity and the sum
  // still comes back to 65504. A first element of -0.0 is expected back as -0.0, which adding it
  // to +0.0 would lose.
  const std::vector<ScanCase> cases = {
      {"plain", ET::si8, {3}, {1, 2, 3}, 0, false, false, {1, 3, 6}},
      {"exclusive", ET::si8, {3}, {1, 2, 3}, 0, true, false, {0, 1, 3}},
      {"reverse", ET::si8, {3}, {1, 2, 3}, 0, false, true, {6, 5, 3}},
      {"both", ET::si8, {3}, {1, 2, 3}, 0, true, true, {5, 3, 0}},
      {"si8 wraps", ET::si8, {3}, {100, 100, 100}, -1, false, false, {100, -56, 44}},
      {"si16 wraps", ET::si16, {2}, {32767, 1}, 0, false, false, {32767, -32768}},
      {"si32 wraps", ET::si32, {2}, {2147483647, 1}, 0, false, false, {2147483647, -2147483648.0L}},
      {"si64 wraps", ET::si64, {2}, {-9223372036854775807.0L - 1, -1}, 0, false, false,
       {-9223372036854775807.0L - 1, 9223372036854775807.0L}},
      {"si32 axis 0", ET::si32, {2, 3}, {1, 2, 3, 4, 5, 6}, 0, false, false, {1, 2, 3, 5, 7, 9}},
      {"si32 axis -1", ET::si32, {2, 3}, {1, 2, 3, 4, 5, 6}, -1, false, false, {1, 3, 6, 4, 9, 15}},
      {"si32 axis 1", ET::si32, {2, 3}, {1, 2, 3, 4, 5, 6}, 1, false, false, {1, 3, 6, 4, 9, 15}},
      {"si32 axis 0 reverse exclusive", ET::si32, {2, 3}, {1, 2, 3, 4, 5, 6}, -2, true, true, {4, 5, 6, 0, 0, 0}},
      {"f16 binary32 running sum", ET::f16, {3}, {2048, 1, 1}, 0, false, false, {2048, 2048, 2050}},
      {"f16 overflow and back", ET::f16, {3}, {65504, 65504, -65504}, 0, false, false, {65504, inf, 65504}},
      {"f32 -0 copied", ET::f32, {2}, {-0.0, 1}, 0, false, false, {-0.0, 1}},
      {"f32 exclusive +0", ET::f32, {2}, {-0.0, 1}, 0, true, false, {0.0, 0.0}},
      {"f32 NaN spreads", ET::f32, {3}, {1, nan, 2}, 0, false, false, {1, nan, nan}},
      {"f32 NaN spreads backwards", ET::f32, {3}, {1, nan, 2}, 0, false, true, {nan, nan, 2}},
      {"length 1", ET::f32, {1}, {7}, 0, false, true, {7}},
      {"length 1 exclusive", ET::si64, {1}, {7}, 0, true, true, {0}},
      {"rank 0", ET::si16, {}, {9}, -1, false, false, {9}},
      {"rank 0 exclusive", ET::f16, {}, {9}, -1, true, false, {0}},
  };
  for (const ScanCase &c : cases) {
    Tensor fout = allocateContiguousTensor(c.shape, c.type);
    const LogicalResult result = CumSum(fout, tensorOf(c.type, c.shape, c.fin), c.axis, c.exclusive, c.reverse);
    // The assertion leaves the test at the first refused case, so later rows go unrun; the label
    // tells which one stopped it.
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    test::expectElements(fout, c.expected, c.label);
  }
}

TEST(CumSum, ZeroExtentsLeaveFoutAsItWas) {
  // Over {0, 3}, axis 0 has three lines of length 0 and axis 1 has no line at all; both must
  // succeed.
  for (long axis : {0L, 1L}) {
    Tensor fout = allocateContiguousTensor({0, 3}, ET::f32);
    EXPECT_TRUE(CumSum(fout, tensorOf(ET::f32, {0, 3}, {}), axis, false, false).succeeded);
  }
  Tensor fout = tensorOf(ET::si8, {2, 0}, {});
  // Two rows of length 0 in exclusive mode: its leading 0 needs no input element, but there is no
  // position to hold it.
  EXPECT_TRUE(CumSum(fout, tensorOf(ET::si8, {2, 0}, {}), 1, true, false).succeeded);
}

TEST(CumSum, StridedFoutAndTracePointChangeNothing) {
  // fout [2, 3] viewed transposed over a [3, 2] buffer.
  Tensor buffer = allocateContiguousTensor({3, 2}, ET::si32);
  // Strides are in bytes: element (i, j) lies at 4i + 8j, so (1, 2) is at byte 20, the last of the
  // six si32. Neighbours along the summed axis are two buffer elements apart.
  Tensor fout = kxtl::test::makeView(buffer, {2, 3}, {4, 8}, 0);
  // The point names output (0, 0). Unlike the sum and mean reductions, which log the steps of a
  // named row, CumSum is expected to log nothing.
  test::TracePoint point({0, 0});
  kxtl::test::DefaultLoggerCapture capture;
  ASSERT_TRUE(CumSum(fout, tensorOf(ET::si32, {2, 3}, {1, 2, 3, 4, 5, 6}), 1, false, false).succeeded);
  // Listed in the view's order; the buffer itself then holds 1 4 3 9 6 15.
  test::expectElements(fout, {1, 3, 6, 4, 9, 15}, "strided");
  EXPECT_EQ(capture.text(), "");
}

TEST(HardMax, FirstLargestOfEachRow) {
  // The first of equal maxima gets the 1. A row of the lowest integer or lowest finite float still
  // has a winner, but -inf and NaN never win, so a row made of them alone comes out as zeros with
  // no 1 in it.
  const std::vector<ScanCase> cases = {
      {"ties", ET::si32, {4}, {3, 7, 7, 1}, 0, false, false, {0, 1, 0, 0}},
      {"single", ET::si32, {1}, {5}, 0, false, false, {1}},
      {"lowest si8", ET::si8, {2}, {-128, -128}, 0, false, false, {1, 0}},
      {"lowest si16", ET::si16, {2}, {-32768, -32768}, -1, false, false, {1, 0}},
      {"lowest si64", ET::si64, {2}, {-9223372036854775807.0L - 1, -9223372036854775807.0L - 1}, 0, false, false,
       {1, 0}},
      {"NaN never wins", ET::f32, {4}, {nan, 2, 5, 5}, 0, false, false, {0, 0, 1, 0}},
      {"all -inf", ET::f32, {2}, {-inf, -inf}, 0, false, false, {0, 0}},
      {"all NaN", ET::f32, {2}, {nan, nan}, 0, false, false, {0, 0}},
      {"+inf", ET::f32, {2}, {inf, 1}, 0, false, false, {1, 0}},
      {"zeros equal", ET::f32, {2}, {-0.0, 0.0}, 0, false, false, {1, 0}},
      {"f16 lowest finite", ET::f16, {2}, {-65504, -65504}, 0, false, false, {1, 0}},
      {"f16 -inf", ET::f16, {2}, {-inf, -inf}, 0, false, false, {0, 0}},
      {"axis 0", ET::si32, {2, 3}, {1, 9, 3, 4, 5, 6}, 0, false, false, {0, 1, 0, 1, 0, 1}},
      {"axis -1", ET::si32, {2, 3}, {1, 9, 3, 4, 5, 6}, -1, false, false, {0, 1, 0, 0, 0, 1}},
      {"rank 0", ET::f16, {}, {3}, -1, false, false, {1}},
  };
  for (const ScanCase &c : cases) {
    // Filled with 9, which no expected row contains, so an element the kernel fails to write shows
    // up, even where the answer is 0.
    Tensor fout = tensorOf(c.type, c.shape, std::vector<Number>(c.fin.size(), 9));
    const LogicalResult result = HardMax(fout, tensorOf(c.type, c.shape, c.fin), c.axis);
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    test::expectElements(fout, c.expected, c.label);
  }
  // f16 writes half-precision 1.0 and +0.0.
  Tensor fout = allocateContiguousTensor({2}, ET::f16);
  ASSERT_TRUE(HardMax(fout, tensorOf(ET::f16, {2}, {-65504, -65504}), 0).succeeded);
  EXPECT_EQ(fout.getData<half>()[0].bits, 0x3C00);
  // Compared as bits because -0.0 (0x8000) equals +0.0 as a number.
  EXPECT_EQ(fout.getData<half>()[1].bits, 0x0000);
}

// fout an element or a row after fin in fin's buffer, in fin's Storage or a
// second one over it: a scan reads the whole row (its maximum, its running
// sum), so the result must be what separate buffers give.
TEST(AlongAxis, OutputOverTheInputGivesTheSeparateBufferResult) {
  using Kernel = std::function<LogicalResult(Tensor &, const Tensor &)>;
  const std::vector<std::pair<std::string, Kernel>> kernels = {
      {"cumsum", [](Tensor &o, const Tensor &i) { return CumSum(o, i, -1, false, false); }},
      {"hardmax", [](Tensor &o, const Tensor &i) { return HardMax(o, i, -1); }},
  };
  for (const auto &[name, kernel] : kernels) {
    // In elements. With shift 1, storing the first sum 1 over the 9 before it is read would make
    // the second sum 2 instead of 10. With shift 3, the first row's results 1 10 13 land on the
    // second input row 4 5 6.
    for (long shift : {1L, 3L}) {
      // With a second Storage the overlap shows in the addresses but not in the Storage objects'
      // identity.
      for (bool secondStorage : {false, true}) {
        const std::string what = name + " shift " + std::to_string(shift) + (secondStorage ? " second Storage" : "");
        // Built anew for each combination, since the kernel overwrites part of it. Nine elements
        // are just enough for six at shift 3.
        const Tensor whole = tensorOf(ET::si32, {9}, {1, 9, 3, 4, 5, 6, 2, 8, 7});
        const Tensor fin = kxtl::test::makeView(whole, {2, 3}, {12, 4}, 0);
        Tensor separate = allocateContiguousTensor({2, 3}, ET::si32);
        // Must come before the overlapping call, which destroys some of fin's elements.
        ASSERT_TRUE(kernel(separate, makeContiguousCopy(fin)).succeeded) << what;
        Tensor fout = kxtl::test::makeView(whole, {2, 3}, {12, 4}, shift * 4);
        if (secondStorage)
          fout = kxtl::test::overOwnStorage(fout);
        const LogicalResult result = kernel(fout, fin);
        ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
        EXPECT_EQ(test::readElements<std::int32_t>(fout), test::readElements<std::int32_t>(separate)) << what;
      }
    }
  }
}

TEST(AlongAxis, MessagesInCheckOrder) {
  using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, long)>;
  const std::vector<std::pair<std::string, Kernel>> kernels = {
      {"cumsum", [](Tensor &o, const Tensor &i, long a) { return CumSum(o, i, a, false, false); }},
      {"hardmax", [](Tensor &o, const Tensor &i, long a) { return HardMax(o, i, a); }},
  };
  struct Case {
    Tensor fin;
    Tensor fout;
    long axis;
    std::string message; // "<op>" stands for the kernel's name
  };
  const auto of = [](ET type, std::vector<long> shape) { return allocateContiguousTensor(shape, type); };
  // Some rows have two faults and so fix which check comes first: an invalid fin beside an si8
  // fout reports the type list, not the mismatch. A {1} fin against a rank 0 fout reports the
  // shape, though the ranks differ too.
  const std::vector<Case> cases = {
      {of(ET::si16, {2, 3}), of(ET::si32, {2, 3}), 0, "input and output element type miss"},
      {of(ET::si16, {2, 3}), of(ET::si16, {2, 3, 1}), 0, "input and output rank miss"},
      {of(ET::si16, {2, 3}), of(ET::si16, {2, 3}), 2, "<op> axis 2 out of range for rank 2"},
      {of(ET::si16, {2, 3}), of(ET::si16, {2, 3}), -3, "<op> axis -3 out of range for rank 2"},
      {of(ET::si16, {}), of(ET::si16, {}), 0, "<op> axis 0 out of range for rank 0"},
      {of(ET::ui8, {2, 3}), of(ET::ui8, {2, 3}), 0, "<op> fin should be in [si8, si16, s32, s64, f16, f32]"},
      {of(ET::bool8, {2, 3}), of(ET::bool8, {2, 3}), 0, "<op> fin should be in [si8, si16, s32, s64, f16, f32]"},
      {of(ET::f64, {2, 3}), of(ET::f64, {2, 3}), 0, "<op> fin should be in [si8, si16, s32, s64, f16, f32]"},
      {test::descriptor({2, 3}, ET::invalid), of(ET::si8, {2, 3}), 0,
       "<op> fin should be in [si8, si16, s32, s64, f16, f32]"},
      {of(ET::f32, {2, 3}), test::descriptor({2, 3}, ET::invalid), 0, "input and output element type miss"},
      {of(ET::f32, {2, 3}), of(ET::f32, {2, 4}), 0, "input and output shape miss"},
      {of(ET::f32, {1}), of(ET::f32, {}), 0, "input and output shape miss"},
      {test::descriptor({2, 3}, ET::f32), of(ET::f32, {2, 3}), 0, "<op> fin has no data"},
      {of(ET::f32, {2, 3}), test::descriptor({2, 3}, ET::f32), 0, "<op> fout has no data"},
  };
  for (const auto &[name, kernel] : kernels) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::string expected = cases[i].message;
      // Matches at position 0 only; substr(4) then drops the placeholder, giving "cumsum axis 2
      // out of range for rank 2". The input/output mismatch messages name no kernel and are
      // compared as they stand.
      if (expected.rfind("<op>", 0) == 0)
        expected = name + expected.substr(4);
      Tensor fout = cases[i].fout;
      // Taken before the call, so that a refusal can be shown to have left fout's bytes unchanged.
      const std::vector<unsigned char> before = test::storageBytes(fout);
      EXPECT_EQ(kernel(fout, cases[i].fin, cases[i].axis).message, expected) << name << " case " << i;
      EXPECT_EQ(test::storageBytes(fout), before) << name << " case " << i;
    }
  }
}

} // namespace
} // namespace kxtl::native
