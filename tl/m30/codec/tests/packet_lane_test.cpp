// The current unit's lane packet codec: the lane split against the older
// unit's stream of the same bytes, delta mode, round trips, refusals of
// shares and streams that do not fit, trace lines and the registered kernel
// run by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "kxtl/m25/codec.h"
#include "kxtl/m30/codec.h"

namespace {

using namespace m25test;
using codectest::ui32;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::CompressPacketLane;
using kxtl::m30::intrinsic::CompressPacketLaneChecked;
using kxtl::m30::intrinsic::CompressPacketLanePyBinding;
using kxtl::m30::intrinsic::CompressPacketLanePyBindingInfer;
using kxtl::m30::intrinsic::DecompressPacketLane;
using kxtl::m30::intrinsic::DecompressPacketLaneChecked;
using Words = std::vector<std::uint32_t>;
using LaneBytes = std::vector<int>;

LaneBytes randomBytes(std::mt19937 &random, long count) {
  LaneBytes values;
  for (long i = 0; i < count; ++i)
    values.push_back(random() % 4 == 0 ? 0 : static_cast<int>(random() % 256) - 128);
  return values;
}

// The older unit's stream of the given bytes: the reference for one lane.
Words olderStream(const LaneBytes &values, signed char reference) {
  Tensor fout = ui32({static_cast<long>(values.size())}, {});
  EXPECT_TRUE(kxtl::m25::intrinsic::CompressPacket(fout, si8({static_cast<long>(values.size())}, values), reference)
                  .succeeded);
  return valuesOf<std::uint32_t>(fout);
}

Words firstWords(const Tensor &fout, std::size_t count) {
  const Words words = valuesOf<std::uint32_t>(fout);
  return Words(words.begin(), words.begin() + static_cast<long>(count));
}

TEST(M30PacketLane, EachLaneCodesItsRowsOfEveryBlock) {
  std::mt19937 random(7);
  const LaneBytes values = randomBytes(random, 128);
  const Tensor fin = si8({128}, values);
  for (unsigned lane : {0u, 1u}) {
    SCOPED_TRACE(lane);
    // Lane 0: bytes 0-31 and 64-95; lane 1: bytes 32-63 and 96-127.
    LaneBytes share(values.begin() + 32 * lane, values.begin() + 32 * lane + 32);
    share.insert(share.end(), values.begin() + 64 + 32 * lane, values.begin() + 96 + 32 * lane);
    const Words expected = olderStream(share, 3);
    Tensor fout = ui32({128}, {});
    const unsigned size = CompressPacketLane(lane, fout, fin, 3, 2, 64, 4, 16, false);
    EXPECT_EQ(firstWords(fout, expected.size()), expected);
    EXPECT_EQ((size + 3) / 4, expected.size());

    Tensor back = si8({128}, LaneBytes(128, 55));
    EXPECT_EQ(DecompressPacketLane(lane, fout, back, 3, 2, 64, 4, 16, false), size);
    const std::vector<std::int8_t> restored = valuesOf<std::int8_t>(back);
    for (long i = 0; i < 128; ++i) {
      const bool inShare = (i / 32) % 2 == static_cast<long>(lane);
      EXPECT_EQ(restored[static_cast<std::size_t>(i)], inShare ? values[static_cast<std::size_t>(i)] : 55) << i;
    }
  }
}

TEST(M30PacketLane, SizesAndWholeBlocksOnly) {
  Tensor fout = ui32({16}, Words(16, 0xFFFFFFFF));
  // Sixteen zeros against 0: 21 bits in three bytes.
  EXPECT_EQ(CompressPacketLane(0, fout, si8({16}, {}), 0, 1, 16, 1, 16, false), 3u);
  EXPECT_EQ(valuesOf<std::uint32_t>(fout)[0], 1u);

  // No lane rows: nothing coded, word 0 still cleared.
  Tensor cleared = ui32({4}, Words(4, 0xFFFFFFFF));
  EXPECT_EQ(CompressPacketLane(0, cleared, si8({64}, {}), 0, 0, 64, 4, 16, false), 0u);
  EXPECT_EQ(valuesOf<std::uint32_t>(cleared), (Words{0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));

  // 100 bytes hold one block of 64: the last 36 bytes are not coded.
  std::mt19937 random(11);
  const LaneBytes values = randomBytes(random, 100);
  const Words expected = olderStream(LaneBytes(values.begin(), values.begin() + 64), -2);
  Tensor words = ui32({100}, {});
  CompressPacketLane(0, words, si8({100}, values), -2, 1, 64, 4, 16, false);
  EXPECT_EQ(firstWords(words, expected.size()), expected);
}

TEST(M30PacketLane, DeltaCodesTheXorWithThePreviousPacket) {
  std::mt19937 random(13);
  LaneBytes packet = randomBytes(random, 16);
  LaneBytes twice = packet;
  twice.insert(twice.end(), packet.begin(), packet.end());
  // The second packet repeats the first: it is coded as sixteen zeros.
  LaneBytes coded = packet;
  coded.insert(coded.end(), 16, 0);
  const Words expected = olderStream(coded, 0);
  Tensor fout = ui32({32}, {});
  CompressPacketLane(0, fout, si8({32}, twice), 0, 1, 32, 2, 16, true);
  EXPECT_EQ(firstWords(fout, expected.size()), expected);

  // Across blocks and lanes, delta streams come back exactly.
  const LaneBytes values = randomBytes(random, 256);
  const Tensor fin = si8({256}, values);
  for (unsigned lane = 0; lane < 4; ++lane) {
    Tensor stream = ui32({256}, {});
    const unsigned size = CompressPacketLane(lane, stream, fin, 1, 4, 128, 8, 16, true);
    Tensor back = si8({256}, {});
    EXPECT_EQ(DecompressPacketLane(lane, stream, back, 1, 4, 128, 8, 16, true), size);
    const std::vector<std::int8_t> restored = valuesOf<std::int8_t>(back);
    for (long b = 0; b < 2; ++b)
      for (long i = 0; i < 32; ++i) {
        const std::size_t at = static_cast<std::size_t>(128 * b + 32 * lane + i);
        EXPECT_EQ(restored[at], values[at]) << at;
      }
  }
}

TEST(M30PacketLane, SharesAndStreamsOutsideTheirTensorsAreRefused) {
  unsigned size = 99;
  Tensor fout = ui32({64}, Words(64, 5));
  // Eight rows of 16 bytes per block, but fin holds 64 bytes.
  LogicalResult result = CompressPacketLaneChecked(size, 0, fout, si8({64}, {}), 0, 1, 64, 8, 16, false);
  EXPECT_EQ(result.message, "lane 0 of block 0 covers bytes 0 to 127, past the 64 bytes of fin");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(valuesOf<std::uint32_t>(fout), Words(64, 5));

  LaneBytes ramp;
  for (int i = 0; i < 16; ++i)
    ramp.push_back(i);
  Tensor small = ui32({2}, {5, 5});
  result = CompressPacketLaneChecked(size, 0, small, si8({16}, ramp), 100, 1, 16, 1, 16, false);
  EXPECT_EQ(result.message, "fout holds 2 words, too few for the 3 words of the stream");
  EXPECT_EQ(valuesOf<std::uint32_t>(small), (Words{5, 5}));
  EXPECT_EQ(CompressPacketLane(0, small, si8({16}, ramp), 100, 1, 16, 1, 16, false), 0u);

  // The decoder neither reads past the stream nor writes past fout.
  Tensor back = si8({16}, LaneBytes(16, 9));
  result = DecompressPacketLaneChecked(size, 0, ui32({2}, {0xCA86420C, 0xDB97530E}), back, 100, 1, 16, 1, 16, false);
  EXPECT_EQ(result.message, "fin holds too few bits for the 1 packets of the lane");
  EXPECT_EQ(valuesOf<std::int8_t>(back), std::vector<std::int8_t>(16, 9));
  result = DecompressPacketLaneChecked(size, 1, ui32({4}, {}), back, 0, 1, 16, 1, 16, false);
  EXPECT_EQ(result.message, "lane 1 of block 0 covers bytes 16 to 31, past the 16 bytes of fout");

  // An extent below 0 holds no block: refused, not a success that codes nothing.
  const Tensor negativeBytes({-16}, {1}, kxtl::ElementType::si8, 0, nullptr);
  result = CompressPacketLaneChecked(size, 0, fout, negativeBytes, 0, 1, 16, 1, 16, false);
  EXPECT_EQ(result.message, "fin extent -16 at axis 0 is below 0");
  EXPECT_EQ(valuesOf<std::uint32_t>(fout), Words(64, 5));
  Tensor negativeValues = negativeBytes;
  result = DecompressPacketLaneChecked(size, 0, ui32({4}, {}), negativeValues, 0, 1, 16, 1, 16, false);
  EXPECT_EQ(result.message, "fout extent -16 at axis 0 is below 0");
  Tensor negativeWords({-4}, {4}, kxtl::ElementType::ui32, 0, nullptr);
  result = CompressPacketLaneChecked(size, 0, negativeWords, si8({16}, {}), 0, 1, 16, 1, 16, false);
  EXPECT_EQ(result.message, "fout extent -4 at axis 0 is below 0");
}

// Lane 1 of 65537 over blocks of 2^32 - 1 rows, 65535 rows each: the
// 32-bit rows of its shares wrap and fall by one a block, so 65535 shares of
// 65535 packets overlap inside 2 MB. Asked for far more packets than either
// stream could hold, both directions refuse before coding or setting any aside.
TEST(M30PacketLane, OverlappingSharesOfWrappedRowsAreRefusedBeforeTheyAreCoded) {
  constexpr long bytes = 2 * 65535 * 16;
  const Tensor fin = si8({bytes}, {});
  unsigned size = 99;
  Tensor fout = ui32({bytes}, Words(bytes, 5));
  LogicalResult result = CompressPacketLaneChecked(size, 1, fout, fin, 0, 65537, 32, 0xFFFFFFFF, 16, false);
  EXPECT_EQ(result.message, "fout holds 2097120 words, too few for the 4294836225 packets of the lane");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(valuesOf<std::uint32_t>(fout), Words(bytes, 5));

  Tensor back = si8({bytes}, {});
  result = DecompressPacketLaneChecked(size, 1, ui32({4}, {}), back, 0, 65537, 32, 0xFFFFFFFF, 16, false);
  EXPECT_EQ(result.message, "fin holds too few bits for the 4294836225 packets of the lane");
  EXPECT_EQ(DecompressPacketLane(1, ui32({4}, {}), back, 0, 65537, 32, 0xFFFFFFFF, 16, false), 0u);
}

TEST(M30PacketLane, WrongElementTypesAreRefused) {
  unsigned size = 0;
  Tensor words = si32({8}, {});
  EXPECT_EQ(CompressPacketLaneChecked(size, 0, words, si8({16}, {}), 0, 1, 16, 1, 16, false).message,
            "unknown element type: si32");
  Tensor fout = ui32({8}, {});
  EXPECT_EQ(CompressPacketLaneChecked(size, 0, fout, codectest::ui8({16}, {}), 0, 1, 16, 1, 16, false).message,
            "unknown element type: ui8");
  Tensor values = si16({16}, {});
  EXPECT_EQ(DecompressPacketLaneChecked(size, 0, ui32({8}, {}), values, 0, 1, 16, 1, 16, false).message,
            "unknown element type: si16");
  EXPECT_EQ(DecompressPacketLaneChecked(size, 0, si8({8}, {}), values, 0, 1, 16, 1, 16, false).message,
            "unknown element type: si8");

  // The registered form checks its count before the stream is written.
  Tensor count = ui32({1}, {7});
  Tensor stream = ui32({16}, Words(16, 3));
  EXPECT_EQ(CompressPacketLanePyBinding(count, stream, si8({16}, {}), 0, 0, 1, 16, 1, 16, false).message,
            "unknown element type: ui32");
  EXPECT_EQ(valuesOf<std::uint32_t>(stream), Words(16, 3));
}

// The registered form's config refuses the data types its kernel cannot
// code, leaving the outputs as given; si8 data gets a count and a stream of
// a word per byte.
TEST(M30PacketLane, TheConfigRefusesTheDataTypesItsKernelRefuses) {
  const std::pair<ElementType, const char *> types[] = {
      {ElementType::si8, ""},
      {ElementType::ui8, "unknown element type: ui8"},
      {ElementType::si16, "unknown element type: si16"},
      {ElementType::f16, "unknown element type: f16"},
      {ElementType::cf8, "unknown element type: cf8"},
  };
  for (const auto &[type, message] : types) {
    const Tensor fin({4, 4}, {4, 1}, type, 0, nullptr);
    Tensor count;
    Tensor stream;
    const LogicalResult result = CompressPacketLanePyBindingInfer(count, stream, fin, 0, 0, 1, 16, 1, 16, false);
    EXPECT_EQ(result.message, message) << getElementTypeName(type);
    EXPECT_EQ(stream.rank, *message == '\0' ? 2 : 0) << getElementTypeName(type);
    EXPECT_EQ(count.rank, *message == '\0' ? 1 : 0) << getElementTypeName(type);
  }
}

TEST(M30PacketLaneTrace, EveryPacketIsTraced) {
  LaneBytes values(16, 0);
  for (int i = 0; i < 16; ++i)
    values.push_back(i);
  const Tensor fin = si8({32}, values);
  Tensor plain = ui32({32}, {});
  const unsigned size = CompressPacketLane(0, plain, fin, 0, 1, 32, 2, 16, false);
  Tensor fout = ui32({32}, {});
  {
    TraceAt trace({12345});
    EXPECT_EQ(CompressPacketLane(0, fout, fin, 0, 1, 32, 2, 16, false), size);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "  packet info: bitNum 1, sign 0, mask 1, wordIdx 0, bitIdx 21",
                                 "  packet info: bitNum 4, sign 0, mask 0, wordIdx 2, bitIdx 26"}));
  }
  EXPECT_EQ(valuesOf<std::uint32_t>(fout), valuesOf<std::uint32_t>(plain));
  Tensor back = si8({32}, {});
  TraceAt trace({0});
  EXPECT_EQ(DecompressPacketLane(0, fout, back, 0, 1, 32, 2, 16, false), size);
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                               "  packet info: bitNum 1, sign 0, mask 1, wordIdx 0, bitIdx 21",
                               "  lane 0 block 0 packet 0: [0,0,0,0,0,0,0,0,0,0,...]",
                               "  packet info: bitNum 4, sign 0, mask 0, wordIdx 2, bitIdx 26",
                               "  lane 0 block 0 packet 1: [0,1,2,3,4,5,6,7,8,9,...]"}));
}

TEST(M30PacketLaneByName, TheRegisteredKernelStoresTheSize) {
  host::HostArray fin = host::HostArray::of<std::int8_t>(ElementType::si8, {32}, std::vector<std::int8_t>(32, 0));
  const codectest::TwoOutputs run =
      codectest::runTwoOutputs("m30::CompressPacketLane", {fin.value(), host::int64(0), host::int64(0),
                                                           host::int64(2), host::int64(32), host::int64(2),
                                                           host::int64(16), host::boolean(false)});
  ASSERT_TRUE(run.config.success) << run.config.message;
  ASSERT_TRUE(run.impl.success) << run.impl.message;
  EXPECT_EQ(run.first.type, ElementType::si64);
  // Lane 0 holds one row of 16 zeros: one 21-bit packet.
  EXPECT_EQ(run.first.elements<std::int64_t>(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(run.second.type, ElementType::ui32);
  EXPECT_EQ(run.second.shape[0], 32);
  EXPECT_EQ(run.second.elements<std::uint32_t>()[0], 1u);
}

} // namespace
