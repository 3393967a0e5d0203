// Quantize and Qcast: numpy's answers for the f32 arithmetic, the rounding
// and saturation cases, per-axis scales, and the checks in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/tests/quant_test_support.h"
#include "counted_allocations.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/unary.h"
#include "qvx_unary_support.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace quantize_cases {

using kxtl::test::allocationsOf;

using quant::quantTest::integerElements;

// One call in per-tensor mode. The inputs are f32 bit patterns, so no decimal conversion can shift
// a value that sits on a rounding boundary; expected is long so that one type holds the results of
// all three output widths.
struct NumpyCase {
  const char *type;
  bool narrow;
  double scale;
  long zero;
  std::vector<std::uint32_t> input;
  std::vector<long> expected;
};

// x * f32(1 / scale) + zero point, rounded half to even (Quantize).
const std::vector<NumpyCase> nearestCases = {
#define KXTL_QUANTIZE_F32_CASES
#include "common/tests/fixtures/f32_fixture.inc"
#undef KXTL_QUANTIZE_F32_CASES
};
// x / f32(scale) + zero point + 0.5, rounded down (Qcast).
const std::vector<NumpyCase> floorCases = {
#include "qcast/tests/fixtures/floor_fixture.inc"
};

using Body = LogicalResult (*)(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &, bool,
                               long, bool);
// Fixes Qcast's last flag to false, which gives it the seven parameters of Body, so expectNumpy
// can drive Quantize and Qcast alike. With true the fast body would refuse the call.
LogicalResult qcastBody(Tensor &out, const Tensor &in, const std::vector<double> &scales,
                        const std::vector<long> &zeros, bool perAxis, long axis, bool narrow) {
  return QcastImpl(out, in, scales, zeros, perAxis, axis, narrow, false);
}
// The same adapter for the public entry, needed for the si32 cases that QcastImpl refuses.
LogicalResult qcastEntry(Tensor &out, const Tensor &in, const std::vector<double> &scales,
                         const std::vector<long> &zeros, bool perAxis, long axis, bool narrow) {
  return qvx::Qcast(out, in, scales, zeros, perAxis, axis, narrow, false);
}

// A name other than si8 and si16 yields si32, and with it the entry instead of the fast body in
// expectNumpy.
ElementType typeNamed(const std::string &name) {
  return name == "si8" ? ElementType::si8 : name == "si16" ? ElementType::si16 : ElementType::si32;
}

// The si8 and si16 cases by the fast body; the si32 ones, which it leaves
// to the reference kernel, by the entry.
void expectNumpy(const std::vector<NumpyCase> &cases, Body body, Body entry) {
  // Without this an empty fixture would pass, as the loop would check nothing.
  ASSERT_FALSE(cases.empty());
  for (const NumpyCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " scale " + std::to_string(c.scale));
    std::vector<float> input;
    for (std::uint32_t bits : c.input)
      input.push_back(fromBits(bits));
    const long n = static_cast<long>(input.size());
    const ElementType type = typeNamed(c.type);
    Tensor out = zeros({n}, type);
    const LogicalResult result =
        (type == ElementType::si32 ? entry : body)(out, f32({n}, input), {c.scale}, {c.zero}, false, 0, c.narrow);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(integerElements(out), c.expected);
  }
}

TEST(QvxQuantize, QuantizeMatchesNumpy) { expectNumpy(nearestCases, QuantizeImpl, qvx::Quantize); }
TEST(QvxQuantize, QcastMatchesNumpy) { expectNumpy(floorCases, qcastBody, qcastEntry); }

// One input with two expected outputs, as Quantize and Qcast share their parameters but part at
// the halves.
struct ValueCase {
  const char *label;
  ElementType type;
  double scale;
  long zero;
  bool narrow;
  std::vector<float> in;
  std::vector<long> quantize;
  std::vector<long> qcast;
};

TEST(QvxQuantize, RoundingAndSaturation) {
  // The zero point is added before rounding. In the last case 0.125 / 0.25 - 1 is -0.5, which
  // Quantize rounds to 0; rounding 0.5 first would give -1. Qcast gets floor(-0.5 + 0.5) = 0
  // there, but for 0.375 it gets floor(0.5 + 0.5) = 1 where Quantize rounds 0.5 to 0. NaN gives 0
  // and not the zero point, as the case with zero point 3 shows. A narrow range raises only the
  // lower limit, from -128 to -127 for si8.
  const ValueCase cases[] = {
      {"halves", ElementType::si8, 1.0, 0, false, {2.5f, 3.5f, -2.5f, -3.5f}, {2, 4, -2, -4}, {3, 4, -2, -3}},
      {"scale 0.4", ElementType::si8, 0.4, 0, false, {1.0f}, {2}, {3}},
      {"zero point 10", ElementType::si8, 0.5, 10, false, {1.0f}, {12}, {12}},
      {"full range", ElementType::si8, 1.0, 0, false, {-1000.0f, 1000.0f}, {-128, 127}, {-128, 127}},
      {"narrow range", ElementType::si8, 1.0, 0, true, {-1000.0f, 1000.0f}, {-127, 127}, {-127, 127}},
      {"NaN and infinities, si8", ElementType::si8, 1.0, 0, false, {nan, inf, -inf}, {0, 127, -128}, {0, 127, -128}},
      {"NaN and infinities, si16 narrow",
       ElementType::si16,
       1.0,
       3,
       true,
       {nan, inf, -inf, nan},
       {0, 32767, -32767, 0},
       {0, 32767, -32767, 0}},
      // Seven elements: one block of four and three alone, alike.
      {"block and tail",
       ElementType::si16,
       0.25,
       -1,
       false,
       {0.125f, 0.375f, -0.125f, 9000.0f, 0.125f, 0.375f, -0.125f},
       {0, 0, -2, 32767, 0, 0, -2},
       {0, 1, -1, 32767, 0, 1, -1}},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.label);
    const long n = static_cast<long>(c.in.size());
    Tensor quantized = zeros({n}, c.type);
    Tensor cast = zeros({n}, c.type);
    ASSERT_TRUE(QuantizeImpl(quantized, f32({n}, c.in), {c.scale}, {c.zero}, false, 0, c.narrow).succeeded);
    ASSERT_TRUE(QcastImpl(cast, f32({n}, c.in), {c.scale}, {c.zero}, false, 0, c.narrow, false).succeeded);
    EXPECT_EQ(integerElements(quantized), c.quantize);
    EXPECT_EQ(integerElements(cast), c.qcast);
  }
}

TEST(QvxQuantize, PerAxisScalesAndViews) {
  const Tensor in = f32({2, 3}, {1, 1, 1, 3, 3, 3});
  // For rank 2 the axes -1 and 1 are the same, so both must pick the scale by column: the second
  // row becomes 3, 1.5 and 0.75.
  for (long axis : {-1L, 1L}) {
    Tensor quantized = zeros({2, 3}, ElementType::si8);
    Tensor cast = zeros({2, 3}, ElementType::si8);
    ASSERT_TRUE(QuantizeImpl(quantized, in, {1, 2, 4}, {0, 0, 0}, true, axis, false).succeeded);
    ASSERT_TRUE(QcastImpl(cast, in, {1, 2, 4}, {0, 0, 0}, true, axis, false, false).succeeded);
    EXPECT_EQ(integerElements(quantized), (std::vector<long>{1, 0, 0, 3, 2, 1})); // 0.5 and 0.25 to even
    EXPECT_EQ(integerElements(cast), (std::vector<long>{1, 1, 0, 3, 2, 1}));      // halves up
  }
  // Along axis 0 each row has its own pair: 1 / 0.5 + 1 = 3 and 3 / 0.25 - 1 = 11. Both quotients
  // are exact, so a wrong result points to the choice of pair and not to rounding.
  Tensor rows = zeros({2, 3}, ElementType::si16);
  ASSERT_TRUE(QcastImpl(rows, in, {0.5, 0.25}, {1, -1}, true, 0, false, false).succeeded);
  EXPECT_EQ(integerElements(rows), (std::vector<long>{3, 3, 3, 11, 11, 11}));
  // A non-contiguous output takes the same values.
  Tensor buffer = zeros({3, 2}, ElementType::si8);
  Tensor view = transposedView(buffer);
  ASSERT_TRUE(QuantizeImpl(view, in, {0.5}, {0}, false, 0, false).succeeded);
  EXPECT_EQ(integerElements(view), (std::vector<long>{2, 2, 2, 6, 6, 6}));
  // The quantised axis keeps its three entries and matches the three scales, while the other axis
  // is 0, so the call passes its checks and succeeds with nothing to compute.
  Tensor empty = zeros({0, 3}, ElementType::si8);
  EXPECT_TRUE(QuantizeImpl(empty, zeros({0, 3}, ElementType::f32), {1, 2, 4}, {0, 0, 0}, true, 1, false).succeeded);
}

// An output that begins at its input's first byte, or below it, receives
// each narrower result on bytes of elements read already: the call reads
// the input in place, with no more allocations than into a separate output
// and the same results. The kernels over the four kinds of output, per
// tensor and per axis.
TEST(QvxQuantize, OutputFromTheInputsFirstByteCopiesNothing) {
  using Call = LogicalResult (*)(Tensor &, const Tensor &, bool);
  // Both entries behind one signature. Per axis there are two pairs, one for each row of the [2,
  // 9] input; per tensor a single pair.
  const Call calls[] = {
      [](Tensor &out, const Tensor &in, bool perAxis) {
        return perAxis ? qvx::Quantize(out, in, {0.5, 0.25}, {1, -2}, true, 0, false)
                       : qvx::Quantize(out, in, {0.05}, {3}, false, 0, false);
      },
      [](Tensor &out, const Tensor &in, bool perAxis) {
        return perAxis ? qvx::Qcast(out, in, {0.5, 0.25}, {1, -2}, true, 0, false, false)
                       : qvx::Qcast(out, in, {0.05}, {3}, false, 0, false, false);
      },
  };
  // Values from -3 to 3.29. Even at scale 0.05 with zero point 3 the results stay between about
  // -57 and 69, inside si8, so saturation can't hide an element that was overwritten before it was
  // read.
  std::vector<float> values(18);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i) * 0.37f - 3.0f;
  for (const Call call : calls)
    for (const ElementType type : {ElementType::si8, ElementType::si16})
      for (const bool perAxis : {false, true})
        // The output at the input's first byte, and 8 bytes below it.
        for (const long below : {0L, 8L}) {
          const long width = getElementByteWidth(type);
          const Tensor packed = f32({2, 9}, values);
          Tensor separate = zeros({2, 9}, type);
          // Sets the baseline: allocations the call makes in any case are allowed, and only extra
          // ones, such as for a copy of the input, fail the comparison below. An ASSERT in the
          // lambda leaves the lambda only, not the test.
          const long separateAllocations = allocationsOf([&] { ASSERT_TRUE(call(separate, packed, perAxis).succeeded); });
          // A new buffer for each combination, since the call overwrites its own input. The
          // separate call above reads packed, which has its own storage.
          Tensor buffer = zeros({32}, ElementType::f32);
          // The input starts at byte 8 to leave room for the output that begins 8 bytes below it.
          std::memcpy(static_cast<char *>(buffer.storage->data) + 8, values.data(), values.size() * sizeof(float));
          const Tensor in(std::vector<long>{2, 9}, std::vector<long>{36, 4}, ElementType::f32, 8, buffer.storage);
          // Offsets and strides are in bytes. An output element is 1 or 2 bytes wide against 4 for
          // the input, so it never reaches an input element of higher index: with si16 and below
          // 0, output 5 takes bytes 10 and 11 from the start, while input 5 begins at byte 20.
          Tensor out(std::vector<long>{2, 9}, std::vector<long>{9 * width, width}, type, 8 - below, buffer.storage);
          const long inPlaceAllocations = allocationsOf([&] { ASSERT_TRUE(call(out, in, perAxis).succeeded); });
          const std::string what = std::string(getElementTypeName(type)) + (perAxis ? " per axis" : " per tensor") +
                                   ", " + std::to_string(below) + " bytes below";
          EXPECT_EQ(inPlaceAllocations, separateAllocations) << what;
          EXPECT_EQ(integerElements(out), integerElements(separate)) << what;
        }
}

// Several cases break more than one rule, and the expected message tells which check comes first.
// The shape case also has wrong types, the f16 case an si32 output, the si32 case unequal counts,
// and the case of unequal counts two scales in per-tensor mode. Reordering the checks in either
// body changes these messages.
TEST(QvxQuantize, RefusalsInCheckOrder) {
  struct Case {
    const char *label;
    Tensor out;
    Tensor in;
    std::vector<double> scales;
    std::vector<long> zeros;
    bool perAxis;
    long axis;
    std::string message;
  };
  const ElementType si8 = ElementType::si8;
  // The rank-0 output beside a [1] input holds the same number of elements, yet is refused with a
  // different message from the first case's shape mismatch, and only after the types and scales
  // have been accepted.
  std::vector<Case> cases = {
      {"shapes differ",
       zeros({2, 3}, ElementType::si32),
       zeros({3, 2}, ElementType::f16),
       {1},
       {0},
       false,
       0,
       "shape mismatch"},
      {"f16 input",
       zeros({3}, ElementType::si32),
       zeros({3}, ElementType::f16),
       {1},
       {0},
       false,
       0,
       "Input only support float"},
      {"si32 output",
       zeros({3}, ElementType::si32),
       zeros({3}, ElementType::f32),
       {1, 2},
       {0},
       false,
       0,
       "Output only support s8 and s16"},
      {"counts differ",
       zeros({3}, si8),
       zeros({3}, ElementType::f32),
       {1, 2},
       {0},
       false,
       0,
       "Scale and zero point size mismatch"},
      {"axis beyond the rank",
       zeros({2, 3}, si8),
       zeros({2, 3}, ElementType::f32),
       {1, 2},
       {0, 0},
       true,
       2,
       "axis 2 is out of range for rank 2"},
      {"two scales for three",
       zeros({2, 3}, si8),
       zeros({2, 3}, ElementType::f32),
       {1, 2},
       {0, 0},
       true,
       -1,
       "Scale number must be 3 of fout axis -1"},
      {"two pairs per tensor",
       zeros({3}, si8),
       zeros({3}, ElementType::f32),
       {1, 2},
       {0, 0},
       false,
       0,
       "Scale number must be 1 in per tensor mode"},
      {"rank-0 output",
       zeros({}, si8),
       zeros({1}, ElementType::f32),
       {1},
       {0},
       false,
       0,
       "output shape differs from input"},
      {"input without storage",
       zeros({3}, si8),
       withoutStorage({3}, ElementType::f32),
       {1},
       {0},
       false,
       0,
       "input has no storage"},
      {"2^32 elements per tensor",
       hugeView({1L << 32}, si8),
       hugeView({1L << 32}, ElementType::f32),
       {1},
       {0},
       false,
       0,
       "input has too many elements"},
  };
  for (Case &c : cases)
    for (bool qcast : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (qcast ? " (Qcast)" : " (Quantize)"));
      // Taken before the call to show that a refusal writes nothing. The Qcast pass reuses the
      // output of the Quantize pass, so it relies on this as well.
      const std::vector<unsigned char> before = storageBytes(c.out);
      const LogicalResult result = qcast ? QcastImpl(c.out, c.in, c.scales, c.zeros, c.perAxis, c.axis, false, false)
                                         : QuantizeImpl(c.out, c.in, c.scales, c.zeros, c.perAxis, c.axis, false);
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, c.message);
      EXPECT_EQ(storageBytes(c.out), before);
    }
}

TEST(QvxQuantize, QcastLeavesTheScaleDivFactorToTheReference) {
  const Tensor in = f32({4}, {2.5f, 3.5f, -2.5f, -3.5f});
  Tensor out = zeros({4}, ElementType::si8);
  // The fast body refuses the flag with a message of its own, though the other arguments are
  // valid. The entry must not pass that refusal on; it has to give the reference kernel's answer,
  // which the next checks compare.
  EXPECT_EQ(QcastImpl(out, in, {1}, {0}, false, 0, false, true).message,
            "useScaleDivFactor is not taken by the fast path");
  expectReferenceAnswer(qvx::Qcast, quant::Qcast, zeros({4}, ElementType::si8), in, std::vector<double>{1},
                        std::vector<long>{0}, false, 0L, false, true);
  // A fresh output for the entry, checked against literal values too. They tell the two paths
  // apart: with the flag false, the same input gives 3, 4, -2, -3.
  Tensor fromEntry = zeros({4}, ElementType::si8);
  ASSERT_TRUE(qvx::Qcast(fromEntry, in, {1}, {0}, false, 0, false, true).succeeded);
  EXPECT_EQ(integerElements(fromEntry), (std::vector<long>{2, 4, -2, -4})); // half to even, as the flag asks
}

} // namespace quantize_cases
} // namespace kxtl::qvx::test
