// The reduction frame, seen through ReduceSum: the axis order and the merged
// reduce axis, trace coordinates, the empty axis list and the checks made
// before any row is summed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "kxtl/m30vpu/reduce.h"
#include "reduce_test_support.h"
#include "reduction_frame.h"

namespace kxtl::m30vpu::test {
namespace {

TEST(ReduceFrame, AxisOrderPutsKeptDimensionsDescendingThenTheListedAxes) {
  struct Case {
    std::int64_t rank;
    std::vector<long> axes;
    std::vector<long> order;
  };
  // Example: for rank 4 and axes {3, 1} the kept dimensions are 2 and 0, written in descending
  // order, followed by 3 and 1 as listed, which gives {2, 0, 3, 1}. With each axis reduced only
  // the list remains, and with none reduced the result is simply the dimensions in reverse.
  const std::vector<Case> cases = {
      {3, {1}, {2, 0, 1}},
      {3, {2}, {1, 0, 2}},
      {4, {1, 3}, {2, 0, 1, 3}},
      {4, {3, 1}, {2, 0, 3, 1}},
      {1, {0}, {0}},
      {2, {0, 1}, {0, 1}},
      {11, {0}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {5, {}, {4, 3, 2, 1, 0}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(detail::reduceAxisOrder(c.rank, c.axes), c.order) << c.rank;
}

// fin[0, i, 0, j] over axes 1 and 3: listed as 1, 3 the merged row runs
// j fastest (1e8, 1, -1e8, 1 gives 1); as 3, 1 it runs i fastest
// (1e8, -1e8, 1, 1 gives 2).
TEST(ReduceFrame, TheLastListedAxisVariesFastest) {
  // Near 1e8 neighbouring f32 values are 8 apart, so 1e8 + 1 stays 1e8 and the 1 is lost. It
  // survives only when 1e8 and -1e8 have cancelled before it is added, which makes the order of
  // the row visible in the sum.
  const Tensor fin = fromValues(ET::f32, {1, 2, 1, 2}, {1e8f, 1, -1e8f, 1});
  struct Case {
    std::vector<long> axes;
    float sum;
  };
  // Negative axes count from the end and keep their place in the list: {-3, -1} acts as {1, 3} and
  // {-1, 1} as {3, 1}.
  for (const Case &c : {Case{{1, 3}, 1}, Case{{3, 1}, 2}, Case{{-3, -1}, 1}, Case{{-1, 1}, 2}}) {
    Tensor fout = poisoned(ET::f32, {1, 1, 1, 1});
    ASSERT_TRUE(ReduceSum(fout, fin, c.axes, true, 4).succeeded);
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{f32Bits(c.sum)}) << c.axes[0];
  }
}

// fin[a, b, c] = 100a + 10b + c of shape [2, 3, 4].
Tensor placeValues() {
  // The loops nest in row-major order with c innermost, matching the packed layout. The digits of
  // a value spell its coordinates, so a sum that lands in the wrong place differs from the
  // expected one.
  std::vector<float> values;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 4; ++c)
        values.push_back(static_cast<float>(100 * a + 10 * b + c));
  return fromValues(ET::f32, {2, 3, 4}, values);
}

TEST(ReduceFrame, ResultsLandAtTheCallersCoordinates) {
  // Reduce axis 1 and then axes 0, 2.
  const Tensor fin = placeValues();
  // For a = 0 and c = 0 the sum is 0 + 10 + 20 = 30; each step of c adds 3 and each step of a adds
  // 300.
  Tensor middle = poisoned(ET::f32, {2, 1, 4});
  ASSERT_TRUE(ReduceSum(middle, fin, {1}, true, 3).succeeded);
  EXPECT_EQ(bitsOf(middle), bitsOf(fromValues(ET::f32, {8}, {30, 33, 36, 39, 330, 333, 336, 339})));
  // For b = 0 the row is 0 to 3 and 100 to 103, which sum to 6 + 406 = 412; each step of b adds 10
  // to eight elements, hence 80.
  Tensor outer = poisoned(ET::f32, {1, 3, 1});
  ASSERT_TRUE(ReduceSum(outer, fin, {0, 2}, true, 8).succeeded);
  EXPECT_EQ(bitsOf(outer), bitsOf(fromValues(ET::f32, {3}, {412, 492, 572})));
  // A strided fout (every other element of a larger buffer) and a permuted fin.
  Tensor wide = poisoned(ET::f32, {3, 2});
  // Column 0 of a 3x2 buffer has its elements two apart. The two unsqueeze calls turn its shape
  // [3] into the [1,3,1] that the reduction expects without moving any data.
  Tensor column = getSubTensorAlongDim(wide, 1, 0);
  Tensor strided = column.unsqueeze(0).unsqueeze(-1);
  ASSERT_TRUE(ReduceSum(strided, fin, {0, 2}, true, 8).succeeded);
  EXPECT_EQ(bitsOf(strided), bitsOf(outer));
  // In the view of shape [4,3,2] the axes trade places, so {2, 0} names the same two dimensions in
  // the same order as {0, 2} does on fin, and the sums must be equal bit for bit.
  const Tensor transposed = fin.permute(std::vector<long>{2, 1, 0});
  Tensor fromView = poisoned(ET::f32, {1, 3, 1});
  ASSERT_TRUE(ReduceSum(fromView, transposed, {2, 0}, true, 8).succeeded);
  EXPECT_EQ(bitsOf(fromView), bitsOf(outer));
}

// Reducing axis 1 of [2, 3, 2]: the driver sees [c, a, i], so the trace
// point [c, a, 0] selects output [a, 0, c]. Reducing the last axis keeps
// the caller's coordinates.
TEST(ReduceFrame, TracePointsNameTheDriversCoordinates) {
  // With these values fin[a, i, c] is 6a + 2i + c, so the operands in a trace line tell which
  // element was read.
  std::vector<float> values;
  for (int i = 0; i < 12; ++i)
    values.push_back(static_cast<float>(i));
  const Tensor fin = fromValues(ET::f32, {2, 3, 2}, values);
  Tensor fout = poisoned(ET::f32, {2, 1, 2});
  // The ASSERT inside the lambda returns from the lambda only. A failed call is still reported,
  // but the test goes on to the comparison.
  const std::vector<std::string> permuted =
      traceLines({1, 0, 0}, [&] { ASSERT_TRUE(ReduceSum(fout, fin, {1}, true, 3).succeeded); });
  // fin[0, i, 1] = 1, 3, 5.
  EXPECT_EQ(permuted, (std::vector<std::string>{"info|fout[1,0,0] += fin[1,0,0] // 0 += 1 -> 1",
                                                "info|fout[1,0,0] += fin[1,0,1] // 1 += 3 -> 4",
                                                "info|fout[1,0,0] += fin[1,0,2] // 4 += 5 -> 9"}));
  Tensor last = poisoned(ET::f32, {2, 3, 1});
  // fin[1, 2, 0] and fin[1, 2, 1] are 10 and 11. The point is in the caller's order here, although
  // reduceAxisOrder gives {1, 0, 2} for this axis: no permutation shows in the trace when the last
  // axis is reduced.
  const std::vector<std::string> plain =
      traceLines({1, 2, 0}, [&] { ASSERT_TRUE(ReduceSum(last, fin, {-1}, true, 2).succeeded); });
  EXPECT_EQ(plain, (std::vector<std::string>{"info|fout[1,2,0] += fin[1,2,0] // 0 += 10 -> 10",
                                             "info|fout[1,2,0] += fin[1,2,1] // 10 += 11 -> 21"}));
  // The caller's coordinate of that output selects nothing after a permutation.
  EXPECT_TRUE(traceLines({0, 0, 1}, [&] { ASSERT_TRUE(ReduceSum(fout, fin, {1}, true, 3).succeeded); }).empty());
}

TEST(ReduceFrame, AnEmptyAxisListSumsEachElementAlone) {
  // Besides two ordinary numbers, the input has the smallest positive subnormal and a quiet NaN,
  // given as bits so that no conversion alters them.
  const Tensor fin = fromBits(ET::f32, {2, 2}, {f32Bits(1.5f), 0x00000001u, f32Bits(-2), 0x7FC00000u});
  Tensor fout = poisoned(ET::f32, {2, 2});
  ASSERT_TRUE(ReduceSum(fout, fin, {}, true, 1).succeeded);
  // The subnormal becomes +0, the NaN +infinity.
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{f32Bits(1.5f), 0u, f32Bits(-2), 0x7F800000u}));
  // Each row has one element, yet the results are halved: the mean divides by the count passed in,
  // not by the length of the row.
  ASSERT_TRUE(ReduceMean(fout, fin, {}, true, 2).succeeded);
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{f32Bits(0.75f), 0u, f32Bits(-1), 0x7F800000u}));
  // A count of 0 sums nothing and writes +0 to each output, also where the NaN gave infinity
  // before. It is not a call without effect, as the old contents of fout are replaced.
  ASSERT_TRUE(ReduceSum(fout, fin, {}, true, 0).succeeded);
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{0u, 0u, 0u, 0u}));
  // At the highest rank the frame makes room for the row axis.
  const std::vector<long> shape = {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  // Summing each element alone needs a row axis of length 1 after the 11 dimensions already there.
  const Tensor deep = fromValues(ET::f32, shape, {1, 2, 3, 4});
  Tensor deepOut = poisoned(ET::f32, shape);
  ASSERT_TRUE(ReduceSum(deepOut, deep, {}, true, 1).succeeded);
  EXPECT_EQ(bitsOf(deepOut), bitsOf(deep));
  // A scalar.
  const Tensor scalar = fromValues(ET::f32, {}, {7});
  Tensor scalarOut = poisoned(ET::f32, {});
  ASSERT_TRUE(ReduceSum(scalarOut, scalar, {}, true, 1).succeeded);
  EXPECT_EQ(bitsOf(scalarOut), std::vector<std::uint32_t>{f32Bits(7)});
}

// Many cases break two rules at once, and the message shows which check came first. The order is
// rank, axes, extents, element types with fout before fin, and finally data.
TEST(ReduceFrame, RefusalsInCheckOrderWriteNothing) {
  using native::test::descriptor;
  struct Case {
    const char *label;
    Tensor fin;
    Tensor fout;
    std::vector<long> axes;
    std::string message;
  };
  const Tensor f32x23 = fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  // fout may have fin's rank, or that rank less the number of listed axes. For {1, -1} on rank 2
  // the list has two entries, so a rank-0 fout passes the rank check, and the repetition is what
  // gets reported.
  const std::vector<Case> cases = {
      // Neither fin's rank nor fin's without the reduce axes.
      {"fewer axes than dropped", f32x23, poisoned(ET::f32, {2}), {0, 1}, "fin and fout rank mismatch"},
      {"more axes than fin", poisoned(ET::f32, {2, 3, 1}), poisoned(ET::f32, {2, 3, 1, 1}), {2},
       "fin and fout rank mismatch"},
      {"rank before axes", f32x23, poisoned(ET::f32, {2}), {5}, "fin and fout rank mismatch"},
      {"axis listed twice is no drop", f32x23, poisoned(ET::f32, {}), {1, -1}, "repeated reduce axis -1"},
      {"dropped form's kept extent", f32x23, poisoned(ET::f32, {3}), {1},
       "output should have size the same as input on none reduce dims"},
      {"axis too high", f32x23, poisoned(ET::f32, {2, 1}), {2}, "invalid reduce axis 2, finRank 2"},
      {"axis too low", f32x23, poisoned(ET::f32, {2, 1}), {-3}, "invalid reduce axis -3, finRank 2"},
      {"repeated", f32x23, poisoned(ET::f32, {2, 1}), {1, -1}, "repeated reduce axis -1"},
      {"axes before extents", f32x23, poisoned(ET::f32, {3, 3}), {1, 1}, "repeated reduce axis 1"},
      {"reduced extent", f32x23, poisoned(ET::f32, {2, 2}), {1}, "output should have size 1 on reduce axis"},
      {"kept extent", f32x23, poisoned(ET::f32, {3, 1}), {1},
       "output should have size the same as input on none reduce dims"},
      {"extents before types", f32x23, poisoned(ET::si32, {3, 1}), {1},
       "output should have size the same as input on none reduce dims"},
      {"fout type", f32x23, poisoned(ET::si32, {2, 1}), {1}, "unknown element type: si32"},
      {"fout type first", fromValues(ET::f32, {2, 3}, {0, 0, 0, 0, 0, 0}).reinterpret(ET::si32),
       poisoned(ET::si8, {2, 1}), {1}, "unknown element type: si8"},
      {"fin type", fromBits(ET::f32, {2, 3}, {0, 0, 0, 0, 0, 0}).reinterpret(ET::si32), poisoned(ET::f32, {2, 1}),
       {1}, "unknown element type: si32"},
      {"rank-0 fout of one axis", f32x23, poisoned(ET::f32, {}), {1}, "fin and fout rank mismatch"},
      {"fin without data", descriptor({2, 3}, ET::f32), poisoned(ET::f32, {2, 1}), {1}, "fin has no data"},
      {"fin of unknown extent", descriptor({2, -1}, ET::f32), poisoned(ET::f32, {2, 1}), {1}, "fin has no data"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // Read before the call, so a refusal that comes after some output was written would be
    // noticed.
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(ReduceSum(fout, c.fin, c.axes, true, 3).message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
  // Kept apart from the table because this output has no storage whose bytes could be compared.
  // Everything else about the call is valid, so the lack of data in fout is the only reason left
  // to refuse.
  Tensor missing = descriptor({2, 1}, ET::f32);
  EXPECT_EQ(ReduceMean(missing, f32x23, {1}, true, 3).message, "fout has no data");
}

// keepDim false leaves the reduce axes out of fout: the frame writes through
// a view with them, so each form takes the same bytes, whatever the order
// of the list and the flag given.
TEST(ReduceFrame, AnOutputWithoutTheReduceAxesTakesTheKeptFormsBytes) {
  const Tensor fin = placeValues();
  struct Case {
    std::vector<long> axes;
    std::vector<long> dropped;
    std::vector<float> sums;
  };
  // Check for the last case: 100a adds up to 1200 over the 24 elements, 10b to 240 and c to 36,
  // together 1476. The three lists naming axes 0 and 2 must agree, because these small integers
  // add exactly in any order.
  const std::vector<Case> cases = {
      {{1}, {2, 4}, {30, 33, 36, 39, 330, 333, 336, 339}},
      {{-1}, {2, 3}, {6, 46, 86, 406, 446, 486}},
      {{0, 2}, {3}, {412, 492, 572}},
      {{2, 0}, {3}, {412, 492, 572}},
      {{-1, -3}, {3}, {412, 492, 572}},
      {{0, 1, 2}, {}, {1476}},
  };
  for (const Case &c : cases) {
    // The kept form of the same output: fin's shape with a 1 at each reduced axis. Negative axes
    // are shifted by the rank 3 first.
    std::vector<long> kept = fin.getShape().vec();
    for (long axis : c.axes)
      kept[static_cast<std::size_t>(axis < 0 ? axis + 3 : axis)] = 1;
    // fout below has the dropped shape under both flags, so the call with keepDim true shows that
    // the rank of fout, not the flag, selects the form.
    for (const bool keepDim : {false, true}) {
      Tensor fout = poisoned(ET::f32, c.dropped);
      // The count of 24 covers the longest row, that of the last case. The shorter rows of 3, 4
      // and 8 elements still give their plain sums, so a count beyond the end of the row adds
      // nothing.
      const LogicalResult result = ReduceSum(fout, fin, c.axes, keepDim, 24);
      ASSERT_TRUE(result.succeeded) << result.message;
      EXPECT_EQ(bitsOf(fout), bitsOf(fromValues(ET::f32, {static_cast<long>(c.sums.size())}, c.sums)))
          << kxtl::formatDims(c.axes);
      // A partial sum in either form is added to fout in either form.
      for (const std::vector<long> &shape : {c.dropped, kept}) {
        // Here fout follows the flag while psum takes each shape in turn, which covers all four
        // combinations of the two forms.
        Tensor summed = poisoned(ET::f32, keepDim ? kept : c.dropped);
        const Tensor psum = fromValues(ET::f32, shape, std::vector<float>(c.sums.size(), 1));
        ASSERT_TRUE(ReduceSumWithPartialSum(summed, fin, psum, c.axes, keepDim, 24).succeeded);
        // psum is 1 everywhere, so each expected result is the plain sum plus 1.
        std::vector<float> plusOne = c.sums;
        for (float &sum : plusOne)
          sum += 1;
        EXPECT_EQ(bitsOf(summed), bitsOf(fromValues(ET::f32, {static_cast<long>(c.sums.size())}, plusOne)));
      }
    }
  }
  // Traced rows name the driver's coordinates in both forms.
  Tensor kept = poisoned(ET::f32, {2, 1, 4});
  // The point [3, 1, 0] means c = 3, a = 1 and the start of the row, following the order {2, 0, 1}
  // for axis 1.
  Tensor dropped = poisoned(ET::f32, {2, 4});
  const std::vector<std::string> keptLines =
      traceLines({3, 1, 0}, [&] { ASSERT_TRUE(ReduceSum(kept, fin, {1}, true, 3).succeeded); });
  const std::vector<std::string> droppedLines =
      traceLines({3, 1, 0}, [&] { ASSERT_TRUE(ReduceSum(dropped, fin, {1}, false, 3).succeeded); });
  // One line for each of the three elements of the row. Without this check two empty traces would
  // also count as equal.
  EXPECT_EQ(droppedLines.size(), 3u);
  EXPECT_EQ(droppedLines, keptLines);
}

// Axes and a trace point that names one of their driver's rows.
struct RowsAndPoint {
  std::vector<long> axes;
  // Its rank is that of the driver, not of fin: axes {2, 0} merge into one row axis and leave two
  // coordinates, while an empty list appends a row axis and needs four.
  std::vector<long> point;
};

TEST(ReduceFrame, TracedAndUntracedAgreeForEveryTypePair) {
  // The values are multiples of 0.375 between -1.5 and 2.25, which f16 holds exactly, so both
  // input types start from the same numbers.
  std::vector<float> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(static_cast<float>((i * 37) % 11) * 0.375f - 1.5f);
  for (ET inType : {ET::f16, ET::f32})
    for (ET outType : {ET::f16, ET::f32})
      for (const RowsAndPoint &rows : std::vector<RowsAndPoint>{{{1}, {0, 0, 0}}, {{2, 0}, {1, 0}}, {{}, {1, 2, 3, 0}}}) {
        const std::vector<long> &axes = rows.axes;
        const Tensor fin = fromValues(inType, {2, 3, 4}, values);
        // The kept form of the output shape. The axes used here are not negative, so they index it
        // directly.
        std::vector<long> shape = {2, 3, 4};
        for (long axis : axes)
          shape[static_cast<std::size_t>(axis)] = 1;
        Tensor plain = poisoned(outType, shape);
        Tensor traced = poisoned(outType, shape);
        ASSERT_TRUE(ReduceMean(plain, fin, axes, true, 3).succeeded);
        const std::vector<std::string> lines =
            traceLines(rows.point, [&] { ASSERT_TRUE(ReduceMean(traced, fin, axes, true, 3).succeeded); });
        // Proves that the point did select a row; otherwise the comparison below could pass
        // without any traced step having run.
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(bitsOf(traced), bitsOf(plain));
        // The same with a partial sum.
        std::vector<float> partials;
        // Runs over the number of outputs, the product of the kept shape, since a partial sum has
        // one value for each output.
        for (long i = 0; i < shape[0] * shape[1] * shape[2]; ++i)
          partials.push_back(static_cast<float>(i) * 0.5f);
        // The partial sum stays f32 even where fin or fout is f16, the only type the sum accepts
        // for it.
        const Tensor psum = fromValues(ET::f32, shape, partials);
        ASSERT_TRUE(ReduceSumWithPartialSum(plain, fin, psum, axes, true, 3).succeeded);
        // The lines returned are ignored: tracing is switched on only for its effect on the stored
        // bits, which must be none.
        traceLines(rows.point, [&] { ASSERT_TRUE(ReduceSumWithPartialSum(traced, fin, psum, axes, true, 3).succeeded); });
        EXPECT_EQ(bitsOf(traced), bitsOf(plain));
      }
}

} // namespace
} // namespace kxtl::m30vpu::test
