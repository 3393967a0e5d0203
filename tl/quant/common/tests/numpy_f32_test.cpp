// The single-precision paths of QuantizeV2 and DequantizeV2 against numpy
// (fixtures/make_f32_fixture.py writes the cases).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel_support.h"
#include "kxtl/quant/kernels.h"
#include "quant_common.h"

namespace kxtl::quant {
namespace {

using native::test::makeTensor;
using native::test::readElements;

// Inputs are stored as single-precision bit patterns, so no decimal conversion can shift a value
// by a last bit; results are held as long, which takes all three integer types used.
struct QuantizeCase {
  const char *type;
  bool narrow;
  double scale;
  long zero;
  std::vector<std::uint32_t> input;
  std::vector<long> expected;
};
// The reverse of QuantizeCase: integers go in and the expected floats are bit patterns.
struct DequantizeCase {
  const char *type;
  double scale;
  long zero;
  std::vector<long> input;
  std::vector<std::uint32_t> expected;
};

// The fixture file is included twice. The macro defined around each include selects the list it
// yields, and the undef keeps this selection out of the next include.
const std::vector<QuantizeCase> quantizeCases = {
#define KXTL_QUANTIZE_F32_CASES
#include "fixtures/f32_fixture.inc"
#undef KXTL_QUANTIZE_F32_CASES
};
const std::vector<DequantizeCase> dequantizeCases = {
#define KXTL_DEQUANTIZE_F32_CASES
#include "fixtures/f32_fixture.inc"
#undef KXTL_DEQUANTIZE_F32_CASES
};

// Brings si8, si16 and si32 results to one type, so they compare with the same expected vector.
template <class T> std::vector<long> widened(const Tensor &tensor) {
  std::vector<long> values;
  for (T v : readElements<T>(tensor))
    values.push_back(v);
  return values;
}

// Builds a rank-1 tensor. Each value is narrowed to T, so it has to fit the element type.
template <class T> Tensor fromLongs(ElementType type, const std::vector<long> &values) {
  return makeTensor<T>({static_cast<long>(values.size())}, type, std::vector<T>(values.begin(), values.end()));
}

TEST(QuantNumpyF32, QuantizeV2MatchesNumpy) {
  // Guards the loop: an empty or shortened fixture would otherwise pass with little or nothing
  // compared.
  ASSERT_EQ(quantizeCases.size(), 24u);
  for (const QuantizeCase &c : quantizeCases) {
    std::vector<float> input;
    for (std::uint32_t bits : c.input)
      input.push_back(std::bit_cast<float>(bits));
    const long n = static_cast<long>(input.size());
    const Tensor fin = makeTensor<float>({n}, ElementType::f32, input);
    const ElementType type = parseElementType(c.type);
    std::string dtype = c.type;
    Tensor fout = allocateContiguousTensor(std::vector<long>{n}, type);
    ASSERT_TRUE(QuantizeV2(fout, fin, {c.scale}, {c.zero}, false, 0, c.narrow, dtype).succeeded);
    // Types other than si8 and si16 are read as int, which suits si32 and no narrower type.
    const std::vector<long> got = type == ElementType::si8    ? widened<signed char>(fout)
                                  : type == ElementType::si16 ? widened<short>(fout)
                                                              : widened<int>(fout);
    EXPECT_EQ(got, c.expected) << c.type << " scale " << c.scale << " zero " << c.zero;
  }
}

TEST(QuantNumpyF32, DequantizeV2MatchesNumpy) {
  ASSERT_EQ(dequantizeCases.size(), 18u);
  for (const DequantizeCase &c : dequantizeCases) {
    const ElementType type = parseElementType(c.type);
    const Tensor fin = type == ElementType::si8    ? fromLongs<signed char>(type, c.input)
                       : type == ElementType::si16 ? fromLongs<short>(type, c.input)
                                                   : fromLongs<int>(type, c.input);
    Tensor fout = allocateContiguousTensor(std::vector<long>{static_cast<long>(c.input.size())}, ElementType::f32);
    ASSERT_TRUE(DequantizeV2(fout, fin, {c.scale}, {c.zero}, false, 0, "f32").succeeded);
    std::vector<std::uint32_t> got;
    for (float v : readElements<float>(fout))
      got.push_back(std::bit_cast<std::uint32_t>(v));
    // Bit patterns are compared because float equality would take -0 for 0 and would fail a NaN
    // against itself.
    EXPECT_EQ(got, c.expected) << c.type << " scale " << c.scale << " zero " << c.zero;
  }
}

} // namespace
} // namespace kxtl::quant
