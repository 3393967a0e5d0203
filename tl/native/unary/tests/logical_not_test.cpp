// LogicalNot into bool8 and si8 over its seven fin types: the zero rule,
// the refusals, the scalar, strided and in-place calls and the trace lines.
#include <gtest/gtest.h>

#include <limits>

#include "common/tests/descriptor.h"
#include "common/tests/integer_tensors.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

constexpr float inf = std::numeric_limits<float>::infinity();

std::vector<long> logicalNot(const Tensor &fin, ET outType) { return integerResult(LogicalNot, fin, outType); }

TEST(LogicalNot, ZeroRulePerInputType) {
  struct Case {
    const char *what;
    Tensor fin;
    std::vector<long> out;
  };
  const std::vector<Case> cases = {
      {"bool8 bytes", makeTensor<unsigned char>({4}, ET::bool8, {0, 1, 2, 255}), {1, 0, 0, 0}},
      {"si8", integerTensor({5}, ET::si8, {-128, -1, 0, 1, 127}), {0, 0, 1, 0, 0}},
      {"si16 high bits", integerTensor({2}, ET::si16, {256, 0}), {0, 1}},
      {"si32 high bits", integerTensor({2}, ET::si32, {65536, 0}), {0, 1}},
      {"si64 high bits", integerTensor({3}, ET::si64, {4294967296L, std::numeric_limits<long>::min(), 0}), {0, 0, 1}},
      {"f32", makeTensor<float>({6}, ET::f32, {std::nanf(""), inf, -inf, 1e-45f, 0.0f, -0.0f}), {0, 0, 0, 0, 1, 1}},
      {"f16", makeTensor<half>({3}, ET::f16, {hbits(0x7E00), hbits(0x8000), hbits(0x0001)}), {0, 1, 0}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(logicalNot(c.fin, ET::bool8), c.out) << c.what;
    EXPECT_EQ(logicalNot(c.fin, ET::si8), c.out) << c.what;
  }
}

TEST(LogicalNot, Refusals) {
  std::vector<Refusal> cases;
  for (ET out : {ET::bool8, ET::si8}) {
    cases.push_back({"ui8 fin", allocateContiguousTensor({3}, out), allocateContiguousTensor({3}, ET::ui8),
                     "unknown element type: ui8"});
    cases.push_back({"f64 fin", allocateContiguousTensor({3}, out), allocateContiguousTensor({3}, ET::f64),
                     "unknown element type: f64"});
    cases.push_back({"untyped fin", allocateContiguousTensor({3}, out), descriptor({3}, ET::invalid),
                     "unknown element type: invalid"});
    cases.push_back({"shapes first", allocateContiguousTensor({2, 3}, out), allocateContiguousTensor({3, 2}, ET::ui8),
                     "shape mismatch"});
    cases.push_back({"rank-0 fin under a row", allocateContiguousTensor({3}, out),
                     allocateContiguousTensor({}, ET::f32), "shape mismatch"});
    cases.push_back({"fin without storage", allocateContiguousTensor({3}, out), descriptor({3}, ET::f32),
                     "fin has no data"});
  }
  cases.push_back({"f32 fout", allocateContiguousTensor({3}, ET::f32), allocateContiguousTensor({3}, ET::f32),
                   "unknown element type: f32"});
  cases.push_back({"untyped fout", descriptor({3}, ET::invalid), allocateContiguousTensor({3}, ET::f32),
                   "unknown element type: invalid"});
  expectRefused(LogicalNot, cases, "LogicalNot");
}

// A rank-0 fout takes the rule of fin's first element.
TEST(LogicalNot, ScalarFoutIsComputed) {
  for (ET out : {ET::bool8, ET::si8}) {
    for (float value : {0.0f, 3.0f}) {
      Tensor fout = allocateContiguousTensor({}, out);
      std::memset(fout.storage->data, 7, fout.storage->size);
      ASSERT_TRUE(LogicalNot(fout, makeTensor<float>({}, ET::f32, {value})).succeeded);
      EXPECT_EQ(readIntegers(fout), std::vector<long>{value == 0.0f ? 1 : 0});
    }
  }
}

TEST(LogicalNot, InPlaceStridedAndEmpty) {
  for (ET type : {ET::bool8, ET::si8}) {
    for (std::vector<long> shape : {std::vector<long>{4}, std::vector<long>{2, 1, 2}}) {
      Tensor tensor = integerTensor(shape, type, {0, 3, 0, 1});
      ASSERT_TRUE(LogicalNot(tensor, tensor).succeeded);
      EXPECT_EQ(readIntegers(tensor), (std::vector<long>{1, 0, 1, 0})) << shape.size();
    }
    // Every second element of a row: the gaps keep their bytes.
    Tensor buffer = integerTensor({6}, type, {9, 9, 9, 9, 9, 9});
    Tensor fout = kxtl::test::makeView(buffer, {3}, {2}, 0);
    ASSERT_TRUE(LogicalNot(fout, integerTensor({3}, ET::si32, {0, 5, 0})).succeeded);
    EXPECT_EQ(readIntegers(buffer), (std::vector<long>{1, 9, 0, 9, 1, 9}));
    Tensor empty = allocateContiguousTensor({2, 0}, type);
    EXPECT_TRUE(LogicalNot(empty, allocateContiguousTensor({2, 0}, ET::f32)).succeeded);
  }
}

TEST(LogicalNot, TraceLines) {
  const Tensor matrix = makeTensor<float>({2, 3}, ET::f32, {1, 1, 1, 1, 1, 0.5f});
  EXPECT_EQ(tracedLine(LogicalNot, matrix, ET::bool8, {1, 2}),
            "info|fout[1,2] = logical_not(fin[1,2]) // logical_not(0.5) -> false \n");
  EXPECT_EQ(tracedLine(LogicalNot, matrix, ET::si8, {1, 2}),
            "info|fout[1,2] = logical_not(fin[1,2]) // logical_not(0.5) -> 0 \n");
  EXPECT_EQ(tracedLine(LogicalNot, matrix, ET::bool8, {1}), "");
  const Tensor row = integerTensor({4}, ET::si32, {1, 1, 1, 0});
  EXPECT_EQ(tracedLine(LogicalNot, row, ET::bool8, {3}), "info|fout[3] = logical_not(fin[3]) // logical_not(0) -> true \n");
  EXPECT_EQ(tracedLine(LogicalNot, row, ET::si8, {3}), "info|fout[3] = logical_not(fin[3]) // logical_not(0) -> 1 \n");
  const Tensor flags = makeTensor<unsigned char>({1, 2}, ET::bool8, {0, 7});
  EXPECT_EQ(tracedLine(LogicalNot, flags, ET::bool8, {0, 1}),
            "info|fout[0,1] = logical_not(fin[0,1]) // logical_not(true) -> false \n");
  const Tensor wide = integerTensor({1}, ET::si64, {std::numeric_limits<long>::min()});
  EXPECT_EQ(tracedLine(LogicalNot, wide, ET::si8, {0}),
            "info|fout[0] = logical_not(fin[0]) // logical_not(-9223372036854775808) -> 0 \n");
}

} // namespace
} // namespace kxtl::native::test
