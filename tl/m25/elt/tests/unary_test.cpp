// The unary operation: the worked traces, every mode's edge cases, the
// refusals in check order, traced against untraced and the run by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reduce_test_support.h"

namespace {

using elttest::ofType;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m25::intrinsic::EltUnary;
using kxtl::m25::intrinsic::parseEltUnaryMode;
using kxtl::m25::intrinsic::shiftPsumByField;
using m25test::si16;
using m25test::si32;
using m25test::si8;

using Lines = std::vector<std::string>;

// Drives EltUnary with small literal tensors and checks its elements, log lines and refusals. The
// expectations rest on one path: the input element is read as a number and its mode applied, which
// is an absolute value for ABS, a field shift for ARITH_SHIFT, and a mask before that shift for
// LOGIC_SHIFT. The result is then shifted right with the named rounding, clamped if asked, and
// stored in fout's type. valuesOf brings outputs to int for the comparisons, and refusals go
// through expectRefusals.
std::vector<int> valuesOf(const Tensor &tensor) {
  const std::vector<std::int64_t> values = elttest::outputValues(tensor);
  return std::vector<int>(values.begin(), values.end());
}

// All three tensors take this shape, and point must name its last element, since that is where the
// test puts value and word.
struct TraceCase {
  const char *mode;
  ElementType finType, foutType;
  std::vector<long> shape;
  std::vector<long> point;
  int value;
  // Bits 4..0 are the rounding right shift. Bits 15..8 are logged as q, and the two shift modes
  // apply that field first: its bit 5 picks a left shift and its bits 4..0 give the amount.
  std::uint32_t word;
  const char *round;
  bool clamp;
  Lines lines;
};

TEST(EltUnaryTrace, TheWorkedExamplesOfEveryMode) {
  // ABS logs q without applying it, so 128 shifted right by 1 is 64. In 0x2102, q = 33 = 32 + 1 is
  // a left shift by 1: -300 becomes -600, then -600 / 4 = -150, clamped to -128. With 0x0401,
  // LOGIC_SHIFT masks -128 to 128, shifts right by 4 to 8, then by 1 to 4. The bool8 row reads the
  // byte 2 as true, that is 1, and logs its rounding EVEN as unknown.
  const TraceCase cases[] = {
      {"ABS",
       ElementType::si8,
       ElementType::si8,
       {1, 4, 8},
       {0, 3, 7},
       -128,
       0x0101,
       "ROUND",
       true,
       {"a = fin[0,3,7] // -128", "q = quant[0,3,7] // 1", "psum = abs(a) // 128", "psum >>round= 1 // 64",
        "psum = clamp8(psum) // 64", "fout[0,3,7] = psum // 64"}},
      {"ARITH_SHIFT",
       ElementType::si16,
       ElementType::si8,
       {1, 4, 8},
       {0, 3, 7},
       -300,
       0x2102,
       "ROUND",
       true,
       {"a = fin[0,3,7] // -300", "q = quant[0,3,7] // 33", "psum <<= 1 // -> -600", "psum >>round= 2 // -150",
        "psum = clamp8(psum) // -128", "fout[0,3,7] = psum // -128"}},
      {"LOGIC_SHIFT",
       ElementType::si8,
       ElementType::si16,
       {3, 6},
       {2, 5},
       -128,
       0x0401,
       "FLOOR",
       false,
       {"a = fin[2,5] // -128", "q = quant[2,5] // 4", "a &= mask255 // 128", "psum >>floor= 4 // 8",
        "psum >>floor= 1 // 4", "fout[2,5] = psum // 4"}},
      {"LOGIC_SHIFT",
       ElementType::bool8,
       ElementType::bool8,
       {2},
       {1},
       2,
       0x0000,
       "EVEN",
       true,
       {"a = fin[1] // true", "q = quant[1] // 0", "a &= mask255 // 1", "psum >>floor= 0 // 1",
        "psum >>unknown= 0 // 1", "psum = clamp8(psum) // 1", "fout[1] = psum // true"}},
  };
  for (const TraceCase &c : cases) {
    std::int64_t count = 1;
    for (long extent : c.shape)
      count *= extent;
    // Only the traced element holds the example's value and word.
    std::vector<int> values(static_cast<std::size_t>(count), 0);
    std::vector<std::int32_t> words(static_cast<std::size_t>(count), 0);
    values.back() = c.value;
    words.back() = static_cast<std::int32_t>(c.word);
    Tensor fin = ofType(c.finType, c.shape, values);
    Tensor quant = si32(c.shape, words);
    Tensor fout = ofType(c.foutType, c.shape, {});
    Lines lines;
    {
      m25test::TraceAt trace(c.point);
      const LogicalResult result = EltUnary(fout, fin, quant, c.mode, c.round, c.clamp);
      ASSERT_TRUE(result.succeeded) << result.message;
      lines = trace.lines();
    }
    EXPECT_EQ(lines, c.lines) << c.mode;
  }
}

struct ValueCase {
  const char *mode;
  ElementType finType, foutType;
  int value;
  std::uint32_t word;
  const char *round;
  bool clamp;
  // The stored element read back at fout's width, so the bits of 255 in si8 are expected as -1.
  int expected;
};

// ROUND takes halves upwards: with a shift of 1 it turns 5 into 3 and -5 into -2, while FLOOR
// gives 2 and -3, and CEIL 3 and -2. EVEN, ZERO, PINF, NINF and lower-case round leave the value
// unshifted, so 40 with a shift of 3 stays 40.
TEST(EltUnaryValues, EdgeCasesOfTheThreeModes) {
  constexpr ElementType s8 = ElementType::si8, s16 = ElementType::si16, b8 = ElementType::bool8;
  // Without the clamp the low bits are stored: 300 into si8 is 300 - 256 = 44, and abs(-32768) =
  // 32768 into si8 is 0. The clamp comes after the 32-bit shifts, so 0x3919 turns 100 into -28
  // either way: left by 25 moves bit 6 into the sign, and right by 25 brings it back extended, 100
  // - 128. A bool8 fout stores -3 as 1, but clamping takes it to 0 first.
  const ValueCase cases[] = {
      {"ABS", s8, s8, -128, 0, "FLOOR", true, 127},
      {"ABS", s8, s8, -128, 0, "FLOOR", false, -128},
      {"ABS", s16, s16, -32768, 0, "FLOOR", true, 32767},
      {"ABS", s16, s16, -32768, 0, "FLOOR", false, -32768},
      {"ABS", s16, s8, -32768, 0, "FLOOR", true, 127},
      {"ABS", s16, s8, -32768, 0, "FLOOR", false, 0},
      {"ABS", s16, s8, 300, 0, "FLOOR", false, 44},
      {"ABS", s8, s8, -7, 1, "FLOOR", false, 3},
      {"ABS", s8, s8, -7, 1, "ROUND", false, 4},
      {"ABS", s8, s8, -7, 1, "CEIL", false, 4},
      {"ABS", b8, s8, 1, 1, "FLOOR", false, 0},
      {"ABS", b8, s8, 1, 1, "ROUND", false, 1},
      {"ABS", b8, s8, 1, 1, "CEIL", false, 1},
      {"ABS", s8, b8, 3, 2, "FLOOR", false, 0},
      {"ABS", s8, b8, 3, 2, "ROUND", false, 1},
      {"ABS", s8, s8, -40, 3, "EVEN", false, 40},
      {"ABS", s8, s16, -40, 3, "NINF", false, 40},
      {"ABS", s8, s16, -40, 3, "round", false, 40},
      {"ABS", s8, s8, -40, 0x03, "FLOOR", false, 5},
      {"ABS", s8, s8, -40, 0xE3, "FLOOR", false, 5},
      {"ARITH_SHIFT", s8, s16, -5, 0, "FLOOR", false, -5},
      {"ARITH_SHIFT", s8, s8, -7, 0x0100, "FLOOR", false, -4},
      {"ARITH_SHIFT", s8, s8, 100, 0x3919, "FLOOR", false, -28},
      {"ARITH_SHIFT", s8, s8, 100, 0x3919, "FLOOR", true, -28},
      {"ARITH_SHIFT", s8, s16, 1, 0x3F00, "FLOOR", true, -32768},
      {"ARITH_SHIFT", s8, s16, 1, 0x3F00, "FLOOR", false, 0},
      {"ARITH_SHIFT", s8, s8, -5, 1, "FLOOR", false, -3},
      {"ARITH_SHIFT", s8, s8, -5, 1, "ROUND", false, -2},
      {"ARITH_SHIFT", s8, s8, -5, 1, "CEIL", false, -2},
      {"ARITH_SHIFT", s8, s8, 5, 1, "FLOOR", false, 2},
      {"ARITH_SHIFT", s8, s8, 5, 1, "ROUND", false, 3},
      {"ARITH_SHIFT", s8, s8, 5, 1, "CEIL", false, 3},
      {"ARITH_SHIFT", s8, s8, -6, 2, "ROUND", false, -1},
      {"ARITH_SHIFT", s8, s8, 40, 3, "ZERO", false, 40},
      {"ARITH_SHIFT", s8, s8, 40, 3, "PINF", false, 40},
      {"ARITH_SHIFT", s8, s8, 40, 3, "FLOOR", false, 5},
      {"ARITH_SHIFT", s16, s8, 300, 0, "FLOOR", false, 44},
      {"ARITH_SHIFT", s16, s8, 300, 0, "FLOOR", true, 127},
      {"ARITH_SHIFT", s16, s8, -300, 0, "FLOOR", false, -44},
      {"ARITH_SHIFT", s16, s8, -300, 0, "FLOOR", true, -128},
      {"ARITH_SHIFT", s8, b8, -3, 0, "FLOOR", false, 1},
      {"ARITH_SHIFT", s8, b8, -3, 0, "FLOOR", true, 0},
      {"ARITH_SHIFT", s8, b8, 2, 0, "FLOOR", false, 1},
      {"ARITH_SHIFT", s8, b8, 2, 0, "FLOOR", true, 1},
      {"ARITH_SHIFT", b8, s8, 0x80, 0, "FLOOR", false, 1},
      {"ARITH_SHIFT", s8, s16, -1, 0, "FLOOR", false, -1},
      {"ARITH_SHIFT", s8, s8, -1, 0, "FLOOR", true, -1},
      {"ARITH_SHIFT", s8, s8, -128, 0x0400, "FLOOR", false, -8},
      {"LOGIC_SHIFT", s8, s16, -1, 0, "FLOOR", false, 255},
      {"LOGIC_SHIFT", s8, s8, -1, 0, "FLOOR", false, -1},
      {"LOGIC_SHIFT", s8, s8, -1, 0, "FLOOR", true, 127},
      {"LOGIC_SHIFT", s8, s8, -128, 0x0400, "FLOOR", false, 8},
      {"LOGIC_SHIFT", s16, s8, -1, 0x0800, "FLOOR", false, -1},
      {"LOGIC_SHIFT", s16, s8, -1, 0x0800, "FLOOR", true, 127},
      {"LOGIC_SHIFT", s16, s16, -32768, 0, "FLOOR", false, -32768},
      {"LOGIC_SHIFT", s16, s16, -32768, 0, "FLOOR", true, 32767},
      {"LOGIC_SHIFT", s8, s8, -1, 0x3818, "FLOOR", false, -1},
      {"LOGIC_SHIFT", b8, s8, 2, 0, "FLOOR", false, 1},
      {"LOGIC_SHIFT", b8, s16, 0x80, 0x2101, "FLOOR", false, 1},
      {"LOGIC_SHIFT", s8, s16, -1, 0x2400, "FLOOR", false, 4080},
      {"ARITH_SHIFT", s8, s16, -1, 0x2400, "FLOOR", false, -16},
      {"ARITH_SHIFT", s8, s8, -128, 0x0100, "FLOOR", false, -64},
      {"ARITH_SHIFT", s8, s8, 3, 1, "ROUND", false, 2},
      {"ARITH_SHIFT", s8, s8, -3, 1, "ROUND", false, -1},
      {"ARITH_SHIFT", s8, s8, 1, 1, "CEIL", false, 1},
      {"ARITH_SHIFT", s8, s8, 3, 1, "FLOOR", false, 1},
      {"ARITH_SHIFT", s8, s8, 3, 3, "EVEN", false, 3},
      {"ARITH_SHIFT", s8, b8, -5, 0, "FLOOR", true, 0},
      {"ARITH_SHIFT", s8, b8, -5, 0, "FLOOR", false, 1},
  };
  for (const ValueCase &c : cases) {
    Tensor fin = ofType(c.finType, {1}, {c.value});
    Tensor quant = si32({1}, {static_cast<std::int32_t>(c.word)});
    Tensor fout = ofType(c.foutType, {1}, {});
    const LogicalResult result = EltUnary(fout, fin, quant, c.mode, c.round, c.clamp);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(valuesOf(fout), std::vector<int>{c.expected})
        << c.mode << " " << c.value << " word " << c.word << " " << c.round << " clamp " << c.clamp;
  }
}

TEST(EltUnaryValues, TheFieldShiftWrapsAtThirtyTwoBits) {
  // 0x39 is 32 + 25: 100 shifted left by 25 is 3355443200, and less 2^32 that is -939524096.
  EXPECT_EQ(shiftPsumByField(0x39, 100, false), -939524096);
  EXPECT_EQ(shiftPsumByField(0x38, -1, false), -16777216);
  // 0x3F is the largest left shift, 31; just bit 0 survives it, as the sign, so 1 and -1 give the
  // same result.
  EXPECT_EQ(shiftPsumByField(0x3F, 1, false), INT32_MIN);
  EXPECT_EQ(shiftPsumByField(0x3F, -1, false), INT32_MIN);
  // Bits 7..6 are ignored.
  EXPECT_EQ(shiftPsumByField(0xC4, -128, false), -8);
  // Names are case-sensitive. The lower-case one parses to 3 instead of failing here, and EltUnary
  // is what refuses it.
  EXPECT_EQ(parseEltUnaryMode("ABS"), 0);
  EXPECT_EQ(parseEltUnaryMode("LOGIC_SHIFT"), 1);
  EXPECT_EQ(parseEltUnaryMode("ARITH_SHIFT"), 2);
  EXPECT_EQ(parseEltUnaryMode("abs"), 3);
}

TEST(EltUnaryValues, ScalarsBroadcastEmptyTensorsWriteNothingAndRankZeroIsOneElement) {
  Tensor fout = si16({2, 3}, {});
  // The one row of quant serves both rows of fout. Its columns give 9, then 9 >> 1 = 4, then 4
  // again, because ABS ignores the left shift in 0x2101.
  ASSERT_TRUE(EltUnary(fout, si8({}, {-9}), si32({3}, {0, 1, 0x2101}), "ABS", "FLOOR", false).succeeded);
  EXPECT_EQ(valuesOf(fout), (std::vector<int>{9, 4, 4, 9, 4, 4}));

  Tensor empty = si8({2, 0}, {});
  // An extent of 0 leaves nothing to write, and a rank-zero quant still broadcasts to it.
  EXPECT_TRUE(EltUnary(empty, si8({2, 0}, {}), si32({}, {0}), "ABS", "FLOOR", false).succeeded);

  Tensor scalar = si8({}, {0});
  m25test::TraceAt trace({0});
  ASSERT_TRUE(EltUnary(scalar, si8({}, {-3}), si32({}, {0}), "ARITH_SHIFT", "FLOOR", false).succeeded);
  EXPECT_EQ(valuesOf(scalar), std::vector<int>{-3});
  // The lines are input, word, field shift, rounding shift and store; no clamp line appears
  // because clamp is false.
  EXPECT_EQ(trace.lines().size(), 5u);
}

TEST(EltUnaryValues, AnOutputWhoseLastAxisIsNotPackedIsWrittenBack) {
  // The view skips every other stored element, so each result must land at the view's own stride;
  // reading through the same view then gives the absolute values in order.
  Tensor fout = elttest::spreadChannels<std::int8_t>(si8({2, 2}, {0, 0, 0, 0}));
  ASSERT_TRUE(EltUnary(fout, si8({2, 2}, {-1, 2, -3, 4}), si32({1}, {0}), "ABS", "FLOOR", false).succeeded);
  EXPECT_EQ(valuesOf(fout), (std::vector<int>{1, 2, 3, 4}));
}

struct UnaryRefusal {
  const char *message;
  Tensor fout, fin, quant;
  const char *mode;
};

TEST(EltUnaryRefusals, EveryMessageInCheckOrderAndNothingWritten) {
  const Tensor fin = si8({2, 2}, {1, 2, 3, 4});
  const Tensor quant = si32({2, 2}, {});
  const Tensor fout = si8({2, 2}, {7, 7, 7, 7});
  // Rows that fail several checks pin the order: the f32 fout also lacks data and meets an si32
  // fin, yet f32 is reported, and an extent of -1 is reported ahead of the missing data. {2, 3}
  // against {3, 2} is refused although both hold six elements. A rank-zero fin is exempt from the
  // shape comparison, which lets the -1 row reach its later check.
  const std::vector<UnaryRefusal> cases = {
      {"fin and fout should have same shape", fout, si8({2, 3}, {}), quant, "ABS"},
      {"fin and fout should have same shape", si8({2, 3}, {}), si8({3, 2}, {}), quant, "ABS"},
      // A rank-0 fout takes no part in the shape test, but fin cannot be
      // viewed at its shape.
      {"fin and quant must broadcast to the shape of fout", si8({}, {5}), fin, si32({}, {0}), "ABS"},
      {"unknown mode abs", fout, fin, quant, "abs"},
      // fout's type is tested before fin's.
      {"unknown element type: f32", elttest::withoutData(ElementType::f32, {2, 2}), si32({2, 2}, {}), quant, "ABS"},
      {"unknown element type: si32", fout, si32({2, 2}, {}), quant, "LOGIC_SHIFT"},
      {"unknown element type: invalid", fout, Tensor(), quant, "ABS"},
      {"quant must be si32, not si16", fout, fin, si16({2, 2}, {}), "ARITH_SHIFT"},
      {"quant must be si32, not invalid", fout, fin, Tensor(), "ARITH_SHIFT"},
      {"fin and quant must broadcast to the shape of fout", fout, fin, si32({3}, {}), "ABS"},
      {"fin and quant must broadcast to the shape of fout", fout, fin, si32({1, 2, 2}, {}), "ABS"},
      {"the shape of fout must be known and countable", elttest::withoutData(ElementType::si8, {2, -1}), si8({}, {1}),
       si32({}, {0}), "ABS"},
      {"fout, fin and quant must hold data", elttest::withoutData(ElementType::si8, {2, 2}), fin, quant, "ABS"},
      {"fout, fin and quant must hold data", fout, fin, elttest::withoutData(ElementType::si32, {2, 2}), "ABS"},
  };
  elttest::expectRefusals(
      cases, [](Tensor &out, const UnaryRefusal &c) { return EltUnary(out, c.fin, c.quant, c.mode, "FLOOR", false); });
}

TEST(EltUnaryTraced, EveryModeAndTypePairComputesAsUntracedAndLogsOneElement) {
  const ElementType types[] = {ElementType::si8, ElementType::si16, ElementType::bool8};
  // Twelve values fill the 3 by 4 tensors. The point {1, 2} is element 1 * 4 + 2 = 6, so the
  // logged element is -77 with the word 0x0800.
  const std::vector<int> values{-128, -1, 0, 1, 2, 100, -77, 127, 0x80, 3, -3, 55};
  const std::vector<std::int32_t> words{0, 0x0101, 0x2102, 0x3919, 0x0400, 0x3F00, 0x0800, 0xE3, 0x3818, 0x2500, 2, 31};
  const char *rounds[] = {"FLOOR", "ROUND", "CEIL", "EVEN"};
  for (const char *mode : {"ABS", "ARITH_SHIFT", "LOGIC_SHIFT"})
    for (ElementType finType : types)
      for (ElementType foutType : types)
        for (const char *round : rounds)
          for (bool clamp : {false, true}) {
            const Tensor fin = ofType(finType, {3, 4}, values);
            const Tensor quant = si32({3, 4}, words);
            Tensor plain = ofType(foutType, {3, 4}, {});
            Tensor traced = ofType(foutType, {3, 4}, {});
            // This call runs before the trace exists and is the reference for the traced one.
            ASSERT_TRUE(EltUnary(plain, fin, quant, mode, round, clamp).succeeded);
            m25test::TraceAt trace({1, 2});
            ASSERT_TRUE(EltUnary(traced, fin, quant, mode, round, clamp).succeeded);
            EXPECT_EQ(valuesOf(traced), valuesOf(plain)) << mode << " " << round;
            const Lines lines = trace.lines();
            // front() and back() on an empty vector are undefined, so the test stops here if
            // nothing was logged.
            ASSERT_FALSE(lines.empty());
            // rfind with position 0 tests for a prefix; the number after it depends on fin's type.
            EXPECT_EQ(lines.front().rfind("a = fin[1,2] // ", 0), 0u) << lines.front();
            EXPECT_EQ(lines.back().rfind("fout[1,2] = psum // ", 0), 0u) << lines.back();
          }
}

TEST(EltUnaryRegistered, RunsByNameAsAHostDoes) {
  const ude::Kernel *kernel = elttest::findImplOnly("m25::Unary");
  ASSERT_NE(kernel, nullptr);
  host::HostArray fin = host::HostArray::of<std::int8_t>(ElementType::si8, {1, 3}, {-128, -7, 5});
  host::HostArray quant = host::HostArray::of<std::int32_t>(ElementType::si32, {1, 3}, {0, 1, 0});
  host::HostArray fout = host::HostArray::of<std::int8_t>(ElementType::si8, {1, 3}, {0, 0, 0});
  // A string value points into the host's text, which must outlive the call.
  const std::string abs = "ABS", round = "ROUND", lower = "abs";
  ude::Value finValue = fin.value(), quantValue = quant.value(), output = fout.value();
  ude::Value absValue = host::str(abs), roundValue = host::str(round), clamp = host::boolean(true);
  // The inputs follow EltUnary's order: fin, quant, mode, rounding, clamp.
  const host::Result result =
      host::invokeImpl(*kernel, {&output}, {&finValue, &quantValue, &absValue, &roundValue, &clamp});
  ASSERT_TRUE(result.success) << result.message;
  // abs(-128) = 128 clamps to 127; 7 with a shift of 1 is 3.5, which ROUND takes to 4; 5 has no
  // shift.
  EXPECT_EQ(fout.elements<std::int8_t>(), (std::vector<std::int8_t>{127, 4, 5}));
  ude::Value lowerValue = host::str(lower);
  // The mode alone differs from the accepted call, so the refusal is due to its name.
  const host::Result refused =
      host::invokeImpl(*kernel, {&output}, {&finValue, &quantValue, &lowerValue, &roundValue, &clamp});
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.message.find("unknown mode abs"), std::string::npos) << refused.message;
}

} // namespace
