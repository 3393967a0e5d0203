// The units' float maximum and minimum with their one NaN.
#include "float_bits.h"
#include "kxtl/float_format.h"
#include "kxtl/m30/sae.h"

namespace kxtl::m30::intrinsic {

// Picks the larger or smaller of two floats on their raw bits. A NaN on either side gives the
// fixed NaN of that width, so the input's own payload and sign are lost. Otherwise one soft-float
// less-than decides: when a is not below b, the maximum returns a and the minimum b.
std::uint16_t f16Max(std::uint16_t a, std::uint16_t b) {
  if (sae::isNan16(a) || sae::isNan16(b))
    return sae::kFixedNan16;
  return softFloatLessF16(a, b, false) ? b : a;
}

std::uint16_t f16Min(std::uint16_t a, std::uint16_t b) {
  if (sae::isNan16(a) || sae::isNan16(b))
    return sae::kFixedNan16;
  return softFloatLessF16(a, b, false) ? a : b;
}

std::uint32_t f32Max(std::uint32_t a, std::uint32_t b) {
  if (sae::isNan32(a) || sae::isNan32(b))
    return sae::kFixedNan32;
  return softFloatLessF32(a, b, false) ? b : a;
}

std::uint32_t f32Min(std::uint32_t a, std::uint32_t b) {
  if (sae::isNan32(a) || sae::isNan32(b))
    return sae::kFixedNan32;
  return softFloatLessF32(a, b, false) ? a : b;
}

} // namespace kxtl::m30::intrinsic
