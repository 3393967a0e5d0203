/*
 * Pins the values and the exact text that the tensor comparisons, the error metrics and the
 * mismatch grid return for small hand-made tensors. A test builds its inputs, calls the function
 * and checks the result against literals or against text rebuilt by a helper. For the grid,
 * maskWith sets elements by flat index while viewLines draws the expected map from coordinates, so
 * a wrong index mapping shows as a difference. The tests share only constants and can run in any
 * order. Whole messages are compared character for character, so a change of wording or spacing in
 * a report has to be repeated here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kxtl/tensor_compare.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using ET = ElementType;
using test::makeTensor;

const float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The line drawn before each map: 81 dashes between two backslashes.
const std::string separator = "\\" + std::string(81, '-') + "\\";

// The last elements differ: index 5 of [2, 3] is 1 * 3 + 2, hence [1,2]. As the only failure it is
// first, last and largest at once, so the three coordinate lines agree.
TEST(AllIdentical, ReportWithGridOfOneDifference) {
  const Tensor cal = makeTensor<signed char>({2, 3}, ET::si8, {1, 2, 3, 4, 5, 6});
  const Tensor ref = makeTensor<signed char>({2, 3}, ET::si8, {1, 2, 3, 4, 5, 7});
  const LogicalResult result = AllIdentical(cal, ref, true);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "A total of 1/6 data are different.\n"
                            "Absolute max diff(in double): 1\n"
                            "top-left diff coord [1,2]: cal 6 vs ref 7\n"
                            "bot-right diff coord [1,2]: cal 6 vs ref 7\n"
                            "diff-max diff coord [1,2]: cal 6 vs ref 7\n"
                            "\ntensor shape(wxc): 2x3\n"
                            "'.' mean correct, 'x' mean wrong\n" +
                                separator +
                                "\n\nview: wxc -> 2x3 \n\n"
                                "   0 1 2\n"
                                "  -------\n"
                                "0| . . . |\n"
                                "1| . . x |\n"
                                "  -------\n");
  // Without showGrid the report ends after its coordinate lines, so the grid's header must be
  // absent.
  EXPECT_EQ(AllIdentical(cal, ref, false).message.find("tensor shape"), std::string::npos);
}

TEST(AllIdentical, ValuesByElementType) {
  struct Case {
    const char *name;
    Tensor cal, ref;
    bool identical;
  };
  // The last check of this test picks the ui16 row by its index 4, so a row inserted before it has
  // to move that index. The si64 value 2^40 does not fit in 32 bits and so needs the full width.
  const std::vector<Case> cases = {
      {"signed zeros f32", makeTensor<float>({2}, ET::f32, {0.0f, -0.0f}),
       makeTensor<float>({2}, ET::f32, {-0.0f, 0.0f}), true},
      {"signed zeros f16", makeTensor<half>({1}, ET::f16, {half::fromBits(0x8000)}),
       makeTensor<half>({1}, ET::f16, {half::fromBits(0)}), true},
      {"nan f32", makeTensor<float>({1}, ET::f32, {nan}), makeTensor<float>({1}, ET::f32, {nan}), false},
      {"infinities", makeTensor<float>({1}, ET::f32, {inf}), makeTensor<float>({1}, ET::f32, {inf}), true},
      {"ui16", makeTensor<unsigned short>({2}, ET::ui16, {1, 65535}),
       makeTensor<unsigned short>({2}, ET::ui16, {1, 65534}), false},
      {"si64", makeTensor<long>({1}, ET::si64, {1L << 40}), makeTensor<long>({1}, ET::si64, {1L << 40}), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AllIdentical(c.cal, c.ref, false).succeeded, c.identical) << c.name;
  // ui16 values print as unsigned numbers.
  EXPECT_NE(AllIdentical(cases[4].cal, cases[4].ref, false).message.find("cal 65535 vs ref 65534"), std::string::npos);
}

TEST(AllIdentical, EqualTensorsOfDifferentLayouts) {
  const Tensor packed = makeTensor<float>({2, 3}, ET::f32, {1, 2, 3, 4, 5, 6});
  // The same values through a transposed view of a [3, 2] buffer.
  const Tensor buffer = makeTensor<float>({3, 2}, ET::f32, {1, 4, 2, 5, 3, 6});
  // The buffer's rows are (1, 4), (2, 5) and (3, 6); with the axes swapped they read 1 2 3 and 4 5
  // 6, the packed tensor's order. A comparison by raw buffer position would already fail at the
  // second element.
  const Tensor transposed = buffer.permute(std::vector<long>{1, 0});
  EXPECT_TRUE(AllIdentical(transposed, packed, true).succeeded);
  // Success carries no text, even with showGrid set.
  EXPECT_EQ(AllIdentical(transposed, packed, true).message, "");
  EXPECT_TRUE(AllClose(packed, transposed, 0, 0, false, true).succeeded);
}

TEST(TensorComparison, ShapeAndTypeMismatches) {
  // Both hold six equal zeros, so neither the element count nor a value can tell them apart and
  // the shape check alone must refuse them. The message prints strides in bytes: 12x4 for a packed
  // f32 2x3.
  const Tensor f32a = makeTensor<float>({2, 3}, ET::f32, std::vector<float>(6));
  const Tensor f32b = makeTensor<float>({3, 2}, ET::f32, std::vector<float>(6));
  EXPECT_EQ(AllClose(f32a, f32b, 0, 0, false, false).message,
            "shape mismatch Tensor<f32,2x3,12x4> vs Tensor<f32,3x2,8x4>");
  EXPECT_EQ(AllIdentical(f32a, f32b, false).message, "shape mismatch Tensor<f32,2x3,12x4> vs Tensor<f32,3x2,8x4>");
  // The type is reported first, even when the shapes differ too.
  const Tensor si8 = makeTensor<signed char>({2, 3}, ET::si8, std::vector<signed char>(6));
  // Differs from si8 in type and in shape at once, which shows which of the two checks runs first.
  const Tensor ui8 = makeTensor<unsigned char>({3, 2}, ET::ui8, std::vector<unsigned char>(6));
  EXPECT_EQ(AllIdentical(si8, ui8, false).message, "type mismatch Tensor<si8,2x3,3x1> vs Tensor<ui8,3x2,2x1>");
  // AllClose converts: si32 against f32 of the same values.
  EXPECT_TRUE(AllClose(makeTensor<int>({2}, ET::si32, {3, -4}), makeTensor<float>({2}, ET::f32, {3, -4}), 0, 0,
                       false, false)
                  .succeeded);
}

TEST(TensorComparison, ReferenceOfFewerElementsIsAShapeMismatch) {
  // A rank-0 or untyped reference passes the shape check against any shape;
  // the comparison must not read it past its end.
  const Tensor cal = makeTensor<float>({3}, ET::f32, {1, 2, 3});
  // An empty shape holds exactly one element, against the three of cal.
  const Tensor scalar = makeTensor<float>({}, ET::f32, {1});
  EXPECT_EQ(AllClose(cal, scalar, 0, 0, false, false).message, "shape mismatch Tensor<f32,3,4> vs Tensor<f32>");
  EXPECT_EQ(AllIdentical(cal, scalar, false).message, "shape mismatch Tensor<f32,3,4> vs Tensor<f32>");
  Tensor untyped = makeTensor<float>({3}, ET::f32, {1, 2, 3});
  // The bytes stay in place and only the type goes, so the shapes still agree; the refusal comes
  // from the reference counting as no elements.
  untyped.type = ET::invalid;
  EXPECT_EQ(AllIdentical(cal, untyped, false).message, "shape mismatch Tensor<f32,3,4> vs Tensor<invalid,3,4>");
  // The metrics refuse the same pairs, but their message does not name the tensors.
  EXPECT_EQ(MaximumQuantizationNoise(cal, scalar).message, "shape mismatch");
  EXPECT_EQ(RootMeanSquareDeviation(cal, untyped).message, "shape mismatch");
  // One element on both sides still compares.
  EXPECT_TRUE(AllIdentical(makeTensor<float>({1}, ET::f32, {1}), scalar, false).succeeded);
}

TEST(AllClose, ToleranceRelativeToTheReference) {
  struct Case {
    const char *name;
    float cal, ref, relative, absolute;
    bool equalNan;
    bool close;
  };
  // The first two rows swap the operands: 1 against 2 has the bound 0.5 * 2 = 1 for a difference
  // of 1 and passes, 2 against 1 has the bound 0.5 and fails. The third row shows that a
  // difference equal to the bound is still close. A NaN against a number fails even with equalNan,
  // which asks for a NaN on both sides.
  const std::vector<Case> cases = {
      {"1 against 2", 1, 2, 0.5f, 0, false, true},
      {"2 against 1", 2, 1, 0.5f, 0, false, false},
      {"difference equal to the bound", 1.5f, 1, 0, 0.5f, false, true},
      {"nan in both", nan, nan, 0, 0, false, false},
      {"nan in both, equal nan", nan, nan, 0, 0, true, true},
      {"nan against a number", nan, 1, 1, 1, true, false},
      {"infinities", inf, inf, 1, 1, false, false},
      {"finite against infinity", 1, inf, 0.1f, 0, false, true},
      {"finite against infinity, no relative", 1, inf, 0, 1, false, false},
  };
  // Each pair becomes two tensors of one element, so a single comparison decides the whole result.
  for (const Case &c : cases) {
    const LogicalResult result = AllClose(makeTensor<float>({1}, ET::f32, {c.cal}),
                                          makeTensor<float>({1}, ET::f32, {c.ref}), c.relative, c.absolute,
                                          c.equalNan, false);
    EXPECT_EQ(result.succeeded, c.close) << c.name;
  }
  EXPECT_EQ(AllClose(makeTensor<float>({1}, ET::f32, {2}), makeTensor<float>({1}, ET::f32, {1}), 0.5f, 0, false,
                     false)
                .message,
            "A total of 1/1 data are different.\n"
            "Absolute max diff(in double): 1\n"
            "top-left diff coord [0]: cal 2 vs ref 1\n"
            "bot-right diff coord [0]: cal 2 vs ref 1\n"
            "diff-max diff coord [0]: cal 2 vs ref 1\n");
}

TEST(AllClose, ReportLinesOfSeveralFailures) {
  // Element 0 passes by the relative tolerance with the largest difference
  // of all; the report's maximum starts from it. Elements 2 and 4 fail.
  const Tensor cal = makeTensor<float>({5}, ET::f32, {150, 1, 2, 1, 0.25f});
  // The bounds are 0.5 * |ref| + 0.1. Element 0 differs by 50 within 50.1; element 2 differs by 1
  // against 0.6 and element 4 by 0.25 against 0.1, so both fail. Neither exceeds the 50 the
  // maximum starts from, so diff-max names an element that passed.
  const Tensor ref = makeTensor<float>({5}, ET::f32, {100, 1, 1, 1, 0});
  EXPECT_EQ(AllClose(cal, ref, 0.5f, 0.1f, false, false).message,
            "A total of 2/5 data are different.\n"
            "Absolute max diff(in double): 50\n"
            "top-left diff coord [2]: cal 2 vs ref 1\n"
            "bot-right diff coord [4]: cal 0.25 vs ref 0\n"
            "diff-max diff coord [0]: cal 150 vs ref 100\n");
  // A coordinate of more than ten values is cut after the tenth.
  const std::vector<long> shape(11, 1);
  // Eleven extents of 1 hold one element, whose coordinate is eleven zeros: ten are printed and
  // the rest becomes the dots.
  const LogicalResult deep = AllIdentical(makeTensor<int>(shape, ET::si32, {1}), makeTensor<int>(shape, ET::si32, {2}),
                                          false);
  EXPECT_NE(deep.message.find("top-left diff coord [0,0,0,0,0,0,0,0,0,0,...]: cal 1 vs ref 2\n"), std::string::npos);
}

TEST(AllIdentical, TypesWithoutComparisonStopTheProcess) {
  // Given as both operands, it passes the type and shape checks, so the call gets as far as the
  // choice by element type, which has no f64 case.
  const Tensor f64 = makeTensor<double>({1}, ET::f64, {1.0});
  EXPECT_KXTL_TRAP(AllIdentical(f64, f64, false), "unknown element type: f64");
}

TEST(ErrorMetrics, WorkedValues) {
  const Tensor a = makeTensor<float>({4}, ET::f32, {1, 2, 3, 4});
  const Tensor b = makeTensor<float>({4}, ET::f32, {1, 2, 3, 6});
  // The differences are 0, 0, 0 and 2, so the largest is 2 at index 3.
  const MetricResult maximum = MaximumQuantizationNoise(a, b);
  ASSERT_TRUE(maximum.succeeded);
  EXPECT_EQ(maximum.value, 2.0f);
  EXPECT_EQ(maximum.valueText, "[3]");
  // The only squared difference is 4, over four elements: sqrt(4 / 4) = 1.
  EXPECT_EQ(RootMeanSquareDeviation(a, b).value, 1.0f);
  // The signal is 1 + 4 + 9 + 16 = 30. The expected value repeats the function's single-precision
  // steps in the same order, because EXPECT_EQ allows no rounding difference.
  EXPECT_EQ(SignalQuantizationNoiseRatio(a, b).value, (2.0f / std::sqrt(30.0f)) / 4.0f);
  EXPECT_EQ(SignalQuantizationNoiseRatio(a, a).value, 0.0f);
  const Tensor v = makeTensor<float>({2}, ET::f32, {3, 4});
  // 9 + 16 = 25 in all three sums and 25 / (5 * 5) is exactly 1, so an exact comparison holds.
  EXPECT_EQ(CosineDistance(v, v).value, 1.0f);
  const MetricResult same = MaximumQuantizationNoise(a, a);
  EXPECT_EQ(same.value, 0.0f);
  // The search starts below every finite value, so even a difference of 0 at the first element is
  // taken and gives a coordinate.
  EXPECT_EQ(same.valueText, "[0]");
  // The first of equal maxima, as a full coordinate.
  const MetricResult grid = MaximumQuantizationNoise(makeTensor<int>({2, 2}, ET::si32, {0, 5, 5, 0}),
                                                     makeTensor<int>({2, 2}, ET::si32, {0, 0, 0, 0}));
  // The differences are 0, 5, 5, 0. Only a strictly larger one replaces the maximum, so index 1 is
  // kept over index 2.
  EXPECT_EQ(grid.valueText, "[0,1]");
  const MetricResult last = MaximumQuantizationNoise(makeTensor<short>({2, 2}, ET::si16, {0, 0, 0, 9}),
                                                     makeTensor<short>({2, 2}, ET::si16, {0, 0, 0, 0}));
  // Index 3 of [2, 2] is 1 * 2 + 1, the last coordinate.
  EXPECT_EQ(last.valueText, "[1,1]");
  // bool8 bytes count as 0 or 1; si32 beyond 2^24 loses its low bits.
  EXPECT_EQ(MaximumQuantizationNoise(makeTensor<unsigned char>({1}, ET::bool8, {7}),
                                     makeTensor<unsigned char>({1}, ET::bool8, {0}))
                .value,
            1.0f);
  EXPECT_EQ(MaximumQuantizationNoise(makeTensor<int>({1}, ET::si32, {16777217}),
                                     makeTensor<int>({1}, ET::si32, {16777216}))
                .value,
            0.0f);
}

TEST(ErrorMetrics, EdgeValuesAndFailures) {
  const Tensor zeros = makeTensor<float>({2}, ET::f32, {0, 0});
  const Tensor ones = makeTensor<float>({2}, ET::f32, {1, 1});
  // A zero norm makes the quotient 0 / 0, which is NaN.
  EXPECT_TRUE(std::isnan(CosineDistance(zeros, ones).value));
  // The noise is sqrt(2) over a signal of 0, which divides to infinity. The metric still counts as
  // succeeded, so a caller has to look at the value itself.
  EXPECT_EQ(SignalQuantizationNoiseRatio(zeros, ones).value, inf);
  EXPECT_TRUE(SignalQuantizationNoiseRatio(zeros, ones).succeeded);
  // With no pair to visit, the maximum keeps its starting value and its coordinate stays empty;
  // the root mean square becomes 0 / 0.
  const Tensor empty = allocateContiguousTensor({2, 0}, ET::f32);
  const MetricResult none = MaximumQuantizationNoise(empty, empty);
  EXPECT_EQ(none.value, std::numeric_limits<float>::lowest());
  EXPECT_EQ(none.valueText, "[]");
  EXPECT_TRUE(std::isnan(RootMeanSquareDeviation(empty, empty).value));
  // The shape is checked before the type.
  EXPECT_EQ(CosineDistance(makeTensor<float>({2, 3}, ET::f32, std::vector<float>(6)),
                           makeTensor<int>({3, 2}, ET::si32, std::vector<int>(6)))
                .message,
            "shape mismatch");
  // The shapes agree here, so only the type can refuse the pair: unlike AllClose, the metrics do
  // not convert.
  const MetricResult mixed = CosineDistance(ones, makeTensor<int>({2}, ET::si32, {1, 1}));
  EXPECT_FALSE(mixed.succeeded);
  EXPECT_EQ(mixed.message, "type mismatch");
  // si64 has a case in AllIdentical but none in the metrics, so equal types alone do not suffice.
  EXPECT_KXTL_TRAP(RootMeanSquareDeviation(makeTensor<long>({1}, ET::si64, {1}), makeTensor<long>({1}, ET::si64, {1})),
                   "unknown element type: si64");
}

// The grid lines of one [H, W] view without shrinking; cells "x" where set.
std::string viewLines(long H, long W, const std::vector<std::pair<long, long>> &set) {
  // The prefix is as wide as a row's number and its bar: two characters for one-digit rows, three
  // once H reaches 10.
  const std::string prefix = H < 10 ? "  " : "   ";
  std::string tens = prefix, units = prefix, rule = prefix;
  for (long j = 0; j < W; ++j) {
    // Every column takes two characters. From column 10 on this line holds the tens digit and the
    // next one the units, so column 11 reads 1 above 1, while column 9 is a 9 above a blank.
    tens += " " + std::to_string(j < 10 ? j : j / 10);
    units += j < 10 ? "  " : " " + std::to_string(j % 10);
    rule += "--";
  }
  // The units line appears only when some column has two digits; the rule gets one more dash for
  // the closing bar.
  std::string text = tens + "\n" + (W > 9 ? units + "\n" : "") + rule + "-\n";
  for (long y = 0; y < H; ++y) {
    // One-digit row numbers are padded only when a two-digit row exists, which keeps the bars in
    // one column.
    text += std::to_string(y) + (H > 9 && y < 10 ? " " : "") + "|";
    for (long x = 0; x < W; ++x) {
      bool marked = false;
      for (const auto &cell : set)
        marked = marked || (cell.first == y && cell.second == x);
      text += marked ? " x" : " .";
    }
    text += " |\n";
  }
  return text + rule + "-\n";
}

// Indices are flat row-major positions and must lie below the product of the extents. The product
// starts at 1, so the empty shape of a rank-0 mask has one element that index 0 can set.
Tensor maskWith(std::vector<long> shape, const std::vector<long> &setIndices) {
  long count = 1;
  for (long extent : shape)
    count *= extent;
  std::vector<signed char> values(static_cast<std::size_t>(count), 0);
  for (long index : setIndices)
    values[static_cast<std::size_t>(index)] = 1;
  return makeTensor<signed char>(shape, ET::si8, values);
}

// A map needs two adjacent dimensions, so ranks 0 and 1 give the header alone, even though an
// element is set.
TEST(MismatchGrid, HeadersOfLowRanks) {
  EXPECT_EQ(formatMismatchGrid(maskWith({}, {0})), "\ntensor shape(): \n'.' mean correct, 'x' mean wrong\n");
  EXPECT_EQ(formatMismatchGrid(maskWith({5}, {1})), "\ntensor shape(c): 5\n'.' mean correct, 'x' mean wrong\n");
}

// A rank the shape array cannot hold is named, with no extents read and no map drawn.
TEST(MismatchGrid, RankOutsideTheArrays) {
  for (const std::int64_t rank : {std::int64_t{-1}, Tensor::maxRank + 1, std::int64_t{1} << 31}) {
    Tensor mask = maskWith({2, 2}, {1});
    // The rank is overwritten in a valid mask, leaving the arrays as they were. The values lie
    // just below the range, just above it, and at 2^31, which a signed 32-bit integer cannot hold.
    mask.rank = rank;
    EXPECT_EQ(formatMismatchGrid(mask), fmt::format("\ntensor rank {}\n'.' mean correct, 'x' mean wrong\n", rank));
  }
}

// A mask whose bytes do not hold its elements, or of another type, is
// named under its header and not read.
TEST(MismatchGrid, MasksItCannotReadAreNamed) {
  const std::string header = "\ntensor shape(wxc): 2x2\n'.' mean correct, 'x' mean wrong\n";
  const std::string unheld = "the mask's bytes do not hold the elements its shape and strides address: no map drawn\n";
  struct Case {
    const char *what;
    std::function<void(Tensor &)> spoil;
    std::string note;
  };
  // Each row spoils one property of a [2, 2] si8 mask, which needs 4 bytes: a Storage of 3 falls
  // one short, and a row stride of 2^40 puts the second row far beyond the end.
  const std::vector<Case> cases{
      {"no Storage", [](Tensor &t) { t.storage = nullptr; }, unheld},
      {"a Storage without data", [](Tensor &t) { t.storage = std::make_shared<Storage>(nullptr, 4, hostDevice, 0, true, false); }, unheld},
      {"a Storage a byte short", [](Tensor &t) { t.storage = std::make_shared<Storage>(t.storage->data, 3, hostDevice, 0, true, false); }, unheld},
      {"a row stride past the Storage", [](Tensor &t) { t.strides[0] = 1L << 40; }, unheld},
      {"an extent below 0", [](Tensor &t) { t.shape[0] = -2; }, "the mask has an extent below 0: no map drawn\n"},
      {"f32 elements", [](Tensor &t) { t.type = ET::f32; }, "the mask is f32, not si8: no map drawn\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tensor mask = maskWith({2, 2}, {3});
    // Holds the original Storage while spoil replaces the mask's. The row with a Storage a byte
    // short reuses the raw data pointer, which would dangle once the last owner let go.
    const auto keep = mask.storage;
    c.spoil(mask);
    const std::string grid = formatMismatchGrid(mask);
    // Compared from the legend line on, because the dimensions above it are not the same for every
    // row.
    EXPECT_EQ(grid.substr(grid.find("'.' mean correct")), "'.' mean correct, 'x' mean wrong\n" + c.note);
    // An extent of -2 is printed in the dimensions line, so that row cannot match the common 2x2
    // header.
    if (std::string(c.what) != "an extent below 0") {
      EXPECT_EQ(grid, header + c.note);
    }
  }
}

TEST(MismatchGrid, TwoDigitRowsAndColumns) {
  // A 12 x 12 view with [11, 10] set: three-space prefix, the units line of
  // columns 10 and 11, rows below 10 padded after their number.
  const std::string view = viewLines(12, 12, {{11, 10}});
  // Three prefix spaces and ten blank columns of two make 23, and the space before the first units
  // digit makes 24. The rule is 12 * 2 + 1 = 25 dashes.
  const std::string header =
      "    0 1 2 3 4 5 6 7 8 9 1 1\n" + std::string(24, ' ') + "0 1\n   " + std::string(25, '-') + "\n";
  // Checks viewLines itself against literal text before its output serves as the expected grid, so
  // an error shared with the drawing code would not pass unseen.
  EXPECT_EQ(view.substr(0, header.size()), header);
  EXPECT_NE(view.find("\n0 | . . . . . . . . . . . . |\n"), std::string::npos);
  EXPECT_NE(view.find("\n11| . . . . . . . . . . x . |\n"), std::string::npos);
  // Row 11, column 10 is the flat index 11 * 12 + 10 = 142.
  EXPECT_EQ(formatMismatchGrid(maskWith({12, 12}, {11 * 12 + 10})),
            "\ntensor shape(wxc): 12x12\n'.' mean correct, 'x' mean wrong\n" + separator +
                "\n\nview: wxc -> 12x12 \n\n" + view);
}

TEST(MismatchGrid, EachPairOfDimensionsReducedByMaximum) {
  // [1, 2, 3, 4] with [0, 1, 2, 3] set.
  const std::string grid = formatMismatchGrid(maskWith({1, 2, 3, 4}, {1 * 12 + 2 * 4 + 3}));
  EXPECT_EQ(grid, "\ntensor shape(nxhxwxc): 1x2x3x4\n'.' mean correct, 'x' mean wrong\n" + separator +
                      "\n\nview: nxh -> 1x2 \n\n" + viewLines(1, 2, {{0, 1}}) + separator +
                      "\n\nview: hxw -> 2x3 \n\n" + viewLines(2, 3, {{1, 2}}) + separator +
                      "\n\nview: wxc -> 3x4 \n\n" + viewLines(3, 4, {{2, 3}}));
  // Rank 6 labels.
  EXPECT_EQ(formatMismatchGrid(maskWith({1, 1, 1, 1, 1, 1}, {})).find("\ntensor shape(n2xn1xn0xhxwxc): 1x1x1x1x1x1\n"),
            0u);
}

TEST(MismatchGrid, EmptyDimensionsDrawEmptyMaps) {
  // The middle extent of 0 takes part in both maps: 2x0 has two rows without cells, and 0x3 has
  // the column numbers and both rules but no row between them.
  const std::string grid = formatMismatchGrid(allocateContiguousTensor({2, 0, 3}, ET::si8));
  EXPECT_EQ(grid, "\ntensor shape(hxwxc): 2x0x3\n'.' mean correct, 'x' mean wrong\n" + separator +
                      "\n\nview: hxw -> 2x0 \n\n" + viewLines(2, 0, {}) + separator + "\n\nview: wxc -> 0x3 \n\n" +
                      viewLines(0, 3, {}));
}

TEST(MismatchGrid, LargeViewsAreShrunkByMaxPooling) {
  struct Case {
    long rows;
    long kernel;
    long shrunk;
  };
  // The kernel is the row count over 75, rounded up, and the shrunk side is the row count over the
  // kernel, rounded up. 76 gives 2 and 38, 150 gives 2 and exactly 75, and 151 gives 3 and 51. As
  // 51 * 3 = 153, the last window of that case holds one real row and two of padding.
  for (const Case &c : std::vector<Case>{{76, 2, 38}, {150, 2, 75}, {151, 3, 51}}) {
    // The last row set: in a last window that may hold a single row.
    const std::string grid = formatMismatchGrid(maskWith({c.rows, 2}, {(c.rows - 1) * 2 + 1}));
    // The two columns are within the limit, so their kernel stays 1 and only the rows shrink.
    const std::string note = "the original view is too large, so we use kernel=stride=" + std::to_string(c.kernel) +
                             ",1 max pool to compress " + std::to_string(c.rows) + "x2 to " +
                             std::to_string(c.shrunk) + "x2\n\n";
    // The set element is in the last row, so it must appear in the last pooled row with its column
    // 1 unchanged.
    std::vector<std::pair<long, long>> set = {{c.shrunk - 1, 1}};
    EXPECT_NE(grid.find(note + viewLines(c.shrunk, 2, set)), std::string::npos) << c.rows;
  }
}

} // namespace
} // namespace kxtl
