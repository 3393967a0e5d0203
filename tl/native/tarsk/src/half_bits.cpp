#include "kxtl/native/half_bits.h"

#include "kxtl/float_format.h"

namespace kxtl::native {

namespace {
constexpr bool isHalfNan(std::uint16_t x) { return (x & 0x7FFF) > 0x7C00; }
} // namespace

std::uint16_t halfAbsBits(const std::uint16_t &x) {
  return isHalfNan(x) ? std::uint16_t{0x7C01} : static_cast<std::uint16_t>(x & 0x7FFF);
}

bool halfLessEqual(const std::uint16_t &a, std::uint16_t b) {
  if (isHalfNan(a) || isHalfNan(b))
    return false;
  if (softFloatLessF16(a, b, true))
    return true;
  return a == b || ((a & 0x7FFF) == 0 && (b & 0x7FFF) == 0);
}

} // namespace kxtl::native
