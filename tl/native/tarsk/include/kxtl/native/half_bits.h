#pragma once
// Comparisons on raw f16 patterns with the function units' NaN and zero
// rules, shared by the unit models that work on half-precision bits.

#include <cstdint>

#include "kxtl/export.h"

namespace kxtl::native {

// |x| as a pattern; every NaN becomes the units' fixed NaN 0x7C01.
KXTL_EXPORT std::uint16_t halfAbsBits(const std::uint16_t &x);

// a <= b on values: false when either is a NaN, and -0 equals +0.
KXTL_EXPORT bool halfLessEqual(const std::uint16_t &a, std::uint16_t b);

} // namespace kxtl::native
