// Linear and LinearNoBias: the numpy loop bit for bit in all eight type and
// bias combinations, the worked half-precision cases, every message in check
// order, strided operands and the trace lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "fixture_cases.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/linear.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;
using test::storageBytes;

// Only f16 and f32 tensors take the value. For other types, such as the si8 and si32 operands of
// the refusal cases, the bytes are zeroed and value is ignored, since those cases depend on the
// type alone.
Tensor filled(std::vector<long> shape, ET type, float value) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (type == ET::f16)
    for (half &element : tensor.getMutableData<half>())
      element = half(value);
  else if (type == ET::f32)
    for (float &element : tensor.getMutableData<float>())
      element = value;
  else if (tensor.storage && tensor.storage->data != nullptr)
    std::memset(tensor.storage->data, 0, tensor.storage->size);
  return tensor;
}

// The bit patterns of the elements in row-major order.
std::vector<std::uint32_t> elementBits(const Tensor &tensor) {
  // Half patterns are widened to 32 bits so that both types share one result type; a tensor that
  // is not f16 is read as f32. Comparing patterns instead of floats tells -0 from 0 and lets a NaN
  // equal an identical NaN.
  std::vector<std::uint32_t> bits;
  if (tensor.type == ET::f16)
    for (half value : readElements<half>(tensor))
      bits.push_back(value.bits);
  else
    for (float value : readElements<float>(tensor)) {
      std::uint32_t word;
      std::memcpy(&word, &value, 4);
      bits.push_back(word);
    }
  return bits;
}

TEST(Linear, MatchesSequentialNumpyLoopBitForBit) {
  const auto cases = test::readFixtureCases("linear_cases.txt");
  // Two output types, two input types and a bias or none make 2 * 2 * 2 = 8 records. The count
  // also stops an empty fixture list from passing with nothing compared.
  ASSERT_EQ(cases.size(), 8u);
  for (const auto &c : cases) {
    const std::string label = c.header[1] + " <- " + c.header[2] + (c.header[3] == "1" ? " bias" : "");
    const Tensor &expected = c.tensors.at("expected");
    const Tensor bias = c.tensors.count("bias") ? c.tensors.at("bias") : Tensor();
    // The plain loop, and the traced twin with a trace point that matches
    // no element: the same bits.
    for (bool traced : {false, true}) {
      std::vector<long> point;
      if (traced)
        point = std::vector<long>(static_cast<std::size_t>(expected.rank), 99);
      test::TracePoint trace(point);
      // The old content of 7 must be overwritten: an element the kernel skipped, or a sum started
      // from the output's previous value, would show in the bits.
      Tensor out = filled(expected.getShape().vec(), expected.type, 7.0f);
      const LogicalResult result = Linear(out, c.tensors.at("fin"), c.tensors.at("weight"), bias);
      ASSERT_TRUE(result.succeeded) << label << ": " << result.message;
      EXPECT_TRUE(result.message.empty());
      EXPECT_EQ(elementBits(out), elementBits(expected)) << label << (traced ? " traced" : "");
    }
  }
}

// All inputs and weights are 1, so each output is the bias plus the number of inputs, added one
// product at a time in the output type. With four inputs and a bias of 2048, f32 reaches 2052,
// while f16, whose values are 2 apart from 2048 on, falls back to 2048 after every addition.
TEST(Linear, WorkedCases) {
  struct Case {
    const char *name;
    ET out, in;
    long inputs;
    float bias; // NaN: no bias
    float expected;
  };
  const float none = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      // Each 2048 + 1 is a tie and rounds to the even 2048.
      {"half sum stays at 2048", ET::f16, ET::f16, 4, 2048.0f, 2048.0f},
      {"single sum grows", ET::f32, ET::f16, 4, 2048.0f, 2052.0f},
      {"half output of single inputs", ET::f16, ET::f32, 3, 2048.0f, 2048.0f},
      {"no inputs gives the bias", ET::f32, ET::f32, 0, 1.5f, 1.5f},
      {"no inputs and no bias gives zero", ET::f16, ET::f16, 0, none, 0.0f},
      // An f32 bias is rounded to half before the first product.
      {"single bias rounded to half", ET::f16, ET::f32, 0, 0.1f, static_cast<float>(half(0.1f))},
  };
  for (const Case &c : cases) {
    // Two output rows catch a sum carried from one row to the next, and the fill of 5 shows
    // whether the cases with no inputs still write their result.
    Tensor out = filled({2, 1}, c.out, 5.0f);
    const Tensor fin = filled({2, c.inputs}, c.in, 1.0f);
    const Tensor weight = filled({1, c.inputs}, c.in, 1.0f);
    const Tensor bias = std::isnan(c.bias) ? Tensor() : filled({1}, c.in, c.bias);
    ASSERT_TRUE(Linear(out, fin, weight, bias).succeeded) << c.name;
    const std::vector<float> values =
        c.out == ET::f16 ? std::vector<float>{static_cast<float>(readElements<half>(out)[0]),
                                              static_cast<float>(readElements<half>(out)[1])}
                         : readElements<float>(out);
    EXPECT_EQ(values, (std::vector<float>{c.expected, c.expected})) << c.name;
  }
}

TEST(Linear, NoBiasEqualsEmptyAndZeroSizedBias) {
  const Tensor fin = makeTensor<float>({2, 3}, ET::f32, {1, -2, 3, 0.5f, 0.25f, -4});
  const Tensor weight = makeTensor<float>({2, 3}, ET::f32, {0.5f, 1, -1, 2, 0, 3});
  Tensor plain = filled({2, 2}, ET::f32, 9);
  ASSERT_TRUE(LinearNoBias(plain, fin, weight).succeeded);
  // The first row is 1 * 0.5 - 2 * 1 - 3 * 1 = -4.5 and 1 * 2 - 2 * 0 + 3 * 3 = 11.
  EXPECT_EQ(readElements<float>(plain), (std::vector<float>{-4.5f, 11, 4.5f, -11}));
  // A bias of another type with a zero-sized dimension is no bias.
  const Tensor zeroSized = allocateContiguousTensor({0}, ET::f16);
  for (const Tensor &bias : {Tensor(), zeroSized}) {
    // With f32 inputs a non-empty f16 bias would be refused for its type, so success here shows
    // that emptiness is decided before the types are compared.
    Tensor out = filled({2, 2}, ET::f32, 9);
    ASSERT_TRUE(Linear(out, fin, weight, bias).succeeded);
    EXPECT_EQ(readElements<float>(out), readElements<float>(plain));
  }
}

TEST(Linear, RefusesInCheckOrderLeavingFoutUntouched) {
  const Tensor fin = filled({2, 3}, ET::f32, 1);
  const Tensor weight = filled({4, 3}, ET::f32, 1);
  const Tensor bias = filled({4}, ET::f32, 1);
  // The copy keeps fin's type and shape and gives up only its own hold on the storage, so it
  // passes the earlier checks and reaches the last one. fin itself stays usable for the other
  // cases.
  Tensor noStorage = fin;
  noStorage.storage.reset();
  struct Case {
    const char *message;
    std::vector<long> outShape;
    ET outType;
    Tensor fin, weight, bias;
  };
  // The valid set is fin [2, 3], weight [4, 3], bias [4] and output [2, 4]; each row changes what
  // its message names. Leading dimensions are tried twice: an outer mismatch, 3 against 2, and an
  // inner one, 2 against 3 behind an equal first axis.
  const std::vector<Case> cases = {
      {"operands for conv must be valid", {2, 4}, ET::f32, Tensor(), weight, bias},
      {"fin and weight type must be same", {2, 4}, ET::f32, fin, filled({4, 3}, ET::f16, 1), bias},
      {"fin and weight can be f32, f16", {2, 4}, ET::f32, filled({2, 3}, ET::si8, 1), filled({4, 3}, ET::si8, 1),
       Tensor()},
      {"bias must be same with fin", {2, 4}, ET::f32, fin, weight, filled({4}, ET::f16, 1)},
      {"rank of linear input and output must be same", {2, 4}, ET::f32, filled({1, 2, 3}, ET::f32, 1), weight, bias},
      {"rank of linear weight must be 2", {2, 4}, ET::f32, fin, filled({1, 4, 3}, ET::f32, 1), bias},
      {"channel number for linear weight and input must be same", {2, 4}, ET::f32, filled({2, 4}, ET::f32, 1), weight,
       bias},
      {"channel number for linear weight and output must be same", {2, 5}, ET::f32, fin, weight, bias},
      {"rank of linear input and output must be at least 2", {4}, ET::f32, filled({3}, ET::f32, 1), weight, bias},
      {"fout can be f32, f16", {2, 4}, ET::si32, fin, weight, bias},
      {"leading dims of linear input and output must be same", {3, 4}, ET::f32, fin, weight, bias},
      {"leading dims of linear input and output must be same", {2, 2, 4}, ET::f32, filled({2, 3, 3}, ET::f32, 1),
       weight, bias},
      {"bias must hold one value per output channel", {2, 4}, ET::f32, fin, weight, filled({3}, ET::f32, 1)},
      {"operands for linear must have storage", {2, 4}, ET::f32, noStorage, weight, bias},
  };
  for (const Case &c : cases) {
    Tensor out = allocateContiguousTensor(c.outShape, c.outType);
    // The byte pattern suits the si32 output as well and is not zero, so even a kernel that merely
    // cleared fout before refusing would be noticed.
    std::memset(out.storage->data, 0x5A, out.storage->size);
    const std::vector<unsigned char> before = storageBytes(out);
    const LogicalResult result = Linear(out, c.fin, c.weight, c.bias);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(out), before) << c.message;
  }
}

TEST(Linear, StridedOperandsGiveTheDenseResult) {
  const Tensor fin = makeTensor<float>({2, 3}, ET::f32, {1, 2, 3, -1, 0.5f, 2});
  const Tensor weight = makeTensor<float>({2, 3}, ET::f32, {1, 0, -1, 0.25f, 2, 1});
  const Tensor bias = makeTensor<float>({2}, ET::f32, {0.5f, -1});
  Tensor dense = filled({2, 2}, ET::f32, 0);
  ASSERT_TRUE(Linear(dense, fin, weight, bias).succeeded);
  const std::vector<float> expected = readElements<float>(dense);
  EXPECT_EQ(expected, (std::vector<float>{-1.5f, 6.25f, -2.5f, 1.75f}));

  // Transposed views of fout, fin and weight: their last dimensions are
  // strided.
  Tensor outStore = filled({2, 2}, ET::f32, 0);
  // The view shares outStore's memory with its axes exchanged, so neighbours in a row lie two
  // floats apart. A kernel that wrote its output rows as packed would put values in the wrong
  // places.
  Tensor outView = outStore.permute({1, 0});
  // Exchanging the axes, packing, and exchanging them back keeps the logical values but stores
  // them column by column: in the [2, 3] view the next element of a row is two floats away.
  const Tensor finT = toContiguous(fin.permute({1, 0}));
  const Tensor weightT = toContiguous(weight.permute({1, 0}));
  ASSERT_TRUE(Linear(outView, finT.permute({1, 0}), weightT.permute({1, 0}), bias).succeeded);
  EXPECT_EQ(readElements<float>(outView), expected);
}

TEST(Linear, TracesEveryStepOfTheChosenElement) {
  const Tensor fin = makeTensor<float>({1, 2, 3}, ET::f32, {1, 2, 3, 4, 5, 6});
  const Tensor weight = makeTensor<float>({2, 3}, ET::f32, {0.5f, 0.25f, 2, 1, -1, 0});
  const Tensor bias = makeTensor<float>({2}, ET::f32, {0.5f, 1});
  {
    kxtl::test::DefaultLoggerCapture capture;
    test::TracePoint trace({0, 1, 0});
    Tensor out = filled({1, 2, 2}, ET::f32, 0);
    ASSERT_TRUE(Linear(out, fin, weight, bias).succeeded);
    // Element [0,1,0] takes the input row 4, 5, 6 and weight row 0. The sum starts from the bias
    // 0.5, and the value after each arrow is the left operand of the following line.
    EXPECT_EQ(capture.text(), "info|psum[0,1,0] += fin[0,1,0] * weight[0,0] // 0.5 += 4 * 0.5 -> 2.5\n"
                              "info|psum[0,1,0] += fin[0,1,1] * weight[0,1] // 2.5 += 5 * 0.25 -> 3.75\n"
                              "info|psum[0,1,0] += fin[0,1,2] * weight[0,2] // 3.75 += 6 * 2 -> 15.75\n");
    EXPECT_EQ(readElements<float>(out)[2], 15.75f);
  }
  // A trace point of another length matches nothing.
  for (std::vector<long> point : {std::vector<long>{1, 0}, std::vector<long>{0, 1, 0, 0}}) {
    kxtl::test::DefaultLoggerCapture capture;
    // {1, 0} is the tail of the point traced above and {0, 1, 0, 0} is that point with an index
    // added, so matching only the shared part would produce lines here.
    test::TracePoint trace(point);
    Tensor out = filled({1, 2, 2}, ET::f32, 0);
    ASSERT_TRUE(Linear(out, fin, weight, bias).succeeded);
    EXPECT_EQ(capture.text(), "");
  }
}

TEST(Linear, TracesHalfSumsAsStored) {
  // The half sum stays at 2048; the line shows the stored value.
  kxtl::test::DefaultLoggerCapture capture;
  test::TracePoint trace({0, 0});
  Tensor out = filled({1, 1}, ET::f16, 0);
  // 2048 + 1 = 2049 lies halfway between the halves 2048 and 2050 and rounds to 2048; a trace that
  // printed the sum before rounding would show 2049.
  ASSERT_TRUE(Linear(out, filled({1, 1}, ET::f16, 1), filled({1, 1}, ET::f16, 1), filled({1}, ET::f16, 2048))
                  .succeeded);
  EXPECT_EQ(capture.text(), "info|psum[0,0] += fin[0,0] * weight[0,0] // 2048 += 1 * 1 -> 2048\n");
}

} // namespace
} // namespace kxtl::native
