// The four sampling kernels in f32 against numpy computed in the kernels'
// operation order, on random flags, sizes, batches and pad values
// (fixtures/make_sample_fixture.py).
#include <cstdint>
#include <cstring>

#include "sample_support.h"

namespace kxtl::native::test {
namespace {

struct NumpyCase {
  SampleKind kind;
  bool border, align;
  double pad;
  Longs finShape, gridShape, foutShape;
  // Bit patterns instead of decimal floats, so that the inputs are exact and the results can be
  // compared bit for bit.
  std::vector<std::uint32_t> fin, grid, fout;
};

const std::vector<NumpyCase> &numpyCases() {
  static const std::vector<NumpyCase> cases = {
#include "fixtures/sample_fixture.inc"
  };
  return cases;
}

// memcpy keeps each pattern as it is; shape must hold as many elements as bits has entries.
Tensor fromBits(const Longs &shape, const std::vector<std::uint32_t> &bits) {
  std::vector<float> values(bits.size());
  std::memcpy(values.data(), bits.data(), bits.size() * sizeof(float));
  return makeTensor<float>(shape, ET::f32, values);
}

TEST(SampleNumpy, SinglePrecisionMatchesTheOperationOrder) {
  // A fixture that is empty or cut short would otherwise let the loop below pass with fewer cases.
  ASSERT_EQ(numpyCases().size(), 24u);
  int index = 0;
  for (const NumpyCase &c : numpyCases()) {
    SCOPED_TRACE(testing::Message() << "case " << index++ << ", " << kindName(c.kind));
    const Tensor fin = fromBits(c.finShape, c.fin);
    const Tensor grid = fromBits(c.gridShape, c.grid);
    Tensor fout = allocateContiguousTensor(c.foutShape, ET::f32);
    ASSERT_TRUE(runSample(c.kind, fout, fin, grid, c.border, c.align, c.pad).succeeded);
    // Integers are compared because float equality takes 0.0 and -0.0 as equal and a NaN as
    // unequal to itself.
    std::vector<std::uint32_t> actual;
    for (float value : readElements<float>(fout))
      actual.push_back(bitsOf(value));
    EXPECT_EQ(actual, c.fout);
  }
}

} // namespace
} // namespace kxtl::native::test
