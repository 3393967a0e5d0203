#pragma once

// Half-precision values of the SPU kernels: the bits are kept as they are;
// comparisons and arithmetic go through the exact widening to float.

#include <cstdint>

#include "kxtl/half.h"

namespace spu {

struct Fp16 {
  std::uint16_t bits = 0;

  static constexpr Fp16 fromBits(std::uint16_t value) {
    Fp16 half;
    half.bits = value;
    return half;
  }
  constexpr operator float() const { return static_cast<float>(kxtl::halfBitsToDouble(bits)); }
};

static_assert(sizeof(Fp16) == 2);

} // namespace spu
