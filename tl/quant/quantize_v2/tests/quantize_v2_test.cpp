// QuantizeV2: checks in order, the three forms of arithmetic, scopes,
// strided rows, tracing, agreement of traced and untraced rows, and the
// call by name.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "host_run.h"
#include "kernel_support.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {
namespace {

using native::test::makeTensor;
using native::test::readElements;
using native::test::storageBytes;
using native::test::TracePoint;

// QuantizeV2 takes dtype by non-const reference, so the by-value parameter here gives it a string
// it can bind to while the cases pass literals. The defaults ask for one scale per tensor, the
// full integer range and no named dtype.
LogicalResult run(Tensor &fout, const Tensor &fin, std::vector<double> scales, std::vector<long> zeros,
                  bool perAxis = false, long axis = 0, bool narrow = false, std::string dtype = "") {
  return QuantizeV2(fout, fin, scales, zeros, perAxis, axis, narrow, dtype);
}

// Values are given as doubles and rounded to binary16 here, so a test value should be exact in
// half when its expected result depends on a tie.
Tensor f16(std::vector<long> shape, std::vector<double> values) {
  std::vector<half> halves;
  for (double v : values)
    halves.push_back(half(v));
  return makeTensor<half>(shape, ElementType::f16, halves);
}
// Every element starts at -99, so one the kernel leaves alone shows up in a comparison. An empty
// shape keeps n at 1, the single element of a scalar, and a zero extent gives no elements at all.
template <class T> Tensor ints(ElementType type, std::vector<long> shape) {
  long n = 1;
  for (long d : shape)
    n *= d;
  return makeTensor<T>(shape, type, std::vector<T>(static_cast<std::size_t>(n), static_cast<T>(-99)));
}

// Several cases break more than one rule, and the expected message shows which check comes first.
// Scales {1, 2} with zeros {0} in per tensor mode have both a size mismatch and a wrong scale
// count, and the mismatch is the one reported.
TEST(QuantizeV2, MessagesInCheckOrder) {
  Tensor out23 = ints<signed char>(ElementType::si8, {2, 3});
  const Tensor in23 = f16({2, 3}, {1, 2, 3, 4, 5, 6});
  // This input has a shape but is given neither element type nor data. Its shape [6] also differs
  // from [2, 3], so the case shows that validity is judged before shape.
  Tensor invalidIn;
  invalidIn.rank = 1;
  invalidIn.shape[0] = 6;
  const Tensor in32 = f16({3, 2}, {1, 2, 3, 4, 5, 6});
  const Tensor intIn = ints<signed char>(ElementType::si8, {2, 3});
  Tensor floatOut = makeTensor<float>({2, 3}, ElementType::f32, std::vector<float>(6));
  Tensor out16 = ints<short>(ElementType::si16, {2, 3});
  const Tensor scalarIn = f16({}, {1});
  struct Case {
    std::function<LogicalResult()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { return run(out23, invalidIn, {1}, {0}); }, "Invalid input."},
      {[&] { return run(out23, in32, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, scalarIn, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, intIn, {1}, {0}); }, "fin must be floating-point"},
      {[&] { return run(floatOut, in23, {1}, {0}); }, "fout must be integral"},
      {[&] { return run(out23, in23, {1, 2}, {0}); }, "Scale and zero point size mismatch"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, true, -1); }, "Scale number must be 3 of fout axis -1"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, true, 5); }, "Axis 5 out of range for fout of rank 2"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}); }, "Scale number must be 1 in per tensor mode"},
      {[&] { return run(out16, in23, {1}, {0}, false, 0, false, "si8"); }, "output type and dtype mismatch"},
  };
  for (const Case &c : cases) {
    // The bytes of out23 are taken before each call and compared after it, so a refusal that had
    // already written part of the result would fail here. Cases with another output still run the
    // comparison, but it says nothing about their own output.
    const std::vector<unsigned char> before = storageBytes(out23);
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(out23), before);
  }
  // A dtype that names no known type is not a mismatch: "si8" against an si16 output is refused
  // above, while "bogus" lets the call through.
  EXPECT_TRUE(run(out16, in23, {1}, {0}, false, 0, false, "bogus").succeeded);
}

// These operands fail on element type or storage. When input and output types are both
// unsupported, as with f64 into ui8, the output type is the one named.
TEST(QuantizeV2, RefusesWhatItCannotCompute) {
  const Tensor in = f16({2}, {1, 2});
  Tensor ui8Out = ints<unsigned char>(ElementType::ui8, {2});
  EXPECT_EQ(run(ui8Out, in, {1}, {0}).message, "unknown element type: ui8");
  Tensor out = ints<signed char>(ElementType::si8, {2});
  const Tensor f64In = makeTensor<double>({2}, ElementType::f64, {1, 2});
  EXPECT_EQ(run(out, f64In, {1}, {0}).message, "unknown element type: f64");
  EXPECT_EQ(run(ui8Out, f64In, {1}, {0}).message, "unknown element type: ui8");
  // Shape, stride and a supported type are all set, which leaves the lack of data as the only
  // reason to refuse.
  Tensor bare;
  bare.rank = 1;
  bare.shape[0] = 2;
  bare.strides[0] = 1;
  bare.type = ElementType::si8;
  EXPECT_EQ(run(bare, in, {1}, {0}).message, "fin and fout must have storage");
  // A zero extent in the middle makes the element count 0, and such a call succeeds with nothing
  // to compute.
  Tensor empty = ints<signed char>(ElementType::si8, {2, 0, 5});
  EXPECT_TRUE(run(empty, f16({2, 0, 5}, {}), {1}, {0}).succeeded);
}

// Each row gives inputs, scale, zero point and the exact integers expected. The first is 1.5 * (1
// / 0.25) + 3 = 9. Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The last row
// reaches 6.5 and 3.5 after its zero point of 1, hence 6 and 4.
TEST(QuantizeV2, WorkedExamples) {
  struct Case {
    std::vector<double> input;
    bool f32Input;
    ElementType out;
    std::vector<double> scales;
    std::vector<long> zeros;
    bool narrow;
    std::vector<long> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Half and float inputs can differ on equal numbers: 2048 + 1 stays 2048 in binary16, whose
  // spacing there is 2, but is 2049 in f32. A scale of 2^-16 has the reciprocal 65536, too large
  // for binary16, so that row goes by shift, ignores zero point 5 and saturates at 32767. The
  // narrow si8 range stops at -127 for finite input, and the result for NaN depends on the form of
  // arithmetic.
  const Case cases[] = {
      {{1.5}, false, ElementType::si8, {0.25}, {3}, false, {9}},           // binary16 scale form
      {{1.0, 2.5, 3.5, -2.5}, false, ElementType::si8, {1.0}, {0}, false, {1, 2, 4, -2}},
      {{1.0, 2.5, 3.5, -2.5}, false, ElementType::si16, {0.5}, {0}, false, {2, 5, 7, -5}},
      {{1.0}, false, ElementType::si16, {std::ldexp(1.0, -16)}, {5}, false, {32767}}, // by shift, zero ignored
      {{2048.0}, false, ElementType::si16, {1.0}, {1}, false, {2048}},
      {{2048.0}, true, ElementType::si16, {1.0}, {1}, false, {2049}},
      {{2.5, -200.0, nan}, true, ElementType::si8, {1.0}, {0}, true, {2, -127, 0}},
      {{nan}, false, ElementType::si8, {1.0}, {0}, true, {-128}},
      {{nan}, false, ElementType::si8, {0.1}, {0}, false, {0}},
      {{1.0}, false, ElementType::si8, {32768.0}, {7}, false, {0}},           // 2^-15 by shift
      {{1000.0, -1000.0}, false, ElementType::si8, {1.0}, {0}, true, {127, -127}},
      {{inf, -inf, 3.5}, true, ElementType::si32, {1.0}, {0}, false, {2147483647, -2147483647 - 1, 4}},
      {{1.0, -1.0, 0.0}, true, ElementType::si8, {0.0}, {0}, false, {127, -128, 0}},
      {{3.0}, false, ElementType::si8, {65536.0}, {0}, false, {0}},            // 65536 is infinite in f16
      {{2.75, 1.25}, false, ElementType::si32, {0.5}, {1}, false, {6, 4}},     // si32 always in f32
  };
  // Each case runs as a one-dimensional tensor with per-tensor scope, so its input count alone
  // sets the shape.
  for (const Case &c : cases) {
    const std::vector<long> shape = {static_cast<long>(c.input.size())};
    Tensor fin;
    if (c.f32Input) {
      std::vector<float> values(c.input.begin(), c.input.end());
      fin = makeTensor<float>(shape, ElementType::f32, values);
    } else {
      fin = f16(shape, c.input);
    }
    // Results of all three output types are widened to long, which lets one expected list serve
    // si8, si16 and si32 without narrowing.
    std::vector<long> got;
    if (c.out == ElementType::si8) {
      Tensor out = ints<signed char>(c.out, shape);
      ASSERT_TRUE(run(out, fin, c.scales, c.zeros, false, 0, c.narrow).succeeded);
      for (signed char v : readElements<signed char>(out))
        got.push_back(v);
    } else if (c.out == ElementType::si16) {
      Tensor out = ints<short>(c.out, shape);
      ASSERT_TRUE(run(out, fin, c.scales, c.zeros, false, 0, c.narrow).succeeded);
      for (short v : readElements<short>(out))
        got.push_back(v);
    } else {
      Tensor out = ints<int>(c.out, shape);
      ASSERT_TRUE(run(out, fin, c.scales, c.zeros, false, 0, c.narrow).succeeded);
      for (int v : readElements<int>(out))
        got.push_back(v);
    }
    EXPECT_EQ(got, c.expected) << c.input[0] << " scale " << c.scales[0];
  }
}

// One reciprocal outside the binary16 normal range puts every element on
// the shift form and drops the zero point.
TEST(QuantizeV2, ShiftFormHoldsForTheWholeCall) {
  // The reciprocal of 32768 is 2^-15, below the smallest normal binary16 value 2^-14. The first
  // column would give 13 and 16 with its zero point of 10, but the expected 3 and 6 are the bare
  // products 1.5 * 2 and 3.0 * 2. The second column rounds to 0 rather than 10 for the same
  // reason.
  const Tensor fin = f16({2, 2}, {1.5, 1.5, 3.0, 3.0});
  Tensor out = ints<signed char>(ElementType::si8, {2, 2});
  ASSERT_TRUE(run(out, fin, {0.5, 32768.0}, {10, 10}, true, 1).succeeded);
  EXPECT_EQ(readElements<signed char>(out), (std::vector<signed char>{3, 0, 6, 0}));
}

// Rounding to nearest even whatever mode the caller runs in, and the
// caller's mode in force again afterwards.
TEST(QuantizeV2, CallersRoundingModeIsKept) {
  // Each mode tried would change some element if it leaked into the kernel: toward zero turns 3.5
  // into 3, upward turns 2.5 into 3, and downward turns -2.5 into -3.
  const Tensor in16 = f16({4}, {2.5, 3.5, -2.5, 2.7});
  const Tensor in32 = makeTensor<float>({4}, ElementType::f32, {2.5f, 3.5f, -2.5f, 2.7f});
  const int saved = std::fegetround();
  for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    Tensor out16 = ints<signed char>(ElementType::si8, {4});
    Tensor out32 = ints<short>(ElementType::si16, {4});
    const LogicalResult first = run(out16, in16, {1.0}, {0});
    const LogicalResult second = run(out32, in32, {1.0}, {0});
    // The mode is read before it is restored, and restored before the assertions below. A failed
    // ASSERT leaves the test at once and would otherwise carry the changed mode into whatever runs
    // next.
    const int after = std::fegetround();
    std::fesetround(saved);
    ASSERT_TRUE(first.succeeded && second.succeeded);
    EXPECT_EQ(after, mode);
    EXPECT_EQ(readElements<signed char>(out16), (std::vector<signed char>{2, 4, -2, 3})) << mode;
    EXPECT_EQ(readElements<short>(out32), (std::vector<short>{2, 4, -2, 3})) << mode;
  }
}

// With an input of ones each result is the reciprocal of its scale plus the zero point, so the
// output shows directly which scale was used. Axis -1 repeats 1, 2, 4 along each row.
TEST(QuantizeV2, ScopesPickTheirScales) {
  const Tensor fin = f16({2, 3}, {1, 1, 1, 1, 1, 1});
  Tensor out = ints<signed char>(ElementType::si8, {2, 3});
  ASSERT_TRUE(run(out, fin, {1.0, 0.5, 0.25}, {0, 0, 0}, true, -1).succeeded);
  EXPECT_EQ(readElements<signed char>(out), (std::vector<signed char>{1, 2, 4, 1, 2, 4}));
  // Axis 0 and axis -2 are the same dimension of a rank 2 tensor, so both must give one scale to
  // each whole row.
  for (long axis : {0L, -2L}) {
    ASSERT_TRUE(run(out, fin, {1.0, 0.5}, {0, 0}, true, axis).succeeded);
    EXPECT_EQ(readElements<signed char>(out), (std::vector<signed char>{1, 1, 1, 2, 2, 2})) << axis;
  }
  // The axis is now neither first nor last, so each scale covers a run of 4 elements and the
  // pattern repeats after 12. Element 4 is [0,1,0], giving 1 * 2 + 1 = 3, and element 23 is
  // [1,2,3], giving 1 * 4 + 2 = 6.
  const Tensor fin3 = makeTensor<float>({2, 3, 4}, ElementType::f32, std::vector<float>(24, 1.0f));
  Tensor out3 = ints<short>(ElementType::si16, {2, 3, 4});
  ASSERT_TRUE(run(out3, fin3, {1.0, 0.5, 0.25}, {0, 1, 2}, true, 1).succeeded);
  const std::vector<short> values = readElements<short>(out3);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[4], 3);
  EXPECT_EQ(values[23], 6);
}

// A rank zero output accepts an input of another shape and takes only its first element, even in
// per-axis mode: 2.5 rounds to 2 and the nines are not used.
TEST(QuantizeV2, RankZeroAndStridedOutput) {
  Tensor scalar = ints<signed char>(ElementType::si8, {});
  ASSERT_TRUE(run(scalar, f16({4}, {2.5, 9, 9, 9}), {1.0}, {0}, true, 0).succeeded);
  EXPECT_EQ(readElements<signed char>(scalar), (std::vector<signed char>{2}));

  // The view starts at offset 1 with strides 6 and 2, so it covers the odd positions of the 12
  // bytes. The results are 2x + 1, from 3 to 13, and the -99 kept at even positions shows that the
  // kernel writes nothing between the view's elements.
  Tensor wide = ints<signed char>(ElementType::si8, {2, 6});
  Tensor view = test::makeView(wide, {2, 3}, {6, 2}, 1);
  ASSERT_TRUE(run(view, f16({2, 3}, {1, 2, 3, 4, 5, 6}), {0.5}, {1}).succeeded);
  EXPECT_EQ(readElements<signed char>(wide),
            (std::vector<signed char>{-99, 3, -99, 5, -99, 7, -99, 9, -99, 11, -99, 13}));
}

// The untraced and traced instances must produce identical bytes for both input types, both ranges
// and three scale sets. The fixed seed keeps the inputs the same from run to run on a given
// library.
TEST(QuantizeV2, TracedRowsEqualUntracedRows) {
  std::mt19937 random(5959);
  std::uniform_real_distribution<float> value(-400.0f, 400.0f);
  std::vector<half> halves;
  std::vector<float> floats;
  for (int i = 0; i < 60; ++i) {
    floats.push_back(value(random));
    halves.push_back(half(floats.back()));
  }
  const Tensor in16 = makeTensor<half>({3, 4, 5}, ElementType::f16, halves);
  const Tensor in32 = makeTensor<float>({3, 4, 5}, ElementType::f32, floats);
  // Two sets have reciprocals in the normal range of binary16, one of them mostly inexact. In the
  // third, 2^-20 has the reciprocal 2^20, beyond the largest half, which puts half inputs on the
  // shift form.
  const std::vector<std::vector<double>> scaleSets = {{0.5, 0.25, 2.0, 0.125}, {0.3, 0.7, 1.1, 2.0},
                                                      {std::ldexp(1.0, -20), 1.0, 0.5, 4.0}};
  for (const Tensor *fin : {&in16, &in32})
    for (const std::vector<double> &scales : scaleSets)
      for (bool narrow : {false, true}) {
        // The plain runs come before the trace point is set. Axis 1 and axis -2 name the same
        // dimension of extent 4, matching the four scales.
        Tensor plain8 = ints<signed char>(ElementType::si8, {3, 4, 5});
        Tensor plain16 = ints<short>(ElementType::si16, {3, 4, 5});
        ASSERT_TRUE(run(plain8, *fin, scales, {1, -2, 3, 0}, true, 1, narrow).succeeded);
        ASSERT_TRUE(run(plain16, *fin, scales, {1, -2, 3, 0}, true, -2, narrow).succeeded);
        test::DefaultLoggerCapture capture;
        TracePoint point({2, 3, 4});
        Tensor traced8 = ints<signed char>(ElementType::si8, {3, 4, 5});
        Tensor traced16 = ints<short>(ElementType::si16, {3, 4, 5});
        ASSERT_TRUE(run(traced8, *fin, scales, {1, -2, 3, 0}, true, 1, narrow).succeeded);
        ASSERT_TRUE(run(traced16, *fin, scales, {1, -2, 3, 0}, true, -2, narrow).succeeded);
        EXPECT_EQ(storageBytes(traced8), storageBytes(plain8));
        EXPECT_EQ(storageBytes(traced16), storageBytes(plain16));
        // Some trace output must exist, since otherwise the equality above might only compare two
        // untraced runs.
        EXPECT_NE(capture.text(), "");
      }
}

// The captured text is compared character by character, so a change to a trace format has to be
// made here too. Only element [1,1] is traced, once for each of the two calls.
TEST(QuantizeV2, TraceLinesOfTheTracedElement) {
  const Tensor fin = f16({2, 2}, {0, 0, 0, 1.5});
  test::DefaultLoggerCapture capture;
  {
    TracePoint point({1, 1});
    Tensor out = ints<signed char>(ElementType::si8, {2, 2});
    ASSERT_TRUE(run(out, fin, {0.25}, {0}).succeeded);
    EXPECT_EQ(readElements<signed char>(out), (std::vector<signed char>{0, 0, 0, 6}));
    Tensor byShift = ints<signed char>(ElementType::si8, {2, 2});
    // The reciprocal of 65536 is 2^-16, below the normal binary16 range, so this call takes the
    // other form of arithmetic. The traced element lies in row 1 and uses the second scale: 1.5 *
    // 2^-16 is about 2.29e-05 and rounds to 0.
    ASSERT_TRUE(run(byShift, fin, {0.25, 65536.0}, {0, 0}, true, 0).succeeded);
  }
  // The product line of the first call prints binary16 bit patterns beside the values: 15872 is
  // 0x3E00 or 1.5, 17408 is 0x4400 or 4, and 17920 is 0x4600 or 6.
  EXPECT_EQ(capture.text(), "info|scaleDivFactor 4 = 1.0 / scale 0.25\n"
                            "info|res 1.5 = fin[[1,1]]\n"
                            "info|res(17920, 6) = res(15872, 1.5) * scaleDivFactor(17408, 4)\n"
                            "info|res 6 = nearbyintf(res 6)\n"
                            "info|res 6 = clamp(res 6, minThresh -128, maxThresh 127)\n"
                            "info|fout[[1,1]] = res 6\n"
                            "info|scaleDivFactor 1.52587890625e-05 = 1.0 / scale 65536\n"
                            "info|res 1.5 = fin[[1,1]]\n"
                            "info|res 2.2888184e-05 = vi 1.5 * scaleDivFactor 1.5258789e-05 + zero 0)\n"
                            "info|res 0 = nearbyintf(res 2.2888184e-05)\n"
                            "info|res 0 = clamp(res 0, minThresh -128, maxThresh 127)\n"
                            "info|fout[[1,1]] = res 0\n");
}

// A scalar is traced as if it were element 0 of a one-dimensional tensor, so only the point {0}
// logs. Points {1} and {0, 0} leave the log empty, and the result is 2 in all three cases.
TEST(QuantizeV2, RankZeroTracesAtZeroOnly) {
  for (const std::vector<long> &pointValue : {std::vector<long>{0}, std::vector<long>{1}, std::vector<long>{0, 0}}) {
    test::DefaultLoggerCapture capture;
    TracePoint point(pointValue);
    Tensor out = ints<signed char>(ElementType::si8, {});
    const Tensor fin = makeTensor<float>({}, ElementType::f32, {2.5f});
    ASSERT_TRUE(run(out, fin, {1.0}, {0}).succeeded);
    EXPECT_EQ(readElements<signed char>(out), (std::vector<signed char>{2}));
    const std::string expected = pointValue.size() == 1 && pointValue[0] == 0
                                     ? "info|scaleDivFactor 1 = 1.0 / scale 1\n"
                                       "info|res 2.5 = fin[[0]]\n"
                                       "info|res 2.5 = vi 2.5 * scaleDivFactor 1 + zero 0)\n"
                                       "info|res 2 = nearbyintf(res 2.5)\n"
                                       "info|res 2 = clamp(res 2, minThresh -128, maxThresh 127)\n"
                                       "info|fout[[0]] = res 2\n"
                                     : "";
    EXPECT_EQ(capture.text(), expected);
  }
}

// The call goes through the registered name with no output passed in, and the result comes back as
// si16, the type named by dtype. Each value is 2x + 1: 1.5 gives 4, -2.5 gives -4 and 100 gives
// 201, which would not fit in si8.
TEST(QuantizeV2, RunsByName) {
  host::HostArray fin = host::HostArray::of<float>(ElementType::f32, {3}, {1.5f, -2.5f, 100.0f});
  const std::vector<double> scales = {0.5};
  const std::vector<long> zeros = {1};
  const std::string dtype = "si16";
  const host::HostArray out = host::runRegistered(
      "quant::quantizeV2", {fin.value(), host::array(ude::TypeTag::DoubleArray, scales),
                            host::array(ude::TypeTag::Int64Array, zeros), host::boolean(false), host::int64(0),
                            host::boolean(false), host::str(dtype)});
  ASSERT_EQ(out.type, ElementType::si16);
  EXPECT_EQ(out.elements<short>(), (std::vector<short>{4, -4, 201}));
}

} // namespace
} // namespace kxtl::quant
