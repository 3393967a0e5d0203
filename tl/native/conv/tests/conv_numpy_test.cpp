// The single-precision (and some half-output) convolutions against numpy
// computed in the loops' order, on random grouped, padded, strided and
// dilated cases (fixtures/make_conv_fixture.py).
#include <gtest/gtest.h>

#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;


const std::vector<NumpyCase> &numpyCases() {
  static const std::vector<NumpyCase> cases = {
#include "fixtures/conv_fixture.inc"
  };
  return cases;
}

TEST(ConvNumpy, SinglePrecisionOperandsMatchTheLoopOrder) {
  ASSERT_EQ(numpyCases().size(), 15u);
  int index = 0;
  for (const NumpyCase &c : numpyCases()) {
    SCOPED_TRACE(testing::Message() << "case " << index++ << " S=" << c.S);
    const Tensor fin = fromBits(c.finShape, c.fin);
    const Tensor weight = fromBits(c.weightShape, c.weight);
    const Tensor bias = c.bias.empty() ? Tensor() : fromBits({c.weightShape[0]}, c.bias);
    Tensor fout = output(c.foutShape, c.halfOut ? ET::f16 : ET::f32);
    ASSERT_TRUE(convolve(c.S, fout, fin, weight, bias, c.stride, c.pad, c.dilation, c.groups).succeeded);
    EXPECT_EQ(bits(fout), c.expected);
    // The same case through the generic entry, which picks S from the weight.
    Tensor generic = output(c.foutShape, c.halfOut ? ET::f16 : ET::f32);
    ASSERT_TRUE(Conv(generic, fin, weight, bias, c.stride, c.pad, c.dilation, c.groups, true).succeeded);
    EXPECT_EQ(bits(generic), c.expected);
  }
}

} // namespace
} // namespace kxtl::native
