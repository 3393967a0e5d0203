#pragma once

#include <cstdint>

#include "kxtl/round_mode.h"

namespace kxtl {

// Arithmetic right shift by shift modulo 64 with the unit's rounding:
// FLOOR, ROUND (halves up) or CEIL; any other mode leaves the value.
std::int64_t shiftRightRounded(std::int64_t value, std::uint64_t shift, RoundMode mode);

// The name a trace line gives the mode: "floor", "round", "ceil", else
// "unknown".
const char *roundModeName(RoundMode mode);

// The shift of a partial sum (amount modulo 32); traced, it logs the step.
std::int64_t shiftPsumTraced(std::uint32_t shift, std::int64_t psum, RoundMode mode, bool traced);

} // namespace kxtl
