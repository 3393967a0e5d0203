// The current unit's warp model below its entry: the blends, the position
// step, the cores of every sampling and corner kind, their trace, and the
// loop that dispatches on fin's type; whole-pixel warps against numpy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aae_test_values.h"
#include "kxtl/contiguous.h"
#include "m25_test_support.h"
#include "warp_point.h"
#include "warp_setup.h"

namespace {

using aaetest::joined;
using aaetest::Lines;
using aaetest::tensorOfValues;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m30::aae::aaeBilinear;
using kxtl::m30::aae::aaeBilinearRound;
using kxtl::m30::aae::aaeWarpLoop;
using kxtl::m30::aae::aaeWarpPositionStep;
using kxtl::m30::aae::Corners;
using kxtl::m30::aae::Sampling;
using kxtl::m30::aae::WarpPosition;
using warptest::WarpSetup;

TEST(AaeWarpBlend, FloorAndRoundByTypes) {
  struct Case {
    const char *what;
    // Held in 64 bits so that a result is compared before it is narrowed to the output type.
    std::int64_t floor, round, expectedFloor, expectedRound;
  };
  // The arguments are tl, tr, bl, br, the horizontal and vertical weights, and the fraction bits.
  // First row: tv = 10 * 256 + 10 * 128 = 3840, bv = 30 * 256 + 10 * 128 = 8960, rv = 3840 * 256 +
  // 5120 * 64 = 1310720, which is 20 * 65536. Rounding sends a half upwards, so 0.5 gives 1 and
  // -0.5 gives 0, where the floor gives 0 and -1. For ui8 outputs the expected values are 72 - 128
  // = -56 and 300 - 128 = 172, the same low byte as adding 128.
  const std::vector<Case> cases = {
      {"si8 half and quarter weights", aaeBilinear<std::int8_t, std::int8_t>(10, 20, 30, 40, 128, 64, 8),
       aaeBilinearRound<std::int8_t, std::int8_t>(10, 20, 30, 40, 128, 64, 8), 20, 20},
      {"one half", aaeBilinear<std::int8_t, std::int8_t>(0, 1, 0, 0, 128, 0, 8),
       aaeBilinearRound<std::int8_t, std::int8_t>(0, 1, 0, 0, 128, 0, 8), 0, 1},
      {"minus one half", aaeBilinear<std::int8_t, std::int8_t>(0, -1, 0, 0, 128, 0, 8),
       aaeBilinearRound<std::int8_t, std::int8_t>(0, -1, 0, 0, 128, 0, 8), -1, 0},
      {"ui8 centred into si8", aaeBilinear<std::uint8_t, std::int8_t>(5, 9, 9, 9, 0, 0, 8),
       aaeBilinearRound<std::uint8_t, std::int8_t>(5, 9, 9, 9, 0, 0, 8), -123, -123},
      {"ui8 200 into si8", aaeBilinear<std::uint8_t, std::int8_t>(200, 200, 200, 200, 77, 99, 8),
       aaeBilinearRound<std::uint8_t, std::int8_t>(200, 200, 200, 200, 77, 99, 8), 72, 72},
      {"ui8 200 into ui8 before its low byte", aaeBilinear<std::uint8_t, std::uint8_t>(200, 200, 200, 200, 0, 0, 8),
       aaeBilinearRound<std::uint8_t, std::uint8_t>(200, 200, 200, 200, 0, 0, 8), -56, -56},
      {"full weights pick br", aaeBilinear<std::int8_t, std::int8_t>(1, 2, 3, 40, 256, 256, 8),
       aaeBilinearRound<std::int8_t, std::int8_t>(1, 2, 3, 40, 256, 256, 8), 40, 40},
      {"largest fractions stop short of br", aaeBilinear<std::int8_t, std::int8_t>(0, 0, 0, 100, 255, 255, 8),
       aaeBilinearRound<std::int8_t, std::int8_t>(0, 0, 0, 100, 255, 255, 8), 99, 99},
      {"no fraction bits", aaeBilinear<std::int8_t, std::int8_t>(7, 1, 2, 3, 0, 0, 0),
       aaeBilinearRound<std::int8_t, std::int8_t>(7, 1, 2, 3, 0, 0, 0), 7, 7},
      {"si16 300 into ui8", aaeBilinear<std::int16_t, std::uint8_t>(300, 300, 300, 300, 5, 5, 16),
       aaeBilinearRound<std::int16_t, std::uint8_t>(300, 300, 300, 300, 5, 5, 16), 172, 172},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.floor, c.expectedFloor) << c.what;
    EXPECT_EQ(c.round, c.expectedRound) << c.what;
  }
  // ui16 0 and 65535 half-way: -0.5 centred, stored in offset form.
  EXPECT_EQ(static_cast<std::uint16_t>(aaeBilinear<std::uint16_t, std::uint16_t>(0, 65535, 0, 65535, 32768, 0, 16)),
            32767);
  // Centred, the inputs are -32768 and 32767; their mean -0.5 rounds to 0 and is stored as 32768,
  // while the floor -1 is stored as 32767.
  EXPECT_EQ(
      static_cast<std::uint16_t>(aaeBilinearRound<std::uint16_t, std::uint16_t>(0, 65535, 0, 65535, 32768, 0, 16)),
      32768);
  // Narrowing turns the table's -56 into 200, since -56 + 256 = 200.
  EXPECT_EQ(static_cast<std::uint8_t>(aaeBilinear<std::uint8_t, std::uint8_t>(200, 200, 200, 200, 0, 0, 8)), 200);
}

// fin [1, 4, 4, 1] of si8 values r * 10 + c + 1; one output position.
WarpSetup onePosition(std::vector<std::int16_t> move) {
  // A test may put another fin in the returned setup, but has to do so before params(), which
  // reads the width and plane from it.
  WarpSetup s;
  std::vector<int> values;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      values.push_back(r * 10 + c + 1);
  s.fin = m25test::si8({1, 4, 4, 1}, values);
  // 0x55 is 85, above fin's largest value 34, so an output that was not written cannot pass for a
  // sampled one.
  s.fout = m25test::filled<std::int8_t>({1, 1, 1, 1}, ElementType::si8, 0x55);
  s.move = m25test::tensorOf<std::int16_t>({1, 1, 1, 2}, ElementType::si16, move);
  // With no start or grid term the position comes from the move alone: 256 is one whole row or
  // column of this 8-bit fin.
  s.noCoordTerm = true;
  return s;
}

// Runs the position step alone, without a core or loop. The setup is taken by reference because
// params() writes the derived fields into it, so changes a test makes between calls take effect on
// the next one. position holds the leading index, then row and column.
WarpPosition stepOf(WarpSetup &s, std::int64_t first, std::int64_t second, std::vector<long> position,
                    bool unitLimits = true) {
  const kxtl::m30::aae::WarpParams params = s.params(unitLimits);
  return aaeWarpPositionStep(params, first, second, position);
}

TEST(AaeWarpPosition, FractionAndExplicitTerms) {
  WarpSetup s = onePosition({0, 0});
  s.noCoordTerm = false;
  s.start = {1, 2};
  s.stride = {3, 1};
  // Moves of 8 fraction bits scale by 1: start, grid term and move add up.
  WarpPosition p = stepOf(s, 10, 20, {0, 2, 1});
  EXPECT_EQ(p.ha, 1);
  // The start of 1 row is 256 and the grid term is stride 3 times row 2, or 1536, so curH is 1802;
  // likewise curW is 20 + 512 + 256 = 788.
  EXPECT_EQ(p.curH, 10 + 256 + 3 * 2 * 256);
  EXPECT_EQ(p.curW, 20 + 512 + 1 * 1 * 256);
  // The multiplier brings a move to fin's 8 interpolation bits: whole-pixel moves (0 bits) need
  // 256, moves with 8 bits need 1.
  for (long frac = 0; frac <= 8; ++frac) {
    s.moveFracBitNum = frac;
    EXPECT_EQ(stepOf(s, 0, 0, {0, 0, 0}).ha, 256 >> frac);
  }
  // A 16-bit fin: 2^16 does not fit the 16-bit multiplier.
  WarpSetup wide = onePosition({0, 0});
  wide.fin = m25test::si16({1, 2, 2, 1}, {1, 2, 3, 4});
  wide.moveFracBitNum = 0;
  EXPECT_EQ(stepOf(wide, 5, 5, {0, 0, 0}).ha, 0);
  wide.moveFracBitNum = 1;
  // 65536 >> 1 sets bit 15 and is still kept as a positive 32768, unlike an explicit multiplier
  // with that bit set, which the cases below expect to act as 0.
  EXPECT_EQ(stepOf(wide, 5, 5, {0, 0, 0}).ha, 32768);

  // Explicit terms: bit 15 of a multiplier gives 0; no grid term.
  s.useCalcParams = true;
  s.calcShift = 1;
  s.calcAdd = {256, -3};
  // Just the low 16 bits of a multiplier count: 40000 is 0x9C40 with bit 15 set, 0x18000 leaves
  // 0x8000, and 65537 and 0x10005 leave 1 and 5.
  for (const auto &[multiplier, expected] :
       std::vector<std::pair<long, int>>{{40000, 0}, {0x8000, 0}, {0x18000, 0}, {65537, 1}, {0x10005, 5}}) {
    s.calcMul = {multiplier, 2};
    p = stepOf(s, 100, 100, {0, 2, 1});
    EXPECT_EQ(p.ha, expected) << multiplier;
    // The shift applies to the product before the addend joins: for 5 this is (500 >> 1) + 256 =
    // 506.
    EXPECT_EQ(p.curH, ((100 * expected) >> 1) + 256) << multiplier;
    // The column has its own terms: (100 * 2 >> 1) - 3 = 97, whatever the row multiplier is.
    EXPECT_EQ(p.curW, 100 - 3);
    // noCoordTerm is still false and start and stride are set, so the 0 shows that explicit terms
    // alone switch the grid term off.
    EXPECT_EQ(p.coordH, 0u);
  }
  EXPECT_EQ(p.shift, 1);
  // Counts modulo 64, negative ones too.
  for (const auto &[count, inUse] : std::vector<std::pair<long, long>>{{64, 0}, {65, 1}, {-1, 63}, {-64, 0}}) {
    s.calcShift = count;
    EXPECT_EQ(stepOf(s, 0, 0, {0, 0, 0}).shift, inUse) << count;
  }
  // Without explicit terms the shift in use is 0; the caller's count stays.
  s.calcShift = 1;
  s.useCalcParams = false;
  EXPECT_EQ(stepOf(s, 0, 0, {0, 0, 0}).shift, 0);
  EXPECT_EQ(s.calcShift, 1);
}

TEST(AaeWarpPosition, IndicesFractionsAndLimits) {
  WarpSetup s = onePosition({0, 0});
  WarpPosition p = stepOf(s, -1, 0, {0, 0, 0});
  // The split floors: -1 is row -1 plus 255/256, not row 0 with a negative fraction. That keeps
  // the weight in 0..255.
  EXPECT_EQ(p.topIndex, -1);
  EXPECT_EQ(p.vDiff, 255);
  EXPECT_TRUE(p.exceedTop);
  p = stepOf(s, 30000, 0, {0, 0, 0});
  // 30000 = 117 * 256 + 48, far below the last row of a fin with 4 rows. The index itself is not
  // clamped to fin here.
  EXPECT_EQ(p.topIndex, 117);
  EXPECT_TRUE(p.exceedBottom);
  // Past the unit's range the position is clamped before it is split.
  s.useCalcParams = true;
  s.calcMul = {1, 1};
  s.calcAdd = {1L << 40, 0};
  // The upper limit for an 8-bit fin is 2097151, and 2097151 >> 8 is 8191.
  EXPECT_EQ(stepOf(s, 0, 0, {0, 0, 0}).topIndex, 8191);
}

TEST(AaeWarpPosition, FullRangeSumsWrap) {
  // With the whole 64-bit range the start and grid terms wrap instead of
  // overflowing.
  WarpSetup s = onePosition({0, 0});
  s.noCoordTerm = false;
  s.start = {(1L << 55) + 3, -(1L << 56)};
  s.stride = {1L << 60, 7};
  // unitLimits is false because the narrower limits would clamp the sums and hide the wrapping.
  const WarpPosition p = stepOf(s, 9, -9, {0, 5, 2}, false);
  // The expected sums are built in unsigned arithmetic, where overflow is defined to wrap, and
  // turned back to signed at the end.
  const auto wrap = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  // The start gives 2^63 + 768 and the grid term is a multiple of 2^64, so it drops out and 2^63 +
  // 777 remains, read as a negative number.
  EXPECT_EQ(p.curH, wrap(9u + (static_cast<std::uint64_t>((1L << 55) + 3) << 8) +
                         ((static_cast<std::uint64_t>(5) * (1UL << 60)) << 8)));
  // Here the start of -2^56 pixels drops out, leaving -9 + 2 * 7 * 256 = 3575.
  EXPECT_EQ(p.curW, wrap(static_cast<std::uint64_t>(-9L) + (static_cast<std::uint64_t>(-(1L << 56)) << 8) +
                         (static_cast<std::uint64_t>(14) << 8)));
}

// Runs a whole loop, with rounding and si16 moves, and returns the first output value. FoutT has
// to match the type fout was allocated with, because both the core and the read at the end go by
// it; fin's type is taken from the tensor at run time.
template <Sampling S, Corners K, typename FoutT, typename FinT = std::int8_t> long runOne(WarpSetup &s) {
  auto params = s.params();
  const LogicalResult result = aaeWarpLoop<S, K, true, FoutT, std::int16_t>(s.fin.type, params);
  // Not an ASSERT, since GoogleTest allows those just in functions that return void.
  EXPECT_TRUE(result.succeeded) << result.message;
  return m25test::valuesOf<FoutT>(s.fout)[0];
}

TEST(AaeWarpCore, ClampPadNearestAndMarks) {
  constexpr auto B = Sampling::bilinear, N = Sampling::nearest;
  constexpr auto C = Corners::clamp, P = Corners::pad;
  struct Case {
    const char *what;
    std::vector<std::int16_t> move;
    // The instantiation to run. The loop below also compares this pointer to decide which type
    // fout gets.
    long (*run)(WarpSetup &);
    bool top, bottom;
    // pad is wider than fin's type on purpose: 511 keeps its low byte 0xFF, which is -1 in si8.
    long pad, expected;
  };
  // Bilinear: row 3 is marked at the bottom because its lower neighbour would be row 4, while row
  // 2 still blends with row 3. A move of -128 columns lies halfway between pad 5 and value 1,
  // hence 3. Nearest: 383 is row 1 plus 127/256 and stays, 640 is column 2 plus 128/256 and goes
  // on to column 3. -128 rows snaps to row 0, -129 to row -1. Marks go by the position before
  // snapping and store the output type's lowest value.
  const std::vector<Case> cases = {
      {"whole pixel", {256, 512}, runOne<B, C, std::int8_t>, false, false, 0, 13},
      {"above fin, clamped to row 0", {-64, 0}, runOne<B, C, std::int8_t>, false, false, 0, 1},
      {"above fin, marked", {-1, 0}, runOne<B, C, std::int8_t>, true, false, 0, -128},
      {"last row, marked", {768, 0}, runOne<B, C, std::int8_t>, false, true, 0, -128},
      {"second-last row, blended", {512, 0}, runOne<B, C, std::int8_t>, false, true, 0, 21},
      {"left of fin never marks", {0, -700}, runOne<B, C, std::int8_t>, true, true, 0, 1},
      {"pad 511 acts as -1", {-512, 0}, runOne<B, P, std::int8_t>, false, false, 511, -1},
      {"four pads into ui8", {-512, -512}, runOne<B, P, std::uint8_t>, false, false, 0, 128},
      {"pad beside column 0", {0, -128}, runOne<B, P, std::int8_t>, false, false, 5, 3},
      {"nearest: half a pixel takes the next", {383, 640}, runOne<N, C, std::int8_t>, false, false, 0, 14},
      {"nearest: -1 takes row 0", {-1, 0}, runOne<N, C, std::int8_t>, false, false, 0, 1},
      {"nearest: last row clamps", {968, 0}, runOne<N, C, std::int8_t>, false, false, 0, 31},
      {"nearest pad: the corner taken is outside", {383, 896}, runOne<N, P, std::int8_t>, false, false, 7, 7},
      {"nearest pad: -0.5 rows takes row 0", {-128, 0}, runOne<N, P, std::int8_t>, false, false, 7, 1},
      {"nearest pad: marked although row 0 is taken", {-128, 0}, runOne<N, P, std::int8_t>, true, false, 7, -128},
      {"nearest pad: -129 takes row -1", {-129, 0}, runOne<N, P, std::int8_t>, false, false, 7, 7},
      {"marks of ui8", {-1, 0}, runOne<B, C, std::uint8_t>, true, false, 0, 0},
      {"marks of si16", {-1, 0}, runOne<B, C, std::int16_t>, true, false, 0, -32768},
      {"marks of ui16", {-1, 0}, runOne<N, P, std::uint16_t>, true, false, 0, 0},
  };
  for (const Case &c : cases) {
    // A fresh setup for each case, as the run overwrites fout and params() the derived fields.
    WarpSetup s = onePosition(c.move);
    s.markExceedTop = c.top;
    s.markExceedBottom = c.bottom;
    s.padValue = c.pad;
    // onePosition allocates an si8 fout, so each instantiation with another output type has to be
    // listed in these checks. A new one left out would store and read its wider or unsigned values
    // through a tensor of the wrong type.
    if (c.run == runOne<B, C, std::uint8_t> || c.run == runOne<B, P, std::uint8_t>)
      s.fout = m25test::filled<std::uint8_t>({1, 1, 1, 1}, ElementType::ui8, 0x55);
    if (c.run == runOne<B, C, std::int16_t>)
      s.fout = m25test::filled<std::int16_t>({1, 1, 1, 1}, ElementType::si16, 0x55);
    if (c.run == runOne<N, P, std::uint16_t>)
      s.fout = m25test::filled<std::uint16_t>({1, 1, 1, 1}, ElementType::ui16, 0x55);
    EXPECT_EQ(c.run(s), c.expected) << c.what;
  }
}

TEST(AaeWarpCore, ConversionsIntoEveryOutput) {
  // ui8 200 centred is 72: 72 in signed outputs, 200 in ui8, 32840 in ui16.
  WarpSetup s = onePosition({0, 0});
  // With a single pixel the four corners clamp to the same 200, so the blend leaves it as it is
  // and just the conversion is tested.
  s.fin = m25test::tensorOf<std::uint8_t>({1, 1, 1, 1}, ElementType::ui8, {200});
  EXPECT_EQ((runOne<Sampling::bilinear, Corners::clamp, std::int8_t>(s)), 72);
  s.fout = m25test::filled<std::int16_t>({1, 1, 1, 1}, ElementType::si16, 0);
  EXPECT_EQ((runOne<Sampling::bilinear, Corners::clamp, std::int16_t>(s)), 72);
  s.fout = m25test::filled<std::uint8_t>({1, 1, 1, 1}, ElementType::ui8, 0);
  EXPECT_EQ((runOne<Sampling::bilinear, Corners::clamp, std::uint8_t>(s)), 200);
  s.fout = m25test::filled<std::uint16_t>({1, 1, 1, 1}, ElementType::ui16, 0);
  EXPECT_EQ((runOne<Sampling::bilinear, Corners::clamp, std::uint16_t>(s)), 32840);
  // si16 into si8: the low byte, no saturation.
  WarpSetup wide = onePosition({0, 0});
  // Matches the 16 interpolation bits of an si16 fin, so the move multiplier is 65536 >> 16 = 1.
  wide.moveFracBitNum = 16;
  // 300 is 0x012C, low byte 0x2C = 44; -129 is 0xFF7F, low byte 0x7F = 127. Saturation would give
  // 127 and -128.
  for (const auto &[value, expected] : std::vector<std::pair<int, long>>{{300, 44}, {-129, 127}}) {
    wide.fin = m25test::si16({1, 1, 1, 1}, {value});
    EXPECT_EQ((runOne<Sampling::nearest, Corners::pad, std::int8_t>(wide)), expected) << value;
  }
}

// The trace and the stored value come from one run, so a test can check that they agree.
struct TracedWarp {
  Lines lines;
  long value;
};

// Samples half a row down and a quarter column right of pixel 0,0. fin may be si8 or ui8, as the
// loop dispatches on its type; the output stays si8.
TracedWarp traceWorked(const Tensor &fin, bool round) {
  WarpSetup s = onePosition({128, 64});
  s.fin = fin;
  s.noCoordTerm = false;
  s.roundResult = round;
  auto params = s.params();
  // Has to exist before the loop runs to gather its lines; they are read once it is done.
  m25test::TraceAt trace({0, 0, 0, 0});
  // Rounding is a template argument of the loop, so the run-time flag picks between two
  // instantiations; roundResult is set to the same value above.
  const LogicalResult result =
      round ? aaeWarpLoop<Sampling::bilinear, Corners::clamp, true, std::int8_t, std::int16_t>(fin.type, params)
            : aaeWarpLoop<Sampling::bilinear, Corners::clamp, false, std::int8_t, std::int16_t>(fin.type, params);
  EXPECT_TRUE(result.succeeded) << result.message;
  return {trace.lines(), m25test::valuesOf<std::int8_t>(s.fout)[0]};
}

// The position lines depend on the moves, the grid and fin's width, not on its values or the
// rounding, so the three full traces share them. The whole text is compared, punctuation included.
const Lines workedHead = {
    "moveY = 128, moveX = 64",
    "curH 128 = clamp(calcFunc(moveY 128, ha 1, s 0, hb 0)) + coordH 0, resMinLimit -2097152, resMaxLimit 2097151)",
    "curW 64 = clamp(calcFunc(moveX 64, wa 1, s 0, wb 0)) + coordW 0, resMinLimit -2097152, resMaxLimit 2097151)",
    "topIndex 0 = arithRightShift(curH 128, interpBitNum 8)",
    "leftIndex 0 = arithRightShift(curW 64, interpBitNum 8)",
};

TEST(AaeWarpTrace, WorkedTrace) {
  const Tensor fin = m25test::si8({1, 2, 2, 1}, {10, 20, 30, 40});
  const Lines corners = {"tl = fin[0,0,0,0] // 10", "tr = fin[0,0,1,0] // 20", "bl = fin[0,1,0,0] // 30",
                         "br = fin[0,1,1,0] // 40"};
  // Each of the two passes adds 8 fraction bits, which is why the result is shifted by 16: 1474560
  // / 65536 = 22.5, rounded to 23 and floored to 22.
  const Lines blend = {"tv = tl(10) * mask(256) + ( tr(20) - tl(10) ) * hDiff(64) -> 3200",
                       "bv = bl(30) * mask(256) + ( br(40) - bl(30) ) * hDiff(64) -> 8320",
                       "rv = tv(3200) * mask(256) + ( bv(8320) - tv(3200) ) * vDiff(128) -> 1474560"};
  const TracedWarp round = traceWorked(fin, true);
  EXPECT_EQ(round.value, 23);
  EXPECT_EQ(round.lines, joined({workedHead, corners, blend, {"res = rv >>~ 16 -> 23", "fout[0,0,0,0] = res // 23"}}));
  const TracedWarp floor = traceWorked(fin, false);
  EXPECT_EQ(floor.value, 22);
  EXPECT_EQ(floor.lines, joined({workedHead, corners, blend, {"res = rv >> 16 -> 22", "fout[0,0,0,0] = res // 22"}}));

  const Tensor unsignedFin = m25test::tensorOf<std::uint8_t>({1, 2, 2, 1}, ElementType::ui8, {200, 100, 50, 250});
  const TracedWarp recentred = traceWorked(unsignedFin, true);
  EXPECT_EQ(recentred.value, 10);
  // Centring comes after the corners are read, so the first four lines show the raw ui8 values and
  // the blend uses the signed ones. 622592 / 65536 = 9.5, which rounds to 10 and floors to 9.
  EXPECT_EQ(recentred.lines,
            joined({workedHead,
                    {"tl = fin[0,0,0,0] // 200", "tr = fin[0,0,1,0] // 100", "bl = fin[0,1,0,0] // 50",
                     "br = fin[0,1,1,0] // 250", " tl = tl(200) - 128 -> 72", " tr = tr(100) - 128 -> -28",
                     " bl = bl(50) - 128 -> -78", " br = br(250) - 128 -> 122",
                     "tv = tl(72) * mask(256) + ( tr(-28) - tl(72) ) * hDiff(64) -> 12032",
                     "bv = bl(-78) * mask(256) + ( br(122) - bl(-78) ) * hDiff(64) -> -7168",
                     "rv = tv(12032) * mask(256) + ( bv(-7168) - tv(12032) ) * vDiff(128) -> 622592",
                     "res = rv >>~ 16 -> 10", "fout[0,0,0,0] = res // 10"}}));
  EXPECT_EQ(traceWorked(unsignedFin, false).value, 9);
}

TEST(AaeWarpTrace, PadCornersMarksAndUnsignedOutput) {
  // Row -1 at the traced element: raw indices, pad values, then the mark.
  WarpSetup s = onePosition({-256, 0});
  s.padValue = 300;
  s.fin = m25test::tensorOf<std::uint8_t>({1, 1, 1, 1}, ElementType::ui8, {9});
  // Both marks are on, yet the position lies above the single row, so just the top mark appears in
  // the trace.
  s.markExceedTop = true;
  s.markExceedBottom = true;
  auto params = s.params();
  m25test::TraceAt trace({0, 0, 0, 0});
  ASSERT_TRUE(
      (aaeWarpLoop<Sampling::bilinear, Corners::pad, false, std::int8_t, std::int16_t>(s.fin.type, params)).succeeded);
  const Lines lines = trace.lines();
  // An ASSERT, because the fixed indices below would run past the end of a shorter trace. The
  // order is 5 position lines, 4 corners, 4 centring lines, 3 blend lines, the result, the mark
  // and the store.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[3], "topIndex -1 = arithRightShift(curH -256, interpBitNum 8)");
  // The index is shown as computed, outside fin, beside the pad's low byte: 300 - 256 = 44.
  EXPECT_EQ(lines[5], "tl = fin[0,-1,0,0] // 44");
  EXPECT_EQ(lines[7], "bl = fin[0,0,0,0] // 9");
  EXPECT_EQ(lines[9], " tl = tl(44) - 128 -> -84");
  // Both fractions are 0, so the result is the top-left pad itself, 44 - 128 = -84.
  EXPECT_EQ(lines[16], "res = rv >> 16 -> -84");
  EXPECT_EQ(lines[17], "res = -128 // exceed fin top");
  EXPECT_EQ(lines[18], "fout[0,0,0,0] = res // -128");

  // Into ui8: the blend's offset line, then the mark 0.
  WarpSetup u = onePosition({768, 0});
  u.fout = m25test::filled<std::uint8_t>({1, 1, 1, 1}, ElementType::ui8, 0x55);
  u.markExceedBottom = true;
  auto uParams = u.params();
  m25test::TraceAt uTrace({0, 0, 0, 0});
  ASSERT_TRUE((aaeWarpLoop<Sampling::bilinear, Corners::clamp, true, std::uint8_t, std::int16_t>(u.fin.type, uParams))
                  .succeeded);
  const Lines uLines = uTrace.lines();
  // Three lines fewer than above: an si8 fin needs no centring, and the ui8 output adds one offset
  // line.
  ASSERT_EQ(uLines.size(), 16u);
  // The mark replaces the finished result, so row 3's value 31 is still blended and offset to 159
  // first.
  EXPECT_EQ(uLines[13], "res = res(31) + 128 -> 159");
  EXPECT_EQ(uLines[14], "res = 0 // exceed fin bot");
  EXPECT_EQ(uLines[15], "fout[0,0,0,0] = res // 0");
}

TEST(AaeWarpTrace, NearestShowsSnappedWeights) {
  // Half a column and a little less than half a row: the blend lines show
  // the weights as snapped, 256 and 0.
  WarpSetup s = onePosition({127, 128});
  auto params = s.params();
  m25test::TraceAt trace({0, 0, 0, 0});
  ASSERT_TRUE(
      (aaeWarpLoop<Sampling::nearest, Corners::clamp, false, std::int8_t, std::int16_t>(s.fin.type, params)).succeeded);
  const Lines lines = trace.lines();
  ASSERT_EQ(lines.size(), 14u);
  // A weight of 256 cancels tl and leaves tr: 1 * 256 + (2 - 1) * 256 = 2 * 256. The shift by 16
  // later gives back 2 exactly, even without rounding.
  EXPECT_EQ(lines[9], "tv = tl(1) * mask(256) + ( tr(2) - tl(1) ) * hDiff(256) -> 512");
  EXPECT_EQ(lines[11], "rv = tv(512) * mask(256) + ( bv(3072) - tv(512) ) * vDiff(0) -> 131072");
  EXPECT_EQ(lines[13], "fout[0,0,0,0] = res // 2");
}

TEST(AaeWarpLoop, PadRowsRefusalsAndOrder) {
  // The pad row takes padValue's low bits in fin's type (seen in the trace).
  struct Pad {
    ElementType finType;
    long pad;
    std::string line;
  };
  // The pad wraps to fin's width and is read with its sign: 70000 - 65536 = 4464, and 128 becomes
  // -128 in si8.
  for (const Pad &p : std::vector<Pad>{{ElementType::si16, 70000, "tl = fin[0,-5,0,0] // 4464"},
                                       {ElementType::ui8, 300, "tl = fin[0,-5,0,0] // 44"},
                                       {ElementType::ui16, -1, "tl = fin[0,-5,0,0] // 65535"},
                                       {ElementType::si8, 128, "tl = fin[0,-5,0,0] // -128"}}) {
    // Five rows up, both rows of the blend lie outside fin, so the pad shows whatever fin holds.
    WarpSetup s = onePosition({-5 * 256, 0});
    s.fin = kxtl::allocateContiguousTensor({1, 1, 1, 1}, p.finType);
    s.padValue = p.pad;
    auto params = s.params();
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(
        (aaeWarpLoop<Sampling::bilinear, Corners::pad, true, std::int8_t, std::int16_t>(p.finType, params)).succeeded);
    const Lines lines = trace.lines();
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[5], p.line);
  }

  // An unknown fin type and a pad row that cannot be had are refusals,
  // with fout untouched.
  WarpSetup s = onePosition({0, 0});
  auto params = s.params();
  // The type is passed apart from params, so the setup stays a valid si8 one and the type argument
  // alone causes the refusal.
  for (ElementType type : {ElementType::si32, ElementType::f16, ElementType::bool8}) {
    const LogicalResult result =
        aaeWarpLoop<Sampling::nearest, Corners::pad, false, std::int8_t, std::int16_t>(type, params);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, std::string("unknown element type: ") + kxtl::getElementTypeName(type));
  }
  WarpSetup huge = onePosition({0, 0});
  huge.fin = m25test::tensorOf<std::uint16_t>({1, 1, 1, 1}, ElementType::ui16, {1});
  // 2^62 channels of a 2-byte type would need 2^63 bytes. The stride of 0 keeps each channel index
  // on the one element that fout really holds.
  huge.fout.shape[3] = 1L << 62;
  huge.fout.strides[3] = 0;
  auto hugeParams = huge.params();
  const LogicalResult refused =
      aaeWarpLoop<Sampling::bilinear, Corners::pad, true, std::int8_t, std::int16_t>(huge.fin.type, hugeParams);
  EXPECT_FALSE(refused.succeeded);
  EXPECT_EQ(refused.message, "cannot allocate the pad row");
  // The fill value is still there, so the refusals came before any store.
  for (const Tensor *untouched : {&s.fout, &huge.fout})
    EXPECT_EQ(untouched->getData<std::int8_t>()[0], 0x55);

  // Positions in row-major order, each its own move; none for an extent 0.
  WarpSetup grid = onePosition({});
  grid.fout = m25test::filled<std::int8_t>({1, 2, 3, 1}, ElementType::si8, 0);
  // With noCoordTerm set, the differing outputs come from the moves alone. The first three moves
  // step along row 0 and the next three along row 1, so a swapped loop order would show in the
  // result.
  grid.move = m25test::tensorOf<std::int16_t>({1, 2, 3, 2}, ElementType::si16,
                                              {0, 0, 0, 256, 0, 512, 256, 0, 256, 256, 256, 512});
  auto gridParams = grid.params();
  ASSERT_TRUE(
      (aaeWarpLoop<Sampling::nearest, Corners::clamp, true, std::int8_t, std::int16_t>(grid.fin.type, gridParams))
          .succeeded);
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(grid.fout), (std::vector<std::int8_t>{1, 2, 3, 11, 12, 13}));
  WarpSetup empty = onePosition({});
  // With a leading extent of 0 there is nothing to visit, and the loop reports success.
  empty.fout = m25test::filled<std::int8_t>({0, 2, 3, 1}, ElementType::si8, 0);
  empty.move = m25test::filled<std::int16_t>({0, 2, 3, 2}, ElementType::si16, 0);
  auto emptyParams = empty.params();
  EXPECT_TRUE(
      (aaeWarpLoop<Sampling::bilinear, Corners::clamp, true, std::int8_t, std::int16_t>(empty.fin.type, emptyParams))
          .succeeded);
}

// The included fixture fills these fields by position, so their order and types have to stay in
// step with it.
struct WarpFixtureCase {
  Sampling sampling;
  Corners corners;
  bool round;
  ElementType fin, move;
  bool moveYFirst, noCoordTerm, top, bottom;
  long pad;
  std::vector<long> start, stride;
  long moveFracBitNum;
  std::vector<long> finShape, moveShape, foutShape;
  // Kept as long whatever the element type; tensorOfValues builds the tensors in the types named
  // by fin and move.
  std::vector<long> finValues, moveValues, expected;
};

const std::vector<WarpFixtureCase> warpFixtureCases = {
#include "fixtures/warp_fixture.inc"
};

using WarpLoop = LogicalResult (*)(ElementType, kxtl::m30::aae::WarpParams &);

// Turns the run-time rounding flag and move type into template arguments. A move type other than
// si16 is run as si32, and the output is si8 throughout.
template <Sampling S, Corners K> WarpLoop loopOf(bool round, ElementType move) {
  if (move == ElementType::si16)
    return round ? &aaeWarpLoop<S, K, true, std::int8_t, std::int16_t>
                 : &aaeWarpLoop<S, K, false, std::int8_t, std::int16_t>;
  return round ? &aaeWarpLoop<S, K, true, std::int8_t, std::int32_t>
               : &aaeWarpLoop<S, K, false, std::int8_t, std::int32_t>;
}

// The outer step does the same for sampling and corners, then hands the rest to the template
// above; together they reach 16 instantiations.
WarpLoop loopOf(const WarpFixtureCase &c) {
  const bool nearest = c.sampling == Sampling::nearest, clamp = c.corners == Corners::clamp;
  if (nearest)
    return clamp ? loopOf<Sampling::nearest, Corners::clamp>(c.round, c.move)
                 : loopOf<Sampling::nearest, Corners::pad>(c.round, c.move);
  return clamp ? loopOf<Sampling::bilinear, Corners::clamp>(c.round, c.move)
               : loopOf<Sampling::bilinear, Corners::pad>(c.round, c.move);
}

std::vector<long> runWarpFixture(const WarpFixtureCase &c, const Tensor &fin, const Tensor &move) {
  WarpSetup s;
  s.fin = fin;
  s.move = move;
  // Allocated anew for each run, so a traced run cannot pass on values left by the untraced one.
  s.fout = kxtl::allocateContiguousTensor(c.foutShape, ElementType::si8);
  s.padValue = c.pad;
  s.start = c.start;
  s.stride = c.stride;
  s.moveFracBitNum = c.moveFracBitNum;
  s.moveYFirst = c.moveYFirst;
  s.noCoordTerm = c.noCoordTerm;
  s.markExceedTop = c.top;
  s.markExceedBottom = c.bottom;
  s.roundResult = c.round;
  // Keeps the run-time flag in line with the corner kind that loopOf compiles in.
  s.clampToBorder = c.corners == Corners::clamp;
  auto params = s.params();
  const LogicalResult result = loopOf(c)(fin.type, params);
  EXPECT_TRUE(result.succeeded) << result.message;
  const std::vector<std::int8_t> stored = m25test::valuesOf<std::int8_t>(s.fout);
  // Widened to long to compare directly with the fixture's expected values.
  return std::vector<long>(stored.begin(), stored.end());
}

TEST(AaeWarpFixture, WholePixelMovesOfEveryMember) {
  // Stops the test if the fixture lost or gained cases, which the loop alone would not notice.
  ASSERT_EQ(warpFixtureCases.size(), 64u);
  for (std::size_t i = 0; i < warpFixtureCases.size(); ++i) {
    const WarpFixtureCase &c = warpFixtureCases[i];
    const Tensor fin = tensorOfValues(c.finShape, c.fin, c.finValues);
    const Tensor move = tensorOfValues(c.moveShape, c.move, c.moveValues);
    const std::vector<long> untraced = runWarpFixture(c, fin, move);
    EXPECT_EQ(untraced, c.expected) << "case " << i;
    // One point deep inside the output and one of just two indices; neither may change what the
    // loop stores.
    for (const std::vector<long> &point : std::vector<std::vector<long>>{{1, 2, 1, 1}, {0, 0}}) {
      m25test::TraceAt trace(point);
      // Compared with the untraced run and not with the fixture, so a failure here points at
      // tracing and not at the sampling.
      EXPECT_EQ(runWarpFixture(c, fin, move), untraced) << "case " << i << " traced";
    }
  }
}

} // namespace
