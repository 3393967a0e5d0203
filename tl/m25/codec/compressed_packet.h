#pragma once

// The compressed packet stream: packets of 16 si8 values, each stored at the
// width the packet needs and, when more than two equal the reference value,
// with a presence mask in place of those values; fields packed least
// significant bit first into 32-bit words, with no gap between packets.

#include <cstdint>
#include <vector>

namespace kxtl::m25::codec {

constexpr std::int64_t packetValues = 16;
// The fewest bits a packet takes: its header and a presence mask (or
// sixteen one-bit values).
constexpr std::int64_t minimumPacketBits = 21;

// The leading fields of one packet.
struct PacketInfo {
  int bitNum = 0;
  int sign = 0;
  int mask = 0;
};

// Where the next field of a stream begins.
struct StreamPosition {
  std::int64_t word = 0;
  int bit = 0;

  // Words that hold at least one bit of the stream.
  std::int64_t wordsUsed() const { return word + (bit != 0 ? 1 : 0); }
  // Bytes that hold stream bits, from the start of word 0.
  std::int64_t bytesUsed() const { return 4 * word + (bit + 7) / 8; }
};

// Appends packets to a stream of words that starts empty; every word the
// stream enters begins at zero, so the bits above the last field are 0.
class PacketWriter {
public:
  PacketInfo put(const std::int8_t *values, std::int8_t reference);
  StreamPosition position() const { return at; }
  const std::vector<std::uint32_t> &words() const { return stream; }

private:
  void field(std::uint32_t value, int width);

  std::vector<std::uint32_t> stream;
  StreamPosition at;
};

// Reads packets from count words; a packet that runs past the last word is
// refused rather than read.
class PacketReader {
public:
  PacketReader(const std::uint32_t *words, std::int64_t count) : words(words), count(count) {}
  // False when the stream ends inside the packet.
  bool get(std::int8_t *values, std::int8_t reference, PacketInfo &info);
  StreamPosition position() const { return at; }

private:
  bool field(int width, std::uint32_t &value);

  const std::uint32_t *words;
  std::int64_t count;
  StreamPosition at;
};

// "packet info: bitNum .., sign .., mask .., wordIdx .., bitIdx ..", after
// indent, with the position where the next packet begins.
void logPacketInfo(const char *indent, const PacketInfo &info, const StreamPosition &next);

} // namespace kxtl::m25::codec
