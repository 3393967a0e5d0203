// ReduceAll and ReduceAny: the truth of each element type, the early stop
// seen in the trace lines, both output types, and the refusals.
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
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const std::vector<long> &, bool)>;
using test::Number;
using test::tensorOf;

// The smallest positive values of the two types, 2^-149 and 2^-24. They are not zero and so must
// count as true; arithmetic that flushes subnormals to zero would turn them false.
const Number smallestF32Subnormal = 1.40129846e-45L;
const Number smallestF16Subnormal = 5.9604644775390625e-8L;

// An element is false when it equals zero, and -0 does equal zero; NaN does not, so it is true.
TEST(ReduceTruth, TruthRulesOfEveryType) {
  struct Case {
    const char *label;
    ET type;
    std::vector<Number> slice;
    bool all;
    bool any;
  };
  // An empty slice gives the starting values, true for all and false for any. The cases 2^32 in
  // si64 and 256 in si16 have zero low bits, so a kernel that narrowed the element to 32 or 8 bits
  // before testing it would wrongly see false.
  const std::vector<Case> cases = {
      {"empty", ET::f32, {}, true, false},
      {"NaN is true", ET::f32, {test::nan, 1}, true, true},
      {"f16 NaN is true", ET::f16, {test::nan}, true, true},
      {"-0 is false", ET::f32, {-0.0, 1}, false, true},
      {"-0 twice", ET::f32, {-0.0, -0.0}, false, false},
      {"f16 -0", ET::f16, {-0.0, -0.0}, false, false},
      {"f32 subnormal", ET::f32, {smallestF32Subnormal}, true, true},
      {"f16 subnormal", ET::f16, {smallestF16Subnormal}, true, true},
      {"infinities", ET::f16, {test::inf, -test::inf}, true, true},
      {"si64 2^32", ET::si64, {4294967296.0L}, true, true},
      {"si16 256", ET::si16, {256, 0}, false, true},
      {"si8 zeros", ET::si8, {0, 0, 0}, false, false},
      {"si32 mixed", ET::si32, {3, 5, 0, 7}, false, true},
  };
  for (const Case &c : cases) {
    // Both accepted output types must hold the same 1 or 0.
    for (ET foutType : {ET::bool8, ET::si8}) {
      const Tensor fin = tensorOf(c.type, {static_cast<long>(c.slice.size())}, c.slice);
      // Starts at 9, which is neither result, so a kernel that reports success without storing is
      // noticed.
      Tensor all = tensorOf(foutType, {}, {9});
      ASSERT_TRUE(ReduceAll(all, fin, {0}, false).succeeded) << c.label;
      test::expectElements(all, {c.all ? 1.0L : 0.0L}, std::string(c.label) + " all");
      Tensor any = tensorOf(foutType, {}, {9});
      ASSERT_TRUE(ReduceAny(any, fin, {0}, false).succeeded) << c.label;
      test::expectElements(any, {c.any ? 1.0L : 0.0L}, std::string(c.label) + " any");
    }
  }
}

// A bool8 byte may hold more than 0 and 1. The result has to be exactly 1, not a copy of the
// deciding byte or a combination such as 2 & 255 & 1, which is 0.
TEST(ReduceTruth, Bool8BytesAreTrueWhenNotZeroAndStoreOne) {
  Tensor fin = allocateContiguousTensor({3}, ET::bool8);
  const unsigned char bytes[] = {2, 255, 1};
  // Writes the raw bytes, so that 2 and 255 reach the kernel as they are.
  for (int i = 0; i < 3; ++i)
    fin.getMutableData<unsigned char>()[i] = bytes[i];
  Tensor all = allocateContiguousTensor({}, ET::bool8);
  ASSERT_TRUE(ReduceAll(all, fin, {0}, false).succeeded);
  EXPECT_EQ(all.getData<unsigned char>()[0], 1);
  Tensor any = allocateContiguousTensor({1}, ET::si8);
  // The added leading axis makes fin {1, 3}, so reducing axis 1 leaves one kept row and an fout of
  // shape {1}.
  ASSERT_TRUE(ReduceAny(any, fin.unsqueeze(0), {1}, false).succeeded);
  EXPECT_EQ(any.getData<signed char>()[0], 1);
}

// fin's type is checked before fout's, and both before the data: with f64 on both sides the
// message names fin, and an undescribed fout is reported for its type.
TEST(ReduceTruth, MessagesInCheckOrder) {
  const std::string finList = "tensor.all fin should be in [si8, si16, s32, s64, float32, float16, bool]";
  const std::string foutList = "tensor.all fout should be in [bool, si8]";
  struct Case {
    Tensor fin;
    Tensor fout;
    std::string message;
  };
  // Two elements for the two rows of fin, filled with 5 so that a write by a refused call changes
  // the bytes.
  const auto out = [](ET type) { return tensorOf(type, {2}, {5, 5}); };
  const std::vector<Case> cases = {
      {test::descriptor({2, 2}, ET::ui8), out(ET::bool8), finList},
      {test::descriptor({2, 2}, ET::f64), out(ET::f64), finList},
      {test::descriptor({2, 2}, ET::invalid), out(ET::bool8), finList},
      {tensorOf(ET::si8, {2, 2}, {1, 1, 1, 1}), out(ET::si32), foutList},
      {tensorOf(ET::si8, {2, 2}, {1, 1, 1, 1}), out(ET::f32), foutList},
      {tensorOf(ET::si8, {2, 2}, {1, 1, 1, 1}), test::descriptor({2}, ET::invalid), foutList},
  };
  // Both kernels are held to the same type messages; the one for absent data below differs by
  // kernel.
  for (const Kernel &kernel : std::vector<Kernel>{ReduceAll, ReduceAny}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // A copy, because the kernel takes a mutable fout while the cases are const.
      Tensor fout = cases[i].fout;
      const std::vector<unsigned char> before = test::storageBytes(fout);
      EXPECT_EQ(kernel(fout, cases[i].fin, {1}, false).message, cases[i].message) << "case " << i;
      EXPECT_EQ(test::storageBytes(fout), before) << "case " << i;
    }
  }
  Tensor noData = test::descriptor({2}, ET::bool8);
  EXPECT_EQ(ReduceAll(noData, tensorOf(ET::si8, {2, 2}, {1, 1, 1, 1}), {1}, false).message,
            "tensor.all fout has no data");
  EXPECT_EQ(ReduceAny(noData, tensorOf(ET::si8, {2, 2}, {1, 1, 1, 1}), {1}, false).message,
            "tensor.any fout has no data");
  // 2^80 rows of no elements still need fout's bytes; their count is not
  // computed.
  Tensor wide = test::descriptor({1L << 40, 1L << 40, 1}, ET::bool8);
  EXPECT_EQ(ReduceAll(wide, test::descriptor({1L << 40, 1L << 40, 0}, ET::si8), {2}, true).message,
            "tensor.all fout has no data");
  // Positions are 32-bit: a slice of 2^32 elements is refused unread.
  Tensor scalar = allocateContiguousTensor({}, ET::bool8);
  // Stride 0 lets every position read the same single byte, so the view claims 2^32 elements
  // without that much memory. The limit is 2^32 - 1, which makes this the shortest length to be
  // refused.
  const Tensor huge = kxtl::test::makeView(tensorOf(ET::si8, {1}, {1}), {4294967296}, {0}, 0);
  EXPECT_EQ(ReduceAll(scalar, huge, {0}, false).message,
            "tensor.all slice of 4294967296 elements is longer than 4294967295");
}

// Each element that leaves the answer open logs a line; the one that decides it ends the loop
// without a line. For all over 3, 5, 0, 7 the lines are the start, 3 and 5, and then 0 stops it.
// For any over the same row, 3 decides at once and the start line stands alone.
TEST(ReduceTruthTrace, TheDecidingElementEndsTheLines) {
  struct Case {
    const char *label;
    Kernel kernel;
    std::vector<Number> fin;
    std::vector<long> point;
    std::string lines;
    std::vector<Number> stored;
  };
  // fout view [2, 1], fin view [2, 4] whose row 1 holds 3, 5, 0, 7.
  const std::vector<Number> ones = {1, 1, 1, 1, 3, 5, 0, 7};
  // Row 0 never meets a true element, so tracing it with any shows the longest form: the start
  // line and one for each of the four elements.
  const std::vector<Number> zeros = {0, 0, 0, 0, 3, 5, 0, 7};
  const std::vector<Case> cases = {
      {"all", ReduceAll, ones, {1, 0}, "info|fout[1,0] = true\ninfo|fin[1,0] = true\ninfo|fin[1,1] = true\n", {1, 0}},
      {"any", ReduceAny, zeros, {1, 0}, "info|fout[1,0] = false\n", {0, 1}},
      {"any of zeros", ReduceAny, zeros, {0, 0},
       "info|fout[0,0] = false\ninfo|fin[0,0] = false\ninfo|fin[0,1] = false\ninfo|fin[0,2] = false\n"
       "info|fin[0,3] = false\n",
       {0, 1}},
      {"wrong length", ReduceAll, ones, {1}, "", {1, 0}},
      {"last entry not 0", ReduceAll, ones, {1, 2}, "", {1, 0}},
  };
  for (const Case &c : cases) {
    test::TracePoint point(c.point);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 1}, ET::bool8);
    // The call succeeds for points that select nothing too; these silence the trace but do not
    // affect the result.
    ASSERT_TRUE(c.kernel(fout, tensorOf(ET::si32, {2, 4}, c.fin), {1}, true).succeeded) << c.label;
    EXPECT_EQ(capture.text(), c.lines) << c.label;
    // Checks both rows, the untraced one as well, so a stop in one row must not cut short the
    // other.
    test::expectElements(fout, c.stored, c.label);
  }
  // Eleven entries: the coordinate shows ten, then ",...".
  const std::vector<long> shape = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  test::TracePoint point(std::vector<long>(11, 0));
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor(std::vector<long>(11, 1), ET::si8);
  // The second element, 0, decides the result and so has no line. The text ends with the first
  // element, although the stored answer is false.
  ASSERT_TRUE(ReduceAll(fout, tensorOf(ET::f32, shape, {1, 0}), {10}, true).succeeded);
  EXPECT_EQ(capture.text(), "info|fout[0,0,0,0,0,0,0,0,0,0,...] = true\ninfo|fin[0,0,0,0,0,0,0,0,0,0,...] = true\n");
}

} // namespace
} // namespace kxtl::native
