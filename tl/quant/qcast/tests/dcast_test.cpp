// Dcast and Dequantize: checks in order, early success, the element table,
// scopes, rank 0, strided views, trace lines, traced rows against untraced
// rows, numpy cases and the calls by name.
#include <gtest/gtest.h>

#include <bit>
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

// Expected f16 result once a value passes the binary16 maximum of 65504, as 32767 * 4 = 131068
// does in the element table.
const double inf = std::numeric_limits<double>::infinity();

// Most calls spoil one argument and leave the ones checked earlier valid, so the message tells
// which check fired. Where two things are wrong at once, the expected text fixes which check comes
// first.
TEST(Dcast, MessagesInCheckOrder) {
  Tensor out = filled<float>(ElementType::f32, {2, 3}, -99.0f);
  const Tensor in = integerTensor(ElementType::si8, {2, 3}, {1, 2, 3, 4, 5, 6});
  // Carries a rank and a shape but gets no storage or type here. Its shape {6} also differs from
  // that of out, so the message "Invalid input." shows that validity is tested before shapes.
  Tensor invalidIn;
  invalidIn.rank = 1;
  invalidIn.shape[0] = 6;
  // Holds six elements like out but with the dimensions swapped, so comparing element counts alone
  // would let it through.
  const Tensor in32 = integerTensor(ElementType::si8, {3, 2}, {1, 2, 3, 4, 5, 6});
  const Tensor scalarIn = integerTensor(ElementType::si8, {}, {1});
  const Tensor floatIn = f32Tensor({2, 3}, {1, 2, 3, 4, 5, 6});
  Tensor intOut = filled<signed char>(ElementType::si8, {2, 3}, 0);
  // Matches out in shape and has a listed type, which takes it past the shape and type checks;
  // only the storage is absent.
  Tensor bare;
  bare.rank = 2;
  bare.shape[0] = 2;
  bare.shape[1] = 3;
  bare.type = ElementType::si8;
  Tensor scalarOut = filled<float>(ElementType::f32, {}, -99.0f);
  Tensor bareOut = out;
  bareOut.storage = nullptr;
  struct Case {
    std::function<LogicalResult()> call;
    std::string message;
  };
  // The lambdas capture by reference and run later in the loop, so the tensors above must outlive
  // this vector. Two scales with one zero point break both the pairing rule and the per-tensor
  // count; the pairing message has to win.
  const std::vector<Case> cases = {
      {[&] { return Dcast(out, invalidIn, {1}, {0}, false, 0); }, "Invalid input."},
      {[&] { return Dcast(out, in32, {1}, {0}, false, 0); },
       "Invalid tensor shape, input and output must have same shape"},
      // A scalar fin beside a ranked fout is refused before any row.
      {[&] { return Dequantize(out, scalarIn, {1}, {0}, false, 0); },
       "Invalid tensor shape, input and output must have same shape"},
      {[&] { return Dcast(out, floatIn, {1}, {0}, false, 0); }, "fin must be integral"},
      {[&] { return Dcast(intOut, in, {1}, {0}, false, 0); }, "fout must be floating-point"},
      {[&] { return Dcast(out, in, {1, 2}, {0}, false, 0); }, "Scale and zero point size mismatch"},
      {[&] { return Dcast(out, in, {1, 2}, {0, 0}, false, 0); }, "Scale number must be 1 in per tensor mode"},
      {[&] { return Dcast(out, in, {1, 2}, {0, 0}, true, -1); }, "Scale number must be 3 of fout axis -1"},
      {[&] { return Dcast(out, in, {1, 2}, {0, 0}, true, -3); }, "Axis -3 out of range for fout of rank 2"},
      // Tensors without storage are refused, not taken for empty ones.
      {[&] { return Dcast(out, bare, {1}, {0}, false, 0); }, "fin and fout must have storage"},
      {[&] { return Dcast(bareOut, in, {1}, {0}, false, 0); }, "fin and fout must have storage"},
      {[&] { return Dcast(scalarOut, integerTensor(ElementType::si8, {0}, {}), {1}, {0}, false, 0); },
       "fin has no element for the rank-0 fout"},
      {[&] { return Dcast(out, makeTensor<unsigned char>({2, 3}, ElementType::ui8, std::vector<unsigned char>(6)), {1},
                          {0}, false, 0); },
       "unknown element type: ui8"},
  };
  // f64 passes the floating-point check on fout and is refused only when a loop for the type pair
  // is looked up.
  Tensor f64Out = makeTensor<double>({2, 3}, ElementType::f64, std::vector<double>(6));
  EXPECT_EQ(Dcast(f64Out, in, {1}, {0}, false, 0).message, "unknown element type: f64");
  for (const Case &c : cases) {
    // Bytes are taken right before each call, so a refusal that had already written part of a row
    // to out would show in the comparison below.
    const std::vector<unsigned char> before = storageBytes(out);
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(out), before);
  }
  // An empty fin succeeds before the types are looked at.
  Tensor emptyOut = filled<float>(ElementType::f32, {2, 0}, 0.0f);
  // The same ui8 type is refused above when the tensor has elements. Success here pins the early
  // return for empty input ahead of the type lookup.
  const Tensor emptyUi8 = makeTensor<unsigned char>({2, 0}, ElementType::ui8, {});
  const LogicalResult empty = Dcast(emptyOut, emptyUi8, {1}, {0}, false, 0);
  EXPECT_TRUE(empty.succeeded);
  EXPECT_EQ(empty.message, "");
}

// One single-element, per-tensor call. Expected values are doubles, which hold every f16 and f32
// value exactly, so no tolerance is needed.
struct ElementCase {
  ElementType in;
  ElementType out;
  long q;
  double scale;
  long zero;
  double expected;
};

// The rows follow (float(q) - float(zero)) * float(scale), then a rounding to the output type: q
// 7, zero 1, scale 0.25 gives 6 * 0.25 = 1.5.
TEST(Dcast, ElementTable) {
  const auto f16 = ElementType::f16, f32 = ElementType::f32;
  const auto si8 = ElementType::si8, si16 = ElementType::si16, si32 = ElementType::si32;
  // 16777217 is 2^24 + 1 and rounds to 16777216 as a float, so subtracting zero point 1 afterwards
  // gives 16777215; subtracting as integers first would give 16777216. In binary16, 2049 lies
  // halfway between 2048 and 2050 and goes to the even 2048. With a double 0.1, 32759 would end at
  // 3275.89990234375 instead.
  const ElementCase cases[] = {
      // Input and zero point rounded to single precision apart.
      {si32, f32, 16777217, 1.0, 0, 16777216.0},
      {si32, f32, 16777217, 1.0, 1, 16777215.0},
      {si32, f16, 16777217, 1.0, 0, inf},
      {si32, f16, 16777217, 1.0, 1, inf},
      // One more rounding for binary16.
      {si16, f16, 2049, 1.0, 0, 2048.0},
      {si16, f32, 2049, 1.0, 0, 2049.0},
      {si16, f16, 32767, 4.0, 0, inf},
      // The scale takes effect as its single-precision value.
      {si16, f32, 32759, 0.1, 0, 3275.900146484375},
      {si8, f32, 7, 0.25, 1, 1.5},
      {si8, f16, -128, 0.5, 127, -127.5},
      {si32, f32, -2147483647L - 1, 1.0, 0, -2147483648.0},
  };
  for (const ElementCase &c : cases) {
    const Tensor fin = integerTensor(c.in, {1}, {c.q});
    // Starts from -99, which no row expects, so an element left unwritten fails.
    Tensor fout = floatTensor(c.out, {1}, {-99});
    ASSERT_TRUE(Dcast(fout, fin, {c.scale}, {c.zero}, false, 0).succeeded);
    EXPECT_EQ(floatElements(fout), std::vector<double>{c.expected})
        << getElementTypeName(c.in) << "->" << getElementTypeName(c.out) << " q " << c.q;
  }
}

TEST(Dcast, ScopesRankZeroAndStridedViews) {
  // Every input element is 10, so an output element depends only on which scale and zero point its
  // index picks.
  const Tensor fin = integerTensor(ElementType::si16, {2, 3, 4}, std::vector<long>(24, 10));
  // Both values name the last axis of a rank-3 tensor. Element 4 has last index 0 and gives 10 *
  // 1; element 21 has index 1 and gives (10 - 2) * 0.5 = 4; element 23 has index 3 and gives (10 -
  // 9) * 2 = 2.
  for (long axis : {2L, -1L}) {
    Tensor out = filled<float>(ElementType::f32, {2, 3, 4}, 0.0f);
    ASSERT_TRUE(Dcast(out, fin, {1.0, 0.5, 0.25, 2.0}, {0, 2, 0, 9}, true, axis).succeeded);
    EXPECT_EQ(floatElements(out)[4], 10.0);
    EXPECT_EQ(floatElements(out)[21], 4.0);
    EXPECT_EQ(floatElements(out)[23], 2.0);
  }
  // Here the scale changes every four elements, hence (i / 4) % 3 below: 10 * 1, (10 - 2) * 0.5
  // and 10 * 0.25.
  for (long axis : {1L, -2L}) {
    Tensor out = filled<half>(ElementType::f16, {2, 3, 4}, half(0.0));
    ASSERT_TRUE(Dequantize(out, fin, {1.0, 0.5, 0.25}, {0, 2, 0}, true, axis).succeeded);
    const std::vector<double> values = floatElements(out);
    for (long i = 0; i < 24; ++i)
      EXPECT_EQ(values[i], (std::vector<double>{10.0, 4.0, 2.5})[(i / 4) % 3]) << axis << " " << i;
  }
  // A rank-0 output reads the first element of a ranked input, (-5 - 1) * 0.5 = -3, and accepts
  // axis 4 although no such axis exists.
  Tensor scalar = filled<float>(ElementType::f32, {}, 0.0f);
  ASSERT_TRUE(Dcast(scalar, integerTensor(ElementType::si8, {3}, {-5, 9, 9}), {0.5}, {1}, true, 4).succeeded);
  EXPECT_EQ(floatElements(scalar), std::vector<double>{-3.0});

  Tensor wide = filled<float>(ElementType::f32, {2, 4}, -99.0f);
  // Strides and offset are in bytes: starting at byte 4 with steps of 16 and 8, the view covers
  // floats 1, 3, 5 and 7 of wide.
  Tensor view = kxtl::test::makeView(wide, {2, 2}, {16, 8}, 4);
  // The zeros sit where the input view skips, so a loop that ignored the strides would bring a 0
  // into the result.
  const Tensor finWide = integerTensor(ElementType::si32, {2, 3}, {1, 0, 2, 3, 0, 4});
  const Tensor finView = kxtl::test::makeView(finWide, {2, 2}, {12, 8}, 0);
  ASSERT_TRUE(Dcast(view, finView, {2.0}, {0}, false, 0).succeeded);
  // The doubled inputs land on the odd positions, and the -99 between them proves that the gaps
  // are not written.
  EXPECT_EQ(floatElements(wide), (std::vector<double>{-99, 2, -99, 4, -99, 6, -99, 8}));
}

TEST(Dcast, TraceLines) {
  const Tensor fin = integerTensor(ElementType::si8, {2, 3}, {0, 0, 0, 0, 0, 7});
  // Declared outside both blocks, so it gathers the lines of all four calls in call order.
  test::DefaultLoggerCapture capture;
  {
    // Selects element [1,2], the only nonzero input, which gives (7 - 1) * 0.25 = 1.5.
    TracePoint point({1, 2});
    Tensor out = filled<float>(ElementType::f32, {2, 3}, 0.0f);
    ASSERT_TRUE(Dcast(out, fin, {0.25}, {1}, false, 0).succeeded);
    EXPECT_EQ(floatElements(out)[5], 1.5);
    // A rank-0 output has no index [1,2], so this call must add no line.
    Tensor nowhere = filled<float>(ElementType::f32, {}, 0.0f);
    ASSERT_TRUE(Dcast(nowhere, integerTensor(ElementType::si8, {}, {3}), {1.0}, {0}, false, 0).succeeded);
  }
  {
    // The one-entry point {0} is what matches a rank-0 output. It does not match the rank-2 row
    // further down, which stays silent.
    TracePoint point({0});
    Tensor scalar = filled<half>(ElementType::f16, {}, half(0.0));
    ASSERT_TRUE(Dcast(scalar, integerTensor(ElementType::si16, {}, {2049}), {1.0}, {0}, true, 3).succeeded);
    Tensor row = filled<float>(ElementType::f32, {2, 3}, 0.0f);
    ASSERT_TRUE(Dcast(row, fin, {0.25}, {1}, false, 0).succeeded);
  }
  // Compared verbatim, double spaces included. The second line prints the f16 result 2048 next to
  // the input 2049, so the value shown is the one after rounding.
  EXPECT_EQ(capture.text(), "info|fout[1,2] 1.5 = dequantize(fin[[1,2]] 7,  scale 0.25, zero 1)\n"
                            "info|fout(0-rank) 2048 = dequantize(fin(0-rank) 2049,  scale 1, zero 0)\n");
}

TEST(Dcast, TracedRowsEqualUntracedRows) {
  // A fixed seed keeps the inputs the same on each run, so a failure can be reproduced.
  std::mt19937 random(6161);
  std::uniform_int_distribution<int> value(-2147483647 - 1, 2147483647);
  std::vector<long> values;
  for (int i = 0; i < 60; ++i)
    values.push_back(value(random));
  for (ElementType in : {ElementType::si8, ElementType::si16, ElementType::si32}) {
    // The wide random values are cut to the low bits of the input type so that they fit it; 300
    // would become 44 as si8.
    std::vector<long> typed = values;
    for (long &v : typed)
      v = in == ElementType::si8 ? static_cast<signed char>(v) : in == ElementType::si16 ? static_cast<short>(v) : v;
    const Tensor fin = integerTensor(in, {3, 4, 5}, typed);
    for (ElementType out : {ElementType::f16, ElementType::f32})
      for (int mode = 0; mode < 3; ++mode) {
        // Mode 0 is per tensor, mode 1 runs along axis 1 of size 4 and mode 2 along axis 2 of size
        // 5. The number of scales has to equal that size or the call is refused.
        const std::vector<double> s = mode == 2   ? std::vector<double>{0.5, 3.0, 0.007, 250.0, 1e-3}
                                      : mode == 1 ? std::vector<double>{0.5, 3.0, 0.007, 250.0}
                                                  : std::vector<double>{0.3};
        const std::vector<long> z(s.size(), 3);
        // Computed before the trace point below exists, which makes it the untraced reference.
        Tensor plain = floatTensor(out, {3, 4, 5}, std::vector<double>(60, 0));
        ASSERT_TRUE(Dcast(plain, fin, s, z, mode != 0, mode == 2 ? 2 : 1).succeeded);
        test::DefaultLoggerCapture capture;
        // The last element of a {3, 4, 5} tensor, so the trace has to be found at the end of the
        // final row.
        TracePoint point({2, 3, 4});
        Tensor traced = floatTensor(out, {3, 4, 5}, std::vector<double>(60, 0));
        ASSERT_TRUE(Dcast(traced, fin, s, z, mode != 0, mode == 2 ? 2 : 1).succeeded);
        EXPECT_EQ(storageBytes(traced), storageBytes(plain));
        // Guards the comparison above: without a trace line, two untraced runs would have been
        // compared.
        EXPECT_NE(capture.text().find("fout[2,3,4]"), std::string::npos);
      }
  }
}

// Expected results are stored as the bit patterns of floats, so they come through without any
// decimal rounding.
struct NumpyDequantizeCase {
  const char *type;
  double scale;
  long zero;
  std::vector<long> input;
  std::vector<std::uint32_t> expected;
};

// The numpy cases of the single-precision dequantize, which Dcast computes.
const std::vector<NumpyDequantizeCase> numpyCases = {
#define KXTL_DEQUANTIZE_F32_CASES
#include "tests/fixtures/f32_fixture.inc"
#undef KXTL_DEQUANTIZE_F32_CASES
};

TEST(Dcast, F32MatchesNumpy) {
  // An empty fixture would let the loop below pass without testing anything.
  ASSERT_FALSE(numpyCases.empty());
  for (const NumpyDequantizeCase &c : numpyCases) {
    const long n = static_cast<long>(c.input.size());
    const Tensor fin = integerTensor(parseElementType(c.type), {n}, c.input);
    Tensor fout = f32Tensor({n}, std::vector<double>(static_cast<std::size_t>(n), 0));
    ASSERT_TRUE(Dcast(fout, fin, {c.scale}, {c.zero}, false, 0).succeeded);
    // Comparing bits rather than floats tells -0 from 0 and lets equal NaN patterns match.
    std::vector<std::uint32_t> got;
    for (float v : readElements<float>(fout))
      got.push_back(std::bit_cast<std::uint32_t>(v));
    EXPECT_EQ(got, c.expected) << c.type << " scale " << c.scale;
  }
}

TEST(Dcast, RunsByName) {
  const std::vector<double> scales = {0.5};
  const std::vector<long> zeros = {1};
  host::HostArray fin = host::HostArray::of<short>(ElementType::si16, {3}, {3, -1, 4097});
  // The order is fin, scales, zero points, per-axis flag, axis. The registered functions take them
  // by position, so it has to match.
  const std::vector<ude::Value> inputs = {fin.value(), host::array(ude::TypeTag::DoubleArray, scales),
                                          host::array(ude::TypeTag::Int64Array, zeros), host::boolean(false),
                                          host::int64(0)};
  // dcast always gives f32; dequantize keeps a preset f16.
  const host::HostArray dcast = host::runRegistered("quant::dcast", inputs, ElementType::f16);
  ASSERT_EQ(dcast.type, ElementType::f32);
  // (3 - 1) * 0.5 = 1, (-1 - 1) * 0.5 = -1 and (4097 - 1) * 0.5 = 2048.
  EXPECT_EQ(dcast.elements<float>(), (std::vector<float>{1.0f, -1.0f, 2048.0f}));
  const host::HostArray f16 = host::runRegistered("quant::dequantize", inputs, ElementType::f16);
  ASSERT_EQ(f16.type, ElementType::f16);
  EXPECT_EQ(f16.elements<half>()[2].bits, half(2048.0).bits);
  // A preset that is not a floating-point type cannot be kept, and the result falls back to f32.
  const host::HostArray f32 = host::runRegistered("quant::dequantize", inputs, ElementType::si8);
  EXPECT_EQ(f32.type, ElementType::f32);
}

} // namespace
} // namespace kxtl::quant
