// Little-endian loads and stores that need no alignment: schema buffers come
// from model sections and task blobs at any address.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kxrt4_fb {

static_assert(std::endian::native == std::endian::little,
              "the schema readers assume a little-endian host");

template <class T>
T LoadLE(const uint8_t* at) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <class T>
void StoreLE(uint8_t* at, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(at, &value, sizeof(T));
}

// Position arithmetic saturates, so an overflowing sum is never inside a buffer.
inline size_t SaturatingAdd(size_t a, size_t b) {
  size_t sum = a + b;
  return sum < a ? std::numeric_limits<size_t>::max() : sum;
}

inline size_t SaturatingMul(size_t a, size_t b) {
  if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return std::numeric_limits<size_t>::max();
  return a * b;
}

}  // namespace kxrt4_fb
