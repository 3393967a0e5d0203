// Exp, Sigmoid and Tanh: the lane values bit for bit, the library tail, the
// accuracy of the lanes, and the Arm lane semantics they are built on.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "kxtl/native/unary.h"
#include "kxtl/qvx/unary.h"
#include "lanes.h"
#include "qvx_unary_support.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace exponential_cases {

using Body = LogicalResult (*)(Tensor &, const Tensor &);

// Wraps the values as rank-1 f32 tensors, so their count alone decides how many go through lanes
// and how many through the tail. The success check is an EXPECT because gtest's ASSERT macros
// can't be used in a function that returns a value; after a failure the output is still read and
// returned.
std::vector<float> run(Body body, const std::vector<float> &in) {
  const long n = static_cast<long>(in.size());
  Tensor out = zeros({n}, ElementType::f32);
  const LogicalResult result = body(out, f32({n}, in));
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<float>(out);
}

struct ValueCase {
  const char *label;
  Body body;
  std::vector<float> in;
  std::vector<float> expected;
};

TEST(QvxExponential, LaneAndTailValuesBitForBit) {
  // The length of each input selects the path. Exp(100) in a lane is held at 2.4061436e38, the
  // value for 88.37626, while the same 100 as the 9th or 5th element goes to the library and
  // overflows to infinity. In the same way Tanh gives +0 for -0.0 in a lane, but the fifth element
  // keeps its sign.
  const ValueCase cases[] = {
      {"Exp, one 8-element step",
       ExpImpl,
       {0, 1, -1, 100, -100, nan, 2, 3},
       {1.0f, 2.7182817f, 0.36787945f, 2.4061436e38f, 0.0f, nan, 7.389056f, 20.085537f}},
      {"Exp, the 9th through the library", ExpImpl, {0, 0, 0, 0, 0, 0, 0, 0, 100}, {1, 1, 1, 1, 1, 1, 1, 1, inf}},
      {"Exp, a 4-lane step then the library",
       ExpImpl,
       {100, inf, -inf, 88.37626f, 100},
       {2.4061436e38f, 2.4061436e38f, 0.0f, 2.4061436e38f, inf}},
      {"Exp, below -87.68313 the scale is 0", ExpImpl, {-87.69f, -88.0f, -1000.0f, 0}, {0, 0, 0, 1}},
      {"Sigmoid, lanes and tail", SigmoidImpl, {0, 100, nan, -0.0f, 100}, {0.5f, 1.0f, nan, 0.5f, 1.0f}},
      {"Tanh, the three lane forms", TanhImpl, {50, -50, 0.5f, 0.7f}, {1.0f, -1.0f, 0.46211717f, 0.6043678f}},
      {"Tanh, not odd in its last bit; zeros",
       TanhImpl,
       {1.0f, -1.0f, -0.0f, inf, -0.0f},
       {0.7615942f, -0.7615941f, 0.0f, 1.0f, -0.0f}},
      {"Tanh, NaN falls to the polynomial", TanhImpl, {nan, -inf, 44.1f, -44.1f}, {nan, -1.0f, 1.0f, -1.0f}},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<float> got = run(c.body, c.in);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // NaN is matched by kind only, so its sign and payload are left open. Everything else is
      // compared by bits, since a float comparison would take 0.0 and -0.0 as equal.
      if (std::isnan(c.expected[i]))
        EXPECT_TRUE(std::isnan(got[i])) << i;
      else
        EXPECT_EQ(bitsOf(got[i]), bitsOf(c.expected[i])) << i << ": " << got[i];
    }
  }
}

// Lanes within 2 ulp of the double-precision function; the reference
// kernel, itself single precision, lies within 4.
TEST(QvxExponential, LanesStayWithinTwoUlp) {
  // 4000 points from -30 to 29.985, each computed from its index so that rounding errors don't add
  // up. The count is a multiple of 8, so no element is left for the library tail and the bounds
  // below hold for lanes alone.
  std::vector<float> in;
  for (int i = 0; i < 4000; ++i)
    in.push_back(-30.0f + 0.015f * static_cast<float>(i));
  struct Function {
    const char *name;
    Body fast;
    Body reference;
    double (*exact)(double);
  };
  const Function functions[] = {
      {"Exp", ExpImpl, native::Exp, [](double x) { return std::exp(x); }},
      {"Sigmoid", SigmoidImpl, native::Sigmoid, [](double x) { return 1.0 / (1.0 + std::exp(-x)); }},
      {"Tanh", TanhImpl, native::Tanh, [](double x) { return std::tanh(x); }},
  };
  for (const Function &f : functions) {
    SCOPED_TRACE(f.name);
    const std::vector<float> got = run(f.fast, in);
    const std::vector<float> reference = run(f.reference, in);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      // The double result is rounded to f32 once, so both sides of the distance are floats and an
      // exact lane would score 0.
      const auto exact = static_cast<float>(f.exact(in[i]));
      worst = std::max(worst, ulpDistance(got[i], exact));
      EXPECT_LE(ulpDistance(got[i], exact), 2) << in[i];
      EXPECT_LE(ulpDistance(got[i], reference[i]), 4) << in[i];
    }
    // Puts the largest distance into the test report even when the bound holds, so a loss of
    // accuracy within the 2 ulp shows too. The function's name keeps the three keys apart.
    RecordProperty(std::string(f.name) + "WorstUlp", static_cast<int>(worst));
  }
}

TEST(QvxLanes, ArmMaximumMinimumAndConversion) {
  // The two zeros compare equal, so a maximum built on a plain comparison would return one or the
  // other by operand order. Both orders are tried to pin -0 below +0.
  EXPECT_EQ(bitsOf(laneMax(-0.0f, 0.0f)), bitsOf(0.0f));
  EXPECT_EQ(bitsOf(laneMax(0.0f, -0.0f)), bitsOf(0.0f));
  EXPECT_EQ(bitsOf(laneMin(0.0f, -0.0f)), bitsOf(-0.0f));
  EXPECT_EQ(bitsOf(laneMin(-0.0f, 0.0f)), bitsOf(-0.0f));
  // A NaN on either side must come through, unlike std::fmax and std::fmin, which return the
  // number.
  EXPECT_TRUE(std::isnan(laneMax(nan, 1.0f)));
  EXPECT_TRUE(std::isnan(laneMax(1.0f, nan)));
  EXPECT_TRUE(std::isnan(laneMin(nan, 1.0f)));
  EXPECT_TRUE(std::isnan(laneMin(-1.0f, nan)));
  EXPECT_EQ(laneMax(2.0, 3.0), 3.0);
  // Exact bits, NaN payloads included: the first operand's NaN, quieted,
  // wins over the second's.
  const auto fromBits = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
  // Quieting sets the top fraction bit: 0x7F800001 becomes 0x7FC00001. 0xFFC00123 has that bit
  // already and comes out unchanged, sign included.
  const float signalling = fromBits(0x7F800001u), quietPayload = fromBits(0xFFC00123u);
  struct Case {
    float a, b;
    std::uint32_t max, min;
  };
  const Case cases[] = {
      {-0.0f, -0.0f, 0x80000000u, 0x80000000u}, {0.0f, 0.0f, 0x00000000u, 0x00000000u},
      {1.5f, 1.5f, 0x3FC00000u, 0x3FC00000u},   {-2.0f, 1.0f, 0x3F800000u, 0xC0000000u},
      {inf, -inf, 0x7F800000u, 0xFF800000u},    {1e-45f, -0.0f, 0x00000001u, 0x80000000u},
      {signalling, 1.0f, 0x7FC00001u, 0x7FC00001u}, {1.0f, signalling, 0x7FC00001u, 0x7FC00001u},
      {quietPayload, signalling, 0xFFC00123u, 0xFFC00123u}, {signalling, quietPayload, 0x7FC00001u, 0x7FC00001u},
      {-inf, quietPayload, 0xFFC00123u, 0xFFC00123u},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(bitsOf(laneMax(c.a, c.b)), c.max) << c.a << " " << c.b;
    EXPECT_EQ(bitsOf(laneMin(c.a, c.b)), c.min) << c.a << " " << c.b;
  }
  // Conversion truncates toward zero, where rounding down would give -3. The NaN and out-of-range
  // inputs that follow are undefined for a plain C++ cast, so the lane must define them: 0 for
  // NaN, the nearest limit otherwise.
  EXPECT_EQ(laneToInt32(-2.9f), -2);
  EXPECT_EQ(laneToInt32(2.9f), 2);
  EXPECT_EQ(laneToInt32(nan), 0);
  EXPECT_EQ(laneToInt32(3e9f), INT32_MAX);
  EXPECT_EQ(laneToInt32(-3e9f), INT32_MIN);
  EXPECT_EQ(laneToInt32(-inf), INT32_MIN);
}

TEST(QvxLanes, ReciprocalEstimateIsTheArchitecturesTable) {
  // The estimate is coarse: 1.0 gives 511/512, not 1. At the ends of the range, 2^-130 has a
  // reciprocal too large for f32 and gives infinity, while 2^127 gives a subnormal that must not
  // be flushed to zero.
  const std::pair<float, float> cases[] = {
      {1.0f, 0.998046875f},  {2.0f, 0.4990234375f},
      {3.0f, 0.3330078125f}, {-1.5f, -0.666015625f},
      {0.0f, inf},           {-0.0f, -inf},
      {inf, 0.0f},           {-inf, -0.0f},
      {0x1p-130f, inf},      {0x1p127f, 0x1.ffp-128f},
  };
  for (auto [x, expected] : cases)
    EXPECT_EQ(bitsOf(laneRecipEstimate(x)), bitsOf(expected)) << x << " gave " << laneRecipEstimate(x);
  EXPECT_TRUE(std::isnan(laneRecipEstimate(nan)));
  // The step is fused: 2 - a * b with one rounding, 2 for infinity times 0.
  EXPECT_EQ(laneRecipStep(inf, 0.0f), 2.0f);
  EXPECT_EQ(laneRecipStep(0.0f, -inf), 2.0f);
  // The exact result lies just below 1, where floats are 2^-24 apart, so a step that rounds the
  // product first misses it by one ulp.
  const float a = 1.0f + 0x1p-12f;
  // a * a rounds to 1 + 2^-11 on its own; fused, its 2^-24 stays.
  EXPECT_EQ(laneRecipStep(a, a), 1.0f - 0x1p-11f - 0x1p-24f);
}

} // namespace exponential_cases
} // namespace kxtl::qvx::test
