// DequantizeV2: checks in order, the two paths, scopes, strided rows,
// tracing and the call by name.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "host_run.h"
#include "kernel_support.h"
#include "kxtl/contiguous.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {
namespace {

using native::test::makeTensor;
using native::test::readElements;
using native::test::storageBytes;
using native::test::TracePoint;

// Defaults to per-tensor mode. The vectors come by value so that cases can pass braced lists.
LogicalResult run(Tensor &fout, const Tensor &fin, std::vector<double> scales, std::vector<long> zeros,
                  bool perAxis = false, long axis = 0, std::string dtype = "") {
  return DequantizeV2(fout, fin, scales, zeros, perAxis, axis, dtype);
}

Tensor si8(std::vector<long> shape, std::vector<signed char> values) {
  return makeTensor<signed char>(shape, ElementType::si8, values);
}
// Every element starts at -7, so one the kernel leaves alone can be told from a result. An empty
// shape keeps n at 1, which gives a scalar its single element, and a zero dimension gives none.
Tensor f32(std::vector<long> shape) {
  long n = 1;
  for (long d : shape)
    n *= d;
  return makeTensor<float>(shape, ElementType::f32, std::vector<float>(static_cast<std::size_t>(n), -7.0f));
}

// Several cases break more than one rule, and the expected message shows which check comes first.
// Two scales with three zero points report the size mismatch, not the count that axis 0 needs.
// Axis messages repeat the axis as the caller gave it, so -1 stays -1 although it means axis 1.
TEST(DequantizeV2, MessagesInCheckOrder) {
  struct Case {
    std::function<LogicalResult()> call;
    std::string message;
  };
  Tensor out23 = f32({2, 3});
  const Tensor in23 = si8({2, 3}, {1, 2, 3, 4, 5, 6});
  // Its shape {6} also differs from the output's {2, 3}, so this message shows that validity is
  // tested before shape.
  Tensor invalidIn;
  invalidIn.rank = 1;
  invalidIn.shape[0] = 6;
  const Tensor in32 = si8({3, 2}, {1, 2, 3, 4, 5, 6});
  const Tensor floatIn = makeTensor<float>({2, 3}, ElementType::f32, std::vector<float>(6, 1.0f));
  Tensor intOut = makeTensor<int>({2, 3}, ElementType::si32, std::vector<int>(6, 0));
  const Tensor scalarIn = si8({}, {1});
  Tensor f16Out = makeTensor<half>({2, 3}, ElementType::f16, std::vector<half>(6));
  const std::vector<Case> cases = {
      {[&] { return run(out23, invalidIn, {1}, {0}); }, "Invalid input."},
      {[&] { return run(out23, in32, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, scalarIn, {1}, {0}); }, "Invalid tensor shape, input and output must have same shape"},
      {[&] { return run(out23, floatIn, {1}, {0}); }, "fin must be integral"},
      {[&] { return run(intOut, in23, {1}, {0}); }, "fout must be floating-point"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0, 0}, true, 0); }, "Scale and zero point size mismatch"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, true, 1); }, "Scale number must be 3 of fout axis 1"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, true, -1); }, "Scale number must be 3 of fout axis -1"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, true, 2); }, "Axis 2 out of range for fout of rank 2"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}, true, -3); }, "Axis -3 out of range for fout of rank 2"},
      {[&] { return run(out23, in23, {1, 2}, {0, 0}); }, "Scale number must be 1 in per tensor mode"},
      {[&] { return run(f16Out, in23, {1}, {0}, false, 0, "f32"); }, "output type and dtype mismatch"},
  };
  for (const Case &c : cases) {
    // Taken anew for each case, so a write to out23 is pinned to the call that made it.
    const std::vector<unsigned char> before = storageBytes(out23);
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(out23), before);
  }
}

// Types without a loop, and missing storage, are refused instead of
// stopping the process or writing through a missing buffer.
TEST(DequantizeV2, RefusesWhatItCannotCompute) {
  Tensor out = f32({2});
  const Tensor ui8In = makeTensor<unsigned char>({2}, ElementType::ui8, {1, 2});
  EXPECT_EQ(run(out, ui8In, {1}, {0}).message, "unknown element type: ui8");
  Tensor f64Out = makeTensor<double>({2}, ElementType::f64, {0, 0});
  EXPECT_EQ(run(f64Out, si8({2}, {1, 2}), {1}, {0}).message, "unknown element type: f64");
  // Neither type has a loop here, and the message names the input's type, so the input is reported
  // ahead of the output.
  const Tensor si64In = makeTensor<long>({2}, ElementType::si64, {1, 2});
  EXPECT_EQ(run(f64Out, si64In, {1}, {0}).message, "unknown element type: si64");

  // Describes two floats completely, with a byte stride of 4, but owns no buffer. Only the storage
  // check can refuse it.
  Tensor bare;
  bare.rank = 1;
  bare.shape[0] = 2;
  bare.strides[0] = 4;
  bare.type = ElementType::f32;
  EXPECT_EQ(run(bare, si8({2}, {1, 2}), {1}, {0}).message, "fin and fout must have storage");
  Tensor bareIn = bare;
  bareIn.type = ElementType::si8;
  // The stride follows the element size, one byte for si8, so the missing buffer stays the only
  // reason to refuse.
  bareIn.strides[0] = 1;
  EXPECT_EQ(run(out, bareIn, {1}, {0}).message, "fin and fout must have storage");

  // An empty input is no error and writes nothing.
  Tensor emptyOut = f32({2, 0});
  // The two scales match axis 0, whose size is 2, so the operand checks pass and the call ends at
  // the empty plan.
  const Tensor emptyIn = makeTensor<signed char>({2, 0}, ElementType::si8, {});
  EXPECT_TRUE(run(emptyOut, emptyIn, {1, 2}, {0, 0}, true, 0).succeeded);
}

// The half path rounds q to binary16 first, then subtracts zero * scale from q * scale, while the
// single path subtracts the integers first. From 2048 up binary16 holds only even integers, so
// 2049 becomes 2048. With zero 2048 and scale 1 that gives 0 instead of 1. With zero 1 and scale
// 0.5 it gives 1024 - 0.5 = 1023.5 instead of 1024.
TEST(DequantizeV2, HalfAndSinglePaths) {
  struct Case {
    ElementType in;
    int q;
    long zero;
    double scale;
    float f16Result;
    float f32Result;
  };
  const Case cases[] = {
      {ElementType::si32, 2049, 2048, 1.0, 0.0f, 1.0f},
      {ElementType::si16, 2049, 1, 0.5, 1023.5f, 1024.0f},
      {ElementType::si16, 3, 0, 0.75, 2.25f, 2.25f},       // single path: 0.75 is no power of two
      {ElementType::si8, 100, 3, 0.5, 48.5f, 48.5f},
      {ElementType::si8, 10, 0, 0.1, static_cast<float>(half(1.0f)), 1.0f}, // 0.1 is not exact: single path
  };
  for (const Case &c : cases) {
    Tensor fin;
    if (c.in == ElementType::si8)
      fin = makeTensor<signed char>({1}, c.in, {static_cast<signed char>(c.q)});
    else if (c.in == ElementType::si16)
      fin = makeTensor<short>({1}, c.in, {static_cast<short>(c.q)});
    else
      fin = makeTensor<int>({1}, c.in, {c.q});
    // The same input goes to both output types. The f32 run always takes the single path, so it
    // serves as the reference for what the half path rounds away.
    Tensor out16 = makeTensor<half>({1}, ElementType::f16, {half()});
    Tensor out32 = f32({1});
    ASSERT_TRUE(run(out16, fin, {c.scale}, {c.zero}).succeeded);
    ASSERT_TRUE(run(out32, fin, {c.scale}, {c.zero}).succeeded);
    EXPECT_EQ(static_cast<float>(readElements<half>(out16)[0]), c.f16Result) << c.q << " " << c.scale;
    EXPECT_EQ(readElements<float>(out32)[0], c.f32Result) << c.q << " " << c.scale;
  }
}

TEST(DequantizeV2, ScopesPickTheirScales) {
  const Tensor fin = si8({2, 3}, {1, 2, 3, 4, 5, 6});
  Tensor out = f32({2, 3});
  // Axis -1 is the last one, so scale and zero point change with the column: in the second row 5
  // becomes (5 - 1) * 0.5 = 2 and 6 becomes (6 - 2) * 0.25 = 1.
  ASSERT_TRUE(run(out, fin, {1.0, 0.5, 0.25}, {0, 1, 2}, true, -1).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{1, 0.5f, 0.25f, 4, 2, 1}));
  // On axis 0 a whole row shares one pair: the first row is (q - 1) * 1, the second q * 0.5.
  ASSERT_TRUE(run(out, fin, {1.0, 0.5}, {1, 0}, true, 0).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{0, 1, 2, 2, 2.5f, 3}));
  // Axis 7 does not exist in a rank 2 tensor, but per-tensor mode does not use the axis, so the
  // call succeeds.
  ASSERT_TRUE(run(out, fin, {2.0}, {1}, false, 7).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{0, 2, 4, 6, 8, 10}));
}

// A rank 0 output has no axis to range-check, so per-axis mode with axis 3 passes and yields (9 -
// 1) * 0.5 = 4. The scale count still matters: two scales are refused.
TEST(DequantizeV2, RankZeroPaths) {
  Tensor out = f32({});
  ASSERT_TRUE(run(out, si8({}, {9}), {0.5}, {1}, true, 3).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{4}));
  ASSERT_FALSE(run(out, si8({}, {9}), {0.5, 1.0}, {1, 1}, true, 0).succeeded);
  // A scalar fout takes the first element of a ranked fin.
  ASSERT_TRUE(run(out, si8({3}, {5, 6, 7}), {1.0}, {0}).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{5}));
}

TEST(DequantizeV2, StridedOutputRowsMatchContiguous) {
  const Tensor fin = si8({2, 3}, {1, 2, 3, 4, 5, 6});
  Tensor wide = f32({2, 6});
  // Strides are in bytes: 24 steps over a row of six floats and 8 over two floats. The columns
  // between must keep their -7.
  Tensor view = test::makeView(wide, {2, 3}, {24, 8}, 0); // every second column
  ASSERT_TRUE(run(view, fin, {0.5}, {1}).succeeded);
  EXPECT_EQ(readElements<float>(wide),
            (std::vector<float>{0, -7, 0.5f, -7, 1, -7, 1.5f, -7, 2, -7, 2.5f, -7}));
  // Permuting the 3x2 base makes the inner stride longer than the outer one, so neighbours in a
  // row are not adjacent in memory. Reading through the view must still give row-major order.
  Tensor transposedBase = f32({3, 2});
  Tensor transposed = transposedBase.permute(std::vector<long>{1, 0});
  ASSERT_TRUE(run(transposed, fin, {0.5}, {1}).succeeded);
  EXPECT_EQ(readElements<float>(transposed), (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f}));
}

TEST(DequantizeV2, TracesOnlyTheElementAtTheTracePoint) {
  const Tensor fin = si8({2, 3}, {1, 2, 3, 4, 5, 100});
  Tensor plain16 = makeTensor<half>({2, 3}, ElementType::f16, std::vector<half>(6));
  Tensor plain32 = f32({2, 3});
  // The plain runs come before the capture and the trace point, so they log nothing into the text
  // compared below.
  ASSERT_TRUE(run(plain16, fin, {0.5}, {3}).succeeded);
  ASSERT_TRUE(run(plain32, fin, {0.5}, {3}).succeeded);
  test::DefaultLoggerCapture capture;
  {
    TracePoint point({1, 2});
    Tensor traced16 = makeTensor<half>({2, 3}, ElementType::f16, std::vector<half>(6));
    Tensor traced32 = f32({2, 3});
    ASSERT_TRUE(run(traced16, fin, {0.5}, {3}).succeeded);
    ASSERT_TRUE(run(traced32, fin, {0.5}, {3}).succeeded);
    EXPECT_EQ(storageBytes(traced16), storageBytes(plain16));
    EXPECT_EQ(storageBytes(traced32), storageBytes(plain32));
  }
  // The first four lines come from the f16 output and the last two from the f32 one. On the half
  // path each pair is the binary16 bit pattern and its value: 100 * 0.5 = 50, 3 * 0.5 = 1.5, and
  // 50 - 1.5 = 48.5. The single path logs one formula with the same result.
  EXPECT_EQ(capture.text(), "info|res(22080, 100) = cast_f16(res 100)\n"
                            "info|res(21056, 50) = res(22080, 100) * scale(14336, 0.5)\n"
                            "info|res(21008, 48.5) = res - zeroPoint(16896, 3) * scale(14336, 0.5) = "
                            "(21056, 50) - (15872, 1.5)\n"
                            "info|fout[[1,2]] = res 48.5\n"
                            "info|res 48.5 = (res 100 - zero 3) * scale 0.5\n"
                            "info|fout[[1,2]] = res 48.5\n");
  test::DefaultLoggerCapture other;
  {
    // Three coordinates cannot name an element of a rank 2 tensor, so nothing is logged, yet the
    // traced rows still run and must give the same bytes.
    TracePoint point({1, 2, 0});
    Tensor traced = f32({2, 3});
    ASSERT_TRUE(run(traced, fin, {0.5}, {3}).succeeded);
    EXPECT_EQ(storageBytes(traced), storageBytes(plain32));
  }
  EXPECT_EQ(other.text(), "");
}

// Random inputs over both paths, both outputs and every scope: the traced
// rows give the untraced results.
TEST(DequantizeV2, TracedRowsEqualUntracedRows) {
  // The fixed seed makes each run see the same values, so a failure can be repeated.
  std::mt19937 random(4659);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::vector<short> values;
  for (int i = 0; i < 60; ++i)
    values.push_back(static_cast<short>(value(random)));
  const Tensor fin = makeTensor<short>({3, 4, 5}, ElementType::si16, values);
  struct ScaleSet {
    std::vector<double> scales;
    bool perAxis;
    long axis;
  };
  // Each per-axis list is as long as its axis: 4 for axis 1, 5 for axis -1 and 3 for axis -3,
  // which is axis 0. The 0.3 stands among powers of two because the path is chosen once per call,
  // not per scale.
  const ScaleSet scopes[] = {{{0.5}, false, 0},
                          {{0.1}, false, 0},
                          {{0.5, 0.25, 2.0, 0.125}, true, 1},
                          {{0.3, 0.25, 2.0, 0.125, 4.0}, true, -1},
                          {{0.5, 0.25, 2.0}, true, -3}};
  for (const ScaleSet &scope : scopes)
    for (bool toF16 : {true, false}) {
      const std::vector<long> zeros(scope.scales.size(), 7);
      Tensor plain = toF16 ? makeTensor<half>({3, 4, 5}, ElementType::f16, std::vector<half>(60)) : f32({3, 4, 5});
      ASSERT_TRUE(run(plain, fin, scope.scales, zeros, scope.perAxis, scope.axis).succeeded);
      test::DefaultLoggerCapture capture;
      // Names the last element of the 3x4x5 tensor, so the trace must follow the coordinates to
      // the end of the final row.
      TracePoint point({2, 3, 4});
      Tensor traced = toF16 ? makeTensor<half>({3, 4, 5}, ElementType::f16, std::vector<half>(60)) : f32({3, 4, 5});
      ASSERT_TRUE(run(traced, fin, scope.scales, zeros, scope.perAxis, scope.axis).succeeded);
      // Comparing bytes rather than values also catches a changed sign of zero.
      EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << scope.scales[0] << " " << toF16;
      // Without this check the test could pass with tracing never switched on.
      EXPECT_NE(capture.text(), "");
    }
}

// A scalar has no coordinates, so the loop matches it against the single coordinate 0 and logs it
// as [[0]]. The value is (7 - 1) * 2 = 12.
TEST(DequantizeV2, RankZeroTracesAtZero) {
  test::DefaultLoggerCapture capture;
  TracePoint point({0});
  Tensor out = f32({});
  ASSERT_TRUE(run(out, si8({}, {7}), {2.0}, {1}).succeeded);
  EXPECT_EQ(capture.text(), "info|res 12 = (res 7 - zero 1) * scale 2\n"
                            "info|fout[[0]] = res 12\n");
}

// Passes the arguments as the registered function receives them, in the order of the C++ signature
// without fout. The dtype string asks for the f16 result, and axis -1 pairs each column with its
// scale: 4 becomes (4 - 2) * 0.25 = 0.5.
TEST(DequantizeV2, RunsByName) {
  host::HostArray fin = host::HostArray::of<short>(ElementType::si16, {2, 2}, {2, 4, 6, 8});
  const std::vector<double> scales = {0.5, 0.25};
  const std::vector<long> zeros = {0, 2};
  const std::string dtype = "f16";
  const host::HostArray out = host::runRegistered(
      "quant::dequantizeV2", {fin.value(), host::array(ude::TypeTag::DoubleArray, scales),
                              host::array(ude::TypeTag::Int64Array, zeros), host::boolean(true), host::int64(-1),
                              host::str(dtype)});
  // Must stop the test on a mismatch, because the next line reads the storage as half.
  ASSERT_EQ(out.type, ElementType::f16);
  const std::vector<half> values = out.elements<half>();
  std::vector<float> widened(values.begin(), values.end());
  EXPECT_EQ(widened, (std::vector<float>{1, 0.5f, 3, 1.5f}));
}

} // namespace
} // namespace kxtl::quant
