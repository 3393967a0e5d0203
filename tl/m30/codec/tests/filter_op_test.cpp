// The current unit's filter score and filter op: numpy's records over maps
// of rank 3 to 5, the whole buffer with its count header, the bounds of the
// body, the refusals in check order, the trace lines and the registered op
// run by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filter_case.h"
#include "kxtl/m30/codec.h"

namespace {

using namespace m25test;
using codectest::FilterCase;
using codectest::recordBytesOf;
using codectest::recordRows;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::FilterOp;
using kxtl::m30::intrinsic::FilterScore;
using RecordByteList = std::vector<long>;

#include "fixtures/filter_fixture.inc"

// Checks FilterScore, which writes one record for each position whose score passes the threshold
// and cuts fout's first extent to the number kept, and FilterOp, which puts the same records
// behind a header row holding the count. FilterScore is first compared with fixture records; its
// output then serves as the expected body for FilterOp, so a change to the record layout shows in
// both. Many buffers start filled with 9, which tells bytes that were cleared from bytes never
// written. Refusals are matched by message, and several tests also compare what fout holds
// afterwards.
long positionsOf(const FilterCase &c) {
  long count = 1;
  for (std::size_t i = 0; i + 1 < c.finShape.size(); ++i)
    count *= c.finShape[i];
  return count;
}

TEST(M30FilterScore, RecordsMatchNumpy) {
  for (const FilterCase &c : filterCases) {
    // One row for each position is the most a scan can keep, so fout has room whatever the
    // threshold; the call then cuts it to c.kept rows, and only those are compared.
    Tensor fout = recordRows(c.foutBits, positionsOf(c), c.recordBytes);
    const LogicalResult result = FilterScore(fout, codectest::scoresOf(c), codectest::featuresOf(c), c.offsets,
                                             static_cast<short>(c.threshold), c.compareFirst);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(fout.shape[0], c.kept);
    EXPECT_EQ(recordBytesOf(fout), c.records);
  }
}

// Three positions [1, 3, 48] of si8 features 1, 2, 3 ...; the second scores
// 5, 1, 7 decide.
const Tensor threePositions = si8({1, 3, 48}, [] {
  std::vector<int> values;
  // The remainder keeps the values within si8, whose largest is 127: position 0 holds 0 to 47,
  // position 1 holds 48 to 95, and position 2 holds 96 to 99 and then 0 to 43.
  for (int i = 0; i < 144; ++i)
    values.push_back(i % 100);
  return values;
}());
// Two scores per position: (0, 5), (0, 1), (0, 7). With compareFirst false and a threshold of 2,
// positions 0 and 2 are kept and position 1 is dropped.
const Tensor threeScores = si16({6}, {0, 5, 0, 1, 0, 7});
const std::vector<long> noOffsets{0, 0};

// Gives the bytes of the kept rows with no header in front, for comparison with FilterOp's body.
// The checks are EXPECT because gtest's ASSERT macros return without a value and cannot be used in
// a function that returns one.
RecordByteList recordsAlone(long kept) {
  Tensor fout = si8({3, 64}, {});
  EXPECT_TRUE(FilterScore(fout, threeScores, threePositions, noOffsets, 2, false).succeeded);
  EXPECT_EQ(fout.shape[0], kept);
  return recordBytesOf(fout);
}

TEST(M30FilterOp, HeaderRecordsAndZeros) {
  Tensor fout = si8({256}, std::vector<int>(256, 9));
  Tensor base = si32({1}, {10});
  // The base of 10 is passed but addBaseCount is false, so the header must hold 2 and not 12.
  ASSERT_TRUE(FilterOp(fout, threeScores, threePositions, base, noOffsets, 2, false, false).succeeded);
  const RecordByteList bytes = recordBytesOf(fout);
  // 64-byte records, three body rows: bytes 0-3 count 2, 64-191 the records.
  RecordByteList expected(256, 0);
  expected[0] = 2;
  const RecordByteList records = recordsAlone(2);
  // The header takes one full row of 64 bytes although the count needs only four, so the records
  // start at byte 64. Two of them end at byte 192, and the third body row stays zero.
  std::copy(records.begin(), records.end(), expected.begin() + 64);
  EXPECT_EQ(bytes, expected);

  // The base count is added when asked; the flag changes nothing.
  for (bool flag : {false, true}) {
    // The same 256 bytes as rank 2: the layout follows the buffer's size, not its shape.
    Tensor counted = si8({4, 64}, {});
    ASSERT_TRUE(FilterOp(counted, threeScores, threePositions, base, noOffsets, 2, flag, true).succeeded);
    RecordByteList withBase = expected;
    withBase[0] = 12;
    EXPECT_EQ(recordBytesOf(counted), withBase);
  }
  // 70000 keeps its low 16 bits: 4464, above every score.
  Tensor none = si8({256}, {});
  ASSERT_TRUE(FilterOp(none, threeScores, threePositions, base, noOffsets, 70000, false, true).succeeded);
  RecordByteList onlyBase(256, 0);
  // Nothing is kept, so the header is 0 + 10 and the whole body is cleared.
  onlyBase[0] = 10;
  EXPECT_EQ(recordBytesOf(none), onlyBase);
}

TEST(M30FilterOp, ARefusedScanLeavesTheRowsAsTheCount) {
  Tensor fout = si16({128}, std::vector<int>(128, 9));
  Tensor base = si32({1}, {1});
  // si16 with C = 48: rows of 64 elements (128 bytes), one in the body.
  const LogicalResult result = FilterOp(fout, threeScores, si8({3, 48}, {}), base, noOffsets, 2, false, true);
  EXPECT_EQ(result.message, "fin must be at least rank of 3");
  RecordByteList expected(256, 0);
  // FilterOp does not leave fout alone when the scan is refused: the buffer is cleared and the
  // header takes the body's row count in place of a kept count. Here that is 1 row plus the base
  // of 1, which makes 2.
  expected[0] = 2;
  EXPECT_EQ(recordBytesOf(fout), expected);  // The same through the whole buffer, for a fin with an extent of -7.
  Tensor negative = si16({128}, std::vector<int>(128, 9));
  EXPECT_EQ(FilterOp(negative, threeScores, Tensor({1, 3, -7}, {3, 1, 1}, ElementType::si8, 0, nullptr), base,
                     noOffsets, 2, false, true)
                .message,
            "fin dimensions must not be negative");
}

// fin's extents are a host's, with data or without: a row of features
// whose bytes do not fit in 64 bits is refused before any is counted, and
// fout keeps its elements.
TEST(M30FilterOp, FeatureRowsPast64BitsAreRefused) {
  Tensor base = si32({1}, {1});
  // At two bytes an element, 2^62 channels need 2^63 bytes, one more than a signed 64-bit integer
  // holds. This fin also has rank 1, so the message shows that the size is checked before the scan
  // gets to refuse the rank.
  for (const long channels : {long{1} << 62, INT64_MAX}) {
    SCOPED_TRACE(channels);
    Tensor fout = si16({128}, std::vector<int>(128, 9));
    const Tensor fin({channels}, {2}, ElementType::si16, 0, nullptr);
    EXPECT_EQ(FilterOp(fout, threeScores, fin, base, noOffsets, 2, false, false).message, "fin has too many elements");
    EXPECT_EQ(recordBytesOf(fout), recordBytesOf(si16({128}, std::vector<int>(128, 9))));
  }
}

TEST(M30FilterOp, TheBodyBoundsTheRecords) {
  Tensor base = si32({1}, {0});
  // One body row for two records.
  Tensor oneRow = si8({128}, {});
  LogicalResult result = FilterOp(oneRow, threeScores, threePositions, base, noOffsets, 2, false, false);
  EXPECT_EQ(result.message, "fout holds 1 rows of 64 bytes, too few for 2 records of 64 bytes");
  RecordByteList expected(128, 0);
  // 128 bytes are a 64-byte header and one body row. The refused scan leaves that row count, 1, in
  // the header, and the body is zero: the first of the two records is not left behind.
  expected[0] = 1;
  EXPECT_EQ(recordBytesOf(oneRow), expected);

  // A header-only buffer works while nothing is kept.
  Tensor header = si8({64}, std::vector<int>(64, 9));
  // A threshold of 100 is above the scores 5, 1 and 7, so no body row is needed and the 64 header
  // bytes are enough. The same buffer fails below, where two records are kept.
  ASSERT_TRUE(FilterOp(header, threeScores, threePositions, base, noOffsets, 100, false, false).succeeded);
  EXPECT_EQ(recordBytesOf(header), RecordByteList(64, 0));
  EXPECT_FALSE(FilterOp(header, threeScores, threePositions, base, noOffsets, 2, false, false).succeeded);
}

Tensor nines(long count) { return si8({count}, std::vector<int>(static_cast<std::size_t>(count), 9)); }

TEST(M30FilterOp, RefusalsBeforeAnyWrite) {
  struct Case {
    std::string message;
    Tensor fout, baseCount;
    // baseCount is only required when this is true: the last two cases pass an absent one with
    // false and are refused for fout instead.
    bool addBaseCount;
  };
  const std::vector<Case> cases = {
      {"unknown element type: si32", si32({64}, std::vector<std::int32_t>(64, 9)), si32({1}, {0}), false},
      {"baseCount must hold a 32-bit count", nines(256), si32({0}, {}), true},
      {"baseCount must hold a 32-bit count", nines(256), si8({2}, {1, 2}), true},
      {"baseCount must hold a 32-bit count", nines(256), absent(), true},
      // Smaller than the header and one row of 64 bytes.
      {"fout holds 32 elements, fewer than the 64 of the header and one record row", nines(32), absent(), false},
      {"fout has no storage for its elements", Tensor({256}, {1}, ElementType::si8, 0, nullptr), absent(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor fout = c.fout;
    // The case without storage has no bytes to read, so only its message is compared. For the
    // others the bytes are taken before the call, as fout may share its storage with the case.
    const RecordByteList before = fout.storage ? recordBytesOf(fout) : RecordByteList{};
    Tensor baseCount = c.baseCount;
    const LogicalResult result =
        FilterOp(fout, threeScores, threePositions, baseCount, noOffsets, 2, false, c.addBaseCount);
    EXPECT_EQ(result.message, c.message);
    if (fout.storage) {
      EXPECT_EQ(recordBytesOf(fout), before);
    }
  }
}

TEST(M30FilterScore, RankFiveRepeatsTheHCoordinates) {
  const Tensor fin = si8({2, 1, 2, 1, 1}, {1, 2, 3, 4});
  Tensor fout = si8({4, 64}, {});
  const std::vector<long> offsets{100, 0};
  // Every first score is 1 against a threshold of 0, so all 4 positions are kept and record k
  // starts at byte 64 * k.
  ASSERT_TRUE(FilterScore(fout, si16({8}, {1, 1, 1, 1, 1, 1, 1, 1}), fin, offsets, 0, true).succeeded);
  ASSERT_EQ(fout.shape[0], 4);
  const RecordByteList bytes = recordBytesOf(fout);
  // Byte 4 of each record is the low byte of the H coordinate with its offset added. The third
  // axis has extent 2, so H runs 100, 101 and starts again at 100 for the next index of the first
  // axis.
  const RecordByteList h{bytes[4], bytes[68], bytes[132], bytes[196]};
  EXPECT_EQ(h, (RecordByteList{100, 101, 100, 101}));
  // Features follow from byte 16 of the record and run on across the leading axis, while H
  // repeats.
  const RecordByteList features{bytes[16], bytes[80], bytes[144], bytes[208]};
  EXPECT_EQ(features, (RecordByteList{1, 2, 3, 4}));
}

// fin's features lie in fout's bytes 32 to 47: the first record's zeros
// reach the second position's before they are copied.
TEST(M30FilterScore, FoutOverFinGetsTheRecordsOfSeparateBuffers) {
  std::vector<int> features;
  for (int i = 1; i <= 16; ++i)
    features.push_back(i);
  const Tensor score = si16({4}, {1, 1, 1, 1});
  Tensor apart = si8({2, 64}, {});
  ASSERT_TRUE(FilterScore(apart, score, si8({1, 2, 8}, features), noOffsets, 0, true).succeeded);
  std::vector<int> bytes(128, 0);
  std::copy(features.begin(), features.end(), bytes.begin() + 32);
  const Tensor buffer = si8({128}, bytes);
  Tensor fout({2, 64}, {64, 1}, ElementType::si8, 0, buffer.storage);
  // Both tensors use one storage: fout covers bytes 0 to 127, and fin's two positions lie at bytes
  // 32 to 39 and 40 to 47, inside the first record's row. The result can match the separate
  // buffers only if fin is not read after that row is written.
  const Tensor fin({1, 2, 8}, {16, 8, 1}, ElementType::si8, 32, buffer.storage);
  ASSERT_TRUE(FilterScore(fout, score, fin, noOffsets, 0, true).succeeded);
  EXPECT_EQ(recordBytesOf(fout), recordBytesOf(apart));
}

TEST(M30FilterScore, RefusalsInCheckOrderLeaveFoutAlone) {
  struct Case {
    std::string message;
    Tensor fout, score, fin;
    std::vector<long> offsets;
  };
  const Tensor fin = si8({1, 3, 48}, {});
  const std::vector<long> two{0, 0};
  const std::vector<Case> cases = {
      {"fout must be rank of 2", si8({3, 64, 1}, {}), threeScores, fin, two},
      {"fin must be at least rank of 3", si8({3, 64}, {}), threeScores, si8({3, 48}, {}), two},
      {"fin must be at least rank of 3", si8({3, 64}, {}), threeScores, absent(), two},
      {"fout must be rank of 2", si8({}, {}), threeScores, fin, two},
      {"unknown element type: ui8", codectest::ui8({3, 64}, {}), threeScores, fin, two},
      {"unknown element type: si32", si8({3, 64}, {}), threeScores, si32({1, 3, 48}, {}), two},
      {"unknown element type: si8", si8({3, 64}, {}), si8({6}, {}), fin, two},
      {"score must hold two values per position of fin", si8({3, 64}, {}), si16({5}, {}), fin, two},
      {"offsets must hold two values", si8({3, 64}, {}), threeScores, fin, {}},
      // A negative extent is refused, not walked with a null feature row.
      {"fin dimensions must not be negative", si8({3, 64}, {}), threeScores,
       Tensor({1, 3, -7}, {3, 1, 1}, ElementType::si8, 0, nullptr), two},
      {"fout holds 2 rows of 64 bytes, too few for 3 records of 64 bytes", si8({2, 64}, {}),
       si16({6}, {1, 1, 1, 1, 1, 1}), fin, two},
      {"fout holds 3 rows of 32 bytes, too few for 3 records of 64 bytes", si8({3, 32}, {}),
       si16({6}, {1, 1, 1, 1, 1, 1}), fin, two},
      // No position, but a record or row length past 64 bits: refused, not wrapped.
      {"fin has too many elements", si8({3, 64}, {}), threeScores,
       Tensor({0, 1, 0x7FFFFFFFFFFFFFFF}, {1, 1, 1}, ElementType::si8, 0, nullptr), two},
      {"fout has too many elements", Tensor({0, long{1} << 62}, {1, 1}, ElementType::si16, 0, nullptr), threeScores,
       si8({0, 1, 8}, {}), two},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor fout = c.fout;
    const LogicalResult result = FilterScore(fout, c.score, c.fin, c.offsets, 0, true);
    EXPECT_EQ(result.message, c.message);
    // A scan that succeeds sets this extent to the number kept, so an unchanged value shows that
    // the refusal came before fout was cut.
    EXPECT_EQ(fout.shape[0], c.fout.shape[0]);
  }
}

TEST(M30FilterScoreTrace, AKeptPositionLogsItsCount) {
  const Tensor fin = si8({1, 3, 2}, {1, 2, 3, 4, -5, 6});
  Tensor plain = si8({3, 64}, {});
  ASSERT_TRUE(FilterScore(plain, threeScores, fin, noOffsets, 2, false).succeeded);
  Tensor traced = si8({3, 64}, {});
  // The trace point names a position by its H and W indices, here the third one. Its count line
  // says 2 because position 1 was dropped, and the count already includes the traced position.
  TraceAt trace({0, 2});
  ASSERT_TRUE(FilterScore(traced, threeScores, fin, noOffsets, 2, false).succeeded);
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{"curScore = 0, 7", "thisH = 0 + 0", "thisW = 0 + 2",
                                                     "curFin = [-5,6]", "cur cnt = 2"}));
  EXPECT_EQ(recordBytesOf(traced), recordBytesOf(plain));
}

TEST(M30FilterOpByName, TheRegisteredOpFillsTheHostsBuffer) {
  std::vector<std::int8_t> features(144);
  // The same values as threePositions, so the records FilterScore makes from that tensor are the
  // expected body here.
  for (std::size_t i = 0; i < features.size(); ++i)
    features[i] = static_cast<std::int8_t>(i % 100);
  host::HostArray fin = host::HostArray::of<std::int8_t>(ElementType::si8, {1, 3, 48}, features);
  host::HostArray score = host::HostArray::of<std::int16_t>(ElementType::si16, {6}, {0, 5, 0, 1, 0, 7});
  // The base count is ui32 here and si32 in the tests above; both are read as the 32-bit count.
  host::HostArray base = host::HostArray::of<std::uint32_t>(ElementType::ui32, {1}, {10});
  host::HostArray fout = host::HostArray::of<std::int8_t>(ElementType::si8, {256}, std::vector<std::int8_t>(256, 9));
  const host::Result result = host::runImplOnly(
      "m30::FilterOp", fout,
      {score.value(), fin.value(), base.value(), host::array(ude::TypeTag::Int64Array, noOffsets), host::int64(2),
       host::boolean(false), host::boolean(true)});
  ASSERT_TRUE(result.success) << result.message;
  const std::vector<std::uint8_t> bytes = fout.elements<std::uint8_t>();
  EXPECT_EQ(bytes[0], 12);
  const RecordByteList records = recordsAlone(2);
  EXPECT_EQ(RecordByteList(bytes.begin() + 64, bytes.begin() + 192), records);
  // Byte 200 lies in the third body row, bytes 192 to 255, which no record fills: the 9 put there
  // must have been cleared.
  EXPECT_EQ(bytes[200], 0);
}

} // namespace
