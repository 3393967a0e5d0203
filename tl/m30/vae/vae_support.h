#pragma once
// What the vector engine's models share below their own rules: f16
// patterns as the unit sees them, unaligned element access, and the walk of
// outer coordinates.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/tensor.h"

namespace kxtl::m30::intrinsic::vae {

// The one NaN the unit writes.
inline constexpr std::uint16_t kFixedNan = 0x7C01;

inline bool isNan16(std::uint32_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0; }

// Trace values: the soft widening (a NaN prints as an infinity) and the
// exact one (a NaN stays a NaN).
inline float softValue(std::uint32_t bits) { return fp::F16(bits).toFloat(); }
inline float exactValue(std::uint32_t bits) { return static_cast<float>(half::fromBits(static_cast<std::uint16_t>(bits))); }

// Element access at any byte: a host view may start anywhere.
template <typename T> T loadElement(const char *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <typename T> void storeElement(char *at, T value) { std::memcpy(at, &value, sizeof value); }

// The byte of the element at coordinate zero; null without storage.
inline char *firstByteOf(const Tensor &tensor) {
  return !kxtl::storageHasBytes(tensor) ? nullptr : static_cast<char *>(tensor.storage->data) + tensor.offset;
}

// The next coordinate of the leading extents in row-major order (the last
// fastest), back to zero after the last.
inline void nextCoordinate(std::vector<long> &coordinate, const std::int64_t *extents) {
  for (auto d = static_cast<long>(coordinate.size()) - 1; d >= 0; --d) {
    if (++coordinate[d] < extents[d])
      return;
    coordinate[d] = 0;
  }
}

} // namespace kxtl::m30::intrinsic::vae
