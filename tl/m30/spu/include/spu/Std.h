#pragma once

// Small standard helpers of the SPU kernels: element loads and stores at byte
// addresses, the (value, position) pair, min and swap.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace spu {

template <typename T>
inline T load(const char *address) {
  T value;
  std::memcpy(&value, address, sizeof(T));
  return value;
}

template <typename T>
inline void store(char *address, T value) {
  std::memcpy(address, &value, sizeof(T));
}

template <typename A, typename B>
struct pair {
  A first;
  B second;
};

template <typename T>
constexpr T min(T a, T b) {
  return b < a ? b : a;
}

template <typename T>
inline void swap(T &a, T &b) {
  T kept = a;
  a = b;
  b = kept;
}

// The platform's single-precision exponential.
inline float exp(float x) { return std::exp(x); }

// The largest position an index of type T can hold.
template <typename T>
constexpr std::int64_t maxIndexOf() {
  return static_cast<std::int64_t>((std::uint64_t{1} << (8 * sizeof(T) - 1)) - 1);
}

} // namespace spu
