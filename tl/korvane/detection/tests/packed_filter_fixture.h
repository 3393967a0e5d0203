#pragma once

// Packed filter output buffers written byte by byte at positions the tests
// name, every other byte holding a filler that would show up if read.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/tensor.h"

namespace kxtl::korvane::test {

inline constexpr std::uint8_t packedFiller = 0x55;

struct PackedBytes {
  std::vector<std::uint8_t> bytes;

  PackedBytes(std::size_t size, std::uint32_t count) : bytes(size, packedFiller) {
    for (int i = 0; i < 4; ++i)
      bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  void put8(std::size_t at, std::int8_t value) { bytes[at] = static_cast<std::uint8_t>(value); }
  void put16(std::size_t at, std::int16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  }
  void put8s(std::size_t at, const std::vector<std::int8_t> &values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      put8(at + i, values[i]);
  }

  // A dense one-dimensional tensor of the bytes (si8) or of their 16-bit
  // little-endian pairs (si16).
  Tensor tensor(ElementType type = ElementType::si8) const {
    const long width = type == ElementType::si16 ? 2 : 1;
    Tensor result = allocateContiguousTensor({static_cast<long>(bytes.size()) / width}, type);
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t *>(result.storage->data));
    return result;
  }
};

} // namespace kxtl::korvane::test
