/*
 * Runs the run-length encoder and the post-processing of value and count pairs on small tensors,
 * and compares the rows with ones worked out by hand. An encoder result comes from a config call
 * on an empty output, an allocation of one row per input element, and the kernel, which shrinks
 * the row extent to what it wrote. Kernel refusals are tested by comparing the output's storage
 * bytes before and after the call, so the message and the untouched output are checked together.
 * Further tests cover the trace lines and what the configs refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "kxtl/korvane/features.h"

namespace kxtl::korvane {
namespace {

using namespace test;

// The rows written, as (value, count) pairs of the output's width.
template <typename Word>
std::vector<std::vector<long>> rowsOf(const Tensor &fout) {
  std::vector<std::vector<long>> rows;
  const std::vector<Word> words = readElements<Word>(fout);
  for (std::size_t i = 0; i + 1 < words.size(); i += 2)
    rows.push_back({static_cast<long>(words[i]), static_cast<long>(words[i + 1])});
  return rows;
}

template <typename Data>
Tensor encoded(const std::vector<Data> &values, ElementType type) {
  const Tensor fin = makeTensor<Data>({static_cast<long>(values.size())}, type, values);
  Tensor fout;
  EXPECT_TRUE(RunLengthEncodeConfig(fout, fin).succeeded);
  // The number of runs is not known before the data is read, so the config gives the extent as a
  // negated bound: four values give -4.
  EXPECT_EQ(fout.shape[0], -static_cast<long>(values.size()));
  // One row per value is the worst case, when no neighbours are equal, so the kernel cannot run
  // out of rows.
  fout = allocateContiguousTensor({static_cast<long>(values.size()), 2}, fout.type);
  const LogicalResult result = RunLengthEncode(fout, fin);
  EXPECT_TRUE(result.succeeded) << result.message;
  return fout;
}

TEST(RunLengthEncode, WorkedRunsAndCaps) {
  using Rows = std::vector<std::vector<long>>;
  const Tensor small = encoded<std::int8_t>({5, 5, 5, -2}, ElementType::si8);
  EXPECT_EQ(small.type, ElementType::ui8);
  EXPECT_EQ(small.getShape().vec(), (std::vector<long>{2, 2}));
  // The output is unsigned, so -2 is written as 256 - 2 = 254.
  EXPECT_EQ(rowsOf<std::uint8_t>(small), (Rows{{5, 3}, {254, 1}}));
  EXPECT_EQ(rowsOf<std::uint8_t>(encoded(std::vector<std::int8_t>(300, 7), ElementType::si8)),
            (Rows{{7, 255}, {7, 45}}));
  // 255 equal values just fill one row; the 256 values below need a second one with count 1. The
  // value -1 reads as 255 too.
  EXPECT_EQ(rowsOf<std::uint8_t>(encoded(std::vector<std::int8_t>(255, -1), ElementType::si8)), (Rows{{255, 255}}));
  EXPECT_EQ(rowsOf<std::uint8_t>(encoded(std::vector<std::int8_t>(256, 0), ElementType::si8)),
            (Rows{{0, 255}, {0, 1}}));
  EXPECT_EQ(rowsOf<std::uint8_t>(encoded<std::int8_t>({1, 2, 3}, ElementType::si8)), (Rows{{1, 1}, {2, 1}, {3, 1}}));
  // si16 counts go to 65535 before a run is split.
  const Tensor wide = encoded(std::vector<std::int16_t>(65537, -300), ElementType::si16);
  EXPECT_EQ(wide.type, ElementType::ui16);
  // 65536 - 300 = 65236 is the unsigned reading of the value, and 65537 values split into 65535
  // and 2.
  EXPECT_EQ(rowsOf<std::uint16_t>(wide), (Rows{{65236, 65535}, {65236, 2}}));
}

TEST(RunLengthEncode, EmptyFinGivesNoRow) {
  const Tensor fin = makeTensor<std::int8_t>({0}, ElementType::si8, {});
  // The output starts with one row, so the extent of 0 below shows that the kernel sets it even
  // when there is nothing to encode.
  Tensor fout = filledBytes({1, 2}, ElementType::ui8, 0x5A);
  ASSERT_TRUE(RunLengthEncode(fout, fin).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{0, 2}));
}

TEST(RunLengthEncode, MessagesInCheckOrderNothingWritten) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    std::string message;
  };
  // Filled with ones, so four elements form a single run. The case without storage therefore asks
  // for 1 row, not 4.
  auto si8 = [](std::vector<long> shape) { return filledBytes(shape, ElementType::si8, 1); };
  const std::vector<Case> cases = {
      {"width", filledBytes({4, 2}, ElementType::ui16, 0x5A), si8({4}),
       "fin and fout type must be identical bitwidth"},
      {"fin type", filledBytes({4, 2}, ElementType::ui8, 0x5A), filledBytes({4}, ElementType::ui8, 1),
       "fin should be in [si8, si16]"},
      {"fin rank", filledBytes({4, 2}, ElementType::ui8, 0x5A), si8({2, 2}), "fin must have rank of 1, got 2"},
      {"fout rank", filledBytes({8}, ElementType::ui8, 0x5A), si8({4}), "fout must have rank of 2"},
      {"fout last axis", filledBytes({4, 3}, ElementType::ui8, 0x5A), si8({4}), "fout last axis must be 2"},
      // Four different values need four rows.
      {"too few rows", filledBytes({3, 2}, ElementType::ui8, 0x5A),
       makeTensor<std::int8_t>({4}, ElementType::si8, {1, 2, 3, 4}), "fout has no room for 4 rows"},
      {"fout without storage", shapeOnly({4, 2}, ElementType::ui8), si8({4}), "fout has no room for 1 rows"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = RunLengthEncode(fout, c.fin);
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
    EXPECT_EQ(fout.getShape().vec(), c.fout.getShape().vec()) << c.label;
  }
}

TEST(RunLengthEncode, TraceLinesOfOneElement) {
  const Tensor fin = makeTensor<std::int8_t>({3}, ElementType::si8, {4, 4, 9});
  auto traced = [&](std::vector<long> point) {
    Tracing tracing(point);
    Tensor fout = allocateContiguousTensor({3, 2}, ElementType::ui8);
    EXPECT_TRUE(RunLengthEncode(fout, fin).succeeded);
    EXPECT_EQ(rowsOf<std::uint8_t>(fout), (std::vector<std::vector<long>>{{4, 2}, {9, 1}}));
    return tracing.lines();
  };
  EXPECT_EQ(traced({0}), (std::vector<std::string>{"val = fin[0] // 4", "append to:", " fout[0,0] = 4",
                                                   " fout[0,1]++ // 1"}));
  // Element 2 differs from the run before it, so the finished row {4, 2} is printed first. It is
  // also the last element, so its own row {9, 1} is printed when the input ends.
  EXPECT_EQ(traced({2}), (std::vector<std::string>{"val = fin[2] // 9", "emplace new fout! previous fout:",
                                                   " fout[0,0] = 4", " fout[0,1] = 2",
                                                   "emplace new fout! previous fout:", " fout[1,0] = 9",
                                                   " fout[1,1] = 1"}));
  // fin has one dimension, so a point with two coordinates names no element and nothing is logged.
  EXPECT_TRUE(traced({0, 0}).empty());
}

struct PostCase {
  const char *label;
  std::vector<std::uint8_t> fin;
  // Row capacity of the output, which may be smaller than the pair count in the header.
  long rows;
  // Number of elements the pairs stand for in total; a last pair with value 0 gets its count from
  // it.
  long dataLen;
  // Index in fin, in elements and not bytes, where the first pair starts.
  long pairOffset;
  std::vector<std::vector<long>> expected;
};

// A last pair with value 0 gets dataLen minus the counts before it. In the first case 9 becomes 10
// - 4 = 6; in the second 10 - 10 = 0 drops the pair; a last value of 5 keeps its 9. A header of 3
// with two output rows yields two pairs. In the wrapping case 5 - 8 = -3 is stored in a byte as
// 253. With offset 5 the byte 99 after the header is skipped.
TEST(RlePostProcess, WorkedBuffers) {
  // A header of 4 bytes (little-endian pair count), then the pairs.
  const std::vector<PostCase> cases = {
      {"adjusted", {2, 0, 0, 0, 7, 4, 0, 9}, 10, 10, 4, {{7, 4}, {0, 6}}},
      {"dropped", {2, 0, 0, 0, 7, 10, 0, 3}, 10, 10, 4, {{7, 10}}},
      {"non-zero last kept", {2, 0, 0, 0, 7, 4, 5, 9}, 10, 10, 4, {{7, 4}, {5, 9}}},
      {"header beyond fout", {3, 0, 0, 0, 7, 4, 8, 1, 9, 9}, 2, 10, 4, {{7, 4}, {8, 1}}},
      {"wraps", {2, 0, 0, 0, 7, 8, 0, 2}, 4, 5, 4, {{7, 8}, {0, 253}}},
      {"offset", {1, 0, 0, 0, 99, 0, 3}, 4, 3, 5, {{0, 3}}},
      {"no pairs", {0, 0, 0, 0}, 4, 10, 4, {}},
  };
  for (const PostCase &c : cases) {
    // The values are unsigned bytes tagged si8, because the config admits only si8 and si16
    // inputs.
    const Tensor fin = makeTensor<std::uint8_t>({static_cast<long>(c.fin.size())}, ElementType::si8, c.fin);
    Tensor fout;
    ASSERT_TRUE(RlePostProcessConfig(fout, fin, c.dataLen, c.pairOffset).succeeded);
    EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{c.dataLen, 2}));
    EXPECT_EQ(fout.type, ElementType::ui8);
    fout = filledBytes({c.rows, 2}, ElementType::ui8, 0x5A);
    const LogicalResult result = RlePostProcess(fout, fin, c.dataLen, c.pairOffset);
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    EXPECT_EQ(rowsOf<std::uint8_t>(fout), c.expected) << c.label;
  }
}

TEST(RlePostProcess, SixteenBitHeaderAndPairs) {
  // Header 0x00000001 as two 16-bit halves, low first; the pair (0, 70000 - 65536).
  const Tensor fin = makeTensor<std::uint16_t>({4}, ElementType::si16, {1, 0, 0, 9});
  Tensor fout = allocateContiguousTensor({3, 2}, ElementType::ui16);
  // The offset counts 16-bit elements, so 2 steps over the four header bytes. No pair comes before
  // the only one, so its count 9 is replaced by the whole 70000, cut to 16 bits.
  ASSERT_TRUE(RlePostProcess(fout, fin, 70000, 2).succeeded);
  EXPECT_EQ(rowsOf<std::uint16_t>(fout), (std::vector<std::vector<long>>{{0, 4464}}));
}

// Two pairs from element 4 need 4 + 2 * 2 = 8 elements, one more than the 7 given. With offset -2
// the end, -2 + 2 = 0, lies inside fin, so only a test of the start can refuse it.
TEST(RlePostProcess, MessagesNothingReadOutsideFin) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    long pairOffset;
    std::string message;
  };
  auto bytes = [](std::vector<std::uint8_t> values) {
    return makeTensor<std::uint8_t>({static_cast<long>(values.size())}, ElementType::si8, values);
  };
  auto out = [](std::vector<long> shape) { return filledBytes(shape, ElementType::ui8, 0x5A); };
  const std::vector<Case> cases = {
      {"fin rank", out({4, 2}), filledBytes({2, 4}, ElementType::si8, 0), 4, "invalid rank. fin should have rank 1"},
      {"fout rank", out({8}), bytes({0, 0, 0, 0}), 4, "invalid rank. encodeData should have rank 2"},
      {"fin type", out({4, 2}), filledBytes({8}, ElementType::f32, 0), 4, "unknown element type: f32"},
      {"fout last axis", out({4, 3}), bytes({0, 0, 0, 0}), 4, "fout last axis must be 2"},
      {"short header", out({4, 2}), bytes({1, 0, 0}), 4, "fin is too short for its pair count"},
      {"short pairs", out({4, 2}), bytes({2, 0, 0, 0, 7, 4, 0}), 4,
       "fin holds 7 elements, too few for 2 pairs from element 4"},
      {"negative offset", out({4, 2}), bytes({1, 0, 0, 0, 7, 4}), -2,
       "fin holds 6 elements, too few for 1 pairs from element -2"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = RlePostProcess(fout, c.fin, 10, c.pairOffset);
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
  Tensor fout;
  EXPECT_EQ(RlePostProcessConfig(fout, filledBytes({4}, ElementType::ui8, 0), 10, 4).message,
            "fin should be in [si8, si16]");
  EXPECT_EQ(RunLengthEncodeConfig(fout, filledBytes({4}, ElementType::si32, 0)).message,
            "fin should be in [si8, si16]");
  // The kernel's own refusals: a fin of rank 2, a preset fout of another width.
  EXPECT_EQ(RunLengthEncodeConfig(fout, filledBytes({4, 2}, ElementType::si8, 0)).message,
            "fin must have rank of 1, got 2");
  // A type already set on the output is compared with the width of fin, not overwritten.
  Tensor wide = allocateContiguousTensor({4, 2}, ElementType::ui16);
  EXPECT_EQ(RunLengthEncodeConfig(wide, filledBytes({4}, ElementType::si8, 0)).message,
            "fin and fout type must be identical bitwidth");
}

// The post-process's config refuses what its kernel refuses before reading
// the pair count, on the output it sizes or the host preset, the output as
// given; an extent not known yet may hold up to its bound.
TEST(RlePostProcess, ConfigRefusesWhatItsKernelRefusesOnTheSizedOutput) {
  struct Case {
    const char *label;
    Tensor fin;
    ElementType preset;
    std::string message;
  };
  auto fin = [](std::vector<long> shape, ElementType type = ElementType::si8) { return shapeOnly(shape, type); };
  // The header takes 4 bytes, so si8 needs four elements and si16 two. An extent of -4 may turn
  // out to be 4 and passes, while -3 can reach no more than 3. Rank 0 holds a single element and
  // is too short as well.
  const std::vector<Case> cases = {
      {"si8", fin({4}), ElementType::invalid, ""},
      {"si16", fin({2}, ElementType::si16), ElementType::invalid, ""},
      {"bound", fin({-4}), ElementType::invalid, ""},
      {"rank 2", fin({2, 4}), ElementType::invalid, "invalid rank. fin should have rank 1"},
      {"rank 0", fin({}), ElementType::invalid, "fin is too short for its pair count"},
      {"short", fin({3}), ElementType::invalid, "fin is too short for its pair count"},
      {"empty", fin({0}), ElementType::invalid, "fin is too short for its pair count"},
      {"short bound", fin({-3}), ElementType::invalid, "fin is too short for its pair count"},
      {"short si16", fin({1}, ElementType::si16), ElementType::invalid, "fin is too short for its pair count"},
      {"wide preset", fin({4}), ElementType::ui16, "fin and fout type must be identical bitwidth"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    fout.type = c.preset;
    const LogicalResult result = RlePostProcessConfig(fout, c.fin, 10, 4);
    EXPECT_EQ(result.message, c.message) << c.label;
    // A refused config leaves the output without a rank.
    EXPECT_EQ(fout.rank, c.message.empty() ? 2 : 0) << c.label;
  }
}

} // namespace
} // namespace kxtl::korvane
