// The f16 elementwise models: numpy oracles for the arithmetic, dequantize
// and quantize, the edge cases bit for bit, refusals in check order, golden
// trace lines, traced = untraced, and the four kernels run by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "elt_fp_common.h"
#include "host_run.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m30/vae.h"
#include "kxtl/strides.h"
#include "output_over_input.h"
#include "vae_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::FloatRoundMode;
using kxtl::LogicalResult;
using kxtl::Tensor;
using namespace kxtl::m30::intrinsic;
using vaetest::bitsOf;
using vaetest::fromBits;

// Operands and result are f16 bit patterns held in the low half of a 32-bit word. The mode string
// tags the row, so one table can serve several modes and the test picks out its own rows.
struct BinaryCase {
  const char *mode;
  std::uint32_t a, b, expected;
};
// A negative bias marks a row that has no bias at all; otherwise the field holds f16 bits. The
// integer x is kept as a signed number, while scale and expected are f16 bits.
struct DequantCase {
  ElementType type;
  long x;
  std::uint32_t scale;
  long bias;
  std::uint32_t expected;
};
// Here a, scale and bias are f16 bits but expected is a signed number. It must be turned into its
// 32-bit pattern before it is compared with what bitsOf returns.
struct QuantCase {
  std::uint32_t a, scale, bias;
  std::int32_t expected;
};
#include "fixtures/elt_fp_fixture.inc"

// Takes one word per element with the f16 bits in its low half: 0x3C00 is 1.0, 0x4000 is 2.0,
// 0xC200 is -3.0.
Tensor halves(std::vector<long> shape, const std::vector<std::uint32_t> &bits) {
  return fromBits(std::move(shape), ElementType::f16, bits);
}
// Quant-info words with the scale in bits 31..16 and noise below, which the
// models never read.
Tensor quantWords(std::vector<long> shape, const std::vector<std::uint32_t> &scales) {
  // A scale of 0x3C00 becomes the word 0x3C00A5C3. A model that read more than the upper half
  // would see the noise and give other results.
  std::vector<std::uint32_t> words;
  for (std::uint32_t scale : scales)
    words.push_back(scale << 16 | 0xA5C3);
  return fromBits(std::move(shape), ElementType::si32, words);
}
// The signed cast lets the count stand inside a braced std::vector<long> shape, where an unsigned
// size would be a narrowing error.
long sizeOf(const std::vector<std::uint32_t> &values) { return static_cast<long>(values.size()); }

// Runs a call untraced and traced at element 0, k of a rank-1 output; the
// two outputs must agree.
template <class Call> std::vector<std::uint32_t> untracedAndTraced(Tensor &fout, long k, Call &&call) {
  // The starting bits are kept so that the traced run begins from the same contents as the
  // untraced one. An element left unwritten then looks the same after both runs.
  const std::vector<std::uint32_t> start = bitsOf(fout);
  EXPECT_TRUE(call().succeeded);
  const std::vector<std::uint32_t> untraced = bitsOf(fout);
  // The callable refers to the caller's fout, so the new tensor has to be swapped into that
  // variable for the second call to write there. The first run's tensor ends up in fresh, and its
  // bits were copied out beforehand.
  Tensor fresh = fromBits(fout.getShape().vec(), fout.type, start);
  std::swap(fout, fresh);
  {
    // The block limits tracing and log capture to the second call; both objects are gone before
    // the outputs are compared.
    const vaetest::TracePointScope scope({0, k});
    const kxtl::test::DefaultLoggerCapture capture;
    EXPECT_TRUE(call().succeeded);
    // Some captured text shows that the traced path really ran. Without this check a trace point
    // that matched no element would make the comparison below prove nothing.
    EXPECT_NE(capture.text(), "");
  }
  EXPECT_EQ(bitsOf(fout), untraced);
  // The untraced bits go back to the caller, which compares them with its expected values. The
  // traced run is thereby tied to the same values.
  return untraced;
}

// One call takes a single mode, so the fixture rows are gathered mode by mode into a tensor pair
// and run together. The middle element, n / 2, is the one traced.
TEST(EltFpFixture, ArithmeticMatchesNumpyFloat16) {
  for (const char *mode : {"FADD", "FSUB", "FMUL"}) {
    SCOPED_TRACE(mode);
    std::vector<std::uint32_t> a, b, expected;
    // The row's mode is wrapped in a std::string so that the text is compared; two const char
    // pointers would compare as addresses.
    for (const BinaryCase &c : binaryCases)
      if (std::string(c.mode) == mode) {
        a.push_back(c.a);
        b.push_back(c.b);
        expected.push_back(c.expected);
      }
    const long n = sizeOf(a);
    const Tensor lhs = halves({n}, a), rhs = halves({n}, b);
    Tensor fout = vaetest::sentinel({n}, ElementType::f16);
    EXPECT_EQ(untracedAndTraced(fout, n / 2, [&] { return VaeBinary(fout, lhs, rhs, mode, "EVEN"); }), expected);
  }
}

TEST(EltFpFixture, DequantizeMatchesNumpyInStepOrder) {
  // A call has one input type and either a bias tensor or none, so the rows are split into six
  // groups: three integer types, each with and without a bias.
  for (ElementType type : {ElementType::si8, ElementType::si16, ElementType::si32})
    for (bool withBias : {true, false}) {
      std::vector<std::uint32_t> x, scales, bias, expected;
      for (const DequantCase &c : dequantCases)
        if (c.type == type && (c.bias >= 0) == withBias) {
          // The cast keeps the two's complement bits, so an x of -3 becomes 0xFFFFFFFD.
          x.push_back(static_cast<std::uint32_t>(c.x));
          scales.push_back(c.scale);
          // In the group without a bias this pushes the cast of a negative marker. The values are
          // harmless there, because the rhs built below is then an empty Tensor and this vector is
          // not read.
          bias.push_back(static_cast<std::uint32_t>(c.bias));
          expected.push_back(c.expected);
        }
      const long n = sizeOf(x);
      const Tensor lhs = fromBits({n}, type, x), qinfo = quantWords({n}, scales);
      // No bias: a tensor without data, as a host passes none.
      const Tensor rhs = withBias ? halves({n}, bias) : Tensor();
      // Element 1 is traced in the call below, so each of the six groups needs at least two rows
      // for the trace to name an element.
      Tensor fout = vaetest::sentinel({n}, ElementType::f16);
      EXPECT_EQ(untracedAndTraced(fout, 1,
                                  [&] { return VaeComplexBinary(fout, lhs, rhs, qinfo, "DEQUANT", "EVEN", false); }),
                expected);
    }
}

// Scale and bias differ per row and are passed as whole tensors, so all rows run in one call. The
// output is si32, and element 3 is traced, which needs at least four rows.
TEST(EltFpFixture, QuantizeMatchesNumpyInStepOrder) {
  std::vector<std::uint32_t> a, scales, bias, expected;
  for (const QuantCase &c : quantCases) {
    a.push_back(c.a);
    scales.push_back(c.scale);
    bias.push_back(c.bias);
    // bitsOf gives unsigned words, so a negative expected value is compared by its two's
    // complement bits: -2 is 0xFFFFFFFE.
    expected.push_back(static_cast<std::uint32_t>(c.expected));
  }
  const long n = sizeOf(a);
  const Tensor lhs = halves({n}, a), rhs = halves({n}, bias), qinfo = quantWords({n}, scales);
  Tensor fout = vaetest::sentinel({n}, ElementType::si32);
  EXPECT_EQ(untracedAndTraced(fout, 3, [&] { return VaeComplexBinary(fout, lhs, rhs, qinfo, "QUANT", "EVEN", true); }),
            expected);
}

TEST(EltFpHelpers, ParsersAndHalfStepsBitForBit) {
  using namespace kxtl::m30::intrinsic::vae;
  EXPECT_EQ(static_cast<int>(parseFloatRoundMode("even")), 4);
  EXPECT_EQ(parseFloatRoundMode("NINF"), FloatRoundMode::NINF);
  EXPECT_EQ(parseEltComplexBinaryFpMode(""), ComplexBinaryFpMode::UNKNOWN);
  // Mode names are case sensitive: the arithmetic test runs FMUL, while fmul is UNKNOWN.
  EXPECT_EQ(parseEltBinaryFpMode("fmul"), BinaryFpMode::UNKNOWN);
  EXPECT_EQ(parseEltBinaryFpMode("NE"), BinaryFpMode::NE);
  // The integer a NaN turns into depends on where it stands: a NaN value gives INT32_MIN, a NaN
  // scale gives INT32_MAX. Infinity times 1.0 also ends at INT32_MAX.
  EXPECT_EQ(halfScaleToInt32(0x7E00, 0x3C00, FloatRoundMode::EVEN), INT32_MIN);
  EXPECT_EQ(halfScaleToInt32(0x3C00, 0x7E00, FloatRoundMode::EVEN), INT32_MAX);
  EXPECT_EQ(halfScaleToInt32(0x7C00, 0x3C00, FloatRoundMode::EVEN), INT32_MAX);
  // 1.5 x 1.0 is a tie between 1 and 2. EVEN takes the even neighbour 2, and ZERO drops the
  // fraction and gives 1.
  EXPECT_EQ(halfScaleToInt32(0x3E00, 0x3C00, FloatRoundMode::EVEN), 2);
  EXPECT_EQ(halfScaleToInt32(0x3E00, 0x3C00, FloatRoundMode::ZERO), 1);
  // 2.5 x 1.0 + 0.25 = 2.75: 3 to nearest, 2 toward zero.
  EXPECT_EQ(halfScaleBiasToInt32(0x4100, 0x3C00, 0x3400, FloatRoundMode::EVEN), 3);
  EXPECT_EQ(halfScaleBiasToInt32(0x4100, 0x3C00, 0x3400, FloatRoundMode::ZERO), 2);
  // Equality goes by value and not by bits: the two zeros are equal although their patterns
  // differ, and a NaN is unequal to itself although its patterns match.
  EXPECT_TRUE(halfCompareEqual(0x0000, 0x8000));
  EXPECT_TRUE(halfCompareEqual(0x7C00, 0x7C00));
  EXPECT_FALSE(halfCompareEqual(0x7E00, 0x7E00));
  // The smallest subnormals of opposite sign stay distinct, which would fail if subnormals were
  // flushed to zero before comparing.
  EXPECT_FALSE(halfCompareEqual(0x0001, 0x8001));
  // Not-equal is false when an operand is a NaN, unlike the C++ operator. It therefore cannot be
  // written as the negation of halfCompareEqual, which is false for a NaN too.
  EXPECT_FALSE(halfCompareNotEqual(0x7E00, 0x3C00));
  EXPECT_FALSE(halfCompareNotEqual(0x0000, 0x8000));
  // For max and min the zeros are ordered, -0 below +0, whichever operand comes first. A plain a >
  // b ? a : b would return one of them by position.
  EXPECT_EQ(f16Max(0x0000, 0x8000), 0x0000);
  EXPECT_EQ(f16Max(0x8000, 0x0000), 0x0000);
  EXPECT_EQ(f16Min(0x0000, 0x8000), 0x8000);
  EXPECT_EQ(f16Min(0x8000, 0x0000), 0x8000);
  // A NaN operand wins over the number and comes out as the one pattern 0x7C01, not as its own
  // bits 0xFE00.
  EXPECT_EQ(f16Max(0x3C00, 0xFE00), 0x7C01);
}

// Runs the call with the trace point set and returns the log as lines, read while the capture is
// still alive. An empty result means that the point named no element of the output. The call
// itself must succeed.
std::vector<std::string> linesWhileTraced(std::vector<long> point, const std::function<LogicalResult()> &call) {
  const vaetest::TracePointScope scope(std::move(point));
  const kxtl::test::DefaultLoggerCapture capture;
  EXPECT_TRUE(call().succeeded);
  return vaetest::linesOf(capture);
}

// One call of a model on single elements and the bits it stores.
struct EdgeCase {
  const char *name;
  // The output is a parameter so that the same case can run twice, once untraced and once traced,
  // each time into a tensor of its own.
  std::function<LogicalResult(Tensor &)> call;
  ElementType out;
  // The bits are as wide as the output type and zero-extended: -128 in si8 is written 0x80, -2 in
  // si16 is 0xFFFE.
  std::vector<std::uint32_t> expected;
};

TEST(EltFpModels, EdgeCasesBitForBit) {
  const auto one = [](std::uint32_t bits) { return halves({1}, {bits}); };
  const auto scale = [](std::uint32_t bits) { return quantWords({1}, {bits}); };
  // Takes the raw byte rather than a bool, so that a selector of 2 can be tried. It selects lhs
  // just as 1 does.
  const auto bool8 = [](std::uint32_t byte) { return fromBits({1}, ElementType::bool8, {byte}); };
  const auto binary = [&](std::uint32_t a, std::uint32_t b, const char *mode) {
    // The returned closure copies its operands, because the parameters of this helper are gone by
    // the time the loop below runs the case.
    return [=](Tensor &fout) { return EltBinaryFp(fout, one(a), one(b), mode, "EVEN"); };
  };
  // With an integer output the operands are combined first, then scaled, rounded and fitted to the
  // type. FSUB of 1.5 and 0.25 with scale 2 gives 2.5, which EVEN rounds to 2 and PINF to 3. MIN
  // of -3 and 2.5 with scale 0.5 gives -1.5, which is -2 under EVEN and -1 under ZERO.
  const auto complex = [&](std::uint32_t a, std::uint32_t b, std::uint32_t s, const char *mode, const char *rm,
                           bool saturate) {
    return [=](Tensor &fout) { return VaeComplexBinary(fout, one(a), one(b), scale(s), mode, rm, saturate); };
  };
  // An f16 output stores the absolute value unscaled: the cases with scale 0 still give 1.0 for
  // -1. With an integer output the scale counts, so -3 with scale 2 gives 6.
  const auto unary = [&](std::uint32_t a, std::uint32_t s, bool saturate) {
    return [=](Tensor &fout) { return VaeUnary(fout, one(a), scale(s), "FABS", "EVEN", saturate); };
  };
  // The integer cases go through a 32-bit value that is then clamped or cut to its low bits. 150 x
  // 2 = 300 becomes 127 clamped, or 300 - 256 = 44 cut. 20000 x -2 = -40000 becomes -32768
  // clamped, or -40000 + 65536 = 25536 cut. A NaN becomes INT32_MIN, hence -128 clamped to si8 and
  // 0 cut to si16. FSUB of 65504 and -65504 overflows to infinity, then INT32_MAX, whose low 16
  // bits are 0xFFFF.
  const std::vector<EdgeCase> cases = {
      {"EQ of the zeros", binary(0x0000, 0x8000, "EQ"), ElementType::bool8, {1}},
      {"NE of the zeros", binary(0x0000, 0x8000, "NE"), ElementType::bool8, {0}},
      {"NE with a NaN", binary(0x7E00, 0x3C00, "NE"), ElementType::bool8, {0}},
      {"GT of subnormal and zero", binary(0x0001, 0x0000, "GT"), ElementType::bool8, {1}},
      {"LE of -inf and lowest", binary(0xFC00, 0xFBFF, "LE"), ElementType::bool8, {1}},
      // Into an f16 output a comparison stores 1.0 or 0.0.
      {"GT into f16", binary(0xBC00, 0xC000, "GT"), ElementType::f16, {0x3C00}},
      {"EQ into f16", binary(0x3C00, 0x4000, "EQ"), ElementType::f16, {0x0000}},
      {"MIN of the zeros", binary(0x0000, 0x8000, "MIN"), ElementType::f16, {0x8000}},
      {"MAX of the zeros", binary(0x8000, 0x0000, "MAX"), ElementType::f16, {0x0000}},
      {"FADD of a NaN", binary(0xFC01, 0x3C00, "FADD"), ElementType::f16, {0x7C01}},
      // 1 + 0.75 ulp: up to nearest, down toward zero.
      {"round mode EVEN", binary(0x3C00, 0x1200, "FADD"), ElementType::f16, {0x3C01}},
      {"unknown round mode rounds as ZERO",
       [&](Tensor &fout) { return EltBinaryFp(fout, one(0x3C00), one(0x1200), "FADD", "NEAREST"); }, ElementType::f16,
       {0x3C00}},
      {"select NaN", [&](Tensor &fout) { return VaeSelect(fout, one(0x7E00), one(0x4000), bool8(1)); },
       ElementType::f16, {0x7C01}},
      {"unselected NaN", [&](Tensor &fout) { return VaeSelect(fout, one(0x7E00), one(0x8000), bool8(0)); },
       ElementType::f16, {0x8000}},
      {"selector 2", [&](Tensor &fout) { return VaeSelect(fout, one(0xFC00), one(0x4000), bool8(2)); },
       ElementType::f16, {0xFC00}},
      {"dequantize -3 x 0.5",
       [&](Tensor &fout) {
         // The byte 0xFD is -3 in si8 and 0x3800 is 0.5. The product -1.5 is exact in f16, so the
         // round mode ZERO does not change it.
         return EltDequantFp(fout, fromBits({1}, ElementType::si8, {0xFD}), Tensor(), scale(0x3800), "DEQUANT", "ZERO");
       },
       ElementType::f16, {0xBE00}},
      {"dequantize -3 x 0.5 + 1",
       [&](Tensor &fout) {
         // The scale is applied before the bias: -3 x 0.5 + 1 = -0.5, which is 0xB800. Adding the
         // bias first would give (-3 + 1) x 0.5 = -1.
         return EltDequantFp(fout, fromBits({1}, ElementType::si8, {0xFD}), one(0x3C00), scale(0x3800), "DEQUANT",
                             "EVEN");
       },
       ElementType::f16, {0xB800}},
      {"dequantize 0 x -1 with a -0 bias", [&](Tensor &fout) {
         // Zero times -1 is -0, and -0 plus the -0 bias stays -0. If the sign of the product were
         // lost, +0 plus -0 would round to +0 and the stored bits would be 0x0000.
         return EltDequantFp(fout, fromBits({1}, ElementType::si16, {0}), one(0x8000), scale(0xBC00), "DEQUANT",
                             "EVEN");
       },
       ElementType::f16, {0x8000}},
      {"FABS -1", unary(0xBC00, 0, false), ElementType::f16, {0x3C00}},
      {"FABS -0", unary(0x8000, 0, false), ElementType::f16, {0x0000}},
      {"FABS -inf", unary(0xFC00, 0, false), ElementType::f16, {0x7C00}},
      {"FABS NaN", unary(0xFE00, 0, false), ElementType::f16, {0x7C01}},
      {"FABS -3 x 2", unary(0xC200, 0x4000, false), ElementType::si8, {6}},
      {"FABS 150 x 2 saturated", unary(0x58B0, 0x4000, true), ElementType::si8, {127}},
      {"FABS 150 x 2 cut", unary(0x58B0, 0x4000, false), ElementType::si8, {44}},
      {"FABS 20000 x -2 saturated", unary(0x74E2, 0xC000, true), ElementType::si16, {0x8000}},
      {"FABS 20000 x -2 cut", unary(0x74E2, 0xC000, false), ElementType::si16, {25536}},
      {"FSUB 1.5 - 0.25 x 2", complex(0x3E00, 0x3400, 0x4000, "FSUB", "EVEN", true), ElementType::si8, {2}},
      {"FSUB under PINF", complex(0x3E00, 0x3400, 0x4000, "FSUB", "PINF", true), ElementType::si8, {3}},
      {"FSUB overflow cut", complex(0x7BFF, 0xFBFF, 0x3C00, "FSUB", "EVEN", false), ElementType::si16, {0xFFFF}},
      {"MAX -3, 2.5 x 0.5", complex(0xC200, 0x4100, 0x3800, "MAX", "EVEN", false), ElementType::si16, {1}},
      {"MIN -3, 2.5 x 0.5", complex(0xC200, 0x4100, 0x3800, "MIN", "EVEN", false), ElementType::si16, {0xFFFE}},
      {"MIN under ZERO", complex(0xC200, 0x4100, 0x3800, "MIN", "ZERO", false), ElementType::si16, {0xFFFF}},
      {"NaN saturated", complex(0x7E00, 0x3C00, 0x3C00, "FADD", "EVEN", true), ElementType::si8, {0x80}},
      {"NaN cut", complex(0x3C00, 0xFE00, 0x3C00, "MAX", "EVEN", false), ElementType::si16, {0}},
      {"FMUL 300 cut", complex(0x5CB0, 0x3C00, 0x3C00, "FMUL", "EVEN", false), ElementType::si8, {44}},
      {"FMUL inf x 0 scale", complex(0x7C00, 0x3C00, 0x0000, "FMUL", "EVEN", false), ElementType::si32,
       {0x7FFFFFFF}},
      {"QUANT 2.5 + 0.25", complex(0x4100, 0x3400, 0x3C00, "QUANT", "EVEN", false), ElementType::si32, {3}},
      {"QUANT 1000 without bias cut", complex(0x63D0, 0x8000, 0x3C00, "QUANT", "EVEN", false), ElementType::si8,
       {0xE8}},
  };
  for (const EdgeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts from a known filler, so an element that the model leaves alone shows up as
    // a mismatch.
    Tensor fout = vaetest::sentinel({1}, c.out);
    const LogicalResult result = c.call(fout);
    // A refused call ends the test here with its message, because the bits compared below would
    // only be the filler.
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(bitsOf(fout), c.expected);
    // Traced, the element stores the same bits.
    Tensor traced = vaetest::sentinel({1}, c.out);
    // Even a rank-1 output needs two entries in the trace point, a leading 0 and then the index.
    // The check for lines proves that the traced path was taken.
    EXPECT_FALSE(linesWhileTraced({0, 0}, [&] { return c.call(traced); }).empty());
    EXPECT_EQ(bitsOf(traced), c.expected);
  }
}

// fout one element after an input's first, in its buffer: each element
// still reads the input as given, as over separate buffers (else element k
// would read what element k - 1 stored); fout over the input's very view is
// computed in place.
TEST(EltFpModels, OutputAnElementAfterAnInputGivesTheSeparateResult) {
  struct Row {
    const char *name;
    kxtl::test::TensorsCall call;
    std::vector<Tensor> tensors;
    // Counts the inputs alone, while tensors also holds the output at its front: input 0 is
    // tensors[1], the lhs, and input 1 is tensors[2].
    std::size_t input;
    // Given in bytes: 2 is one f16 output element, which over the si8 input of the dequantize row
    // spans two input elements. 0 puts the output exactly on the input.
    long shift;
  };
  // Neighbouring values differ, so an element computed from the wrong neighbour gives a different
  // result.
  const Tensor lhs = halves({5}, {0x3C00, 0xC000, 0x4200, 0x3800, 0x4400});
  const Tensor rhs = halves({5}, {0x4000, 0x3400, 0xBC00, 0x4500, 0x3A00});
  const Tensor sel = fromBits({5}, ElementType::bool8, {1, 0, 1, 1, 0});
  const Tensor ints = fromBits({5}, ElementType::si8, {3, 0xFD, 7, 0x80, 1});
  const Tensor out = vaetest::sentinel({5}, ElementType::f16);
  const auto select = [](std::vector<Tensor> &t) { return EltSelectFp(t[0], t[1], t[2], t[3]); };
  // With the output one element after lhs, element 0 stores 1 - 2 = -1 where lhs keeps its element
  // 1. Reading that back would make element 1 -1 - 0.25 = -1.25 instead of -2 - 0.25 = -2.25.
  const auto subtract = [](std::vector<Tensor> &t) { return EltBinaryFp(t[0], t[1], t[2], "FSUB", "EVEN"); };
  const auto dequantize = [](std::vector<Tensor> &t) {
    return EltDequantFp(t[0], t[1], t[2], t[3], "DEQUANT", "EVEN");
  };
  const std::vector<Row> rows = {
      {"EltSelectFp over lhs", select, {out, lhs, rhs, sel}, 0, 2},
      {"EltBinaryFp over lhs", subtract, {out, lhs, rhs}, 0, 2},
      {"EltBinaryFp over rhs", subtract, {out, lhs, rhs}, 1, 2},
      {"EltBinaryFp in place of rhs", subtract, {out, lhs, rhs}, 1, 0},
      {"EltDequantFp over lhs", dequantize, {out, ints, rhs, quantWords({1}, {0x3800})}, 0, 2},
      {"EltDequantFp in place of the bias", dequantize, {out, ints, rhs, quantWords({1}, {0x3800})}, 1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtl::test::expectOutputOverInputAsApart(row.call, row.tensors, row.input, row.shift);
  }
}

TEST(EltFpModels, BroadcastReadsElementZeroOfAnUnequalDimension) {
  // lhs [2] against fout [4]: its element 0 everywhere, and no error.
  const Tensor lhs = halves({2}, {0x3C00, 0x4000}), rhs = halves({1}, {0x4000});
  // Four output elements against two in lhs and one in rhs: neither input matches the dimension.
  Tensor fout = vaetest::sentinel({4}, ElementType::f16);
  ASSERT_TRUE(EltBinaryFp(fout, lhs, rhs, "FADD", "EVEN").succeeded);
  // 0x4200 is 3.0 = 1 + 2. Had element 1 of lhs been read, 2 + 2 = 4.0 (0x4400) would stand among
  // the results.
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>(4, 0x4200)));
  // rhs [1, 3] against fout [2, 3]: the same row for both.
  const Tensor row = halves({1, 3}, {0x3C00, 0x4000, 0x4200});
  Tensor grid = vaetest::sentinel({2, 3}, ElementType::f16);
  // The first grid row compares zeros with 1, 2, 3 and the second compares ones with them, so both
  // come out as 1, 2, 3 if the single rhs row is reused.
  ASSERT_TRUE(EltBinaryFp(grid, halves({2, 3}, {0, 0, 0, 0x3C00, 0x3C00, 0x3C00}), row, "MAX", "EVEN").succeeded);
  EXPECT_EQ(bitsOf(grid), (std::vector<std::uint32_t>{0x3C00, 0x4000, 0x4200, 0x3C00, 0x4000, 0x4200}));
}

TEST(EltFpModels, StridedOutputIsWrittenThroughACopy) {
  // fout's elements two apart: the results land in them, the ones between
  // keep their bytes.
  Tensor backing = vaetest::sentinel({4}, ElementType::si16);
  // The stride is in bytes: 4 bytes between si16 elements makes the view cover elements 0 and 2 of
  // the backing tensor.
  Tensor fout = kxtl::test::makeView(backing, {2}, {4}, 0);
  ASSERT_TRUE(VaeComplexBinary(fout, halves({2}, {0x3C00, 0x4000}), halves({2}, {0x3C00, 0x3C00}),
                               quantWords({1}, {0x3C00}), "FADD", "EVEN", true)
                  .succeeded);
  // The sums 1 + 1 and 2 + 1, scaled by 1, land at elements 0 and 2. The filler 0x5A5A survives at
  // 1 and 3, so the write back must go element by element and not as one block.
  EXPECT_EQ(bitsOf(backing), (std::vector<std::uint32_t>{2, 0x5A5A, 3, 0x5A5A}));
}

struct ModelRefusal {
  // Serves as the exact text the model must return and as the label shown when a row fails.
  const char *message;
  std::function<LogicalResult(Tensor &)> call;
  ElementType out;
  // The shape is part of the row because some refusals depend on the output's rank, such as the
  // rank-0 output with an empty shape.
  std::vector<long> shape;
};

// Many rows break more than one rule at once, and the message shows which check comes first. With
// fmul on f32 tensors the mode is reported before the types; with a rank-3 lhs and an empty rhs
// the rank of lhs is reported. Moving a check in a model can therefore fail a row although the
// call is still refused.
TEST(EltFpModels, RefusesInCheckOrderAndWritesNothing) {
  const Tensor h2 = halves({2}, {0x3C00, 0x4000});
  const Tensor q2 = quantWords({2}, {0x3C00, 0x3C00});
  const Tensor s8 = fromBits({2}, ElementType::si8, {1, 2});
  const Tensor sel = fromBits({2}, ElementType::bool8, {1, 0});
  const Tensor f32 = fromBits({2}, ElementType::f32, {0, 0});
  const Tensor deep = halves({1, 1, 2}, {0x3C00, 0});
  // A tensor with a dimension of 0 has no element 0 to broadcast from, so it is refused where the
  // output does have elements.
  const Tensor empty = halves({0}, {});
  // Builds a tensor with a proper shape, strides and type but a null data pointer, so that it
  // passes the checks on type and rank and reaches the one for data.
  const auto bare = [](std::vector<long> shape, ElementType type) {
    return Tensor(shape, kxtl::getStrides(shape, kxtl::getElementByteWidth(type)), type, 0, nullptr);
  };
  // A mode that no parser knows, such as FOO, gives "unknown mode", while one that is known but
  // not taken by the model, such as FMUL in EltDequantFp, gives "Unexpected value". In the
  // dequantize rows the type named shows the order: the bias type first, then the output's, then
  // the input's.
  const std::vector<ModelRefusal> refusals = {
      // Binary.
      {"unknown mode fmul", [&](Tensor &o) { return EltBinaryFp(o, f32, f32, "fmul", "EVEN"); }, ElementType::f32, {2}},
      {"unknown element type: f32", [&](Tensor &o) { return VaeBinary(o, h2, h2, "FADD", "EVEN"); }, ElementType::f32, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return EltBinaryFp(o, s8, s8, "FADD", "EVEN"); }, ElementType::f16, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return EltBinaryFp(o, h2, s8, "EQ", "EVEN"); }, ElementType::bool8, {2}},
      {"fout of element type bool8 cannot hold the result of FADD",
       [&](Tensor &o) { return EltBinaryFp(o, h2, deep, "FADD", "EVEN"); }, ElementType::bool8, {2}},
      {"fout must have at least one dimension", [&](Tensor &o) { return EltBinaryFp(o, h2, h2, "FADD", "EVEN"); },
       ElementType::f16, {}},
      {"lhs should not have more dimensions than fout",
       [&](Tensor &o) { return EltBinaryFp(o, deep, empty, "FADD", "EVEN"); }, ElementType::f16, {2}},
      {"rhs must not be empty where fout is not", [&](Tensor &o) { return EltBinaryFp(o, h2, empty, "FADD", "EVEN"); },
       ElementType::f16, {2}},
      {"rhs must hold data", [&](Tensor &o) { return EltBinaryFp(o, h2, bare({2}, ElementType::f16), "GT", "EVEN"); },
       ElementType::f16, {2}},
      // Select.
      {"lhs and rhs should have same elementType", [&](Tensor &o) { return VaeSelect(o, f32, h2, s8); },
       ElementType::si8, {2}},
      {"unknown element type: f32", [&](Tensor &o) { return EltSelectFp(o, h2, h2, sel); }, ElementType::f32, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return VaeSelect(o, s8, s8, sel); }, ElementType::f16, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return EltSelectFp(o, h2, h2, s8); }, ElementType::f16, {2}},
      {"sel should not have more dimensions than fout",
       [&](Tensor &o) { return EltSelectFp(o, h2, h2, fromBits({1, 1, 2}, ElementType::bool8, {1, 1})); },
       ElementType::f16, {2}},
      {"sel must hold data", [&](Tensor &o) { return EltSelectFp(o, h2, h2, bare({2}, ElementType::bool8)); },
       ElementType::f16, {2}},
      // Dequantize.
      {"unknown mode FOO", [&](Tensor &o) { return EltDequantFp(o, s8, h2, f32, "FOO", "EVEN"); }, ElementType::f16, {2}},
      {"quant info should be i32 type", [&](Tensor &o) { return EltDequantFp(o, s8, h2, s8, "DEQUANT", "EVEN"); },
       ElementType::f16, {2}},
      {"Unexpected value", [&](Tensor &o) { return EltDequantFp(o, s8, s8, q2, "FMUL", "EVEN"); }, ElementType::f16, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return EltDequantFp(o, s8, s8, q2, "DEQUANT", "EVEN"); },
       ElementType::si16, {2}},
      {"unknown element type: si16", [&](Tensor &o) { return EltDequantFp(o, h2, h2, q2, "DEQUANT", "EVEN"); },
       ElementType::si16, {2}},
      {"unknown element type: f16", [&](Tensor &o) { return EltDequantFp(o, h2, h2, q2, "DEQUANT", "EVEN"); },
       ElementType::f16, {2}},
      {"quant info must hold data",
       [&](Tensor &o) { return EltDequantFp(o, s8, h2, bare({2}, ElementType::si32), "DEQUANT", "EVEN"); },
       ElementType::f16, {2}},
      {"quant info should not have more dimensions than fout",
       [&](Tensor &o) { return EltDequantFp(o, s8, h2, quantWords({1, 1, 2}, {0, 0}), "DEQUANT", "EVEN"); },
       ElementType::f16, {2}},
      // Unary.
      {"unknown mode ABS", [&](Tensor &o) { return VaeUnary(o, h2, s8, "ABS", "EVEN", false); }, ElementType::f32, {2}},
      {"quant info should be i32 type", [&](Tensor &o) { return EltUnaryFp(o, h2, s8, "FABS", "EVEN", false); },
       ElementType::f32, {2}},
      {"unknown element type: f32", [&](Tensor &o) { return EltUnaryFp(o, h2, q2, "FABS", "EVEN", false); },
       ElementType::f32, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return VaeUnary(o, s8, q2, "FABS", "EVEN", false); },
       ElementType::f16, {2}},
      {"quant info must hold data", [&](Tensor &o) { return EltUnaryFp(o, h2, Tensor(), "FABS", "EVEN", true); },
       ElementType::si8, {2}},
      // Complex binary.
      {"unknown mode quant", [&](Tensor &o) { return VaeComplexBinary(o, h2, h2, f32, "quant", "EVEN", true); },
       ElementType::si8, {2}},
      {"quant info should be i32 type", [&](Tensor &o) { return EltComplexBinaryFp(o, h2, h2, f32, "FSUB", "EVEN", true); },
       ElementType::si8, {2}},
      {"Unexpected value", [&](Tensor &o) { return EltComplexBinaryFp(o, h2, h2, q2, "DEQUANT", "EVEN", true); },
       ElementType::f16, {2}},
      {"unknown element type: f16", [&](Tensor &o) { return VaeComplexBinary(o, s8, s8, q2, "FMUL", "EVEN", true); },
       ElementType::f16, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return VaeComplexBinary(o, s8, s8, q2, "FMUL", "EVEN", true); },
       ElementType::si16, {2}},
      // A bias is checked before its values are scanned.
      {"unknown element type: si8", [&](Tensor &o) { return VaeComplexBinary(o, h2, s8, q2, "QUANT", "EVEN", true); },
       ElementType::si16, {2}},
      {"unknown element type: si8", [&](Tensor &o) { return VaeComplexBinary(o, h2, s8, q2, "MAX", "EVEN", true); },
       ElementType::si16, {2}},
      {"quant info must hold data",
       [&](Tensor &o) { return VaeComplexBinary(o, h2, h2, bare({2}, ElementType::si32), "FADD", "EVEN", true); },
       ElementType::si32, {2}},
      {"rhs should not have more dimensions than fout",
       [&](Tensor &o) { return VaeComplexBinary(o, h2, deep, q2, "QUANT", "EVEN", true); }, ElementType::si32, {2}},
  };
  for (const ModelRefusal &r : refusals) {
    SCOPED_TRACE(r.message);
    Tensor fout = vaetest::sentinel(r.shape, r.out);
    // The bits are taken before the call, so a model that starts writing and refuses afterwards is
    // caught by the last check of the loop.
    const std::vector<std::uint32_t> before = bitsOf(fout);
    const LogicalResult result = r.call(fout);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, r.message);
    EXPECT_EQ(bitsOf(fout), before);
  }
}

TEST(EltFpModels, ComplexBinaryTraceLines) {
  // FSUB 1.5 - 0.25 at [0,1,2] of a rank-3 si8 output, saturated.
  const Tensor a = halves({1, 2, 3}, {0, 0, 0, 0, 0, 0x3E00}), b = halves({1, 2, 3}, {0, 0, 0, 0, 0, 0x3400});
  // The scale is 2, so the traced element goes through (1.5 - 0.25) x 2 = 2.5, a tie that EVEN
  // rounds to 2.
  const Tensor q = quantWords({1}, {0x4000});
  Tensor fout = vaetest::sentinel({1, 2, 3}, ElementType::si8);
  // Halves are printed as their bits in decimal, mostly with the value beside them: 15616 is
  // 0x3D00, which is 1.25. The lines are compared as whole strings, so a change of spacing or
  // number format in a model fails here.
  EXPECT_EQ(linesWhileTraced({0, 1, 2}, [&] { return VaeComplexBinary(fout, a, b, q, "FSUB", "EVEN", true); }),
            (std::vector<std::string>{"EltComplexBinaryFp a = lhs[0,1,2] // 1.5",
                                      "EltComplexBinaryFp b = rhs[0,1,2] // 0.25", " a = 15872", " b = 13312",
                                      "a(15616,1.25) * scale(16384,2) = r(16640,2.5)", "cast<int32>(r) = 2",
                                      "fout[0,1,2] = clamp(r(2), -128, 127)"}));
  // Point [0,1,2] is the last of the six elements, so the stored value checked here is the one the
  // trace describes.
  EXPECT_EQ(bitsOf(fout).back(), 2u);

  // QUANT with a bias of zeros (-0 among them) takes the path without one;
  // rank 1 names the element [0, i] and the output line [i].
  const Tensor lhs = halves({4}, {0, 0, 0, 0x63D0}), zeros = halves({4}, {0, 0x8000, 0, 0});
  Tensor out = vaetest::sentinel({4}, ElementType::si8);
  // With saturate false the output line has no clamp and prints the 32-bit value 1000, not what
  // the si8 element can hold.
  EXPECT_EQ(linesWhileTraced({0, 3},
                    [&] { return VaeComplexBinary(out, lhs, zeros, quantWords({1}, {0x3C00}), "QUANT", "EVEN", false); }),
            (std::vector<std::string>{"EltQuantFpNoBias a = lhs[0,3] // 1000",
                                      "a(25552,1000) * scale(15360,1) = r(25552,1000)", "cast<int32>(r) = 1000",
                                      "fout[3] = 1000"}));
  // The element keeps the low byte of 1000: 1000 - 3 x 256 = 232, which is 0xE8.
  EXPECT_EQ(bitsOf(out).back(), 0xE8u);
}

TEST(EltFpModels, ElementwiseTraceLines) {
  // A NaN prints as nan in an operand line and as inf in the result line.
  Tensor fout = vaetest::sentinel({2}, ElementType::f16);
  EXPECT_EQ(linesWhileTraced({0, 1},
                    [&] { return VaeBinary(fout, halves({2}, {0, 0x7E00}), halves({2}, {0, 0x3C00}), "FADD", "EVEN"); }),
            (std::vector<std::string>{"EltBinaryFp a = lhs[0,1] // nan", "EltBinaryFp b = rhs[0,1] // 1",
                                      "fout[0,1] = a + b // nan = inf + 1"}));
  Tensor chosen = vaetest::sentinel({2}, ElementType::f16);
  // The selector is true, so the NaN from lhs is the result and the line ends in nan, although the
  // same operand is printed as inf earlier in that line.
  EXPECT_EQ(linesWhileTraced({0, 0},
                    [&] {
                      return VaeSelect(chosen, halves({2}, {0x7E00, 0}), halves({2}, {0x3C00, 0}),
                                       fromBits({2}, ElementType::bool8, {1, 0}));
                    }),
            (std::vector<std::string>{"EltSelectFp a = lhs[0,0] // nan", "EltSelectFp b = rhs[0,0] // 1",
                                      "EltSelectFp sel = sel[0,0] // true",
                                      "c(1) ? a(32256,inf) : b(15360,1) // fout([0,0]) = nan"}));
  Tensor scaled = vaetest::sentinel({4}, ElementType::si8);
  // Rank 1 is named in two ways here: [0,3] in the lines for the operand and the absolute value,
  // and [3] in the final store. The value runs -3, 3, then 3 x 2 = 6, which the clamp leaves as it
  // is.
  EXPECT_EQ(linesWhileTraced({0, 3},
                    [&] {
                      return VaeUnary(scaled, halves({4}, {0, 0, 0, 0xC200}), quantWords({1}, {0x4000}), "FABS", "EVEN",
                                      true);
                    }),
            (std::vector<std::string>{"EltUnaryFp a = lhs[0,3] // -3",
                                      "abs(a(49664,-3)) = c(16896,3) // fout([0,3]) = 3",
                                      "c(16896,3) * scale(16384,2) = r(17920,6)", "cast<int32>(r) = 6",
                                      "fout[3] = clamp(r(6), -128, 127)"}));
  // A one-entry trace point names no element of a rank-1 output.
  EXPECT_EQ(linesWhileTraced({3}, [&] { return VaeUnary(scaled, halves({4}, {0, 0, 0, 0}), quantWords({1}, {0}), "FABS", "EVEN", true); }),
            std::vector<std::string>{});
}

// The inputs handed over by name follow the order of the model's parameters after the output:
// tensors first, then mode, round mode and the saturate flag where the model has them.
TEST(EltFpModels, RunByNameAsAHostDoes) {
  using host::HostArray;
  const std::string even = "EVEN";
  // As numbers a is {1.5, -3} and b is {0.25, 2.5}. The word in q carries 0x4000, a scale of 2, in
  // its upper half.
  HostArray a = HostArray::of<std::uint16_t>(ElementType::f16, {2}, {0x3E00, 0xC200});
  HostArray b = HostArray::of<std::uint16_t>(ElementType::f16, {2}, {0x3400, 0x4100});
  HostArray q = HostArray::of<std::uint32_t>(ElementType::si32, {1}, {0x40000000});
  HostArray sel = HostArray::of<std::uint8_t>(ElementType::bool8, {2}, {0, 1});

  HostArray sum = HostArray::of<std::uint16_t>(ElementType::f16, {2}, {0, 0});
  const std::string fadd = "FADD";
  ASSERT_TRUE(host::runImplOnly("m30::Binary", sum, {a.value(), b.value(), host::str(fadd), host::str(even)}).success);
  // 1.5 + 0.25 = 1.75 is 0x3F00, and -3 + 2.5 = -0.5 is 0xB800.
  EXPECT_EQ(sum.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x3F00, 0xB800}));

  HostArray chosen = HostArray::of<std::uint16_t>(ElementType::f16, {2}, {0, 0});
  ASSERT_TRUE(host::runImplOnly("m30::Select", chosen, {a.value(), b.value(), sel.value()}).success);
  // Selector 0 takes b, giving 0.25, and selector 1 takes a, giving -3.
  EXPECT_EQ(chosen.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x3400, 0xC200}));

  HostArray absolute = HostArray::of<std::int8_t>(ElementType::si8, {2}, {0, 0});
  const std::string fabs = "FABS";
  ASSERT_TRUE(host::runImplOnly("m30::Unary", absolute,
                                {a.value(), q.value(), host::str(fabs), host::str(even), host::boolean(true)})
                  .success);
  // The absolute values 1.5 and 3 times the scale 2 give 3 and 6.
  EXPECT_EQ(absolute.elements<std::int8_t>(), (std::vector<std::int8_t>{3, 6}));

  HostArray difference = HostArray::of<std::int16_t>(ElementType::si16, {2}, {0, 0});
  const std::string fsub = "FSUB";
  ASSERT_TRUE(host::runImplOnly("m30::ComplexBinary", difference,
                                {a.value(), b.value(), q.value(), host::str(fsub), host::str(even),
                                 host::boolean(true)})
                  .success);
  // (1.5 - 0.25) x 2 = 2.5 rounds to the even 2, and (-3 - 2.5) x 2 = -11 is exact.
  EXPECT_EQ(difference.elements<std::int16_t>(), (std::vector<std::int16_t>{2, -11}));
}

} // namespace

namespace {

// A mode name that is not a float mode is the older unit's integer complex
// binary, called with the same arguments: its result and its refusals.
TEST(VaeComplexBinary, IntegerModesAreTheOlderUnitsComplexBinary) {
  // The bytes are 5, -3, 127 and -128, so both ends of the si8 range pass through each mode.
  const Tensor lhs = fromBits({4}, ElementType::si8, {0x05, 0xFD, 0x7F, 0x80});
  const Tensor rhs = fromBits({4}, ElementType::si8, {0x03, 0x04, 0x7F, 0x02});
  // Shift 1 (bits 4..0), rhs field shift 2 (bits 13..8), scale 3 (bits 31..16).
  const Tensor word = fromBits({1}, ElementType::si32, {0x00030201});
  // Both calls get the same arguments and outputs with the same filler, and the direct call serves
  // as the expected result. Only the routing is checked, so a change in the older unit's
  // arithmetic does not fail this test.
  for (const char *mode : {"MUL", "ADD", "SUB", "SADD", "RESCALE"}) {
    Tensor routed = vaetest::sentinel({4}, ElementType::si16);
    Tensor direct = vaetest::sentinel({4}, ElementType::si16);
    const LogicalResult viaVae = VaeComplexBinary(routed, lhs, rhs, word, mode, "ROUND", true);
    const LogicalResult viaM25 = kxtl::m25::intrinsic::EltComplexBinary(direct, lhs, rhs, word, mode, "ROUND", true);
    ASSERT_TRUE(viaVae.succeeded) << mode << ": " << viaVae.message;
    ASSERT_TRUE(viaM25.succeeded) << mode;
    EXPECT_EQ(bitsOf(routed), bitsOf(direct)) << mode;
  }
  Tensor fout = vaetest::sentinel({4}, ElementType::si16);
  // DIV belongs to neither set of modes, so the call must be refused, and the message names the
  // mode as it was passed.
  const LogicalResult unknown = VaeComplexBinary(fout, lhs, rhs, word, "DIV", "ROUND", true);
  EXPECT_FALSE(unknown.succeeded);
  EXPECT_EQ(unknown.message, "unknown mode DIV");
}

} // namespace
