#pragma once

#include <bit>
#include <cstdint>

#include "kxtl/half.h"

// The constants of the vector unit's exponential, logarithm, sine, cosine,
// arc-tangent, arc-sine and arc-cosine (binary16 inputs computed in
// binary32). The bit patterns are what the unit uses; the readings in the
// comments are rounded for display.
namespace kxtl::m30vpu {

inline constexpr half halfLog2e = half::fromBits(0x3DC5);   // 1.4423828125
inline constexpr half halfZero = half::fromBits(0x0000);    // 0
inline constexpr half halfOne = half::fromBits(0x3C00);     // 1
inline constexpr half halfLn2 = half::fromBits(0x398B);     // 0.69287109375
inline constexpr half halfInvPi = half::fromBits(0x3517);   // 0.318115234375

inline constexpr float floatLn2 = std::bit_cast<float>(std::uint32_t{0x3F317218});    // 0.693147182
inline constexpr float floatLog2e = std::bit_cast<float>(std::uint32_t{0x3FB8AA3B});  // 1.44269502
inline constexpr float floatInvPi = std::bit_cast<float>(std::uint32_t{0x3EA2F983});  // 0.318309873
inline constexpr float floatPi = std::bit_cast<float>(std::uint32_t{0x40490FDB});     // 3.14159274
inline constexpr float floatHalfPi = std::bit_cast<float>(std::uint32_t{0x3FC90FDB}); // 1.57079637
inline constexpr float floatOne = std::bit_cast<float>(std::uint32_t{0x3F800000});
inline constexpr float floatZero = std::bit_cast<float>(std::uint32_t{0x00000000});

// The arc-cosine is -p(|x|)*sqrt(1-|x|) for x >= 0 and pi + p(|x|)*sqrt(1-|x|)
// for x < 0, with the cubic p, highest power first.
inline constexpr float acosCoeff3 = std::bit_cast<float>(std::uint32_t{0x3C996E30}); // 0.0187292993
inline constexpr float acosCoeff2 = std::bit_cast<float>(std::uint32_t{0xBD981626}); // -0.0742609948
inline constexpr float acosCoeff1 = std::bit_cast<float>(std::uint32_t{0x3E593484}); // 0.212114394
inline constexpr float acosCoeff0 = std::bit_cast<float>(std::uint32_t{0xBFC90DA4}); // -1.57072878

// The odd powers 11, 9, 7, 5, 3 and 1 of the arc-tangent polynomial on [-1, 1].
inline constexpr float atanCoeff11 = std::bit_cast<float>(std::uint32_t{0xBC5CDD30}); // -0.0134804696
inline constexpr float atanCoeff9 = std::bit_cast<float>(std::uint32_t{0x3D6B6D55});  // 0.057477314
inline constexpr float atanCoeff7 = std::bit_cast<float>(std::uint32_t{0xBDF84C31});  // -0.121239074
inline constexpr float atanCoeff5 = std::bit_cast<float>(std::uint32_t{0x3E4854C9});  // 0.19563593
inline constexpr float atanCoeff3 = std::bit_cast<float>(std::uint32_t{0xBEAA7E45});  // -0.33299461
inline constexpr float atanCoeff1 = std::bit_cast<float>(std::uint32_t{0x3F7FFFB7});  // 0.999995649

} // namespace kxtl::m30vpu
