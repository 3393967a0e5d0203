// The partial-sum reductions: sums and means that start from psum, the
// checks of psum, and the extremes that combine the reference reduction
// with psum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "kxtl/m30vpu/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

// psum takes the place of the +0 a plain sum starts from, and the row is then added to it. Bits
// are compared because several cases differ in the sign of zero or in how a special value is
// stored.
TEST(ReduceWithPartialSum, ThePartialSumIsAddedFirst) {
  struct Case {
    const char *label;
    bool mean;
    std::uint32_t psum;
    std::vector<float> row;
    std::int64_t reduceNum;
    std::uint32_t expected;
  };
  // In the mean case reduceNum is 4 though the row has two elements: it counts the elements
  // already in psum too, (6 + 2 + 4) / 4 = 3. In the order case 1e8 + 1 rounds to 1e8, so the
  // result is 0 and not the exact 1. The NaN start comes out with the bits of negative infinity,
  // and a subnormal start is gone after adding -0, leaving +0. With reduceNum 0 the 5 is not
  // added.
  const std::vector<Case> cases = {
      {"sum", false, f32Bits(10), {1, 2, 3}, 3, f32Bits(16)},
      {"zero start", false, 0, {1, 2, 3}, 3, f32Bits(6)},
      {"mean of the whole", true, f32Bits(6), {2, 4}, 4, f32Bits(3)},
      {"order", false, f32Bits(1e8f), {1, -1e8f}, 2, 0},
      {"NaN start", false, 0xFFC00000u, {1}, 1, 0xFF800000u},
      {"subnormal start", false, 0x00000005u, {-0.0f}, 1, 0},
      // -0 plus -0 stays -0 where ReduceSum's +0 start would give +0.
      {"negative zero", false, 0x80000000u, {-0.0f}, 1, 0x80000000u},
      {"negative zero, cut row", false, 0x80000000u, {5}, 0, 0},
  };
  for (const Case &c : cases) {
    const Tensor fin = fromValues(ET::f32, {1, static_cast<long>(c.row.size())}, c.row);
    const Tensor psum = fromBits(ET::f32, {1, 1}, {c.psum});
    Tensor fout = poisoned(ET::f32, {1, 1});
    // The last argument has two roles: it limits how much of the row is read, as the cut row
    // shows, and it is the divisor of the mean.
    const LogicalResult result = c.mean ? ReduceMeanWithPartialSum(fout, fin, psum, {1}, true, c.reduceNum)
                                        : ReduceSumWithPartialSum(fout, fin, psum, {1}, true, c.reduceNum);
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{c.expected}) << c.label;
  }
}

// Over axes 0 and 2 of [2, 2, 3] the output [0, j, 0] reads psum[0, j, 0].
TEST(ReduceWithPartialSum, PsumFollowsThePermutation) {
  // Each element equals its own flat index, so a trace line shows directly which element was read.
  std::vector<float> values;
  for (int i = 0; i < 12; ++i)
    values.push_back(static_cast<float>(i));
  const Tensor fin = fromValues(ET::f32, {2, 2, 3}, values);
  const Tensor psum = fromValues(ET::f32, {1, 2, 1}, {100, 1000});
  // An f16 fout with an f32 psum: the running sum stays f32 and is narrowed on the store. Both 124
  // and 1042 are exact halves, so the expected values hide no rounding.
  Tensor fout = poisoned(ET::f16, {1, 2, 1});
  ASSERT_TRUE(ReduceSumWithPartialSum(fout, fin, psum, {0, 2}, true, 6).succeeded);
  // 0+1+2+6+7+8 = 24 and 3+4+5+9+10+11 = 42.
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{half(124.0f).bits, half(1042.0f).bits}));
  // The location is in the permuted view, where the kept axis comes first and axes 0 and 2 form
  // one row of six. fin[1,0] is therefore the original fin[0,1,0], value 3, and fin[1,5] is
  // fin[1,1,2], value 11.
  const std::vector<std::string> lines = traceLines(
      {1, 0}, [&] { ASSERT_TRUE(ReduceMeanWithPartialSum(fout, fin, psum, {0, 2}, true, 6).succeeded); });
  // Six additions give six lines, the first starting from psum's 1000; the division of the mean
  // writes no line of its own.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "info|fout[1,0] += fin[1,0] // 1000 += 3 -> 1003");
  EXPECT_EQ(lines[5], "info|fout[1,0] += fin[1,5] // 1031 += 11 -> 1042");
}

TEST(ReduceWithPartialSum, PsumIsCheckedAfterTheFrame) {
  using native::test::descriptor;
  const Tensor fin = fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  struct Case {
    const char *label;
    Tensor psum;
    Tensor fout;
    std::string message;
  };
  // The first case has both a wrong fout shape and an f16 psum, and the shape must win. After that
  // come psum's type, its shape and its storage. A psum without the reduce axis is read with that
  // axis put back, which is why {3} is reported as [3,1].
  const std::vector<Case> cases = {
      {"frame first", fromValues(ET::f16, {2, 1}, {0, 0}), poisoned(ET::f32, {2, 2}),
       "output should have size 1 on reduce axis"},
      {"type", fromValues(ET::f16, {2, 1}, {0, 0}), poisoned(ET::f32, {2, 1}), "psum should be f32, not f16"},
      {"undescribed", Tensor(), poisoned(ET::f32, {2, 1}), "psum should be f32, not invalid"},
      // Without the reduce axis psum is fout's too, in the other form.
      {"rank", fromValues(ET::f32, {2, 1, 1}, {0, 0}), poisoned(ET::f32, {2, 1}),
       "psum shape [2,1,1] should be the shape of fout [2,1]"},
      {"extent without the reduce axis", fromValues(ET::f32, {3}, {0, 0, 0}), poisoned(ET::f32, {2, 1}),
       "psum shape [3,1] should be the shape of fout [2,1]"},
      {"extent", fromValues(ET::f32, {1, 1}, {0}), poisoned(ET::f32, {2, 1}),
       "psum shape [1,1] should be the shape of fout [2,1]"},
      {"storage", descriptor({2, 1}, ET::f32), poisoned(ET::f32, {2, 1}), "psum has no data"},
  };
  for (const Case &c : cases)
    for (bool mean : {false, true}) {
      Tensor fout = c.fout;
      // Saved anew for the sum and for the mean, so each of them is checked for leaving fout
      // alone.
      const std::vector<unsigned char> before = storageBytes(fout);
      const LogicalResult result = mean ? ReduceMeanWithPartialSum(fout, fin, c.psum, {1}, true, 3)
                                        : ReduceSumWithPartialSum(fout, fin, c.psum, {1}, true, 3);
      EXPECT_EQ(result.message, c.message) << c.label;
      EXPECT_EQ(storageBytes(fout), before) << c.label;
    }
}

TEST(ReduceWithPartialSum, ExtremesCombineTheReductionWithPsum) {
  const Tensor fin = fromValues(ET::f32, {2, 3}, {1, 5, 2, -4, -1, -3});
  // The same fout serves three calls without being reset. The expected pairs differ from one call
  // to the next, so values left from the previous call would fail.
  Tensor fout = poisoned(ET::f32, {2, 1});
  // The row maxima are 5 and -1, and psum holds 3 and -2, so the row wins both times. In the
  // minimum below, the first output comes from the row, 1 against 3, and the second from psum, -5
  // against -4.
  ASSERT_TRUE(ReduceMaxWithPartialSum(fout, fin, fromValues(ET::f32, {2, 1}, {3, -2}), {1}, true).succeeded);
  EXPECT_EQ(bitsOf(fout), bitsOf(fromValues(ET::f32, {2}, {5, -1})));
  ASSERT_TRUE(ReduceMinWithPartialSum(fout, fin, fromValues(ET::f32, {2, 1}, {3, -5}), {1}, true).succeeded);
  EXPECT_EQ(bitsOf(fout), bitsOf(fromValues(ET::f32, {2}, {1, -5})));
  // A one-element psum broadcasts to every output.
  ASSERT_TRUE(ReduceMaxWithPartialSum(fout, fin, fromValues(ET::f32, {1}, {0}), {1}, true).succeeded);
  // The broadcast 0 loses to 5 in the first row and beats -1 in the second.
  EXPECT_EQ(bitsOf(fout), bitsOf(fromValues(ET::f32, {2}, {5, 0})));
  // Without keepDim the reduced axis is absent.
  Tensor flat = poisoned(ET::f32, {2});
  // The row minima are 1 and -4, so psum's 0 decides the first output and the row the second.
  ASSERT_TRUE(ReduceMinWithPartialSum(flat, fin, fromValues(ET::f32, {2}, {0, 0}), {1}, false).succeeded);
  EXPECT_EQ(bitsOf(flat), bitsOf(fromValues(ET::f32, {2}, {0, -4})));
}

TEST(ReduceWithPartialSum, ExtremeFailuresPassUnchanged) {
  const Tensor fin = fromValues(ET::f32, {2, 3}, {1, 5, 2, -4, -1, -3});
  // The reduction fails first and psum, of another type, is not looked at.
  Tensor wrongShape = poisoned(ET::f32, {2, 2});
  // The f16 psum would be an error too, so getting the shape message shows which check comes
  // first.
  const std::vector<unsigned char> before = storageBytes(wrongShape);
  EXPECT_EQ(ReduceMinWithPartialSum(wrongShape, fin, fromValues(ET::f16, {2, 1}, {0, 0}), {1}, true).message,
            "reduced axis should be 1");
  EXPECT_EQ(storageBytes(wrongShape), before);
  // The elementwise step fails after the reduction: fout is left as given.
  Tensor fout = poisoned(ET::f32, {2, 1});
  // Here the shapes fit and the reduction over fin can succeed, so its result has to be held
  // somewhere other than fout until the step with psum is known to work. Reducing straight into
  // fout would leave 5 and -1 there.
  const std::vector<unsigned char> given = storageBytes(fout);
  EXPECT_EQ(ReduceMaxWithPartialSum(fout, fin, fromValues(ET::f16, {2, 1}, {0, 0}), {1}, true).message,
            "type mismatch");
  EXPECT_EQ(storageBytes(fout), given);
}

} // namespace
} // namespace kxtl::m30vpu::test
