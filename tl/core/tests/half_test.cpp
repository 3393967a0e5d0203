/*
 * Checks conversion between half and wider floats against a table of expected bits, by a round
 * trip through all 65536 patterns, and on chosen special values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kxtl/half.h"

namespace kxtl {
namespace {

// Both sides are stored as bits, so no decimal literal can round; the included table needs this
// type declared first.
struct HalfCase {
  std::uint64_t doubleBits;
  std::uint16_t halfBits;
};
#include "fixtures/half_fixture.inc"

TEST(Half, DoubleRoundingAgreesWithNumpy) {
  for (const HalfCase &c : halfCases) {
    const double value = std::bit_cast<double>(c.doubleBits);
    EXPECT_EQ(half(value).bits, c.halfBits) << std::hexfloat << value;
  }
}

TEST(Half, EveryHalfWidensExactlyAndNarrowsBack) {
  // The counter is wider than 16 bits, as a 16-bit one would wrap at 0xFFFF and never end the
  // loop.
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    const half value = half::fromBits(static_cast<std::uint16_t>(bits));
    const double wide = static_cast<double>(value);
    if (std::isnan(wide)) {
      EXPECT_EQ(bits & 0x7C00, 0x7C00u);
      EXPECT_NE(bits & 0x3FF, 0u);
      // A NaN need only stay a NaN; its payload may change.
      EXPECT_TRUE(std::isnan(float(half(wide))));
      continue;
    }
    EXPECT_EQ(half(wide).bits, bits);
    EXPECT_EQ(half(static_cast<float>(value)).bits, bits);
  }
}

TEST(Half, SpecialValues) {
  EXPECT_EQ(half(std::numeric_limits<double>::infinity()).bits, 0x7C00);
  EXPECT_EQ(half(-std::numeric_limits<float>::infinity()).bits, 0xFC00);
  // The largest finite half is 65504, so a million becomes infinity.
  EXPECT_EQ(half(1e6f).bits, 0x7C00);
  EXPECT_EQ(half(std::nan("")).bits & 0x7E00, 0x7E00);
  EXPECT_EQ(half(3).bits, 0x4200);
  EXPECT_EQ(static_cast<double>(half::fromBits(0x0001)), std::ldexp(1.0, -24));
  EXPECT_EQ(static_cast<double>(half::fromBits(0x03FF)), std::ldexp(1023.0, -24));
}

} // namespace
} // namespace kxtl
