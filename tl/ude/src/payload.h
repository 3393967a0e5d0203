#pragma once

#include <cstdint>
#include <cstring>

#include "ude/value.h"

namespace ude::detail {

// The payload word at index as a pointer to host memory.
template <typename T>
T *payloadPointer(const Value &value, int index) {
  return reinterpret_cast<T *>(static_cast<std::uintptr_t>(value.payload[index]));
}

// The leading bytes of the payload's first word as a T (a float occupies the
// first four bytes, a bool the first byte).
template <typename T>
T payloadScalar(const Value &value) {
  T scalar;
  std::memcpy(&scalar, &value.payload[0], sizeof(T));
  return scalar;
}

// Whether a host buffer of bytes at address can exist: it ends inside the
// user address space, which on 64-bit Linux lies below 2^56 even with
// five-level page tables. A longer length is a malformed payload, not an
// allocation to attempt.
inline bool hostSpanPossible(const void *address, std::uint64_t bytes) {
  constexpr std::uint64_t addressSpaceEnd = std::uint64_t{1} << 56;
  const std::uint64_t start = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  return start <= addressSpaceEnd && bytes <= addressSpaceEnd - start;
}

// What a received value is called in a message about a payload that cannot
// be read safely.
inline constexpr const char *malformedName = "invalid";

} // namespace ude::detail
