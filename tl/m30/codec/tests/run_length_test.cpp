// The current unit's run-length stream: worked streams bit for bit, round
// trips, the post-processing of pairs, the refusals in check order and the
// trace lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "kxtl/m30/codec.h"

namespace {

using namespace m25test;
using codectest::sparseCopy;
using codectest::ui16;
using codectest::ui32;
using codectest::ui8;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::RlePostProcess;
using kxtl::m30::intrinsic::RunLengthDecode;
using kxtl::m30::intrinsic::RunLengthEncode;
using kxtl::m30::intrinsic::RunLengthEncodePostProcess;
using Ints = std::vector<int>;

// Widened to int so that a stream compares directly with an Ints list. Counts above 127 read back
// as negative numbers here.
std::vector<int> si8Values(const Tensor &tensor) {
  const std::vector<std::int8_t> values = valuesOf<std::int8_t>(tensor);
  return Ints(values.begin(), values.end());
}
std::vector<int> si16Values(const Tensor &tensor) {
  const std::vector<std::int16_t> values = valuesOf<std::int16_t>(tensor);
  return Ints(values.begin(), values.end());
}

// A stream is a header block of A elements, whose first 32 bits hold the number of pairs, then
// value and count pairs, then zeros. Its length allows for the worst case, every element a run of
// its own: A x (ceil(2n / A) + 1).
TEST(M30RunLength, WorkedStreamsBitForBit) {
  Tensor fout;
  // Only the type is set: the encoder compares it with fin's before it gives fout a shape and
  // storage.
  fout.type = ElementType::si8;
  // Two runs, so the header is 2, 0, 0, 0 and the pairs (5, 3) and (0, 2) start at element 4. The
  // length is 4 x (ceil(10 / 4) + 1) = 16, which leaves eight zeros at the end.
  ASSERT_TRUE(RunLengthEncode(fout, si8({5}, {5, 5, 5, 0, 0}), 4).succeeded);
  EXPECT_EQ(si8Values(fout), (Ints{2, 0, 0, 0, 5, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));

  // si16: the count takes elements 0 and 1; L = 2 x (3 + 1).
  Tensor wide = si16({8}, Ints(8, 9));
  // The tensor starts full of nines and already has the right length, so the zeros at the end show
  // that the encoder clears what the pairs do not fill.
  ASSERT_TRUE(RunLengthEncode(wide, si16({3}, {-1, -1, 300}), 2).succeeded);
  EXPECT_EQ(si16Values(wide), (Ints{2, 0, -1, 2, 300, 1, 0, 0}));

  // A long run is split at the cap, the header counts both pairs.
  Tensor capped;
  capped.type = ElementType::si8;
  // A count has eight bits here, so 300 is split into 255 and 45. As si8 the count 255 reads back
  // as -1.
  ASSERT_TRUE(RunLengthEncode(capped, si8({300}, Ints(300, -7)), 4).succeeded);
  const Ints stream = si8Values(capped);
  EXPECT_EQ(Ints(stream.begin(), stream.begin() + 8), (Ints{2, 0, 0, 0, -7, -1, -7, 45}));
}

// What happens to fout depends on its extent against the stream length, 16 here: a longer one is
// cut in place, a shorter one gets new storage, and an exact one keeps its storage and strides.
TEST(M30RunLength, FoutIsCutReplacedOrKept) {
  const Tensor fin = si8({5}, {5, 5, 5, 0, 0});
  Tensor large = si8({100}, Ints(100, 9));
  // Tensor copies share storage through this handle, so holding it lets the test tell a cut from a
  // replacement and look past the new end.
  const auto storage = large.storage;
  ASSERT_TRUE(RunLengthEncode(large, fin, 4).succeeded);
  EXPECT_EQ(large.shape[0], 16);
  EXPECT_EQ(large.storage, storage);
  // Elements past the stream keep their values.
  EXPECT_EQ(static_cast<const std::int8_t *>(storage->data)[16], 9);

  Tensor small = si8({10}, {});
  const auto old = small.storage;
  ASSERT_TRUE(RunLengthEncode(small, fin, 4).succeeded);
  EXPECT_EQ(small.shape[0], 16);
  // The old handle is still held, so a new block cannot reuse its address and make this comparison
  // fail by chance.
  EXPECT_NE(small.storage, old);
  EXPECT_EQ(si8Values(small), (Ints{2, 0, 0, 0, 5, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));

  // A non-dense fout and fin: the stream lands in fout's own layout.
  Tensor spread = sparseCopy<std::int8_t>(si8({16}, Ints(16, 9)));
  ASSERT_TRUE(RunLengthEncode(spread, sparseCopy<std::int8_t>(fin), 4).succeeded);
  EXPECT_EQ(spread.strides[0], 2);
  EXPECT_EQ(si8Values(spread), (Ints{2, 0, 0, 0, 5, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Decoding takes the block length used for encoding, because that is where the pairs start; the
// stream does not record it. With 5 the 32-bit count leaves one unused si8 element before the
// pairs, and with 16 it leaves twelve.
TEST(M30RunLength, StreamsRoundTrip) {
  const Ints values{4, 4, -3, -3, -3, 0, 7, 7, 7, 7, 1};
  for (long blockLength : {4L, 5L, 16L}) {
    Tensor stream = si8({1}, {});
    const Tensor fin = si8({11}, values);
    // A stream of one element is always too short, so each pass also has the encoder replace it.
    ASSERT_TRUE(RunLengthEncode(stream, fin, blockLength).succeeded);
    Tensor back = si8({11}, {});
    ASSERT_TRUE(RunLengthDecode(back, stream, blockLength).succeeded);
    EXPECT_EQ(si8Values(back), values);
  }
  Tensor wide = si16({1}, {});
  // 70000 is more than a 16-bit count can hold, so the run takes more than one pair and the
  // decoder has to join them again, here into an output with gaps between its elements.
  const Ints long16(70000, 3);
  ASSERT_TRUE(RunLengthEncode(wide, si16({70000}, long16), 2).succeeded);
  Tensor back = sparseCopy<std::int16_t>(si16({70000}, {}));
  ASSERT_TRUE(RunLengthDecode(back, wide, 2).succeeded);
  EXPECT_EQ(si16Values(back), long16);
}

// The stream is cleared before the runs are read, and a long first run
// expands past the pairs after it: an output an element after its input
// still gives the separate result.
TEST(M30RunLength, AnOutputAnElementAfterItsInputGivesWhatSeparateBuffersGive) {
  // Encoded with a block length of 4, this gives the pairs (5, 20) at elements 4 and 5 and (9, 3)
  // at 6 and 7. With the output one element further on, its element 5 lies on stream element 6, so
  // expanding the first run in place would destroy the second pair.
  Ints longFirst(20, 5);
  longFirst.insert(longFirst.end(), 3, 9);
  for (const Ints &values : {Ints{4, 4, -3, -3, -3, 0, 7, 7, 7, 7, 1}, longFirst})
    for (long blockLength : {4L, 5L, 16L}) {
      SCOPED_TRACE(blockLength);
      const long n = static_cast<long>(values.size());
      const Tensor fin = si8({n}, values);
      // The exact stream length matters: a shorter fout would be replaced by new storage and would
      // no longer overlap fin. For n = 11 and a block length of 5 it is 5 x (ceil(22 / 5) + 1) =
      // 30.
      const long length = blockLength * ((2 * n + blockLength - 1) / blockLength + 1);
      codectest::expectAsSeparateBuffers(
          codectest::laidOver(fin, {length}, ElementType::si8, 1),
          [blockLength](Tensor &fout, const Tensor &in) { return RunLengthEncode(fout, in, blockLength); });
      // The decoder's input is built in storage of its own first, so that the second check does
      // not depend on the overlapping encode.
      Tensor stream = si8({1}, {});
      ASSERT_TRUE(RunLengthEncode(stream, fin, blockLength).succeeded);
      codectest::expectAsSeparateBuffers(
          codectest::laidOver(stream, {n}, ElementType::si8, 1),
          [blockLength](Tensor &fout, const Tensor &in) { return RunLengthDecode(fout, in, blockLength); });
    }
}

// The argument is the block length for the encoder and the element of the first pair for the
// decoder, which are the same number for a matching stream.
struct StreamRefusal {
  std::string message;
  Tensor fout, fin;
  long argument;
};

// A refusal must leave fout as it was: the same storage with the same bytes.
void expectRefusals(const std::vector<StreamRefusal> &cases, bool encode) {
  for (const StreamRefusal &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor fout = c.fout;
    // The bytes are copied out before the call because fout shares its storage with the case, so a
    // stray write would change both. An absent fout has no bytes to copy.
    const std::vector<std::uint8_t> before = fout.hasData() ? codectest::bytesOf(fout) : std::vector<std::uint8_t>{};
    const LogicalResult result =
        encode ? RunLengthEncode(fout, c.fin, c.argument) : RunLengthDecode(fout, c.fin, c.argument);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(fout.storage, c.fout.storage);
    if (fout.hasData()) {
      EXPECT_EQ(codectest::bytesOf(fout), before);
    }
  }
}

TEST(M30RunLength, EncoderRefusalsInCheckOrder) {
  const std::string rank = "invalid rank. fout and fin should have same rank 1";
  const std::string types = "The ElementType of fin should be in [si8, si16]";
  const Tensor fin = si8({4}, {1, 1, 2, 2});
  // A ui8 fout has the width of an si8 fin, so it passes the width check and is refused by its
  // type alone. In the last row four elements need one block of pairs and one header block, 2 x
  // 2^62 = 2^63 elements, which is past the largest signed 64-bit number.
  expectRefusals(
      {
          {rank, si8({2, 8}, {}), fin, 4},
          {types, si8({16}, {}), absent(), 4},
          {rank, si8({16}, {}), si8({2, 2}, {}), 4},
          {types, si8({16}, {}), ui8({4}, {}), 4},
          {"fin and fout type must be identical bitwidth", si16({16}, {}), fin, 4},
          {"fin and fout type must be identical bitwidth", absent(), fin, 4},
          {"unknown element type: ui8", ui8({16}, {}), fin, 4},
          {"fin has no elements to encode", si8({16}, {}), si8({0}, {}), 4},
          // The header block holds the 32-bit count: 4 bytes.
          {"A must be at least 4 for si8: the header block holds the pair count", si8({16}, {}), fin, 3},
          {"A must be at least 2 for si16: the header block holds the pair count", si16({16}, {}),
           si16({4}, {}), 1},
          {"A must be at least 4 for si8: the header block holds the pair count", si8({16}, {}), fin, -8},
          {"fout has too many elements", si8({16}, {}), fin, 1L << 62},
      },
      true);
}

TEST(M30RunLength, DecoderRefusalsInCheckOrder) {
  const std::string rank = "invalid rank. fout and fin should have same rank 1";
  const std::string foutTypes = "The ElementType of fout should be in [si8, si16]";
  const std::string widths = "fin and fout type must be identical bitwidth";
  // Two pairs (5, 3), (0, 2) from element 4.
  const Tensor stream = si8({8}, {2, 0, 0, 0, 5, 3, 0, 2});
  // Rows with two faults fix the order: fin's rank is reported before an absent fout's type, and a
  // ui8 fout's type before the width of an absent fin. Three pairs from element 4 would end at
  // element 10 of 8, and the runs 3 and 2 expand to 5 elements, one more than fout has.
  expectRefusals(
      {
          {foutTypes, absent(), si8({8}, {}), 4},
          {rank, absent(), si8({2, 4}, {}), 4},
          {rank, si8({2, 4}, {}), stream, 4},
          {widths, si8({5}, {}), absent(), 4},
          {foutTypes, ui8({5}, {}), absent(), 4},
          {rank, si8({5}, {}), si8({2, 4}, {}), 4},
          {foutTypes, ui8({5}, {}), stream, 4},
          {widths, si16({5}, {}), stream, 4},
          {"unknown element type: ui8", si8({5}, {}), ui8({8}, {}), 4},
          {"fin is too short for its pair count", si8({5}, {}), si8({3}, {2, 0, 0}), 4},
          // The header asks for more pairs than the stream holds.
          {"fin holds 8 elements, too few for 3 pairs from element 4", si8({5}, {}),
           si8({8}, {3, 0, 0, 0, 5, 3, 0, 2}), 4},
          {"fin holds 8 elements, too few for 2 pairs from element -1", si8({5}, {}), stream, -1},
          {"the pairs expand to 5 elements, more than the 4 of fout", si8({4}, {}), stream, 4},
      },
      false);
}

// The incoming row count of encodeData stands for the number of input elements. If the last value
// is 0, its count becomes that number less the other runs; a pair left with 0 is dropped, and the
// rows are cut to the pairs that remain.
TEST(M30RlePostProcess, TheLastRunOfZerosIsCutToTheInput) {
  struct Case {
    const char *name;
    Ints stream;
    std::vector<unsigned> rows;
    long count;
  };
  // Stream of pairs from element 4 (A = 4) into a [5, 2] encodeData.
  for (const Case &c : {Case{"cut to 2", {2, 0, 0, 0, 5, 3, 0, 7}, {5, 3, 0, 2}, 2},
                        Case{"cut to nothing", {2, 0, 0, 0, 5, 5, 0, 5}, {5, 5}, 1},
                        Case{"a last value other than 0 stays", {2, 0, 0, 0, 0, 3, 5, 9}, {0, 3, 5, 9}, 2}}) {
    SCOPED_TRACE(c.name);
    Tensor encodeData = ui8({5, 2}, std::vector<unsigned>(10, 77));
    Tensor count = ui32({1}, {0});
    ASSERT_TRUE(RlePostProcess(count, encodeData, si8({8}, c.stream), 4).succeeded);
    EXPECT_EQ(encodeData.shape[0], c.count);
    // Read through the cut shape, so the rows hold just the kept pairs and none of the filler.
    const std::vector<std::uint8_t> rows = valuesOf<std::uint8_t>(encodeData);
    EXPECT_EQ(std::vector<unsigned>(rows.begin(), rows.end()), c.rows);
    EXPECT_EQ(valuesOf<std::uint32_t>(count)[0], static_cast<std::uint32_t>(c.count));
  }
  // si16 streams fill ui16 rows, si64 counts take the number.
  Tensor wide = codectest::sparseCopy<std::uint16_t>(ui16({4, 2}, {}));
  Tensor count = si64({1}, {0});
  // The header takes two si16 elements. The value -1 keeps its bits and reads as 65535, and four
  // input elements less a run of 1 leave 3 of the 9 zeros.
  ASSERT_TRUE(RlePostProcess(count, wide, si16({6}, {2, 0, -1, 1, 0, 9}), 2).succeeded);
  EXPECT_EQ(valuesOf<std::uint16_t>(wide), (std::vector<std::uint16_t>{65535, 1, 0, 3}));
  EXPECT_EQ(valuesOf<std::int64_t>(count)[0], 2);
}

// Pairs copied ahead of those still to be read: encodeData a row past the
// first pair gives what separate buffers give, and a count over encodeData
// is refused as outputs that meet.
TEST(M30RlePostProcess, EncodeDataOverTheStreamGivesWhatSeparateBuffersGive) {
  const Tensor stream = si8({10}, {3, 0, 0, 0, 5, 3, 7, 2, 0, 4});
  // With a shift of 1 the first rows land on the header, so the pair count has to be read before
  // they are written. With 6 the first row lands on the second pair, which a plain forward copy
  // would then read back wrongly.
  for (const std::int64_t shift : {1, 6}) {
    SCOPED_TRACE(shift);
    codectest::expectAsSeparateBuffers(codectest::laidOver(stream, {9, 2}, ElementType::ui8, shift),
                                       [](Tensor &encodeData, const Tensor &fin) {
                                         Tensor count = ui32({1}, {});
                                         return RlePostProcess(count, encodeData, fin, 4);
                                       });
  }
  Tensor encodeData = ui8({9, 2}, {});
  // This count is a view of bytes 4 to 7 of encodeData's storage.
  Tensor count({1}, {4}, ElementType::ui32, 4, encodeData.storage);
  EXPECT_EQ(RlePostProcess(count, encodeData, stream, 4).message,
            "(Impl invoke) The output params: The 1-th parameter shares bytes with the 0-th output");
  EXPECT_EQ(valuesOf<std::uint8_t>(encodeData), std::vector<std::uint8_t>(18, 0));
}

TEST(M30RlePostProcess, RefusalsInCheckOrderWriteNothing) {
  const Tensor stream = si8({8}, {2, 0, 0, 0, 5, 3, 0, 7});
  struct Case {
    std::string message;
    Tensor count, encodeData, fin;
    long offset;
  };
  // Each row departs from a call that would succeed. A header of zeros is refused because there
  // would be no last pair to look at, and two pairs from element 5 would end at element 9 of 8.
  const std::vector<Case> cases = {
      {"invalid rank. fin should have rank 1", ui32({1}, {}), ui8({5, 2}, {}), si8({2, 4}, {}), 4},
      {"invalid rank. encodeData should have rank 2", ui32({1}, {}), ui8({10}, {}), stream, 4},
      {"unknown element type: ui8", ui32({1}, {}), ui8({5, 2}, {}), ui8({8}, {}), 4},
      {"invalid rank. encodeData should have rank 2", ui32({1}, {}), absent(), stream, 4},
      {"encodeData last axis must be 2", ui32({1}, {}), ui8({5, 3}, {}), stream, 4},
      {"fin and encodeData type must be identical bitwidth", ui32({1}, {}), ui16({5, 2}, {}), stream, 4},
      {"unknown element type: si32", si32({1}, {}), ui8({5, 2}, {}), stream, 4},
      {"fin is too short for its pair count", ui32({1}, {}), ui8({5, 2}, {}), si8({2}, {}), 0},
      {"fin holds 0 pairs, at least 1 is needed", ui32({1}, {}), ui8({5, 2}, {}), si8({8}, {}), 4},
      {"encodeData has 1 rows, too few for 2 pairs", ui32({1}, {}), ui8({1, 2}, {}), stream, 4},
      {"fin holds 8 elements, too few for 2 pairs from element 5", ui32({1}, {}), ui8({5, 2}, {}), stream, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor count = c.count;
    Tensor encodeData = c.encodeData;
    const LogicalResult result = RlePostProcess(count, encodeData, c.fin, c.offset);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    // The cut of the rows is part of the output too, so a refusal must not have shortened them.
    EXPECT_EQ(encodeData.shape[0], c.encodeData.shape[0]);
    EXPECT_EQ(valuesOf<std::uint8_t>(count)[0], 0);
  }
}

// Here the caller gives the number of zeros to take off, and the pairs keep their shape: a zero
// run trimmed to nothing stays in place with a count of 0, and only newCount leaves it out.
TEST(M30RunLengthEncodePostProcess, TrimsAZeroRunAndAlwaysWritesTheCount) {
  struct Case {
    const char *name;
    std::vector<unsigned> pairs;
    unsigned long trim;
    std::vector<unsigned> after;
    std::uint32_t newCount;
  };
  for (const Case &c : {Case{"a zero run trimmed away", {5, 2, 0, 4}, 4, {5, 2, 0, 0}, 1},
                        Case{"a zero run shortened", {5, 2, 0, 4}, 1, {5, 2, 0, 3}, 2},
                        // The count of a last value other than 0 is still written.
                        Case{"another last value", {5, 2, 7, 4}, 4, {5, 2, 7, 4}, 2}}) {
    SCOPED_TRACE(c.name);
    Tensor pairs = sparseCopy<std::uint8_t>(ui8({2, 2}, c.pairs));
    // Starts at 99, which no case expects, so a count that is never written shows up.
    Tensor newCount = ui32({1}, {99});
    ASSERT_TRUE(RunLengthEncodePostProcess(newCount, pairs, ui32({1}, {2}), c.trim).succeeded);
    const std::vector<std::uint8_t> after = valuesOf<std::uint8_t>(pairs);
    EXPECT_EQ(std::vector<unsigned>(after.begin(), after.end()), c.after);
    EXPECT_EQ(valuesOf<std::uint32_t>(newCount)[0], c.newCount);
  }
  Tensor wide = ui16({1, 2}, {0, 3});
  Tensor newCount = ui32({1}, {99});
  // 3 - 5 wraps to 65534 in sixteen bits. That is not 0, so the pair is still counted.
  ASSERT_TRUE(RunLengthEncodePostProcess(newCount, wide, ui32({1}, {1}), 5).succeeded);
  EXPECT_EQ(valuesOf<std::uint16_t>(wide), (std::vector<std::uint16_t>{0, 65534}));
  EXPECT_EQ(valuesOf<std::uint32_t>(newCount)[0], 1u);
}

// The new count is written after the pairs: over their bytes it is refused
// as outputs that meet.
TEST(M30RunLengthEncodePostProcess, ANewCountOverThePairsIsRefused) {
  Tensor pairs = ui8({2, 2}, {5, 2, 0, 4});
  // One ui32 at offset 0 covers all four bytes of the pairs.
  Tensor newCount({1}, {4}, ElementType::ui32, 0, pairs.storage);
  EXPECT_EQ(RunLengthEncodePostProcess(newCount, pairs, ui32({1}, {2}), 1).message,
            "(Impl invoke) The output params: The 1-th parameter shares bytes with the 0-th output");
  EXPECT_EQ(valuesOf<std::uint8_t>(pairs), (std::vector<std::uint8_t>{5, 2, 0, 4}));
}

TEST(M30RunLengthEncodePostProcess, RefusalsWriteNothing) {
  struct Case {
    std::string message;
    Tensor newCount, pairs, count;
  };
  const Tensor pairs = ui8({2, 2}, {5, 2, 0, 4});
  const std::vector<Case> cases = {
      {"unknown element type: ui8", ui32({1}, {}), pairs, ui8({1}, {2})},
      {"count has no storage for its elements", ui32({1}, {}), pairs,
       Tensor({1}, {4}, ElementType::ui32, 0, nullptr)},
      {"unknown element type: si8", ui32({1}, {}), si8({2, 2}, {}), ui32({1}, {2})},
      {"unknown element type: si64", si64({1}, {}), pairs, ui32({1}, {2})},
      {"newCount has no storage for its elements", Tensor({1}, {4}, ElementType::ui32, 0, nullptr), pairs,
       ui32({1}, {2})},
      {"count holds 0 pairs, at least 1 is needed", ui32({1}, {}), pairs, ui32({1}, {0})},
      {"pairs holds 4 elements, too few for 3 pairs", ui32({1}, {}), pairs, ui32({1}, {3})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor newCount = c.newCount;
    // Made afresh for each case, since target shares its storage and a write in one case would
    // carry over to the next.
    Tensor held = ui8({2, 2}, {5, 2, 0, 4});
    Tensor target = c.pairs.type == ElementType::ui8 ? held : c.pairs;
    const LogicalResult result = RunLengthEncodePostProcess(newCount, target, c.count, 4);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(valuesOf<std::uint8_t>(held), (std::vector<std::uint8_t>{5, 2, 0, 4}));
  }
}

// The coordinate picks an element of fin, and the lines name elements of fout counted from the
// start of the stream, so the first pair is at 4 and 5, after the header block.
TEST(M30RunLengthTrace, CoordinatesAreElementsOfTheStream) {
  const Tensor fin = si8({3}, {7, 7, 3});
  // Element 1 repeats the 7 and raises its count to 2. Element 2 opens a new pair, so the finished
  // pair is listed before the new one at 6 and 7. Element 5 is past the end of fin and gives no
  // lines.
  const std::vector<std::pair<std::vector<long>, std::vector<std::string>>> cases = {
      {{1}, {"val = fin[1] // 7", "append to:", " fout[4] = 7", " fout[5]++ // 2"}},
      {{2},
       {"val = fin[2] // 3", "emplace new fout! previous fout:", " fout[4] = 7", " fout[5] = 2",
        "emplace new fout! previous fout:", " fout[6] = 3", " fout[7] = 1"}},
      {{5}, {}},
  };
  for (const auto &[point, lines] : cases) {
    // Encoded before the trace is set up, as the reference that shows tracing does not change the
    // stream.
    Tensor plain = si8({12}, {});
    ASSERT_TRUE(RunLengthEncode(plain, fin, 4).succeeded);
    Tensor traced = si8({12}, {});
    TraceAt trace(point);
    ASSERT_TRUE(RunLengthEncode(traced, fin, 4).succeeded);
    EXPECT_EQ(trace.lines(), lines);
    EXPECT_EQ(si8Values(traced), si8Values(plain));
  }
}

} // namespace
