// The bitwise rows through their driver, as an entry runs them once it has
// checked and broadcast its operands: the rules at every width, the kinds,
// strided views, the trace line and traced rows agreeing with plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "binary/bitwise.h"
#include "binary/tests/trace_check.h"
#include "common/binary_checks.h"
#include "common/tests/integer_tensors.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Rows = test::BinaryKernel;
using test::integerTensor;
using test::readIntegers;

// The entry's part: the operand checks and the broadcast, then the driver.
template <typename Rule>
LogicalResult runBitwise(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  BroadcastOperands views;
  if (LogicalResult checked = broadcastOperands(fout, lhs, rhs, views); checked.failed())
    return checked;
  return bitwise::runRows<Rule>(fout, views.lhs, views.rhs, views.kind);
}

const Rows bitAnd = runBitwise<bitwise::AndRule>;
const Rows bitOr = runBitwise<bitwise::OrRule>;
const Rows bitXor = runBitwise<bitwise::XorRule>;

struct BitwiseCase {
  const char *op;
  ET type;
  long a;
  long b;
  long expected;
};

Rows rowsNamed(const std::string &op) { return op == "and" ? bitAnd : op == "or" ? bitOr : bitXor; }

// Every case in each kind: vv, sv (lhs [1]) and vs (rhs [1]).
TEST(BitwiseRows, RulesAtEveryWidthAndKind) {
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
  };
  for (const BitwiseCase &c : cases) {
    const std::string what = std::string(c.op) + " " + getElementTypeName(c.type) + " " + std::to_string(c.a) + ", " +
                             std::to_string(c.b);
    const Rows rows = rowsNamed(c.op);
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
TEST(BitwiseRows, KindsPairEachRowWithItsConstant) {
  Tensor sv = allocateContiguousTensor({2, 3}, ET::si32);
  ASSERT_TRUE(bitAnd(sv, integerTensor({2, 1}, ET::si32, {0xF0, 0x0F}),
                     integerTensor({2, 3}, ET::si32, {0xFF, 0x10, 0x01, 0xFF, 0x10, 0x01}))
                  .succeeded);
  EXPECT_EQ(readIntegers(sv), (std::vector<long>{0xF0, 0x10, 0, 0x0F, 0, 0x01}));
  Tensor vs = allocateContiguousTensor({2, 3}, ET::si16);
  ASSERT_TRUE(bitXor(vs, integerTensor({2, 3}, ET::si16, {1, 2, 3, 4, 5, 6}), integerTensor({2, 1}, ET::si16, {-1, 1}))
                  .succeeded);
  EXPECT_EQ(readIntegers(vs), (std::vector<long>{-2, -3, -4, 5, 4, 7}));
}

// A transposed fout and a transposed operand: values land through the
// strides and the rest of fout's storage keeps its bytes.
TEST(BitwiseRows, StridedViews) {
  Tensor base = integerTensor({4, 2}, ET::si64, {-1, -1, -1, -1, -1, -1, -1, -1});
  Tensor fout = kxtl::test::makeView(base, {2, 3}, {8, 16}, 0); // elements 0..5 of base, transposed
  Tensor lhsBase = integerTensor({3, 2}, ET::si64, {1, 2, 4, 8, 16, 32});
  Tensor lhs = kxtl::test::makeView(lhsBase, {2, 3}, {8, 16}, 0);
  ASSERT_TRUE(bitOr(fout, lhs, integerTensor({3}, ET::si64, {64, 128, 256})).succeeded);
  // fout[i][j] = lhs[i][j] | rhs[j], lhs[i][j] = lhsBase[j][i].
  EXPECT_EQ(readIntegers(fout), (std::vector<long>{65, 132, 272, 66, 136, 288}));
  EXPECT_EQ(readIntegers(base), (std::vector<long>{65, 66, 132, 136, 272, 288, -1, -1}));
}

TEST(BitwiseRows, TraceLineNamesTheOperation) {
  struct TraceCase {
    Rows rows;
    ET type;
    std::vector<long> lhsShape;
    std::vector<long> rhsShape;
    std::string line;
  };
  const std::vector<TraceCase> cases = {
      {bitAnd, ET::si32, {2, 3}, {2, 3},
       "fout[1,2] = bitwise_and(lhs[1,2], rhs[1,2]) // bitwise_and(-1, 255) -> 255 "},
      {bitOr, ET::si64, {2, 1}, {2, 3},
       "fout[1,2] = bitwise_or(lhs[1,0], rhs[1,2]) // bitwise_or(-1, 255) -> -1 "},
      {bitXor, ET::si16, {2, 3}, {2, 1},
       "fout[1,2] = bitwise_xor(lhs[1,2], rhs[1,0]) // bitwise_xor(-1, 255) -> -256 "},
  };
  for (const TraceCase &c : cases) {
    const Tensor lhs = integerTensor(c.lhsShape, c.type, std::vector<long>(test::elementCount(c.lhsShape), -1));
    const Tensor rhs = integerTensor(c.rhsShape, c.type, std::vector<long>(test::elementCount(c.rhsShape), 255));
    test::expectTraceLine(c.rows, c.type, lhs, rhs, {1, 2}, c.line);
  }
}

// Traced and plain rows store the same values, for every operation, width
// and kind; exactly one line per call.
TEST(BitwiseRows, TracedRowsComputeThePlainValues) {
  std::vector<long> a, b;
  for (long i = 0; i < 12; ++i) {
    a.push_back((i * 7919) % 65536 - 32768);
    b.push_back((i * 104729) % 65536 - 32768);
  }
  const std::vector<std::vector<long>> rhsShapes = {{2, 6}, {2, 1}, {6}};
  for (const Rows &rows : {bitAnd, bitOr, bitXor})
    for (ET type : {ET::si16, ET::si32, ET::si64})
      for (const std::vector<long> &rhsShape : rhsShapes) {
        const Tensor lhs = integerTensor({2, 6}, type, a);
        const auto rhsCount = static_cast<long>(test::elementCount(rhsShape));
        const Tensor rhs = integerTensor(rhsShape, type, std::vector<long>(b.begin(), b.begin() + rhsCount));
        Tensor plain = allocateContiguousTensor({2, 6}, type);
        ASSERT_TRUE(rows(plain, lhs, rhs).succeeded);
        test::TracePoint point({1, 5});
        kxtl::test::DefaultLoggerCapture capture;
        Tensor traced = allocateContiguousTensor({2, 6}, type);
        ASSERT_TRUE(rows(traced, lhs, rhs).succeeded);
        EXPECT_EQ(readIntegers(traced), readIntegers(plain));
        const std::string text = capture.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      }
}

TEST(BitwiseRows, DriverRefusesTypesItHasNoRowsFor) {
  const struct {
    ET fout;
    ET lhs;
    std::string message;
  } cases[] = {
      {ET::f32, ET::f32, "unknown element type: f32"},
      {ET::si8, ET::si8, "unknown element type: si8"},
      {ET::bool8, ET::bool8, "unknown element type: bool8"},
      {ET::si32, ET::si16, "type mismatch"},
  };
  for (const auto &c : cases) {
    for (const Rows &rows : {bitAnd, bitOr, bitXor}) {
      Tensor fout = allocateContiguousTensor({2}, c.fout);
      const std::vector<unsigned char> before = test::storageBytes(fout);
      const LogicalResult result =
          rows(fout, allocateContiguousTensor({2}, c.lhs), allocateContiguousTensor({2}, c.fout));
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, c.message);
      EXPECT_EQ(test::storageBytes(fout), before);
    }
  }
}

} // namespace
} // namespace kxtl::native
