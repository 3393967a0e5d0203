// BatchNormChannelLast and LayerNorm against numpy's binary32 steps on random
// small cases (fixtures/make_norm_fixture.py), bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/native/norm.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;
using Bits = std::vector<std::uint32_t>;

// Replays recorded cases through the two kernels and checks the results bit for bit. Inputs, eps
// and expected output are stored as bit patterns in 32-bit words, so no decimal rounding comes
// between the recorded numbers and the kernel. fromBits builds the tensors, the kernel writes a
// zeroed fout, and widenedBits turns the expected words into floats comparable with what valuesOf
// reads back. Each test first asserts that its table has entries, because the loop would otherwise
// pass without comparing anything.
struct BatchNormCase {
  std::string type;
  std::vector<long> shape;
  bool affine;
  std::uint32_t eps;
  Bits fin, mean, var, weight, bias, fout;
};
const std::vector<BatchNormCase> batchNormCases = {
#include "fixtures/batch_norm_fixture.inc"
};

struct LayerNormCase {
  std::string type;
  std::vector<long> shape;
  std::vector<long> axes;
  bool affine;
  std::uint32_t eps;
  Bits fin;
  // Shape of both weight and bias when affine is true; the test reads none of the three otherwise.
  std::vector<long> parameterShape;
  Bits weight, bias, fout;
};
const std::vector<LayerNormCase> layerNormCases = {
#include "fixtures/layer_norm_fixture.inc"
};

// Every name other than "f16" selects f32.
ET typeNamed(const std::string &name) { return name == "f16" ? ET::f16 : ET::f32; }

// An f16 element sits in the low 16 bits of its word. A count mismatch is reported but does not
// stop the test, so the loops are bounded by both sizes.
Tensor fromBits(ET type, std::vector<long> shape, const Bits &bits) {
  Tensor tensor = zeros(type, std::move(shape));
  if (type == ET::f16) {
    auto span = tensor.getMutableData<half>();
    EXPECT_EQ(span.size(), bits.size());
    for (std::size_t i = 0; i < bits.size() && i < span.size(); ++i)
      span[i] = half::fromBits(static_cast<std::uint16_t>(bits[i]));
  } else {
    auto span = tensor.getMutableData<float>();
    EXPECT_EQ(span.size(), bits.size());
    for (std::size_t i = 0; i < bits.size() && i < span.size(); ++i)
      span[i] = std::bit_cast<float>(bits[i]);
  }
  return tensor;
}

// Widening f16 to float is exact, so comparing the floats still compares the half results: the f16
// word 0x3C00 becomes 1.0f.
std::vector<float> widenedBits(ET type, const Bits &bits) {
  std::vector<float> values;
  for (std::uint32_t b : bits)
    values.push_back(type == ET::f16 ? static_cast<float>(half::fromBits(static_cast<std::uint16_t>(b)))
                                     : std::bit_cast<float>(b));
  return values;
}

TEST(NormFixtures, BatchNormChannelLastMatchesNumpy) {
  ASSERT_FALSE(batchNormCases.empty());
  for (std::size_t i = 0; i < batchNormCases.size(); ++i) {
    const BatchNormCase &c = batchNormCases[i];
    const ET type = typeNamed(c.type);
    // Mean, var, weight and bias hold one element per channel, the extent of the last axis.
    const long channels = c.shape.back();
    Tensor fout = zeros(type, c.shape);
    const Tensor weight = c.affine ? fromBits(type, {channels}, c.weight) : Tensor();
    const Tensor bias = c.affine ? fromBits(type, {channels}, c.bias) : Tensor();
    ASSERT_TRUE(BatchNormChannelLast(fout, fromBits(type, c.shape, c.fin), fromBits(type, {channels}, c.mean),
                                     fromBits(type, {channels}, c.var), weight, bias, std::bit_cast<float>(c.eps))
                    .succeeded);
    expectSameFloats(widenedBits(type, c.fout), valuesOf(fout), "case " + std::to_string(i));
  }
}

TEST(NormFixtures, LayerNormMatchesNumpy) {
  ASSERT_FALSE(layerNormCases.empty());
  for (std::size_t i = 0; i < layerNormCases.size(); ++i) {
    const LayerNormCase &c = layerNormCases[i];
    const ET type = typeNamed(c.type);
    Tensor fout = zeros(type, c.shape);
    // A default Tensor stands for an absent weight or bias.
    const Tensor weight = c.affine ? fromBits(type, c.parameterShape, c.weight) : Tensor();
    const Tensor bias = c.affine ? fromBits(type, c.parameterShape, c.bias) : Tensor();
    const LogicalResult result =
        LayerNorm(fout, fromBits(type, c.shape, c.fin), weight, bias, c.axes, std::bit_cast<float>(c.eps));
    ASSERT_TRUE(result.succeeded) << result.message;
    expectSameFloats(widenedBits(type, c.fout), valuesOf(fout), "case " + std::to_string(i));
  }
}

} // namespace
} // namespace kxtl::native::test
