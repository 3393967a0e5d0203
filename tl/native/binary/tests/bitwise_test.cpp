// The bitwise kernels: the rules at every width, the kinds, strided views,
// the checks in order, the trace line and traced rows agreeing with plain
// ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "binary/tests/trace_check.h"
#include "common/tests/integer_tensors.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Rows = test::BinaryKernel;
using test::integerTensor;
using test::readIntegers;

// Giving the three kernels one type lets them be chosen by a conditional expression, listed in
// loops and stored in case tables.
const Rows bitAnd = BitwiseAnd;
const Rows bitOr = BitwiseOr;
const Rows bitXor = BitwiseXor;

// Operands and result are held as long whatever the width, so expected is the sign-extended value:
// an si16 pattern of 0xFF00 is written -256.
struct BitwiseCase {
  const char *op;
  ET type;
  long a;
  long b;
  long expected;
};

// Any name other than "and" and "or" selects xor, so a table entry must spell those two exactly.
Rows rowsNamed(const std::string &op) { return op == "and" ? bitAnd : op == "or" ? bitOr : bitXor; }

// Every case in each kind: vv, sv (lhs [1]) and vs (rhs [1]).
TEST(BitwiseKernels, RulesAtEveryWidthAndKind) {
  // Results at the sign bit are the ones to watch: in si32, -1 xor 2147483647 leaves just the top
  // bit, -2147483648, and in si8, 64 or -64 is 0x40 | 0xC0 = 0xC0, again -64. The smallest si64 is
  // written as a subtraction because 9223372036854775808 does not fit a long literal.
  const std::vector<BitwiseCase> cases = {
      {"and", ET::si64, -1, 15, 15},
      {"or", ET::si64, -16, 15, -1},
      {"xor", ET::si64, -1, 0, -1},
      {"xor", ET::si64, 5, 5, 0},
      {"and", ET::si64, -9223372036854775807L - 1, -1, -9223372036854775807L - 1},
      {"and", ET::si32, -1, 255, 255},
      {"or", ET::si32, 1, -2147483648L, -2147483647L},
      {"xor", ET::si32, -1, 2147483647L, -2147483648L},
      {"xor", ET::si16, -1, 255, -256},
      {"and", ET::si16, -32768, -1, -32768},
      {"or", ET::si16, 0, -1, -1},
      {"xor", ET::si16, 21845, -21846, -1},
      {"and", ET::si16, 255, 256, 0},
      {"or", ET::si16, 255, 256, 511},
      {"and", ET::si16, -256, 255, 0},
      {"xor", ET::si16, 32767, -1, -32768},
      {"or", ET::si16, -32768, 1, -32767},
      // si8: the byte patterns, bit 7 the sign.
      {"and", ET::si8, -1, 15, 15},
      {"and", ET::si8, -128, 127, 0},
      {"and", ET::si8, -2, -3, -4},
      {"and", ET::si8, -86, 15, 10},
      {"or", ET::si8, -128, 1, -127},
      {"or", ET::si8, 64, -64, -64},
      {"or", ET::si8, 0, 0, 0},
      {"or", ET::si8, -128, 127, -1},
      {"xor", ET::si8, 127, -1, -128},
      {"xor", ET::si8, 85, -86, -1},
      {"xor", ET::si8, -77, -77, 0},
      {"xor", ET::si8, -1, 1, -2},
  };
  for (const BitwiseCase &c : cases) {
    // The message carries the operation, type and operands, since the loop would otherwise not
    // tell which case failed.
    const std::string what = std::string(c.op) + " " + getElementTypeName(c.type) + " " + std::to_string(c.a) + ", " +
                             std::to_string(c.b);
    const Rows rows = rowsNamed(c.op);
    // Two elements are the fewest that make a [1] operand a real broadcast; with a single element
    // the three kinds would have the same shapes.
    Tensor vv = allocateContiguousTensor({2}, c.type);
    ASSERT_TRUE(rows(vv, integerTensor({2}, c.type, {c.a, c.a}), integerTensor({2}, c.type, {c.b, c.b})).succeeded);
    EXPECT_EQ(readIntegers(vv), (std::vector<long>{c.expected, c.expected})) << what << " (vv)";
    Tensor sv = allocateContiguousTensor({2}, c.type);
    ASSERT_TRUE(rows(sv, integerTensor({1}, c.type, {c.a}), integerTensor({2}, c.type, {c.b, c.b})).succeeded);
    EXPECT_EQ(readIntegers(sv), (std::vector<long>{c.expected, c.expected})) << what << " (sv)";
    Tensor vs = allocateContiguousTensor({2}, c.type);
    ASSERT_TRUE(rows(vs, integerTensor({2}, c.type, {c.a, c.a}), integerTensor({1}, c.type, {c.b})).succeeded);
    EXPECT_EQ(readIntegers(vs), (std::vector<long>{c.expected, c.expected})) << what << " (vs)";
  }
}

// The constant operand of a row is its element at index 0 of that row.
TEST(BitwiseKernels, KindsPairEachRowWithItsConstant) {
  // Row 0 is masked with 0xF0 and row 1 with 0x0F, while both rows of rhs are the same. The rows
  // of the result therefore differ only through their constants: 0x10 survives in the first row
  // and 0x01 in the second.
  Tensor sv = allocateContiguousTensor({2, 3}, ET::si32);
  ASSERT_TRUE(bitAnd(sv, integerTensor({2, 1}, ET::si32, {0xF0, 0x0F}),
                     integerTensor({2, 3}, ET::si32, {0xFF, 0x10, 0x01, 0xFF, 0x10, 0x01}))
                  .succeeded);
  EXPECT_EQ(readIntegers(sv), (std::vector<long>{0xF0, 0x10, 0, 0x0F, 0, 0x01}));
  Tensor vs = allocateContiguousTensor({2, 3}, ET::si16);
  // Xor with -1 flips every bit, turning 1, 2, 3 into -2, -3, -4. Xor with 1 flips the lowest bit,
  // turning 4, 5, 6 into 5, 4, 7.
  ASSERT_TRUE(bitXor(vs, integerTensor({2, 3}, ET::si16, {1, 2, 3, 4, 5, 6}), integerTensor({2, 1}, ET::si16, {-1, 1}))
                  .succeeded);
  EXPECT_EQ(readIntegers(vs), (std::vector<long>{-2, -3, -4, 5, 4, 7}));
  // The constant operand reads the same either side.
  Tensor si8sv = allocateContiguousTensor({3}, ET::si8);
  // Here 12 is 1100 in binary, so it keeps 8 of 10, 4 of 6 and nothing of 3. This call passes it
  // as a rank-zero lhs and the next one as a rhs of shape {1}, and both must give the same three
  // values.
  ASSERT_TRUE(bitAnd(si8sv, integerTensor({}, ET::si8, {12}), integerTensor({3}, ET::si8, {10, 6, 3})).succeeded);
  EXPECT_EQ(readIntegers(si8sv), (std::vector<long>{8, 4, 0}));
  Tensor si8vs = allocateContiguousTensor({3}, ET::si8);
  ASSERT_TRUE(bitAnd(si8vs, integerTensor({3}, ET::si8, {10, 6, 3}), integerTensor({1}, ET::si8, {12})).succeeded);
  EXPECT_EQ(readIntegers(si8vs), (std::vector<long>{8, 4, 0}));
}

// A transposed fout and a transposed operand: values land through the
// strides and the rest of fout's storage keeps its bytes.
TEST(BitwiseKernels, StridedViews) {
  // The fill of -1 marks storage that was not written, since no expected result is negative.
  Tensor base = integerTensor({4, 2}, ET::si64, {-1, -1, -1, -1, -1, -1, -1, -1});
  // Strides are in bytes and an si64 takes 8, so a row step moves one element and a column step
  // two. Element [i][j] of the view is element i + 2j of base, which leaves elements 6 and 7
  // outside it.
  Tensor fout = kxtl::test::makeView(base, {2, 3}, {8, 16}, 0); // elements 0..5 of base, transposed
  Tensor lhsBase = integerTensor({3, 2}, ET::si64, {1, 2, 4, 8, 16, 32});
  // Read through the view, the rows are 1, 4, 16 and 2, 8, 32. With 64, 128 and 256 set by rhs,
  // the first row becomes 65, 132, 272.
  Tensor lhs = kxtl::test::makeView(lhsBase, {2, 3}, {8, 16}, 0);
  ASSERT_TRUE(bitOr(fout, lhs, integerTensor({3}, ET::si64, {64, 128, 256})).succeeded);
  // fout[i][j] = lhs[i][j] | rhs[j], lhs[i][j] = lhsBase[j][i].
  EXPECT_EQ(readIntegers(fout), (std::vector<long>{65, 132, 272, 66, 136, 288}));
  // Reading base in its own order shows where each value landed: the columns of fout lie next to
  // each other, and the last two elements keep their -1.
  EXPECT_EQ(readIntegers(base), (std::vector<long>{65, 66, 132, 136, 272, 288, -1, -1}));
}

TEST(BitwiseKernels, TraceLineNamesTheOperation) {
  struct TraceCase {
    Rows rows;
    ET type;
    std::vector<long> lhsShape;
    std::vector<long> rhsShape;
    std::string line;
  };
  // The shapes select the kind, and an operand of shape {2,1} is named with last coordinate 0 even
  // though the traced column is 2. The result is printed as stored, so -1 xor 255 in si16 reads
  // -256.
  const std::vector<TraceCase> cases = {
      {bitAnd, ET::si32, {2, 3}, {2, 3},
       "fout[1,2] = bitwise_and(lhs[1,2], rhs[1,2]) // bitwise_and(-1, 255) -> 255 "},
      {bitOr, ET::si64, {2, 1}, {2, 3},
       "fout[1,2] = bitwise_or(lhs[1,0], rhs[1,2]) // bitwise_or(-1, 255) -> -1 "},
      {bitXor, ET::si16, {2, 3}, {2, 1},
       "fout[1,2] = bitwise_xor(lhs[1,2], rhs[1,0]) // bitwise_xor(-1, 255) -> -256 "},
      // si8 values widen with their sign: the pattern 0xFF shows as -1.
      {bitAnd, ET::si8, {2, 3}, {2, 3}, "fout[1,2] = bitwise_and(lhs[1,2], rhs[1,2]) // bitwise_and(-1, -1) -> -1 "},
      {bitOr, ET::si8, {2, 3}, {2, 1}, "fout[1,2] = bitwise_or(lhs[1,2], rhs[1,0]) // bitwise_or(-1, -1) -> -1 "},
      {bitXor, ET::si8, {2, 1}, {2, 3}, "fout[1,2] = bitwise_xor(lhs[1,0], rhs[1,2]) // bitwise_xor(-1, -1) -> 0 "},
  };
  for (const TraceCase &c : cases) {
    // 255 is outside the range of si8, and its byte pattern is that of -1. Both si8 operands are
    // then all ones, which makes and and or give -1 and xor give 0.
    const long b = c.type == ET::si8 ? -1 : 255;
    const Tensor lhs = integerTensor(c.lhsShape, c.type, std::vector<long>(test::elementCount(c.lhsShape), -1));
    const Tensor rhs = integerTensor(c.rhsShape, c.type, std::vector<long>(test::elementCount(c.rhsShape), b));
    test::expectTraceLine(c.rows, c.type, lhs, rhs, {1, 2}, c.line);
  }
  // The worked examples: a rank-1 xor, an sv and, si16 extremes, an si8 and.
  test::expectTraceLine(bitXor, ET::si16, integerTensor({3}, ET::si16, {0, 0, 5}), integerTensor({3}, ET::si16, {0, 0, 3}),
                        {2}, "fout[2] = bitwise_xor(lhs[2], rhs[2]) // bitwise_xor(5, 3) -> 6 ");
  // The constant 6 belongs to row 1 of lhs. With -4 ending in the bits 100, the and keeps just the
  // 4.
  test::expectTraceLine(bitAnd, ET::si16, integerTensor({2, 1}, ET::si16, {0, 6}),
                        integerTensor({2, 3}, ET::si16, {0, 0, 0, 0, 0, -4}), {1, 2},
                        "fout[1,2] = bitwise_and(lhs[1,0], rhs[1,2]) // bitwise_and(6, -4) -> 4 ");
  test::expectTraceLine(bitOr, ET::si16, integerTensor({1}, ET::si16, {-32768}), integerTensor({1}, ET::si16, {1}), {0},
                        "fout[0] = bitwise_or(lhs[0], rhs[0]) // bitwise_or(-32768, 1) -> -32767 ");
  // The byte of -86 is 0xAA, and masking it with 0x0F leaves 0x0A, printed as 10.
  test::expectTraceLine(bitAnd, ET::si8, integerTensor({2, 3}, ET::si8, {0, 0, 0, 0, 0, -86}),
                        integerTensor({2, 3}, ET::si8, {0, 0, 0, 0, 0, 15}), {1, 2},
                        "fout[1,2] = bitwise_and(lhs[1,2], rhs[1,2]) // bitwise_and(-86, 15) -> 10 ");
}

// Traced and plain rows store the same bytes, for every operation, width
// and kind; exactly one line per call.
TEST(BitwiseKernels, TracedRowsComputeThePlainValues) {
  // The point {1,5} is the last element of a {2,6} fout, so a row loop that stopped short of its
  // end would miss the line or the value there.
  for (const Rows &rows : {bitAnd, bitOr, bitXor})
    for (ET type : {ET::si8, ET::si16, ET::si32, ET::si64})
      for (const auto &[lhsShape, rhsShape] : test::kindShapes())
        test::expectTracedEqualsPlain(rows, type, {2, 6}, test::sweepTensor(lhsShape, type, 1),
                                      test::sweepTensor(rhsShape, type, 2), {1, 5}, getElementTypeName(type));
}

// Every refusal in check order, for each kernel; fout keeps its bytes.
TEST(BitwiseKernels, RefusalsInOrder) {
  const auto typed = [](std::vector<long> shape, ET type) { return allocateContiguousTensor(shape, type); };
  // The tensor is allocated as si32 and its type is then overwritten, because this keeps its
  // storage in place. The refusals below thus come from the type alone; noStorage is the reverse,
  // with a valid type and no storage.
  Tensor invalidLhs = typed({2}, ET::si32);
  invalidLhs.type = ET::invalid;
  Tensor invalidOut = typed({2}, ET::si32);
  invalidOut.type = ET::invalid;
  Tensor noStorage = typed({2}, ET::si16);
  noStorage.storage.reset();
  // Each entry gives a label, fout, lhs, rhs and the expected message. Checks run in this order:
  // types, ranks, broadcasting, data of lhs, data of rhs, then whether the element type is
  // supported. Entries failing two checks fix that order: an si16 rhs beside a lhs of too high a
  // rank reports the type, and an invalid fout with invalid inputs reports lhs before the unknown
  // type.
  const std::vector<test::Refusal> cases = {
      {"si32 against si16", typed({2}, ET::si32), typed({2}, ET::si16), typed({2}, ET::si32), "type mismatch"},
      {"both checks fail", typed({2}, ET::si8), typed({2, 2}, ET::si8), typed({2}, ET::si16), "type mismatch"},
      {"lhs rank above fout's", typed({2, 2}, ET::si32), typed({3, 2, 2}, ET::si32), typed({2}, ET::si32),
       "rank of fout is less than lhs and rhs"},
      {"rhs rank above fout's", typed({2, 2}, ET::si32), typed({2}, ET::si32), typed({3, 2, 2}, ET::si32),
       "rank of fout is less than lhs and rhs"},
      {"rhs not spanning fout", typed({3, 4}, ET::si64), typed({3, 4}, ET::si64), typed({2, 4}, ET::si64),
       "rhs shape does not broadcast to fout"},
      // An invalid lhs passes the type check but holds nothing to read.
      {"lhs of invalid type", typed({2}, ET::si32), invalidLhs, typed({2}, ET::si32), "lhs has no data"},
      {"rhs without storage", typed({2}, ET::si16), typed({2}, ET::si16), noStorage, "rhs has no data"},
      {"invalid fout", invalidOut, typed({2}, ET::si32), typed({2}, ET::si32), "unknown element type: invalid"},
      {"invalid fout, inputs invalid too", invalidOut, invalidLhs, invalidLhs, "lhs has no data"},
      {"f32", typed({2}, ET::f32), typed({2}, ET::f32), typed({2}, ET::f32), "unknown element type: f32"},
      {"ui8", typed({2}, ET::ui8), typed({2}, ET::ui8), typed({2}, ET::ui8), "unknown element type: ui8"},
      {"bool8", typed({2}, ET::bool8), typed({2}, ET::bool8), typed({2}, ET::bool8), "unknown element type: bool8"},
  };
  // One table serves all three kernels, so their messages and check order must stay the same.
  test::expectRefusals(bitAnd, cases, "BitwiseAnd");
  test::expectRefusals(bitOr, cases, "BitwiseOr");
  test::expectRefusals(bitXor, cases, "BitwiseXor");
  // An invalid lhs with an empty fout is never read: nothing to refuse.
  Tensor empty = typed({2, 0}, ET::si32);
  // Shape {1} broadcasts to the empty {2,0}, so the shape checks pass and the call succeeds. The
  // same invalid type is refused above, where fout has elements.
  Tensor invalidOne = typed({1}, ET::si32);
  invalidOne.type = ET::invalid;
  EXPECT_TRUE(BitwiseOr(empty, invalidOne, typed({1}, ET::si32)).succeeded);
  // The caller's operands keep their shapes and strides.
  const Tensor lhs = integerTensor({2, 1}, ET::si8, {1, 2});
  // Both operands broadcast here: lhs along the columns and rhs over the rows. Row 0 is 1 combined
  // with 4, 8 and 16, giving 5, 9, 17.
  const Tensor rhs = integerTensor({3}, ET::si8, {4, 8, 16});
  Tensor fout = typed({2, 3}, ET::si8);
  ASSERT_TRUE(BitwiseOr(fout, lhs, rhs).succeeded);
  EXPECT_EQ(readIntegers(fout), (std::vector<long>{5, 9, 17, 6, 10, 18}));
  // Broadcasting has to work on the kernel's own view of the operands. If it widened the caller's
  // tensors in place, lhs would now have shape {2,3} and rhs rank 2.
  EXPECT_EQ(lhs.getShape().vec(), (std::vector<long>{2, 1}));
  EXPECT_EQ(lhs.getStrides().vec(), (std::vector<long>{1, 1}));
  EXPECT_EQ(rhs.rank, 1);
}

} // namespace
} // namespace kxtl::native
