// The maths-library kernels against the platform's single-precision
// functions, and their special values in both precisions.
#include <gtest/gtest.h>

#include <math.h>

#include <cfenv>
#include <limits>

#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// These two constants stand in the tables below both as inputs and as expected results.
constexpr float inf = std::numeric_limits<float>::infinity();
// As an expected value this stands for any NaN where expectSameValues compares, so the tables need
// not know which payload a kernel produces.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Pairs a kernel with the float function that gives its expected results; name only labels a
// failure.
struct MathsCase {
  const char *name;
  UnaryKernel kernel;
  float (*function)(float);
};

// Sqrt, Ceil and Floor are exact operations; the rest are the library's.
const std::vector<MathsCase> &mathsCases() {
  // Built on the first call and then shared by the tests through the reference. The functions are
  // the float forms, sinf and not sin: a double result rounded to float can differ from them in
  // the last bit.
  static const std::vector<MathsCase> cases = {
      {"Sin", Sin, sinf},       {"Cos", Cos, cosf},        {"Tan", Tan, tanf},       {"Asin", Asin, asinf},
      {"Acos", Acos, acosf},    {"Atan", Atan, atanf},     {"Sinh", Sinh, sinhf},    {"Cosh", Cosh, coshf},
      {"Tanh", Tanh, tanhf},    {"Asinh", Asinh, asinhf},  {"Acosh", Acosh, acoshf}, {"Atanh", Atanh, atanhf},
      {"Exp", Exp, expf},       {"Sqrt", Sqrt, sqrtf},     {"Erf", Erf, erff},       {"Ceil", Ceil, ceilf},
      {"Floor", Floor, floorf}, {"Log", Log, logf},
  };
  return cases;
}

const std::vector<float> &sampleInputs() {
  // Reaches both zeros, the infinities and NaN, and points outside several domains, such as 1.5
  // for Asin and -0.5 for Log. 89 overflows expf while coshf is still finite there; 90 overflows
  // both. 1e-40f is subnormal in single precision.
  static const std::vector<float> inputs = {0.0f,  -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f,   2.0f, -2.5f,  3.0f,
                                            10.0f, 89.0f, 90.0f, -90.0f, 1e-40f, inf,  -inf, nan,  0.7853982f};
  return inputs;
}

TEST(MathsKernels, SingleEqualsLibraryFunction) {
  for (const MathsCase &c : mathsCases()) {
    // The expected values come from the library this test runs with, so the kernel has to match it
    // bit for bit whatever the library's own accuracy is.
    std::vector<float> expected;
    for (float x : sampleInputs())
      expected.push_back(c.function(x));
    expectSameValues(expected, runSame<float>(c.kernel, ET::f32, sampleInputs()), c.name);
  }
}

// Widened exactly, computed in single precision, rounded once to half.
TEST(MathsKernels, HalfRoundsLibraryResultOnce) {
  // h rounds the samples to half first: 0.7853982f becomes 0.78515625, and 1e-40f becomes 0, far
  // below the smallest half. That is why a subnormal is added by its bits below.
  std::vector<half> inputs;
  for (float x : sampleInputs())
    inputs.push_back(h(x));
  inputs.push_back(hbits(0x0001)); // smallest subnormal
  // Neighbouring halves on either side of the overflow of cosh: 11.78125 gives 65376, while the
  // result for 11.7890625 lies above 65520 and rounds to infinity.
  inputs.push_back(h(11.78125f));
  inputs.push_back(h(11.7890625f));
  for (const MathsCase &c : mathsCases()) {
    std::vector<half> expected;
    for (half x : inputs)
      expected.push_back(h(c.function(static_cast<float>(x))));
    expectSameValues(expected, runSame<half>(c.kernel, ET::f16, inputs), c.name);
  }
}

// Worked values: kernel, f16 input, f16 result.
TEST(MathsKernels, HalfWorkedValues) {
  // The outputs are exact half values. Tan of 1.5703125, the half nearest to pi/2, is about
  // 2066.9, and halves are 2 apart there, so 2066 is stored. Exp of -17.328125 lies just above
  // 2^-25, the midpoint between 0 and the smallest subnormal, and rounds up to 2^-24; the next
  // input lies below it and gives 0. Log of 65504 is about 11.0899 and rounds up to 11.09375,
  // whose Exp already overflows.
  const std::vector<ValueCase> cases = {
      {"Sin", Sin, 1.0f, 0.84130859375f},         {"Tan", Tan, 1.5703125f, 2066.0f},
      {"Asin", Asin, 1.0f, 1.5703125f},           {"Acos", Acos, -1.0f, 3.140625f},
      {"Atan", Atan, inf, 1.5703125f},            {"Atan", Atan, -inf, -1.5703125f},
      {"Tanh", Tanh, 0.5f, 0.462158203125f},      {"Sinh", Sinh, 1.0f, 1.1748046875f},
      {"Cosh", Cosh, 1.0f, 1.54296875f},          {"Asinh", Asinh, 1.0f, 0.88134765625f},
      {"Acosh", Acosh, 2.0f, 1.3173828125f},      {"Atanh", Atanh, 0.5f, 0.54931640625f},
      {"Cosh", Cosh, 11.78125f, 65376.0f},        {"Cosh", Cosh, 11.7890625f, inf},
      {"Sinh", Sinh, -11.7890625f, -inf},         {"Exp", Exp, 1.0f, 2.71875f},
      {"Exp", Exp, 11.0859375f, 65248.0f},        {"Exp", Exp, 11.09375f, inf},
      {"Exp", Exp, -17.328125f, 5.9604645e-08f},  {"Exp", Exp, -17.34375f, 0.0f},
      {"Sqrt", Sqrt, 2.0f, 1.4140625f},           {"Erf", Erf, 3.0f, 1.0f},
      {"Log", Log, 2.0f, 0.693359375f},           {"Log", Log, 65504.0f, 11.09375f},
  };
  // Plain bit equality is enough because no expected value here is NaN, and it still tells -0.0
  // from 0.0.
  for (const ValueCase &c : cases)
    EXPECT_EQ(runSame<half>(c.kernel, ET::f16, {h(c.in)})[0].bits, h(c.out).bits) << c.name << " " << c.in;
}

// Signed zeros, infinities, domains and the exact operations, in single
// precision (Sqrt, Ceil and Floor need no library to be exact).
TEST(MathsKernels, SingleSpecialValues) {
  // Signs of zero count, so Ceil of -0.5 must be -0.0 and not 0.0. 88.72283935546875 is the first
  // float whose exponential exceeds the largest finite float. 8388609 is 2^23 + 1, where floats
  // are 1 apart, so there is no fraction left to round.
  const std::vector<ValueCase> cases = {
      {"Sin", Sin, -0.0f, -0.0f},       {"Tan", Tan, -0.0f, -0.0f},     {"Cos", Cos, -0.0f, 1.0f},
      {"Acos", Acos, 1.0f, 0.0f},       {"Asin", Asin, 1.5f, nan},      {"Acos", Acos, -2.0f, nan},
      {"Sin", Sin, inf, nan},           {"Asin", Asin, 1.0f, 1.5707964f},
      {"Sinh", Sinh, -0.0f, -0.0f},     {"Atanh", Atanh, 1.0f, inf},    {"Atanh", Atanh, -1.0f, -inf},
      {"Atanh", Atanh, 2.0f, nan},      {"Acosh", Acosh, 0.5f, nan},    {"Acosh", Acosh, 1.0f, 0.0f},
      {"Cosh", Cosh, 90.0f, inf},       {"Tanh", Tanh, -inf, -1.0f},    {"Exp", Exp, 0.0f, 1.0f},
      {"Exp", Exp, 1.0f, 2.71828174591064453125f},                      {"Exp", Exp, 88.72283935546875f, inf},
      {"Exp", Exp, -inf, 0.0f},         {"Sqrt", Sqrt, 4.0f, 2.0f},     {"Sqrt", Sqrt, -0.0f, -0.0f},
      {"Sqrt", Sqrt, -1.0f, nan},       {"Sqrt", Sqrt, -inf, nan},      {"Sqrt", Sqrt, inf, inf},
      {"Erf", Erf, -0.0f, -0.0f},       {"Erf", Erf, inf, 1.0f},        {"Erf", Erf, -inf, -1.0f},
      {"Ceil", Ceil, -0.5f, -0.0f},     {"Ceil", Ceil, 0.5f, 1.0f},     {"Ceil", Ceil, -1.5f, -1.0f},
      {"Ceil", Ceil, 8388609.0f, 8388609.0f},                           {"Floor", Floor, -0.5f, -1.0f},
      {"Floor", Floor, 0.5f, 0.0f},     {"Floor", Floor, -0.0f, -0.0f}, {"Floor", Floor, 2.5f, 2.0f},
      {"Floor", Floor, -inf, -inf},     {"Log", Log, 0.0f, -inf},       {"Log", Log, -0.0f, -inf},
      {"Log", Log, 1.0f, 0.0f},         {"Log", Log, -1.0f, nan},       {"Ceil", Ceil, nan, nan},
  };
  // Each input runs alone in a one-element tensor, so a failure reports element 0 and the label
  // has to carry the input.
  for (const ValueCase &c : cases)
    expectSameValues({c.out}, runSame<float>(c.kernel, ET::f32, {c.in}), std::string(c.name) + " " +
                                                                              std::to_string(c.in));
}

// Ceil and Floor round toward their own direction whatever mode is set.
TEST(MathsKernels, DirectedRoundingIgnoresCallerMode) {
  // The rounding mode belongs to the thread and would leak into later tests if it were not put
  // back.
  const int saved = fegetround();
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    fesetround(mode);
    const std::vector<float> inputs = {-0.5f, 0.5f, 2.5f, 0.0f, -0.0f, 0.75f, -8388607.5f, 8388607.5f};
    // Both kernels run under the chosen mode; their results are kept in vectors so that the
    // comparison can wait until the mode is restored.
    const std::vector<float> ceil = runSame<float>(Ceil, ET::f32, inputs);
    const std::vector<float> floor = runSame<float>(Floor, ET::f32, inputs);
    // Restored before the expectations, so a failing one cannot leave the test with the changed
    // mode and the checking code runs under the usual rounding.
    fesetround(saved);
    // Exact bits are compared because a directed mode can flip the sign of a zero result.
    // 8388607.5 is the largest float with a fraction: Ceil gives 8388608 and Floor 8388607, and
    // for its negative -8388607 and -8388608.
    expectSameBits({-0.0f, 1.0f, 3.0f, 0.0f, -0.0f, 1.0f, -8388607.0f, 8388608.0f}, ceil, "Ceil");
    expectSameBits({-1.0f, 0.0f, 2.0f, 0.0f, -0.0f, 0.0f, -8388608.0f, 8388607.0f}, floor, "Floor");
  }
}

} // namespace
} // namespace kxtl::native::test
