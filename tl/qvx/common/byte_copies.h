#pragma once

// Element i of an array of T that may start at any byte: a direct caller's
// views need not be aligned to their type, and a load or store through a
// byte copy is defined wherever they start (the compiler still vectorises
// loops of them).

#include <cstdint>
#include <cstring>

namespace kxtl::qvx {

template <typename T> T loadAt(const char *base, std::int64_t i) {
  T value;
  std::memcpy(&value, base + i * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
  return value;
}

template <typename T> void storeAt(char *base, std::int64_t i, T value) {
  std::memcpy(base + i * static_cast<std::int64_t>(sizeof(T)), &value, sizeof(T));
}

} // namespace kxtl::qvx
