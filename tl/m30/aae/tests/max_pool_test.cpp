// The current unit's max pooling: the routing by element kind, and the f16
// model's rules, refusals, trace lines and views.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kxtl/m25/dsu.h"
#include "kxtl/m30/aae.h"
#include "kxtl/storage.h"
#include "kxtl/strides.h"
#include "m25_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m30::intrinsic::AaeVaeMaxPool;

Tensor halves(std::vector<long> shape, const std::vector<std::uint16_t> &bits) {
  return m25test::tensorOf<std::uint16_t>(shape, ElementType::f16, bits);
}
std::vector<std::uint16_t> bitsOf(const Tensor &tensor) { return m25test::valuesOf<std::uint16_t>(tensor); }

const std::vector<long> single{1, 1}, square{2, 2}, unpadded{0, 0}, padTopLeft{1, 1};

constexpr std::uint16_t minusInf = 0xFC00, plusOne = 0x3C00, lowest = 0xFBFF, nanResult = 0x7C01;

TEST(AaeMaxPool, RoutesByElementKind) {
  struct Route {
    ElementType out, in;
    std::string message;
  };
  const std::string f16Message = "Both fin and fout should be f16";
  const std::vector<Route> routes = {
      {ElementType::f16, ElementType::si8, f16Message},
      {ElementType::si8, ElementType::f16, f16Message},
      {ElementType::f32, ElementType::f32, f16Message},
      {ElementType::f16, ElementType::f32, f16Message},
      {ElementType::invalid, ElementType::f16, f16Message},
      // Integers on both sides go to the older unit, with its messages.
      {ElementType::si8, ElementType::si16, "fout and fin should have same elementType"},
      {ElementType::bool8, ElementType::ui8, "fout and fin should have same elementType"},
  };
  for (const Route &r : routes) {
    // Over 4-byte steps: an fout of any of these types repeats no element,
    // which a record would refuse before the kernel's checks.
    Tensor fout = m25test::filled<std::uint32_t>({1, 2, 2, 2}, ElementType::ui32, 0x5A5A5A5Au);
    fout.type = r.out;
    // Over 4-byte steps too: each of these types fits its bytes, as a
    // record's conversion asks.
    const Tensor fin = m25test::filled<std::uint32_t>({1, 2, 2, 2}, ElementType::ui32, 0x01010101u);
    Tensor typedIn = fin;
    typedIn.type = r.in;
    const LogicalResult result = AaeVaeMaxPool(fout, typedIn, {1, 1}, {1, 1}, {0, 0}, 0, false);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, r.message);
    Tensor bytes = fout;
    bytes.type = ElementType::ui8;
    for (std::uint8_t value : m25test::valuesOf<std::uint8_t>(bytes))
      ASSERT_EQ(value, 0x5A);
  }
}

TEST(AaeMaxPool, IntegersAreTheOlderUnits) {
  const Tensor fin = m25test::si8({1, 2, 2, 1}, {3, -7, 9, 1});
  Tensor current = m25test::si8({1, 2, 2, 1}, {0, 0, 0, 0});
  Tensor older = m25test::si8({1, 2, 2, 1}, {0, 0, 0, 0});
  ASSERT_TRUE(AaeVaeMaxPool(current, fin, {2, 2}, {1, 1}, {1, 1}, -100, true).succeeded);
  ASSERT_TRUE(kxtl::m25::intrinsic::DsuEltMaxPool(older, fin, {2, 2}, {1, 1}, {1, 1}, -100, true).succeeded);
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(current), m25test::valuesOf<std::int8_t>(older));
}

struct HalfCase {
  const char *name;
  std::vector<long> inShape;
  std::vector<std::uint16_t> input;
  std::vector<long> outShape, kernel, stride, pad;
  long padValue;
  bool clamp;
  std::vector<std::uint16_t> expected;
};

TEST(AaeMaxPool, HalfRules) {
  const std::uint16_t nan = 0x7E00, negativeNaN = 0xFE01, minusZero = 0x8000, plusZero = 0x0000;
  // clang-format off
  const std::vector<HalfCase> cases = {
      {"1x1 copies, NaN to one pattern, -inf to the lowest", {1, 1, 5, 1}, {0x3555, nan, negativeNaN, minusInf, 0x7C00},
       {1, 1, 5, 1}, single, single, unpadded, 0, false, {0x3555, nanResult, nanResult, lowest, 0x7C00}},
      {"-0 below +0 in either order", {1, 1, 4, 1}, {minusZero, plusZero, plusZero, minusZero}, {1, 1, 2, 1}, {1, 2},
       {1, 2}, unpadded, 0, false, {plusZero, plusZero}},
      {"-0 alone stays -0", {1, 1, 2, 1}, {minusZero, minusZero}, {1, 1, 1, 1}, {1, 2}, single, unpadded, 0, false,
       {minusZero}},
      {"padding -inf leaves the inside value", {1, 2, 2, 1}, {0xBC00, 0, 0, 0}, {1, 1, 1, 1}, square, single,
       padTopLeft, minusInf, false, {0xBC00}},
      {"only the low 16 bits of the pad value", {1, 2, 2, 1}, {0xBC00, 0, 0, 0}, {1, 1, 1, 1}, square, single,
       padTopLeft, 0x7FFF0000L | minusInf, false, {0xBC00}},
      {"padding -inf over -inf gives the lowest", {1, 2, 2, 1}, {minusInf, 0, 0, 0}, {1, 1, 1, 1}, square, single,
       padTopLeft, minusInf, false, {lowest}},
      {"padding 1.0 wins", {1, 2, 2, 1}, {0x3800, 0, 0, 0}, {1, 1, 1, 1}, square, single, padTopLeft, plusOne, false,
       {plusOne}},
      {"clamping reads the corner four times", {1, 2, 2, 1}, {0xBC00, 0x4000, 0x4000, 0x4000}, {1, 1, 1, 1}, square,
       single, padTopLeft, plusOne, true, {0xBC00}},
      {"clamping a NaN corner", {1, 2, 2, 1}, {nan, 0, 0, 0}, {1, 1, 1, 1}, square, single, padTopLeft, 0, true,
       {nanResult}},
      {"a NaN pad value reaches every window outside", {1, 2, 2, 1}, {0x3C00, 0x3C00, 0x3C00, 0x3C00}, {1, 2, 2, 1},
       square, single, unpadded, nan, false, {0x3C00, nanResult, nanResult, nanResult}},
      {"a NaN pad value with clamping changes nothing", {1, 2, 2, 1}, {0x3C00, 0x4000, 0x4200, 0x4400}, {1, 2, 2, 1},
       square, single, unpadded, nan, true, {0x4400, 0x4400, 0x4400, 0x4400}},
      {"windows beyond the input are the pad value or the lowest", {1, 1, 1, 1}, {0x3C00}, {1, 2, 2, 1}, single, {2, 2},
       unpadded, minusInf, false, {0x3C00, lowest, lowest, lowest}},
      {"four pad values act as two", {1, 2, 2, 1}, {0xBC00, 0, 0, 0}, {1, 1, 1, 1}, square, single, {1, 1, 7, -3},
       minusInf, false, {0xBC00}},
      {"an empty window is the lowest", {1, 2, 2, 1}, {0x3C00, 0x3C00, 0x3C00, 0x3C00}, {1, 1, 2, 1}, {0, 2}, single,
       unpadded, 0, false, {lowest, lowest}},
      // Windows of 2^40 taps cost what fin holds.
      {"a window of 2^40 rows", {1, 2, 2, 1}, {0xBC00, 0x4000, 0x3C00, 0x3800}, {1, 1, 2, 1}, {1L << 40, 1}, single,
       {1L << 39, 0}, minusInf, false, {0x3C00, 0x4000}},
      {"a window of 2^40 rows padded by 1.0", {1, 2, 2, 1}, {0xBC00, 0x4000, 0x3800, 0x3800}, {1, 1, 2, 1},
       {1L << 40, 1}, single, {1L << 39, 0}, plusOne, false, {plusOne, 0x4000}},
      {"a window of 2^40 wrapped rows clamps to row 0", {1, 2, 2, 1}, {0xBC00, 0x4000, 0x3C00, 0x3800}, {1, 1, 2, 1},
       {1L << 40, 1}, single, {std::numeric_limits<long>::min(), 0}, 0, true, {0xBC00, 0x4000}},
  };
  // clang-format on
  for (const HalfCase &c : cases) {
    const Tensor fin = halves(c.inShape, c.input);
    Tensor fout = halves(c.outShape, {});
    const LogicalResult result = AaeVaeMaxPool(fout, fin, c.kernel, c.stride, c.pad, c.padValue, c.clamp);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(bitsOf(fout), c.expected) << c.name;
  }
}

TEST(AaeMaxPool, HalfRefusalsInCheckOrder) {
  struct Refusal {
    const char *name;
    std::vector<long> inShape, outShape, kernel, stride, pad;
    bool finStored;
    std::string message;
  };
  const std::vector<long> four{1, 2, 2, 1};
  // clang-format off
  const std::vector<Refusal> cases = {
      {"kernel first", four, {1, 2, 2}, {1, 1, 1}, {1}, {1}, true,
       "invalid kernel info. Should contain 2 elements: kerH and kerW"},
      {"stride", four, {1, 2, 2}, single, {1}, {1}, true,
       "invalid stride info. Should contain 2 elements: strH and strW"},
      {"pad", four, {1, 2, 2}, single, single, {1, 1, 1}, true,
       "invalid pad info. Should contain 2/4 elements: padTop, padLeft, {padBot, padRight}"},
      {"rank", four, {2, 2, 1}, single, single, unpadded, true,
       "invalid tensor shape. Fin and fout should have same rank"},
      {"channels", {1, 2, 2, 8}, {1, 2, 2, 16}, single, single, unpadded, true,
       "invalid tensor shape. Fin and fout should have same C axis"},
      {"rank below 3", {2, 1}, {2, 1}, single, single, unpadded, true,
       "invalid tensor shape. Fin and fout should have rank 3 or more"},
      {"fewer batch entries in fin", four, {2, 2, 2, 1}, single, single, unpadded, true,
       "invalid tensor shape. Fin and fout should have same leading dims"},
      {"fin without storage", four, four, single, single, unpadded, false,
       "invalid tensor. Fin and fout should hold their elements"},
  };
  // clang-format on
  for (const Refusal &c : cases) {
    const Tensor fin = c.finStored ? halves(c.inShape, {0x3C00})
                                   : Tensor(c.inShape, kxtl::getStrides(c.inShape, 2), ElementType::f16, 0, nullptr);
    Tensor fout = m25test::filled<std::uint16_t>(c.outShape, ElementType::f16, 0x1234);
    const LogicalResult result = AaeVaeMaxPool(fout, fin, c.kernel, c.stride, c.pad, 0, false);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    for (std::uint16_t value : bitsOf(fout))
      ASSERT_EQ(value, 0x1234) << c.name;
  }
}

TEST(AaeMaxPool, HalfIntoAViewWithGapsBetweenChannels) {
  const Tensor fin = halves({1, 2, 2, 2}, {0x3C00, 0x4000, 0x4200, 0x4400, 0x4500, 0x4600, 0x4700, 0x4800});
  auto storage = kxtl::Storage::createUninit(64, kxtl::hostDevice, 0);
  std::memset(storage->data, 0xEE, 64);
  const long shape[4] = {1, 1, 1, 2}, strides[4] = {48, 48, 48, 6};
  Tensor fout(ude::ArrayRef<long>(shape, 4), ude::ArrayRef<long>(strides, 4), ElementType::f16, 2, storage);
  ASSERT_TRUE(AaeVaeMaxPool(fout, fin, {2, 2}, {1, 1}, {0, 0}, 0, false).succeeded);
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint16_t>{0x4700, 0x4800}));
  const auto *bytes = static_cast<const unsigned char *>(storage->data);
  for (int i = 0; i < 64; ++i)
    if (i < 2 || (i >= 4 && i < 8) || i >= 10) {
      ASSERT_EQ(bytes[i], 0xEE) << i;
    }
}

TEST(AaeMaxPool, HalfTraceLines) {
  // fin [1, 2, 2, 1]: 0.5, 2, -0, nan; a 2x2 window with top and left
  // padding at output (0, 1).
  const Tensor fin = halves({1, 2, 2, 1}, {0x3800, 0x4000, 0x8000, 0x7E00});
  Tensor plain = halves({1, 2, 2, 1}, {});
  ASSERT_TRUE(AaeVaeMaxPool(plain, fin, square, single, padTopLeft, minusInf, false).succeeded);
  Tensor traced = halves({1, 2, 2, 1}, {});
  std::vector<std::string> lines;
  {
    m25test::TraceAt trace({0, 0, 1, 0});
    ASSERT_TRUE(AaeVaeMaxPool(traced, fin, square, single, padTopLeft, minusInf, false).succeeded);
    lines = trace.lines();
  }
  EXPECT_EQ(bitsOf(traced), bitsOf(plain));
  const std::vector<std::string> expected = {
      "fout[0,0,1,0] = -65504 // initialization",
      "fout[0,0,1,0] = max(fout, padValue) // max(-65504, -inf) -> -65504",
      "fout[0,0,1,0] = max(fout, padValue) // max(-65504, -inf) -> -65504",
      "fout[0,0,1,0] = max(fout, fin[0,0,0,0]) // max(-65504, 0.5) -> 0.5",
      "fout[0,0,1,0] = max(fout, fin[0,0,1,0]) // max(0.5, 2) -> 2",
  };
  EXPECT_EQ(lines, expected);
  // Clamped, the fin coordinates are the clamped ones and no pad line is
  // written; a NaN prints as nan.
  {
    m25test::TraceAt trace({0, 1, 1, 0});
    ASSERT_TRUE(AaeVaeMaxPool(traced, fin, square, single, padTopLeft, minusInf, true).succeeded);
    lines = trace.lines();
  }
  const std::vector<std::string> clamped = {
      "fout[0,1,1,0] = -65504 // initialization",
      "fout[0,1,1,0] = max(fout, fin[0,0,0,0]) // max(-65504, 0.5) -> 0.5",
      "fout[0,1,1,0] = max(fout, fin[0,0,1,0]) // max(0.5, 2) -> 2",
      "fout[0,1,1,0] = max(fout, fin[0,1,0,0]) // max(2, -0) -> 2",
      "fout[0,1,1,0] = max(fout, fin[0,1,1,0]) // max(2, nan) -> nan",
  };
  EXPECT_EQ(lines, clamped);
}

TEST(AaeMaxPool, HalfTraceLineCountAndPointsThatMatchNothing) {
  std::vector<std::uint16_t> input(1 * 4 * 5 * 2);
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<std::uint16_t>(0x3000 + 37 * i);
  const Tensor fin = halves({1, 4, 5, 2}, input);
  Tensor plain = halves({1, 3, 4, 2}, {});
  ASSERT_TRUE(AaeVaeMaxPool(plain, fin, {2, 3}, single, unpadded, 0, false).succeeded);
  const std::vector<std::vector<long>> points = {{0, 2, 3, 1}, {0, 2, 3}, {0, 2, 3, 1, 0}, {0, 2, 4, 0}};
  const std::vector<std::size_t> counts = {1 + 2 * 3, 0, 0, 0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    Tensor traced = halves({1, 3, 4, 2}, {});
    m25test::TraceAt trace(points[i]);
    ASSERT_TRUE(AaeVaeMaxPool(traced, fin, {2, 3}, single, unpadded, 0, false).succeeded);
    const std::vector<std::string> lines = trace.lines();
    EXPECT_EQ(lines.size(), counts[i]) << i;
    EXPECT_EQ(bitsOf(traced), bitsOf(plain)) << i;
    if (i == 0) {
      EXPECT_EQ(lines.front(), "fout[0,2,3,1] = -65504 // initialization");
    }
  }  // A window of 2^40 rows under a point that names no pixel: only a traced
  // pixel walks its taps one by one.
  Tensor far = halves({1, 1, 2, 2}, {});
  m25test::TraceAt trace({0, 0, 5, 0});
  ASSERT_TRUE(AaeVaeMaxPool(far, fin, {1L << 40, 1}, single, {1L << 39, 0}, 0, false).succeeded);
  EXPECT_TRUE(trace.lines().empty());
}

} // namespace
