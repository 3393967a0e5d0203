#pragma once

// The byte layout in which the hardware filter stage hands over the grid
// cells it let through: a header of `alignment` bytes starting with the item
// count, then item rows of 8 head bytes (max index, max value, h, w as
// int16), dataOffset skipped bytes and the values, each row padded to a
// multiple of the alignment.

#include <cstdint>
#include <optional>

namespace kxtl::korvane {

inline constexpr std::int64_t packedItemHeadBytes = 8;

// Bytes of one item row; empty when the row does not fit 64 bits. The
// arguments are not negative and the alignment is at least 1.
inline std::optional<std::int64_t> packedItemRowBytes(std::int64_t valueBytes, std::int64_t dataOffset,
                                                      std::int64_t alignment) {
  const __int128 unpadded = static_cast<__int128>(valueBytes) + dataOffset + packedItemHeadBytes;
  const __int128 rowBytes = (unpadded + alignment - 1) / alignment * alignment;
  if (rowBytes > INT64_MAX)
    return std::nullopt;
  return static_cast<std::int64_t>(rowBytes);
}

// Whether a header of headerUnits and count rows of rowUnits fit in
// availableUnits (all in one unit, bytes or elements).
inline bool packedItemsFit(std::int64_t headerUnits, std::uint32_t count, std::int64_t rowUnits,
                           std::int64_t availableUnits) {
  return static_cast<__int128>(headerUnits) + static_cast<__int128>(count) * rowUnits <= availableUnits;
}

// The item count in the first four header bytes, little-endian.
inline std::uint32_t packedItemCount(const unsigned char *header) {
  return std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 | std::uint32_t{header[2]} << 16 |
         std::uint32_t{header[3]} << 24;
}

// A little-endian int16 of an item head.
inline std::int16_t packedItemField(const unsigned char *item, std::int64_t byte) {
  const auto bits = static_cast<std::uint16_t>(item[byte] | item[byte + 1] << 8);
  return static_cast<std::int16_t>(bits);
}

} // namespace kxtl::korvane
