#include "kxtl/round_shift.h"

#include <spdlog/spdlog.h>

namespace kxtl {

std::int64_t shiftRightRounded(std::int64_t value, std::uint64_t shift, RoundMode mode) {
  const unsigned amount = static_cast<unsigned>(shift & 63);
  switch (mode) {
  case RoundMode::FLOOR:
    return value >> amount;
  case RoundMode::ROUND:
    // The low 32 bits of the amount decide whether a rounding bit is added:
    // the last bit shifted out, bit (amount - 1) modulo 64.
    if (static_cast<std::uint32_t>(shift) == 0)
      return value;
    return (value >> amount) + ((value >> ((shift - 1) & 63)) & 1);
  case RoundMode::CEIL: {
    if (amount == 0)
      return value;
    // The addition wraps on overflow, as the unit's adder does.
    const std::uint64_t raised = static_cast<std::uint64_t>(value) + ((std::uint64_t{1} << amount) - 1);
    return static_cast<std::int64_t>(raised) >> amount;
  }
  default:
    return value;
  }
}

const char *roundModeName(RoundMode mode) {
  switch (mode) {
  case RoundMode::FLOOR:
    return "floor";
  case RoundMode::ROUND:
    return "round";
  case RoundMode::CEIL:
    return "ceil";
  default:
    return "unknown";
  }
}

std::int64_t shiftPsumTraced(std::uint32_t shift, std::int64_t psum, RoundMode mode, bool traced) {
  const std::uint32_t amount = shift & 31;
  const std::int64_t result = shiftRightRounded(psum, amount, mode);
  if (traced)
    spdlog::info("psum >>{}= {} // {}", roundModeName(mode), amount, result);
  return result;
}

} // namespace kxtl
