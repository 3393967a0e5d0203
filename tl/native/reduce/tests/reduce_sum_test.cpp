// ReduceSum: the six partial sums, the conversions into each output type, the
// trace lines, the refusals, and numpy's sums with the same six lanes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "default_logger_capture.h"
#include "kxtl/native/reduce.h"
#include "reduce_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::Number;
using test::tensorOf;

// One slice and its sum. The expected number is the value after conversion to foutType, not the
// exact sum.
struct SumCase {
  const char *label;
  ET finType;
  std::vector<Number> slice;
  ET foutType;
  Number expected;
};

// Lays the slice out as a rank 1 fin and reduces its only axis without keeping it, so fout has
// rank 0 and one element. A refusal is recorded with the case's label, and fout is returned all
// the same.
Tensor sumOfSlice(const SumCase &c) {
  const Tensor fin = tensorOf(c.finType, {static_cast<long>(c.slice.size())}, c.slice);
  Tensor fout = allocateContiguousTensor({}, c.foutType);
  const LogicalResult result = ReduceSum(fout, fin, {0}, false);
  EXPECT_TRUE(result.succeeded) << c.label << ": " << result.message;
  return fout;
}

TEST(ReduceSum, WorkedSlices) {
  // From 2^24 on, binary32 cannot hold every integer: 2^24 + 1 is a tie that rounds back to 2^24.
  // A single running sum would therefore never leave 2^24 in the first case. With six lanes,
  // elements 0 and 6 share lane 0, where that one is lost, but the other lanes add their ones
  // apart and the result reaches 2^24 + 4; the exact sum is 2^24 + 6.
  const Number two24 = 16777216;
  // Two of these add up to 2^63, one more than the largest si64, so the conversion has to
  // saturate.
  const Number two62 = 4611686018427387904.0L;
  // The smallest subnormal; a sum that flushed subnormals to zero would give 0 instead of twice
  // this value.
  const Number denormal = std::numeric_limits<float>::denorm_min();
  // In range of si32, a narrow output keeps the low bits: 300 - 256 = 44, -129 + 256 = 127, 40000
  // - 65536 = -25536. Beyond it, si8 and si16 results match saturating to si32 first and then
  // keeping the low bits: 3e9 becomes 2147483647, whose low byte is all ones, so -1, and -3e9
  // becomes -2147483648, whose low bits are 0. Fractions are cut toward zero and NaN gives 0. For
  // f16, 65519 lies just under the midpoint 65520 and rounds down to 65504, while 131008 overflows
  // to infinity.
  const std::vector<SumCase> cases = {
      {"2^24 then six ones", ET::f32, {two24, 1, 1, 1, 1, 1, 1}, ET::f32, two24 + 4},
      {"si8 300 into si8", ET::si8, {100, 100, 100}, ET::si8, 44},
      {"si8 300 into si16", ET::si8, {100, 100, 100}, ET::si16, 300},
      {"-129 into si8", ET::si8, {-100, -29}, ET::si8, 127},
      {"40000 into si16", ET::si32, {40000}, ET::si16, -25536},
      {"si32 2^24 + 1", ET::si32, {16777217}, ET::si32, two24},
      {"si64 2^53 + 1", ET::si64, {9007199254740993.0L}, ET::si64, 9007199254740992.0L},
      {"2.9 into si32", ET::f32, {2.9f}, ET::si32, 2},
      {"-2.9 into si32", ET::f32, {-2.9f}, ET::si32, -2},
      {"3e9 into si32", ET::f32, {3e9f}, ET::si32, 2147483647},
      {"3e9 into si8", ET::f32, {3e9f}, ET::si8, -1},
      {"3e9 into si16", ET::f32, {3e9f}, ET::si16, -1},
      {"-3e9 into si8", ET::f32, {-3e9f}, ET::si8, 0},
      {"-3e9 into si16", ET::f32, {-3e9f}, ET::si16, 0},
      {"NaN into si8", ET::f32, {test::nan}, ET::si8, 0},
      {"NaN into si32", ET::f32, {test::nan}, ET::si32, 0},
      {"NaN into si64", ET::f32, {test::nan}, ET::si64, 0},
      {"2^63 into si64", ET::si64, {two62, two62}, ET::si64, 9223372036854775807.0L},
      {"2^63 into si32", ET::si64, {two62, two62}, ET::si32, 2147483647},
      {"2^63 into si8", ET::si64, {two62, two62}, ET::si8, -1},
      {"2^63 into si16", ET::si64, {two62, two62}, ET::si16, -1},
      {"-2^63 into si64", ET::si64, {-2 * two62}, ET::si64, -2 * two62},
      {"-2^63 into si32", ET::si64, {-2 * two62}, ET::si32, -2147483648.0L},
      {"-2^63 into si8", ET::si64, {-2 * two62}, ET::si8, 0},
      {"-2^63 into si16", ET::si64, {-2 * two62}, ET::si16, 0},
      {"f16 65504 twice into f32", ET::f16, {65504, 65504}, ET::f32, 131008},
      {"f16 65504 twice into f16", ET::f16, {65504, 65504}, ET::f16, test::inf},
      {"65519 into f16", ET::f32, {65519}, ET::f16, 65504},
      {"inf and -inf", ET::f32, {test::inf, -test::inf}, ET::f32, test::nan},
      {"NaN", ET::f16, {1, test::nan}, ET::f32, test::nan},
      {"shorter than six", ET::si16, {-3, 5}, ET::si64, 2},
      {"subnormal kept", ET::f32, {denormal, denormal}, ET::f32, 2 * denormal},
  };
  for (const SumCase &c : cases)
    test::expectElements(sumOfSlice(c), {c.expected}, c.label);
}

TEST(ReduceSum, EmptySlicesGiveZeroInEveryType) {
  for (ET foutType : {ET::f32, ET::f16, ET::si8, ET::si16, ET::si32, ET::si64}) {
    // The outputs start at -7, a value each of the six types can hold, so a zero read back was
    // stored by the kernel. Shape [2, 0] has two slices with no elements, and each still owes an
    // output.
    Tensor fout = tensorOf(foutType, {2}, {-7, -7});
    ASSERT_TRUE(ReduceSum(fout, tensorOf(ET::f32, {2, 0}, {}), {1}, false).succeeded);
    test::expectElements(fout, {0, 0}, "empty slice");
    // A fin of elements without storage holds no values to sum: refused,
    // fout as it was.
    Tensor again = tensorOf(foutType, {2}, {-7, -7});
    // Unlike [2, 0], shape [2, 3] promises six elements, so the missing storage matters here.
    EXPECT_EQ(ReduceSum(again, test::descriptor({2, 3}, ET::si8), {1}, false).message, "reduce sum fin has no data");
    test::expectElements(again, {-7, -7}, "fin without storage");
  }
  // No output element: nothing is written, nothing is needed.
  Tensor none = test::descriptor({0}, ET::f32);
  // Reducing axis 1 of [0, 3] leaves shape [0], so an fout without storage is accepted, although
  // one with elements to store is refused.
  EXPECT_TRUE(ReduceSum(none, tensorOf(ET::f32, {0, 3}, {}), {1}, false).succeeded);
}

TEST(ReduceSum, RankZeroIsTheElementThroughBinary32) {
  Tensor fout = allocateContiguousTensor({}, ET::si32);
  // A rank 0 fin takes an empty axis list. Both types are si32, yet the value is not simply
  // copied: it passes through binary32, where 16777217 rounds to 16777216.
  ASSERT_TRUE(ReduceSum(fout, tensorOf(ET::si32, {}, {16777217}), {}, false).succeeded);
  test::expectElements(fout, {16777216}, "rank 0");
}

TEST(ReduceSum, MessagesInCheckOrder) {
  struct Case {
    Tensor fin;
    Tensor fout;
    std::string message;
  };
  const std::string quant = "quant reduce sum fin should be in [si8, si16, s32, s64]";
  const std::string floating = "float reduce sum fin should be in [f16, f32]";
  const std::string foutList = "reduce sum fout should be in [si8, si16, s32, s64, f16, f32]";
  const auto sized = [](ET type) { return tensorOf(type == ET::invalid ? ET::si8 : type, {2}, {3, 3}); };
  // Outputs of a wrong type over 8-byte steps: no element repeats, which a
  // record would refuse before the kernel's own checks.
  const auto output = [](ET type) {
    // Two slots of 8 bytes, wide enough for the types they are relabelled to; only the type
    // changes afterwards, not the storage.
    Tensor tensor = allocateContiguousTensor({2}, ET::si64);
    tensor.type = type;
    return tensor;
  };
  // One stored element seen 2147483643 times through a stride of 0. The slice is one element over
  // the limit without allocating gigabytes for it.
  Tensor zeroStride = kxtl::test::makeView(tensorOf(ET::f32, {1}, {1}), {2147483643}, {0}, 0);
  // Several cases break more than one rule, and the message shows which check comes first. A vbf16
  // fin with an f64 fout reports fin, so fin's type is checked before fout's. A fin of a wrong
  // type without storage reports the type, and so does an invalid fout without storage, so types
  // are checked before data.
  const std::vector<Case> cases = {
      {tensorOf(ET::ui8, {2, 2}, {1, 1, 1, 1}), sized(ET::f32), quant},
      {tensorOf(ET::bool8, {2, 2}, {1, 1, 1, 1}), sized(ET::f32), quant},
      {test::descriptor({2, 2}, ET::si4x2), sized(ET::f32), quant},
      {test::descriptor({2, 2}, ET::invalid), sized(ET::f32), quant},
      {test::descriptor({2, 2}, ET::opaque32), sized(ET::f32), quant},
      {tensorOf(ET::f64, {2, 2}, {1, 1, 1, 1}), sized(ET::f32), floating},
      {test::descriptor({2, 2}, ET::vbf16), output(ET::f64), floating},
      {tensorOf(ET::f32, {2, 2}, {1, 1, 1, 1}), output(ET::f64), foutList},
      {tensorOf(ET::f32, {2, 2}, {1, 1, 1, 1}), output(ET::ui16), foutList},
      {tensorOf(ET::f32, {2, 2}, {1, 1, 1, 1}), output(ET::bool8), foutList},
      {tensorOf(ET::f32, {2, 2}, {1, 1, 1, 1}), test::descriptor({2}, ET::invalid), foutList},
      {tensorOf(ET::f32, {2, 2}, {1, 1, 1, 1}), test::descriptor({2}, ET::f32), "reduce sum fout has no data"},
      {zeroStride, allocateContiguousTensor({}, ET::f32), "reduce sum slice of 2147483643 elements is longer than 2147483642"},
  };
  // The cases carry no labels, so failures are reported by index.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Tensor fout = cases[i].fout;
    const std::vector<unsigned char> before = test::storageBytes(fout);
    // Axis -1 is axis 1 for the [2, 2] inputs, which leaves [2], and axis 0 for the repeated
    // element, which leaves rank 0.
    const LogicalResult result = ReduceSum(fout, cases[i].fin, {-1}, false);
    EXPECT_FALSE(result.succeeded) << "case " << i;
    EXPECT_EQ(result.message, cases[i].message) << "case " << i;
    EXPECT_EQ(test::storageBytes(fout), before) << "case " << i;
  }
}

TEST(ReduceSumTrace, LinesOfTheTracedElementOnly) {
  struct Case {
    const char *label;
    Tensor fin;
    std::vector<long> foutShape;
    ET foutType;
    std::vector<long> axes;
    bool keepDim;
    std::vector<long> point;
    std::string lines;
  };
  // The lines name fin by the kept axes first and the reduced ones after: in the permuted case
  // fin[2,1] is column 2, row 1, the value 6, so the sum is 3 + 6 = 9. The closing line shows the
  // sum before conversion, so the si8 case prints 300 although 44 is stored. An empty slice prints
  // just the opening and closing lines. An output of rank 0 is named by the single coordinate 0. A
  // point of the wrong length, or with a nonzero last entry on an extent of 1, matches nothing.
  const std::vector<Case> cases = {
      {"f32 row 3", tensorOf(ET::f32, {4, 2}, {0, 0, 0, 0, 0, 0, 1.5, 2}), {4, 1}, ET::f32, {1}, true, {3, 0},
       "info|fout[3,0] = 0\n"
       "info|pSums[0] += fin[3,0] // 0 += 1.5 -> 1.5\n"
       "info|pSums[1] += fin[3,1] // 0 += 2 -> 2\n"
       "info|fout[3,0] = 3.5\n"},
      {"closing line before the store", tensorOf(ET::si8, {3}, {100, 100, 100}), {}, ET::si8, {0}, false, {0},
       "info|fout[0] = 0\n"
       "info|pSums[0] += fin[0] // 0 += 100 -> 100\n"
       "info|pSums[1] += fin[1] // 0 += 100 -> 100\n"
       "info|pSums[2] += fin[2] // 0 += 100 -> 100\n"
       "info|fout[0] = 300\n"},
      {"permuted coordinates", tensorOf(ET::si64, {2, 3}, {1, 2, 3, 4, 5, 6}), {1, 3}, ET::si64, {0}, true, {2, 0},
       "info|fout[2,0] = 0\n"
       "info|pSums[0] += fin[2,0] // 0 += 3 -> 3\n"
       "info|pSums[1] += fin[2,1] // 0 += 6 -> 6\n"
       "info|fout[2,0] = 9\n"},
      {"f16 widened", tensorOf(ET::f16, {1}, {0.1}), {}, ET::f16, {0}, false, {0},
       "info|fout[0] = 0\n"
       "info|pSums[0] += fin[0] // 0 += 0.099975586 -> 0.099975586\n"
       "info|fout[0] = 0.099975586\n"},
      {"empty slice", tensorOf(ET::f32, {2, 0}, {}), {2, 1}, ET::f32, {1}, true, {1, 0},
       "info|fout[1,0] = 0\ninfo|fout[1,0] = 0\n"},
      {"last entry not 0", tensorOf(ET::f32, {2, 2}, {1, 2, 3, 4}), {2, 1}, ET::f32, {1}, true, {1, 1}, ""},
      {"too short", tensorOf(ET::f32, {2, 2}, {1, 2, 3, 4}), {2, 1}, ET::f32, {1}, true, {1}, ""},
      {"too long", tensorOf(ET::f32, {2, 2}, {1, 2, 3, 4}), {2, 1}, ET::f32, {1}, true, {1, 0, 0}, ""},
      {"rank 0", tensorOf(ET::f32, {}, {2.5}), {}, ET::f32, {}, true, {0},
       "info|fout[0] = 0\ninfo|pSums[0] += fin[0] // 0 += 2.5 -> 2.5\ninfo|fout[0] = 2.5\n"},
  };
  for (const Case &c : cases) {
    // Runs before the trace point below is set, which makes it the untraced reference for the byte
    // comparison.
    Tensor plain = allocateContiguousTensor(c.foutShape, c.foutType);
    ASSERT_TRUE(ReduceSum(plain, c.fin, c.axes, c.keepDim).succeeded) << c.label;
    test::TracePoint point(c.point);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor traced = allocateContiguousTensor(c.foutShape, c.foutType);
    ASSERT_TRUE(ReduceSum(traced, c.fin, c.axes, c.keepDim).succeeded) << c.label;
    EXPECT_EQ(capture.text(), c.lines) << c.label;
    EXPECT_EQ(test::storageBytes(traced), test::storageBytes(plain)) << c.label;
  }
}

TEST(ReduceSumTrace, StepsRunLaneByLane) {
  std::vector<test::Number> values;
  // Distinct values 1 to 8, so each number in a line shows which element it came from.
  for (int i = 0; i < 8; ++i)
    values.push_back(i + 1);
  test::TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor({}, ET::f32);
  ASSERT_TRUE(ReduceSum(fout, tensorOf(ET::f32, {8}, values), {0}, false).succeeded);
  // Element i belongs to lane i mod 6, so lane 0 takes elements 0 and 6 and lane 1 takes 1 and 7.
  // The steps are printed one whole lane after another, not by rising index: fin[6] comes before
  // fin[1]. The lanes end at 8, 10, 3, 4, 5 and 6, together 36.
  EXPECT_EQ(capture.text(), "info|fout[0] = 0\n"
                            "info|pSums[0] += fin[0] // 0 += 1 -> 1\n"
                            "info|pSums[0] += fin[6] // 1 += 7 -> 8\n"
                            "info|pSums[1] += fin[1] // 0 += 2 -> 2\n"
                            "info|pSums[1] += fin[7] // 2 += 8 -> 10\n"
                            "info|pSums[2] += fin[2] // 0 += 3 -> 3\n"
                            "info|pSums[3] += fin[3] // 0 += 4 -> 4\n"
                            "info|pSums[4] += fin[4] // 0 += 5 -> 5\n"
                            "info|pSums[5] += fin[5] // 0 += 6 -> 6\n"
                            "info|fout[0] = 36\n");
}

// One row of the included fixture. The rows fill these fields by position, so the order of the
// fields must match the fixture. The elements of fin and fout are bit patterns, each in the low
// bytes of a 64-bit word.
struct FixtureCase {
  const char *finType;
  const char *foutType;
  std::vector<long> finShape;
  std::vector<long> axes;
  bool keepDim;
  std::vector<std::uint64_t> fin;
  std::vector<long> foutShape;
  std::vector<std::uint64_t> fout;
};

const FixtureCase fixtureCases[] = {
#include "fixtures/reduce_sum_fixture.inc"
};

// Maps the fixture's type names to element types. An unknown name records a failure and yields
// invalid, so the test does not stop here but goes on with that type.
ET typeNamed(const std::string &name) {
  const std::vector<std::pair<std::string, ET>> names = {{"f32", ET::f32},   {"f16", ET::f16},
                                                         {"si8", ET::si8},   {"si16", ET::si16},
                                                         {"si32", ET::si32}, {"si64", ET::si64}};
  for (const auto &[text, type] : names)
    if (text == name)
      return type;
  ADD_FAILURE() << "no type " << name;
  return ET::invalid;
}

TEST(ReduceSumFixture, EqualsNumpyWithTheSameSixLanesTracedOrNot) {
  for (std::size_t i = 0; i < std::size(fixtureCases); ++i) {
    const FixtureCase &c = fixtureCases[i];
    // Built from bits rather than decimal numbers, so NaNs, signed zeros and subnormals arrive
    // exactly as the fixture has them.
    const Tensor fin = test::fromBits(typeNamed(c.finType), c.finShape, c.fin);
    Tensor fout = allocateContiguousTensor(c.foutShape, typeNamed(c.foutType));
    const LogicalResult result = ReduceSum(fout, fin, c.axes, c.keepDim);
    ASSERT_TRUE(result.succeeded) << "case " << i << ": " << result.message;
    // toBits leaves the unused high bytes at 0, so the fixture must not sign-extend: an si8 of -1
    // is 0xFF. NaNs have to match in every bit here, unlike in expectElements.
    EXPECT_EQ(test::toBits(fout), c.fout) << "case " << i << " " << c.finType << " into " << c.foutType;
    // The traced twin stores the same bits.
    test::TracePoint point(std::vector<long>(static_cast<std::size_t>(fout.rank > 0 ? fout.rank : 1), 0));
    // The all-zero point names the first output element, with one entry even at rank 0. The
    // captured text is not compared; this pass is about the stored values.
    kxtl::test::DefaultLoggerCapture capture;
    Tensor traced = allocateContiguousTensor(c.foutShape, typeNamed(c.foutType));
    ASSERT_TRUE(ReduceSum(traced, fin, c.axes, c.keepDim).succeeded);
    EXPECT_EQ(test::toBits(traced), c.fout) << "traced case " << i;
  }
}

} // namespace
} // namespace kxtl::native
