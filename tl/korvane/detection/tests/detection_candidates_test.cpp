/*
 * Checks the shared stages behind the detection kernels with hand-worked numbers: the exponential
 * table, the bounded candidate store, the ranking, the suppression and the row writer. Data takes
 * the same path in a kernel, from the store through ordering and suppression to the rows. The
 * suppression is also compared with a plain reference on a generated list. The writer tests fill
 * their outputs with a known byte first, so that a write in the wrong place, or a missing one,
 * becomes visible.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/korvane/detection_candidates.h"
#include "kxtl/strides.h"
#include "tensor_test_support.h"

namespace kxtl::korvane {
namespace {

using kxtl::test::readElements;

DetectionCandidate box(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::int8_t score,
                       std::uint8_t classId = 0) {
  return DetectionCandidate{x1, y1, x2, y2, score, classId};
}

// Compares the whole record, score and class included; this presumes a record without padding
// bytes.
bool sameBox(const DetectionCandidate &a, const DetectionCandidate &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Entry i holds exp((i - 128) / 2^shift) scaled by 2^fracBits. For shift 5, entry 128 is 1 * 512,
// entry 129 is 1.0317 * 512 = 528 after rounding down, and entry 0 is exp(-4) * 512 = 9.
TEST(DetectionExpTable, WorkedEntriesAndFloor) {
  const ExpTable five = buildExpTable(5);
  EXPECT_EQ(five.fracBits, 9);
  EXPECT_EQ(five.entries[128], 512);
  EXPECT_EQ(five.entries[129], 528);
  EXPECT_EQ(five.entries[255], 27094);
  EXPECT_EQ(five.entries[0], 9);
  // A smaller shift reaches larger values and here has fewer fraction bits: exp(127 / 16) is about
  // 2800, times 16 gives 44806.
  const ExpTable four = buildExpTable(4);
  EXPECT_EQ(four.fracBits, 4);
  EXPECT_EQ(four.entries[255], 44806);
  // exp(127) saturates the 64-bit value; only its low 32 bits remain.
  const ExpTable zero = buildExpTable(0);
  EXPECT_EQ(zero.fracBits, 4);
  EXPECT_EQ(zero.entries[255], -1);
  EXPECT_EQ(zero.entries[128], 16);
  // The shift counts modulo 64.
  EXPECT_EQ(buildExpTable(69).entries, five.entries);
}

// The first table is read after the second one is built, so this fails if the two share their
// entries.
TEST(DetectionExpTable, TablesOfDifferentShiftsCoexist) {
  const ExpTable four = buildExpTable(4);
  const ExpTable five = buildExpTable(5);
  EXPECT_EQ(four.entries[255], 44806);
  EXPECT_EQ(five.entries[255], 27094);
}

// Once the store is full, each new record overwrites a slot derived from the generator. The
// expected states shift right by one bit per replacement, with 32768 added when a bit is fed in:
// 12345 becomes 6172 + 32768 = 38940, then 19470. The slots match half the new state modulo 4096:
// 38940 / 2 = 19470, less 4 * 4096, is 3086.
TEST(CandidateStore, ReplacementSlotsFollowTheGenerator) {
  struct Replacement {
    std::uint64_t seed;
    std::vector<std::size_t> slots;
    std::vector<std::uint64_t> states;
  };
  const std::vector<Replacement> cases = {
      {12345, {3086, 1543, 771}, {38940, 19470, 9735}},
      {1, {0, 0, 0}, {32768, 16384, 8192}},
  };
  for (const Replacement &expected : cases) {
    CandidateStore store(expected.seed);
    for (int i = 0; i < CandidateStore::capacity; ++i)
      storeCandidate(store, box(static_cast<std::int16_t>(i), 0, 0, 0, 1));
    ASSERT_EQ(store.fillCount, CandidateStore::capacity);
    for (std::size_t k = 0; k < expected.slots.size(); ++k) {
      // The score of -100 is below the stored 1, so the test also shows that a replacement does
      // not depend on the score. An x1 of -7 does not occur among the filled records, and y1 tells
      // the replacements apart.
      const DetectionCandidate incoming = box(-7, static_cast<std::int16_t>(k + 1), 0, 0, -100);
      storeCandidate(store, incoming);
      EXPECT_EQ(store.generatorState, expected.states[k]) << expected.seed << " replacement " << k;
      EXPECT_TRUE(sameBox(store.slots[expected.slots[k]], incoming)) << expected.seed << " replacement " << k;
    }
    // Replacing keeps the store full; the count must not run past the capacity.
    EXPECT_EQ(store.fillCount, CandidateStore::capacity);
    EXPECT_EQ(storedCandidates(store).size(), static_cast<std::size_t>(CandidateStore::capacity));
  }
}

TEST(CandidateStore, FillsInOrderBeforeReplacing) {
  CandidateStore store(12345);
  storeCandidate(store, box(1, 0, 0, 0, 5));
  storeCandidate(store, box(2, 0, 0, 0, 6));
  const std::vector<DetectionCandidate> stored = storedCandidates(store);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].x1, 1);
  EXPECT_EQ(stored[1].x1, 2);
  // The seed is unchanged, as the generator does not advance while there are free slots.
  EXPECT_EQ(store.generatorState, 12345u);
}

// x1 carries the original position. Records 1 and 3 tie at 100 and must keep their order, and -128
// must come last, where an unsigned comparison would put it first.
TEST(DetectionRanking, StableBySignedScore) {
  std::vector<DetectionCandidate> list = {box(0, 0, 0, 0, -5), box(1, 0, 0, 0, 100), box(2, 0, 0, 0, 3),
                                          box(3, 0, 0, 0, 100), box(4, 0, 0, 0, -128), box(5, 0, 0, 0, 127)};
  orderByScore(list);
  std::vector<int> order;
  for (const DetectionCandidate &c : list)
    order.push_back(c.x1);
  EXPECT_EQ(order, (std::vector<int>{5, 1, 3, 2, 0, 4}));
}

// Returns the scores of the kept records, so a case needs distinct scores where it matters which
// box survived. The list is taken by value, which leaves the caller's case intact if the
// suppression reorders its input.
std::vector<int> survivors(std::vector<DetectionCandidate> ranked, std::int32_t threshold, std::int32_t margin) {
  std::vector<DetectionCandidate> kept(ranked.size());
  suppressCandidates(kept, ranked, threshold, margin);
  std::vector<int> scores;
  for (const DetectionCandidate &c : kept)
    scores.push_back(c.score);
  // kept began at the size of the input and has been cut to the survivors by the call above.
  return scores;
}

// Coordinates are inclusive quarter pixels, so a side is the difference plus 4: 0 to 12 is 16
// units and the area 256. The threshold counts in 1/256 of the union, and reaching it removes the
// box; 256 therefore asks for identical boxes. A box is removed only if its score is lower by at
// least the margin.
TEST(DetectionSuppression, WorkedCases) {
  struct SuppressionCase {
    std::string name;
    std::vector<DetectionCandidate> ranked;
    std::int32_t threshold;
    std::int32_t margin;
    std::vector<int> keptScores;
  };
  // In the chain case the first and second boxes share 192 of 320 units, which exceeds one half,
  // while the first and third share 128 of 384, which does not.
  const std::vector<SuppressionCase> cases = {
      // Areas 256, intersection 144, union 368: 36864 against 36800 and 37168.
      {"threshold 100", {box(0, 0, 12, 12, 100), box(4, 4, 16, 16, 90)}, 100, 0, {100}},
      {"threshold 101", {box(0, 0, 12, 12, 100), box(4, 4, 16, 16, 90)}, 101, 0, {100, 90}},
      {"margin above the score gap", {box(0, 0, 12, 12, 100), box(4, 4, 16, 16, 90)}, 100, 11, {100, 90}},
      {"margin equal to the score gap", {box(0, 0, 12, 12, 100), box(4, 4, 16, 16, 90)}, 100, 10, {100}},
      {"equal scores, margin 0", {box(0, 0, 12, 12, 50), box(0, 0, 12, 12, 50)}, 256, 0, {50}},
      {"equal scores, margin 1", {box(0, 0, 12, 12, 50), box(0, 0, 12, 12, 50)}, 0, 1, {50, 50}},
      {"different classes", {box(0, 0, 12, 12, 50, 0), box(0, 0, 12, 12, 40, 1)}, 0, 0, {50, 40}},
      // A shared edge coordinate is one pixel column of overlap: 64 of 448 units.
      {"shared edge", {box(0, 0, 12, 12, 50), box(12, 0, 24, 12, 40)}, 36, 0, {50}},
      {"disjoint", {box(0, 0, 12, 12, 50), box(13, 0, 24, 12, 40)}, 0, 0, {50, 40}},
      // A removed box removes nothing: the third stays although the second overlaps it.
      {"chain", {box(0, 0, 12, 12, 100), box(4, 0, 16, 12, 90), box(8, 0, 20, 12, 80)}, 128, 0, {100, 80}},
      {"empty", {}, 100, 0, {}},
  };
  for (const SuppressionCase &c : cases)
    EXPECT_EQ(survivors(c.ranked, c.threshold, c.margin), c.keptScores) << c.name;
}

// Greedy suppression without any compaction, to compare with.
std::vector<DetectionCandidate> plainSuppression(const std::vector<DetectionCandidate> &ranked, std::int32_t t,
                                                 std::int32_t m) {
  // Computed in 64 bits, because the product of two int16 spans can exceed 32 bits.
  auto area = [](const DetectionCandidate &b) {
    return std::int64_t{b.x2 - b.x1 + 4} * (b.y2 - b.y1 + 4);
  };
  std::vector<bool> removed(ranked.size(), false);
  std::vector<DetectionCandidate> kept;
  for (std::size_t j = 0; j < ranked.size(); ++j) {
    if (removed[j])
      continue;
    kept.push_back(ranked[j]);
    for (std::size_t i = j + 1; i < ranked.size(); ++i) {
      const DetectionCandidate &a = ranked[j];
      const DetectionCandidate &b = ranked[i];
      // The list is ordered by score, so the difference is not negative and a margin of 0 excludes
      // nothing.
      if (removed[i] || a.classId != b.classId || a.score - b.score < m)
        continue;
      const int ix1 = std::max(a.x1, b.x1), iy1 = std::max(a.y1, b.y1);
      const int ix2 = std::min(a.x2, b.x2), iy2 = std::min(a.y2, b.y2);
      // Boxes apart from each other are skipped here; with a threshold of 0 the test below would
      // otherwise be 0 >= 0 and remove them.
      if (ix1 > ix2 || iy1 > iy2)
        continue;
      const std::int64_t inter = std::int64_t{ix2 - ix1 + 4} * (iy2 - iy1 + 4);
      // Cross-multiplied, so the comparison stays in integers without division or rounding: 144 *
      // 256 = 36864 against 368 * 100 = 36800 removes the box.
      if (inter * 256 >= (area(a) + area(b) - inter) * t)
        removed[i] = true;
    }
  }
  return kept;
}

// 600 boxes on a small area in three classes make many overlaps, so a large part of the list gets
// removed along the way. The result must equal the reference in content and order.
TEST(DetectionSuppression, CompactionKeepsTheResult) {
  // An xorshift generator needs a nonzero start, since zero would stay zero.
  std::uint32_t state = 2463534242u;
  auto next = [&state](std::uint32_t range) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int>(state % range);
  };
  std::vector<DetectionCandidate> ranked;
  for (int i = 0; i < 600; ++i) {
    const int x = next(120), y = next(120), w = next(40), h = next(40);
    // The language does not fix which of the last two next() calls runs first. The test does not
    // depend on it, because both suppressions get the same list.
    ranked.push_back(box(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(x + w),
                         static_cast<std::int16_t>(y + h), static_cast<std::int8_t>(next(256) - 128),
                         static_cast<std::uint8_t>(next(3))));
  }
  // Both suppressions expect the highest score first.
  orderByScore(ranked);
  for (const std::int32_t threshold : {0, 40, 128}) {
    const std::vector<DetectionCandidate> expected = plainSuppression(ranked, threshold, 0);
    // A fresh copy for each threshold, because the suppression may rework its input list.
    std::vector<DetectionCandidate> working = ranked;
    std::vector<DetectionCandidate> kept(working.size());
    suppressCandidates(kept, working, threshold, 0);
    ASSERT_EQ(kept.size(), expected.size()) << threshold;
    for (std::size_t k = 0; k < kept.size(); ++k)
      EXPECT_TRUE(sameBox(kept[k], expected[k])) << threshold << " record " << k;
  }
}

// Fills the entire storage, so an si16 element that was not written reads as the fill byte twice,
// 0x3333 for 0x33.
Tensor filledRows(std::vector<long> shape, ElementType type, unsigned char fill) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  std::memset(tensor.storage->data, fill, tensor.storage->size);
  return tensor;
}

// A fixed row count is filled up with rows of -1 coordinates and zero score and class, and surplus
// records are dropped. A bound of 4096 means dynamic rows: nothing is padded and the row extent
// becomes the number of records, which may be 0.
TEST(DetectionRowWriter, PadsTruncatesAndSetsDynamicRows) {
  Tensor padded = filledRows({1, 10, 6}, ElementType::si16, 0x33);
  ASSERT_TRUE(writeCandidateRows(padded, {}, 10).succeeded);
  std::vector<std::int16_t> padRows;
  for (int r = 0; r < 10; ++r)
    padRows.insert(padRows.end(), {-1, -1, -1, -1, 0, 0});
  EXPECT_EQ(readElements<std::int16_t>(padded), padRows);

  Tensor dynamic = filledRows({1, 4096, 6}, ElementType::si16, 0x33);
  ASSERT_TRUE(writeCandidateRows(dynamic, {}, 4096).succeeded);
  EXPECT_EQ(dynamic.getShape().vec(), (std::vector<long>{1, 0, 6}));

  // Three records for two rows: the last one is left out, so the input has to arrive in ranked
  // order.
  Tensor truncated = filledRows({2, 6}, ElementType::si16, 0x33);
  ASSERT_TRUE(writeCandidateRows(truncated, {box(1, 2, 3, 4, 9), box(5, 6, 7, 8, 8), box(9, 9, 9, 9, 7)}, 2).succeeded);
  EXPECT_EQ(readElements<std::int16_t>(truncated), (std::vector<std::int16_t>{1, 2, 3, 4, 9, 0, 5, 6, 7, 8, 8, 0}));

  Tensor counted = filledRows({4096, 6}, ElementType::si16, 0x33);
  ASSERT_TRUE(writeCandidateRows(counted, {box(1, 2, 3, 4, 9)}, 4096).succeeded);
  EXPECT_EQ(counted.getShape().vec(), (std::vector<long>{1, 6}));
  EXPECT_EQ(readElements<std::int16_t>(counted), (std::vector<std::int16_t>{1, 2, 3, 4, 9, 0}));
}

// Rows may be wider than a record, and the rest is zeroed. In si16 rows each field takes one
// element. In si8 rows a coordinate takes two bytes, low byte first, so 0x0102 is written as 0x02,
// 0x01; score and class take one byte each, ten in all.
TEST(DetectionRowWriter, RowLayouts) {
  Tensor wide = filledRows({1, 8}, ElementType::si16, 0x33);
  ASSERT_TRUE(writeCandidateRows(wide, {box(50, 18, 110, 78, -5, 200)}, 1).succeeded);
  EXPECT_EQ(readElements<std::int16_t>(wide), (std::vector<std::int16_t>{50, 18, 110, 78, -5, 200, 0, 0}));

  Tensor bytes = filledRows({1, 12}, ElementType::si8, 0x33);
  ASSERT_TRUE(writeCandidateRows(bytes, {box(0x0102, -2, 0x0304, 0x0506, -5, 200)}, 1).succeeded);
  EXPECT_EQ(readElements<std::int8_t>(bytes),
            (std::vector<std::int8_t>{0x02, 0x01, -2, -1, 0x04, 0x03, 0x06, 0x05, -5, static_cast<std::int8_t>(200), 0, 0}));
}

TEST(DetectionRowWriter, StridedViewLeavesItsGapsAlone) {
  // Rows of 6 elements inside a buffer of 8-element rows: columns 6 and 7 are not the view's.
  Tensor whole = filledRows({3, 8}, ElementType::si16, 0x33);
  // Strides are in bytes: a row step of 16 is eight si16 elements, of which the view covers six.
  Tensor view({3, 6}, {16, 2}, ElementType::si16, 0, whole.storage);
  ASSERT_TRUE(writeCandidateRows(view, {box(1, 2, 3, 4, 5, 6)}, 3).succeeded);
  const std::int16_t untouched = 0x3333;
  EXPECT_EQ(readElements<std::int16_t>(whole),
            (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, untouched, untouched, -1, -1, -1, -1, 0, 0, untouched,
                                       untouched, -1, -1, -1, -1, 0, 0, untouched, untouched}));
}

// Each case breaks one requirement, and the message shows which check refused it. The storage is
// compared before and after, since a refusal must come before the first write.
TEST(DetectionRowWriter, RefusesOutputsItCannotHold) {
  struct RefusedOutput {
    std::vector<long> shape;
    ElementType type;
    std::int64_t maxBoxNum;
    std::string message;
  };
  const std::vector<RefusedOutput> cases = {
      {{2, 6}, ElementType::f32, 2, "detection output should be si8 or si16"},
      {{6}, ElementType::si16, 1, "detection output should have data and a rank of at least 2"},
      {{2, 5}, ElementType::si16, 2, "si16 detection rows need 6 elements"},
      {{2, 9}, ElementType::si8, 2, "si8 detection rows need 10 elements"},
      {{2, 6}, ElementType::si16, 3, "detection output has fewer rows than boxes to write"},
  };
  for (const RefusedOutput &c : cases) {
    Tensor fout = filledRows(c.shape, c.type, 0x33);
    const std::vector<unsigned char> before(static_cast<unsigned char *>(fout.storage->data),
                                            static_cast<unsigned char *>(fout.storage->data) + fout.storage->size);
    const LogicalResult result = writeCandidateRows(fout, {box(1, 1, 1, 1, 1)}, c.maxBoxNum);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    const std::vector<unsigned char> after(static_cast<unsigned char *>(fout.storage->data),
                                           static_cast<unsigned char *>(fout.storage->data) + fout.storage->size);
    EXPECT_EQ(before, after) << c.message;
  }
  // Too many records for the dynamic bound as well.
  Tensor small = filledRows({1, 6}, ElementType::si16, 0);
  EXPECT_FALSE(writeCandidateRows(small, {box(1, 1, 1, 1, 1), box(2, 2, 2, 2, 2)}, 4096).succeeded);
}

} // namespace
} // namespace kxtl::korvane
