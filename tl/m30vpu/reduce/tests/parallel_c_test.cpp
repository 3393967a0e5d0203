// ReduceSumParallelC and ReduceMeanParallelC: lane rows, tiles, the
// remainder, the fold and the halving tree, the f16 pairs and odd tail,
// their trace lines and the refusals of lane counts that would lose lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kxtl/m30vpu/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

// Reduces the last axis and keeps it at extent 1, so fin [2, 7] needs fout [2, 1] and a rank-one
// fin needs a single element. The divisor goes to the sum as well as to the mean. parallelSize and
// normalSplit share a type, so swapping them at a call would still compile.
LogicalResult runLanes(Tensor &fout, const Tensor &fin, std::int64_t parallelSize, std::int64_t normalSplit,
                       bool mean = false, std::int64_t divisor = 1) {
  return mean ? ReduceMeanParallelC(fout, fin, {-1}, true, divisor, parallelSize, normalSplit)
              : ReduceSumParallelC(fout, fin, {-1}, true, divisor, parallelSize, normalSplit);
}

// Rows are compared by bits because the grouping of the additions shows in the rounding. Floats
// near 1e8 are 8 apart, so 1e8 + 1 gives 1e8 again: one lane over {1e8, 1, -1e8} ends at 0, while
// joining 1e8 and -1e8 first keeps the 1.
TEST(ParallelC, WorkedRowsBitForBit) {
  struct Case {
    const char *label;
    ET in;
    ET out;
    std::vector<float> row;
    std::int64_t n;
    std::int64_t m;
    std::uint32_t expected;
  };
  // In the first row the lanes start as 1, 2, 3, 4; the 5 joins lane 0 to make 6, then 6 + 3 = 9,
  // 2 + 4 = 6 and 9 + 6 = 15. The last row needs sums wider than f16: added in order in f16, 2048
  // + 1 rounds back to 2048 and the row would end at 1 instead of 3.
  const std::vector<Case> cases = {
      {"split, remainder, tree", ET::f32, ET::f32, {1, 2, 3, 4, 5}, 4, 1, f32Bits(15)},
      {"one lane runs in order", ET::f32, ET::f32, {1e8f, 1, -1e8f}, 1, 0, 0},
      // Lanes 1e8, 1, -1e8: lane 2 folds into lane 0 first.
      {"short row folds", ET::f32, ET::f32, {1e8f, 1, -1e8f}, 4, 0, f32Bits(1)},
      {"a short row may take any lane count", ET::f32, ET::f32, {1e8f, 1, -1e8f}, 5, 0, f32Bits(1)},
      {"empty row", ET::f32, ET::f16, {}, 4, 0, 0},
      {"f16 single element is the tail", ET::f16, ET::f16, {-2.5f}, 1, 0, half(-2.5f).bits},
      {"f16 pairs", ET::f16, ET::f32, {1, 2, 3, 4, 5, 6, 7}, 2, 0, f32Bits(28)},
      {"f16 short row", ET::f16, ET::f32, {2048, 1, 1, -2048, 1}, 8, 0, f32Bits(3)},
  };
  for (const Case &c : cases) {
    const Tensor fin = fromValues(c.in, {static_cast<long>(c.row.size())}, c.row);
    Tensor fout = poisoned(c.out, {1});
    const LogicalResult result = runLanes(fout, fin, c.n, c.m);
    // A refused row ends the whole test here, since fout then holds no result to compare. A wrong
    // result below only records a failure and lets the later rows run.
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{c.expected}) << c.label;
  }
}

TEST(ParallelC, TheMeanDividesByTheDivisorAndTheHalfStoreKeepsSubnormals) {
  const Tensor fin = fromValues(ET::f32, {1, 4}, {1, 2, 3, 4});
  struct Case {
    std::int64_t divisor;
    std::uint32_t expected;
  };
  // The sum is 10, so divisor 4 gives 2.5 and divisor 5 gives 2 although the row has four
  // elements. Divisor 0 is accepted and gives 0x7F800000, positive infinity.
  for (const Case &c : {Case{4, f32Bits(2.5f)}, Case{5, f32Bits(2)}, Case{0, 0x7F800000u}}) {
    Tensor fout = poisoned(ET::f32, {1, 1});
    ASSERT_TRUE(runLanes(fout, fin, 2, 1, true, c.divisor).succeeded);
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{c.expected}) << c.divisor;
  }
  // The f16 store keeps subnormals (2^-20 is 0x0010), but a value just
  // below the smallest normal whose rounding would carry into it becomes
  // zero; ReduceSum's store rounds it up.
  for (const auto &[bits, stored] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0x35800000u, 0x0010u}, {0x387FE000u, 0x0000u}}) {
    // One element on one lane with no lane rows leaves nothing to round before the store, so the
    // stored half shows the conversion alone.
    const Tensor tiny = fromBits(ET::f32, {1}, {bits});
    Tensor fout = poisoned(ET::f16, {1});
    ASSERT_TRUE(runLanes(fout, tiny, 1, 0).succeeded);
    EXPECT_EQ(bitsOf(fout), std::vector<std::uint32_t>{stored}) << bits;
  }
  // 0x387FE000 is 2^-14 - 2^-25, exactly midway between the halves 0x03FF and 0x0400, and
  // ReduceSum's store takes the even one, 0x0400. The lane store gives 0 for the same bits, so
  // giving both reductions one store conversion would break one of the two expectations.
  const Tensor carry = fromBits(ET::f32, {1}, {0x387FE000u});
  Tensor rounded = poisoned(ET::f16, {1});
  ASSERT_TRUE(ReduceSum(rounded, carry, {0}, true, 1).succeeded);
  EXPECT_EQ(bitsOf(rounded), std::vector<std::uint32_t>{0x0400u});
}

TEST(ParallelC, F32TraceLines) {
  const Tensor fin = fromValues(ET::f32, {5}, {1, 2, 3, 4, 5});
  Tensor fout = poisoned(ET::f32, {1});
  // The ASSERT returns from the lambda, not from the test, so after a refused call the comparison
  // of the lines still runs and fails as well.
  const std::vector<std::string> lines = traceLines({0}, [&] { ASSERT_TRUE(runLanes(fout, fin, 4, 1).succeeded); });
  // The lane row fills lanes 0 to 3, the remainder adds x4 to lane 0, and the tree halves from
  // distance 2 to distance 1. In the tree lines the index after fin is that of the receiving lane:
  // in "6 += 3" the 3 comes from lane 2.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "info|fout[0]:",
                       "info|normalSplit size: 1 with parallel size: 4 with cSize: 5",
                       "info|fout += fin[0][0] // 0 += 1 -> 1",
                       "info|fout += fin[0][1] // 0 += 2 -> 2",
                       "info|fout += fin[0][2] // 0 += 3 -> 3",
                       "info|fout += fin[0][3] // 0 += 4 -> 4",
                       "info|reduction tile size: 0, reminder size: 1",
                       "info|[Reminder]fout += fin4 // 1 += 5 -> 6",
                       "info|fout += fin0 // 6 += 3 -> 9",
                       "info|fout += fin1 // 2 += 4 -> 6",
                       "info|fout += fin0 // 9 += 6 -> 15",
                   }));
}

// x0 + x1 and x2 + x3 in the tile, x4 and x5 in the remainder, lane 1 into
// lane 0, and x6 last. Every row writes its lines; only the named one its
// header.
TEST(ParallelC, F16TraceLinesForEveryRow) {
  // The second row is all zeros, so its lines cannot be taken for those of the first, and its sum
  // must come out as 0.
  const Tensor fin = fromValues(ET::f16, {2, 7}, {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0});
  Tensor fout = poisoned(ET::f16, {2, 1});
  const std::vector<std::string> lines =
      traceLines({0, 0}, [&] { ASSERT_TRUE(runLanes(fout, fin, 2, 0).succeeded); });
  // The requested 2 lanes are printed as parallel size 4 because each f16 lane takes two
  // neighbouring elements. With 7 elements that leaves 7 / 4 = 1 tile and a remainder of 3: one
  // pair, added to lane 0, and the odd x6.
  const std::vector<std::string> first = {
      "info|fout[0,0]:",
      "info|normalSplit size: 0 with parallel size: 4 with cSize: 7",
      "info|reduction tile size: 1, reminder size: 3",
      "info|[Tile]fout += fin0 // 0 += 1 -> 1",
      "info|[Tile]fout += fin1 // 1 += 2 -> 3",
      "info|[Tile]fout += fin2 // 0 += 3 -> 3",
      "info|[Tile]fout += fin3 // 3 += 4 -> 7",
      "info|[Reminder]fout += fin4 // 3 += 5 -> 8",
      "info|[Reminder]fout += fin5 // 8 += 6 -> 14",
      "info|fout += fin0 // 14 += 7 -> 21",
      "info|[Tail]fout += fin2 // 21 += 7 -> 28",
  };
  // Both rows write the same number of lines apart from the header, which only row 0 has: 2 * 11 -
  // 1 = 21. The size is asserted first because the iterator range and the index below would
  // otherwise run past the end.
  ASSERT_EQ(lines.size(), 2 * first.size() - 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(first.size())), first);
  EXPECT_EQ(lines[first.size()], first[1]);
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{half(28.0f).bits, 0}));
}

TEST(ParallelC, RefusalsInCheckOrderWriteNothing) {
  struct Case {
    const char *label;
    ET in;
    std::vector<long> inShape;
    std::vector<long> outShape;
    std::int64_t n;
    std::int64_t m;
    std::string message;
  };
  // Several cases break a later rule too, which fixes the order: lanes -1 with split -1 must
  // report the lanes. Three lanes over 8 elements are refused because halving 3 gives distance 1
  // and never reaches lane 2. The power-of-two rule starts once the row is as long as the lane
  // count, as 6 over 6 shows. The two 2^62 cases need overflow checks: doubling that lane count
  // leaves int64, and 4 * 2^62 wrapped to 64 bits would be 0, which would pass as no lane rows.
  const std::vector<Case> cases = {
      {"neither fin's rank nor fin's without the reduced axis", ET::f32, {2, 8}, {2, 1, 1}, 4, 0,
       "fin and fout rank mismatch"},
      {"reduced form of another kept extent", ET::f32, {2, 8}, {3}, 4, 0,
       "output should have size the same as input on none reduce dims"},
      {"element type", ET::si8, {2, 8}, {2, 1}, 4, 0, "unknown element type: si8"},
      {"no lanes", ET::f32, {2, 8}, {2, 1}, 0, 0, "parallelSize 0 should be at least 1"},
      {"lanes before split", ET::f32, {2, 8}, {2, 1}, -1, -1, "parallelSize -1 should be at least 1"},
      {"negative split", ET::f32, {2, 8}, {2, 1}, 4, -1, "normalSplit -1 should not be negative"},
      {"lanes left out", ET::f32, {2, 8}, {2, 1}, 3, 0, "parallelSize 3 should be a power of two for a row of 8"},
      {"row as long as the lanes", ET::f32, {2, 6}, {2, 1}, 6, 0,
       "parallelSize 6 should be a power of two for a row of 6"},
      {"lane rows beyond the row", ET::f32, {2, 8}, {2, 1}, 4, 3, "normalSplit 3 lane rows exceed the row of 8"},
      {"f16 lane rows are twice as long", ET::f16, {2, 7}, {2, 1}, 2, 2,
       "normalSplit 2 lane rows exceed the row of 7"},
      {"f16 lane rows overflow", ET::f16, {2, 7}, {2, 1}, 1L << 62, 0, "parallelSize 4611686018427387904 is too large"},
      {"split overflows", ET::f32, {2, 8}, {2, 1}, 4, 1L << 62, "normalSplit 4611686018427387904 lane rows exceed the row of 8"},
  };
  for (const Case &c : cases) {
    const Tensor fin = poisoned(c.in, c.inShape);
    Tensor fout = poisoned(ET::f32, c.outShape);
    // Taken once for both passes, so the sum must leave fout untouched before the mean is tried on
    // the same tensor.
    const std::vector<unsigned char> before = storageBytes(fout);
    for (bool mean : {false, true}) {
      EXPECT_EQ(runLanes(fout, fin, c.n, c.m, mean).message, c.message) << c.label;
      EXPECT_EQ(storageBytes(fout), before) << c.label;
    }
  }
}

TEST(ParallelC, TracedAndUntracedAgree) {
  // Each value is an integer from -100 to 100 times 64 or 1/64. That needs at most seven
  // significant bits and stays within 6400, so the f16 input holds the same values as the f32 one.
  std::vector<float> values;
  for (int i = 0; i < 3 * 4 * 13; ++i)
    values.push_back(static_cast<float>(((i * 7919) % 201) - 100) * (i % 2 == 0 ? 64.0f : 0.015625f));
  for (ET in : {ET::f16, ET::f32})
    for (ET out : {ET::f16, ET::f32}) {
      const Tensor fin = fromValues(in, {3, 4, 13}, values);
      Tensor plain = poisoned(out, {1, 4, 1});
      Tensor traced = poisoned(out, {1, 4, 1});
      // Reducing axes 0 and 2 gathers 3 * 13 = 39 elements for each of the four outputs, hence the
      // divisor 39. With 4 lanes and one lane row the split takes 4 elements of an f32 row and 8
      // of an f16 row.
      ASSERT_TRUE(ReduceMeanParallelC(plain, fin, {0, 2}, true, 39, 4, 1).succeeded);
      const std::vector<std::string> lines = traceLines(
          {2, 0}, [&] { ASSERT_TRUE(ReduceMeanParallelC(traced, fin, {0, 2}, true, 39, 4, 1).succeeded); });
      // Rows 0 and 1 write their lines before the named row's header.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|fout[2,0]:"), 1);
      EXPECT_NE(lines.front(), "info|fout[2,0]:");
      EXPECT_EQ(bitsOf(traced), bitsOf(plain));
    }
}

// A brace list fills this aggregate by position, so the order of the fields is part of the
// fixture's format. Inputs are f32 bit patterns, which keeps them exact in text; the reference
// sums are doubles.
struct LaneNumpyCase {
  long rows, cSize, parallelSize, normalSplit;
  std::vector<std::uint32_t> fin;
  std::vector<double> sums;
};

#include "fixtures/sum_fixture.inc"

TEST(ParallelC, RandomSumsAgreeWithNumpyWithinRounding) {
  const std::vector<LaneNumpyCase> cases = {KXTL_M30VPU_LANE_CASES};
  for (const LaneNumpyCase &c : cases) {
    const Tensor fin = fromBits(ET::f32, {c.rows, c.cSize}, c.fin);
    // The keepDim form and numpy's shape without the reduced axis, as the
    // Config gives each.
    for (const bool keepDim : {true, false}) {
      Tensor sized;
      // The Config call starts from an empty tensor and must give it the output shape by itself.
      // The reduction then has to accept an fout of that same shape, so the two have to agree on
      // keepDim.
      ASSERT_TRUE(ReduceSumParallelCConfig(sized, fin, {1}, keepDim, 1, c.parallelSize, c.normalSplit).succeeded);
      const std::vector<long> shape = keepDim ? std::vector<long>{c.rows, 1} : std::vector<long>{c.rows};
      EXPECT_EQ(sized.getShape().vec(), shape);
      Tensor fout = poisoned(ET::f32, shape);
      ASSERT_TRUE(ReduceSumParallelC(fout, fin, {1}, keepDim, 1, c.parallelSize, c.normalSplit).succeeded);
      const std::vector<float> sums = kxtl::test::readElements<float>(fout);
      for (long r = 0; r < c.rows; ++r) {
        // The error allowed grows with the sum of absolute values, not with the sum, because terms
        // that cancel leave a small result but still carry the rounding of the large ones. The
        // 1e-30 keeps the bound above zero for a row of zeros.
        double magnitude = 0;
        for (long i = 0; i < c.cSize; ++i)
          magnitude += std::fabs(std::bit_cast<float>(c.fin[static_cast<std::size_t>(r * c.cSize + i)]));
        EXPECT_NEAR(sums[static_cast<std::size_t>(r)], c.sums[static_cast<std::size_t>(r)], 1e-6 * magnitude + 1e-30)
            << c.cSize << " " << c.parallelSize << " " << c.normalSplit << " " << keepDim;
      }
    }
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
