// Quant-info words: the worked encodings, every field's range rule, where
// the sumin parts lie, the checks in order and the trace lines.
#include <gtest/gtest.h>

#include "kxtl/m25/intrinsic.h"
#include "m25_test_support.h"
#include "quant_info.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::DecodeQuantInfo;
using kxtl::m25::intrinsic::EncodeQuantInfo;

using Row = std::vector<std::int64_t>; // bias, suminScale, suminRShift, preRShift, scale, postRShift

// Column 0 and column 1 of channel 0 after encoding one row.
std::pair<std::uint64_t, std::uint64_t> encodeOne(const Row &row, long words) {
  // Starts from zero words, so the constants expected by the callers hold just the bits that the
  // encoder sets for this one row.
  Tensor encoded = si64({1, words}, {0, 0});
  const kxtl::LogicalResult result = EncodeQuantInfo(encoded, si64({1, 6}, row));
  EXPECT_TRUE(result.succeeded) << result.message;
  const auto values = valuesOf<std::int64_t>(encoded);
  // The one-word form has no column 1 to read back, so its part is reported as 0.
  return {static_cast<std::uint64_t>(values[0]), words == 2 ? static_cast<std::uint64_t>(values[1]) : 0};
}

// Builds a single encoded row and decodes it. With words 1 the part argument is ignored; suminBits
// decides whether column 1 of the two-word form is read, as the tests with 8 and 32 show.
Row decodeOne(std::uint64_t common, std::uint64_t part, long words, long suminBits) {
  Tensor decoded = si64({1, 6}, {});
  std::vector<std::int64_t> encoded{static_cast<std::int64_t>(common)};
  if (words == 2)
    encoded.push_back(static_cast<std::int64_t>(part));
  const kxtl::LogicalResult result = DecodeQuantInfo(decoded, si64({1, words}, encoded), suminBits);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf<std::int64_t>(decoded);
}

// Pins the bit layout to literal constants, so an encoder and decoder that agreed on a wrong
// layout would still fail here.
TEST(QuantInfo, WorkedEncodings) {
  const Row twoWord{-5, 100, -3, 4, 20000, 10};
  const auto [common, part] = encodeOne(twoWord, 2);
  // From the top byte down: postRShift 10 is 0x0A at bit 56, preRShift 4 is 0x04 at bit 48, scale
  // 20000 is 0x4E20 at bit 32, and bias -5 is 0xFFFFFFFB in the low half.
  EXPECT_EQ(common, 0x0A044E20FFFFFFFBull);
  EXPECT_EQ(static_cast<std::int64_t>(common), 721787743927009275);
  // suminRShift -3 is stored in six bits as 64 - 3 = 61 = 0x3D from bit 16, above suminScale 100 =
  // 0x64.
  EXPECT_EQ(part, 0x003D0064u);
  EXPECT_EQ(decodeOne(common, part, 2, 8), twoWord);

  // The one-word form keeps the sumin shift as a mode in bits 54:53. Here -8 becomes mode 3, and 3
  // << 53 gives the leading 0x0060; scale 1 sits at bit 32 and bias 7 at bit 0.
  EXPECT_EQ(encodeOne({7, 0, -8, 0, 1, 0}, 1).first, 0x0060000100000007ull);
  EXPECT_EQ(decodeOne(0x0060000100000007ull, 0, 1, 8), (Row{7, 0, -8, 0, 1, 0}));
}

// Each row encodes, decodes back to the expected row.
TEST(QuantInfo, FieldRangesAcrossARoundTrip) {
  // Two rules show in these rows. Fields that are masked keep their low bits: postRShift 33 leaves
  // 33 - 32 = 1 and suminScale 32769 leaves 1. Fields with a checked range turn to 0 outside it:
  // preRShift beyond 17, suminRShift outside -13 to 22. The one-word rows lose suminScale 9
  // because that form has no place for it.
  struct Case {
    const char *name;
    long words;
    Row in, out;
  } const cases[] = {
      {"bias -1", 1, {-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}},
      {"bias 2^32 drops its high bits", 1, {4294967296, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"preRShift 17", 1, {0, 0, 0, 17, 0, 0}, {0, 0, 0, 17, 0, 0}},
      {"preRShift 18", 1, {0, 0, 0, 18, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"preRShift -1", 1, {0, 0, 0, -1, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"postRShift 33", 1, {0, 0, 0, 0, 0, 33}, {0, 0, 0, 0, 0, 1}},
      {"scale 32768", 1, {0, 0, 0, 0, 32768, 0}, {0, 0, 0, 0, 0, 0}},
      {"suminScale 32769", 2, {0, 32769, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}},
      {"suminRShift -13", 2, {0, 5, -13, 0, 0, 0}, {0, 5, -13, 0, 0, 0}},
      {"suminRShift 22", 2, {0, 5, 22, 0, 0, 0}, {0, 5, 22, 0, 0, 0}},
      {"suminRShift -14", 2, {0, 5, -14, 0, 0, 0}, {0, 5, 0, 0, 0, 0}},
      {"suminRShift 23", 2, {0, 5, 23, 0, 0, 0}, {0, 5, 0, 0, 0, 0}},
      {"shift mode 8", 1, {0, 9, 8, 0, 0, 0}, {0, 0, 8, 0, 0, 0}},
      {"shift mode -8", 1, {0, 9, -8, 0, 0, 0}, {0, 0, -8, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    const auto [common, part] = encodeOne(c.in, c.words);
    EXPECT_EQ(decodeOne(common, part, c.words, 8), c.out) << c.name;
  }
  // With postRShift 0 nothing is set above bit 54, so shifting right by 53 leaves the bare mode: 2
  // for a shift of 8, 3 for -8.
  EXPECT_EQ(encodeOne({0, 0, 8, 0, 0, 0}, 1).first >> 53, 2u);
  EXPECT_EQ(encodeOne({0, 0, -8, 0, 0, 0}, 1).first >> 53, 3u);
}

// Feeds the decoder hand-made words that the encoder would not write, since it stores 0 for an
// out-of-range shift. The decoder has to apply the ranges by itself.
TEST(QuantInfo, StoredFieldsOutsideTheirRangeDecodeAsZero) {
  for (std::uint64_t pre = 18; pre < 32; ++pre)
    EXPECT_EQ(decodeOne(pre << 48, 0, 1, 8)[3], 0) << pre;
  // A 6-bit shift field of 40 is -24.
  EXPECT_EQ(decodeOne(0, std::uint64_t{40} << 16, 2, 8)[2], 0);
  // 0x3F is -1 in six-bit two's complement and lies inside the range, so it comes back, whereas
  // the -24 above falls below -13 and becomes 0.
  EXPECT_EQ(decodeOne(0, std::uint64_t{0x3F} << 16, 2, 8)[2], -1);
  // Shift mode 1 reads as no shift.
  EXPECT_EQ(decodeOne(std::uint64_t{1} << 53, 0, 1, 8), (Row{0, 0, 0, 0, 0, 0}));
  // With a 32-bit sumin column 1 is not read: the encoder wrote mode 0.
  const auto [common, part] = encodeOne({3, 100, -3, 0, 0, 0}, 2);
  // Bias 3 comes back from column 0, while the 100 and -3 that were stored in column 1 read as 0.
  EXPECT_EQ(decodeOne(common, part, 2, 32), (Row{3, 0, 0, 0, 0, 0}));
}

// A shift of 4 would fit the six-bit field of the two-word form, but the one-word form has just
// the modes for 8, 0 and -8. Unlike an out-of-range shift in the two-word form, this fails the
// call instead of storing 0.
TEST(QuantInfo, OneWordShiftOutsideTheModesFails) {
  Tensor encoded = si64({1, 1}, {0});
  const kxtl::LogicalResult result = EncodeQuantInfo(encoded, si64({1, 6}, {0, 0, 4, 0, 0, 0}));
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "i32 suminRShift must be one of [8, 0, -8], but got 4");
}

// Channel c's part lies in the half (c rounded down to 8) + c of the block's
// column 1; halves that no channel maps to keep their contents.
TEST(QuantInfo, SuminPartPlacement) {
  // The two halves differ and neither is zero, so an overwritten half, or one written in the wrong
  // place, shows up in the comparison.
  constexpr std::int64_t keep = 0x1111111122222222;
  for (long channels : {3L, 16L}) {
    // Three channels leave a block partly filled, with an odd count that uses one half of its last
    // word; sixteen fill two blocks of eight.
    std::vector<std::int64_t> rows;
    for (long c = 0; c < channels; ++c)
      rows.insert(rows.end(), {0, 100 + c, 0, 0, 0, 0});
    Tensor encoded = filled<std::int64_t>({channels, 2}, ElementType::si64, keep);
    ASSERT_TRUE(EncodeQuantInfo(encoded, si64({channels, 6}, rows)).succeeded);
    const auto words = valuesOf<std::int64_t>(encoded);
    // A model of column 1 built independently of the encoder: each entry begins as the keep
    // pattern, and the loop replaces one half per channel.
    std::vector<std::uint64_t> expected(static_cast<std::size_t>(channels), keep);
    for (long c = 0; c < channels; ++c) {
      // For channel 11 this is 8 + 3 / 2 = 9, and as 11 is odd its part takes the high half of
      // that entry.
      std::uint64_t &word = expected[(c / 8) * 8 + (c % 8) / 2];
      const int shift = c % 2 == 0 ? 0 : 32;
      // Clears the chosen half before setting it, so the neighbour sharing the word, or the keep
      // pattern, survives in the other half.
      word = (word & ~(0xFFFFFFFFull << shift)) | (static_cast<std::uint64_t>(100 + c) << shift);
    }
    for (long c = 0; c < channels; ++c)
      EXPECT_EQ(static_cast<std::uint64_t>(words[c * 2 + 1]), expected[c]) << channels << " channel " << c;
    // Decoding has to find the parts by the same mapping, so each channel must get back its own
    // 100 + c although the part may lie in another channel's row.
    Tensor decoded = si64({channels, 6}, {});
    ASSERT_TRUE(DecodeQuantInfo(decoded, encoded, 8).succeeded);
    const auto back = valuesOf<std::int64_t>(decoded);
    for (long c = 0; c < channels; ++c)
      EXPECT_EQ(back[c * 6 + 1], 100 + c) << channels << " channel " << c;
  }
  // Channel 9 sits in the high half of channel 8's word, channel 2 in the
  // low half of channel 1's.
  EXPECT_EQ((9 / 8) * 8 + (9 % 8) / 2, 8);
  EXPECT_EQ((2 / 8) * 8 + (2 % 8) / 2, 1);
}

// Axes before the last two split the tensor into separate blocks. Each block here has one channel
// in the one-word form, and the biases 1 and 2 must each land in their own block.
TEST(QuantInfo, LeadingBlocksConvertApart) {
  const Tensor decoded = si64({2, 1, 6}, {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0});
  Tensor encoded = si64({2, 1, 1}, {0, 0});
  ASSERT_TRUE(EncodeQuantInfo(encoded, decoded).succeeded);
  EXPECT_EQ(valuesOf<std::int64_t>(encoded), (std::vector<std::int64_t>{1, 2}));
  Tensor back = si64({2, 1, 6}, {});
  ASSERT_TRUE(DecodeQuantInfo(back, encoded, 8).succeeded);
  EXPECT_EQ(valuesOf<std::int64_t>(back), valuesOf<std::int64_t>(decoded));
}

TEST(QuantInfo, StridedDestinationsReceiveTheWords) {
  Tensor wide = filled<std::int64_t>({2, 4}, ElementType::si64, -7);
  // The copy shares its storage with wide, which is why the final check can see the writes through
  // wide.
  Tensor encoded = wide;
  encoded.shape[1] = 1;
  // Axis 1 has one element, so this stride moves no word; the row stride inherited from wide does,
  // and puts 5 at element 0 and 6 at element 4. The -7s between show that the encoder leaves the
  // gaps alone.
  encoded.strides[1] = 16;
  ASSERT_TRUE(EncodeQuantInfo(encoded, si64({2, 6}, {5, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0})).succeeded);
  EXPECT_EQ(valuesOf<std::int64_t>(wide), (std::vector<std::int64_t>{5, -7, -7, -7, 6, -7, -7, -7}));
}

// Several cases break more than one rule, and the expected message tells which check comes first.
// For instance three words with a dynamic axis -2 reports the word count, because an unknown
// extent passes the axis comparison.
TEST(QuantInfo, ChecksInOrder) {
  const Tensor decoded = si64({2, 6}, {});
  const Tensor encoded = si64({2, 2}, {});
  // A decoded tensor of invalid type does not fail the type check by itself and turns off the
  // comparisons with its shape: encoded {3, 3} against two channels gets past axis -2 and stops at
  // the word count.
  Tensor decodedUnset = decoded;
  decodedUnset.type = ElementType::invalid;
  Tensor decodedDynamic = decoded;
  decodedDynamic.shape[0] = -1;
  struct Case {
    const char *name;
    Tensor decoded, encoded;
    const char *message;
  } const cases[] = {
      {"decoded unset, encoded si32", decodedUnset, si32({2, 2}, {}), "encoded and decoded quantInfo must be si64"},
      {"decoded si32", si32({2, 6}, {}), encoded, "encoded and decoded quantInfo must be si64"},
      {"encoded si32", decoded, si32({2, 2}, {}), "encoded and decoded quantInfo must be si64"},
      {"ranks", decoded, si64({1, 2, 2}, {}), "encode and decode tensors must be the same rank"},
      {"axis -2", decoded, si64({3, 2}, {}), "encode and decode tensor axis -2 must be identical"},
      {"axis -1 of decoded", si64({2, 5}, {}), encoded, "decode tensor axis -1 must be 6"},
      {"three words", decoded, si64({2, 3}, {}), "encode tensor axis -1 must be either 1 or 2"},
      {"dynamic axis -2 passes its test", decodedDynamic, si64({2, 3}, {}), "encode tensor axis -1 must be either 1 or 2"},
      {"decoded unset skips the shape tests", decodedUnset, si64({3, 3}, {}),
       "encode tensor axis -1 must be either 1 or 2"},
  };
  for (const Case &c : cases) {
    // Both directions share the checks, so each case goes through the encoder and the decoder and,
    // apart from an unknown input extent, must give the same message.
    for (int direction = 0; direction < 2; ++direction) {
      Tensor d = c.decoded, e = c.encoded;
      const kxtl::LogicalResult result = direction == 0 ? EncodeQuantInfo(e, d) : DecodeQuantInfo(d, e, 8);
      EXPECT_FALSE(result.succeeded) << c.name;
      // Encoding reads decoded: an extent of it still unknown holds nothing
      // to read. Decoding writes it, and may be given one.
      const bool unknownInput = direction == 0 && c.decoded.rank > 0 && c.decoded.shape[0] < 0;
      EXPECT_EQ(result.message, unknownInput ? "(Impl invoke) The input params: The 0-th parameter fails to convert. "
                                               "The tensor's extent -1 at axis 0 is below 0"
                                             : c.message)
          << c.name << (direction == 0 ? " (encode)" : " (decode)");
    }
  }
}

TEST(QuantInfo, RowTextAppliesTheWholeSpecification) {
  // The initializers follow the member order, with suminScale and suminRShift straight after bias,
  // while the text prints both of them last.
  const kxtl::m25::QuantInfoRow row{-5, 100, -3, 4, 20000, 10};
  EXPECT_EQ(fmt::format("{}", row), "bias=-5 preRShift=4 scale=20000 postRShift=10 suminScale=100 suminRShift=-3");
  // The text is longer than 8, so the width adds nothing and the two extra characters are the
  // brackets. A width applied field by field would pad the short ones and lengthen the result.
  EXPECT_EQ(fmt::format("[{:>8}]", kxtl::m25::QuantInfoRow{1, 0, 0, 0, 0, 0}).size(),
            fmt::format("bias=1 preRShift=0 scale=0 postRShift=0 suminScale=0 suminRShift=0").size() + 2);
  // The row text has 75 characters, so a width of 90 leaves 15 asterisks at its end.
  EXPECT_EQ(fmt::format("{:*<90}", row).back(), '*');
}

TEST(QuantInfo, EncodeTraceOfOneChannel) {
  Tensor encoded = si64({2, 2}, {0, 0, 0, 0});
  // Picks channel 1; channel 0 is encoded by the same call but must leave no lines.
  TraceAt trace({1});
  ASSERT_TRUE(EncodeQuantInfo(encoded, si64({2, 6}, {0, 0, 0, 0, 0, 0, -5, 100, -3, 4, 20000, 10})).succeeded);
  // The numbers behind bias, preRShift and scale show commonPart as built so far: 4294967291 after
  // the bias, then 4 << 48 added to it gives 1125904201809915. The suminPart written to the word
  // is 61 * 65536 + 100 = 3997796.
  const std::vector<std::string> expected = {
      "decode[1] // bias=-5 preRShift=4 scale=20000 postRShift=10 suminScale=100 suminRShift=-3",
      "commonPart[31:0] = bias // 4294967291",
      "suminPart[14:0] = suminScale // 100",
      "suminPart[21:16] = suminRShift // 4294967291",
      "encode[1,1][63:32] = suminPart // 3997796",
      "commonPart[52:48] = preRShift // 1125904201809915",
      "commonPart[46:32] = scale // 1211803547729915",
      "commonPart[60:56] = postRShift // 10",
      "encode[1,0] = commonPart // 721787743927009275",
  };
  EXPECT_EQ(trace.lines(), expected);
}

TEST(QuantInfo, EncodeTraceOfTheOneWordFormAndOutOfRangeFields) {
  Tensor encoded = si64({1, 1}, {0});
  TraceAt trace({0});
  ASSERT_TRUE(EncodeQuantInfo(encoded, si64({1, 6}, {7, 0, -8, 20, 1, 0})).succeeded);
  // The first line prints the row as given, with preRShift 20. The range rule then stores 0, so
  // the word stays at (3 << 53) + 7 = 27021597764222983 until scale adds 1 << 32.
  const std::vector<std::string> expected = {
      "decode[0] // bias=7 preRShift=20 scale=1 postRShift=0 suminScale=0 suminRShift=-8",
      "commonPart[31:0] = bias // 7",
      "commonPart[54:53] = shiftMode // 27021597764222983",
      "commonPart[52:48] = 0 // 27021597764222983 exceeds range of [0, 17]",
      "commonPart[46:32] = scale // 27021602059190279",
      "commonPart[60:56] = postRShift // 0",
      "encode[0,0] = commonPart // 27021602059190279",
  };
  EXPECT_EQ(trace.lines(), expected);
}

TEST(QuantInfo, DecodeTraceOfOneChannel) {
  // Block 1 of two, channel 1 (odd: the high half of channel 0's word);
  // its stored sumin shift of 40 and preRShift of 20 are out of range.
  const std::uint64_t common = (std::uint64_t{20} << 48) | (std::uint64_t{3} << 32) | (std::uint64_t{9} << 56) | 0xFFFFFFFEull;
  // Channel 1 is odd, so its part is moved up into the high half of the word.
  const std::uint64_t part = ((std::uint64_t{40} << 16) | 7) << 32;
  std::vector<std::int64_t> words(8, 0);
  // Each block holds two channels of two words, so block 1 starts at word 4. Word 4 + 1 is column
  // 1 of its channel 0, and 4 + 2 is column 0 of its channel 1.
  words[4 + 1] = static_cast<std::int64_t>(part);
  words[4 + 2] = static_cast<std::int64_t>(common);
  Tensor decoded = si64({2, 2, 6}, {});
  TraceAt trace({1, 1});
  ASSERT_TRUE(DecodeQuantInfo(decoded, si64({2, 2, 2}, words), 8).succeeded);
  // An out-of-range field gives two lines, the raw value first and the 0 that replaces it second.
  // The part reads as 40 * 65536 + 7 = 2621447.
  const std::vector<std::string> expected = {
      "commonPart = quantInfo[1,1,0] // 654147863055433726",
      "bias = commonPart[31:0] // -2",
      "suminPart = quantInfo[1,1,1][63:32] // 2621447",
      "suminScale = suminPart[14:0] // 7",
      "suminRShift = suminPart[21:16] // -24",
      "suminRShift = 0 // exceeds [-13,22] range",
      "preRShift = commonPart[52:48] // 20",
      "preRShift = 0 // exceeds [0, 17] range",
      "scale = commonPart[46:32] // 3",
      "postRShift = commonPart[60:56] // 9",
  };
  EXPECT_EQ(trace.lines(), expected);
  // The last value belongs to the traced channel of the last block, and its last field is
  // postRShift.
  EXPECT_EQ(valuesOf<std::int64_t>(decoded).back(), 9);
}

TEST(QuantInfo, DecodeTraceOfTheShiftMode) {
  Tensor decoded = si64({1, 6}, {});
  TraceAt trace({0});
  // The one-word form takes its sumin shift from the mode even with a 32-bit sumin; mode 3 gives
  // -8, and no suminScale line appears.
  ASSERT_TRUE(DecodeQuantInfo(decoded, si64({1, 1}, {static_cast<std::int64_t>(std::uint64_t{3} << 53)}), 32).succeeded);
  const std::vector<std::string> expected = {
      "commonPart = quantInfo[0,0] // 27021597764222976",
      "bias = commonPart[31:0] // 0",
      "suminShiftMode = commonPart[54:53] // 3",
      "suminRShift = -8",
      "preRShift = commonPart[52:48] // 0",
      "scale = commonPart[46:32] // 0",
      "postRShift = commonPart[60:56] // 0",
  };
  EXPECT_EQ(trace.lines(), expected);
}

} // namespace

namespace {

TEST(QuantInfo, TracedAndUntracedAgree) {
  std::vector<std::int64_t> rows;
  // The rows cross the range limits: channel 0 has a suminRShift of -14, channels 9 and 10 have a
  // preRShift of 18 and 20. Eleven channels also reach into a second, partly filled block.
  for (long c = 0; c < 11; ++c)
    rows.insert(rows.end(), {c * 1000 - 5000, 100 * c + 7, c - 14, c * 2, 3000 * c, 3 * c});
  const Tensor decoded = si64({11, 6}, rows);
  Tensor plain = si64({11, 2}, {}), traced = si64({11, 2}, {});
  // The untraced results are made before a TraceAt exists, so they can serve as the reference for
  // each traced run.
  ASSERT_TRUE(EncodeQuantInfo(plain, decoded).succeeded);
  Tensor plainBack = si64({11, 6}, {}), tracedBack = si64({11, 6}, {});
  ASSERT_TRUE(DecodeQuantInfo(plainBack, plain, 8).succeeded);
  // Channel 0 takes the path of an out-of-range sumin shift, 5 is an ordinary odd channel, and 9
  // lies in the second block with an out-of-range preRShift.
  for (long channel : {0L, 5L, 9L}) {
    TraceAt trace({channel});
    ASSERT_TRUE(EncodeQuantInfo(traced, decoded).succeeded);
    ASSERT_TRUE(DecodeQuantInfo(tracedBack, traced, 8).succeeded);
    // This compares the halves that no channel maps to as well, so both tensors have to start from
    // the same contents.
    EXPECT_TRUE(Tensor::equal(plain, traced)) << channel;
    EXPECT_TRUE(Tensor::equal(plainBack, tracedBack)) << channel;
    EXPECT_FALSE(trace.lines().empty());
  }
}

} // namespace
