#pragma once

// The working value of the convolution post-processing, shared by the
// older unit and the current tensor engine: the sumin kinds, the flags and
// the 64-bit arithmetic that wraps as the units' adders and multipliers do.

#include <cstdint>

namespace kxtl::m25 {

// The sumin kind of the loops that read no sumin.
struct NoSumin {};

struct PPFlags {
  bool scale = false;
  bool rounding = false;
  bool relu = false;
};

// Wraps modulo 2^64; shift counts modulo 64.
inline std::int64_t add64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t mul64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t shiftRight64(std::int64_t value, std::int64_t count) { return value >> (count & 63); }
inline std::int64_t shiftLeft64(std::int64_t value, std::uint64_t count) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << (count & 63));
}
inline std::uint64_t negated(std::int64_t value) { return std::uint64_t{0} - static_cast<std::uint64_t>(value); }

} // namespace kxtl::m25
