#pragma once
// The NaN tests and the one NaN of each format, as the scatter engine and
// its maximum and minimum see them.
#include <cstdint>

namespace kxtl::m30::intrinsic::sae {

inline constexpr std::uint16_t kFixedNan16 = 0x7C01;
inline constexpr std::uint32_t kFixedNan32 = 0x7F800001;

inline bool isNan16(std::uint32_t bits) { return (bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0; }
inline bool isNan32(std::uint32_t bits) { return (bits & 0x7F800000) == 0x7F800000 && (bits & 0x007FFFFF) != 0; }

} // namespace kxtl::m30::intrinsic::sae
