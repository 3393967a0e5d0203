// The transposed convolutions against numpy scattering in the kernels'
// order, on random grouped, depthwise, padded, strided and dilated cases
// (fixtures/make_transpose_fixture.py).
#include <gtest/gtest.h>

#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;


TEST(ConvTransposeNumpy, ScatterMatchesTheLoopOrder) {
  static const std::vector<NumpyCase> cases = {
#include "fixtures/transpose_fixture.inc"
  };
  ASSERT_EQ(cases.size(), 15u);
  int index = 0;
  for (const NumpyCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << index++ << " S=" << c.S);
    const Tensor fin = fromBits(c.finShape, c.fin);
    const Tensor weight = fromBits(c.weightShape, c.weight);
    const Tensor bias = c.bias.empty() ? Tensor() : fromBits({c.weightShape[0]}, c.bias);
    Tensor fout = output(c.foutShape, c.halfOut ? ET::f16 : ET::f32);
    const LogicalResult result = convolveTransposed(c.S, fout, fin, weight, bias, c.stride, c.pad, c.dilation,
                                                    c.groups, false);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(bits(fout), c.expected);
  }
}

} // namespace
} // namespace kxtl::native
