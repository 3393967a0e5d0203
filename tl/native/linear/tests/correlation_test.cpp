// Correlation: the worked windows and displacements, the half running sum,
// inputs of another precision or an integer type, strided outputs and every
// message in check order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/linear.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;
using test::storageBytes;

struct Attributes {
  long kernelSize, pad, stride1, stride2, maxDisplacement;
  bool isMultiply;
};

LogicalResult correlate(Tensor &out, const Tensor &fin1, const Tensor &fin2, const Attributes &a) {
  return Correlation(out, fin1, fin2, a.kernelSize, a.pad, a.stride1, a.stride2, a.maxDisplacement, a.isMultiply);
}

Tensor pixels1234(ET type = ET::f32) {
  if (type == ET::si8)
    return makeTensor<signed char>({1, 2, 2, 1}, type, {1, 2, 3, 4});
  if (type == ET::f16)
    return makeTensor<half>({1, 2, 2, 1}, type, {half(1.0f), half(2.0f), half(3.0f), half(4.0f)});
  return makeTensor<float>({1, 2, 2, 1}, type, {1, 2, 3, 4});
}

Tensor zeros(std::vector<long> shape, ET type = ET::f32) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage && tensor.storage->data != nullptr)
    std::memset(tensor.storage->data, 0, tensor.storage->size);
  return tensor;
}

bool sameFloats(const std::vector<float> &expected, const std::vector<float> &actual) {
  if (expected.size() != actual.size())
    return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (!test::sameValue(expected[i], actual[i]))
      return false;
  return true;
}

TEST(Correlation, WorkedWindowsAndDisplacements) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float wide = static_cast<float>(2000001L * 2000001L);
  struct Case {
    const char *name;
    Attributes attributes;
    std::vector<float> expected; // one output pixel, 3 x 3 displacements
  };
  // Maps [[1, 2], [3, 4]] against themselves, one channel, maxDisplacement 1.
  const std::vector<Case> cases = {
      // pad = maxDisplacement + rk: the centre is pixel (0, 0).
      {"products", {1, 1, 1, 1, 1, true}, {0, 0, 0, 0, 1, 2, 0, 3, 4}},
      {"absolute differences", {1, 1, 1, 1, 1, false}, {1, 1, 1, 1, 0, 1, 1, 2, 3}},
      // pad 0: the centre is pixel (1, 1).
      {"centre moved by the base", {1, 0, 1, 1, 1, true}, {4, 8, 0, 12, 16, 0, 0, 0, 0}},
      // Even K: a one-pixel window over a divisor of K * C * K = 4.
      {"even kernel size", {2, 1, 1, 1, 1, true}, {0, 0, 0, 0, 0.25f, 0.5f, 0, 0.75f, 1}},
      // K = 0: a one-pixel window over a divisor of 0.
      {"zero kernel size", {0, 1, 1, 1, 1, true}, {nan, nan, nan, nan, inf, inf, nan, inf, inf}},
      // K = -1: no window at all, +0 / 1.
      {"negative kernel size", {-1, 1, 1, 1, 1, true}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // A window of 2000001 x 2000001 taps around pixel (0, 0) holds both
      // maps whole: each sum covers every pixel pair of its displacement.
      {"window far wider than the maps",
       {2000001, 1000001, 1, 1, 1, true},
       {4 / wide, 11 / wide, 6 / wide, 14 / wide, 30 / wide, 14 / wide, 6 / wide, 11 / wide, 4 / wide}},
  };
  for (const Case &c : cases) {
    Tensor out = zeros({1, 1, 1, 9});
    const LogicalResult result = correlate(out, pixels1234(), pixels1234(), c.attributes);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_TRUE(result.message.empty());
    EXPECT_TRUE(sameFloats(c.expected, readElements<float>(out))) << c.name;
  }
}

TEST(Correlation, RankThreeHasNoBatch) {
  Tensor out = zeros({1, 1, 9});
  const Tensor fin = makeTensor<float>({2, 2, 1}, ET::f32, {1, 2, 3, 4});
  ASSERT_TRUE(correlate(out, fin, fin, {1, 0, 1, 1, 1, true}).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{4, 8, 0, 12, 16, 0, 0, 0, 0}));
}

TEST(Correlation, ZeroDisplacementOfIdenticalMapsIsZero) {
  std::vector<float> values;
  for (int i = 0; i < 18; ++i)
    values.push_back(static_cast<float>((i * 7) % 5) - 1.5f);
  const Tensor fin = makeTensor<float>({1, 3, 3, 2}, ET::f32, values);
  // maxDisplacement 2, stride2 2: D = 3; pad 3 puts the centres on the map.
  Tensor out = zeros({1, 3, 3, 9});
  ASSERT_TRUE(correlate(out, fin, fin, {3, 3, 1, 2, 2, false}).succeeded);
  const std::vector<float> result = readElements<float>(out);
  float others = 0;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i % 9 == 4) {
      EXPECT_EQ(result[i], 0.0f) << "pixel " << i / 9;
    } else {
      others += result[i];
    }
  }
  EXPECT_GT(others, 0.0f);
}

TEST(Correlation, HalfSumIsRoundedAfterEveryTerm) {
  // 4096 channels of ones, K = 1, one displacement: a half sum stops at
  // 2048 and gives 0.5; a single one reaches 4096 and gives 1.
  struct Case {
    ET out, in;
    float expected;
  };
  const std::vector<Case> cases = {
      {ET::f16, ET::f16, 0.5f},
      {ET::f32, ET::f32, 1.0f},
      // An input of the other precision is converted to fout's.
      {ET::f32, ET::f16, 1.0f},
      {ET::f16, ET::f32, 0.5f},
  };
  for (const Case &c : cases) {
    Tensor fin = allocateContiguousTensor({1, 1, 1, 4096}, c.in);
    if (c.in == ET::f16)
      for (half &v : fin.getMutableData<half>())
        v = half(1.0f);
    else
      for (float &v : fin.getMutableData<float>())
        v = 1.0f;
    Tensor out = zeros({1, 1, 1, 1}, c.out);
    ASSERT_TRUE(correlate(out, fin, fin, {1, 0, 1, 0, 0, true}).succeeded);
    const float value =
        c.out == ET::f16 ? static_cast<float>(readElements<half>(out)[0]) : readElements<float>(out)[0];
    EXPECT_EQ(value, c.expected) << getElementTypeName(c.out) << " <- " << getElementTypeName(c.in);
  }
}

TEST(Correlation, MixedPrecisionAndIntegerOperands) {
  const Attributes attributes{1, 0, 1, 1, 1, true};
  const std::vector<float> expected = {4, 8, 0, 12, 16, 0, 0, 0, 0};
  // fin2 in half precision with an f32 output reads its values, not its bits.
  Tensor out = zeros({1, 1, 1, 9});
  ASSERT_TRUE(correlate(out, pixels1234(), pixels1234(ET::f16), attributes).succeeded);
  EXPECT_EQ(readElements<float>(out), expected);
  // si8 maps into an si8 output: computed in f32, then cast.
  Tensor integer = zeros({1, 1, 1, 9}, ET::si8);
  ASSERT_TRUE(correlate(integer, pixels1234(ET::si8), pixels1234(ET::si8), attributes).succeeded);
  EXPECT_EQ(readElements<signed char>(integer), (std::vector<signed char>{4, 8, 0, 12, 16, 0, 0, 0, 0}));
}

TEST(Correlation, StridedOutputReceivesEveryChannel) {
  // fout's channels every other element of a wider buffer.
  Tensor store = zeros({1, 1, 1, 18});
  Tensor out = kxtl::test::makeView(store, {1, 1, 1, 9}, {72, 72, 72, 8}, 0);
  ASSERT_TRUE(correlate(out, pixels1234(), pixels1234(), {1, 0, 1, 1, 1, true}).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{4, 8, 0, 12, 16, 0, 0, 0, 0}));
  EXPECT_EQ(readElements<float>(store)[1], 0.0f);
}

TEST(Correlation, StridedInputsGiveTheDenseResult) {
  // fin2's one channel every other element, and fin1 a transposed view of
  // the transposed maps.
  Tensor wide = makeTensor<float>({1, 2, 2, 2}, ET::f32, {1, -7, 2, -7, 3, -7, 4, -7});
  const Tensor fin2 = kxtl::test::makeView(wide, {1, 2, 2, 1}, {32, 16, 8, 8}, 0);
  const Tensor transposed = makeTensor<float>({1, 2, 2, 1}, ET::f32, {1, 3, 2, 4});
  const Tensor fin1 = transposed.permute({0, 2, 1, 3});
  Tensor out = zeros({1, 1, 1, 9});
  ASSERT_TRUE(correlate(out, fin1, fin2, {1, 0, 1, 1, 1, true}).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{4, 8, 0, 12, 16, 0, 0, 0, 0}));
}

TEST(Correlation, TracePointChangesNothing) {
  kxtl::test::DefaultLoggerCapture capture;
  test::TracePoint trace({0, 0, 0, 4});
  Tensor out = zeros({1, 1, 1, 9});
  ASSERT_TRUE(correlate(out, pixels1234(), pixels1234(), {1, 0, 1, 1, 1, true}).succeeded);
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{4, 8, 0, 12, 16, 0, 0, 0, 0}));
  EXPECT_EQ(capture.text(), "");
}

TEST(Correlation, EmptyOutputSucceeds) {
  Tensor out = zeros({0, 1, 1, 9});
  const Tensor fin = zeros({0, 2, 2, 1});
  EXPECT_TRUE(correlate(out, fin, fin, {1, 0, 1, 1, 1, true}).succeeded);
}

TEST(Correlation, NoChannelsDivideZeroByZero) {
  Tensor out = zeros({1, 1, 1, 9});
  const Tensor fin = zeros({1, 2, 2, 0});
  ASSERT_TRUE(correlate(out, fin, fin, {1, 0, 1, 1, 1, true}).succeeded);
  for (float value : readElements<float>(out))
    EXPECT_TRUE(std::isnan(value));
}

TEST(Correlation, RefusesInCheckOrderLeavingFoutUntouched) {
  Tensor noStorage = pixels1234();
  noStorage.storage.reset();
  struct Case {
    const char *message;
    std::vector<long> outShape;
    Attributes attributes;
    Tensor fin1, fin2;
  };
  const Attributes plain{1, 0, 1, 1, 1, true};
  const std::vector<Case> cases = {
      // maxDisplacement 4, stride2 2: 25 channels.
      {"fout channel dims miss", {1, 1, 1, 9}, {1, 0, 1, 2, 4, true}, pixels1234(), pixels1234()},
      {"fout channel dims miss", {1, 1, 1, 25}, plain, pixels1234(), pixels1234()},
      {"correlation operands must have rank 3 or more", {1, 1, 9}, plain, zeros({2, 1}), zeros({2, 2, 1})},
      {"fout, fin1 and fin2 must have same rank", {1, 1, 1, 9}, plain, pixels1234(), zeros({2, 2, 1})},
      {"fout, fin1 and fin2 must have same batch dims", {1, 1, 1, 9}, plain, pixels1234(), zeros({2, 2, 2, 1})},
      {"fout, fin1 and fin2 must have same batch dims", {2, 1, 1, 9}, plain, pixels1234(), pixels1234()},
      {"fin2 channel dims must be same with fin1", {1, 1, 1, 9}, plain, pixels1234(), zeros({1, 2, 2, 3})},
      {"unsupported element type: opaque16", {1, 1, 1, 9}, plain, pixels1234(),
       zeros({1, 2, 2, 1}, ET::opaque16)},
      {"correlation operands must have storage", {1, 1, 1, 9}, plain, noStorage, pixels1234()},
  };
  for (const Case &c : cases) {
    Tensor out = allocateContiguousTensor(c.outShape, ET::f32);
    std::memset(out.storage->data, 0x5A, out.storage->size);
    const std::vector<unsigned char> before = storageBytes(out);
    const LogicalResult result = correlate(out, c.fin1, c.fin2, c.attributes);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(out), before) << c.message;
  }
}

} // namespace
} // namespace kxtl::native
