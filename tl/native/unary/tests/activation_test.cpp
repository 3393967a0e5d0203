// The activations: logistic and GELU forms, softplus and the exponential-
// linear units, and the divisions of Rsqrt, Softsign and Reciprocal.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "common/tests/descriptor.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// These infinities feed both precisions, since h turns them into half infinities and the same
// tables can then serve f32 and f16.
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Binds the mode so that GELUV2 takes the two-tensor shape of a UnaryKernel; the string is
// captured by copy because the returned kernel outlives the argument.
UnaryKernel geluV2(const std::string &approximate) {
  return [approximate](Tensor &o, const Tensor &i) { return GELUV2(o, i, approximate); };
}

// Each case runs as a one-element f32 tensor. Comparing bits makes the sign of a zero count, and a
// NaN result is left to isnan checks in the tests.
void expectSingle(const std::vector<ValueCase> &cases) {
  for (const ValueCase &c : cases)
    expectSameBits({c.out}, runSame<float>(c.kernel, ET::f32, {c.in}), std::string(c.name) + " " +
                                                                             std::to_string(c.in));
}

// Input and expectation both pass through h, so a table of float literals also serves f16, with
// the expected value rounded to half once.
void expectHalf(const std::vector<ValueCase> &cases) {
  for (const ValueCase &c : cases)
    EXPECT_EQ(runSame<half>(c.kernel, ET::f16, {h(c.in)})[0].bits, h(c.out).bits) << c.name << " " << c.in;
}

// The zeros come from saturation. For Sigmoid at -100, expf(100) overflows to infinity and 1 / inf
// is 0; Swish multiplies that 0 by -100 and gets -0. Mish at -20 adds about 2e-9 to 1, which
// rounds to 1, so the logarithm is 0 and the product -0.
TEST(Activations, LogisticAndGeluSpecialValues) {
  const UnaryKernel tanhForm = geluV2("tanh");
  const std::vector<ValueCase> cases = {
      {"Sigmoid", Sigmoid, 0, 0.5f},       {"Sigmoid", Sigmoid, inf, 1},       {"Sigmoid", Sigmoid, -inf, 0},
      {"Sigmoid", Sigmoid, -100, 0},       {"Swish", Swish, -100, -0.0f},      {"Swish", Swish, 0, 0},
      {"Swish", Swish, inf, inf},          {"Mish", Mish, -20, -0.0f},         {"Mish", Mish, 100, 100},
      {"Mish", Mish, inf, inf},            {"GELU", GELU, -10, -0.0f},         {"GELU", GELU, inf, inf},
      {"GELU", GELU, 0, 0},                {"GELUV2 tanh", tanhForm, inf, inf}, {"GELUV2 tanh", tanhForm, -10, -0.0f},
  };
  expectSingle(cases);
  // At -inf the forms that multiply by x meet 0 * -inf, which is NaN. The last member of these
  // cases is not read, as only isnan is asked.
  for (const ValueCase &c : std::vector<ValueCase>{{"Sigmoid", Sigmoid, nan, 0}, {"Swish", Swish, -inf, 0},
                                         {"Mish", Mish, -inf, 0},      {"GELU", GELU, -inf, 0},
                                         {"GELUV2 tanh", tanhForm, -inf, 0}})
    EXPECT_TRUE(std::isnan(runSame<float>(c.kernel, ET::f32, {c.in})[0])) << c.name;
  expectHalf({{"Sigmoid", Sigmoid, 0, 0.5f}, {"GELU", GELU, 0, 0}});
}

// The formulas step by step in single precision, then one rounding to half.
TEST(Activations, FormulasMatchTheirSteps) {
  const std::vector<float> inputs = {-3.5f, -1.0f, -0.25f, 0.125f, 0.7f, 1.0f, 2.5f, 7.0f};
  // The constants are given by their bits so that the steps use exactly these floats, whatever a
  // decimal literal would round to.
  const float s2 = fbits(0x3FB504F3);
  const float c1 = fbits(0x3D372713);
  const float c2 = fbits(0x3F4C4229);
  struct Formula {
    const char *name;
    UnaryKernel kernel;
    std::function<float(float)> steps;
  };
  const std::vector<Formula> formulas = {
      {"Sigmoid", Sigmoid, [](float x) { return 1.0f / (expf(-x) + 1.0f); }},
      {"Swish", Swish, [](float x) { return 1.0f / (expf(-x) + 1.0f) * x; }},
      {"Mish", Mish, [](float x) { return x * tanhf(logf(expf(x) + 1.0f)); }},
      {"GELU", GELU, [s2](float x) { return x * 0.5f * (erff(x / s2) + 1.0f); }},
      {"GELUV2 none", geluV2("none"), [s2](float x) { return x * 0.5f * (erff(x / s2) + 1.0f); }},
      {"GELUV2 tanh", geluV2("tanh"),
       [c1, c2](float x) {
         // Builds c2 * (x + c1 * x * x * x) with one operation to a statement. The order matters:
         // grouping the powers of x first could round differently, and the f32 comparison is by
         // bits.
         float a = x * c1;
         a = a * x;
         a = a * x;
         a = a + x;
         a = a * c2;
         return x * 0.5f * (tanhf(a) + 1.0f);
       }},
  };
  for (const Formula &f : formulas) {
    std::vector<float> expected;
    std::vector<half> halfInputs, halfExpected;
    for (float x : inputs) {
      expected.push_back(f.steps(x));
      halfInputs.push_back(h(x));
      // The half expectation starts from h(x) widened again, not from x, because an input such as
      // 0.7 is not a half and the kernel sees only its rounded value.
      halfExpected.push_back(h(f.steps(static_cast<float>(h(x)))));
    }
    expectSameBits(expected, runSame<float>(f.kernel, ET::f32, inputs), f.name);
    expectSameValues(halfExpected, runSame<half>(f.kernel, ET::f16, halfInputs), f.name);
  }
}

// The shapes {2, 3} and {3, 2} disagree as well, so getting the mode's message shows that the mode
// is checked before the shapes. Mode names are case-sensitive: "Tanh" and "NONE" are refused.
TEST(Activations, GeluV2RefusesOtherModesFirst) {
  for (const char *mode : {"Tanh", "NONE", "", "erf"}) {
    Tensor fout = allocateContiguousTensor({2, 3}, ET::f32);
    const LogicalResult result = GELUV2(fout, makeIota<float>({3, 2}, ET::f32), mode);
    EXPECT_EQ(result.message, "only support none or tanh approximate.") << mode;
  }
  // The accepted mode becomes part of the traced function name.
  const Tensor fin = makeTensor<float>({2}, ET::f32, {0, 2});
  EXPECT_EQ(tracedLine(geluV2("none"), fin, ET::f32, {0}), "info|fout[0] = geluv2_none(fin[0]) // geluv2_none(0) -> 0 \n");
}

// Softplus copies x where x * beta exceeds the threshold and otherwise computes log(exp(x * beta)
// + 1) / beta.
TEST(Activations, SoftplusEdges) {
  auto softplus = [](double beta, double threshold) {
    return [=](Tensor &o, const Tensor &i) { return Softplus(o, i, beta, threshold); };
  };
  // The copy needs a strictly greater product, so 20 against 20 is computed. With beta 0 the
  // product is 0: threshold 0 leads to ln 2 / 0, infinity, while threshold -1 copies 3. With beta
  // -1, x = -25 gives 25 and is copied. A NaN threshold compares false, so the value is computed.
  // At -20 the exponential is about 2e-9, lost when added to 1, and the logarithm is 0.
  expectSingle({
      {"copied above threshold", softplus(1, 20), 25, 25},
      {"at threshold computed", softplus(1, 20), 20, logf(expf(20.0f) + 1.0f)},
      {"ln 2", softplus(1, 20), 0, 0.6931472f},
      {"sum rounds to 1", softplus(1, 20), -20, 0},
      {"+inf copied", softplus(1, 20), inf, inf},
      {"-inf", softplus(1, 20), -inf, 0},
      {"beta 0, threshold >= 0", softplus(0, 0), 3, inf},
      {"beta 0, threshold < 0", softplus(0, -1), 3, 3},
      {"negative beta copies below -20", softplus(-1, 20), -25, -25},
      {"negative beta", softplus(-1, 20), 1, -logf(expf(-1.0f) + 1.0f)},
      {"NaN threshold computes", softplus(1, std::nan("")), 25, logf(expf(25.0f) + 1.0f)},
  });
  // A NaN product is not above the threshold either, so NaN goes through the formula and stays
  // NaN.
  EXPECT_TRUE(std::isnan(runSame<float>(softplus(1, 20), ET::f32, {nan})[0]));
  // Copied halves keep their bits; computed ones round once.
  EXPECT_EQ(runSame<half>(softplus(1, 1), ET::f16, {hbits(0x4B01)})[0].bits, 0x4B01);
  EXPECT_EQ(runSame<half>(softplus(1, 20), ET::f16, {h(0)})[0].bits, h(0.6931472f).bits);
}

// The parameters are captured by value, because the kernels are called after these factory lambdas
// have returned.
TEST(Activations, ExponentialLinearEdges) {
  auto selu = [](float alpha, float scale) {
    return [=](Tensor &o, const Tensor &i) { return Selu(o, i, alpha, scale); };
  };
  auto elu = [](float alpha) { return [=](Tensor &o, const Tensor &i) { return Elu(o, i, alpha); }; };
  auto hard = [](float alpha, float beta) {
    return [=](Tensor &o, const Tensor &i) { return Hardsigmoid(o, i, alpha, beta); };
  };
  const float alpha = 1.6732632f;
  const float scale = 1.050701f;
  // Selu computes at -0, where alpha * 1 - alpha is +0, while Elu copies -0 with its sign.
  // Hardsigmoid clamps y = x * alpha + beta to 0 and 1: -2.5 * 0.2 + 0.5 is 0 and 2.5 * 0.2 + 0.5
  // is 1. A y of -0 comes out as +0, and NaN ends at the upper bound, 1.
  const std::vector<ValueCase> cases = {
      {"Selu -0", selu(alpha, scale), -0.0f, 0.0f},
      {"Selu -inf", selu(alpha, scale), -inf, (0.0f - alpha) * scale},
      {"Selu -1", selu(alpha, scale), -1, (alpha * expf(-1.0f) - alpha) * scale},
      {"Selu 2", selu(alpha, scale), 2, scale * 2},
      {"Elu -0 stays", elu(0.5f), -0.0f, -0.0f},
      {"Elu -inf", elu(0.5f), -inf, -0.5f},
      {"Elu -1", elu(0.5f), -1, (expf(-1.0f) - 1.0f) * 0.5f},
      {"Elu copies", elu(0.5f), 3, 3},
      {"Hardsigmoid y 0", hard(0.2f, 0.5f), -2.5f, 0},
      {"Hardsigmoid y 1", hard(0.2f, 0.5f), 2.5f, 1},
      {"Hardsigmoid 0", hard(0.2f, 0.5f), 0, 0.5f},
      {"Hardsigmoid y -0", hard(1, -0.0f), -0.0f, 0},
      {"Hardsigmoid NaN", hard(0.2f, 0.5f), nan, 1},
      {"Hardsigmoid -inf", hard(0.2f, 0.5f), -inf, 0},
  };
  expectSingle(cases);
  expectHalf(cases);
  // Unlike Hardsigmoid, Selu lets NaN through; it stands apart from the table because NaN bits are
  // not compared.
  EXPECT_TRUE(std::isnan(runSame<float>(selu(alpha, scale), ET::f32, {nan})[0]));
  // Elu copies a NaN half with its payload.
  EXPECT_EQ(runSame<half>(elu(0.5f), ET::f16, {hbits(0xFE01)})[0].bits, 0xFE01);
}

// The f16 paths of Rsqrt and Softsign round their intermediate to half.
TEST(Activations, DivisionsAndTheirHalfRoundings) {
  // The sign of zero survives the square root, so Rsqrt of -0 is 1 / -0, which is -inf.
  const std::vector<ValueCase> special = {
      {"Rsqrt", Rsqrt, 0, inf},           {"Rsqrt", Rsqrt, -0.0f, -inf},     {"Rsqrt", Rsqrt, 1, 1},
      {"Rsqrt", Rsqrt, inf, 0},           {"Softsign", Softsign, 0, 0},      {"Softsign", Softsign, -0.0f, -0.0f},
      {"Softsign", Softsign, 1, 0.5f},    {"Softsign", Softsign, -1, -0.5f}, {"Reciprocal", Reciprocal, 0, inf},
      {"Reciprocal", Reciprocal, -0.0f, -inf}, {"Reciprocal", Reciprocal, -1, -1}, {"Reciprocal", Reciprocal, -inf, -0.0f},
  };
  expectSingle(special);
  expectHalf(special);
  // Softsign of an infinity is inf / inf, hence NaN, though the function's limit is 1 or -1.
  // Reciprocal has only the NaN input here, since its infinities give zeros.
  const std::vector<std::pair<UnaryKernel, float>> nanCases = {
      {Rsqrt, -1}, {Rsqrt, -inf}, {Rsqrt, nan}, {Softsign, inf}, {Softsign, -inf}, {Softsign, nan}, {Reciprocal, nan}};
  for (const auto &[kernel, x] : nanCases) {
    EXPECT_TRUE(std::isnan(runSame<float>(kernel, ET::f32, {x})[0])) << x;
    EXPECT_TRUE(std::isnan(static_cast<float>(runSame<half>(kernel, ET::f16, {h(x)})[0]))) << x;
  }
  expectSingle({{"Rsqrt 6", Rsqrt, 6, 1.0f / sqrtf(6)}, {"Reciprocal 3", Reciprocal, 3, 0.33333334f}});
  EXPECT_EQ(runSame<float>(Rsqrt, ET::f32, {6})[0], 0.40824828f);
  // For Rsqrt of 17 the root 4.1231 first rounds to the half 4.125, and 1 / 4.125 rounds to
  // 0.2424316; a single rounding at the end would give the next half up. Softsign of 2048 has the
  // denominator 2049, a tie that goes to the even 2048, so the quotient is 1. The reciprocal of
  // 2^-16 is 65536, beyond the largest half, 65504, and becomes infinity.
  expectHalf({
      {"Rsqrt two roundings", Rsqrt, 17, 0.242431640625f},
      {"Softsign 2048", Softsign, 2048, 1},
      {"Softsign 65504", Softsign, 65504, 1},
      {"Softsign 3", Softsign, 3, 0.75f},
      {"Reciprocal 65504", Reciprocal, 65504, 1.52587890625e-05f},
      {"Reciprocal 2^-16", Reciprocal, 1.52587890625e-05f, inf},
  });
}

} // namespace
} // namespace kxtl::native::test
