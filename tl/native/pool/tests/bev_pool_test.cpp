/*
 * Drives BevPoolV2 through small hand-computed poolings and checks the cells it writes and the
 * calls it refuses. Each point multiplies one depth value by one row of feat, and an interval sums
 * a run of points into one cell. A Bev value holds the operands as plain vectors; runBev turns
 * them into tensors, and pooledCells adds a prefilled output and reads it back. The refusal tests
 * prepare fout themselves, because they must see that a failed call left it as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pool_support.h"

namespace kxtl::native::test {
namespace {

// The operands of one pooling: depth [1, 1, 1, P] and feat [1, 1, P, C]
// of value type T; one index list per index tensor of type I.
template <typename T>
struct Bev {
  ET valueType;
  std::vector<T> depth;
  std::vector<T> feat;
  long channels;
  // The three ranks lists run parallel over the points, starts and lengths over the intervals, so
  // the two groups may differ in size.
  std::vector<long> ranksDepth, ranksFeat, ranksBev, starts, lengths;
  long cells;
};

template <typename I>
Tensor indexTensor(ET type, const std::vector<long> &values) {
  // Converts each long without a range check, so the values of a case must fit the narrowest type
  // it is run with, such as -1 to 3 for signed char.
  std::vector<I> narrowed(values.begin(), values.end());
  return makeTensor<I>({static_cast<long>(values.size())}, type, narrowed);
}

template <typename T, typename I = int>
LogicalResult runBev(const Bev<T> &b, Tensor &fout, ET indexType = ET::si32) {
  const long points = static_cast<long>(b.depth.size());
  const Tensor depth = makeTensor<T>({1, 1, 1, points}, b.valueType, b.depth);
  // The row count follows from the size of feat: six values with two channels give [1, 1, 3, 2].
  // channels must not be 0.
  const Tensor feat = makeTensor<T>({1, 1, static_cast<long>(b.feat.size()) / b.channels, b.channels},
                                    b.valueType, b.feat);
  return BevPoolV2(fout, depth, feat, indexTensor<I>(indexType, b.ranksDepth), indexTensor<I>(indexType, b.ranksFeat),
                   indexTensor<I>(indexType, b.ranksBev), indexTensor<I>(indexType, b.starts),
                   indexTensor<I>(indexType, b.lengths), {b.cells, b.channels});
}

// The pooled cells, fout having held 5 everywhere before.
template <typename T, typename I = int>
std::vector<T> pooledCells(const Bev<T> &b, ET indexType = ET::si32) {
  // The fill differs from 0, so a cell that the call skips reads 5 and cannot pass for one that it
  // zeroed.
  Tensor fout = makeTensor<T>({b.cells, b.channels}, b.valueType,
                              std::vector<T>(static_cast<std::size_t>(b.cells * b.channels), T(5)));
  const LogicalResult result = runBev<T, I>(b, fout, indexType);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<T>(fout);
}

// One point: feat value times depth value into cell 0 of one channel.
template <typename T>
Bev<T> onePoint(ET type, T feat, T depth) {
  return {type, {depth}, {feat}, 1, {0}, {0}, {0}, {0}, {1}, 1};
}

TEST(BevPoolV2, PerTypeSumsAndConversions) {
  // The double passes through float: 0.1 comes back as the nearest float, widened again.
  EXPECT_EQ(pooledCells(onePoint<double>(ET::f64, 0.1, 1.0)), (std::vector<double>{0.10000000149011612}));
  // 16777217 is 2^24 + 1, which float cannot hold, so the result is 2^24.
  EXPECT_EQ(pooledCells(onePoint<int>(ET::si32, 16777217, 1)), (std::vector<int>{16777216}));
  // 100 * 2 = 200 wraps in 8 bits to 200 - 256 = -56; likewise 40000 below becomes 40000 - 65536 =
  // -25536.
  EXPECT_EQ(pooledCells(onePoint<signed char>(ET::si8, 100, 2)), (std::vector<signed char>{-56}));
  EXPECT_EQ(pooledCells(onePoint<short>(ET::si16, 200, 200)), (std::vector<short>{-25536}));
  // Two points summing 2^31: saturated to 2^31 - 1, low 16 bits kept.
  const Bev<short> saturating{ET::si16, {-32768, -32768}, {-32768, -32768}, 1, {0, 1}, {0, 1}, {0, 0}, {0}, {2}, 1};
  // Each product is 2^30. The saturated sum 0x7FFFFFFF has the low half 0xFFFF, which reads as -1;
  // without the saturation the low 16 bits would be 0.
  EXPECT_EQ(pooledCells(saturating), (std::vector<short>{-1}));
  // 700 * 100 = 70000 lies above 65504, the largest finite half, so the result is infinity.
  EXPECT_EQ(pooledCells(onePoint<half>(ET::f16, half(700.0f), half(100.0f)))[0].bits, 0x7C00);
  EXPECT_EQ(pooledCells(onePoint<long>(ET::si64, 3, -7)), (std::vector<long>{-21}));
  EXPECT_EQ(pooledCells(onePoint<float>(ET::f32, 1.5f, 2.0f)), (std::vector<float>{3.0f}));
}

TEST(BevPoolV2, IntervalsOverwriteTheirCellsAndZeroTheRest) {
  // Three points of two channels; cells 0..3.
  const Bev<float> b{ET::f32,
                     {1, 2, 10},
                     {1, 2, 3, 4, 5, 6},
                     2,
                     {0, 1, 2},
                     {0, 1, 2},
                     {1, 3, 0},
                     // Interval 0: points 0-1 into cell 1 (its first point's ranks_bev decides);
                     // interval 1: point 2 into cell 0; interval 2: empty, zeroes cell 3;
                     // interval 3: point 1 again into cell 3, overwriting, not adding.
                     {0, 2, 1, 1},
                     {2, 1, -1, 1},
                     4};
  // Cell 1 is 1 * (1, 2) + 2 * (3, 4) = (7, 10) and cell 0 is 10 * (5, 6) = (50, 60). Cell 3 ends
  // as 2 * (3, 4) = (6, 8), and cell 2, named by no interval, is zeroed.
  EXPECT_EQ(pooledCells(b), (std::vector<float>{50, 60, 7, 10, 0, 0, 6, 8}));
  // Every index type reads the same.
  EXPECT_EQ((pooledCells<float, signed char>(b, ET::si8)), pooledCells(b));
  EXPECT_EQ((pooledCells<float, long>(b, ET::si64)), pooledCells(b));
  // No interval: zeros only.
  Bev<float> none = b;
  none.starts = {};
  none.lengths = {};
  EXPECT_EQ(pooledCells(none), std::vector<float>(8, 0.0f));
}

TEST(BevPoolV2, StridedOutputIsOverwrittenWholly) {
  const Bev<float> b = onePoint<float>(ET::f32, 2.0f, 3.0f);
  Tensor buffer = makeTensor<float>({4}, ET::f32, {9, 9, 9, 9});
  // Strides count bytes, so 8 puts the two cells on floats 0 and 2 of the buffer, and the 9s at 1
  // and 3 must survive. Cell 0 gets 2 * 3 = 6; cell 1 has no interval, hence 0.
  Tensor fout = kxtl::test::makeView(buffer, {2, 1}, {8, 4}, 0);
  Bev<float> two = b;
  two.cells = 2;
  ASSERT_TRUE(runBev(two, fout).succeeded);
  EXPECT_EQ(readElements<float>(buffer), (std::vector<float>{6, 9, 0, 9}));
}

TEST(BevPoolV2, IndicesOutsideTheirTensorsAreRefusedBeforeAnyWrite) {
  const Bev<float> good{ET::f32, {1, 2}, {1, 2, 3, 4}, 2, {0, 1}, {0, 1}, {0, 1}, {0}, {2}, 2};
  struct Case {
    const char *name;
    Bev<float> b;
    const char *message;
  };
  // Copies good before changing it, so an entry shows just what makes its call fail.
  const auto with = [&](auto change) {
    Bev<float> b = good;
    change(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"more intervals than lengths", with([](Bev<float> &b) { b.lengths = {}; }),
       "interval_starts and interval_lengths must hold 1 values"},
      {"start past ranks_bev", with([](Bev<float> &b) { b.starts = {2}; }), "interval 0: start 2 is outside ranks_bev"},
      {"negative start", with([](Bev<float> &b) { b.starts = {-1}; }), "interval 0: start -1 is outside ranks_bev"},
      {"cell past fout", with([](Bev<float> &b) { b.ranksBev = {2, 0}; }), "interval 0: cell 2 is outside fout"},
      {"negative cell, empty interval", with([](Bev<float> &b) { b.ranksBev = {-1, 0};
         // An interval without points still zeroes its cell, so the cell index is checked at
         // length 0 too.
         b.lengths = {0}; }),
       "interval 0: cell -1 is outside fout"},
      {"points past the ranks", with([](Bev<float> &b) { b.lengths = {3}; }),
       "interval 0: points 0 to 2 are outside ranks_depth or ranks_feat"},
      {"depth index", with([](Bev<float> &b) { b.ranksDepth = {0, 2}; }),
       "interval 0: ranks_depth[1] = 2 is outside depth"},
      {"feat row", with([](Bev<float> &b) { b.ranksFeat = {0, 2}; }), "interval 0: ranks_feat[1] = 2 is outside feat"},
      {"negative feat row", with([](Bev<float> &b) { b.ranksFeat = {-1, 0}; }),
       "interval 0: ranks_feat[0] = -1 is outside feat"},
  };
  for (const Case &c : cases) {
    // In the cases that name ranks_depth[1] and ranks_feat[1], point 0 is valid, so a check made
    // while summing could already have written. The 5s show that the checks come first.
    Tensor fout = makeTensor<float>({2, 2}, ET::f32, {5, 5, 5, 5});
    const LogicalResult result = runBev(c.b, fout);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(readElements<float>(fout), std::vector<float>(4, 5.0f)) << c.name << ": nothing written";
  }
}

TEST(BevPoolV2, TypesAreCheckedBeforeAnyWrite) {
  const Tensor f32 = makeTensor<float>({1, 1, 1, 1}, ET::f32, {1});
  const Tensor f16 = allocateContiguousTensor({1, 1, 1, 1}, ET::f16);
  const Tensor ui8 = allocateContiguousTensor({1, 1, 1, 1}, ET::ui8);
  const Tensor si32 = makeTensor<int>({1}, ET::si32, {0});
  const Tensor si64 = makeTensor<long>({1}, ET::si64, {0});
  const Tensor ui16 = allocateContiguousTensor({1}, ET::ui16);
  struct Case {
    const char *name;
    ET foutType;
    const Tensor *depth, *feat, *ranksBev, *starts;
    const char *message;
  };
  // Where two rules are broken, the message fixes the order of the checks: ui8 depth with f32 feat
  // reports the unknown type, not the mismatch, and so does ui16 ranks_bev beside si32
  // ranks_depth.
  const std::vector<Case> cases = {
      {"fout type without loop", ET::ui8, &ui8, &ui8, &si32, &si32, "unknown element type: ui8"},
      {"depth type without loop", ET::f32, &ui8, &f32, &si32, &si32, "unknown element type: ui8"},
      {"index type without loop", ET::f32, &f32, &f32, &ui16, &ui16, "unknown element type: ui16"},
      {"feat of another type", ET::f32, &f32, &f16, &si32, &si32, "depth and feat type must be same"},
      {"fout of another type", ET::f16, &f32, &f32, &si32, &si32, "fout and depth type must be same"},
      {"index types differ", ET::f32, &f32, &f32, &si64, &si32,
       "ranks_depth, ranks_feat and ranks_bev type must be same"},
  };
  for (const Case &c : cases) {
    Tensor fout = allocateContiguousTensor({1, 1}, c.foutType);
    const auto before = storageBytes(fout);
    // ranks_depth, ranks_feat and interval_lengths stay si32 here, so an index type can differ
    // only through ranksBev and starts.
    const LogicalResult result = BevPoolV2(fout, *c.depth, *c.feat, si32, si32, *c.ranksBev, *c.starts, si32, {1, 1});
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

TEST(BevPoolV2, TracePointChangesNothing) {
  const Bev<float> b{ET::f32, {1, 2}, {1, 2, 3, 4}, 2, {0, 1}, {0, 1}, {0, 1}, {0}, {2}, 2};
  const std::vector<float> plain = pooledCells(b);
  kxtl::test::DefaultLoggerCapture capture;
  // Names cell 0, channel 0, which this pooling does write, so an empty log means that no trace
  // line is printed for it. plain has to be computed before the point is set.
  TracePoint point({0, 0});
  EXPECT_EQ(pooledCells(b), plain);
  EXPECT_EQ(capture.text(), "");
}

} // namespace
} // namespace kxtl::native::test
