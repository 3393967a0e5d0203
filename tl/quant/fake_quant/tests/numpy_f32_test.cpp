// The single-precision paths of FakeQuant and FakeQuantV2 against numpy
// (fixtures/make_fake_quant_fixture.py writes the cases).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "kernel_support.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {
namespace {

using native::test::makeTensor;
using native::test::readElements;

// Runs FakeQuant and FakeQuantV2 over tables of single-precision cases and compares the results
// bit for bit. Inputs and expectations are kept as 32-bit patterns: fromBits turns them into a
// rank-1 tensor, the kernel runs on it, and bitsOf turns the output back. Comparing integers tells
// -0 from +0 and lets a NaN equal itself, which a float comparison would not.
struct FakeQuantCase {
  long bitWidth;
  bool narrow;
  bool reciprocal;
  double scale;
  long zero;
  std::vector<std::uint32_t> input;
  std::vector<std::uint32_t> expected;
};
struct FakeQuantV2Case {
  long bitWidth;
  bool narrow;
  double scale;
  long zero;
  std::vector<std::uint32_t> input;
  std::vector<std::uint32_t> expected;
};

// Both tables include the same .inc, and the macro defined around each include picks the rows, so
// struct fields and generated rows must change together.
const std::vector<FakeQuantCase> fakeQuantCases = {
#define KXTL_FAKE_QUANT_F32_CASES
#include "fixtures/fake_quant_fixture.inc"
#undef KXTL_FAKE_QUANT_F32_CASES
};
const std::vector<FakeQuantV2Case> fakeQuantV2Cases = {
#define KXTL_FAKE_QUANT_V2_F32_CASES
#include "fixtures/fake_quant_fixture.inc"
#undef KXTL_FAKE_QUANT_V2_F32_CASES
};

Tensor fromBits(const std::vector<std::uint32_t> &values) {
  std::vector<float> floats;
  for (std::uint32_t v : values)
    floats.push_back(std::bit_cast<float>(v));
  return makeTensor<float>({static_cast<long>(floats.size())}, ElementType::f32, floats);
}

std::vector<std::uint32_t> bitsOf(const Tensor &tensor) {
  std::vector<std::uint32_t> values;
  for (float v : readElements<float>(tensor))
    values.push_back(std::bit_cast<std::uint32_t>(v));
  return values;
}

TEST(FakeQuantNumpyF32, FakeQuantMatchesNumpy) {
  // A shortened or empty table would let the loop pass while testing little, so adding cases means
  // raising this count.
  ASSERT_EQ(fakeQuantCases.size(), 36u);
  for (const FakeQuantCase &c : fakeQuantCases) {
    const Tensor fin = fromBits(c.input);
    // The output starts as quiet NaNs, so an element the kernel skipped would not match an
    // ordinary expected number.
    Tensor fout = fromBits(std::vector<std::uint32_t>(c.input.size(), 0x7FC00000u));
    ASSERT_TRUE(FakeQuant(fout, fin, {c.scale}, {c.zero}, true, c.bitWidth, false, 0, c.narrow, c.reciprocal)
                    .succeeded);
    EXPECT_EQ(bitsOf(fout), c.expected) << c.bitWidth << " " << c.narrow << " " << c.reciprocal << " " << c.scale;
  }
}

TEST(FakeQuantNumpyF32, FakeQuantV2MatchesNumpy) {
  ASSERT_EQ(fakeQuantV2Cases.size(), 24u);
  for (const FakeQuantV2Case &c : fakeQuantV2Cases) {
    const Tensor fin = fromBits(c.input);
    Tensor fout = fromBits(std::vector<std::uint32_t>(c.input.size(), 0x7FC00000u));
    // Signed and per tensor: one scale and one zero point, with perAxis false beside axis 0.
    ASSERT_TRUE(FakeQuantV2(fout, fin, {c.scale}, {c.zero}, true, c.bitWidth, false, 0, c.narrow, "").succeeded);
    EXPECT_EQ(bitsOf(fout), c.expected) << c.bitWidth << " " << c.narrow << " " << c.scale;
  }
}

} // namespace
} // namespace kxtl::quant
