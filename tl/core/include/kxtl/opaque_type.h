#pragma once

#include <cstddef>
#include <cstring>

namespace kxtl {

// An element of N bytes without arithmetic, moved and compared as raw bytes.
template <std::size_t N>
struct OpaqueType {
  unsigned char bytes[N];

  friend bool operator==(const OpaqueType &lhs, const OpaqueType &rhs) {
    return std::memcmp(lhs.bytes, rhs.bytes, N) == 0;
  }
};

static_assert(sizeof(OpaqueType<1>) == 1 && sizeof(OpaqueType<256>) == 256);

// A one-byte boolean element.
struct UBool {
  unsigned char value = 0;

  constexpr UBool() = default;
  constexpr UBool(bool flag) : value(flag ? 1 : 0) {}
  constexpr operator bool() const { return value != 0; }
};

static_assert(sizeof(UBool) == 1);

} // namespace kxtl
