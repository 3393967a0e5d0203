// The older unit's filter score: numpy's records over random maps, the
// record layout at its edges, the refusals in check order and the trace
// lines of a kept position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filter_case.h"
#include "kxtl/m25/codec.h"

namespace {

using namespace m25test;
using codectest::FilterCase;
using codectest::recordBytesOf;
using codectest::recordRows;
using kxtl::LogicalResult;
using kxtl::m25::intrinsic::FilterScore;

#include "fixtures/filter_score_fixture.inc"

// The product of every extent but the last, so a [H, W, C] tensor gives H * W and a [1, H, W, C]
// one the same. The channel axis is left out because one record covers all channels of a position.
long positionsOf(const Tensor &fin) {
  long count = 1;
  for (std::int64_t i = 0; i + 1 < fin.rank; ++i)
    count *= fin.shape[i];
  return count;
}

// Each case gives fout a row for every position, the most that can be kept. The call then cuts
// axis 0 down to the records it wrote.
TEST(M25FilterScore, RecordsMatchNumpy) {
  for (const FilterCase &c : filterCases) {
    const Tensor fin = codectest::featuresOf(c);
    Tensor fout = recordRows(c.foutBits, positionsOf(fin), c.recordBytes);
    const LogicalResult result = FilterScore(fout, codectest::scoresOf(c), fin, c.offsets,
                                             static_cast<short>(c.threshold), c.compareFirst);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(fout.shape[0], c.kept);
    // The bytes are read through the shape the call left, so just the kept rows are compared. Rows
    // past them are not looked at.
    EXPECT_EQ(recordBytesOf(fout), c.records);
  }
}

// One position [1, 1, C] kept with scores (5, -2) at offsets (40000, 2).
std::vector<long> singleRecord(const Tensor &fin, int foutBits, long recordBytes) {
  // There is one row, so fin must hold exactly one position: a second would be refused for lack of
  // capacity.
  Tensor fout = recordRows(foutBits, 1, recordBytes);
  const std::vector<long> offsets{40000, 2};
  // The first score equals the threshold, 5 against 5, and the position is still kept: the
  // comparison includes equality.
  EXPECT_TRUE(FilterScore(fout, si16({2}, {5, -2}), fin, offsets, 5, true).succeeded);
  EXPECT_EQ(fout.shape[0], 1);
  return recordBytesOf(fout);
}

// A record opens with four 16-bit words, low byte first: the two scores, then the two offsets with
// the position added. Here 5 is 5, 0; -2 is 0xFFFE, so 254, 255; 40000 is 0x9C40, so 0x40, 0x9C;
// and 2 is 2, 0. The position is (0, 0), so the offsets appear unchanged.
TEST(M25FilterScore, RecordLayoutAtItsEdges) {
  // 40000 keeps its low 16 bits: -25536 as int16.
  const std::vector<long> head{5, 0, 254, 255, 0x40, 0x9C, 2, 0};
  auto expected = [&](std::vector<long> features, long length) {
    std::vector<long> record = head;
    record.insert(record.end(), features.begin(), features.end());
    // Pads with zeros up to the record's length. The length must cover the 8 header bytes and the
    // features, since resize would cut a longer record short.
    record.resize(static_cast<std::size_t>(length), 0);
    return record;
  };
  const std::vector<long> eight{1, 2, 3, 4, 5, 6, 7, 8};
  // The 8 header bytes and 8 features fill 16 bytes exactly, so no padding follows.
  EXPECT_EQ(singleRecord(si8({1, 1, 8}, {1, 2, 3, 4, 5, 6, 7, 8}), 8, 16), expected(eight, 16));
  std::vector<long> nine = eight;
  // The feature -1 is stored as the byte 255. With it the record needs 17 bytes, which moves its
  // length to the next multiple of 16, 32.
  nine.push_back(255);
  EXPECT_EQ(singleRecord(si8({1, 1, 9}, {1, 2, 3, 4, 5, 6, 7, 8, -1}), 8, 32), expected(nine, 32));
  // An si16 fout holds the same bytes: zeros follow the last feature byte.
  EXPECT_EQ(singleRecord(si8({1, 1, 9}, {1, 2, 3, 4, 5, 6, 7, 8, -1}), 16, 32), expected(nine, 32));
  // Features of si16 are also stored low byte first: -1 gives 255, 255 and 256 gives 0, 1. Four of
  // them take the same 8 bytes as eight si8 features.
  EXPECT_EQ(singleRecord(si16({1, 1, 4}, {1, -1, 256, 3}), 8, 16), expected({1, 0, 255, 255, 0, 1, 3, 0}, 16));
  // With no channels the position is still kept, and its record is the header followed by eight
  // zeros.
  EXPECT_EQ(singleRecord(si8({1, 1, 0}, {}), 8, 16), expected({}, 16));
}

// The scores pair up as (-3, 4), (-4, 9) and (10, -5) for w = 0, 1, 2. Comparing the first value
// with -3 keeps w = 0 and 2, and with -2 just w = 2. Comparing the second value with 4 keeps w = 0
// and 1, and with 10 nothing, which is a success with zero rows.
TEST(M25FilterScore, ThresholdCompareChoiceAndNothingKept) {
  const Tensor fin = si8({1, 3, 8}, {});
  const Tensor score = si16({6}, {-3, 4, -4, 9, 10, -5});
  const std::vector<long> offsets{0, 0};
  struct Case {
    short threshold;
    bool compareFirst;
    std::vector<long> keptW;
  };
  for (const Case &c : {Case{-3, true, {0, 2}}, Case{-2, true, {2}}, Case{4, false, {0, 1}}, Case{10, false, {}}}) {
    Tensor fout = si8({3, 16}, {});
    ASSERT_TRUE(FilterScore(fout, score, fin, offsets, c.threshold, c.compareFirst).succeeded);
    // This has to stop the test on a mismatch, because the loop below indexes bytes by the
    // expected number of records.
    ASSERT_EQ(fout.shape[0], static_cast<long>(c.keptW.size()));
    const std::vector<long> bytes = recordBytesOf(fout);
    // Byte 6 of a 16-byte record is the low byte of the second offset plus w. The offsets are zero
    // here, so it is w itself and tells which position was kept.
    for (std::size_t k = 0; k < c.keptW.size(); ++k)
      EXPECT_EQ(bytes[16 * k + 6], c.keptW[k]);
  }
}

// Six positions with twelve scores of 1 against a threshold of 0 are all kept, so every row of
// both outputs is compared. A leading extent of 1 must change neither the order of the records nor
// their coordinates.
TEST(M25FilterScore, RankFourGivesTheRecordsOfRankThree) {
  const std::vector<int> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Tensor score = si16({12}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  const std::vector<long> offsets{3, 4};
  Tensor three = si8({6, 16}, {});
  Tensor four = si8({6, 16}, {});
  ASSERT_TRUE(FilterScore(three, score, si8({2, 3, 2}, values), offsets, 0, true).succeeded);
  ASSERT_TRUE(FilterScore(four, score, si8({1, 2, 3, 2}, values), offsets, 0, true).succeeded);
  EXPECT_EQ(four.shape[0], 6);
  EXPECT_EQ(recordBytesOf(four), recordBytesOf(three));
}

TEST(M25FilterScore, NonDenseFoutReceivesItsFirstRows) {
  const Tensor fin = si8({1, 2, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const Tensor score = si16({4}, {1, 0, 1, 0});
  const std::vector<long> offsets{0, 0};
  Tensor dense = si8({2, 16}, {});
  ASSERT_TRUE(FilterScore(dense, score, fin, offsets, 0, true).succeeded);
  // The rows start filled with 9, a value no header byte takes here, so a header byte left
  // unwritten shows up in the comparison.
  Tensor spread = codectest::sparseCopy<std::int8_t>(si8({2, 16}, std::vector<int>(32, 9)));
  const long rowStride = spread.strides[0];
  ASSERT_TRUE(FilterScore(spread, score, fin, offsets, 0, true).succeeded);
  // The result must be written through the caller's own strides, not handed back in a packed
  // tensor that replaces the view.
  EXPECT_EQ(spread.strides[0], rowStride);
  EXPECT_EQ(recordBytesOf(spread), recordBytesOf(dense));
}

// fin's features lie in fout's bytes 12 to 19: the first record's zeros and
// the second's header reach them before they are copied.
TEST(M25FilterScore, FoutOverFinGetsTheRecordsOfSeparateBuffers) {
  const std::vector<int> features{1, 2, 3, 4, 5, 6, 7, 8};
  const Tensor score = si16({4}, {1, 1, 1, 1});
  const std::vector<long> offsets{0, 0};
  // The expected records come from a call whose fin and fout share no storage.
  Tensor apart = si8({2, 16}, {});
  ASSERT_TRUE(FilterScore(apart, score, si8({1, 2, 4}, features), offsets, 0, true).succeeded);
  std::vector<int> bytes(32, 0);
  std::copy(features.begin(), features.end(), bytes.begin() + 12);
  const Tensor buffer = si8({32}, bytes);
  Tensor fout({2, 16}, {16, 1}, ElementType::si8, 0, buffer.storage);
  // Row w of fin starts at byte 12 + 4w, so features 5 to 8 lie at bytes 16 to 19, where the
  // second record's two scores are written.
  const Tensor fin({1, 2, 4}, {8, 4, 1}, ElementType::si8, 12, buffer.storage);
  ASSERT_TRUE(FilterScore(fout, score, fin, offsets, 0, true).succeeded);
  EXPECT_EQ(recordBytesOf(fout), recordBytesOf(apart));
}

// The shared operands fit together: 2 x 2 positions, eight scores, two offsets and records of 8 +
// 8 bytes. Each case departs from them, and where it breaks several rules the expected message is
// that of the earliest check. The si32 fout of three rows, for instance, is refused for its
// capacity and not its type.
TEST(M25FilterScore, RefusalsInCheckOrderLeaveFoutAlone) {
  const Tensor fin = si8({2, 2, 8}, {});
  const Tensor score = si16({8}, {});
  const std::vector<long> two{0, 0};
  struct Case {
    std::string message;
    Tensor fout, score, fin;
    std::vector<long> offsets;
  };
  const std::string capacity =
      "fout axis 0 size must greater or equal to the multiplication of size of fin axis 0 & 1";
  const std::vector<Case> cases = {
      {"fout must be rank of 2", si8({4, 16, 1}, {}), score, fin, two},
      {"fin must be rank of 3", si8({4, 16}, {}), score, si8({4, 8}, {}), two},
      {"fin must be rank of 3", si8({4, 16}, {}), score, si8({2, 1, 2, 8}, {}), two},
      {"fin must be rank of 3", si8({4, 16}, {}), score, si8({1, 1, 2, 2, 8}, {}), two},
      {capacity, si8({3, 16}, {}), score, fin, two},
      // Rank 4: H x W positions, not H.
      {capacity, si8({2, 16}, {}), score, si8({1, 2, 2, 8}, {}), two},
      // Before any element type is looked at.
      {capacity, si32({3, 4}, {}), score, fin, two},
      {"unknown element type: si32", si32({4, 4}, {}), score, fin, two},
      {"unknown element type: si32", si8({4, 16}, {}), score, si32({2, 2, 8}, {}), two},
      {"unknown element type: si8", si8({4, 16}, {}), si8({8}, {}), fin, two},
      // A negative extent is refused, not walked with a null feature row.
      {"fin dimensions must not be negative", si8({4, 16}, {}), score,
       Tensor({2, 2, -7}, {8, 8, 1}, ElementType::si8, 0, nullptr), two},
      {"score dimensions must not be negative", si8({4, 16}, {}), Tensor({-8}, {2}, ElementType::si16, 0, nullptr),
       fin, two},
      {"score must hold two values per position of fin", si8({4, 16}, {}), si16({7}, {}), fin, two},
      {"offsets must hold two values", si8({4, 16}, {}), score, fin, {1}},
      // A row must hold one record: 16 bytes here.
      {"fout axis 1 size must be 16 elements, one record of 16 bytes", si8({4, 15}, {}), score, fin, two},
      {"fout axis 1 size must be 8 elements, one record of 16 bytes", si16({4, 16}, {}), score, fin, two},
      {"fout has no storage for its elements", Tensor({4, 16}, {16, 1}, ElementType::si8, 0, nullptr), score, fin,
       two},
      // No position, but a record length past 64 bits: refused, not wrapped.
      {"fin has too many elements", si8({4, 16}, {}), score,
       Tensor({0, 1, 0x7FFFFFFFFFFFFFFF}, {1, 1, 1}, ElementType::si8, 0, nullptr), two},
      {"fout axis 1 size must be 8 elements, one record of 16 bytes",
       Tensor({0, long{1} << 62}, {1, 1}, ElementType::si16, 0, nullptr), score, si8({0, 1, 8}, {}), two},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The call may change the shape of the tensor it is given, so it gets a copy and c.fout keeps
    // the extent to compare with.
    Tensor fout = c.fout;
    const LogicalResult result = FilterScore(fout, c.score, c.fin, c.offsets, 0, true);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(fout.shape[0], c.fout.shape[0]);
  }
}

// Position (1, 0) is the third of four, so its scores are elements 4 and 5, which are 6 and -1,
// and its features are elements 6 to 8. It alone reaches the threshold of 5. The point (0, 1)
// names a dropped position, and (1, 0, 0) has one coordinate too many, so neither logs a line.
TEST(M25FilterScoreTrace, AKeptPositionAtTheTracePointLogsFourLines) {
  const Tensor fin = si8({2, 2, 3}, {1, 2, 3, 4, 5, 6, -7, 8, 9, 10, 11, 12});
  const Tensor score = si16({8}, {0, 0, 0, 0, 6, -1, 0, 0});
  const std::vector<long> offsets{10, 20};
  for (const auto &[point, lines] : std::vector<std::pair<std::vector<long>, std::vector<std::string>>>{
           {{1, 0}, {"curScore = 6, -1", "thisH = 10 + 1", "thisW = 20 + 0", "curFin = [-7,8,9]"}},
           {{0, 1}, {}},
           {{1, 0, 0}, {}}}) {
    Tensor plain = si8({4, 16}, {});
    // This run comes before the trace point is set, so its records are those of an untraced call.
    // Tracing must not alter them.
    ASSERT_TRUE(FilterScore(plain, score, fin, offsets, 5, true).succeeded);
    Tensor traced = si8({4, 16}, {});
    TraceAt trace(point);
    ASSERT_TRUE(FilterScore(traced, score, fin, offsets, 5, true).succeeded);
    EXPECT_EQ(trace.lines(), lines);
    EXPECT_EQ(recordBytesOf(traced), recordBytesOf(plain));
  }
}

} // namespace
