// The half-precision Tarsk element model, bit for bit, on small hand-made
// range records and tables.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "default_logger_capture.h"
#include "kxtl/native/half_bits.h"
#include "tarsk_f16_element.h"

namespace kxtl::native {
namespace {

using Sym = TarskSymmetry;
using Func = TarskSpecialFunc;

std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

struct Record {
  float b;
  float k;
  float max;
};

// Records and tables of one evaluation, as the kernel hands them on.
struct Unit {
  std::vector<std::uint32_t> words;
  std::vector<std::uint16_t> tables;
  std::int64_t count = 0;
  FloatRoundMode mode = FloatRoundMode::EVEN;
  TraceState trace;

  Unit(std::vector<Record> records, std::vector<std::uint16_t> tableValues = {})
      : tables(std::move(tableValues)), count(static_cast<std::int64_t>(records.size()) - 2) {
    for (const Record &r : records)
      words.insert(words.end(), {bitsOf(r.b), bitsOf(r.k), bitsOf(r.max)});
  }
  TarskFltF16ElementCtx ctx() {
    return {trace, reinterpret_cast<const unsigned char *>(words.data()), count, mode,
            reinterpret_cast<const unsigned char *>(tables.data())};
  }
};

// f(x) = x everywhere; the right record's bound 3.0 (0x4200) is the
// magnitude the reciprocal modes give zeros and subnormals.
Unit identity() { return Unit({{0, 1, 65504}, {0, 1, 3.0f}}); }

// One table range over (0, 65504]; segment s of its table is k = 1, b = s,
// so the table's value tells which segment was used.
std::vector<std::uint16_t> segmentTable() {
  std::vector<std::uint16_t> table;
  for (int s = 0; s < 32; ++s)
    table.insert(table.end(), {0x3C00, half(s).bits});
  return table;
}
Unit tableUnit() { return Unit({{0, 1, 0}, {0, 1, 65504}, {0, 1, 7.0f}}, segmentTable()); }

using ElementFn = std::uint16_t (*)(const TarskFltF16ElementCtx &, const half *);
template <std::size_t... I>
constexpr auto elementTable(std::index_sequence<I...>) {
  return std::array<ElementFn, 9>{&tarskFltF16Element<static_cast<Sym>(I / 3), static_cast<Func>(I % 3)>...};
}
constexpr auto kElements = elementTable(std::make_index_sequence<9>{});

std::uint16_t evaluate(Unit &unit, Sym sym, Func func, std::uint16_t x) {
  const half input = half::fromBits(x);
  return kElements[static_cast<std::size_t>(sym) * 3 + static_cast<std::size_t>(func)](unit.ctx(), &input);
}

constexpr Sym kSymmetries[] = {Sym::ASYM, Sym::YSYM, Sym::CSYM};
constexpr Func kFunctions[] = {Func::none, Func::rcp, Func::rsqrt};

TEST(TarskF16HalfBits, AbsoluteValueAndLessEqual) {
  EXPECT_EQ(halfAbsBits(0xFC00), 0x7C00);
  EXPECT_EQ(halfAbsBits(0x8000), 0x0000);
  EXPECT_EQ(halfAbsBits(0xC200), 0x4200);
  EXPECT_EQ(halfAbsBits(0x3C00), 0x3C00);
  for (std::uint16_t nan : {0x7C01, 0xFC01, 0x7E00, 0xFFFF})
    EXPECT_EQ(halfAbsBits(nan), 0x7C01) << nan;

  struct Case {
    std::uint16_t a, b;
    bool lessEqual;
  };
  const Case cases[] = {
      {0x8000, 0x0000, true},  {0x0000, 0x8000, true},  {0x3C00, 0x3C00, true},  {0x3C00, 0x3C01, true},
      {0x3C01, 0x3C00, false}, {0xFC00, 0xBC00, true},  {0x7BFF, 0x7C00, true},  {0x7C00, 0x7C00, true},
      {0x0001, 0x8000, false}, {0x8001, 0x0000, true},  {0x7E00, 0x7E00, false}, {0x7C01, 0x7C00, false},
      {0x3C00, 0x7E00, false}, {0xFC00, 0xFE00, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(halfLessEqual(c.a, c.b), c.lessEqual) << std::hex << c.a << " <= " << c.b;
}

TEST(TarskF16Element, NanGivesTheFixedNanInAllNineVariants) {
  Unit unit = identity();
  for (Sym sym : kSymmetries)
    for (Func func : kFunctions)
      for (std::uint16_t nan : {0x7C01, 0xFC01, 0x7E00, 0xFFFF, 0x7D23})
        EXPECT_EQ(evaluate(unit, sym, func, nan), 0x7C01)
            << static_cast<int>(sym) << "/" << static_cast<int>(func) << " " << std::hex << nan;
}

// Zeros, subnormals and infinities never reach the ranges under rcp and
// rsqrt; the saturation value is the right record's bound without its sign.
TEST(TarskF16Element, SpecialInputsOfTheReciprocalModes) {
  struct Case {
    Func func;
    std::uint16_t x, expected;
  };
  const Case cases[] = {
      {Func::rcp, 0x7C00, 0x0000},   {Func::rcp, 0xFC00, 0x8000},   {Func::rcp, 0x0000, 0x4200},
      {Func::rcp, 0x8000, 0xC200},   {Func::rcp, 0x0001, 0x4200},   {Func::rcp, 0x83FF, 0xC200},
      {Func::rsqrt, 0x7C00, 0x0000}, {Func::rsqrt, 0xFC00, 0x7C01}, {Func::rsqrt, 0x8000, 0x7C01},
      {Func::rsqrt, 0x8001, 0x7C01}, {Func::rsqrt, 0xBC00, 0x7C01}, {Func::rsqrt, 0x0000, 0x4200},
      {Func::rsqrt, 0x03FF, 0x4200},
  };
  Unit unit = identity();
  for (Sym sym : kSymmetries)
    for (const Case &c : cases)
      EXPECT_EQ(evaluate(unit, sym, c.func, c.x), c.expected)
          << static_cast<int>(sym) << "/" << static_cast<int>(c.func) << " " << std::hex << c.x;

  // A negative bound gives the same magnitude.
  Unit negativeBound({{0, 1, 65504}, {0, 1, -3.0f}});
  EXPECT_EQ(evaluate(negativeBound, Sym::ASYM, Func::rcp, 0x8000), 0xC200);
  EXPECT_EQ(evaluate(negativeBound, Sym::ASYM, Func::rsqrt, 0x0000), 0x4200);
}

// On f(v) = v the exponent fix-up alone makes the result.
TEST(TarskF16Element, NormalisationAndExponentFixUp) {
  struct Case {
    Sym sym;
    Func func;
    std::uint16_t x, expected;
  };
  const Case cases[] = {
      {Sym::ASYM, Func::rcp, 0x3C00, 0x3C00},   // 1.0: v = 1.0, nothing to fix
      {Sym::ASYM, Func::rcp, 0x4000, 0x3800},   // 2.0: v = 1.0, one field lower
      {Sym::ASYM, Func::rcp, 0x4200, 0x3A00},   // 3.0: v = 1.5, 0.75
      {Sym::ASYM, Func::rcp, 0x3400, 0x4400},   // 0.25: v = 1.0, E = -2, 4.0
      {Sym::ASYM, Func::rcp, 0xC000, 0xB800},   // -2.0: v = -1.0 keeps its sign
      {Sym::YSYM, Func::rcp, 0xC000, 0x3800},   // mirrored
      {Sym::CSYM, Func::rcp, 0xC000, 0xB800},   // mirrored, sign inverted
      {Sym::ASYM, Func::rsqrt, 0x4400, 0x3800}, // 4.0: v = 1.0, q = 1
      {Sym::ASYM, Func::rsqrt, 0x4000, 0x4000}, // 2.0: v = 2.0, q = 0
      {Sym::ASYM, Func::rsqrt, 0x3800, 0x4400}, // 0.5: v = 2.0, q = -1
      {Sym::ASYM, Func::rsqrt, 0x3C00, 0x3C00}, // 1.0: v = 1.0, q = 0
      {Sym::YSYM, Func::rsqrt, 0x4400, 0x3800}, // rsqrt ignores the symmetry
      {Sym::CSYM, Func::rsqrt, 0x3800, 0x4400},
      {Sym::ASYM, Func::none, 0xC100, 0xC100},  // plain: the value itself
      {Sym::YSYM, Func::none, 0xC100, 0x4100},
      {Sym::CSYM, Func::none, 0xC100, 0xC100},
      {Sym::ASYM, Func::none, 0xFC00, 0xFC00},  // -inf takes the left range
      {Sym::ASYM, Func::none, 0x7C00, 0x7C00},  // +inf the right one
      {Sym::YSYM, Func::none, 0xFC00, 0x7C00},
      {Sym::CSYM, Func::none, 0xFC00, 0xFC00},
      {Sym::CSYM, Func::none, 0x8000, 0x8000},  // -0 mirrored: +0, then inverted
      {Sym::YSYM, Func::none, 0x8000, 0x0000},
      {Sym::ASYM, Func::none, 0x0001, 0x0001},  // subnormals are values
  };
  Unit unit = identity();
  for (const Case &c : cases)
    EXPECT_EQ(evaluate(unit, c.sym, c.func, c.x), c.expected)
        << static_cast<int>(c.sym) << "/" << static_cast<int>(c.func) << " " << std::hex << c.x;
}

// YSYM makes the function even and CSYM odd, also for a function that is
// neither: f(v) = v + 1.
TEST(TarskF16Element, SymmetryOfANonSymmetricFunction) {
  Unit unit({{1.0f, 1, 65504}, {1.0f, 1, 3.0f}});
  EXPECT_EQ(evaluate(unit, Sym::ASYM, Func::none, 0xC100), 0xBE00); // -2.5 + 1
  EXPECT_EQ(evaluate(unit, Sym::YSYM, Func::none, 0xC100), 0x4300); // 2.5 + 1
  EXPECT_EQ(evaluate(unit, Sym::YSYM, Func::none, 0x4100), 0x4300);
  EXPECT_EQ(evaluate(unit, Sym::CSYM, Func::none, 0xC100), 0xC300); // -(2.5 + 1)
  EXPECT_EQ(evaluate(unit, Sym::CSYM, Func::none, 0x4100), 0x4300);
}

TEST(TarskF16ExponentFixUp, BoundsZerosInfinitiesAndNan) {
  struct Case {
    Func func;
    std::uint32_t r;
    std::uint16_t x;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {Func::rcp, 0x3F800000, 0x4000, 0x3F000000},   // 1.0 for x = 2.0: 0.5
      {Func::rsqrt, 0x3F800000, 0x4400, 0x3F000000}, // 1.0 for x = 4.0: 0.5
      {Func::rsqrt, 0x3F800000, 0x3400, 0x40000000}, // x = 0.25, E = -2, q = -1
      {Func::rsqrt, 0x3F800000, 0x3000, 0x40800000}, // x = 0.125, E = -3, q = -2
      {Func::rcp, 0x00000000, 0x4000, 0x00000000},   // zeros and infinities pass
      {Func::rcp, 0x80000000, 0x4000, 0x80000000},
      {Func::rcp, 0x7F800000, 0x3400, 0x7F800000},
      {Func::rsqrt, 0xFF800000, 0x7800, 0xFF800000},
      {Func::rcp, 0xBF800000, 0x0400, 0xC6800000},   // E = -14, 127 + 14
      {Func::rcp, 0xFF000000, 0x0400, 0x7F800000},   // field above 255: +inf, sign ignored
      {Func::rcp, 0x00800000, 0x7800, 0xFF800000},   // field below 0: -inf, not zero
      {Func::rcp, 0x7FC00000, 0x3800, 0x7F800000},   // NaN, E < 0: above 255
      {Func::rcp, 0xFFC00001, 0x4000, 0xFF400001},   // NaN, E = 1: field 254, finite
      {Func::rcp, 0x00000001, 0x3800, 0x00800001},   // a subnormal r is fixed like a value
  };
  for (const Case &c : cases) {
    const std::uint32_t fixed = c.func == Func::rcp ? tarskF16FixExponent<Func::rcp>(c.r, c.x)
                                                    : tarskF16FixExponent<Func::rsqrt>(c.r, c.x);
    EXPECT_EQ(fixed, c.expected) << std::hex << c.r << " x " << c.x;
  }
}

// Bounds are inclusive after their conversion to f16, the lowest-numbered
// equal bound wins, a NaN bound never matches and +inf matches all.
TEST(TarskF16Element, RangeChoice) {
  struct Case {
    float max0, max1;
    std::uint16_t x, expected;
  };
  // The left range adds 100, the table range gives 200, the right range
  // gives 300 - x.
  std::vector<std::uint16_t> table;
  for (int s = 0; s < 32; ++s)
    table.insert(table.end(), {0x0000, half(200).bits});
  const Case cases[] = {
      {1.0f, 2.0f, 0x3C00, half(101).bits},     // equal to bound 0
      {1.0f, 2.0f, 0x3C01, half(200).bits},     // just above: table range 1
      {1.0f, 2.0f, 0x4000, half(200).bits},     // equal to bound 1
      {1.0f, 2.0f, 0x4001, half(298).bits},     // above all: right range
      {1.0f, 2.0f, 0x7C00, 0xFC00},             // +inf above all
      {1.0f, 1.0f, 0x3C00, half(101).bits},     // equal bounds: the lowest
      {1.00001f, 2.0f, 0x3C00, half(101).bits}, // bound rounded to 1.0 first
      {0.0f, 2.0f, 0x8000, half(100).bits},     // -0 equals a bound of +0
      {-0.0f, 2.0f, 0x0000, half(100).bits},    // and +0 one of -0
      {NAN, 2.0f, 0x3C00, half(200).bits},      // NaN bound: never
      {NAN, NAN, 0x3C00, half(299).bits},
      {INFINITY, 2.0f, 0x7C00, 0x7C00},         // +inf bound: +inf matches
      {1.0f, INFINITY, 0x7C00, 0x7C00},         // inf * 0 in the table: NaN, widened to inf
  };
  for (const Case &c : cases) {
    Unit unit({{100, 1, c.max0}, {0, 1, c.max1}, {300, -1, 9.0f}}, table);
    EXPECT_EQ(evaluate(unit, Sym::ASYM, Func::none, c.x), c.expected) << c.max0 << " " << c.max1 << " " << c.x;
  }
}

// Segments cover [2, 4); outside it the end segments take the unclamped value.
TEST(TarskF16Element, SegmentClampUsesTheUnclampedValue) {
  struct Case {
    std::uint16_t x, expected;
  };
  const Case cases[] = {
      {0x3C00, half(1.0).bits},          // below 2: segment 0
      {0x4100, half(10.5).bits},         // 2.5: segment 8
      {0x43FF, half(34.998046875).bits}, // last value below 4: segment 31
      {0x4500, half(36.0).bits},         // 5.0: segment 31, 5 + 31
      {0x0001, 0x0001},                  // a subnormal in segment 0
  };
  Unit unit = tableUnit();
  for (const Case &c : cases)
    EXPECT_EQ(evaluate(unit, Sym::ASYM, Func::none, c.x), c.expected) << std::hex << c.x;

  const std::vector<std::uint16_t> table = segmentTable();
  const auto *bytes = reinterpret_cast<const unsigned char *>(table.data());
  TraceState trace;
  EXPECT_EQ(tarskLutInterpF16<false>(0xFC00, bytes, FloatRoundMode::EVEN, trace), 0xFF800000u);
  EXPECT_EQ(tarskLutInterpF16<false>(0x7C00, bytes, FloatRoundMode::EVEN, trace), 0x7F800000u);
}

// A cast value of -0 is settled by the addition of +0: -0 only under NINF.
TEST(TarskF16Element, NegativeZeroOfALinearRange) {
  struct Case {
    FloatRoundMode mode;
    std::uint16_t expected;
  };
  const Case cases[] = {{FloatRoundMode::EVEN, 0x0000},
                        {FloatRoundMode::ZERO, 0x0000},
                        {FloatRoundMode::PINF, 0x0000},
                        {FloatRoundMode::NINF, 0x8000}};
  for (const Case &c : cases) {
    Unit unit({{-0.0f, 1, 65504}, {0, 1, 3.0f}});
    unit.mode = c.mode;
    EXPECT_EQ(evaluate(unit, Sym::ASYM, Func::none, 0x8000), c.expected) << static_cast<int>(c.mode);
  }
}

// The traced form writes its step lines and gives the untraced bits.
struct TracedCase {
  const char *name;
  Sym sym;
  Func func;
  std::uint16_t x;
  std::uint16_t result;
  std::vector<std::string> lines;
};

class TarskF16TracedElement : public testing::TestWithParam<TracedCase> {};

using TracedFn = std::uint16_t (*)(const TarskFltF16ElementCtx &, const half *, const long *, std::size_t, long,
                                   long);
template <std::size_t... I>
constexpr auto tracedTable(std::index_sequence<I...>) {
  return std::array<TracedFn, 9>{
      &tarskFltF16TracedElement<static_cast<Sym>(I / 3), static_cast<Func>(I % 3)>...};
}
constexpr auto kTraced = tracedTable(std::make_index_sequence<9>{});

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += "info|" + line + "\n";
  return text;
}

TEST_P(TarskF16TracedElement, StepLines) {
  const TracedCase &c = GetParam();
  Unit unit({{0, 1, 0.5f}, {1.0f, 2.0f, 65504}, {0, 1, 7.0f}}, segmentTable());
  unit.trace.tracePoint = {3, 0, 2};
  const half input = half::fromBits(c.x);
  const std::size_t index = static_cast<std::size_t>(c.sym) * 3 + static_cast<std::size_t>(c.func);
  const long prefix[] = {3};
  test::DefaultLoggerCapture capture;
  EXPECT_EQ(kTraced[index](unit.ctx(), &input, prefix, 1, 0, 2), c.result);
  EXPECT_TRUE(unit.trace.active);
  EXPECT_EQ(capture.text(), joined(c.lines));
  EXPECT_EQ(kElements[index](unit.ctx(), &input), c.result);

  // Any other coordinate: the same bits, no line, the flag cleared.
  test::DefaultLoggerCapture quiet;
  EXPECT_EQ(kTraced[index](unit.ctx(), &input, prefix, 1, 0, 3), c.result);
  EXPECT_FALSE(unit.trace.active);
  EXPECT_EQ(kTraced[index](unit.ctx(), &input, nullptr, 0, 0, 2), c.result);
  EXPECT_EQ(quiet.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarskF16TracedElement,
    testing::Values(
        TracedCase{"PlainLeftLinear",
                   Sym::ASYM,
                   Func::none,
                   0x3400,
                   0x3400,
                   {"val = fin[3,0,2] // 13312 0.25", "range 0", "lut trans: value=0.25, max=0.5, k=1, b=0",
                    "res = k * x = 0.25", "trans result = res + b = 0.25", "cast<F16>(r) = 0.25", "r = r * 1 = 0.25",
                    "r = r + 0 = 0.25", "res = 0.25 13312"}},
        TracedCase{"MirroredReciprocalInATable",
                   Sym::CSYM,
                   Func::rcp,
                   0xC200,
                   0xCC60,
                   {"val = fin[3,0,2] // 49664 -3", "In mirror ", "range 1",
                    "lut trans: value=1.5, max=65504, k=2, b=1", "res = k * x = 3", "trans result = res + b = 4",
                    "lut interp: index=4, lutIdx=31, k=1, b=31", "res = k * x = 4", "interp result = res + b = 35",
                    "rcp result = 17.5", "sym res = -17.5", "res = -17.5 52320"}},
        TracedCase{"MirroredPlainRightLinear",
                   Sym::YSYM,
                   Func::none,
                   0xFC00,
                   0x7C00,
                   {"val = fin[3,0,2] // 64512 -inf", "In mirror ", "range 2",
                    "lut trans: value=inf, max=7, k=1, b=0", "res = k * x = inf", "trans result = res + b = inf",
                    "cast<F16>(r) = inf", "r = r * 1 = inf", "r = r + 0 = inf", "res = inf 31744"}},
        TracedCase{"SpecialValueLogsOnlyTheInput",
                   Sym::ASYM,
                   Func::rsqrt,
                   0xBC00,
                   0x7C01,
                   {"val = fin[3,0,2] // 48128 -1"}},
        TracedCase{"NanInputPrintsAsInfinity", Sym::CSYM, Func::none, 0x7C01, 0x7C01,
                   {"val = fin[3,0,2] // 31745 inf"}},
        TracedCase{"UnchangedFixUpIsStillLogged",
                   Sym::ASYM,
                   Func::rsqrt,
                   0x3C00,
                   0x4CC0,
                   {"val = fin[3,0,2] // 15360 1", "range 1", "lut trans: value=1, max=65504, k=2, b=1",
                    "res = k * x = 2", "trans result = res + b = 3", "lut interp: index=3, lutIdx=16, k=1, b=16",
                    "res = k * x = 3", "interp result = res + b = 19", "rsqrt result = 19", "res = 19 19648"}}),
    [](const testing::TestParamInfo<TracedCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kxtl::native
