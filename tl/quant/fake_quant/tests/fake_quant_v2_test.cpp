// FakeQuantV2: checks in order, the quantize paths with both dequantize
// forms, saturation, scopes, strided rows, the rank-0 path, trace lines,
// agreement of traced and untraced rows, and the call by name.
#include <gtest/gtest.h>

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
using quantTest::floatTensor;

// NaN and the infinities are inputs in WorkedExamples, where the answer depends on the path taken:
// an infinity saturates to a range limit, while a NaN has no nearest integer and each path settles
// it differently.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The sweep in TracedRowsEqualUntracedRows fills the first four fields by position, so bitWidth,
// narrow, perAxis and axis must keep this order. Designated initializers also have to follow
// declaration order, as in {.bitWidth = 16, .narrow = true}.
struct Options {
  long bitWidth = 8;
  bool narrow = false;
  bool perAxis = false;
  // A negative value counts from the end: for shape {2, 3}, -1 means the dimension of length 3 and
  // -2 the one of length 2.
  long axis = 0;
  // Names the expected type of fout. With an f16 output, "f32" is refused as a mismatch and "f16"
  // passes.
  std::string dtype{};
  bool isSigned = true;
};

// Spreads Options into the positional arguments of FakeQuantV2, whose order differs from the field
// order: isSigned comes first and narrow follows axis. Several neighbours convert silently between
// bool and long, so a swapped pair would still compile.
LogicalResult run(Tensor &fout, const Tensor &fin, std::vector<double> scales, std::vector<long> zeros,
                  Options o = {}) {
  return FakeQuantV2(fout, fin, scales, zeros, o.isSigned, o.bitWidth, o.perAxis, o.axis, o.narrow, o.dtype);
}

// Several rows break two rules at once, and the message that comes back shows which check runs
// first. Reordering the checks in the kernel therefore fails here even if each single check still
// works.
TEST(FakeQuantV2, MessagesInCheckOrder) {
  Tensor out23 = quantTest::markedFloat(ElementType::f16, {2, 3});
  const Tensor in23 = f32Tensor({2, 3}, {1, 2, 3, 4, 5, 6});
  // Has a rank and a length but no type, strides or storage. Its shape also differs from {2, 3},
  // so getting "Invalid input." shows that validity is tested before shape.
  Tensor invalidIn;
  invalidIn.rank = 1;
  invalidIn.shape[0] = 6;
  // Holds six elements like out23, so a check that compared element counts alone would let it
  // through.
  const Tensor in32 = f32Tensor({3, 2}, {1, 2, 3, 4, 5, 6});
  const Tensor scalarIn = f32Tensor({}, {1});
  const Tensor intIn = makeTensor<short>({2, 3}, ElementType::si16, std::vector<short>(6));
  Tensor intOut = makeTensor<short>({2, 3}, ElementType::si16, std::vector<short>(6));
  Tensor scalarOut = quantTest::markedFloat(ElementType::f32, {});
  // The double faults are: si4x2 with isSigned false, which reports the sign; bit width 12 with
  // dtype f32, which reports the dtype; and bit width 64 with dtype "bogus", which reports the
  // width, so an unrecognised dtype name does not raise the mismatch message. Scale counts are
  // compared with the zero point count first, then with the length of the chosen axis.
  const std::vector<quantTest::Refusal> refusals = {
      {[&] { return run(out23, invalidIn, {1}, {0}); }, "Invalid input."},
      {[&] { return run(out23, in32, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, scalarIn, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(scalarOut, f32Tensor({0}, {}), {1}, {0}); },
       "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, intIn, {1}, {0}); }, "fin must be floating-point"},
      {[&] { return run(intOut, in23, {1}, {0}); }, "fout must be floating-point"},
      {[&] { return run(out23, in23, {1, 2, 3}, {0, 0}, {.perAxis = true, .axis = -1}); },
       "Scale and zero point size mismatch"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, {.perAxis = true, .axis = -1}); },
       "Scale number must be 3 of fout axis -1"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, {.perAxis = true, .axis = 7}); },
       "Axis 7 out of range for fout of rank 2"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}); }, "Scale number must be 1 in per tensor mode"},
      {[&] { return run(out23, in23, {1}, {0}, {.dtype = "si4x2", .isSigned = false}); },
       "Only supports signed fake quant"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = 12, .dtype = "f32"}); }, "output type and dtype mismatch"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = 12}); }, "Only accepts bit width among 8,16,32"},
      {[&] { return run(out23, in23, {1}, {0}, {.bitWidth = 64, .dtype = "bogus"}); },
       "Only accepts bit width among 8,16,32"},
  };
  quantTest::expectRefusals(refusals, out23);
  // The same two tensors succeed with valid arguments, so the refusals above come from the
  // argument each row changes.
  EXPECT_TRUE(run(out23, in23, {1}, {0}, {.dtype = "f16"}).succeeded);
}

// These types pass the floating-point check of the previous test but have no computation behind
// them. The message names the unsupported type, whether it belongs to the input, the output or
// both.
TEST(FakeQuantV2, RefusesWhatItCannotCompute) {
  const Tensor in = f32Tensor({2}, {1, 2});
  Tensor out = quantTest::markedFloat(ElementType::f32, {2});
  const Tensor f64In = makeTensor<double>({2}, ElementType::f64, {1, 2});
  Tensor f64Out = makeTensor<double>({2}, ElementType::f64, {0, 0});
  Tensor tf32Out = makeTensor<float>({2}, ElementType::tf32, {0, 0});
  EXPECT_EQ(run(out, f64In, {1}, {0}).message, "unknown element type: f64");
  EXPECT_EQ(run(f64Out, f64In, {1}, {0}).message, "unknown element type: f64");
  EXPECT_EQ(run(tf32Out, in, {1}, {0}).message, "unknown element type: tf32");
  // Rank, shape, strides and type are all filled in, leaving storage as the one thing absent. That
  // is why it gets the storage message and not "Invalid input.".
  Tensor bare;
  bare.rank = 1;
  bare.shape[0] = 2;
  bare.strides[0] = 4;
  bare.type = ElementType::f32;
  EXPECT_EQ(run(bare, in, {1}, {0}).message, "fin and fout must have storage");
  EXPECT_EQ(run(out, bare, {1}, {0}).message, "fin and fout must have storage");
  // A zero-length dimension leaves nothing to compute, and the call succeeds even though input and
  // output differ in type.
  Tensor empty = f32Tensor({3, 0}, {});
  EXPECT_TRUE(run(empty, f16Tensor({3, 0}, {}), {1}, {0}).succeeded);
}

// One row per case; fout's type picks the dequantize form with the scales.
TEST(FakeQuantV2, WorkedExamples) {
  struct Case {
    // The pair selects the path. An f16 input at 8 or 16 bits quantizes in binary16, while an f32
    // input, or a width of 32, goes through f32. An f16 output dequantizes in binary16.
    ElementType in, out;
    // Ties go to the even integer: at scale 0.5, 1.25 becomes 2.5, then 2, then 1, while 1.75
    // becomes 3.5, then 4, then 2.
    std::vector<double> input;
    // A power of two with an f16 input and 16 bits is applied as a shift: 0.25 at 2^-16 gives
    // 16384, and 1.0 at 2^-20 saturates at 32767. A scale of 0 makes the factor infinite, so 1 and
    // -1 hit the limits and are then multiplied by 0.
    double scale;
    // Normally added after scaling and subtracted again, so it cancels unless something saturates
    // or rounds. In f32, 16777216 + 1 rounds back to 16777216, and subtracting 1 leaves 16777215.
    // On the shift path it is not added: 16384 - 5 gives 16379.
    long zero;
    // The narrow range drops the lowest integer: -65 / 0.5 = -130 clamps to -127 and yields -63.5,
    // where the full range clamps to -128 and yields -64. A NaN on the 8-bit binary16 path ignores
    // this and still gives -128, so (-128 - 3) * 0.5 = -65.5.
    Options options;
    // An f16 output can overflow inside the dequantize: 100 at scale 2^-10 quantizes to 102400,
    // which is already infinite in binary16, although the final product would be 100.
    std::vector<double> expected;
  };
  const Case cases[] = {
      {ElementType::f32, ElementType::f32, {1.25, 1.75, -1.25}, 0.5, 0, {}, {1, 2, -1}},
      {ElementType::f16, ElementType::f16, {1.25, 1.75, -1.25}, 0.5, 0, {}, {1, 2, -1}},
      {ElementType::f32, ElementType::f32, {-65, inf, -inf}, 0.5, 0, {.narrow = true}, {-63.5, 63.5, -63.5}},
      {ElementType::f32, ElementType::f32, {-65, inf, -inf}, 0.5, 0, {}, {-64, 63.5, -64}},
      {ElementType::f32, ElementType::f32, {100}, 0.5, 0, {.narrow = true}, {63.5}},
      {ElementType::f32, ElementType::f32, {-40000}, 1.0, 0, {.bitWidth = 16, .narrow = true}, {-32767}},
      // NaN: 0 on the f32 path, the type minimum on the binary16 paths.
      {ElementType::f32, ElementType::f32, {nan}, 0.5, 3, {}, {-1.5}},
      {ElementType::f16, ElementType::f32, {nan}, 0.5, 3, {.bitWidth = 32}, {-1.5}},
      {ElementType::f16, ElementType::f32, {nan}, 0.5, 3, {.narrow = true}, {-65.5}},
      // By shift: the zero point takes part in the dequantize only.
      {ElementType::f16, ElementType::f32, {0.25}, std::ldexp(1.0, -16), 5, {.bitWidth = 16},
       {16379.0 / 65536.0}},
      {ElementType::f16, ElementType::f32, {1.0}, std::ldexp(1.0, -20), 0, {.bitWidth = 16}, {32767.0 / 1048576.0}},
      {ElementType::f16, ElementType::f32, {1.0}, std::ldexp(1.0, 20), 0, {.bitWidth = 16}, {0}},
      // Binary16 dequantize: 3 * scale rounds in binary16 before the difference.
      {ElementType::f16, ElementType::f16, {0.2}, 0.0999755859375, 1, {}, {0.1998291015625}},
      {ElementType::f16, ElementType::f32, {0.2}, 0.0999755859375, 1, {}, {0.199951171875}},
      {ElementType::f32, ElementType::f16, {130048}, 1024.0, 0, {}, {inf}},
      {ElementType::f32, ElementType::f16, {100}, std::ldexp(1.0, -10), 0, {.bitWidth = 32}, {inf}},
      {ElementType::f32, ElementType::f16, {100000}, 0.1, 0, {.bitWidth = 32}, {inf}},
      {ElementType::f32, ElementType::f32, {3e9, 16777216}, 1.0, 1, {.bitWidth = 32}, {2147483648.0, 16777215}},
      {ElementType::f32, ElementType::f32, {inf, -inf, 2147483520}, 1.0, 0, {.bitWidth = 32, .narrow = true},
       {2147483648.0, -2147483648.0, 2147483520.0}},
      {ElementType::f32, ElementType::f32, {0}, 1.0, 16777217, {.bitWidth = 32}, {0}},
      {ElementType::f32, ElementType::f32, {1, -1, 0}, 0.0, 0, {}, {0, -0.0, 0}},
  };
  // Each case is a rank-1 tensor with one scale and one zero point, written into a freshly marked
  // output so that no value carries over from the case before.
  for (const Case &c : cases) {
    const std::vector<long> shape = {static_cast<long>(c.input.size())};
    Tensor out = quantTest::markedFloat(c.out, shape);
    ASSERT_TRUE(run(out, floatTensor(c.in, shape, c.input), {c.scale}, {c.zero}, c.options).succeeded);
    const std::vector<double> got = floatElements(out);
    EXPECT_TRUE(quantTest::sameDoubles(got, c.expected))
        << c.input[0] << " scale " << c.scale << " got " << got[0] << " expected " << c.expected[0];
  }
}

TEST(FakeQuantV2, SaturatedSi16GrowsInBinary16Dequantize) {
  // si16 binary16 dequantize: 32767 becomes 32768 in binary16.
  Tensor out = quantTest::markedFloat(ElementType::f16, {1});
  // 60000 is exact in binary16 and clamps to 32767. Between 16384 and 32768 binary16 steps by 16,
  // so the nearest value is 32768, and the scale of 1.0 keeps it.
  ASSERT_TRUE(run(out, f16Tensor({1}, {60000}), {1.0}, {0}, {.bitWidth = 16}).succeeded);
  EXPECT_EQ(floatElements(out), (std::vector<double>{32768}));
}

// The kernel must round ties to even whatever mode the caller has set, and leave that mode in
// place. The inputs are exact in both types, so building them under a changed mode does not alter
// them.
TEST(FakeQuantV2, CallersRoundingModeIsKept) {
  const int saved = std::fegetround();
  // Each mode would spoil at least one element if it leaked into the rounding: upward takes 2.5 to
  // 3 and gives 1.5 in place of 1, while downward and toward zero take 3.5 to 3 and give 1.5 in
  // place of 2.
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    Tensor out16 = quantTest::markedFloat(ElementType::f16, {3});
    Tensor out32 = quantTest::markedFloat(ElementType::f32, {3});
    const LogicalResult first = run(out16, f16Tensor({3}, {1.25, 1.75, -1.25}), {0.5}, {0});
    const LogicalResult second = run(out32, f32Tensor({3}, {1.25, 1.75, -1.25}), {0.5}, {0});
    const int after = std::fegetround();
    // Must come after the mode is read and before the assertions: a failing ASSERT returns at once
    // and would leave the changed mode to later tests.
    std::fesetround(saved);
    ASSERT_TRUE(first.succeeded && second.succeeded);
    EXPECT_EQ(after, mode);
    EXPECT_EQ(floatElements(out16), (std::vector<double>{1, 2, -1})) << mode;
    EXPECT_EQ(floatElements(out32), (std::vector<double>{1, 2, -1})) << mode;
  }
}

// With an input of ones, the result reveals which scale was used: 1 / 0.3 rounds to 3 and returns
// 3 * 0.3, while 1 / 0.7 rounds to 1 and returns 0.7.
TEST(FakeQuantV2, ScopesPickTheirScales) {
  const Tensor fin = f32Tensor({2, 3}, {1, 1, 1, 1, 1, 1});
  Tensor out = quantTest::markedFloat(ElementType::f32, {2, 3});
  ASSERT_TRUE(run(out, fin, {1.0, 0.3, 0.7}, {0, 0, 0}, {.perAxis = true, .axis = -1}).succeeded);
  // Computed in float, as the f32 path does. A double product would differ in the low bits and
  // fail the exact comparison.
  const double third = static_cast<double>(3.0f * 0.3f);
  const double seventh = static_cast<double>(0.7f);
  EXPECT_EQ(floatElements(out), (std::vector<double>{1, third, seventh, 1, third, seventh}));
  // Both values name the dimension of length 2, so each row of three takes one scale.
  for (long axis : {0L, -2L}) {
    ASSERT_TRUE(run(out, fin, {1.0, 0.3}, {0, 0}, {.perAxis = true, .axis = axis}).succeeded);
    EXPECT_EQ(floatElements(out), (std::vector<double>{1, 1, 1, third, third, third})) << axis;
  }
  ASSERT_TRUE(run(out, fin, {0.3}, {0}).succeeded);
  EXPECT_EQ(floatElements(out), std::vector<double>(6, third));
  // [2, 3, 4] along dimension 1: the row [a, b] takes entry b.
  const Tensor fin3 = f32Tensor({2, 3, 4}, std::vector<double>(24, 1.0));
  Tensor out3 = quantTest::markedFloat(ElementType::f32, {2, 3, 4});
  ASSERT_TRUE(run(out3, fin3, {1.0, 0.3, 0.7}, {0, 0, 0}, {.perAxis = true, .axis = 1}).succeeded);
  const std::vector<double> got = floatElements(out3);
  // Flat indices 0, 4 and 23 are [0, 0, 0], [0, 1, 0] and [1, 2, 3], so they take scale entries 0,
  // 1 and 2.
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[4], third);
  EXPECT_EQ(got[23], seventh);
}

TEST(FakeQuantV2, RankZeroAndStridedOutput) {
  Tensor scalar = quantTest::markedFloat(ElementType::f16, {});
  // A rank-0 output takes the first input element, here 2.5, which rounds to 2. The per-axis
  // request with axis 3 is not refused, although a rank-0 tensor has no such dimension.
  ASSERT_TRUE(run(scalar, f32Tensor({3}, {2.5, 9, 9}), {1.0}, {0}, {.perAxis = true, .axis = 3}).succeeded);
  EXPECT_EQ(floatElements(scalar), (std::vector<double>{2}));

  Tensor wide = quantTest::markedFloat(ElementType::f16, {2, 6});
  // Strides and offset are in bytes: element [i, j] sits at 2 + 12i + 4j, which selects columns 1,
  // 3 and 5 of each row of six halves. The -99 marks in the other columns must survive, so a write
  // that ignores the stride shows up.
  Tensor view = test::makeView(wide, {2, 3}, {12, 4}, 2);
  ASSERT_TRUE(run(view, f16Tensor({2, 3}, {1, 2, 3, 4, 5, 6}), {0.5}, {1}).succeeded);
  EXPECT_EQ(floatElements(wide), (std::vector<double>{-99, 1, -99, 2, -99, 3, -99, 4, -99, 5, -99, 6}));
}

// Each TracePoint lives in its own block, so the second run is traced at its own point alone,
// while the capture outlives both and collects their lines in one text.
TEST(FakeQuantV2, TraceLinesOfTheTracedElement) {
  test::DefaultLoggerCapture capture;
  {
    TracePoint point({1, 1});
    Tensor out = quantTest::markedFloat(ElementType::f32, {2, 2});
    ASSERT_TRUE(run(out, f32Tensor({2, 2}, {0, 0, 0, 1.5}), {0.25}, {1}).succeeded);
  }
  {
    TracePoint point({0});
    Tensor out = quantTest::markedFloat(ElementType::f16, {1});
    ASSERT_TRUE(run(out, f16Tensor({1}, {0.2}), {0.0999755859375}, {1}).succeeded);
    // 0x3265 is 12901, the bit pattern printed beside 0.1998291 in the second trace, so the trace
    // is tied to the stored result.
    EXPECT_EQ(readElements<half>(out)[0].bits, 0x3265);
  }
  // The f32 run checks as 1.5 * 4 + 1 = 7, then (7 - 1) * 0.25 = 1.5. The f16 run prints bits and
  // value in pairs because each step rounds: the factor 10.0024 becomes 10, and 0.19995117 * 10
  // lies midway between two halves and goes to 2. Changing the order of operations or the number
  // format breaks this text.
  EXPECT_EQ(capture.text(),
            "info|scaleDivFactor 4 = 1.0 / scale 0.25\n"
            "info|res 1.5 = fin[[1,1]]\n"
            "info|res 7 = vi 1.5 * scaleDivFactor 4 + zero 1)\n"
            "info|res 7 = nearbyintf(res 7)\n"
            "info|res 7 = clamp(res 7, minThresh -128, maxThresh 127)\n"
            "info|res 1.5 = (res 7 - zero 1) * scale 0.25\n"
            "info|fout[[1,1]] = res 1.5\n"
            "info|scaleDivFactor 10.002442002442002 = 1.0 / scale 0.0999755859375\n"
            "info|res 0.19995117 = fin[[0]]\n"
            "info|res(16384, 2) = res(12902, 0.19995117) * scaleDivFactor(18688, 10)\n"
            "info|res(16896, 3) = res(16384, 2) + zeroPoint(15360, 1)\n"
            "info|res 3 = nearbyintf(res 3)\n"
            "info|res 3 = clamp(res 3, minThresh -128, maxThresh 127)\n"
            "info|res(16896, 3) = cast_f16(res 3)\n"
            "info|res(13516, 0.2998047) = res(16896, 3) * scale(11878, 0.099975586)\n"
            "info|res(12901, 0.1998291) = res - zeroPoint(15360, 1) * scale(11878, 0.099975586) = (13516, 0.2998047) "
            "- (11878, 0.099975586)\n"
            "info|fout[[0]] = res 0.1998291\n");
}

TEST(FakeQuantV2, RankZeroTracesAtZeroOnly) {
  // A rank-0 element answers to the point {0}. A different index or a longer point logs nothing,
  // and the result is 2 in each case.
  for (const std::vector<long> &pointValue : {std::vector<long>{0}, std::vector<long>{1}, std::vector<long>{0, 0}}) {
    test::DefaultLoggerCapture capture;
    TracePoint point(pointValue);
    Tensor out = quantTest::markedFloat(ElementType::f32, {});
    ASSERT_TRUE(run(out, f32Tensor({}, {2.5}), {1.0}, {0}).succeeded);
    EXPECT_EQ(floatElements(out), (std::vector<double>{2}));
    const std::string expected = pointValue.size() == 1 && pointValue[0] == 0
                                     ? "info|scaleDivFactor 1 = 1.0 / scale 1\n"
                                       "info|res 2.5 = fin[[0]]\n"
                                       "info|res 2.5 = vi 2.5 * scaleDivFactor 1 + zero 0)\n"
                                       "info|res 2 = nearbyintf(res 2.5)\n"
                                       "info|res 2 = clamp(res 2, minThresh -128, maxThresh 127)\n"
                                       "info|res 2 = (res 2 - zero 0) * scale 1\n"
                                       "info|fout[[0]] = res 2\n"
                                     : "";
    EXPECT_EQ(capture.text(), expected);
  }
}

// Every driver in both ranges and three scopes, traced at one element and
// with a trace point of another length, against the untraced run.
TEST(FakeQuantV2, TracedRowsEqualUntracedRows) {
  // A fixed seed repeats the engine's sequence. The distribution may differ between standard
  // libraries, which does no harm because both runs share the same input.
  std::mt19937 random(4747);
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  std::vector<double> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(value(random));
  // Four entries cover the longest axis used, and shorter scopes take a prefix. The sets hold
  // powers of two, inexact scales, and a leading 2^-20 that drives most values past the 8- and
  // 16-bit limits.
  const std::vector<std::vector<double>> scaleSets = {{0.5, 0.25, 2.0, 0.125}, {0.3, 0.7, 1.1, 2.0},
                                                      {std::ldexp(1.0, -20), 1.0, 0.5, 4.0}};
  const std::vector<long> zeros = {1, -2, 0, 3};
  for (ElementType in : {ElementType::f16, ElementType::f32})
    for (ElementType out : {ElementType::f16, ElementType::f32})
      for (long bitWidth : {8L, 16L, 32L})
        for (bool narrow : {false, true})
          for (int scope = 0; scope < 3; ++scope)
            for (const std::vector<double> &scaleSet : scaleSets) {
              // Scope 0 is per tensor, scope 1 uses the last axis and scope 2 uses axis 1.
              const Options o{bitWidth, narrow, scope > 0, scope == 1 ? -1L : 1L};
              // Must match the length of the chosen axis in {2, 3, 4}, 4 for scope 1 and 3 for
              // scope 2, or the call is refused.
              const std::size_t count = scope == 0 ? 1 : (scope == 1 ? 4 : 3);
              const std::vector<double> s(scaleSet.begin(), scaleSet.begin() + static_cast<long>(count));
              const std::vector<long> z(zeros.begin(), zeros.begin() + static_cast<long>(count));
              const Tensor fin = floatTensor(in, {2, 3, 4}, values);
              Tensor plain = quantTest::markedFloat(out, {2, 3, 4});
              // Runs before a TracePoint exists, which makes it the untraced reference.
              ASSERT_TRUE(run(plain, fin, s, z, o).succeeded);
              for (const std::vector<long> &pointValue : {std::vector<long>{1, 2, 3}, std::vector<long>{1, 2}}) {
                test::DefaultLoggerCapture capture;
                TracePoint point(pointValue);
                Tensor traced = quantTest::markedFloat(out, {2, 3, 4});
                ASSERT_TRUE(run(traced, fin, s, z, o).succeeded);
                // Comparing bytes also catches a changed zero sign or NaN pattern, which comparing
                // values would not.
                EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << bitWidth << narrow << scope;
                // Guards against a vacuous pass: the three-index point must really have logged,
                // and the two-index point must not.
                EXPECT_EQ(capture.text().empty(), pointValue.size() != 3);
              }
            }
}

// The named call takes no fout and returns one of the type given by dtype. The other arguments
// keep the order used in run. Here 1.25 gives 3.5, then 4, then 1.5; -2.5 gives -4, then -2.5; and
// 100 gives 201, which clamps to 127 and returns 126 * 0.5 = 63.
TEST(FakeQuantV2, RunsByName) {
  host::HostArray fin = host::HostArray::of<float>(ElementType::f32, {3}, {1.25f, -2.5f, 100.0f});
  const std::vector<double> scales = {0.5};
  const std::vector<long> zeros = {1};
  const std::string dtype = "f16";
  const host::HostArray out = host::runRegistered(
      "quant::fakequantV2",
      {fin.value(), host::array(ude::TypeTag::DoubleArray, scales), host::array(ude::TypeTag::Int64Array, zeros),
       host::boolean(true), host::int64(8), host::boolean(false), host::int64(0), host::boolean(true),
       host::str(dtype)});
  ASSERT_EQ(out.type, ElementType::f16);
  const std::vector<half> values = out.elements<half>();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(static_cast<float>(values[0]), 1.5f);
  EXPECT_EQ(static_cast<float>(values[1]), -2.5f);
  EXPECT_EQ(static_cast<float>(values[2]), 63.0f);
}

} // namespace
} // namespace kxtl::quant
