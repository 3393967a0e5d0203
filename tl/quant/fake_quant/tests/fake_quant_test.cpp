// FakeQuant (version 1): checks in order, both rounding kinds, clamps,
// scopes, strided rows, the rank-0 path, trace lines, agreement of traced
// and untraced rows, and the call by name.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "host_run.h"
#include "kernel_support.h"
#include "kxtl/quant/kernels.h"
#include "tests/quant_test_support.h"

namespace kxtl::quant {
namespace {

using native::test::makeTensor;
using native::test::readElements;
using native::test::storageBytes;
using native::test::TracePoint;
using quantTest::f16Tensor;
using quantTest::f32Tensor;
using quantTest::floatElements;
using quantTest::sameDoubles;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The arguments of a call besides its tensors, scales and zero points. The defaults ask for a
// signed 8-bit grid, per tensor, full range and the Floor kind; reciprocal selects the Nearest
// kind. Designated initialisers have to name the fields in this order, so reordering them breaks
// the tests' calls.
struct Options {
  long bitWidth = 8;
  bool narrow = false;
  bool reciprocal = false;
  bool perAxis = false;
  long axis = 0;
  bool isSigned = true;
};

LogicalResult run(Tensor &fout, const Tensor &fin, std::vector<double> scales, std::vector<long> zeros,
                  Options o = {}) {
  return FakeQuant(fout, fin, scales, zeros, o.isSigned, o.bitWidth, o.perAxis, o.axis, o.narrow, o.reciprocal);
}

// Most cases pass the checks ahead of the one they name. The unsigned case also carries bit width
// 12, which shows that signedness is tested before the width.
TEST(FakeQuant, MessagesInCheckOrder) {
  Tensor out23 = quantTest::markedFloat(ElementType::f32, {2, 3});
  const Tensor in23 = f32Tensor({2, 3}, {1, 2, 3, 4, 5, 6});
  // No type is set, so this tensor keeps the one it is constructed with and the call stops at the
  // first check.
  Tensor invalidIn;
  invalidIn.rank = 1;
  invalidIn.shape[0] = 6;
  const Tensor in32 = f32Tensor({3, 2}, {1, 2, 3, 4, 5, 6});
  // Paired with the ranked out23, this gets past the common-shape test and is caught by the
  // separate scalar condition. The pair of scalarOut and emptyIn reaches the other half of that
  // condition, where fin has no element to give.
  const Tensor scalarIn = f32Tensor({}, {1});
  const Tensor intIn = makeTensor<signed char>({2, 3}, ElementType::si8, std::vector<signed char>(6));
  const Tensor halfIn = f16Tensor({2, 3}, {1, 2, 3, 4, 5, 6});
  Tensor intOut = makeTensor<signed char>({2, 3}, ElementType::si8, std::vector<signed char>(6));
  Tensor scalarOut = quantTest::markedFloat(ElementType::f32, {});
  const Tensor emptyIn = f32Tensor({2, 0}, {});
  const std::vector<quantTest::Refusal> refusals = {
      {[&] { return run(out23, invalidIn, {1}, {0}); }, "Invalid input."},
      {[&] { return run(out23, in32, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, scalarIn, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(scalarOut, emptyIn, {1}, {0}); },
       "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, intIn, {1}, {0}); }, "fin must be floating-point"},
      {[&] { return run(intOut, in23, {1}, {0}); }, "fout must be floating-point"},
      {[&] { return run(out23, halfIn, {1}, {0}); }, "fin and fout must have same type"},
      {[&] { return run(out23, in23, {1, 2, 3}, {0, 0}, {.perAxis = true, .axis = -1}); },
       "Scale and zero point size mismatch"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, {.perAxis = true, .axis = -1}); },
       "Scale number must be 3 of fout axis -1"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, {.perAxis = true, .axis = 2}); },
       "Axis 2 out of range for fout of rank 2"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, {.perAxis = true, .axis = -3}); },
       "Axis -3 out of range for fout of rank 2"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}); }, "Scale number must be 1 in per tensor mode"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = 12, .isSigned = false}); },
       "Only supports signed fake quant"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = 12}); }, "Only accepts bit width among 8,16,32"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = 4}); }, "Only accepts bit width among 8,16,32"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = 64}); }, "Only accepts bit width among 8,16,32"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = -8}); }, "Only accepts bit width among 8,16,32"},
  };
  quantTest::expectRefusals(refusals, out23);
}

// f64 and tf32 count as floating-point and match between input and output, so they pass the
// earlier type checks. They fail only against the list of types that have routines, which is why
// the message names the type.
TEST(FakeQuant, RefusesWhatItCannotCompute) {
  const Tensor f64In = makeTensor<double>({2}, ElementType::f64, {1, 2});
  Tensor f64Out = makeTensor<double>({2}, ElementType::f64, {0, 0});
  EXPECT_EQ(run(f64Out, f64In, {1}, {0}).message, "unknown element type: f64");
  const Tensor tf32In = makeTensor<float>({2}, ElementType::tf32, {1, 2});
  Tensor tf32Out = makeTensor<float>({2}, ElementType::tf32, {0, 0});
  EXPECT_EQ(run(tf32Out, tf32In, {1}, {0}).message, "unknown element type: tf32");
  // Has a shape, a stride and a type but no storage. It serves once as fout and once as fin, since
  // either side alone must cause the refusal.
  Tensor bare;
  bare.rank = 1;
  bare.shape[0] = 2;
  bare.strides[0] = 4;
  bare.type = ElementType::f32;
  Tensor out = quantTest::markedFloat(ElementType::f32, {2});
  EXPECT_EQ(run(bare, f32Tensor({2}, {1, 2}), {1}, {0}).message, "fin and fout must have storage");
  EXPECT_EQ(run(out, bare, {1}, {0}).message, "fin and fout must have storage");
  // Nothing to compute: no storage needed.
  Tensor empty = f32Tensor({2, 0, 5}, {});
  EXPECT_TRUE(run(empty, f32Tensor({2, 0, 5}, {}), {1}, {0}).succeeded);
}

// Each case gives input, scale, zero point and options with the exact f32 results. Floor computes
// floor(x / scale + zero + 0.5), so 2.5 gives 3 and -2.5 gives -2; Nearest rounds ties to even and
// gives 2 and -2.
TEST(FakeQuant, WorkedExamples) {
  struct Case {
    std::vector<double> input;
    double scale;
    long zero;
    Options options;
    std::vector<double> expected;
  };
  // Expected values are built from the f32 scale, because the kernel multiplies in f32: three
  // steps of 0.1 give 3.0f * 0.1f, not the double 0.3.
  const float tenth = 0.1f;
  // Clamping happens before the zero point is taken off: 200 with zero point 10 becomes 210,
  // clamps to 127 and returns 117, while -200 clamps to -128 and returns -138. With scale 0.5 and
  // zero point 1, infinity clamps to 127 and gives (127 - 1) * 0.5 = 63. With scale 0, 5 becomes
  // infinity, clamps to 127 and gives 0, whereas 0 becomes NaN and stays so. The si32 upper bound
  // is 2^31, since the integer maximum rounds up in f32.
  const Case cases[] = {
      {{2.5, -2.5, 3.5, -3.5}, 1.0, 0, {}, {3, -2, 4, -3}},
      {{2.5, -2.5, 3.5, -3.5}, 1.0, 0, {.reciprocal = true}, {2, -2, 4, -4}},
      {{0.25}, 0.1, 0, {}, {static_cast<double>(3.0f * tenth)}},
      {{0.25}, 0.1, 0, {.reciprocal = true}, {static_cast<double>(0.2f)}},
      {{-200, 127.6}, 1.0, 0, {.narrow = true}, {-127, 127}},
      {{-200, 127.6}, 1.0, 0, {}, {-128, 127}},
      {{200, -200}, 1.0, 10, {}, {117, -138}},
      {{3e9, -3e9}, 1.0, 0, {.bitWidth = 32}, {2147483648.0, -2147483648.0}},
      {{3e9, -3e9}, 1.0, 0, {.bitWidth = 32, .narrow = true, .reciprocal = true}, {2147483648.0, -2147483648.0}},
      {{inf, -inf, nan}, 0.5, 1, {}, {63.0, -64.5, nan}},
      {{inf, -inf, nan}, 0.5, 1, {.reciprocal = true}, {63.0, -64.5, nan}},
      {{1.0}, 0.5, 3, {}, {1.0}},
      {{1.0}, 0.25, 3, {}, {1.0}},
      {{1.0}, 0.5, 3, {.reciprocal = true}, {1.0}},
      {{-40000, 40000}, 1.0, 0, {.bitWidth = 16, .narrow = true}, {-32767, 32767}},
      // 16777217 is 16777216 in f32, both where it is added and subtracted.
      {{1}, 1.0, 16777217, {.bitWidth = 32}, {0}},
      {{1}, 1.0, 16777217, {.bitWidth = 32, .reciprocal = true}, {0}},
      {{5, -5, 0}, 0.0, 0, {}, {0, -0.0, nan}},
      {{5, -5, 0}, 0.0, 0, {.reciprocal = true}, {0, -0.0, nan}},
  };
  for (const Case &c : cases) {
    const std::vector<long> shape = {static_cast<long>(c.input.size())};
    Tensor out = quantTest::markedFloat(ElementType::f32, shape);
    ASSERT_TRUE(run(out, f32Tensor(shape, c.input), {c.scale}, {c.zero}, c.options).succeeded);
    const std::vector<double> got = floatElements(out);
    ASSERT_EQ(got.size(), c.expected.size());
    // NaN is unequal to itself, so it needs its own test. EXPECT_EQ takes 0.0 and -0.0 as equal.
    for (std::size_t i = 0; i < got.size(); ++i)
      if (std::isnan(c.expected[i]))
        EXPECT_TRUE(std::isnan(got[i])) << c.input[i];
      else
        EXPECT_EQ(got[i], c.expected[i]) << c.input[i] << " scale " << c.scale << " kind " << c.options.reciprocal;
  }
}

// The half nearest to 100.3 is 100.3125. Dividing by 0.01 gives about 10031.25, both kinds settle
// on 10031, and the product of about 100.31 narrows back to 100.3125. The grid is 16 bits wide
// because 10031 would clamp to 127 on the 8-bit one.
TEST(FakeQuant, HalfDataIsComputedInSingleAndNarrowedBack) {
  for (bool reciprocal : {false, true}) {
    Tensor out = quantTest::markedFloat(ElementType::f16, {1});
    ASSERT_TRUE(run(out, f16Tensor({1}, {100.3}), {0.01}, {0}, {.bitWidth = 16, .reciprocal = reciprocal}).succeeded);
    EXPECT_EQ(readElements<half>(out)[0].bits, half(100.3125).bits) << reciprocal;
  }
  // Beyond the half range: 66 * 1000 and 1024 * 64 are stored as infinity.
  Tensor nearest = quantTest::markedFloat(ElementType::f16, {1});
  // 65504 / 1000 is 65.504, which rounds to 66 and fits the 8-bit grid, so the overflow comes from
  // narrowing the product and not from the clamp.
  ASSERT_TRUE(run(nearest, f16Tensor({1}, {65504}), {1000.0}, {0}, {.reciprocal = true}).succeeded);
  EXPECT_EQ(readElements<half>(nearest)[0].bits, 0x7C00);
  Tensor floor = quantTest::markedFloat(ElementType::f16, {1});
  // 65504 / 64 is 1023.5, and adding 0.5 gives exactly 1024. An 8-bit grid would clamp that to 127
  // and stay within the half range.
  ASSERT_TRUE(run(floor, f16Tensor({1}, {65504}), {64.0}, {0}, {.bitWidth = 16}).succeeded);
  EXPECT_EQ(readElements<half>(floor)[0].bits, 0x7C00);
}

// Nearest rounds ties to even in every caller mode and restores it; Floor
// runs in the caller's mode (rounding down, f32(0.1) is 0x3DCCCCCC and the
// product 3 * f32(0.1) lands one below the nearest result).
TEST(FakeQuant, CallersRoundingMode) {
  const Tensor in = f32Tensor({3}, {2.5, 0.25, -2.5});
  const int saved = std::fegetround();
  // Both kinds run under each mode, and the mode is read straight after each call to see that the
  // kernel left it as it was.
  for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD, FE_TONEAREST}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    Tensor nearest = quantTest::markedFloat(ElementType::f32, {3});
    Tensor floor = quantTest::markedFloat(ElementType::f32, {1});
    const LogicalResult first = run(nearest, in, {1.0}, {0}, {.reciprocal = true});
    const int afterFirst = std::fegetround();
    const LogicalResult second = run(floor, f32Tensor({1}, {0.25}), {0.1}, {0});
    const int afterSecond = std::fegetround();
    // Put back before the first assertion: a failed ASSERT returns from the test, and the mode
    // would otherwise leak into the tests that follow.
    std::fesetround(saved);
    ASSERT_TRUE(first.succeeded && second.succeeded);
    EXPECT_EQ(afterFirst, mode);
    EXPECT_EQ(afterSecond, mode);
    // The ties 2.5 and -2.5 go to the even neighbours 2 and -2 under every mode, and 0.25 goes to
    // 0. With scale 1 the dequantize step is exact, so the caller's mode cannot show in it.
    EXPECT_EQ(floatElements(nearest), (std::vector<double>{2, 0, -2})) << mode;
    // For positive values, rounding towards zero equals rounding down. Rounding up gives the same
    // bits as rounding to nearest here, so two expected patterns cover the four modes.
    const bool down = mode == FE_DOWNWARD || mode == FE_TOWARDZERO;
    const float expected = std::bit_cast<float>(down ? 0x3E999999u : 0x3E99999Au);
    EXPECT_EQ(readElements<float>(floor)[0], expected) << mode;
  }
}

TEST(FakeQuant, ScopesPickTheirScales) {
  const Tensor fin = f32Tensor({3}, {1, 1, 1});
  // An input of 1 is 1 step of scale 1. At scale 0.3 it is 3.33 steps, which Floor turns into 3,
  // and at 0.7 it is 1.43 steps, which becomes 1.
  const std::vector<double> alongRow = {1, static_cast<double>(3.0f * 0.3f), static_cast<double>(0.7f)};
  // Both name the only dimension of a rank-1 tensor, so they must pick the same scales.
  for (long axis : {0L, -1L}) {
    Tensor out = quantTest::markedFloat(ElementType::f32, {3});
    ASSERT_TRUE(run(out, fin, {1.0, 0.3, 0.7}, {0, 0, 0}, {.perAxis = true, .axis = axis}).succeeded);
    EXPECT_EQ(floatElements(out), alongRow) << axis;
  }
  Tensor perTensor = quantTest::markedFloat(ElementType::f32, {3});
  ASSERT_TRUE(run(perTensor, fin, {1.0}, {0}).succeeded);
  EXPECT_EQ(floatElements(perTensor), (std::vector<double>{1, 1, 1}));
  // Along dimension 1 of [2, 3, 4]: the row (a, b) takes entry b.
  const Tensor fin3 = f32Tensor({2, 3, 4}, std::vector<double>(24, 0.4));
  // 0.4 is 0.8 steps of 0.5 and rounds to 1; it is 1.33 steps of 0.3 and also rounds to 1; it is
  // 3.2 steps of 0.125 and rounds to 3, giving 0.375.
  const double byRow[] = {0.5, static_cast<double>(0.3f), 0.375};
  for (long axis : {1L, -2L}) {
    Tensor out = quantTest::markedFloat(ElementType::f32, {2, 3, 4});
    ASSERT_TRUE(run(out, fin3, {0.5, 0.3, 0.125}, {0, 0, 0}, {.perAxis = true, .axis = axis}).succeeded);
    const std::vector<double> got = floatElements(out);
    // Dividing by 4 drops the position within a row, and the remainder by 3 is the index along
    // dimension 1. Element 17 sits at (1, 1, 1): 17 / 4 is 4, and 4 % 3 is 1.
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], byRow[(i / 4) % 3]) << i << " axis " << axis;
  }
}

TEST(FakeQuant, StridedAndSharedTensors) {
  Tensor wide = quantTest::markedFloat(ElementType::f32, {2, 6});
  // Strides and offset are in bytes: the view begins at the second float and takes every other
  // one, with 24 bytes from row to row.
  Tensor view = test::makeView(wide, {2, 3}, {24, 8}, 4);
  ASSERT_TRUE(run(view, f32Tensor({2, 3}, {1, 2, 3, 4, 5, 6}), {0.5}, {1}).succeeded);
  // The columns between the view's elements must keep the marker -99, which shows that the kernel
  // writes through the strides and nowhere else. Scale 0.5 holds whole numbers exactly, and the
  // zero point cancels, so 1 to 6 come back unchanged.
  EXPECT_EQ(floatElements(wide), (std::vector<double>{-99, 1, -99, 2, -99, 3, -99, 4, -99, 5, -99, 6}));
  // A strided fin reads the same values as a packed one.
  const Tensor source = f32Tensor({2, 6}, {0, 1.2, 0, 2.6, 0, -3.3, 0, 4.4, 0, 5.5, 0, 6.6});
  // Skips the zeros in source, so a read that ignored the strides or the offset would give
  // different results.
  const Tensor strided = test::makeView(source, {2, 3}, {24, 8}, 4);
  Tensor fromStrided = quantTest::markedFloat(ElementType::f32, {2, 3});
  Tensor fromPacked = quantTest::markedFloat(ElementType::f32, {2, 3});
  ASSERT_TRUE(run(fromStrided, strided, {0.5}, {0}, {.reciprocal = true}).succeeded);
  ASSERT_TRUE(run(fromPacked, f32Tensor({2, 3}, {1.2, 2.6, -3.3, 4.4, 5.5, 6.6}), {0.5}, {0}, {.reciprocal = true})
                  .succeeded);
  EXPECT_EQ(storageBytes(fromStrided), storageBytes(fromPacked));
  // In place: each element depends on its own input only.
  Tensor shared = f32Tensor({4}, {0.3, 0.7, 1.2, -0.8});
  // The same tensor is input and output. 0.7 is 1.4 steps, plus 0.5 makes 1.9, and Floor gives 1,
  // so 0.5 is stored; -0.8 is -1.6 steps, plus 0.5 makes -1.1, and Floor gives -2, so -1 is
  // stored.
  ASSERT_TRUE(run(shared, shared, {0.5}, {0}).succeeded);
  EXPECT_EQ(floatElements(shared), (std::vector<double>{0.5, 0.5, 1.0, -1.0}));
}

// A rank-0 output takes its own path, which uses the first scale and zero point whatever the
// scope. The tie 2.5 tells the two kinds apart, as Floor gives 3 and Nearest gives 2.
TEST(FakeQuant, RankZero) {
  for (bool reciprocal : {false, true}) {
    Tensor scalar = quantTest::markedFloat(ElementType::f32, {});
    ASSERT_TRUE(run(scalar, f32Tensor({}, {2.5}), {1.0}, {0}, {.reciprocal = reciprocal}).succeeded);
    EXPECT_EQ(floatElements(scalar), (std::vector<double>{reciprocal ? 2.0 : 3.0}));
    // A ranked fin gives its first element; per axis wants one scale.
    ASSERT_TRUE(
        run(scalar, f32Tensor({3}, {-7.2, 9, 9}), {0.5}, {0}, {.reciprocal = reciprocal, .perAxis = true, .axis = 4})
            .succeeded);
    // -7.2 / 0.5 is -14.4, which both kinds turn into -14, hence -7. Axis 4 is not refused,
    // although the output has no dimensions.
    EXPECT_EQ(floatElements(scalar), (std::vector<double>{-7.0}));
    EXPECT_EQ(run(scalar, f32Tensor({}, {1}), {1, 1}, {0, 0}, {.perAxis = true}).message,
              "Scale number must be 1 of fout axis 0");
  }
}

TEST(FakeQuant, TraceLinesOfRows) {
  std::vector<double> values(32, 0.0);
  // Element (0, 3, 7) of the [1, 4, 8] input. The one at index 5 is (0, 0, 5), and the two trace
  // points below pick exactly these.
  values[3 * 8 + 7] = 1.25;
  values[5] = -100;
  const Tensor fin = f32Tensor({1, 4, 8}, values);
  test::DefaultLoggerCapture capture;
  {
    // Stays in force until its block ends, so both kinds are traced at the same element.
    TracePoint point({0, 3, 7});
    Tensor out = quantTest::markedFloat(ElementType::f32, {1, 4, 8});
    ASSERT_TRUE(run(out, fin, {0.5}, {0}).succeeded);
    ASSERT_TRUE(run(out, fin, {0.5}, {0}, {.reciprocal = true}).succeeded);
  }
  {
    TracePoint point({0, 0, 5});
    Tensor out = quantTest::markedFloat(ElementType::f32, {1, 4, 8});
    ASSERT_TRUE(run(out, fin, {0.5}, {0}, {.narrow = true}).succeeded);
    ASSERT_TRUE(run(out, fin, {0.5}, {0}, {.reciprocal = true}).succeeded);
  }
  {
    TracePoint point({5});
    Tensor out = quantTest::markedFloat(ElementType::f16, {6});
    ASSERT_TRUE(run(out, f16Tensor({6}, {0, 0, 0, 0, 0, nan}), {0.5}, {0}).succeeded);
    // Two coordinates do not fit a rank-1 output, so the run after this adds no line to the
    // expected text.
    TracePoint wrongLength({0, 5});
    ASSERT_TRUE(run(out, f16Tensor({6}, {0, 0, 0, 0, 0, 1}), {0.5}, {0}).succeeded);
  }
  // The kinds log different moments: Floor shows the value already floored, 1.25 / 0.5 + 0.5 = 3,
  // while Nearest shows 2.5 before it is rounded to the even 2. The second line of each pair holds
  // the clamped value, so -200 appears there as -127 in the narrow range and -128 in the full one.
  EXPECT_EQ(capture.text(), "info|res[[0,3,7]] 3 = fin[[0,3,7]] 1.25 // scale 0.5 + zero 0)\n"
                            "info|fout 1.5 = fake_quantize(res 3,  scale 0.5, zero 0)\n"
                            "info|res[[0,3,7]] 2.5 = fin[[0,3,7]] 1.25 // scaleDivFactor 2 + zero 0)\n"
                            "info|fout 1 = fake_quantize(res 2,  scale 0.5, zero 0)\n"
                            "info|res[[0,0,5]] -200 = fin[[0,0,5]] -100 // scale 0.5 + zero 0)\n"
                            "info|fout -63.5 = fake_quantize(res -127,  scale 0.5, zero 0)\n"
                            "info|res[[0,0,5]] -200 = fin[[0,0,5]] -100 // scaleDivFactor 2 + zero 0)\n"
                            "info|fout -64 = fake_quantize(res -128,  scale 0.5, zero 0)\n"
                            "info|res[[5]] nan = fin[[5]] nan // scale 0.5 + zero 0)\n"
                            "info|fout nan = fake_quantize(res nan,  scale 0.5, zero 0)\n");
}

TEST(FakeQuant, TraceLinesOfRankZero) {
  // Only the point {0} selects the single element of a scalar output; another index or a second
  // coordinate must leave the log empty.
  for (const std::vector<long> &pointValue : {std::vector<long>{0}, std::vector<long>{1}, std::vector<long>{0, 0}}) {
    test::DefaultLoggerCapture capture;
    TracePoint point(pointValue);
    Tensor out = quantTest::markedFloat(ElementType::f32, {});
    ASSERT_TRUE(run(out, f32Tensor({}, {1.0}), {0.3}, {2}, {.reciprocal = true}).succeeded);
    ASSERT_TRUE(run(out, f32Tensor({}, {1.0}), {0.3}, {2}).succeeded);
    // Three lines for two calls, because the rounded value is logged by Nearest alone. Both kinds
    // reach 5: 1 / 0.3 + 2 is 5.33, and dequantizing gives (5 - 2) * 0.3 in f32, printed as
    // 0.90000004.
    const std::string expected =
        pointValue.size() == 1 && pointValue[0] == 0
            ? "info|fout(0-rank) 5 = quantize(fin(0-rank) 1,  scaleDivFactor 3.3333333, zero 2)\n"
              "info|fout(0-rank) 0.90000004 = fake_quantize(fin(0-rank) res 5,  scale 0.3, zero 2)\n"
              "info|fout(0-rank) 0.90000004 = fake_quantize(fin(0-rank) res 5,  scale 0.3, zero 2)\n"
            : "";
    EXPECT_EQ(capture.text(), expected);
  }
}

// Every one of the 72 variants, traced at one element, against its untraced
// twin.
TEST(FakeQuant, TracedRowsEqualUntracedRows) {
  // The fixed seed keeps the inputs the same from run to run, so a failing variant can be
  // repeated.
  std::mt19937 random(6161);
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  std::vector<double> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(value(random));
  values[5] = 2.5;
  const std::vector<double> scales = {0.7, 0.25, 1.3, 2.0};
  const std::vector<long> zeros = {1, -2, 0, 3};
  for (ElementType type : {ElementType::f16, ElementType::f32})
    for (long bitWidth : {8L, 16L, 32L})
      for (bool narrow : {false, true})
        for (bool reciprocal : {false, true})
          for (int scope = 0; scope < 3; ++scope) {
            // Scope 0 is per tensor and ignores the axis. Scope 1 uses axis 2, the last one, and
            // scope 2 uses axis -2, which is dimension 1 of the [2, 3, 4] shape.
            const Options o{bitWidth, narrow, reciprocal, scope > 0, scope == 1 ? 2L : -2L};
            // The number of scales has to match the chosen dimension: 1 per tensor, 4 along the
            // last axis, 3 along dimension 1.
            const std::vector<double> s(scales.begin(), scales.begin() + (scope == 0 ? 1 : (scope == 1 ? 4 : 3)));
            const std::vector<long> z(zeros.begin(), zeros.begin() + static_cast<long>(s.size()));
            const Tensor fin = quantTest::floatTensor(type, {2, 3, 4}, values);
            Tensor plain = quantTest::markedFloat(type, {2, 3, 4});
            ASSERT_TRUE(run(plain, fin, s, z, o).succeeded);
            // Opened after the untraced run, so the text it holds comes from the traced run alone.
            test::DefaultLoggerCapture capture;
            TracePoint point({1, 2, 3});
            Tensor traced = quantTest::markedFloat(type, {2, 3, 4});
            ASSERT_TRUE(run(traced, fin, s, z, o).succeeded);
            // Comparing bytes also catches a difference in the sign of a zero, which comparing
            // values would let pass.
            EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << bitWidth << narrow << reciprocal << scope;
            // Shows that the second run really took the traced rows; without it, two untraced runs
            // would agree as well.
            EXPECT_NE(capture.text(), "");
          }
}

TEST(FakeQuant, RunsByName) {
  host::HostArray fin = host::HostArray::of<float>(ElementType::f32, {3}, {2.5f, -2.5f, 100.0f});
  const std::vector<double> scales = {0.5};
  const std::vector<long> zeros = {1};
  for (bool reciprocal : {false, true}) {
    // After the arrays come the scalars in FakeQuant's own order: signed, bit width 8, not per
    // axis, axis 0, narrow range, and the rounding kind last.
    const host::HostArray out = host::runRegistered(
        "quant::fakequant",
        {fin.value(), host::array(ude::TypeTag::DoubleArray, scales), host::array(ude::TypeTag::Int64Array, zeros),
         host::boolean(true), host::int64(8), host::boolean(false), host::int64(0), host::boolean(true),
         host::boolean(reciprocal)});
    ASSERT_EQ(out.type, ElementType::f32);
    // 2.5 / 0.5 + 1 is 6 and returns to 2.5, as does the negative value by way of -4. 100 becomes
    // 201, clamps to 127 and gives (127 - 1) * 0.5 = 63. No input lands on a tie, so both kinds
    // agree.
    EXPECT_EQ(out.elements<float>(), (std::vector<float>{2.5f, -2.5f, 63.0f})) << reciprocal;
  }
}

} // namespace
} // namespace kxtl::quant
