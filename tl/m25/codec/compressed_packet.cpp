// The packet stream's bit layout, written and read.
#include "compressed_packet.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace kxtl::m25::codec {

namespace {

// Significant bits plus one: the bits of x (not negative) as a signed field.
int signedWidth(int x) {
  // The count starts at 1 for the sign bit, so 0 needs one bit and 5 (binary 101) needs four. A
  // negative x would never shift down to 0, so callers pass its complement.
  int width = 1;
  while (x != 0) {
    ++width;
    x >>= 1;
  }
  return width;
}

// Shifting a 32-bit value by 32 is undefined, so a full-word mask is chosen separately.
std::uint32_t lowBits(int width) { return width >= 32 ? ~0u : (1u << width) - 1; }

} // namespace

void PacketWriter::field(std::uint32_t value, int width) {
  while (width > 0) {
    // A word is added only when a bit is about to enter it, so a stream that ends on a word
    // boundary has no empty last word.
    if (at.bit == 0)
      stream.push_back(0);
    // A field may straddle two words: five bits starting at bit 30 put their low two here and the
    // other three at the bottom of the next word.
    const int take = std::min(width, 32 - at.bit);
    stream.back() |= (value & lowBits(take)) << at.bit;
    value = take >= 32 ? 0 : value >> take;
    width -= take;
    at.bit += take;
    if (at.bit == 32) {
      at.bit = 0;
      ++at.word;
    }
  }
}

PacketInfo PacketWriter::put(const std::int8_t *values, std::int8_t reference) {
  const auto [least, most] = std::minmax_element(values, values + packetValues);
  const int equal = static_cast<int>(std::count(values, values + packetValues, reference));
  PacketInfo info;
  info.mask = equal > 2 ? 1 : 0;
  info.sign = *least < 0 ? 1 : 0;
  // The complement of a negative number needs the same signed width: -8 becomes 7 and takes four
  // bits, -128 becomes 127 and takes eight. Values equal to the reference count towards the width
  // even if the mask then omits them.
  const int high = *most >= 0 ? *most : ~*most;
  const int low = *least >= 0 ? *least : ~*least;
  info.bitNum = std::max(signedWidth(high), signedWidth(low));
  // Without negative values the fields are unsigned: one bit less.
  if (info.sign == 0 && info.bitNum > 1)
    --info.bitNum;
  field(static_cast<std::uint32_t>(info.mask), 1);
  field(static_cast<std::uint32_t>(info.sign), 1);
  // The width lies between 1 and 8, so one less fits three bits; an all-zero packet keeps width 1
  // and stores 0.
  field(static_cast<std::uint32_t>(info.bitNum - 1), 3);
  if (info.mask != 0) {
    std::uint32_t presence = 0;
    for (std::int64_t i = 0; i < packetValues; ++i)
      if (values[i] != reference)
        presence |= 1u << i;
    field(presence, 16);
  }
  for (std::int64_t i = 0; i < packetValues; ++i)
    if (info.mask == 0 || values[i] != reference)
      field(static_cast<std::uint8_t>(values[i]), info.bitNum);
  return info;
}

bool PacketReader::field(int width, std::uint32_t &value) {
  value = 0;
  int got = 0;
  while (got < width) {
    if (at.word >= count)
      return false;
    const int take = std::min(width - got, 32 - at.bit);
    value |= ((words[at.word] >> at.bit) & lowBits(take)) << got;
    got += take;
    at.bit += take;
    if (at.bit == 32) {
      at.bit = 0;
      ++at.word;
    }
  }
  return true;
}

bool PacketReader::get(std::int8_t *values, std::int8_t reference, PacketInfo &info) {
  // With no mask in the stream, presence stays all ones and all sixteen values are read.
  std::uint32_t mask = 0, sign = 0, bits = 0, presence = 0xFFFF;
  if (!field(1, mask) || !field(1, sign) || !field(3, bits))
    return false;
  if (mask != 0 && !field(16, presence))
    return false;
  info.mask = static_cast<int>(mask);
  info.sign = static_cast<int>(sign);
  info.bitNum = static_cast<int>(bits) + 1;
  // A false return partway leaves the earlier values written and the position advanced, so the
  // caller must discard both.
  for (std::int64_t i = 0; i < packetValues; ++i) {
    if ((presence >> i & 1u) == 0) {
      values[i] = reference;
      continue;
    }
    std::uint32_t stored = 0;
    if (!field(info.bitNum, stored))
      return false;
    // Sign-extended from the field's top bit when the packet is signed.
    if (sign != 0 && (stored >> (info.bitNum - 1) & 1u) != 0)
      stored |= ~lowBits(info.bitNum);
    // For example, -3 in a three-bit signed packet is stored as 101; its set top bit fills the
    // higher bits with ones, and the low byte 0xFD reads back as -3.
    values[i] = static_cast<std::int8_t>(static_cast<std::uint8_t>(stored));
  }
  return true;
}

void logPacketInfo(const char *indent, const PacketInfo &info, const StreamPosition &next) {
  spdlog::info("{}packet info: bitNum {}, sign {}, mask {}, wordIdx {}, bitIdx {}", indent, info.bitNum, info.sign,
               info.mask, next.word, next.bit);
}

} // namespace kxtl::m25::codec
