// The current unit's lane packet codec: one lane's share of every block of
// a byte stream as one packet stream, optionally as deltas of the lane's
// previous packet.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "../../m25/codec/codec_common.h"
#include "../../m25/codec/compressed_packet.h"
#include "kxtl/contiguous.h"
#include "kxtl/rank_check.h"
#include "kxtl/m30/codec.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"

namespace kxtl::m30::intrinsic {

namespace {

using m25::codec::elementsOf;
using m25::codec::minimumPacketBits;
using m25::codec::packetValues;
using m25::codec::unknownElementType;

using LanePacket = std::array<std::int8_t, packetValues>;

// Where the lane's packets lie in the uncompressed bytes. The unit forms
// the rows of a share in 32 bits and its byte offset in 64.
struct LaneGeometry {
  std::uint32_t lane;
  std::uint32_t blockRows;
  std::uint32_t rowSize;
  std::uint32_t rowsPerLane;
  std::uint32_t packetsPerBlock;
  std::int64_t blocks;

  LaneGeometry(std::uint32_t lane, std::uint32_t laneCount, std::uint32_t blockSize, std::uint32_t blockRows,
               std::uint32_t rowSize, std::int64_t elements)
      : lane(lane), blockRows(blockRows), rowSize(rowSize), rowsPerLane(laneCount == 0 ? 0 : blockRows / laneCount),
        packetsPerBlock((rowsPerLane * rowSize) >> 4), blocks(blockSize == 0 ? 0 : elements / blockSize) {}

  std::uint64_t shareStart(std::int64_t block) const {
    const std::uint32_t row = static_cast<std::uint32_t>(block) * blockRows + lane * rowsPerLane;
    return static_cast<std::uint64_t>(row) * rowSize;
  }
  // No value past 64 bits.
  std::optional<std::int64_t> packets() const {
    return packetsPerBlock == 0 ? 0 : checkedMultiply(blocks, packetsPerBlock);
  }
};

// Whether words 32-bit words may hold the lane's packets. Shares of a
// wrapped row may overlap, so a host's geometry can ask for far more
// packets than either tensor holds bytes: such a lane is refused before its
// packets are coded or set aside.
bool streamMayHold(std::int64_t words, const LaneGeometry &geometry) {
  const std::optional<std::int64_t> packets = geometry.packets();
  const std::optional<std::int64_t> least = packets ? checkedMultiply(*packets, minimumPacketBits) : std::nullopt;
  const std::optional<std::int64_t> bits = checkedMultiply(words, 32);
  return least && (!bits || *least <= *bits);
}

// Every share must lie within the uncompressed tensor's bytes.
LogicalResult checkShares(const LaneGeometry &geometry, std::int64_t bytes, const char *name) {
  if (geometry.packetsPerBlock == 0)
    return LogicalResult::success();
  const std::uint64_t span = static_cast<std::uint64_t>(geometry.packetsPerBlock) * packetValues;
  for (std::int64_t b = 0; b < geometry.blocks; ++b) {
    const std::uint64_t start = geometry.shareStart(b);
    if (start > static_cast<std::uint64_t>(bytes) || span > static_cast<std::uint64_t>(bytes) - start)
      return LogicalResult::failure(fmt::format("lane {} of block {} covers bytes {} to {}, past the {} bytes of {}",
                                                geometry.lane, b, start, start + span - 1, bytes, name));
  }
  return LogicalResult::success();
}

// The checks both directions make, in their order: the stream ui32, the
// uncompressed data si8, no extent of either below 0, both stored, every
// share inside the data.
// The element types a lane's stream and data have, which a config checks
// too.
LogicalResult checkLaneTypes(ElementType stream, ElementType data) {
  if (stream != ElementType::ui32)
    return unknownElementType(stream);
  if (data != ElementType::si8)
    return unknownElementType(data);
  return LogicalResult::success();
}

LogicalResult checkLane(const Tensor &stream, const char *streamName, const Tensor &data, const char *dataName,
                        const LaneGeometry &geometry) {
  if (LogicalResult typed = checkLaneTypes(stream.type, data.type); typed.failed())
    return typed;
  // An extent below 0 counts no block: the call would succeed doing nothing.
  for (const auto &[tensor, name] : {std::pair{&data, dataName}, std::pair{&stream, streamName}})
    if (std::optional<std::string> negative = negativeExtentText(*tensor, name))
      return LogicalResult::failure(*negative);
  if (LogicalResult stored = m25::codec::requireAllStored({{&data, dataName}, {&stream, streamName}});
      stored.failed())
    return stored;
  return checkShares(geometry, elementsOf(data).value_or(0), dataName);
}

// The lane's packets, once the stream's words may hold them.
std::int64_t packetsOf(const LaneGeometry &geometry) { return geometry.packets().value_or(0); }

std::string packetCountText(const LaneGeometry &geometry) {
  const std::optional<std::int64_t> packets = geometry.packets();
  return packets ? std::to_string(*packets) : fmt::format("{} x {}", geometry.blocks, geometry.packetsPerBlock);
}

} // namespace

LogicalResult CompressPacketLaneChecked(unsigned &size, unsigned lane, Tensor &fout, const Tensor &fin, signed char R,
                                        unsigned laneCount, unsigned blockSize, unsigned blockRows, unsigned rowSize,
                                        bool delta) {
  size = 0;
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  const LaneGeometry geometry(lane, laneCount, blockSize, blockRows, rowSize, elementsOf(fin).value_or(0));
  if (LogicalResult checked = checkLane(fout, "fout", fin, "fin", geometry); checked.failed())
    return checked;
  const std::int64_t room = elementsOf(fout).value_or(0);
  if (!streamMayHold(room, geometry))
    return LogicalResult::failure(
        fmt::format("fout holds {} words, too few for the {} packets of the lane", room, packetCountText(geometry)));

  const Tensor input = toContiguous(fin);
  const std::int8_t *data = packetsOf(geometry) > 0 ? input.getData<std::int8_t>().data() : nullptr;
  const bool traced = !m25::codec::copyTracePoint().empty();
  m25::codec::PacketWriter writer;
  LanePacket previous{};
  for (std::int64_t b = 0; b < geometry.blocks && geometry.packetsPerBlock > 0; ++b)
    for (std::uint32_t k = 0; k < geometry.packetsPerBlock; ++k) {
      const std::int8_t *raw = data + geometry.shareStart(b) + static_cast<std::uint64_t>(k) * packetValues;
      LanePacket coded;
      std::copy(raw, raw + packetValues, coded.begin());
      if (delta)
        for (std::int64_t i = 0; i < packetValues; ++i) {
          coded[i] = static_cast<std::int8_t>(coded[i] ^ previous[i]);
          previous[i] = raw[i];
        }
      const m25::codec::PacketInfo info = writer.put(coded.data(), R);
      if (traced)
        m25::codec::logPacketInfo("  ", info, writer.position());
    }

  const std::vector<std::uint32_t> &words = writer.words();
  if (static_cast<std::int64_t>(words.size()) > room)
    return LogicalResult::failure(
        fmt::format("fout holds {} words, too few for the {} words of the stream", room, words.size()));
  if (room > 0) {
    Tensor work = toContiguous(fout);
    auto *out = work.getMutableData<std::uint32_t>().data();
    // Word 0 is cleared even when no packet is coded.
    out[0] = 0;
    std::copy(words.begin(), words.end(), out);
    fillIfNotSameView(fout, work);
  }
  size = static_cast<unsigned>(writer.position().bytesUsed());
  return LogicalResult::success();
}

unsigned CompressPacketLane(unsigned lane, Tensor &fout, const Tensor &fin, signed char R, unsigned laneCount,
                            unsigned blockSize, unsigned blockRows, unsigned rowSize, bool delta) {
  unsigned size = 0;
  (void)CompressPacketLaneChecked(size, lane, fout, fin, R, laneCount, blockSize, blockRows, rowSize, delta);
  return size;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult compressPacketLanePyBindingApart(Tensor &, Tensor &, const Tensor &, long, long, long, long, long,
                                                      long, bool);

LogicalResult CompressPacketLanePyBinding(Tensor &count, Tensor &fout, const Tensor &fin, long lane, long R,
                                          long laneCount, long blockSize, long blockRows, long rowSize, bool delta) {
  return callBesideOutputs<InputReading::elements>(&compressPacketLanePyBindingApart, count, fout, fin, lane, R,
                                                   laneCount, blockSize, blockRows, rowSize, delta);
}

static LogicalResult compressPacketLanePyBindingApart(Tensor &count, Tensor &fout, const Tensor &fin, long lane, long R,
                                                      long laneCount, long blockSize, long blockRows, long rowSize,
                                                      bool delta) {
  // The count is checked before the stream is written.
  if (count.type != ElementType::si64)
    return unknownElementType(count.type);
  if (elementsOf(count).value_or(0) < 1 || !m25::codec::isStored(count))
    return LogicalResult::failure("count has no storage for its elements");
  unsigned size = 0;
  LogicalResult result = CompressPacketLaneChecked(
      size, static_cast<unsigned>(lane), fout, fin, static_cast<signed char>(R), static_cast<unsigned>(laneCount),
      static_cast<unsigned>(blockSize), static_cast<unsigned>(blockRows), static_cast<unsigned>(rowSize), delta);
  if (result.failed())
    return result;
  count.getMutableData<std::int64_t>()[0] = static_cast<std::int64_t>(size);
  return LogicalResult::success();
}

LogicalResult CompressPacketLanePyBindingInfer(Tensor &count, Tensor &fout, const Tensor &fin, long, long, long, long,
                                               long, long, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // The kernel's check of the stream it writes and the data it reads.
  if (LogicalResult typed = checkLaneTypes(ElementType::ui32, fin.type); typed.failed())
    return typed;
  count.rank = 1;
  count.shape[0] = 1;
  count.type = ElementType::si64;
  // One word per input byte: more than any stream of fin needs.
  fout.rank = fin.rank;
  std::copy(fin.shape, fin.shape + fin.rank, fout.shape);
  fout.type = ElementType::ui32;
  return LogicalResult::success();
}

LogicalResult DecompressPacketLaneChecked(unsigned &size, unsigned lane, const Tensor &fin, Tensor &fout,
                                          signed char R, unsigned laneCount, unsigned blockSize, unsigned blockRows,
                                          unsigned rowSize, bool delta) {
  size = 0;
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  const LaneGeometry geometry(lane, laneCount, blockSize, blockRows, rowSize, elementsOf(fout).value_or(0));
  if (LogicalResult checked = checkLane(fin, "fin", fout, "fout", geometry); checked.failed())
    return checked;
  const std::int64_t available = elementsOf(fin).value_or(0);
  if (!streamMayHold(available, geometry))
    return LogicalResult::failure(
        fmt::format("fin holds too few bits for the {} packets of the lane", packetCountText(geometry)));
  if (packetsOf(geometry) == 0)
    return LogicalResult::success();

  const Tensor stream = toContiguous(fin);
  m25::codec::PacketReader reader(available > 0 ? stream.getData<std::uint32_t>().data() : nullptr, available);
  const bool traced = !m25::codec::copyTracePoint().empty();
  // Decoded aside first: a stream that ends too early leaves fout as it was.
  std::vector<LanePacket> decoded(static_cast<std::size_t>(packetsOf(geometry)));
  LanePacket previous{};
  std::size_t next = 0;
  for (std::int64_t b = 0; b < geometry.blocks; ++b)
    for (std::uint32_t k = 0; k < geometry.packetsPerBlock; ++k, ++next) {
      LanePacket &packet = decoded[next];
      m25::codec::PacketInfo info;
      if (!reader.get(packet.data(), R, info))
        return LogicalResult::failure(
            fmt::format("fin holds too few bits for the {} packets of the lane", packetsOf(geometry)));
      if (delta)
        for (std::int64_t i = 0; i < packetValues; ++i)
          previous[i] = packet[i] = static_cast<std::int8_t>(packet[i] ^ previous[i]);
      if (traced) {
        m25::codec::logPacketInfo("  ", info, reader.position());
        spdlog::info("  lane {0} block {1} packet {2}: {3}", lane, b, k,
                     m25::codec::formatValues(packet.data(), packetValues));
      }
    }

  Tensor work = toContiguous(fout);
  std::int8_t *out = work.getMutableData<std::int8_t>().data();
  next = 0;
  for (std::int64_t b = 0; b < geometry.blocks; ++b)
    for (std::uint32_t k = 0; k < geometry.packetsPerBlock; ++k, ++next)
      std::copy(decoded[next].begin(), decoded[next].end(),
                out + geometry.shareStart(b) + static_cast<std::uint64_t>(k) * packetValues);
  fillIfNotSameView(fout, work);
  size = static_cast<unsigned>(reader.position().bytesUsed());
  return LogicalResult::success();
}

unsigned DecompressPacketLane(unsigned lane, const Tensor &fin, Tensor &fout, signed char R, unsigned laneCount,
                              unsigned blockSize, unsigned blockRows, unsigned rowSize, bool delta) {
  unsigned size = 0;
  (void)DecompressPacketLaneChecked(size, lane, fin, fout, R, laneCount, blockSize, blockRows, rowSize, delta);
  return size;
}

} // namespace kxtl::m30::intrinsic
