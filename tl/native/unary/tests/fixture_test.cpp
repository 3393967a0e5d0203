// The kernels whose arithmetic is plain IEEE against numpy's results on
// random cases (fixtures/make_unary_fixture.py writes the fixture).
#include <gtest/gtest.h>

#include <map>

#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

struct FixtureCase {
  const char *op;
  const char *type;
  std::uint32_t input;
  std::uint32_t result;
};

const FixtureCase numpyCases[] = {
#include "fixtures/unary_fixture.inc"
};

const std::map<std::string, UnaryKernel> &fixtureKernels() {
  static const std::map<std::string, UnaryKernel> kernels = {
      {"fakecast", [](Tensor &o, const Tensor &i) { return FakeCast(o, i, ET::f16); }},
      {"rsqrt", Rsqrt},
      {"softsign", Softsign},
      {"reciprocal", Reciprocal},
      {"leakyrelu", [](Tensor &o, const Tensor &i) { return LeakyReLU(o, i, 0.1); }},
  };
  return kernels;
}

TEST(NumpyFixture, PlainIeeeKernelsMatchNumpy) {
  std::size_t checked = 0;
  for (const FixtureCase &c : numpyCases) {
    const UnaryKernel &kernel = fixtureKernels().at(c.op);
    std::ostringstream what;
    what << c.op << " " << c.type << std::hex << " 0x" << c.input << " numpy 0x" << c.result;
    if (std::string(c.type) == "f16") {
      const half result = runSame<half>(kernel, ET::f16, {hbits(static_cast<std::uint16_t>(c.input))})[0];
      EXPECT_TRUE(sameValue(hbits(static_cast<std::uint16_t>(c.result)), result)) << what.str();
    } else {
      const float result = runSame<float>(kernel, ET::f32, {fbits(c.input)})[0];
      EXPECT_TRUE(sameValue(fbits(c.result), result)) << what.str();
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

} // namespace
} // namespace kxtl::native::test
