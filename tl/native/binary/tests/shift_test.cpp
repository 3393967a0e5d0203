// The shift kernels: the rules at every width and at the extreme amounts,
// through the broadcasting body and the single-amount path; kinds, checks,
// and the trace lines of both paths.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/integer_tensors.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;
using test::integerTensor;
using test::readIntegers;

constexpr long longMin = std::numeric_limits<long>::min();
constexpr long longMax = std::numeric_limits<long>::max();
constexpr long intMin = std::numeric_limits<int>::min();
constexpr long intMax = std::numeric_limits<int>::max();

struct ShiftCase {
  bool arith;
  ET fout;
  ET lhs;
  ET rhs;
  long a;
  long s;
  long expected;
};

const std::vector<ShiftCase> &shiftCases() {
  static const std::vector<ShiftCase> cases = {
      // Logical shifts: the n-bit pattern on a 32-bit word, count modulo 32.
      {false, ET::si8, ET::si8, ET::si64, -1, 4, 15},
      {false, ET::si8, ET::si8, ET::si64, -1, -4, -16},
      {false, ET::si8, ET::si8, ET::si64, -1, 8, 0},
      {false, ET::si8, ET::si8, ET::si64, -1, 31, 0},
      {false, ET::si8, ET::si8, ET::si64, -1, 32, -1},
      {false, ET::si8, ET::si8, ET::si64, -1, 33, 127},
      {false, ET::si64, ET::si8, ET::si32, -1, 4, 15},
      {false, ET::si64, ET::si8, ET::si32, -1, -4, -16},
      {false, ET::si64, ET::si8, ET::si16, -1, 32, -1},
      {false, ET::si64, ET::si8, ET::si8, -1, 33, 127},
      {false, ET::si64, ET::si8, ET::si8, -128, 33, 64},
      {false, ET::si64, ET::si64, ET::si8, -1, 1, longMax},
      {false, ET::si8, ET::si64, ET::si8, -1, 1, -1},
      {false, ET::si64, ET::si32, ET::si16, intMin, 31, 1},
      {false, ET::si64, ET::si32, ET::si16, intMin, -1, 0},
      {false, ET::si64, ET::si32, ET::si16, intMin, 32, intMin},
      {false, ET::si32, ET::si16, ET::si64, 1, -15, -32768},
      {false, ET::si32, ET::si16, ET::si64, 1, -16, 0},
      {false, ET::si32, ET::si16, ET::si64, 1, -32, 1},
      {false, ET::si32, ET::si16, ET::si64, 1, -33, 2},
      {false, ET::si64, ET::si64, ET::si64, 1, -64, 1},
      {false, ET::si64, ET::si64, ET::si64, 1, -65, 2},
      {false, ET::si16, ET::si16, ET::si8, -300, 0, -300},
      // The most negative amounts: magnitudes taken without overflow.
      {false, ET::si32, ET::si32, ET::si64, 1, longMin, 1},
      {false, ET::si64, ET::si64, ET::si64, 3, longMin, 3},
      {false, ET::si64, ET::si64, ET::si64, 3, longMax, 0},
      {false, ET::si8, ET::si8, ET::si8, 1, -128, 1},
      {false, ET::si32, ET::si32, ET::si32, 1, intMin, 1},
      // Arithmetic shifts: limit n - 1 by lhs type, sign beyond it.
      {true, ET::si8, ET::si8, ET::si32, -128, 7, -1},
      {true, ET::si8, ET::si8, ET::si32, -128, 8, -1},
      {true, ET::si8, ET::si8, ET::si32, -128, -7, 0},
      {true, ET::si8, ET::si8, ET::si32, -128, -8, 0},
      {true, ET::si8, ET::si8, ET::si32, 100, 8, 0},
      {true, ET::si8, ET::si8, ET::si16, 1, -7, -128},
      {true, ET::si64, ET::si8, ET::si16, 1, -7, -128},
      {true, ET::si32, ET::si32, ET::si64, -7, 1, -4},
      {true, ET::si32, ET::si32, ET::si64, -7, -1, -14},
      {true, ET::si32, ET::si32, ET::si64, -7, 1L << 32, -1},
      {true, ET::si32, ET::si32, ET::si64, 7, 1L << 32, 0},
      {true, ET::si32, ET::si32, ET::si64, -1, 31, -1},
      {true, ET::si32, ET::si32, ET::si64, -1, 32, -1},
      {true, ET::si32, ET::si32, ET::si64, -1, -32, 0},
      {true, ET::si64, ET::si64, ET::si8, 5, -128, 0},
      {true, ET::si64, ET::si64, ET::si8, -5, 127, -1},
      {true, ET::si32, ET::si32, ET::si32, 5, intMin, 0},
      {true, ET::si32, ET::si32, ET::si32, -5, intMax, -1},
      {true, ET::si16, ET::si16, ET::si8, 16384, -1, -32768},
      {true, ET::si64, ET::si16, ET::si8, 16384, -1, -32768},
      {true, ET::si64, ET::si64, ET::si64, -5, longMin, 0},
      {true, ET::si64, ET::si64, ET::si64, -5, longMax, -1},
      {true, ET::si64, ET::si64, ET::si64, longMin, 63, -1},
      {true, ET::si64, ET::si64, ET::si64, 1, -63, longMin},
  };
  return cases;
}

Kernel kernelOf(bool arith) { return arith ? Kernel(ArithShift) : Kernel(BitShift); }

std::string describe(const ShiftCase &c) {
  return std::string(c.arith ? "ArithShift" : "BitShift") + " " + getElementTypeName(c.fout) + "<-" +
         getElementTypeName(c.lhs) + "," + getElementTypeName(c.rhs) + " " + std::to_string(c.a) + " by " +
         std::to_string(c.s);
}

// The same rule through the single-amount path (rhs [1]), the body with
// both operands varying, and the body with a rank-0 amount (kind vs).
TEST(ShiftRules, EveryPathStoresTheRule) {
  for (const ShiftCase &c : shiftCases()) {
    const Kernel kernel = kernelOf(c.arith);
    Tensor single = allocateContiguousTensor({1}, c.fout);
    ASSERT_TRUE(kernel(single, integerTensor({1}, c.lhs, {c.a}), integerTensor({1}, c.rhs, {c.s})).succeeded);
    EXPECT_EQ(readIntegers(single), std::vector<long>{c.expected}) << describe(c) << " (single amount)";

    Tensor pair = allocateContiguousTensor({2}, c.fout);
    ASSERT_TRUE(kernel(pair, integerTensor({2}, c.lhs, {c.a, c.a}), integerTensor({2}, c.rhs, {c.s, c.s})).succeeded);
    EXPECT_EQ(readIntegers(pair), (std::vector<long>{c.expected, c.expected})) << describe(c) << " (vv)";

    Tensor constant = allocateContiguousTensor({2}, c.fout);
    ASSERT_TRUE(kernel(constant, integerTensor({2}, c.lhs, {c.a, c.a}), integerTensor({}, c.rhs, {c.s})).succeeded);
    EXPECT_EQ(readIntegers(constant), (std::vector<long>{c.expected, c.expected})) << describe(c) << " (vs)";
  }
}

TEST(ShiftKernels, KindsReadTheConstantOperandOnce) {
  Tensor sv = allocateContiguousTensor({3}, ET::si64);
  ASSERT_TRUE(BitShift(sv, integerTensor({1}, ET::si64, {-1}), integerTensor({3}, ET::si32, {1, 2, 3})).succeeded);
  EXPECT_EQ(readIntegers(sv), (std::vector<long>{longMax, 4611686018427387903L, 2305843009213693951L}));
  Tensor vs = allocateContiguousTensor({1, 3}, ET::si16);
  ASSERT_TRUE(
      BitShift(vs, integerTensor({1, 3}, ET::si16, {16, 32, 64}), integerTensor({1, 1}, ET::si8, {4})).succeeded);
  EXPECT_EQ(readIntegers(vs), (std::vector<long>{1, 2, 4}));
  // A single amount for a 2-D lhs, every element shifted by it.
  Tensor scalar = allocateContiguousTensor({2, 3}, ET::si16);
  ASSERT_TRUE(ArithShift(scalar, integerTensor({2, 3}, ET::si16, {-8, -7, 9, 12, 1, -1}),
                         integerTensor({1}, ET::si8, {-3}))
                  .succeeded);
  EXPECT_EQ(readIntegers(scalar), (std::vector<long>{-64, -56, 72, 96, 8, -8}));
  ASSERT_TRUE(ArithShift(scalar, integerTensor({2, 3}, ET::si16, {-8, -7, 9, 12, 1, -1}),
                         integerTensor({2, 1}, ET::si8, {1, 2}))
                  .succeeded);
  EXPECT_EQ(readIntegers(scalar), (std::vector<long>{-4, -4, 4, 3, 0, -1}));
}

struct ShiftCheck {
  const char *what;
  Tensor fout;
  Tensor lhs;
  Tensor rhs;
  std::string message;
};

TEST(ShiftKernels, RefusalsInOrder) {
  const auto f32 = [](std::vector<long> shape) { return allocateContiguousTensor(shape, ET::f32); };
  const auto typed = [](std::vector<long> shape, ET type) { return allocateContiguousTensor(shape, type); };
  Tensor invalidOut = typed({2}, ET::si8);
  invalidOut.type = ET::invalid;
  Tensor noStorage = integerTensor({1}, ET::si8, {1});
  noStorage.storage.reset();
  const std::vector<ShiftCheck> cases = {
      {"floats", f32({4}), f32({4}), f32({4}), "unknown element type: f32"},
      {"ui8 lhs", typed({4}, ET::si8), typed({4}, ET::ui8), typed({4}, ET::bool8), "unknown element type: ui8"},
      {"single f32 amount", typed({1}, ET::ui8), typed({1}, ET::si8), f32({1}), "unknown element type: f32"},
      {"ui8 fout", typed({2}, ET::ui8), typed({2}, ET::si8), f32({2}), "unknown element type: ui8"},
      {"invalid fout", invalidOut, typed({2}, ET::si8), typed({2}, ET::si8), "unknown element type: invalid"},
      {"bool8 amount", typed({2}, ET::si8), typed({2}, ET::si8), typed({2}, ET::bool8), "unknown element type: bool8"},
      {"rank", typed({4}, ET::ui8), typed({2, 4}, ET::f32), typed({4}, ET::si8), "rank of fout is less than lhs and rhs"},
      {"amounts wider than fout", typed({3}, ET::si8), typed({3}, ET::si8), typed({2}, ET::si8),
       "rhs shape does not broadcast to fout"},
      {"single amount, lhs of another shape", typed({2, 3}, ET::si8), typed({3}, ET::si8), typed({1}, ET::si8),
       "lhs shape does not match fout"},
      {"single amount without storage", typed({1}, ET::si8), typed({1}, ET::si8), noStorage, "rhs has no data"},
  };
  for (const ShiftCheck &c : cases) {
    for (bool arith : {false, true}) {
      Tensor fout = c.fout;
      const std::vector<unsigned char> before = test::storageBytes(fout);
      const LogicalResult result = kernelOf(arith)(fout, c.lhs, c.rhs);
      EXPECT_FALSE(result.succeeded) << c.what;
      EXPECT_EQ(result.message, c.message) << c.what;
      EXPECT_EQ(test::storageBytes(fout), before) << c.what;
    }
  }
  // Every fout, lhs and rhs type pairs up, each kernel with 64 combinations.
  const ET types[] = {ET::si8, ET::si16, ET::si32, ET::si64};
  for (ET f : types)
    for (ET l : types)
      for (ET r : types) {
        Tensor fout = allocateContiguousTensor({2, 2}, f);
        EXPECT_TRUE(BitShift(fout, integerTensor({2, 2}, l, {1, 2, 3, 4}), integerTensor({2}, r, {1, -1})).succeeded);
        EXPECT_EQ(readIntegers(fout), (std::vector<long>{0, 4, 1, 8}));
      }
}

TEST(ShiftKernels, EmptyOutputsComputeNothing) {
  Tensor empty = allocateContiguousTensor({2, 0, 4}, ET::si8);
  EXPECT_TRUE(BitShift(empty, integerTensor({4}, ET::si8, {1, 2, 3, 4}), integerTensor({4}, ET::si8, {1, 1, 1, 1}))
                  .succeeded);
  Tensor emptyLhs = allocateContiguousTensor({2, 0, 4}, ET::si8);
  EXPECT_TRUE(ArithShift(empty, emptyLhs, integerTensor({1}, ET::si8, {1})).succeeded);
}

TEST(ShiftTrace, LinesOfTheBodyAndOfTheSingleAmountPath) {
  struct TraceCase {
    bool arith;
    std::vector<long> lhsShape;
    std::vector<long> rhsShape;
    std::string line;
  };
  const std::vector<TraceCase> cases = {
      {false, {2, 3}, {2, 3}, "info|fout[1,2] = bit_shift(lhs[1,2], rhs[1,2]) // bit_shift(-1, 4) -> -1 \n"},
      {false, {2, 3}, {2, 1}, "info|fout[1,2] = bit_shift(lhs[1,2], rhs[1,0]) // bit_shift(-1, 4) -> -1 \n"},
      {true, {2, 1}, {2, 3}, "info|fout[1,2] = arith_shift(lhs[1,0], rhs[1,2]) // arith_shift(-1, 4) -> -1 \n"},
  };
  for (const TraceCase &c : cases) {
    test::TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si8);
    const std::vector<long> lhs(c.lhsShape[1] == 3 ? 6 : 2, -1);
    const std::vector<long> rhs(c.rhsShape[1] == 3 ? 6 : 2, 4);
    ASSERT_TRUE(kernelOf(c.arith)(fout, integerTensor(c.lhsShape, ET::si64, lhs), integerTensor(c.rhsShape, ET::si32, rhs))
                    .succeeded);
    EXPECT_EQ(capture.text(), c.line);
  }
  {
    test::TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si16);
    ASSERT_TRUE(BitShift(fout, integerTensor({2, 3}, ET::si16, {1, 2, 3, 4, 5, -1}), integerTensor({1}, ET::si8, {-3}))
                    .succeeded);
    EXPECT_EQ(capture.text(), "info|fout[1,2] = ConstBitShift(lhs[1,2], rhs[1,2]) // ConstBitShift(-1, -3) -> -8 \n");
    ASSERT_TRUE(ArithShift(fout, integerTensor({2, 3}, ET::si16, {1, 2, 3, 4, 5, -9}), integerTensor({1}, ET::si64, {1}))
                    .succeeded);
    EXPECT_EQ(capture.text().substr(capture.text().find('\n') + 1),
              "info|fout[1,2] = ConstArithShift(lhs[1,2], rhs[1,2]) // ConstArithShift(-9, 1) -> -5 \n");
  }
  // Trace points that name no element write nothing and change no result.
  for (std::vector<long> missing : {std::vector<long>{1}, std::vector<long>{1, 2, 0}, std::vector<long>{2, 0}}) {
    test::TracePoint point(missing);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si8);
    ASSERT_TRUE(BitShift(fout, integerTensor({2, 3}, ET::si8, {1, 2, 4, 8, 16, 32}), integerTensor({3}, ET::si8, {1, 2, 3}))
                    .succeeded);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(readIntegers(fout), (std::vector<long>{0, 0, 0, 4, 4, 4}));
  }
}

} // namespace
} // namespace kxtl::native
