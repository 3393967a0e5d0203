// The fast power kernel's f32 path: lane values, the elements handed to
// powf, the loop choice and its log line, and the checks in order.
#include <gtest/gtest.h>

#include <cmath>

#include "binary_bodies.h"
#include "kxtl/context.h"
#include "kxtl/native/binary.h"
#include "log_capture.h"
#include "qvx_unary_support.h"

namespace kxtl::qvx::test {
namespace pow_cases {

std::vector<float> powOf(std::vector<long> lhsShape, const std::vector<float> &lhs, std::vector<long> rhsShape,
                         const std::vector<float> &rhs, std::vector<long> outShape) {
  Tensor out = zeros(outShape, ElementType::f32);
  const LogicalResult result = PowImpl(out, f32(lhsShape, lhs), f32(rhsShape, rhs));
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<float>(out);
}

TEST(QvxPow, LaneValuesBitForBit) {
  const std::pair<std::pair<float, float>, float> cases[] = {
      {{2, 10}, 1024.0f}, {{2, 0.5f}, 1.4142135f},   {{5, -1}, 0.19999999f}, {{10, 39}, 2.4061436e38f},
      {{10, -40}, 0.0f},  {{10, -38}, 9.99996e-39f}, {{3, 0}, 1.0f},         {{0.5f, 2}, 0.25f},
  };
  for (const auto &[operands, expected] : cases) {
    const auto [x, y] = operands;
    EXPECT_EQ(bitsOf(powLane(x, y)), bitsOf(expected)) << x << "^" << y << " gave " << powLane(x, y);
    // The same through a vector of four.
    const std::vector<float> got = powOf({4}, std::vector<float>(4, x), {4}, std::vector<float>(4, y), {4});
    EXPECT_EQ(bitsOf(got[3]), bitsOf(expected)) << x << "^" << y;
  }
}

TEST(QvxPow, SpecialOperandsGoToTheMathsLibrary) {
  // Zero and negative bases, infinite and NaN operands: what powf gives,
  // in a lane as in the tail.
  const std::vector<float> bases = {0, 0, -2, -2, -2, -8, -2, 1, 0, inf, -inf, nan, 2, 0, 0, 0};
  const std::vector<float> exponents = {0, -1, 3, 2, -3, 1.0f / 3.0f, -2.9f, inf, inf, 1, 3, 1, nan, 0, 0, 0};
  const std::vector<float> got = powOf({16}, bases, {16}, exponents, {16});
  for (std::size_t i = 0; i < bases.size(); ++i)
    EXPECT_TRUE(sameValue(std::pow(bases[i], exponents[i]), got[i])) << bases[i] << "^" << exponents[i];
  EXPECT_EQ(got[0], 1.0f); // pow(0, 0), not the lanes' 0
  EXPECT_EQ(got[1], inf);  // pow(0, -1), not +0
  EXPECT_EQ(got[2], -8.0f);
  EXPECT_TRUE(std::isnan(got[5]));
  // Five zeros to the power 0: ones throughout, lanes and tail alike.
  EXPECT_EQ(powOf({5}, {0, 0, 0, 0, 0}, {1}, {0}, {5}), std::vector<float>(5, 1.0f));
}

TEST(QvxPow, LanesStayCloseToTheMathsLibrary) {
  std::vector<float> bases, exponents;
  for (int i = 0; i < 400; ++i) {
    bases.push_back(0.01f + 0.37f * static_cast<float>(i));
    exponents.push_back(-6.0f + 0.03f * static_cast<float>(i));
  }
  const std::vector<float> got = powOf({400}, bases, {400}, exponents, {400});
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto exact = static_cast<float>(std::pow(static_cast<double>(bases[i]), static_cast<double>(exponents[i])));
    if (std::isinf(exact) || exact > 2.4e38f)
      continue;
    EXPECT_LE(ulpDistance(got[i], exact), 64) << bases[i] << "^" << exponents[i];
  }
}

TEST(QvxPow, LoopChoiceAndLogLines) {
  host::LogCapture log;
  // A single exponent of shape [1] takes the lanes; [] and [1, 1] broadcast
  // through powf for every element.
  const std::vector<float> base(15, 2.0f);
  const std::vector<float> lanes = powOf({3, 5}, base, {1}, {0.5f}, {3, 5});
  const std::vector<float> scalar = powOf({3, 5}, base, {}, {0.5f}, {3, 5});
  const std::vector<float> square = powOf({3, 5}, base, {1, 1}, {0.5f}, {3, 5});
  EXPECT_EQ(bitsOf(lanes[0]), bitsOf(1.4142135f));
  EXPECT_EQ(bitsOf(lanes[14]), bitsOf(std::pow(2.0f, 0.5f))); // the tail
  EXPECT_EQ(scalar, std::vector<float>(15, std::pow(2.0f, 0.5f)));
  EXPECT_EQ(square, scalar);
  // [2, 3] with [3]: every element through powf.
  const std::vector<float> rows = powOf({2, 3}, {1, 2, 3, 4, 5, 6}, {3}, {2, 0.5f, -1}, {2, 3});
  const std::vector<float> expected = {std::pow(1.0f, 2.0f), std::pow(2.0f, 0.5f), std::pow(3.0f, -1.0f),
                                       std::pow(4.0f, 2.0f), std::pow(5.0f, 0.5f), std::pow(6.0f, -1.0f)};
  EXPECT_EQ(rows, expected);
  std::size_t neon = 0;
  for (const auto &line : log.lines)
    neon += line.level == LogLevel::debug && line.text == "pow for neon";
  EXPECT_EQ(neon, 4u);
  // The integer instances log their case, not the f32 line.
  host::LogCapture integers;
  Tensor out = zeros({2, 3}, ElementType::si32);
  ASSERT_TRUE(PowImpl(out, makeTensor<int>({3}, ElementType::si32, {2, 3, 4}),
                      makeTensor<int>({2, 3}, ElementType::si32, {1, 2, 3, 0, 1, 2}))
                  .succeeded);
  EXPECT_EQ(readElements<int>(out), (std::vector<int>{2, 9, 64, 1, 3, 16}));
  EXPECT_FALSE(integers.has(LogLevel::debug, "pow for neon"));
  EXPECT_TRUE(integers.has(LogLevel::debug, "Equivalent to (S) op (B,S)"));
  Tensor wide = zeros({2, 3}, ElementType::si64);
  ASSERT_TRUE(PowImpl(wide, makeTensor<long>({2, 1}, ElementType::si64, {2, 3}),
                      makeTensor<long>({1, 3}, ElementType::si64, {0, 1, 2}))
                  .succeeded);
  EXPECT_EQ(readElements<long>(wide), (std::vector<long>{1, 2, 4, 1, 3, 9}));
}

TEST(QvxPow, NineCompactDimensionsFallBack) {
  const std::vector<long> a = {2, 1, 2, 1, 2, 1, 2, 1, 2};
  const std::vector<long> b = {1, 2, 1, 2, 1, 2, 1, 2, 1};
  Tensor out = zeros(std::vector<long>(9, 2), ElementType::f32);
  const std::vector<unsigned char> before = storageBytes(out);
  const Tensor lhs = f32(a, std::vector<float>(32, 2.0f));
  const Tensor rhs = f32(b, std::vector<float>(16, 3.0f));
  const LogicalResult result = PowImpl(out, lhs, rhs);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(storageBytes(out), before);
  expectReferenceAnswer(qvx::Pow, native::Pow, out, lhs, rhs);
}

} // namespace pow_cases
} // namespace kxtl::qvx::test
