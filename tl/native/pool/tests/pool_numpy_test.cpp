// MaxPool and AvgPool in f32 against numpy computed in the loops' order, on
// random padded, strided and dilated cases with batch axes
// (fixtures/make_pool_fixture.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "pool_support.h"

namespace kxtl::native::test {
namespace {

// fin, max and avg hold the bit patterns of f32 values, so the fixture carries them exactly, with
// no decimal rounding.
struct NumpyCase {
  Longs finShape, foutShape, kernel, stride, pad, dilation;
  std::vector<std::uint32_t> fin, max, avg;
};

const std::vector<NumpyCase> &numpyCases() {
  static const std::vector<NumpyCase> cases = {
#include "fixtures/pool_fixture.inc"
  };
  return cases;
}

// Comparing bits is stricter than comparing floats: it separates -0.0 from +0.0 and lets a NaN
// match itself.
std::vector<std::uint32_t> bitsOfAll(const std::vector<float> &values) {
  std::vector<std::uint32_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

TEST(PoolNumpy, SinglePrecisionMatchesTheLoopOrder) {
  // Without this count, an empty or shortened fixture would let the loop below pass while checking
  // little or nothing.
  ASSERT_EQ(numpyCases().size(), 12u);
  int index = 0;
  for (const NumpyCase &c : numpyCases()) {
    SCOPED_TRACE(testing::Message() << "case " << index++);
    std::vector<float> values(c.fin.size());
    // Copies the bits back into floats; a cast would convert the integers' values instead.
    std::memcpy(values.data(), c.fin.data(), values.size() * sizeof(float));
    const Tensor fin = makeTensor<float>(c.finShape, ET::f32, values);
    const Window window{c.kernel, c.stride, c.pad, c.dilation};
    EXPECT_EQ(bitsOfAll(pooled<float>(maxPool(window), fin, c.foutShape, ET::f32)), c.max);
    EXPECT_EQ(bitsOfAll(pooled<float>(avgPool(window), fin, c.foutShape, ET::f32)), c.avg);
  }
}

} // namespace
} // namespace kxtl::native::test
