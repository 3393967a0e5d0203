// The comparison and logical kernels: the relations of every input type,
// bool8 and si8 results, kinds, checks and the trace line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "binary/tests/trace_check.h"
#include "common/tests/integer_tensors.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/compare.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;
using test::makeTensor;
using test::readElements;

// A kernel with the name its trace line prints. The tests also use the name to label failures and,
// in ByteOutputEdges, to choose the expected result.
struct Op {
  const char *name;
  Kernel kernel;
};

// The nine kernels in table order, with their trace names.
const std::vector<Op> &ops() {
  // The position in this list is the position of the kernel's digit in every results string below,
  // so reordering or inserting an entry means rewriting those strings.
  static const std::vector<Op> list = {
      {"logical_and", LogicalAnd}, {"greater", Greater},           {"less", Less},
      {"logical_or", LogicalOr},   {"logical_xor", LogicalXor},    {"equal", Equal},
      {"greater_equal", GreaterEqual}, {"less_equal", LessEqual}, {"not_equal", NotEqual},
  };
  return list;
}

// One pair of operands and the nine results in table order
// (and, gt, lt, or, xor, eq, ge, le, ne).
struct RelationCase {
  // Operands are held as double and cast to the tested type, so a si64 value has to be one that a
  // double represents exactly.
  double a;
  double b;
  std::string results;
};

// Runs each pair as one-element tensors through the nine kernels, once per output type, and joins
// the stored bytes into a string of digits. For -1 and 1 the string is 101100011: and, less, or,
// less-equal and not-equal hold, the other four do not. A failed assertion returns from this
// helper only, so the calling test goes on with its next table.
template <typename T>
void expectRelations(ElementType type, const std::vector<RelationCase> &cases) {
  for (const RelationCase &c : cases) {
    const Tensor lhs = makeTensor<T>({1}, type, {static_cast<T>(c.a)});
    const Tensor rhs = makeTensor<T>({1}, type, {static_cast<T>(c.b)});
    std::string bool8Results, si8Results;
    for (const Op &op : ops()) {
      // Prefilled so that a byte the kernel fails to write shows up as 170 in the string and
      // cannot pass for a 0 or 1.
      Tensor fout = makeTensor<unsigned char>({1}, ET::bool8, {0xAA});
      ASSERT_TRUE(op.kernel(fout, lhs, rhs).succeeded) << op.name;
      bool8Results += std::to_string(readElements<unsigned char>(fout)[0]);
      // The same 0xAA byte read as signed; left unwritten, it would add -86 to the string.
      Tensor si8 = makeTensor<signed char>({1}, ET::si8, {-86});
      ASSERT_TRUE(op.kernel(si8, lhs, rhs).succeeded) << op.name;
      si8Results += std::to_string(readElements<signed char>(si8)[0]);
    }
    EXPECT_EQ(bool8Results, c.results) << getElementTypeName(type) << " " << c.a << ", " << c.b;
    EXPECT_EQ(si8Results, c.results) << getElementTypeName(type) << " " << c.a << ", " << c.b << " (si8)";
  }
}

//                                   and gt lt or xor eq ge le ne
const std::vector<RelationCase> integerCases = {
    {-1, 1, "101100011"}, {7, -1, "110100101"}, {5, -5, "110100101"}, {0, 0, "000001110"},
    {0, 3, "001110011"},  {3, 3, "100101110"},
};

// The shared cases cover mixed signs, equal values and zeros. The extra pairs put the ends of a
// type against each other, where comparing by a wrapped difference would go wrong: in 8 bits, -128
// - 127 wraps to 1 and would make -128 the greater.
TEST(CompareRules, SignedIntegersAtTheirOwnWidth) {
  expectRelations<signed char>(ET::si8, integerCases);
  expectRelations<signed char>(ET::si8, {{-128, 127, "101100011"}, {5, -128, "110100101"}});
  expectRelations<short>(ET::si16, integerCases);
  expectRelations<short>(ET::si16, {{-32768, 32767, "101100011"}});
  expectRelations<int>(ET::si32, integerCases);
  expectRelations<long>(ET::si64, integerCases);
  // 9223372036854774784 is the largest double below 2^63. The true si64 maximum would round up to
  // 2^63 as a double, and the cast back to long would be out of range.
  expectRelations<long>(ET::si64, {{-9223372036854775808.0, 9223372036854774784.0, "101100011"},
                                   {-1, 0, "001110011"}});
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

//                                 and gt lt or xor eq ge le ne
const std::vector<RelationCase> floatCases = {
    {nan, nan, "100100001"},  {nan, 1, "100100001"},   {1, nan, "100100001"},  {nan, 0, "000110001"},
    {-0.0, 0.0, "000001110"}, {inf, inf, "100101110"}, {-inf, 1, "101100011"}, {0.5, -0.5, "110100101"},
};

// NaN is unequal to zero, so the logical kernels take it as true, while every ordered comparison
// with it is false and only not-equal holds. That makes NaN against 0 read 000110001: or, xor and
// not-equal. The two zeros compare equal and both count as false.
TEST(CompareRules, FloatsNaNAndZeros) {
  expectRelations<half>(ET::f16, floatCases);
  expectRelations<float>(ET::f32, floatCases);
  // The smallest f16 subnormal is true and above zero.
  expectRelations<half>(ET::f16, {{5.9604644775390625e-08, 0, "010110101"}, {5.9604644775390625e-08, 1, "101100011"}});
  // 1e-45 rounds to the smallest float subnormal. Were subnormals flushed to zero, the string
  // would become 000001110, that of two zeros.
  expectRelations<float>(ET::f32, {{1e-45, 0, "010110101"}});
}

// A bool8 byte counts as true whenever it is not zero, so 2 and 1 are equal here, where a
// comparison of the raw bytes would call 2 the greater. The byte 0x80 guards against a signed
// reading, which would put it below 0.
TEST(CompareRules, Bool8BytesAreTruthValues) {
  struct ByteCase {
    unsigned char a;
    unsigned char b;
    std::string results;
  };
  //                            and gt lt or xor eq ge le ne
  const std::vector<ByteCase> cases = {{2, 1, "100101110"}, {2, 0, "010110101"}, {0x80, 0, "010110101"},
                                       {0, 0xFF, "001110011"}, {0, 0, "000001110"}};
  for (const ByteCase &c : cases) {
    std::string results;
    for (const Op &op : ops()) {
      Tensor fout = makeTensor<unsigned char>({1}, ET::bool8, {0xAA});
      ASSERT_TRUE(op.kernel(fout, makeTensor<unsigned char>({1}, ET::bool8, {c.a}),
                            makeTensor<unsigned char>({1}, ET::bool8, {c.b}))
                      .succeeded);
      results += std::to_string(readElements<unsigned char>(fout)[0]);
    }
    // The casts print the bytes as numbers; streamed as unsigned char they would come out as
    // characters.
    EXPECT_EQ(results, c.results) << int(c.a) << ", " << int(c.b);
  }
}

// Covers a scalar on the left, a right operand that is constant along each row, operands of equal
// length, and an output with gaps between its elements. The inputs change type from case to case,
// so the broadcast is not tied to one element width.
TEST(CompareKernels, BroadcastKindsAndStridedOutput) {
  // sv: a constant lhs line against rhs 4, 5, 6, 7.
  Tensor sv = allocateContiguousTensor({4}, ET::bool8);
  ASSERT_TRUE(Greater(sv, makeTensor<int>({}, ET::si32, {5}), makeTensor<int>({4}, ET::si32, {4, 5, 6, 7})).succeeded);
  EXPECT_EQ(readElements<unsigned char>(sv), (std::vector<unsigned char>{1, 0, 0, 0}));
  // vs: rhs [3, 1] against lhs [4].
  Tensor vs = allocateContiguousTensor({3, 4}, ET::bool8);
  // The lhs row 1, 2, 3, 4 is reused for each output row and compared with 2, then 3, then 4,
  // which gives one, two and three leading ones.
  ASSERT_TRUE(
      Less(vs, makeTensor<short>({4}, ET::si16, {1, 2, 3, 4}), makeTensor<short>({3, 1}, ET::si16, {2, 3, 4})).succeeded);
  EXPECT_EQ(readElements<unsigned char>(vs), (std::vector<unsigned char>{1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0}));
  // An si8 fout holds the same truth values.
  Tensor three = allocateContiguousTensor({3}, ET::si8);
  // Taking sub-tensor 0 drops the leading dimension of 1, so lhs is a view of shape [3] into a
  // larger-rank tensor. The middle pair, 5 against 5, shows that Greater is strict.
  ASSERT_TRUE(Greater(three, makeTensor<signed char>({1, 3}, ET::si8, {1, 5, 3}).getSubTensor(0),
                      makeTensor<signed char>({3}, ET::si8, {2, 5, 1}))
                  .succeeded);
  EXPECT_EQ(readElements<signed char>(three), (std::vector<signed char>{0, 0, 1}));
  // A strided bool8 fout: every second byte is left alone.
  Tensor base = makeTensor<unsigned char>({6}, ET::bool8, {9, 9, 9, 9, 9, 9});
  // Three elements with a stride of 2 land on bytes 0, 2 and 4 of the base; the 9s at 1, 3 and 5
  // must survive.
  Tensor strided = kxtl::test::makeView(base, {3}, {2}, 0);
  ASSERT_TRUE(
      Equal(strided, makeTensor<float>({3}, ET::f32, {1, 2, 3}), makeTensor<float>({3}, ET::f32, {1, 0, 3})).succeeded);
  EXPECT_EQ(readElements<unsigned char>(base), (std::vector<unsigned char>{1, 9, 0, 9, 1, 9}));
}

// Each message belongs to the first check that fails. The case named "both checks fail" has
// mismatched types and also a fout of too low a rank, and must report the types. A fout of f32 is
// reported before the input types are looked at.
TEST(CompareKernels, RefusalsInOrder) {
  const auto typed = [](std::vector<long> shape, ET type) { return allocateContiguousTensor(shape, type); };
  // The type is cleared after allocation. A mismatch is reported only between two valid types, so
  // this operand passes that check and is refused by the later one for its data.
  Tensor invalidRhs = typed({4}, ET::si32);
  invalidRhs.type = ET::invalid;
  const std::vector<test::Refusal> cases = {
      {"si32 against si16", typed({4}, ET::bool8), typed({4}, ET::si32), typed({4}, ET::si16), "input type miss"},
      {"both checks fail", typed({}, ET::bool8), typed({2, 2}, ET::si32), typed({4}, ET::si16), "input type miss"},
      {"rank", typed({2, 2}, ET::bool8), typed({3, 2, 2}, ET::si8), typed({2}, ET::si8),
       "rank of fout is less than lhs and rhs"},
      {"operand not spanning fout", typed({3, 4}, ET::bool8), typed({2, 4}, ET::si8), typed({4}, ET::si8),
       "lhs shape does not broadcast to fout"},
      {"invalid rhs", typed({4}, ET::bool8), typed({4}, ET::si32), invalidRhs, "rhs has no data"},
      {"f32 fout", typed({4}, ET::f32), typed({4}, ET::si32), typed({4}, ET::si32), "unknown element type: f32"},
      {"f64 inputs", typed({4}, ET::bool8), typed({4}, ET::f64), typed({4}, ET::f64), "unknown element type: f64"},
      {"ui8 inputs", typed({4}, ET::si8), typed({4}, ET::ui8), typed({4}, ET::ui8), "unknown element type: ui8"},
  };
  for (const Op &op : ops())
    test::expectRefusals(op.kernel, cases, op.name);
}

// Compares the whole logged line, from the level prefix to the newline, so a change to the format
// string, the index text or the number printing fails here.
TEST(CompareTrace, LineFormatAndValuePrinting) {
  // The operands are built inside run, so they are temporaries that live until the kernel call
  // they are passed to has returned.
  struct TraceCase {
    std::vector<long> point;
    std::vector<long> foutShape;
    std::function<LogicalResult(Tensor &)> run;
    std::string line;
  };
  const std::vector<TraceCase> cases = {
      {{1, 2},
       {2, 4},
       [](Tensor &fout) {
         // Point [1,2] of a 2 by 4 tensor is element 1 * 4 + 2 = 6, the one place where the
         // operands hold -3 and 5.
         return Greater(fout, makeTensor<short>({2, 4}, ET::si16, {0, 0, 0, 0, 0, 0, -3, 0}),
                        makeTensor<short>({2, 4}, ET::si16, {0, 0, 0, 0, 0, 0, 5, 0}));
       },
       "info|fout[1,2] = greater(lhs[1,2], rhs[1,2]) // greater(-3, 5) -> false \n"},
      {{1, 2},
       {2, 4},
       [](Tensor &fout) {
         // The lhs has a last dimension of 1, so its index there is printed as 0 while fout and
         // rhs show 2.
         return Greater(fout, makeTensor<short>({2, 1}, ET::si16, {0, -3}),
                        makeTensor<short>({2, 4}, ET::si16, {0, 0, 0, 0, 0, 0, -5, 0}));
       },
       "info|fout[1,2] = greater(lhs[1,0], rhs[1,2]) // greater(-3, -5) -> true \n"},
      // lhs broadcast along the outer axis shows fout's index there.
      {{2, 1},
       {4, 4},
       [](Tensor &fout) {
         return LogicalAnd(fout, makeTensor<short>({1, 4}, ET::si16, {0, 7, 0, 0}),
                           makeTensor<short>({4, 1}, ET::si16, {0, 0, -1, 0}));
       },
       "info|fout[2,1] = logical_and(lhs[2,1], rhs[2,0]) // logical_and(7, -1) -> true \n"},
      {{0, 1},
       {1, 2},
       [](Tensor &fout) {
         // The lhs byte at the traced element is 2, yet the line must say true: bool8 operands
         // print as truth words, not as byte values.
         return LogicalAnd(fout, makeTensor<unsigned char>({1, 2}, ET::bool8, {0, 2}),
                           makeTensor<unsigned char>({1, 2}, ET::bool8, {0, 0}));
       },
       "info|fout[0,1] = logical_and(lhs[0,1], rhs[0,1]) // logical_and(true, false) -> false \n"},
      {{1},
       {2},
       [](Tensor &fout) {
         // The bit patterns are the largest finite half, 65504, and the smallest subnormal. The
         // second prints with the short digits of a float; formatted as a double it would show
         // more of them.
         return NotEqual(fout, makeTensor<half>({2}, ET::f16, {half(0.0), half::fromBits(0x7BFF)}),
                         makeTensor<half>({2}, ET::f16, {half(0.0), half::fromBits(0x0001)}));
       },
       "info|fout[1] = not_equal(lhs[1], rhs[1]) // not_equal(65504, 5.9604645e-08) -> true \n"},
      {{0},
       {},
       [](Tensor &fout) {
         // A rank 0 output is traced through the point [0] and prints that index for all three
         // tensors. The sign of the NaN is kept in the text although it has no part in the
         // comparison.
         return LessEqual(fout, makeTensor<float>({}, ET::f32, {-std::numeric_limits<float>::infinity()}),
                          makeTensor<float>({}, ET::f32, {-std::numeric_limits<float>::quiet_NaN()}));
       },
       "info|fout[0] = less_equal(lhs[0], rhs[0]) // less_equal(-inf, -nan) -> false \n"},
      {{0},
       {1},
       [](Tensor &fout) {
         return Equal(fout, makeTensor<half>({1}, ET::f16, {half(0.1)}), makeTensor<half>({1}, ET::f16, {half(0.5)}));
       },
       "info|fout[0] = equal(lhs[0], rhs[0]) // equal(0.099975586, 0.5) -> false \n"},
  };
  for (const TraceCase &c : cases) {
    // The point must be set before the kernel runs. It is process-wide, and leaving the loop body
    // clears it, so one case cannot trace into the next.
    test::TracePoint point(c.point);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor(c.foutShape, ET::bool8);
    ASSERT_TRUE(c.run(fout).succeeded) << c.line;
    EXPECT_EQ(capture.text(), c.line);
  }
}

// Traced and plain rows store the same bytes, whether or not the point
// names an element; a point of the wrong length or outside writes nothing.
TEST(CompareTrace, TracedAndPlainRowsAgree) {
  // The values of a are whole numbers from -2 to 2 and those of b lie halfway between whole
  // numbers, so no pair is equal and b has no zero.
  std::vector<float> a, b;
  for (int i = 0; i < 24; ++i) {
    a.push_back(static_cast<float>((i * 7) % 5) - 2.0f);
    b.push_back(static_cast<float>((i * 3) % 4) - 1.5f);
  }
  // Element 5 is coordinate [0,1,1], away from the traced element 23, so the NaN tests the stored
  // results and not the line.
  a[5] = std::numeric_limits<float>::quiet_NaN();
  const Tensor lhs = makeTensor<float>({2, 3, 4}, ET::f32, a);
  const Tensor rhs = makeTensor<float>({2, 3, 4}, ET::f32, b);
  for (const Op &op : ops()) {
    // Computed while no trace point is set, which makes it the reference for all the points tried
    // below.
    Tensor plain = allocateContiguousTensor({2, 3, 4}, ET::bool8);
    ASSERT_TRUE(op.kernel(plain, lhs, rhs).succeeded);
    // In order: a valid point, one with too few indices, one past the end of the first axis, one
    // with too many indices, and one with a negative index. Only the first may log.
    for (std::vector<long> point : {std::vector<long>{1, 2, 3}, std::vector<long>{1, 2}, std::vector<long>{2, 0, 0},
                                    std::vector<long>{0, 0, 0, 0}, std::vector<long>{-1, 0, 0}}) {
      test::TracePoint trace(point);
      kxtl::test::DefaultLoggerCapture capture;
      Tensor traced = allocateContiguousTensor({2, 3, 4}, ET::bool8);
      ASSERT_TRUE(op.kernel(traced, lhs, rhs).succeeded);
      EXPECT_EQ(readElements<unsigned char>(traced), readElements<unsigned char>(plain)) << op.name;
      const bool inside = point == std::vector<long>{1, 2, 3};
      const std::string text = capture.text();
      EXPECT_EQ(text.empty(), !inside) << op.name << " " << testing::PrintToString(point);
      if (inside) {
        // Only the start of the line is compared, because the operand values and the result that
        // follow are covered by the exact-line tests.
        EXPECT_EQ(text.find("info|fout[1,2,3] = " + std::string(op.name) + "(lhs[1,2,3], rhs[1,2,3]) // "), 0u)
            << text;
      }
    }
  }
}

// Edges of the rows with an si8 fout beyond the shared tables: every result
// byte 1 or 0, the operand roles of sv and vs, f16 order at its ends.
TEST(CompareRules, ByteOutputEdges) {
  // The low byte of 256 is zero, so a kernel that narrowed its operand to the 8-bit output type
  // before testing it would read false.
  expectRelations<short>(ET::si16, {{256, 0, "010110101"}});
  // The lowest si32 has only its sign bit set: it is still true for the logical kernels and below
  // zero for the ordered ones.
  expectRelations<int>(ET::si32, {{-2147483648.0, 0, "001110011"}});
  // Infinity has to stay apart from 65504, the largest finite half, in both directions.
  expectRelations<half>(ET::f16, {{inf, 65504, "110100101"}, {-inf, -65504, "101100011"}});
  // Two halves one fraction bit apart.
  for (const Op &op : ops()) {
    // The bits 0x3C00 and 0x3C01 are 1 and 1 + 1/1024. Both are true and the first is the smaller,
    // so exactly the five names listed below expect 1.
    Tensor fout = allocateContiguousTensor({1}, ET::si8);
    ASSERT_TRUE(op.kernel(fout, makeTensor<half>({1}, ET::f16, {half::fromBits(0x3C00)}),
                          makeTensor<half>({1}, ET::f16, {half::fromBits(0x3C01)}))
                    .succeeded);
    const std::string name = op.name;
    const bool expected = name == "logical_and" || name == "logical_or" || name == "less" || name == "less_equal" ||
                          name == "not_equal";
    EXPECT_EQ(readElements<signed char>(fout)[0], expected ? 1 : 0) << op.name;
  }
  // Equal si64 values store 1, not -1 or 255.
  Tensor equal = allocateContiguousTensor({1}, ET::si8);
  ASSERT_TRUE(Equal(equal, makeTensor<long>({1}, ET::si64, {-1}), makeTensor<long>({1}, ET::si64, {-1})).succeeded);
  EXPECT_EQ(readElements<signed char>(equal), std::vector<signed char>{1});
  struct LineCase {
    Kernel kernel;
    Tensor lhs;
    Tensor rhs;
    std::vector<signed char> expected;
  };
  // Each comparison is run with the single value on the left and then on the right, because
  // swapping the operands by mistake gives a different row: 3 > 1, 3, 5 is 1, 0, 0, while 1, 3, 5
  // > 3 is 0, 0, 1. In the last case 7 and 9 are both true, so their xor is 0, although a bitwise
  // xor of the bytes would not be.
  const std::vector<LineCase> lines = {
      {Greater, makeTensor<int>({1}, ET::si32, {3}), makeTensor<int>({3}, ET::si32, {1, 3, 5}), {1, 0, 0}},
      {Greater, makeTensor<int>({3}, ET::si32, {1, 3, 5}), makeTensor<int>({1}, ET::si32, {3}), {0, 0, 1}},
      {GreaterEqual, makeTensor<half>({}, ET::f16, {half(2.5)}),
       makeTensor<half>({3}, ET::f16, {half(1.0), half(2.5), half(4.0)}), {1, 1, 0}},
      {GreaterEqual, makeTensor<half>({3}, ET::f16, {half(1.0), half(2.5), half(4.0)}),
       makeTensor<half>({}, ET::f16, {half(2.5)}), {0, 1, 1}},
      {LogicalXor, makeTensor<unsigned char>({3}, ET::bool8, {0, 7, 0}), makeTensor<unsigned char>({1}, ET::bool8, {9}),
       {1, 0, 1}},
  };
  for (const LineCase &c : lines) {
    Tensor fout = makeTensor<signed char>({3}, ET::si8, {-86, -86, -86});
    ASSERT_TRUE(c.kernel(fout, c.lhs, c.rhs).succeeded);
    EXPECT_EQ(readElements<signed char>(fout), c.expected);
  }
  // f64 inputs have no rows for an si8 fout either.
  Tensor fout = makeTensor<signed char>({1}, ET::si8, {-86});
  const LogicalResult result = Less(fout, makeTensor<double>({1}, ET::f64, {1}), makeTensor<double>({1}, ET::f64, {2}));
  EXPECT_EQ(result.message, "unknown element type: f64");
  // The prefilled byte is unchanged, so the refusal came before any row was written.
  EXPECT_EQ(readElements<signed char>(fout), std::vector<signed char>{-86});
}

// The lines of an si8 fout: the result is the stored byte as a number, 1
// or 0; the operands in their own presentation (integers, the shortest
// float text, bool8 as a truth word).
TEST(CompareTrace, LinesOfTheByteOutput) {
  using test::integerTensor;
  struct TraceCase {
    Kernel kernel;
    Tensor lhs;
    Tensor rhs;
    std::vector<long> point;
    std::string line;
  };
  std::vector<long> notEqualLhs(40, 0);
  // Element 4 * 8 + 7 = 39 is coordinate [0,4,7], the point traced in the not_equal case; the
  // other elements stay 0.
  notEqualLhs[4 * 8 + 7] = -128;
  // The lowest si64 is written as a subtraction because its digits without the sign do not fit in
  // a long. Its partner, 1 shifted by 40, is 1099511627776, beyond 32 bits, so the line also shows
  // that neither operand is narrowed on the way to the text.
  const std::vector<TraceCase> cases = {
      {LogicalAnd, integerTensor({3, 1}, ET::si8, {0, 0, -5}), integerTensor({3, 4}, ET::si8, std::vector<long>(12, 0)),
       {2, 3}, "fout[2,3] = logical_and(lhs[2,0], rhs[2,3]) // logical_and(-5, 0) -> 0 "},
      {Greater, integerTensor({2}, ET::si8, {0, -1}), integerTensor({2}, ET::si8, {0, 1}), {1},
       "fout[1] = greater(lhs[1], rhs[1]) // greater(-1, 1) -> 0 "},
      {NotEqual, integerTensor({1, 5, 8}, ET::si8, notEqualLhs), integerTensor({1, 5, 1}, ET::si8, {127, 127, 127, 127, 127}), {0, 4, 7},
       "fout[0,4,7] = not_equal(lhs[0,4,7], rhs[0,4,0]) // not_equal(-128, 127) -> 1 "},
      {LogicalAnd, integerTensor({2, 3}, ET::si16, {0, 0, 0, 0, 0, 3}), integerTensor({2, 3}, ET::si16, {1, 1, 1, 1, 1, 0}),
       {1, 2}, "fout[1,2] = logical_and(lhs[1,2], rhs[1,2]) // logical_and(3, 0) -> 0 "},
      {Less, integerTensor({2}, ET::si64, {0, -9223372036854775807L - 1}), integerTensor({2}, ET::si64, {0, 1L << 40}),
       {1}, "fout[1] = less(lhs[1], rhs[1]) // less(-9223372036854775808, 1099511627776) -> 1 "},
      {LessEqual, makeTensor<float>({}, ET::f32, {-std::numeric_limits<float>::infinity()}),
       makeTensor<float>({}, ET::f32, {-std::numeric_limits<float>::quiet_NaN()}), {0},
       "fout[0] = less_equal(lhs[0], rhs[0]) // less_equal(-inf, -nan) -> 0 "},
      {Equal, makeTensor<half>({1}, ET::f16, {half(0.1)}), makeTensor<half>({1}, ET::f16, {half(-0.0)}), {0},
       "fout[0] = equal(lhs[0], rhs[0]) // equal(0.099975586, -0) -> 0 "},
      {GreaterEqual, makeTensor<float>({2}, ET::f32, {0, 1e-45f}), makeTensor<float>({2}, ET::f32, {0, 0.1f}), {1},
       "fout[1] = greater_equal(lhs[1], rhs[1]) // greater_equal(1e-45, 0.1) -> 0 "},
      {LogicalOr, makeTensor<unsigned char>({2}, ET::bool8, {0, 0}), makeTensor<unsigned char>({2}, ET::bool8, {0, 2}),
       {1}, "fout[1] = logical_or(lhs[1], rhs[1]) // logical_or(false, true) -> 1 "},
  };
  for (const TraceCase &c : cases)
    test::expectTraceLine(c.kernel, ET::si8, c.lhs, c.rhs, c.point, c.line);
}

// Every instance (operation, input type, output type and kind): traced rows
// store the plain rows' bytes and log one line.
TEST(CompareTrace, TracedEqualsPlainForEveryInstance) {
  // These repeat the accepted input types by hand, so a type added to the kernels has to be added
  // here to be covered. With nine kernels and two output types the list gives 126 combinations,
  // each run for every pair of shapes in kindShapes.
  const ET inputs[] = {ET::si8, ET::si16, ET::si32, ET::si64, ET::f16, ET::f32, ET::bool8};
  for (const Op &op : ops())
    for (ET out : {ET::bool8, ET::si8})
      for (ET in : inputs)
        for (const auto &shapes : test::kindShapes())
          test::expectTracedEqualsPlain(op.kernel, out, {2, 6}, test::sweepTensor(shapes.first, in, 5),
                                        test::sweepTensor(shapes.second, in, 6), {1, 4},
                                        std::string(op.name) + " " + getElementTypeName(in) + " -> " +
                                            getElementTypeName(out));
}

} // namespace
} // namespace kxtl::native
