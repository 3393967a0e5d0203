// The packet stream of 16 si8 values: the worked words bit for bit, round
// trips over random streams, streams that do not fit their tensors, the
// refusals and the trace lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "kxtl/m25/codec.h"

namespace {

using namespace m25test;
using codectest::sparseCopy;
using codectest::ui32;
using kxtl::LogicalResult;
using kxtl::m25::intrinsic::CompressPacket;
using kxtl::m25::intrinsic::DecompressPacket;
using Words = std::vector<std::uint32_t>;

// The expected words belong to the values and the reference together: the same values with another
// reference may switch the mask on or off and change the stream.
struct PacketCase {
  const char *name;
  std::vector<int> values;
  int reference;
  Words words;
};

// The largest value, 15, just fills 4 unsigned bits, and the values cross word boundaries when
// packed, so this list exercises fields split over two words.
std::vector<int> iota16() {
  std::vector<int> values;
  for (int i = 0; i < 16; ++i)
    values.push_back(i);
  return values;
}

// Three values equal the reference 0, and the packet gets a mask. With the two-reference case
// below, this pins the switch between two and three.
std::vector<int> zerosThenOnes() {
  std::vector<int> values(16, 1);
  values[0] = values[1] = values[2] = 0;
  return values;
}

std::vector<PacketCase> packetCases() {
  // Element 3 is set to 0, so elements 0 and 3 both equal the reference 0 that this case uses.
  std::vector<int> twoEqual = iota16();
  twoEqual[3] = 0;
  // The sizes follow from 5 leading bits, 16 mask bits when a mask is used, and the stored values.
  // Sixteen references take 5 + 16 = 21 bits, one word; sixteen 4-bit values without a mask take 5
  // + 64 = 69 bits, three words; thirteen 1-bit values with a mask take 21 + 13 = 34 bits, two
  // words.
  return {
      {"sixteen references: the mask alone", std::vector<int>(16, 0), 0, {0x00000001}},
      {"0 to 15 unsigned at 4 bits", iota16(), 100, {0xCA86420C, 0xDB97530E, 0x0000001F}},
      {"sixteen -1 signed at 1 bit", std::vector<int>(16, -1), 5, {0x001FFFE2}},
      {"three references and thirteen 1s", zerosThenOnes(), 0, {0xFFFFFF01, 0x00000003}},
      // Two equal to the reference are too few for a mask: all 16 stored.
      {"two references stay unmasked", twoEqual, 0, {0xCA80420C, 0xDB97530E, 0x0000001F}},
  };
}

TEST(M25Packet, WorkedStreamsBitForBitAndBack) {
  for (const PacketCase &c : packetCases()) {
    SCOPED_TRACE(c.name);
    const Tensor fin = si8({16}, c.values);
    // The tensor has room for 8 words, filled with a nonzero pattern. The comparison below covers
    // the whole tensor, so it holds only if the encoder cuts the first extent to the words written
    // and clears the unused high bits of the last one.
    Tensor fout = ui32({8}, Words(8, 0xDEADBEEF));
    ASSERT_TRUE(CompressPacket(fout, fin, static_cast<signed char>(c.reference)).succeeded);
    EXPECT_EQ(valuesOf<std::uint32_t>(fout), c.words);

    Tensor words = fout;
    const Tensor values = si8({16}, {});
    // The decoder needs the reference that the encoder was given: the one-word stream of sixteen
    // references holds only a mask and not the value itself.
    ASSERT_TRUE(DecompressPacket(values, words, static_cast<signed char>(c.reference)).succeeded);
    EXPECT_EQ(valuesOf<std::int8_t>(values), valuesOf<std::int8_t>(fin));
  }
}

TEST(M25Packet, RandomStreamsRoundTrip) {
  // The fixed seed gives the same streams on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(20261227);
  for (int round = 0; round < 40; ++round) {
    // The packet count cycles from 1 to 6. Since packets need not end on a word boundary, longer
    // streams make later packets start in the middle of a word.
    const long packets = 1 + round % 6;
    std::vector<int> values;
    const int reference = static_cast<int>(random() % 7) - 3;
    for (long i = 0; i < 16 * packets; ++i) {
      // Narrow and wide packets, with and without many references.
      const int span = 1 << (random() % 8);
      // About a third of the values are the reference; the others lie in -span to span - 1. With
      // span from 1 to 128 the widest draw is -128 to 127, which still fits si8.
      values.push_back(random() % 3 == 0 ? reference : static_cast<int>(random() % (2 * span)) - span);
    }
    const Tensor fin = si8({16 * packets}, values);
    // Five words give 160 bits for each packet. Sixteen 8-bit values without a mask need 5 + 128 =
    // 133 bits, so the room is enough for every draw.
    Tensor fout = ui32({5 * packets}, {});
    ASSERT_TRUE(CompressPacket(fout, fin, static_cast<signed char>(reference)).succeeded);
    const Tensor back = si8({16 * packets}, {});
    ASSERT_TRUE(DecompressPacket(back, fout, static_cast<signed char>(reference)).succeeded);
    EXPECT_EQ(valuesOf<std::int8_t>(back), valuesOf<std::int8_t>(fin)) << "round " << round;
  }
}

TEST(M25Packet, AnEmptyInputGivesNoWords) {
  // The extent starts at 4 and must become 0: the shape is the only report of the stream's length.
  Tensor fout = ui32({4}, {});
  ASSERT_TRUE(CompressPacket(fout, si8({0}, {}), 0).succeeded);
  EXPECT_EQ(fout.shape[0], 0);
}

TEST(M25Packet, StreamsLargerThanTheirTensorsAreRefused) {
  const Tensor fin = si8({16}, iota16());
  // The values 0 to 15 need 69 bits, so two words are one too few. A refusal must leave both the
  // extent and the sevens as they were, since a caller could otherwise take a partial stream for a
  // whole one.
  Tensor small = ui32({2}, {7, 7});
  const LogicalResult refused = CompressPacket(small, fin, 100);
  EXPECT_EQ(refused.message, "fout holds 2 words, too few for the 3 words of the stream");
  EXPECT_EQ(small.shape[0], 2);
  EXPECT_EQ(valuesOf<std::uint32_t>(small), (Words{7, 7}));

  // Two words of the three-word stream: the decoder must not read a third.
  Tensor cut = ui32({2}, {0xCA86420C, 0xDB97530E});
  // The nines show whether the decoder stored values before it found the stream too short: two
  // words give 64 of the 69 bits.
  const Tensor values = si8({16}, std::vector<int>(16, 9));
  const LogicalResult shortStream = DecompressPacket(values, cut, 100);
  EXPECT_EQ(shortStream.message, "words hold too few bits for 1 packets");
  EXPECT_EQ(valuesOf<std::int8_t>(values), (std::vector<std::int8_t>(16, 9)));
}

TEST(M25Packet, NonDenseTensorsAreReadAndWrittenInTheirLayout) {
  // Both tensors have gaps between their elements, so encoder and decoder must follow the strides.
  // The 4-word output also has to shrink to 3 words without losing its layout.
  const Tensor fin = sparseCopy<std::int8_t>(si8({16}, iota16()));
  Tensor fout = sparseCopy<std::uint32_t>(ui32({4}, {}));
  ASSERT_TRUE(CompressPacket(fout, fin, 100).succeeded);
  EXPECT_EQ(valuesOf<std::uint32_t>(fout), (Words{0xCA86420C, 0xDB97530E, 0x0000001F}));
  // The decoded values reach a non-dense values tensor.
  const Tensor values = sparseCopy<std::int8_t>(si8({16}, {}));
  ASSERT_TRUE(DecompressPacket(values, fout, 100).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(values), valuesOf<std::int8_t>(fin));
}

// Decoded over the stream's own bytes, the words would change too, which
// separate buffers never give: values that meet words are refused, through
// a second Storage of the same bytes as well, and the words stay.
TEST(M25Packet, ValuesOverTheWordsAreRefusedAndTheWordsStay) {
  const std::string meeting = "(Impl invoke) The output params: The 1-th parameter shares bytes with the 0-th output";
  for (const PacketCase &c : packetCases()) {
    SCOPED_TRACE(c.name);
    Tensor stream = ui32({8}, {});
    ASSERT_TRUE(CompressPacket(stream, si8({16}, c.values), static_cast<signed char>(c.reference)).succeeded);
    // The values start one byte after the words, one byte before them, or on the same byte, so
    // partial overlap from either side is covered as well as full overlap.
    for (const std::int64_t shift : {1, -1, 0}) {
      SCOPED_TRACE(shift);
      codectest::Laid laid = codectest::laidOver(stream, {16}, ElementType::si8, shift);
      // At shift 0 the output gets another Storage object around the same pointer and size. A test
      // that compared only Storage objects would see two separate buffers here, so the refusal has
      // to come from the byte ranges.
      if (shift == 0)
        laid.output.storage = kxtl::Storage::createExternal(
            ude::MutableArrayRef<char>(static_cast<char *>(laid.input.storage->data), laid.input.storage->size),
            kxtl::hostDevice, 0);
      const std::vector<std::uint8_t> before = codectest::bytesOf(laid.input);
      Tensor words = laid.input;
      EXPECT_EQ(DecompressPacket(laid.output, words, static_cast<signed char>(c.reference)).message, meeting);
      EXPECT_EQ(codectest::bytesOf(laid.input), before);
    }
  }
}

// Each pair of tensors runs through both directions, as stream and data, and both must give the
// same text. The alignment message also stands for wrong ranks: a rank 2 stream, rank 2 data and
// rank 0 data get it, as does a length of 20, which is not a multiple of 16.
TEST(M25Packet, RefusalsInCheckOrder) {
  const std::string misaligned = "illegal raw, must align to 16";
  struct Case {
    std::string message;
    Tensor stream, data;
  };
  const std::vector<Case> cases = {
      {misaligned, ui32({2, 2}, {}), si8({16}, {})},
      {misaligned, ui32({8}, {}), si8({2, 16}, {})},
      {misaligned, ui32({8}, {}), si8({}, {})},
      {misaligned, ui32({8}, {}), si8({20}, {})},
      {"unknown element type: si16", ui32({8}, {}), si16({16}, {})},
      {"unknown element type: ui8", codectest::ui8({8}, {}), si8({16}, {})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor fout = c.stream;
    EXPECT_EQ(CompressPacket(fout, c.data, 0).message, c.message);
    Tensor words = c.stream;
    EXPECT_EQ(DecompressPacket(c.data, words, 0).message, c.message);
  }
}

// The input is two packets: sixteen references, then 0 to 15 with only one value equal to the
// reference 0, too few for a mask.
TEST(M25PacketTrace, TheTracedPacketLogsItsValuesAndFields) {
  std::vector<int> values(16, 0);
  const std::vector<int> second = iota16();
  values.insert(values.end(), second.begin(), second.end());
  const Tensor fin = si8({32}, values);
  Tensor plain = ui32({8}, {});
  ASSERT_TRUE(CompressPacket(plain, fin, 0).succeeded);
  {
    Tensor fout = ui32({8}, {});
    // Index 16 is the first value of packet 1. The logged position is the end of that packet: 21
    // bits for packet 0 and 69 for packet 1 make 90, which is word 2, bit 26.
    TraceAt trace({16});
    ASSERT_TRUE(CompressPacket(fout, fin, 0).succeeded);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{" packet 1: [0,1,2,3,4,5,6,7,8,9,...]",
                                                       "packet info: bitNum 4, sign 0, mask 0, wordIdx 2, bitIdx 26"}));
    EXPECT_EQ(valuesOf<std::uint32_t>(fout), valuesOf<std::uint32_t>(plain));
  }
  {
    const Tensor back = si8({32}, {});
    // The decoder logs the fields only, not the values. Packet 0 ends after its mask at bit 21 of
    // word 0, with no stored values behind it.
    TraceAt trace({0});
    ASSERT_TRUE(DecompressPacket(back, plain, 0).succeeded);
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"packet info: bitNum 1, sign 0, mask 1, wordIdx 0, bitIdx 21"}));
  }
  // Index 8 lies inside packet 0 but is not its first value, so it selects no packet.
  TraceAt between({8});
  Tensor fout = ui32({8}, {});
  ASSERT_TRUE(CompressPacket(fout, fin, 0).succeeded);
  EXPECT_TRUE(between.lines().empty());
}

} // namespace
