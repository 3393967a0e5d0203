#include "kxtl/native/tarsk_flt.h"
#include "kxtl/round_mode.h"

namespace kxtl::native {

std::int32_t roundingShiftRight(std::int32_t value, std::int32_t shift, std::int32_t mode) {
  // In 64 bits, with the count held at 32: from there on every bit of the
  // 32-bit value is shifted out and the results no longer change.
  const std::uint32_t count = static_cast<std::uint32_t>(shift) & 0xFFu;
  const std::uint32_t n = count < 32 ? count : 32;
  const std::int64_t wide = value;
  if (n == 0)
    return value;
  std::int64_t result = wide >> n;
  if (mode == static_cast<std::int32_t>(RoundMode::ROUND))
    result += (wide >> (n - 1)) & 1;
  else if (mode == static_cast<std::int32_t>(RoundMode::CEIL))
    result = (wide + ((std::int64_t{1} << n) - 1)) >> n;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(result)));
}

} // namespace kxtl::native
