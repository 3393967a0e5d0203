// Qcast and Quantize: checks in order, the element table of both rounding
// kinds and ranges, scopes, rank 0, strided views, the caller's rounding
// mode, trace lines, traced rows against untraced rows, numpy cases and the
// calls by name.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/quant_test_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/quant/kernels.h"
#include "quant_common.h"

namespace kxtl::quant {
namespace {

using namespace quantTest;
using native::test::storageBytes;
using native::test::TracePoint;

const double nan = std::numeric_limits<double>::quiet_NaN();
// Used both as an input, where the result is the bound on the matching side, and negated together
// with negative scales, which swap the sides.
const double inf = std::numeric_limits<double>::infinity();

// Calls are built so that the expected message identifies the check that refused them, and
// arguments with two defects settle which check runs first. The output must keep its bytes through
// each refusal.
TEST(Qcast, MessagesInCheckOrder) {
  Tensor out = filled<signed char>(ElementType::si8, {2, 3}, -99);
  const Tensor in = f16Tensor({2, 3}, {1, 2, 3, 4, 5, 6});
  // Has a shape but is given no type or storage. The shape {3, 2} is wrong for out as well, so
  // "Invalid input." must come before the shape message.
  Tensor invalidIn;
  invalidIn.rank = 2;
  invalidIn.shape[0] = 3;
  invalidIn.shape[1] = 2;
  const Tensor in32 = f16Tensor({3, 2}, {1, 2, 3, 4, 5, 6});
  const Tensor scalarIn = f16Tensor({}, {1});
  const Tensor intIn = filled<signed char>(ElementType::si8, {2, 3}, 1);
  Tensor floatOut = filled<float>(ElementType::f32, {2, 3}, 0.0f);
  // Differs from out in its type alone. The expected text is the one for a non-integral fout, so
  // an invalid output type is caught there and not by the input check.
  Tensor invalidOut = out;
  invalidOut.type = ElementType::invalid;
  // Everything but the storage agrees with a valid input, so the shape and type checks let it
  // pass.
  Tensor bare;
  bare.rank = 2;
  bare.shape[0] = 2;
  bare.shape[1] = 3;
  bare.type = ElementType::f16;
  Tensor scalarOut = filled<signed char>(ElementType::si8, {}, -99);
  struct Case {
    std::function<LogicalResult()> call;
    std::string message;
  };
  // The calls are deferred through lambdas that hold references to the locals above. Two scales
  // with a single zero point are refused in the same words with and without per-axis mode, so the
  // pairing check does not depend on the mode.
  const std::vector<Case> cases = {
      {[&] { return Qcast(out, invalidIn, {1}, {0}, false, 0, false, false); }, "Invalid input."},
      {[&] { return Qcast(out, in32, {1}, {0}, false, 0, false, false); },
       "Invalid tensor shape, input and output must have same shape"},
      // A scalar fin beside a ranked fout is refused before any row.
      {[&] { return Qcast(out, scalarIn, {1}, {0}, false, 0, false, false); },
       "Invalid tensor shape, input and output must have same shape"},
      {[&] { return Qcast(out, intIn, {1}, {0}, false, 0, false, false); }, "fin must be floating-point"},
      {[&] { return Qcast(floatOut, in, {1}, {0}, false, 0, false, false); }, "fout must be integral"},
      {[&] { return Qcast(invalidOut, in, {1}, {0}, false, 0, false, false); }, "fout must be integral"},
      {[&] { return Qcast(out, in, {1, 2}, {0}, false, 0, false, false); }, "Scale and zero point size mismatch"},
      {[&] { return Qcast(out, in, {1, 2}, {0}, true, 0, false, false); }, "Scale and zero point size mismatch"},
      {[&] { return Qcast(out, in, {1, 2}, {0, 0}, false, 0, false, false); },
       "Scale number must be 1 in per tensor mode"},
      {[&] { return Qcast(out, in, {1, 2}, {0, 0}, true, -1, false, false); },
       "Scale number must be 3 of fout axis -1"},
      // An axis outside -rank .. rank - 1 is refused before any row.
      {[&] { return Qcast(out, in, {1, 2}, {0, 0}, true, 2, false, false); }, "Axis 2 out of range for fout of rank 2"},
      {[&] { return Qcast(out, in, {1, 2}, {0, 0}, true, -3, false, true); },
       "Axis -3 out of range for fout of rank 2"},
      // Tensors without storage are refused before any row.
      {[&] { return Qcast(out, bare, {1}, {0}, false, 0, false, false); }, "fin and fout must have storage"},
      {[&] { return Qcast(scalarOut, f16Tensor({2, 0}, {}), {1}, {0}, false, 0, false, false); },
       "fin has no element for the rank-0 fout"},
  };
  for (const Case &c : cases) {
    // A snapshot per case, since out is shared by nearly all of them and a partial write should be
    // charged to the call that made it.
    const std::vector<unsigned char> before = storageBytes(out);
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(out), before);
  }
  // The byte of -99 in two's complement is 256 - 99 = 157 = 0x9d, so the refused rank-0 call left
  // its output alone.
  EXPECT_EQ(storageBytes(scalarOut), std::vector<unsigned char>{0x9d});
}

// ui8 is integral and f64 is floating-point, so both get past the checks on the kind of type and
// fail only when a loop for the pair is looked up.
TEST(Qcast, TypesWithoutALoopAreNamed) {
  const Tensor in = f32Tensor({2}, {1, 2});
  Tensor ui8Out = filled<unsigned char>(ElementType::ui8, {2}, 7);
  EXPECT_EQ(Qcast(ui8Out, in, {1}, {0}, false, 0, false, false).message, "unknown element type: ui8");
  Tensor out = filled<signed char>(ElementType::si8, {2}, 7);
  const Tensor f64In = makeTensor<double>({2}, ElementType::f64, {1, 2});
  EXPECT_EQ(Qcast(out, f64In, {1}, {0}, false, 0, false, false).message, "unknown element type: f64");
  // The fill value 7 has survived the refused call; a conversion would have left 1 and 2.
  EXPECT_EQ(integerElements(out), (std::vector<long>{7, 7}));
  // Even an empty pair without a loop is refused; a listed one succeeds.
  Tensor emptyUi8 = filled<unsigned char>(ElementType::ui8, {0, 3}, 0);
  EXPECT_EQ(Qcast(emptyUi8, f32Tensor({0, 3}, {}), {1}, {0}, false, 0, false, false).message,
            "unknown element type: ui8");
  // Dcast accepts an empty ui8 input, while Qcast looks up the loop first. An empty output
  // therefore succeeds only if its type pair is listed, as f32 to si8 is.
  Tensor empty = filled<signed char>(ElementType::si8, {2, 0}, 0);
  EXPECT_TRUE(Qcast(empty, f32Tensor({2, 0}, {}), {1}, {0}, false, 0, false, false).succeeded);
}

// One single-element, per-tensor conversion. The rounding kind stands before the range here, while
// Qcast takes narrow first and the rounding flag last, so the two flags must be passed by name and
// not in field order.
struct ElementCase {
  ElementType in;
  ElementType out;
  bool nearest;
  bool narrow;
  double x;
  double scale;
  long zero;
  long expected;
};

// Floor computes floor(x / scale + zero + 0.5); Nearest computes x * (1 / scale) + zero and rounds
// ties to even. Both work in single precision and clamp afterwards. The last row runs 1.25 / 0.5 +
// 1 = 3.5, plus 0.5 gives 4.
TEST(Qcast, ElementTable) {
  const auto f16 = ElementType::f16, f32 = ElementType::f32;
  const auto si8 = ElementType::si8, si16 = ElementType::si16, si32 = ElementType::si32;
  // Floats from 2^23 up have no fraction bits, so 8388609 + 0.5 ties to the even 8388610 under
  // Floor, while Nearest adds no half and keeps 8388609. From 2^24 odd integers are lost too, so
  // zero point 2^24 + 1 acts as 2^24.
  const long two23 = 1L << 23, two24 = 1L << 24;
  // For 2.25 at scale 0.3 the quotient falls just below 7.5 and Floor gives 7, while the product
  // with the rounded reciprocal is exactly 7.5 and goes to the even 8. At scale 0, 3 / 0 is
  // infinite and clamps to 127, whereas 0 / 0, or 0 times an infinite reciprocal, is NaN and gives
  // 0.
  const ElementCase cases[] = {
      // Half up by Floor, half to even by Nearest.
      {f16, si8, false, false, 2.5, 1, 0, 3},
      {f16, si8, true, false, 2.5, 1, 0, 2},
      {f16, si8, false, false, -2.5, 1, 0, -2},
      {f16, si8, true, false, -2.5, 1, 0, -2},
      {f16, si8, false, false, -3.5, 1, 0, -3},
      {f16, si8, true, false, -3.5, 1, 0, -4},
      {f16, si8, false, false, 0.5, 1, 0, 1},
      {f16, si8, true, false, 0.5, 1, 0, 0},
      {f32, si8, true, false, 3.5, 1, 0, 4},
      // Division by the single-precision scale, against the rounded reciprocal.
      {f16, si8, false, false, 2.25, 0.3, 0, 7},
      {f16, si8, true, false, 2.25, 0.3, 0, 8},
      // The half-up addition rounds in single precision.
      {f32, si8, false, false, 0.49999997, 1, 0, 1},
      {f32, si32, false, false, static_cast<double>(two23 + 1), 1, 0, two23 + 2},
      {f32, si32, true, false, static_cast<double>(two23 + 1), 1, 0, two23 + 1},
      // The zero point is rounded to single precision.
      {f32, si32, false, false, 0, 1, two24 + 1, two24},
      {f32, si32, true, false, 0, 1, two24 + 1, two24},
      // Narrow never gives the minimum.
      {f16, si8, false, false, -200, 1, 0, -128},
      {f16, si8, false, true, -200, 1, 0, -127},
      {f16, si8, true, true, 200, 1, 0, 127},
      {f32, si8, true, true, -1000, 1, 0, -127},
      {f16, si16, false, false, -40000, 1, 0, -32768},
      {f32, si16, true, true, -40000, 1, 0, -32767},
      {f32, si32, false, false, -3.0e9, 1, 0, -2147483648L},
      {f32, si32, true, true, -3.0e9, 1, 0, -2147483647L},
      {f16, si32, false, false, 65504, 1.0 / 65536, 0, 2147483647L},
      // NaN gives 0 whatever the zero point; infinities the bounds.
      {f16, si8, false, false, nan, 1, 5, 0},
      {f32, si16, true, false, nan, 1, 5, 0},
      {f32, si8, false, false, inf, 1, 0, 127},
      {f16, si8, true, true, -inf, 1, 0, -127},
      {f32, si8, false, false, inf, -1, 0, -128},
      {f32, si8, true, false, -inf, -1, 0, 127},
      // A zero scale.
      {f32, si8, false, false, 0, 0, 0, 0},
      {f32, si8, true, false, 0, 0, 0, 0},
      {f32, si8, false, false, 3, 0, 0, 127},
      {f16, si8, true, false, -3, 0, 0, -128},
      {f16, si8, false, false, 1.25, 0.5, 1, 4},
  };
  for (const ElementCase &c : cases) {
    const Tensor fin = floatTensor(c.in, {1}, {c.x});
    // The start value 99 is expected by no row, so an element that was never stored is noticed.
    Tensor fout = integerTensor(c.out, {1}, {99});
    ASSERT_TRUE(Qcast(fout, fin, {c.scale}, {c.zero}, false, 0, c.narrow, c.nearest).succeeded);
    EXPECT_EQ(integerElements(fout), std::vector<long>{c.expected})
        << getElementTypeName(c.in) << "->" << getElementTypeName(c.out) << " x " << c.x << " scale " << c.scale
        << (c.nearest ? " Nearest" : " Floor") << (c.narrow ? " Narrow" : " Full");
  }
}

// Quantize has no rounding argument. It must match Qcast called with the last flag true, byte for
// byte, and differ from the same call with false.
TEST(Qcast, QuantizeIsQcastRoundingToNearest) {
  std::mt19937 random(6001);
  // Wide enough to reach the clamp as well: 300 / 0.25 = 1200 is far outside si8.
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  std::vector<double> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(value(random));
  // Ties of rows 2 and 3, where the kinds part ways.
  values[13] = 3.0;
  // Element 13 is in row 2 with scale 2 and zero -1: 3 / 2 - 1 = 0.5, which gives 1 by Floor and 0
  // by Nearest. Element 19 is in row 3 with scale 0.25 and zero 3: 1.5 + 3 = 4.5 gives 5 against
  // 4. Without such ties the inequality check below would rest on the random values.
  values[19] = 0.375;
  const Tensor fin = f32Tensor({4, 6}, values);
  for (bool narrow : {false, true}) {
    Tensor a = filled<signed char>(ElementType::si8, {4, 6}, 0);
    Tensor b = filled<signed char>(ElementType::si8, {4, 6}, 0);
    Tensor floor = filled<signed char>(ElementType::si8, {4, 6}, 0);
    ASSERT_TRUE(Quantize(a, fin, {0.7, 1.3, 2, 0.25}, {1, 0, -1, 3}, true, 0, narrow).succeeded);
    ASSERT_TRUE(Qcast(b, fin, {0.7, 1.3, 2, 0.25}, {1, 0, -1, 3}, true, 0, narrow, true).succeeded);
    ASSERT_TRUE(Qcast(floor, fin, {0.7, 1.3, 2, 0.25}, {1, 0, -1, 3}, true, 0, narrow, false).succeeded);
    EXPECT_EQ(storageBytes(a), storageBytes(b));
    EXPECT_NE(storageBytes(a), storageBytes(floor));
  }
}

TEST(Qcast, ScopesPickTheirScales) {
  // With each input at 1 the result is 1 / scale + zero, so the value names the scale that was
  // picked.
  const Tensor fin = f32Tensor({2, 3, 4}, std::vector<double>(24, 1.0));
  const std::vector<double> rowScales = {1.0, 0.5, 0.25, 0.125};
  // The last axis has four entries, so the scale follows i % 4. The fourth gives 1 / 0.125 + 10 =
  // 18, which also shows that the zero point moves with its scale.
  for (long axis : {2L, -1L}) {
    Tensor out = filled<short>(ElementType::si16, {2, 3, 4}, 0);
    ASSERT_TRUE(Qcast(out, fin, rowScales, {0, 0, 0, 10}, true, axis, false, false).succeeded);
    const std::vector<long> values = integerElements(out);
    for (long i = 0; i < 24; ++i)
      EXPECT_EQ(values[i], (std::vector<long>{1, 2, 4, 18})[i % 4]) << axis << " " << i;
  }
  // The middle axis holds one scale for each run of four elements: 1, 2, then 1 / 0.25 + 10 = 14,
  // starting again in the second outer block.
  for (long axis : {1L, -2L}) {
    Tensor out = filled<short>(ElementType::si16, {2, 3, 4}, 0);
    ASSERT_TRUE(Qcast(out, fin, {1.0, 0.5, 0.25}, {0, 0, 10}, true, axis, false, true).succeeded);
    const std::vector<long> values = integerElements(out);
    for (long i = 0; i < 24; ++i)
      EXPECT_EQ(values[i], (std::vector<long>{1, 2, 14})[(i / 4) % 3]) << axis << " " << i;
  }
  Tensor out = filled<short>(ElementType::si16, {2, 3, 4}, 0);
  // Axis -3 of a rank-3 tensor is axis 0. The first half gives 1 / 0.5 = 2 and the second 1 / 0.25
  // + 1 = 5, seen at the first and last elements.
  ASSERT_TRUE(Qcast(out, fin, {0.5, 0.25}, {0, 1}, true, -3, false, true).succeeded);
  EXPECT_EQ(integerElements(out)[0], 2);
  EXPECT_EQ(integerElements(out)[23], 5);
}

TEST(Qcast, RankZero) {
  // Per axis at rank 0 takes exactly one scale, whatever the axis.
  Tensor scalar = filled<signed char>(ElementType::si8, {}, 0);
  // Axis 7 is accepted since a rank-0 output has no axes to check it against. The value 2.5 is a
  // tie, so the 2 also shows that the rounding flag reaches the rank-0 path.
  ASSERT_TRUE(Qcast(scalar, f16Tensor({}, {2.5}), {1.0}, {0}, true, 7, false, true).succeeded);
  EXPECT_EQ(integerElements(scalar), std::vector<long>{2});
  EXPECT_EQ(Qcast(scalar, f16Tensor({}, {2.5}), {1.0, 1.0}, {0, 0}, true, 0, false, true).message,
            "Scale number must be 1 of fout axis 0");
  // A ranked fin gives its first element.
  ASSERT_TRUE(Qcast(scalar, f32Tensor({3}, {-7.5, 9, 9}), {0.5}, {1}, false, 0, true, false).succeeded);
  // -7.5 / 0.5 + 1 = -14 comes from the first input element; either 9 would have given 19.
  EXPECT_EQ(integerElements(scalar), std::vector<long>{-14});
}

TEST(Qcast, StridedViewsKeepTheRestOfTheStorage) {
  Tensor wide = filled<signed char>(ElementType::si8, {2, 6}, -99);
  // Strides and offset count bytes. On one-byte elements, offset 1 with steps of 6 and 2 covers
  // the odd positions of wide, two rows of three.
  Tensor view = kxtl::test::makeView(wide, {2, 3}, {6, 2}, 1);
  // The view takes the first three of every four f16 values, a row step of 8 bytes. The zeros it
  // skips would come out as 1 if they were read.
  const Tensor finWide = f16Tensor({3, 4}, {1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0});
  const Tensor finView = kxtl::test::makeView(finWide, {2, 3}, {8, 2}, 0);
  ASSERT_TRUE(Qcast(view, finView, {0.5}, {1}, false, 0, false, false).succeeded);
  // Each input is doubled and raised by 1, from 1 -> 3 to 6 -> 13, and the -99 between the results
  // shows that only view elements were written.
  EXPECT_EQ(integerElements(wide), (std::vector<long>{-99, 3, -99, 5, -99, 7, -99, 9, -99, 11, -99, 13}));
}

TEST(Qcast, CallersRoundingModeIsKept) {
  // Each value is a tie, where the rounding modes disagree: rounding upward would turn 2.5 into 3
  // and 0.5 into 1.
  const Tensor fin = f32Tensor({4}, {2.5, 3.5, -2.5, 0.5});
  // The mode belongs to the thread, not to the test, so it has to be put back for the tests that
  // follow.
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    Tensor out = filled<signed char>(ElementType::si8, {4}, 0);
    const LogicalResult result = Qcast(out, fin, {1.0}, {0}, false, 0, false, true);
    // Read before the restore below, which would otherwise hide a mode changed by Qcast.
    const int after = std::fegetround();
    // Restored before the next ASSERT, since a failing ASSERT leaves the test at once and would
    // carry the odd mode into later tests.
    std::fesetround(saved);
    ASSERT_TRUE(result.succeeded);
    EXPECT_EQ(after, mode);
    // The same half-to-even results under each mode, so Nearest cannot depend on the mode the
    // caller has set.
    EXPECT_EQ(integerElements(out), (std::vector<long>{2, 4, -2, 0})) << mode;
  }
}

TEST(Qcast, TraceLinesOfARow) {
  // Only the traced element [1,2] is nonzero, so the numbers in the log can come from no other
  // input.
  const Tensor fin = f16Tensor({2, 3}, {0, 0, 0, 0, 0, 1.25});
  test::DefaultLoggerCapture capture;
  {
    TracePoint point({1, 2});
    Tensor floor = filled<signed char>(ElementType::si8, {2, 3}, 0);
    // The traced element runs 1.25 / 0.5 + 1 = 3.5, then 3.5 + 0.5 floored is 4; the zeros give
    // just the zero point 1.
    ASSERT_TRUE(Qcast(floor, fin, {0.5}, {1}, false, 0, false, false).succeeded);
    EXPECT_EQ(integerElements(floor), (std::vector<long>{1, 1, 1, 1, 1, 4}));
    Tensor nearest = filled<short>(ElementType::si16, {2, 3}, 0);
    // Column 2 takes scale 0.4 and zero -1, so the factor is 2.5 and 1.25 * 2.5 - 1 = 2.125 rounds
    // to 2. The narrow range shows in the log as minThresh -32767.
    ASSERT_TRUE(Qcast(nearest, fin, {0.5, 0.5, 0.4}, {0, 0, -1}, true, 1, true, true).succeeded);
    EXPECT_EQ(integerElements(nearest)[5], 2);
  }
  // Three lines per call: the scaled value, the rounding, the clamp. Floor logs a division by the
  // scale and Nearest a product with scaleDivFactor. The text is matched character by character,
  // so a change of wording in the loops has to be made here too.
  EXPECT_EQ(capture.text(), "info|res[[1,2]] 3.5 = fin[[1,2]] 1.25 / scale 0.5 + zero 1)\n"
                            "info|res[[1,2]] 4 = floor)\n"
                            "info|fout[1,2] 4 = clamp(res[[1,2]] 4, maxThresh 127, minThresh -128)\n"
                            "info|res[[1,2]] 2.125 = fin[[1,2]] 1.25 * scaleDivFactor 2.5 + zero -1)\n"
                            "info|res[[1,2]] 2 = nearbyintf\n"
                            "info|fout[1,2] 2 = clamp(res[[1,2]] 2, maxThresh 32767, minThresh -32767)\n");
}

TEST(Qcast, RankZeroTracesUnderZeroOnly) {
  // Only {0} stands for the rank-0 element. Another index or a longer point must log nothing.
  for (const std::vector<long> &pointValue : {std::vector<long>{0}, std::vector<long>{1}, std::vector<long>{0, 0}}) {
    // Created anew in each round, so lines from one trace point cannot count for the next.
    test::DefaultLoggerCapture capture;
    TracePoint point(pointValue);
    Tensor nearest = filled<signed char>(ElementType::si8, {}, 0);
    ASSERT_TRUE(Qcast(nearest, f16Tensor({}, {2.5}), {1.0}, {0}, false, 0, false, true).succeeded);
    Tensor floor = filled<signed char>(ElementType::si8, {}, 0);
    // The float nearest to 0.3 is slightly larger, so the scaled value is logged as -997.99994 and
    // not -998. It rounds to -998 and the narrow range lifts it to -127.
    ASSERT_TRUE(Qcast(floor, f32Tensor({}, {-300}), {0.3}, {2}, false, 0, true, false).succeeded);
    // The stored results are the same for all three points, whether or not a line is logged.
    EXPECT_EQ(integerElements(nearest), std::vector<long>{2});
    EXPECT_EQ(integerElements(floor), std::vector<long>{-127});
    // Rank 0 has its own wording and two lines per call, with the rounded value shown inside the
    // clamp line.
    const std::string expected =
        pointValue == std::vector<long>{0}
            ? "info|res(0-rank) 2.5 = quantize(fin(0-rank) 2.5,  scaleDivFactor 1, zero 0)\n"
              "info|fout 2 = clamp-(fin(0-rank) res2, minThresh -128, maxThresh 127)\n"
              "info|fout(0-rank) -997.99994 = quantize(fin(0-rank) -300,  scale 0.3, zero 2)\n"
              "info|fout -127 = clamp-(fin(0-rank) res-998, minThresh -127, maxThresh 127)\n"
            : "";
    EXPECT_EQ(capture.text(), expected);
  }
}

// Every group, kind, range and scope: the traced twins store what the
// untraced rows store.
TEST(Qcast, TracedRowsEqualUntracedRows) {
  // A fixed seed gives the same inputs on each run, so a mismatch can be repeated.
  std::mt19937 random(6060);
  // Stays below the binary16 maximum of 65504, so f16 inputs remain finite, yet goes beyond the
  // si8 and si16 ranges so that clamping takes part.
  std::uniform_real_distribution<double> value(-50000.0, 50000.0);
  std::vector<double> values;
  for (int i = 0; i < 60; ++i)
    values.push_back(value(random));
  // Makes both sets of rows handle a NaN, which a plain cast to an integer would leave undefined.
  values[5] = nan;
  values[6] = 2.5;
  const std::vector<double> scales = {0.5, 3.0, 0.007, 250.0};
  const std::vector<long> zeros = {1, -2, 3, 0};
  for (ElementType in : {ElementType::f16, ElementType::f32})
    for (ElementType out : {ElementType::si8, ElementType::si16, ElementType::si32}) {
      const Tensor fin = floatTensor(in, {3, 4, 5}, values);
      for (int mode = 0; mode < 3; ++mode)
        for (bool narrow : {false, true})
          for (bool nearest : {false, true}) {
            const bool perAxis = mode != 0;
            // Mode 2 reaches the last axis through -1, mode 1 the middle axis; mode 0 is per
            // tensor and its axis has no bearing on the result.
            const long axis = mode == 2 ? -1 : 1;
            // One scale per entry of the chosen axis: five for the last, four for the middle, one
            // for the whole tensor. The zero points below must have the same count or Qcast
            // refuses the call.
            const std::vector<double> s = mode == 2 ? std::vector<double>{0.5, 3.0, 0.007, 250.0, 1.0}
                                          : mode == 1 ? scales
                                                      : std::vector<double>{0.3};
            const std::vector<long> z =
                mode == 2 ? std::vector<long>{1, -2, 3, 0, 4} : mode == 1 ? zeros : std::vector<long>{7};
            // Filled before the trace point is set, so it comes from the untraced rows.
            Tensor plain = integerTensor(out, {3, 4, 5}, std::vector<long>(60, 0));
            ASSERT_TRUE(Qcast(plain, fin, s, z, perAxis, axis, narrow, nearest).succeeded);
            test::DefaultLoggerCapture capture;
            // Index [2,3,4] is the last of the 60 elements, in the final row of the tensor.
            TracePoint point({2, 3, 4});
            Tensor traced = integerTensor(out, {3, 4, 5}, std::vector<long>(60, 0));
            ASSERT_TRUE(Qcast(traced, fin, s, z, perAxis, axis, narrow, nearest).succeeded);
            EXPECT_EQ(storageBytes(traced), storageBytes(plain));
            // Proves that the second run did trace; otherwise equal bytes would say nothing about
            // the traced rows.
            EXPECT_NE(capture.text().find("fout[2,3,4]"), std::string::npos);
          }
    }
}

// Here type names the integer output, since the input is f32 in each case. Inputs are kept as
// float bit patterns, which spares them a decimal conversion.
struct NumpyQuantizeCase {
  const char *type;
  bool narrow;
  double scale;
  long zero;
  std::vector<std::uint32_t> input;
  std::vector<long> expected;
};

// The numpy cases of the single-precision reciprocal path, which Nearest
// shares.
const std::vector<NumpyQuantizeCase> numpyNearestCases = {
#define KXTL_QUANTIZE_F32_CASES
#include "tests/fixtures/f32_fixture.inc"
#undef KXTL_QUANTIZE_F32_CASES
};

// Every case through the kind's f32 path.
void expectNumpyCases(const std::vector<NumpyQuantizeCase> &cases, bool useScaleDivFactor) {
  // The flag goes in as the last argument of Qcast: true multiplies by the reciprocal and rounds
  // to nearest, false divides and floors. The expected list must come from the same kind, or ties
  // would disagree.
  for (const NumpyQuantizeCase &c : cases) {
    std::vector<double> input;
    // Bits become a float and then a double, a widening that loses nothing, so the f32 tensor gets
    // back the value of the fixture.
    for (std::uint32_t bits : c.input)
      input.push_back(std::bit_cast<float>(bits));
    const long n = static_cast<long>(input.size());
    const ElementType type = parseElementType(c.type);
    Tensor fout = integerTensor(type, {n}, std::vector<long>(static_cast<std::size_t>(n), 0));
    ASSERT_TRUE(
        Qcast(fout, f32Tensor({n}, input), {c.scale}, {c.zero}, false, 0, c.narrow, useScaleDivFactor).succeeded);
    EXPECT_EQ(integerElements(fout), c.expected) << c.type << " scale " << c.scale;
  }
}

TEST(Qcast, NearestF32MatchesNumpy) {
  // A fixture that yields no cases would otherwise count as a pass.
  ASSERT_FALSE(numpyNearestCases.empty());
  expectNumpyCases(numpyNearestCases, true);
}

// The numpy cases of the Floor kind (fixtures/make_floor_fixture.py).
const std::vector<NumpyQuantizeCase> numpyFloorCases = {
#include "fixtures/floor_fixture.inc"
};

TEST(Qcast, FloorF32MatchesNumpy) {
  // Pins the number of cases, so a fixture cut short is noticed; one made with more or fewer cases
  // needs this count changed as well.
  ASSERT_EQ(numpyFloorCases.size(), 24u);
  expectNumpyCases(numpyFloorCases, false);
}

TEST(Qcast, RunsByName) {
  const std::vector<double> scales = {0.5};
  const std::vector<long> zeros = {1};
  // At scale 0.5 and zero 1 these scale to 3.5, -3.5 and 201: two ties of opposite sign and one
  // value beyond si8.
  host::HostArray fin = host::HostArray::of<float>(ElementType::f32, {3}, {1.25f, -2.25f, 100.0f});
  // After the axis come the narrow flag and then the rounding flag, the same order as in the
  // direct call.
  const host::HostArray floor = host::runRegistered(
      "quant::qcast",
      {fin.value(), host::array(ude::TypeTag::DoubleArray, scales), host::array(ude::TypeTag::Int64Array, zeros),
       host::boolean(false), host::int64(0), host::boolean(true), host::boolean(false)},
      ElementType::si8);
  ASSERT_EQ(floor.type, ElementType::si8);
  // Floor takes 3.5 to 4 and -3.5 to -3, since the half is added before flooring; 201 is clamped
  // to 127.
  EXPECT_EQ(floor.elements<signed char>(), (std::vector<signed char>{4, -3, 127}));
  // Takes one flag fewer, as the rounding kind is fixed. The si16 preset leaves room for 201.
  const host::HostArray nearest = host::runRegistered(
      "quant::quantize",
      {fin.value(), host::array(ude::TypeTag::DoubleArray, scales), host::array(ude::TypeTag::Int64Array, zeros),
       host::boolean(false), host::int64(0), host::boolean(false)},
      ElementType::si16);
  ASSERT_EQ(nearest.type, ElementType::si16);
  // Ties go to the even neighbour, so -3.5 becomes -4 here where Floor gave -3.
  EXPECT_EQ(nearest.elements<short>(), (std::vector<short>{4, -4, 201}));
}

} // namespace
} // namespace kxtl::quant
