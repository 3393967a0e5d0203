// The older unit's packet codec: rank-1 si8 data in packets of 16 values
// into a stream of 32-bit words, and back.
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "codec_common.h"
#include "compressed_packet.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/codec.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m25::intrinsic {

namespace {

using codec::packetValues;
using codec::requireStored;

LogicalResult misaligned() { return LogicalResult::failure(fmt::format("illegal raw, must align to {}", 16)); }

// The shape checks both directions share: the stream tensor and the data
// tensor of rank 1 (or no type yet), the data a whole number of packets.
bool isMisaligned(const Tensor &stream, const Tensor &data) {
  if (stream.type != ElementType::invalid && stream.rank > 1)
    return true;
  if (data.type != ElementType::invalid && data.rank > 1)
    return true;
  return data.rank == 0 || codec::elementsOf(data).value_or(1) % packetValues != 0;
}

// The data is read or written as bytes and the stream as 32-bit words.
LogicalResult checkWidths(const Tensor &stream, const Tensor &data) {
  if (data.getElementByteWidth() != 1)
    return codec::unknownElementType(data.type);
  if (stream.getElementByteWidth() != 4)
    return codec::unknownElementType(stream.type);
  return LogicalResult::success();
}

long tracedPacket(const std::vector<long> &tracePoint) {
  return tracePoint.size() == 1 && tracePoint[0] >= 0 && tracePoint[0] % packetValues == 0
             ? tracePoint[0] / packetValues
             : -1;
}

// The decoder, words first as its refusals name them: both tensors are
// written ones to the rule, values by its elements.
LogicalResult decompressPacketApart(Tensor &words, Tensor &values, signed char R);

} // namespace

LogicalResult CompressPacket(Tensor &fout, const Tensor &fin, signed char R) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  if (isMisaligned(fout, fin))
    return misaligned();
  if (LogicalResult widths = checkWidths(fout, fin); widths.failed())
    return widths;
  // The words are a view of fout's first axis.
  if (fout.rank != 1)
    return misaligned();
  // An extent below 0 counts no packet: the call would succeed writing nothing.
  if (std::optional<std::string> negative = negativeExtentText(fin, "fin"))
    return LogicalResult::failure(*negative);
  if (LogicalResult stored = requireStored(fin, "fin"); stored.failed())
    return stored;

  const std::int64_t packets = codec::elementsOf(fin).value_or(0) / packetValues;
  const Tensor input = toContiguous(fin);
  const std::int8_t *values = packets > 0 ? input.getData<std::int8_t>().data() : nullptr;
  const std::vector<long> tracePoint = codec::copyTracePoint();
  const long traced = tracedPacket(tracePoint);
  codec::PacketWriter writer;
  for (std::int64_t p = 0; p < packets; ++p) {
    const std::int8_t *packet = values + p * packetValues;
    const bool hit = !tracePoint.empty() && p == traced;
    if (hit)
      spdlog::info(" packet {}: {}", p, codec::formatValues(packet, packetValues));
    const codec::PacketInfo info = writer.put(packet, R);
    if (hit)
      codec::logPacketInfo("", info, writer.position());
  }

  const std::vector<std::uint32_t> &words = writer.words();
  const std::int64_t used = static_cast<std::int64_t>(words.size());
  // A dynamic extent's magnitude is the room the words are written within.
  const Tensor roomOfWords = roomView(fout);
  const std::int64_t room = roomOfWords.shape[0];
  if (used > room)
    return LogicalResult::failure(namingDynamicExtent(
        fmt::format("fout holds {} words, too few for the {} words of the stream", room, used), fout, 0));
  if (LogicalResult stored = requireStored(roomOfWords, "fout"); stored.failed())
    return stored;
  Tensor target = native::sliceAxisView(roomOfWords, 0, 0, used);
  if (used > 0) {
    Tensor work = toContiguous(target);
    std::memcpy(work.getMutableData<std::uint32_t>().data(), words.data(), words.size() * sizeof(std::uint32_t));
    fillIfNotSameView(target, work);
  }
  fout = target;
  return LogicalResult::success();
}

LogicalResult DecompressPacket(const Tensor &values, Tensor &words, signed char R) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, words}}, {{0, values}}); refused.failed())
    return refused;
  // values is written through a view of its own (its fields stay). Decoded
  // over the stream's bytes, the words would change as well, which separate
  // buffers never give: values that meet words are refused as outputs that
  // meet each other.
  Tensor written = values;
  return callBesideOutputs<InputReading::asGiven, false>(&decompressPacketApart, words, written, R);
}

namespace {

LogicalResult decompressPacketApart(Tensor &words, Tensor &values, signed char R) {
  if (isMisaligned(words, values))
    return misaligned();
  if (LogicalResult widths = checkWidths(words, values); widths.failed())
    return widths;
  if (std::optional<std::string> negative = negativeExtentText(values, "values"))
    return LogicalResult::failure(*negative);
  if (LogicalResult stored = codec::requireAllStored({{&values, "values"}, {&words, "words"}}); stored.failed())
    return stored;

  const std::int64_t packets = codec::elementsOf(values).value_or(0) / packetValues;
  const std::int64_t available = codec::elementsOf(words).value_or(0);
  const Tensor stream = toContiguous(words);
  codec::PacketReader reader(available > 0 ? stream.getData<std::uint32_t>().data() : nullptr, available);
  const std::vector<long> tracePoint = codec::copyTracePoint();
  const long traced = tracedPacket(tracePoint);
  // Decoded aside first: a stream that ends too early leaves values as it was.
  std::vector<std::int8_t> decoded(static_cast<std::size_t>(packets * packetValues));
  for (std::int64_t p = 0; p < packets; ++p) {
    codec::PacketInfo info;
    if (!reader.get(decoded.data() + p * packetValues, R, info))
      return LogicalResult::failure(fmt::format("words hold too few bits for {} packets", packets));
    if (!tracePoint.empty() && p == traced)
      codec::logPacketInfo("", info, reader.position());
  }
  if (packets == 0)
    return LogicalResult::success();
  Tensor target = values;
  Tensor work = toContiguous(target);
  std::memcpy(work.getMutableData<std::int8_t>().data(), decoded.data(), decoded.size());
  // A non-dense values tensor receives the packets from the dense copy.
  fillIfNotSameView(target, work);
  return LogicalResult::success();
}

} // namespace

} // namespace kxtl::m25::intrinsic
