// The integer Tarsk element model, bit for bit: the unit's shift rounding,
// the range transform, the table interpolation, the range choice, the
// symmetries with saturation, and the traced step lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tarsk_element.h"
#include "tarsk_int_support.h"

namespace kxtl::native {
namespace {

using test::capturedLines;
using test::DefaultLoggerCapture;

// Exercises the integer evaluation from its parts up: the shift helper, the table interpolation
// and the affine step are first called alone, then whole elements go through tarskEvaluate. For
// whole elements, Unit owns the range records, tables and settings, and builds a fresh context
// from them on each run, so a test changes the unit first and runs it afterwards. An input then
// picks the left linear range, a table range or the right linear range, and symmetry and clamping
// shape the result. The trace tests also need a logger capture alive before the run, since they
// compare the logged lines.
constexpr std::int32_t kFloor = 0, kRound = 1, kCeil = 2;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(TarskRoundingShiftRight, FloorRoundAndCeil) {
  struct Case {
    std::int32_t value, shift, mode, expected;
  };
  // Round sends halves towards positive infinity: 5 / 2 = 2.5 gives 3, but -5 / 2 = -2.5 gives -2.
  // The cases at kMax and kMin have results that fit in 32 bits although adding a rounding bias to
  // the value first could overflow: kMax by 1 with ceil is exactly 1 << 30. A count of -255 has
  // low byte 1, so 7 becomes 3.
  const Case cases[] = {{-3, 1, kFloor, -2},
                        {-3, 1, kRound, -1},
                        {-3, 1, kCeil, -1},
                        {5, 1, kRound, 3},
                        {-5, 1, kRound, -2},
                        {7, 0, kFloor, 7},
                        {-7, 0, kRound, -7},
                        {kMin, 0, kCeil, kMin},
                        {kMax, 31, kCeil, 1},
                        {kMax, 1, kCeil, 1 << 30},
                        {kMin, 31, kCeil, -1},
                        {kMin, 31, kRound, -1},
                        // Only the low 8 bits of the count: 0x101 shifts by 1, 0x100 by 0.
                        {7, 0x101, kFloor, 3},
                        {7, 0x100, kCeil, 7},
                        {7, -255, kFloor, 3},
                        // Counts of 32 and more shift every bit out.
                        {kMax, 32, kFloor, 0},
                        {-1, 40, kFloor, -1},
                        {kMin, 32, kRound, 0},
                        {kMax, 255, kRound, 0},
                        {5, 33, kCeil, 1},
                        {-5, 32, kCeil, 0},
                        {0, 200, kCeil, 0},
                        // Modes without a shift rounding of their own round as floor.
                        {-3, 1, 3, -2},
                        {-3, 1, 7, -2}};
  for (const Case &c : cases)
    EXPECT_EQ(roundingShiftRight(c.value, c.shift, c.mode), c.expected)
        << c.value << " >> " << c.shift << " mode " << c.mode;
}

// A table as raw si16 bytes for the interpolation.
struct Table {
  std::vector<std::int16_t> entries = std::vector<std::int16_t>(64);
  // The pointer refers to the vector's own storage, so the Table must stay alive, and its entries
  // must not be resized, while the bytes are in use.
  const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(entries.data()); }
};
// Entry i holds 100 * i, so an interpolated result shows its position directly: 6250 lies halfway
// between entries 62 and 63. The largest entry, 6300, fits in 16 bits.
Table hundreds() {
  Table table;
  for (int i = 0; i < 64; ++i)
    table.entries[i] = static_cast<std::int16_t>(100 * i);
  return table;
}

TEST(TarskLutInterp, WorkedCasesInEveryRoundMode) {
  const Table table = hundreds();
  const TraceState trace;
  for (std::int32_t mode : {kFloor, kRound, kCeil}) {
    // 0x3E80 is 62 * 256 + 128, an even select: 100 * 128 >> 8 = 50 is added to entry 62, 6200.
    // The product divides by 256 without remainder, so the three modes must agree.
    EXPECT_EQ(tarskLutInterp<false>(0x3E80, table.bytes(), mode, trace), 6250) << mode;
    // 0x180 is 1 * 256 + 128, an odd select, where the weight is 256 - 128 and the base is the
    // even entry above: (100 - 200) * 128 >> 8 = -50, plus 200 gives 150.
    EXPECT_EQ(tarskLutInterp<false>(0x180, table.bytes(), mode, trace), 150) << mode;
  }
}

TEST(TarskLutInterp, RoundingOfAFractionAndTheClampedEnds) {
  Table table;
  table.entries[0] = 0;
  table.entries[1] = 3;
  table.entries[62] = -700;
  table.entries[63] = 900;
  const TraceState trace;
  // 3 * 0x55 / 256 = 0.996..: floor 0, round 1, ceil 1; 3 * 0x20 / 256 = 0.375.
  EXPECT_EQ(tarskLutInterp<false>(0x55, table.bytes(), kFloor, trace), 0);
  EXPECT_EQ(tarskLutInterp<false>(0x55, table.bytes(), kRound, trace), 1);
  EXPECT_EQ(tarskLutInterp<false>(0x20, table.bytes(), kRound, trace), 0);
  EXPECT_EQ(tarskLutInterp<false>(0x20, table.bytes(), kCeil, trace), 1);
  for (std::int32_t mode : {kFloor, kRound, kCeil}) {
    // Negative indices clamp to 0 and give entry 0 exactly, with no extrapolation along the slope
    // towards entry 1.
    EXPECT_EQ(tarskLutInterp<false>(-1, table.bytes(), mode, trace), 0) << mode;
    EXPECT_EQ(tarskLutInterp<false>(kMin, table.bytes(), mode, trace), 0) << mode;
    // 16128 is 63 * 256, the upper clamp limit, so it must give entry 63 itself. Entry 62 is far
    // away at -700, which makes an accidental blend with it visible.
    EXPECT_EQ(tarskLutInterp<false>(16128, table.bytes(), mode, trace), 900) << mode;
    EXPECT_EQ(tarskLutInterp<false>(kMax, table.bytes(), mode, trace), 900) << mode;
  }
}

// With the wrapped difference, -5536 * 128 >> 8 = -2768, and adding entry 0, -30000, gives exactly
// -32768. A difference kept at 60000 would give 0 instead.
TEST(TarskLutInterp, DifferenceWrapsToSixteenBits) {
  Table table;
  table.entries[0] = -30000;
  table.entries[1] = 30000;
  const TraceState trace;
  // 30000 - (-30000) is -5536 in 16 bits.
  EXPECT_EQ(tarskLutInterp<false>(0x80, table.bytes(), kFloor, trace), -32768);
}

TEST(TarskLutTrans, AffineStepWithBothShifts) {
  struct Case {
    TarskRange range;
    std::int32_t val, mode, expected;
  };
  // The record initialisers run b, k, s2, s1, max, with s2 before s1. In the second case 2 * 100 +
  // (1 << 4) = 216, and shifting right by s2 = 1 gives 108. The max field plays no part in this
  // step, so it stays 0 here.
  const Case cases[] = {
      {{3, 5, 0, 0, 0}, 7, kFloor, 38},
      {{1, 2, 1, 4, 0}, 100, kRound, 108},
      {{-1, 1, 2, 3, 0}, 1, kFloor, -2}, // (-8 + 1) >> 2
      {{-1, 1, 2, 3, 0}, 1, kCeil, -1},
      // s1 and s2 use the low 8 bits: 0x0104 shifts by 4.
      {{1, 0, 0, 0x0104, 0}, 9, kFloor, 16},
      // A bias shifted by 32 or more loses every bit; s2 of 40 too.
      {{7, 2, 0, 32, 0}, 5, kFloor, 10},
      {{7, 2, 0, 200, 0}, 5, kFloor, 10},
      {{7, -2, 40, 0, 0}, 5, kFloor, -1},
      // The sum wraps in 32 bits: 16384 << 17 is 2^31.
      {{16384, 0, 0, 17, 0}, 0, kFloor, kMin},
  };
  const TraceState trace;
  for (const Case &c : cases)
    EXPECT_EQ(tarskLutTrans<false>(c.val, c.range, c.mode, trace), c.expected)
        << "b " << c.range.b << " k " << c.range.k << " val " << c.val;
}

// One element evaluation over hand-made records and tables.
struct Unit {
  // The order is the left linear record, then one record per table range, then the right linear
  // record. At least two records are therefore needed; exactly two means no table range.
  std::vector<TarskRange> records;
  std::vector<std::int16_t> tables;
  TarskSymmetry symmetry = TarskSymmetry::ASYM;
  bool saturate = true;
  std::int32_t mode = kFloor;
  TraceState trace;

  explicit Unit(std::vector<TarskRange> ranges, std::vector<std::int16_t> entries = {})
      : records(std::move(ranges)), tables(std::move(entries)) {}

  // The context holds raw pointers into records and tables. Building it anew for each run lets a
  // test refill or grow the vectors between runs without leaving a stale pointer behind.
  TarskElementCtx ctx() {
    return {trace,
            reinterpret_cast<const unsigned char *>(records.data()),
            mode,
            saturate,
            static_cast<std::int64_t>(records.size()) - 2,
            reinterpret_cast<const unsigned char *>(tables.data()),
            symmetry};
  }
  // Turns the runtime symmetry into the template flag: false for ASYM, true for both YSYM and
  // CSYM, which the context's symmetry field then tells apart. The result is widened to long, so
  // an 8-bit output compares and prints as a number.
  template <typename OutT, typename InT, bool Traced = false>
  long run(InT in, std::vector<long> prefix = {}, long i = 0, long j = 0) {
    OutT out = 0;
    const TarskElementCtx context = ctx();
    if (symmetry == TarskSymmetry::ASYM)
      tarskEvaluate<OutT, InT, false, Traced>(context, out, in, prefix, i, j);
    else
      tarskEvaluate<OutT, InT, true, Traced>(context, out, in, prefix, i, j);
    return out;
  }
};

// Identity up to 32767 (linear) or a constant table value, for the clamp
// order under CSYM.
Unit linearIdentity() { return Unit({{0, 1, 0, 0, 32767}, {0, 1, 0, 0, 32767}}); }
// Negative values pass through the left range unchanged, while values from 0 to 32767 reach the
// single table range. Its k and b are 0, so the index is 0 and the result is the filled-in value
// whatever the input.
Unit constantTable(std::int16_t value) {
  Unit unit({{0, 1, 0, 0, -1}, {0, 0, 0, 0, 32767}, {0, 1, 0, 0, 0}}, std::vector<std::int16_t>(64, value));
  return unit;
}

TEST(TarskElement, RangeChoiceAtTheBounds) {
  // Left up to 10 (x), table 0 up to 20 (entry 0 = 500), table 1 up to 30
  // (entry 0 = 600), right above (x + 1000).
  Unit unit({{0, 1, 0, 0, 10}, {0, 0, 0, 0, 20}, {0, 0, 0, 0, 30}, {1000, 1, 0, 0, -32768}});
  // Each table range uses its own block of 64 entries, so two ranges need 128; the second block
  // starts at offset 64.
  unit.tables.assign(128, 500);
  std::fill(unit.tables.begin() + 64, unit.tables.end(), 600);
  struct Case {
    short in;
    long expected;
  };
  // Bounds are inclusive: 10 still takes the left range and 11 the first table. The right range
  // takes whatever exceeds the earlier bounds, even though its own max is -32768. At 32767 the sum
  // 33767 saturates back to 32767.
  const Case cases[] = {{-32768, -32768}, {-5, -5},  {10, 10},   {11, 500},     {20, 500},
                        {21, 600},        {30, 600}, {31, 1031}, {32767, 32767}};
  for (const Case &c : cases)
    EXPECT_EQ((unit.run<short, short>(c.in)), c.expected) << c.in;
}

TEST(TarskElement, CountZeroTakesTheRightRangeAboveTheLeft) {
  Unit unit({{0, 1, 0, 0, 0}, {5, 1, 0, 0, -100}});
  EXPECT_EQ((unit.run<short, short>(0)), 0);
  EXPECT_EQ((unit.run<short, short>(1)), 6);
}

TEST(TarskElement, YsymIsEvenAndClampsTheMostNegativeInput) {
  Unit unit = linearIdentity();
  unit.symmetry = TarskSymmetry::YSYM;
  for (short x : {1, 77, 32767})
    EXPECT_EQ((unit.run<short, short>(static_cast<short>(-x))), (unit.run<short, short>(x))) << x;
  // 32768 has no 16-bit representation, so the mirrored input saturates to 32767 and the identity
  // returns that.
  EXPECT_EQ((unit.run<short, short>(-32768)), 32767);
}

TEST(TarskElement, CsymClampOrderOfLinearAndTableValues) {
  struct Case {
    const char *name;
    Unit unit;
    bool saturate;
    long expected;
  };
  // For -200 the mirrored value is 200. A linear result is clamped to 8 bits before the negation
  // as well, so 200 becomes 127 and then -127; a table result is negated first, and -200 clamps to
  // -128. Without saturation the low 8 bits of -200 remain, which is 56 on both paths.
  const Case cases[] = {
      {"linear saturated", linearIdentity(), true, -127},
      {"table saturated", constantTable(200), true, -128},
      {"linear wrapped", linearIdentity(), false, 56},
      {"table wrapped", constantTable(200), false, 56},
  };
  // Iterates by value because the array is const and each unit is modified before its run.
  for (Case c : cases) {
    c.unit.symmetry = TarskSymmetry::CSYM;
    c.unit.saturate = c.saturate;
    EXPECT_EQ((c.unit.run<signed char, short>(-200)), c.expected) << c.name;
  }
  // Non-negative inputs are not negated.
  Unit positive = constantTable(200);
  positive.symmetry = TarskSymmetry::CSYM;
  EXPECT_EQ((positive.run<signed char, short>(200)), 127);
}

TEST(TarskElement, CsymNegationWrapsTheMostNegativeValue) {
  // (16384 << 17) wraps to -2^31, which negates to itself: unsaturated the
  // low 16 bits are 0. Saturated, the linear clamp gives -32768 first, whose
  // negation clamps to 32767.
  Unit unit({{16384, 0, 0, 17, 32767}, {0, 1, 0, 0, 0}});
  unit.symmetry = TarskSymmetry::CSYM;
  unit.saturate = false;
  EXPECT_EQ((unit.run<short, short>(-3)), 0);
  unit.saturate = true;
  EXPECT_EQ((unit.run<short, short>(-3)), 32767);
}

TEST(TarskElement, AsymComparesNegativeInputsUnchanged) {
  Unit unit = constantTable(200);
  // -1 equals the left bound and passes through. Were it mirrored to 1, it would reach the table
  // and give 200.
  EXPECT_EQ((unit.run<short, short>(-1)), -1);
  EXPECT_EQ((unit.run<short, signed char>(-128)), -128);
  EXPECT_EQ((unit.run<short, short>(0)), 200);
}

using Lines = std::vector<std::string>;

TEST(TarskElementTrace, StepLinesOfTheTableAndLinearPaths) {
  struct Case {
    const char *name;
    TarskSymmetry symmetry;
    std::int32_t mode;
    short in;
    Lines expected;
  };
  const Case cases[] = {
      {"table, ASYM",
       TarskSymmetry::ASYM,
       kFloor,
       5,
       {"val = fin[1,2,3] // 5", "range 0", "lut trans: ", " val = 5, max = 63, k = 256, b = 0, s1 = 0, s2 = 0",
        " val = k * val + (b << s1) >>(floor) s2 // 1280", "lut interp:", " index = clamp(val, 0, 16128) // 1280",
        " select = index[14:8] // 5", " oddIdx = select / 2 * 2 + 1 // 5", " evenIdx = select / 2 * 2 + 2 // 6",
        " oddVal = entry[oddIdx] // 500", " evenVal = entry[evenIdx] // 600", " diff = odd - even // -100",
        " interp = index[7:0] // 0", " interp = 256 - interp // 256 select is odd",
        " val = diff * interp >>(floor) 8 + even // 500", "val = clamp16(val) // 500", "fout[1,2,3] = val // 500"}},
      {"linear, ASYM: the clamp line twice",
       TarskSymmetry::ASYM,
       kFloor,
       -3,
       {"val = fin[1,2,3] // -3", "left linear", "lut trans: ", " val = -3, max = -1, k = 1, b = 0, s1 = 0, s2 = 0",
        " val = k * val + (b << s1) >>(floor) s2 // -3", "val = clamp16(val) // -3", "val = clamp16(val) // -3",
        "fout[1,2,3] = val // -3"}},
      {"right linear, CSYM",
       TarskSymmetry::CSYM,
       kRound,
       -100,
       {"val = fin[1,2,3] // -100", "val = -val // 100 due to symmetric",
        "val = clamp16(res) // 100 shall not overflow", "right linear",
        "lut trans: ", " val = 100, max = 0, k = 2, b = 1, s1 = 4, s2 = 1",
        " val = k * val + (b << s1) >>(round) s2 // 108", "val = clamp16(val) // 108",
        "val = -val // -108 center symmetric", "val = clamp16(val) // -108", "fout[1,2,3] = val // -108"}},
      {"even select, YSYM",
       TarskSymmetry::YSYM,
       kCeil,
       2,
       {"val = fin[1,2,3] // 2", "val = clamp16(res) // 2 shall not overflow", "range 0", "lut trans: ",
        " val = 2, max = 63, k = 256, b = 0, s1 = 0, s2 = 0", " val = k * val + (b << s1) >>(ceil) s2 // 512",
        "lut interp:", " index = clamp(val, 0, 16128) // 512", " select = index[14:8] // 2",
        " oddIdx = select / 2 * 2 + 1 // 3", " evenIdx = select / 2 * 2 // 2", " oddVal = entry[oddIdx] // 300",
        " evenVal = entry[evenIdx] // 200", " diff = odd - even // 100", " interp = index[7:0] // 0",
        " val = diff * interp >>(ceil) 8 + even // 200", "val = clamp16(val) // 200", "fout[1,2,3] = val // 200"}},
  };
  for (const Case &c : cases) {
    // The table record's k of 256 turns an input straight into an entry number, as the low 8 bits
    // of the index are the fraction: 5 becomes 1280, select 5. Inputs up to -1 go left, up to 63
    // to the table, and larger ones right, compared after any mirroring.
    Unit unit({{0, 1, 0, 0, -1}, {0, 256, 0, 0, 63}, {1, 2, 1, 4, 0}});
    for (int i = 0; i < 64; ++i)
      unit.tables.push_back(static_cast<std::int16_t>(100 * i));
    unit.symmetry = c.symmetry;
    unit.mode = c.mode;
    unit.trace.tracePoint = {1, 2, 3};
    DefaultLoggerCapture capture;
    // The prefix followed by i and j forms the coordinate 1,2,3, which equals the trace point.
    const long traced = unit.run<short, short, true>(c.in, {1}, 2, 3);
    EXPECT_EQ(capturedLines(capture), c.expected) << c.name;
    // The untraced instantiation must give the same value, so tracing cannot alter a result.
    EXPECT_EQ(traced, (unit.run<short, short, false>(c.in))) << c.name;
    // Any other coordinate logs nothing.
    DefaultLoggerCapture other;
    unit.run<short, short, true>(c.in, {1}, 3, 2);
    // This coordinate, 1,2,3,0, begins with the whole trace point but has one more dimension, so a
    // match on the leading part alone is not enough.
    unit.run<short, short, true>(c.in, {1, 2}, 3, 0);
    EXPECT_EQ(other.text(), "") << c.name;
  }
}

TEST(TarskElementTrace, ByteWidthOfTheClampAndUnknownModeName) {
  Unit unit = linearIdentity();
  // Two zeros match the default i and j of run with its empty prefix.
  unit.trace.tracePoint = {0, 0};
  unit.mode = 5;
  DefaultLoggerCapture capture;
  EXPECT_EQ((unit.run<signed char, short, true>(300)), 127);
  const Lines lines = capturedLines(capture);
  // A fatal check, because the indexed reads below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], " val = k * val + (b << s1) >>(unknown) s2 // 300");
  EXPECT_EQ(lines[5], "val = clamp8(val) // 127");
  EXPECT_EQ(lines[7], "fout[0,0] = val // 127");
}

} // namespace
} // namespace kxtl::native
