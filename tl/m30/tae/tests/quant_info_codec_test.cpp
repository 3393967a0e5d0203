// Quant-info words: the packed layout and its range rules in both
// directions, the 32-bit sumin word, outer coordinates, the trace lines,
// the checks, and post-processing by encoded words.
#include <gtest/gtest.h>

#include "kxtl/m30/tae.h"
#include "tae_test_support.h"

namespace {

using namespace taetest;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::DecodeQuantInfo;
using kxtl::m30::intrinsic::EncodeQuantInfo;
using kxtl::m30::intrinsic::TaeConvPP;
using kxtl::m30::intrinsic::TaeConvPPEncoded;

using Words = std::vector<std::int64_t>;
using Fields = std::vector<std::int64_t>; // bias, suminScale, suminRShift, preRShift, scale, postRShift

// Packs one six-field record into its two words through a [1, 6] input and a [1, 2] output. The
// check is EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so
// don't compile in a function that returns one; a failed encode is reported and the tensor's
// contents are still handed back.
Words encodeOne(const Fields &fields, bool suminIs8Bit) {
  Tensor encoded = si64({1, 2}, {});
  const LogicalResult result = EncodeQuantInfo(encoded, si64({1, 6}, fields), suminIs8Bit);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf<std::int64_t>(encoded);
}

// The reverse of encodeOne, from two words to six fields. Both sides must be given the same
// suminIs8Bit: the words don't say which form they hold, and the flag alone decides how the second
// word is read.
Fields decodeOne(const Words &words, bool suminIs8Bit) {
  Tensor decoded = si64({1, 6}, {});
  const LogicalResult result = DecodeQuantInfo(decoded, si64({1, 2}, words), suminIs8Bit);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf<std::int64_t>(decoded);
}

// Word 0 holds bias in bits 31:0, scale in 46:32, preRShift in 52:48 and postRShift in 61:56. Word
// 1 holds suminScale in 14:0 and suminRShift in 21:16 as six-bit two's complement, or, for 32-bit
// sumin, only a shift mode in 17:16. In the first case 0x14 is 20, 0x03 is 3, 0x04D2 is 1234 and
// 0xFFFFFFFB is -5; in word 1, 0x3D is 61, which is 64 - 3, and 0x64 is 100.
TEST(TaeQuantInfoCodec, WordsAndRangeRules) {
  struct Case {
    const char *name;
    bool suminIs8Bit;
    Fields fields;
    Words words;
    // Kept apart from fields because packing loses information. Bias 4294967301 is 2^32 + 5 and
    // keeps 5, scale 40000 keeps its low 15 bits, 40000 - 32768 = 7232, and a suminScale of 999 is
    // dropped in the 32-bit form. The encoder stores postRShift 45 unchanged as 0x2D, and it is
    // the decoder that turns it into 0.
    Fields decoded;
  } const cases[] = {
      {"round trip", true, {-5, 100, -3, 3, 1234, 20}, {0x140304D2FFFFFFFB, 0x3D0064}, {-5, 100, -3, 3, 1234, 20}},
      {"every field out of range",
       true,
       {4294967301, 40000, 23, 26, 40000, 45},
       {0x2D001C4000000005, 7232},
       {5, 7232, 0, 0, 7232, 0}},
      {"suminRShift -17 and preRShift 25 survive", true, {0, 1, -17, 25, 1, 40}, {0x2819000100000000, 0x2F0001},
       {0, 1, -17, 25, 1, 40}},
      {"suminRShift 22 survives", true, {0, 1, 22, 0, 1, 0}, {0x0000000100000000, 0x160001}, {0, 1, 22, 0, 1, 0}},
      {"suminRShift -18 encodes as 0", true, {0, 1, -18, 0, 1, 0}, {0x0000000100000000, 1}, {0, 1, 0, 0, 1, 0}},
      {"a negative preRShift encodes as 0", true, {0, 0, 0, -1, 1, 0}, {0x0000000100000000, 0}, {0, 0, 0, 0, 1, 0}},
      {"32-bit sumin, shift 8", false, {7, 999, 8, 0, 1, 0}, {0x0000000100000007, 131072}, {7, 0, 8, 0, 1, 0}},
      {"32-bit sumin, shift 0", false, {7, 999, 0, 0, 1, 0}, {0x0000000100000007, 0}, {7, 0, 0, 0, 1, 0}},
      {"32-bit sumin, shift -8", false, {7, 999, -8, 0, 1, 0}, {0x0000000100000007, 196608}, {7, 0, -8, 0, 1, 0}},
  };
  // Each direction is compared with literals of its own, and the decoder gets the expected words
  // rather than the encoder's output. A layout mistake made alike in both directions would pass a
  // plain round trip but fails here.
  for (const Case &c : cases) {
    EXPECT_EQ(encodeOne(c.fields, c.suminIs8Bit), c.words) << c.name;
    EXPECT_EQ(decodeOne(c.words, c.suminIs8Bit), c.decoded) << c.name;
  }
}

// These words are built by hand because the encoder writes 0 for an out-of-range preRShift or
// suminRShift, so its output can't reach those decoder checks. A field value is shifted to its
// lowest bit: (64 - 18) << 16 puts 46 in the six-bit field, which reads back as -18, one below the
// lowest accepted shift. In the 32-bit form modes 0, 2 and 3 stand for shifts 0, 8 and -8, which
// leaves mode 1 without a shift.
TEST(TaeQuantInfoCodec, DecoderRangeRulesOnStoredFields) {
  struct Case {
    const char *name;
    bool suminIs8Bit;
    Words words;
    Fields decoded;
  } const cases[] = {
      {"postRShift 40 is kept", true, {std::int64_t{40} << 56, 0}, {0, 0, 0, 0, 0, 40}},
      {"postRShift 41 decodes as 0", true, {std::int64_t{41} << 56, 0}, {0, 0, 0, 0, 0, 0}},
      {"preRShift 26 decodes as 0", true, {std::int64_t{26} << 48, 0}, {0, 0, 0, 0, 0, 0}},
      {"suminRShift field 23 decodes as 0", true, {0, 23 << 16}, {0, 0, 0, 0, 0, 0}},
      {"suminRShift field -18 decodes as 0", true, {0, (64 - 18) << 16}, {0, 0, 0, 0, 0, 0}},
      {"shift mode 1 decodes as 0", false, {0, 65536}, {0, 0, 0, 0, 0, 0}},
      {"32-bit form ignores the sumin scale bits", false, {0, 0x7FFF | (2 << 16)}, {0, 0, 8, 0, 0, 0}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decodeOne(c.words, c.suminIs8Bit), c.decoded) << c.name;
}

// The four records differ in bias alone, 1 to 4 in row-major order, so a swapped outer coordinate
// or channel shows up as a wrong low half in the word.
TEST(TaeQuantInfoCodec, OuterCoordinatesKeepTheirOwnChannels) {
  const Tensor decoded = si64({2, 2, 6}, {1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 1, 0, 3, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1, 0});
  Tensor encoded = si64({2, 2, 2}, {});
  ASSERT_TRUE(EncodeQuantInfo(encoded, decoded, true).succeeded);
  const Words words = valuesOf<std::int64_t>(encoded);
  // Scale 1 lands on bit 32, so word 0 is 0x100000000 plus the bias. The zeros between are the
  // sumin words, whose scale and shift are both 0.
  EXPECT_EQ(words, (Words{0x100000001, 0, 0x100000002, 0, 0x100000003, 0, 0x100000004, 0}));
  Tensor back = si64({2, 2, 6}, {});
  ASSERT_TRUE(DecodeQuantInfo(back, encoded, true).succeeded);
  EXPECT_EQ(valuesOf<std::int64_t>(back), valuesOf<std::int64_t>(decoded));
}

// A bad shift fails the call as a whole but costs only its own outer coordinate. Channel 0 of
// coordinate 0 is valid and still isn't written, while coordinate 1 is encoded even though the
// result reports failure. Callers therefore can't take a failed result to mean an untouched
// output.
TEST(TaeQuantInfoCodec, BadThirtyTwoBitShiftKeepsThatCoordinatesWords) {
  // Outer coordinate 0 holds shift 4 in channel 1; coordinate 1 encodes.
  const Tensor decoded = si64({2, 2, 6}, {1, 0, 0, 0, 1, 0, 2, 0, 4, 0, 1, 0, 3, 0, 8, 0, 1, 0, 4, 0, 0, 0, 1, 0});
  // The output starts at -1, which differs from the words an encode would give here, so a word
  // that was left alone can be told from one that was written.
  Tensor encoded = si64({2, 2, 2}, {-1, -1, -1, -1, -1, -1, -1, -1});
  const LogicalResult result = EncodeQuantInfo(encoded, decoded, false);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "i32 suminRShift must be one of [8, 0, -8], but got 4");
  // Bias 3 with shift 8 gives mode 2, and 2 << 16 is 131072; bias 4 with shift 0 gives a second
  // word of 0.
  EXPECT_EQ(valuesOf<std::int64_t>(encoded), (Words{-1, -1, -1, -1, 0x100000003, 131072, 0x100000004, 0}));
}

TEST(TaeQuantInfoCodec, StridedTensorsReadAndWriteTheirViews) {
  // Every second channel of a [4, 2] word block.
  Tensor words = si64({4, 2}, {-1, -1, -1, -1, -1, -1, -1, -1});
  // Strides are in bytes. A row of the block is two 8-byte words, 16 bytes, so a stride of 32
  // steps over every other row and the view covers rows 0 and 2. It shares the block's storage, so
  // what is encoded through the view can be read back from words.
  Tensor view({2, 2}, {32, 8}, ElementType::si64, 0, words.storage);
  ASSERT_TRUE(EncodeQuantInfo(view, si64({2, 6}, {-5, 100, -3, 3, 1234, 20, 1, 0, 0, 0, 1, 0}), true).succeeded);
  // Rows 1 and 3 keep their -1. An encoder that took the output for packed would have written rows
  // 0 and 1 instead.
  EXPECT_EQ(valuesOf<std::int64_t>(words), (Words{0x140304D2FFFFFFFB, 0x3D0064, -1, -1, 0x100000001, 0, -1, -1}));
  Tensor decoded = si64({2, 6}, {});
  ASSERT_TRUE(DecodeQuantInfo(decoded, view, true).succeeded);
  EXPECT_EQ(valuesOf<std::int64_t>(decoded), (Fields{-5, 100, -3, 3, 1234, 20, 1, 0, 0, 0, 1, 0}));
}

// The trace point is the channel coordinate without the field or word axis, so {3} selects the
// fourth record, whose six fields start at 3 * 6 = 18. The other channels are encoded too but log
// nothing.
TEST(TaeQuantInfoCodec, TracedChannelLogsItsSteps) {
  std::vector<std::int64_t> fields(4 * 6, 0);
  const Fields channel3{-5, 100, -3, 3, 1234, 20};
  std::copy(channel3.begin(), channel3.end(), fields.begin() + 18);
  Tensor encoded = si64({4, 2}, {});
  std::vector<std::string> encodeLines, decodeLines;
  {
    TraceAt trace({3});
    ASSERT_TRUE(EncodeQuantInfo(encoded, si64({4, 6}, fields), true).succeeded);
    // Copied out while the trace object is still in scope, since lines() belongs to it.
    encodeLines = trace.lines();
  }
  // The number after each arrow is the whole word so far, not the field. 844429225099259 is (3 <<
  // 48) + 4294967291, with no scale in it yet. Scale has no line of its own: 1234 << 32 first
  // shows in the total logged with postRShift. The sumin word 3997796 is (61 << 16) + 100.
  EXPECT_EQ(encodeLines, (std::vector<std::string>{
                             "EncodeQuantInfo: decode[3] // bias=-5 preRShift=3 scale=1234 postRShift=20 "
                             "suminScale=100 suminRShift=-3",
                             "commonPart[31:0] = bias // -5 -> 4294967291[31:0]",
                             "suminPart[14:0] = suminScale // 100 -> 100[14:0]",
                             "suminPart[21:16] = suminRShift // -3 -> 3997796[21:16]",
                             "suminPart = 3997796",
                             "commonPart[52:48] = preRShift // 3 -> 844429225099259[52:48]",
                             "commonPart[61:56] = postRShift // 20 -> 1442001609973301243[61:56]",
                             "encode[3,0] = commonPart // 1442001609973301243",
                         }));
  Tensor decoded = si64({4, 6}, {});
  {
    TraceAt trace({3});
    ASSERT_TRUE(DecodeQuantInfo(decoded, encoded, true).succeeded);
    decodeLines = trace.lines();
  }
  // The decoder logs field values after sign extension, so the stored 61 appears as -3 and the low
  // half 4294967291 as -5. Scale does get a line here, unlike in the encoder's trace.
  EXPECT_EQ(decodeLines, (std::vector<std::string>{
                             "DecodeQuantInfo:  ",
                             "commonPart = quantInfo[3,0] // 1442001609973301243",
                             "suminPart = quantInfo[3,1] // 3997796",
                             "bias = commonPart[31:0] // -5",
                             "suminScale = suminPart[14:0] // 100",
                             "suminRShift = suminPart[21:16] // -3",
                             "preRShift = commonPart[52:48] // 3",
                             "scale = commonPart[46:32] // 1234",
                             "postRShift = commonPart[61:56] // 20",
                         }));
}

TEST(TaeQuantInfoCodec, TracedRangeAndThirtyTwoBitLines) {
  struct Case {
    const char *name;
    // encode picks the direction and with it the meaning of values: six fields for the encoder,
    // two words for the decoder.
    bool encode, suminIs8Bit;
    Words values;
    std::vector<std::string> lines;
  } const cases[] = {
      {"encoder, out of range",
       true,
       true,
       {1, 2, 23, 26, 3, 4},
       {"EncodeQuantInfo: decode[0] // bias=1 preRShift=26 scale=3 postRShift=4 suminScale=2 suminRShift=23",
        "commonPart[31:0] = bias // 1 -> 1[31:0]", "suminPart[14:0] = suminScale // 2 -> 2[14:0]",
        "suminPart[21:16] = 0 // exceeds range of [-17, 22], 0 -> 2[21:16]", "suminPart = 2",
        "commonPart[52:48] = 0 // preRShift 26 exceeds range of [0, 25], 0 -> 1[52:48]",
        "commonPart[61:56] = postRShift // 4 -> 288230389036613633[61:56]",
        "encode[0,0] = commonPart // 288230389036613633"}},
      {"encoder, 32-bit shift -8",
       true,
       false,
       {1, 0, -8, 0, 1, 0},
       {"EncodeQuantInfo: decode[0] // bias=1 preRShift=0 scale=1 postRShift=0 suminScale=0 suminRShift=-8",
        "commonPart[31:0] = bias // 1 -> 1[31:0]", "suminPart[17:16] = shiftMode // 3 -> 196608[17:16]",
        "suminPart = 196608", "commonPart[52:48] = preRShift // 0 -> 1[52:48]",
        "commonPart[61:56] = postRShift // 0 -> 4294967297[61:56]", "encode[0,0] = commonPart // 4294967297"}},
      {"encoder, 32-bit shift 4 logs two lines",
       true,
       false,
       {1, 0, 4, 0, 1, 0},
       {"EncodeQuantInfo: decode[0] // bias=1 preRShift=0 scale=1 postRShift=0 suminScale=0 suminRShift=4",
        "commonPart[31:0] = bias // 1 -> 1[31:0]"}},
      {"decoder, out of range",
       false,
       true,
       {(std::int64_t{41} << 56) | (std::int64_t{27} << 48), (64 - 20) << 16},
       {"DecodeQuantInfo:  ", "commonPart = quantInfo[0,0] // 2961961179926233088",
        "suminPart = quantInfo[0,1] // 2883584", "bias = commonPart[31:0] // 0", "suminScale = suminPart[14:0] // 0",
        "suminRShift = suminPart[21:16] // -20", "suminRShift = 0 // exceeds [-17,22] range",
        "preRShift = commonPart[52:48] // 27", "preRShift = 0 // exceeds [0, 25] range",
        "scale = commonPart[46:32] // 0", "postRShift = commonPart[61:56] // 41",
        "postRShift = 0 // exceeds [0,40] range"}},
      {"decoder, 32-bit form",
       false,
       false,
       {0, 196608},
       {"DecodeQuantInfo:  ", "commonPart = quantInfo[0,0] // 0", "suminPart = quantInfo[0,1] // 196608",
        "bias = commonPart[31:0] // 0", "suminRShift = -8", "preRShift = commonPart[52:48] // 0",
        "scale = commonPart[46:32] // 0", "postRShift = commonPart[61:56] // 0"}},
  };
  // The two sides log a range failure differently. The encoder writes one line with the 0 it
  // stores, and the running word stays as it was, such as 2 after the suminScale line. The decoder
  // first logs the raw field, for example -20 from a stored 44, and then a second line that sets
  // it to 0. The encoder's refusal of shift 4 comes right after the bias line, so its trace ends
  // there.
  for (const Case &c : cases) {
    // A new trace for each case, so lines from one case can't run into the next. Channel 0 is the
    // single channel of these tensors.
    TraceAt trace({0});
    if (c.encode) {
      Tensor encoded = si64({1, 2}, {});
      (void)EncodeQuantInfo(encoded, si64({1, 6}, c.values), c.suminIs8Bit);
    } else {
      Tensor decoded = si64({1, 6}, {});
      (void)DecodeQuantInfo(decoded, si64({1, 2}, c.values), c.suminIs8Bit);
    }
    // The results are discarded above because the shift 4 case is meant to fail; here only the log
    // is compared.
    EXPECT_EQ(trace.lines(), c.lines) << c.name;
  }
}

// Both directions are given the same pair of tensors and share their messages, except for unequal
// ranks, where the decoder's text lacks the word rank. The shapes are chosen to isolate a rule: in
// the ranks case axis -2 is 2 on both sides and the last axes are 6 and 2, so nothing but the rank
// is wrong. The leading axes case likewise agrees on channels and widths.
TEST(TaeQuantInfoCodec, RefusalsInCheckOrder) {
  struct Case {
    const char *name;
    Tensor decoded, encoded;
    const char *decodeMessage, *encodeMessage;
  } const cases[] = {
      {"decoded type", si32({2, 6}, {}), si64({2, 2}, {}), "encoded and decoded quantInfo must be si64",
       "encoded and decoded quantInfo must be si64"},
      {"encoded type", si64({2, 6}, {}), si32({2, 2}, {}), "encoded and decoded quantInfo must be si64",
       "encoded and decoded quantInfo must be si64"},
      {"ranks", si64({2, 6}, {}), si64({1, 2, 2}, {}), "encode and decode tensors must be the same",
       "encode and decode tensors must be same rank"},
      {"channels", si64({2, 6}, {}), si64({3, 2}, {}), "encode and decode tensor axis -2 must be identical",
       "encode and decode tensor axis -2 must be identical"},
      {"record width", si64({2, 5}, {}), si64({2, 2}, {}), "decode tensor axis -1 must be 6",
       "decode tensor axis -1 must be 6"},
      {"word count", si64({2, 6}, {}), si64({2, 3}, {}), "encode tensor axis -1 must be 2",
       "encode tensor axis -1 must be 2"},
      {"absent encoded", si64({2, 6}, {}), absent(),
       "encoded and decoded quantInfo must be si64 tensors of rank 2 or more",
       "encoded and decoded quantInfo must be si64 tensors of rank 2 or more"},
      {"rank 1", si64({6}, {}), si64({2}, {}), "encoded and decoded quantInfo must be si64 tensors of rank 2 or more",
       "encoded and decoded quantInfo must be si64 tensors of rank 2 or more"},
      {"rank 0", si64({}, {}), si64({}, {}), "encoded and decoded quantInfo must be si64 tensors of rank 2 or more",
       "encoded and decoded quantInfo must be si64 tensors of rank 2 or more"},
      {"leading axes", si64({3, 2, 6}, {}), si64({2, 2, 2}, {}),
       "encode and decode tensors must have the same leading axes",
       "encode and decode tensors must have the same leading axes"},
  };
  for (const Case &c : cases) {
    // The output parameter is a non-const reference and the cases are const, so each direction
    // works on a copy of its output tensor.
    Tensor decoded = c.decoded;
    const LogicalResult decodeResult = DecodeQuantInfo(decoded, c.encoded, true);
    EXPECT_FALSE(decodeResult.succeeded) << c.name;
    EXPECT_EQ(decodeResult.message, c.decodeMessage) << c.name;
    Tensor encoded = c.encoded;
    const LogicalResult encodeResult = EncodeQuantInfo(encoded, c.decoded, true);
    EXPECT_FALSE(encodeResult.succeeded) << c.name;
    EXPECT_EQ(encodeResult.message, c.encodeMessage) << c.name;
  }
}

// Pins the encoded entry point to the two-step path, DecodeQuantInfo followed by TaeConvPP, for
// 8-bit, 32-bit and absent sumin. The last axis of psum has 3 channels, one for each record.
TEST(TaeConvPPEncoded, EqualsDecodeThenPostProcessing) {
  const Tensor psum = si32({1, 2, 2, 3}, {100, -200, 3000, -40000, 5, 66, 700, -8, 90000, 1, -2, 3});
  // The fields here lie within their ranges, so packing changes none of them: the scales stay
  // below 32768, suminRShift runs from -1 to 8 and postRShift reaches 20.
  const Tensor decodedRecords =
      si64({3, 6}, {10, 300, 2, 1, 20000, 9, -7, 16384, -1, 0, 16384, 14, 0, 1, 8, 2, 30000, 20});
  struct Case {
    const char *name;
    Tensor sumin;
    bool suminIs8Bit;
  } const cases[] = {
      {"si8 sumin", si8({3}, {-3, 7, 100}), true},
      {"si32 sumin", si32({1, 2, 2, 3}, {5, -5, 50, -50, 500, -500, 1, 2, 3, 4, 5, 6}), false},
      {"no sumin", absent(), true},
  };
  for (const Case &c : cases) {
    Tensor encoded = si64({3, 2}, {});
    // The 32-bit word keeps shifts of 0, 8 and -8 only.
    Tensor source = c.suminIs8Bit
                        ? decodedRecords
                        : si64({3, 6}, {10, 0, 8, 1, 20000, 9, -7, 0, -8, 0, 16384, 14, 0, 0, 0, 2, 30000, 20});
    ASSERT_TRUE(EncodeQuantInfo(encoded, source, c.suminIs8Bit).succeeded) << c.name;
    Tensor decoded = si64({3, 6}, {});
    // The direct path takes its records from the decoded words and not from source, so both paths
    // start from the same packed data and any loss in packing can't make them differ.
    ASSERT_TRUE(DecodeQuantInfo(decoded, encoded, c.suminIs8Bit).succeeded) << c.name;
    // Both output types are run from the same words, and the expected values come from TaeConvPP
    // itself rather than from literals.
    for (ElementType foutType : {ElementType::si8, ElementType::si32}) {
      Tensor direct = integers(foutType, {1, 2, 2, 3}, {});
      ASSERT_TRUE(TaeConvPP(direct, psum, c.sumin, decoded, true, true, false).succeeded) << c.name;
      Tensor viaWords = integers(foutType, {1, 2, 2, 3}, {});
      const LogicalResult result = TaeConvPPEncoded(viaWords, psum, c.sumin, encoded, true, true, false);
      ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
      EXPECT_EQ(integersOf(viaWords), integersOf(direct)) << c.name;
    }
  }
}

// The caller's trace point has four coordinates and names an output element, while decoding needs
// only its channel, the last one. The test demands that channel 2 is traced without the library's
// global trace point being changed, even for a moment, and that a refused call leaves it as it
// was.
TEST(TaeConvPPEncoded, TracesTheChannelWithoutTouchingTheTracePoint) {
  const Tensor psum = si32({1, 1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<std::int64_t> fields;
  // Bias equals the channel number, scale is 1 and the shifts are 0, so an output element is psum
  // plus its channel: 3 + 2 = 5 in the first row and 7 + 2 = 9 in the second.
  for (long c = 0; c < 4; ++c)
    fields.insert(fields.end(), {c, 0, 0, 0, 1, 0});
  Tensor encoded = si64({4, 2}, {});
  ASSERT_TRUE(EncodeQuantInfo(encoded, si64({4, 6}, fields), true).succeeded);
  const std::vector<long> point{0, 0, 1, 2};
  kxtl::Context::get().setTracePoint(point);
  {
    // The witness swaps the default logger, so it has to exist before the call and live until its
    // points are read. It notes the trace point at each message, which would expose a change that
    // is undone before the call returns.
    TracePointWitness witness;
    Tensor fout = integers(ElementType::si32, {1, 1, 2, 4}, {});
    ASSERT_TRUE(TaeConvPPEncoded(fout, psum, absent(), encoded, false, false, false).succeeded);
    EXPECT_EQ(integersOf(fout), (std::vector<std::int64_t>{1, 3, 5, 7, 5, 7, 9, 11}));
    // The decode lines of channel 2 and the element's lines, every one
    // made while the library's trace point was the caller's.
    EXPECT_EQ(witness.points().size(), 9u + 4u);
    for (const std::string &seen : witness.points())
      EXPECT_EQ(seen, "[0,0,1,2]");
  }
  {
    // A rank-3 encoded quant info decodes no traced channel.
    TraceAt trace(point);
    Tensor fout = integers(ElementType::si32, {1, 1, 2, 4}, {});
    // The same words with an extra leading axis of 1. The values are decoded as before, but the
    // first line logged is now the element's own and not the decode header.
    Tensor paged = si64({1, 4, 2}, valuesOf<std::int64_t>(encoded));
    ASSERT_TRUE(TaeConvPPEncoded(fout, psum, absent(), paged, false, false, false).succeeded);
    const std::vector<std::string> lines = trace.lines();
    // Stops the test before front(), which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "psum64 = psum[0,0,1,2] // 7");
  }
  {
    kxtl::Context::get().setTracePoint(point);
    Tensor fout = integers(ElementType::si32, {1, 1, 2, 4}, {});
    // Three words per channel are refused by the width check, which exercises the path that
    // returns early.
    const LogicalResult failed = TaeConvPPEncoded(fout, psum, absent(), si64({4, 3}, {}), false, false, false);
    EXPECT_EQ(failed.message, "encode tensor axis -1 must be 2");
    EXPECT_EQ(kxtl::Context::get().getTracePoint(), ude::ArrayRef<long>(point));
  }
  // The context outlives this test, so the point is cleared to keep later tests in the same
  // process from tracing.
  kxtl::Context::get().setTracePoint({});
}

// A missing word axis, a negative extent and an element count that overflows have messages of
// their own, while a wrong type or rank 1 gives the text DecodeQuantInfo uses. The last two cases
// have null storage, so they must be refused from the shape alone, before any word is read. The
// final one asks for 2^40 * 2^30 * 2 = 2^71 elements, more than a 64-bit count can hold.
TEST(TaeConvPPEncoded, RefusesWhatCannotBeDecoded) {
  Tensor fout = integers(ElementType::si32, {1, 1, 1, 2}, {});
  const Tensor psum = si32({1, 1, 1, 2}, {});
  struct Case {
    const char *name;
    Tensor quantInfo;
    const char *message;
  } const cases[] = {
      {"rank 0", si64({}, {}), "encoded quantInfo must have a word axis"},
      {"absent", absent(), "encoded quantInfo must have a word axis"},
      {"not si64", si32({2, 2}, {}), "encoded and decoded quantInfo must be si64"},
      {"rank 1", si64({2}, {}), "encoded and decoded quantInfo must be si64 tensors of rank 2 or more"},
      {"negative extent", Tensor({-2, 2}, {16, 8}, ElementType::si64, 0, nullptr),
       "encoded quantInfo dimensions must not be negative"},
      {"extents beyond 64 bits", Tensor({1L << 40, 1L << 30, 2}, {0, 0, 8}, ElementType::si64, 0, nullptr),
       "quantInfo has too many elements"},
  };
  // One fout serves all the cases, as none of them is expected to produce a result.
  for (const Case &c : cases)
    EXPECT_EQ(TaeConvPPEncoded(fout, psum, absent(), c.quantInfo, false, false, false).message, c.message) << c.name;
}

// An output may share bytes with any of the three inputs, and the result must match that of a
// separate buffer. A kernel that reads an input after writing over it fails here.
TEST(TaeConvPPEncoded, FoutOverAnInputGetsTheResultOfSeparateBuffers) {
  // The shift is in bytes. With si32 over psum and a shift of 4, output element i lies on psum
  // element i + 1, so writing in order would spoil the next read. Over the words, eight si32
  // outputs take 32 bytes, which covers the two 16-byte records of channels 0 and 1.
  const FoutOverInput cases[] = {
      {"one psum element ahead", 0, ElementType::si32, 4},
      {"one sumin element ahead", 1, ElementType::si8, 1},
      {"over the words", 2, ElementType::si32, 0},
  };
  expectSeparateBuffersResult(
      &TaeConvPPEncoded,
      [] {
        // The helper calls this twice per case, once for the separate run and once for the shared
        // one, so it must build fresh tensors each time: the shared run moves one input to new
        // storage and writes over its bytes.
        Tensor encoded = si64({4, 2}, {});
        EXPECT_TRUE(EncodeQuantInfo(encoded, si64({4, 6}, {5, 3, 1, 0, 16384, 14, -3,  1, 0, 1, 20000, 15,
                                                           7, 2, 0, 0, 16384, 13, 100, 1, 0, 0, 16384, 14}),
                                    true)
                        .succeeded);
        // The order must stay psum, sumin, quantInfo, because the input index in the cases above
        // selects from this vector.
        return std::vector<Tensor>{si32({1, 2, 4}, {10, -20, 300, -7, 41, 52, -63, 74}),
                                   si8({1, 2, 4}, {1, -2, 3, 4, 5, 6, 7, -8}), encoded};
      },
      {1, 2, 4}, cases);
}

} // namespace
