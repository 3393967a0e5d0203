/*
 * Checks the kernels that copy out a view of the input: Identical, Reshape, Transpose and Select,
 * along with the sliceAxisView helper, which returns a view and copies nothing. Inputs are counted
 * up from 0, so each expected value is also the element's row-major position in the input. Strided
 * inputs and outputs are included, because the kernels must follow strides and not the order of
 * the bytes. The last two tests hold the refusals, including inputs that have a shape but no
 * bytes, for which kernels from the other move tests are called too.
 */
#include <functional>

#include "move_test_support.h"

namespace kxtl::native::test {
namespace {

TEST(MoveViews, IdenticalCopiesAndSkipsItsOwnView) {
  Tensor fin = iota({2, 3});
  Tensor fout = output({2, 3});
  ASSERT_TRUE(Identical(fout, fin).succeeded);
  EXPECT_EQ(values(fout), values(fin));

  // A copied Tensor shares the storage, so source and target are the same view. The call must
  // succeed and leave the elements as they are.
  Tensor same = fin;
  ASSERT_TRUE(Identical(same, fin).succeeded);
  EXPECT_EQ(values(fin), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // Rank 0 has an empty shape but still one element, which must be copied.
  Tensor scalar = ints({}, {7});
  Tensor scalarOut = output({});
  ASSERT_TRUE(Identical(scalarOut, scalar).succeeded);
  EXPECT_EQ(values(scalarOut), std::vector<int>{7});
}

TEST(MoveViews, ReshapeReadsStridedInputInRowMajorOrder) {
  // The transposed view of [[0, 1, 2], [3, 4, 5]].
  const Tensor transposed = iota({2, 3}).permute({1, 0});
  Tensor fout = output({6});
  // The view is 3 x 2 over bytes that still lie in the order 0 to 5. Reading the bytes straight
  // through would give that order, while following the strides gives 0, 3, 1, 4, 2, 5.
  ASSERT_TRUE(Reshape(fout, transposed, {6}).succeeded);
  EXPECT_EQ(values(fout), (std::vector<int>{0, 3, 1, 4, 2, 5}));

  Tensor resolved = output({2, 6});
  // The -1 is worked out from the element count: 12 elements over 2 rows leave 6.
  ASSERT_TRUE(Reshape(resolved, iota({2, 3, 2}), {2, -1}).succeeded);
  EXPECT_EQ(values(resolved), values(iota({12})));
}

TEST(MoveViews, TransposeCountsNegativeAxesFromTheEnd) {
  // With rank 2, axis -1 is axis 1, so both lists describe the same transpose and share one
  // expected result.
  for (const std::vector<long> &permutes : {std::vector<long>{1, 0}, std::vector<long>{-1, 0}}) {
    Tensor fout = output({3, 2});
    ASSERT_TRUE(Transpose(fout, iota({2, 3}), permutes).succeeded);
    EXPECT_EQ(values(fout), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  }
}

TEST(MoveViews, SelectTakesTheSlabAtAnIndex) {
  struct Case {
    long dim, index;
    // The selected axis is dropped, so the output has one axis fewer than the 4 x 5 input.
    std::vector<long> shape;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {-1, -1, {4}, {4, 9, 14, 19}},
      {0, 2, {5}, {10, 11, 12, 13, 14}},
      {1, 0, {4}, {0, 5, 10, 15}},
  };
  // In the first case dim -1 is axis 1 and index -1 is column 5 - 1 = 4, which holds 4, 9, 14 and
  // 19.
  for (const Case &c : cases) {
    Tensor fout = output(c.shape);
    ASSERT_TRUE(Select(fout, iota({4, 5}), c.dim, c.index).succeeded) << c.dim << " " << c.index;
    EXPECT_EQ(values(fout), c.expected) << c.dim << " " << c.index;
  }
}

TEST(MoveViews, StridedOutputIsWrittenThroughItsViewOnly) {
  // fout is every other column of a 2 x 6 tensor: the columns between keep
  // their marker.
  Tensor base = output({2, 6});
  // Strides are in bytes: a row of six si32 takes 24, and 8 skips every second element. The view
  // shares its storage with base.
  Tensor fout(std::vector<long>{2, 3}, std::vector<long>{24, 8}, ET::si32, 0, base.storage);
  ASSERT_TRUE(Transpose(fout, iota({3, 2}), {1, 0}).succeeded);
  // Read through base, so the columns outside the view are compared as well. The transposed rows
  // 0, 2, 4 and 1, 3, 5 sit between the markers.
  EXPECT_EQ(values(base), (std::vector<int>{0, -1, 2, -1, 4, -1, 1, -1, 3, -1, 5, -1}));
}

TEST(MoveViews, SliceAxisViewNarrowsOneAxisOverTheSameStorage) {
  const Tensor fin = iota({3, 4});
  // Axis -1 is the column axis, and the end is exclusive, so columns 1 and 2 remain.
  const Tensor middle = sliceAxisView(fin, -1, 1, 3);
  EXPECT_EQ(shapeOf(middle), (std::vector<long>{3, 2}));
  EXPECT_EQ(values(middle), (std::vector<int>{1, 2, 5, 6, 9, 10}));
  // Equal bounds are allowed and give an extent of 0. The view still holds the storage of fin,
  // though it addresses none of its elements.
  const Tensor empty = sliceAxisView(fin, 0, 2, 2);
  EXPECT_EQ(shapeOf(empty), (std::vector<long>{0, 4}));
  EXPECT_EQ(empty.storage, fin.storage);
}

TEST(MoveViewsDeathTest, SliceAxisViewStopsOnAnAxisOutsideTheRank) {
  // The helper returns a Tensor, with no result to carry a message, so a bad axis stops the
  // process. Rank 2 has axes 0 and 1, which makes 2 the first one outside.
  EXPECT_KXTL_TRAP(sliceAxisView(iota({2, 2}), 2, 0, 1), "axis out of range when narrowing a view");
}

// Every refusal, in check order; none writes.
TEST(MoveViews, MessagesInCheckOrder) {
  const Tensor fin = iota({4, 5});
  const Tensor f16 = makeTensor<half>({4, 5}, ET::f16, std::vector<half>(20));
  // The shape after each call is that of the fresh output. For an extent of 4 the valid indices
  // run from -4 to 3, so the select cases with 4 and -5 are the nearest misses on either side.
  const std::vector<RefusalCase> cases = {
      {"reshape type", [&](Tensor &o) { return Reshape(o, f16, {20}); }, {20}, "element type disagrees"},
      {"reshape count", [&](Tensor &o) { return Reshape(o, fin, {21}); }, {21},
       "fin and shape element product must be the same, got fin prod: 20, shape prod: 21"},
      {"reshape 0 and -1", [&](Tensor &o) { return Reshape(o, fin, {0, -1}); }, {20},
       "Reshape shape can not hold both 0 and -1"},
      // An input without elements holds none of the target's to read.
      {"reshape empty input", [&](Tensor &o) { return Reshape(o, withExtent(iota({4, 5}), 0, 0), {4, 5}); }, {4, 5},
       "fin and shape element product must be the same, got fin prod: 0, shape prod: 20"},
      {"reshape INT64_MIN extent", [&](Tensor &o) { return Reshape(o, withExtent(iota({4, 5}), 1, LONG_MIN), {20}); },
       {20}, "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 1 is below 0"},
      {"transpose type", [&](Tensor &o) { return Transpose(o, f16, {1, 0}); }, {5, 4}, "element type disagrees"},
      {"transpose axis", [&](Tensor &o) { return Transpose(o, fin, {2, 0}); }, {5, 4}, "invalid rank"},
      // A repeated axis reads beyond fin; a missing one leaves fout half written.
      {"transpose repeated axis", [&](Tensor &o) { return Transpose(o, iota({3, 2}), {0, 0}); }, {3, 3},
       "repeated axis 0"},
      {"transpose repeated negative axis", [&](Tensor &o) { return Transpose(o, fin, {1, -1}); }, {5, 5},
       "repeated axis -1"},
      {"transpose missing axis", [&](Tensor &o) { return Transpose(o, fin, {1}); }, {5, 4},
       "permutes and fin rank disagree"},
      {"select type", [&](Tensor &o) { return Select(o, f16, 0, 0); }, {5}, "element type disagrees"},
      {"select dim", [&](Tensor &o) { return Select(o, fin, 2, 0); }, {5}, "dim out of range: 2 for rank 2"},
      {"select dim below", [&](Tensor &o) { return Select(o, fin, -3, 0); }, {5}, "dim out of range: -3 for rank 2"},
      {"select index", [&](Tensor &o) { return Select(o, fin, 0, 4); }, {5}, "index out of range: 4 for extent 4 of dim 0"},
      {"select index below", [&](Tensor &o) { return Select(o, fin, 0, -5); }, {5},
       "index out of range: -5 for extent 4 of dim 0"},
      {"identical small fout", [&](Tensor &o) { return Identical(o, fin); }, {4, 4},
       "end position out of bound when filling tensor"},
      // INT64_MIN has no last position to fill up to.
      {"identical INT64_MIN extent", [&](Tensor &o) { return Identical(o, withExtent(iota({2}), 0, LONG_MIN)); }, {2},
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 0 is below 0"},
      {"transpose INT64_MIN extent",
       [&](Tensor &o) { return Transpose(o, withExtent(iota({2, 2}), 0, LONG_MIN), {1, 0}); }, {2, 2},
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 0 is below 0"},
      {"select INT64_MIN extent", [&](Tensor &o) { return Select(o, withExtent(iota({2, 2}), 1, LONG_MIN), 0, 0); },
       {2}, "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 1 is below 0"},
      // No index lies on an axis without elements, nor is INT64_MIN negated.
      {"select on INT64_MIN axis", [&](Tensor &o) { return Select(o, withExtent(iota({2, 2}), 0, LONG_MIN), 0, 0); },
       {2}, "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 0 is below 0"},
  };
  expectRefusals(cases);
}

// An input that holds elements but no bytes is refused: the fill would skip
// it and leave fout as it was.
TEST(MoveKernels, InputWithElementsButNoDataIsRefused) {
  // Has a type and a shape of six elements, but no bytes behind them.
  const Tensor bare = descriptor({2, 3}, ET::si32);
  const Tensor whole = iota({2, 3});
  // The outputs have the shape each call would produce, so the missing bytes are what is wrong. In
  // concat the bare input comes second, and as fout must stay unwritten, all inputs have to be
  // checked before the first is copied.
  const std::vector<RefusalCase> cases = {
      {"identical", [&](Tensor &o) { return Identical(o, bare); }, {2, 3}, "fin has no data"},
      // An empty target shape would otherwise pass every later check.
      {"reshape", [&](Tensor &o) { return Reshape(o, bare, {0, 6}); }, {0, 6}, "fin has no data"},
      {"transpose", [&](Tensor &o) { return Transpose(o, bare, {1, 0}); }, {3, 2}, "fin has no data"},
      {"select", [&](Tensor &o) { return Select(o, bare, 0, 1); }, {3}, "fin has no data"},
      {"concat", [&](Tensor &o) { return Concat(o, {whole, bare}, 0); }, {4, 3}, "fin has no data"},
      {"stack", [&](Tensor &o) { return Stack(o, {bare, whole}, 0); }, {2, 2, 3}, "fin has no data"},
      {"roll", [&](Tensor &o) { return Roll(o, bare, {1}, {1}); }, {2, 3}, "fin has no data"},
      {"tile", [&](Tensor &o) { return Tile(o, bare, {2, 1}); }, {4, 3}, "fin has no data"},
      {"flip", [&](Tensor &o) { return Flip(o, bare, {0}); }, {2, 3}, "fin has no data"},
      {"pad constant", [&](Tensor &o) { return PadConst(o, bare, {1, 0}, {0, 0}, 7); }, {3, 3}, "fin has no data"},
  };
  expectRefusals(cases);
  // PadConstF takes float outputs.
  Tensor padded = makeTensor<float>({3, 3}, ET::f32, std::vector<float>(9, -1.0f));
  // Checked by hand, because expectRefusals builds si32 outputs. One row of padding in front turns
  // 2 x 3 into the 3 x 3 of the output.
  const LogicalResult result = PadConstF(padded, descriptor({2, 3}, ET::f32), {1, 0}, {0, 0}, 7.0);
  EXPECT_EQ(result.message, "fin has no data");
  EXPECT_EQ(readElements<float>(padded), std::vector<float>(9, -1.0f));
  // Without elements there is nothing to be missing.
  Tensor empty = output({0, 3});
  // With an extent of 0 there is no element to read, so the same lack of bytes is accepted here.
  EXPECT_TRUE(Identical(empty, descriptor({0, 3}, ET::si32)).succeeded);
}

} // namespace
} // namespace kxtl::native::test
