// What the activation, trigonometric, sign and rounding kernels compute,
// bit for bit, on inputs whose results the unit's known table entries
// decide.
#include <gtest/gtest.h>

#include <limits>

#include "unary_chain_support.h"

namespace kxtl::m30vpu::test::chain_values {
namespace {

// The kernel over each case's patterns (half or float elements).
template <typename T, typename Bits> struct PatternCase {
  const char *what;
  UnaryKernel kernel;
  std::vector<Bits> in, out;
};
using F16Case = PatternCase<half, std::uint16_t>;
using F32Case = PatternCase<float, std::uint32_t>;

template <typename T, typename Bits> void expectPatterns(const std::vector<PatternCase<T, Bits>> &cases) {
  for (const PatternCase<T, Bits> &c : cases) {
    const std::vector<Bits> got = runPatterns<T>(c.kernel, c.in);
    ASSERT_EQ(got.size(), c.out.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.out[i]) << c.what << std::hex << ": input 0x" << c.in[i];
  }
}
void expectF16(const std::vector<F16Case> &cases) { expectPatterns(cases); }
void expectF32(const std::vector<F32Case> &cases) { expectPatterns(cases); }

constexpr std::uint32_t kPosInf = 0x7F800000, kNegInf = 0xFF800000, kOne = 0x3F800000, kNegZero = 0x80000000;
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(UnaryChainValues, SigmoidAndSwish) {
  expectF16({
      // 7.625 is the smallest input whose 1 + 2^-11 is a tie to 1.0; the
      // next smaller one rounds up to 0x3C01, whose reciprocal is 0x3BFE.
      // -11.09375 makes the product 16.0 and e infinite.
      {"Sigmoid",
       UnaryEltwiseSigmoid,
       {0x0000, 0x8000, 0x47A0, 0x479F, 0x7BFF, 0xC98C, 0xF000, 0x7C00, 0xFC00, 0x7E00, 0xFE01},
       {0x3800, 0x3800, 0x3C00, 0x3BFE, 0x3C00, 0x0000, 0x0000, 0x3C00, 0x0000, 0x7C01, 0x7C01}},
      // -inf: the reciprocal of 1 + inf is +0 and -inf times +0 no number.
      {"Swish",
       UnaryEltwiseSwish,
       {0x0000, 0x8000, 0x7C00, 0xFC00, 0x7E00, 0x47A0, 0xC98C},
       {0x0000, 0x8000, 0x7C00, 0x7C01, 0x7C01, 0x47A0, 0x8000}},
  });
}

TEST(UnaryChainValues, SineAndCosine) {
  expectF16({
      // 3.140625 times 1/pi (rounded toward zero) is 0.9990234375, and no
      // range reduction follows.
      {"Sin f16",
       UnaryEltwiseSin,
       {0x0000, 0x8000, 0x7C00, 0xFC00, 0x7E00, 0x4248},
       {0x0000, 0x8000, 0x7C01, 0x7C01, 0x7C01, 0x1A00}},
      {"Cos f16",
       UnaryEltwiseCos,
       {0x0000, 0x8000, 0x7C00, 0xFC00, 0x7E00, 0x4248},
       {0x3C00, 0x3C00, 0x7C01, 0x7C01, 0x7C01, 0xBC00}},
  });
  // f32: a subnormal is a signed zero, a NaN an infinity, and the unit's
  // sin(pi x) of an infinity is +inf.
  const std::vector<std::uint32_t> classes = {0,       kNegZero, 0x00000005, 0x80000005,
                                              kPosInf, kNegInf,  0x7FC00001, 0xFFC00001};
  expectF32({
      {"Sin f32", UnaryEltwiseSin, classes, {0, kNegZero, 0, kNegZero, kPosInf, kPosInf, kPosInf, kPosInf}},
      {"Cos f32", UnaryEltwiseCos, classes, {kOne, kOne, kOne, kOne, kPosInf, kPosInf, kPosInf, kPosInf}},
  });
}

TEST(UnaryChainValues, InverseTrigonometric) {
  expectF16({
      // -0 is not negative, so it gives +0; NaNs are infinities of their sign.
      {"Atan",
       UnaryEltwiseAtan,
       {0x0000, 0x8000, 0x0001, 0x7C00, 0xFC00, 0x7E00, 0xFE00},
       {0x0000, 0x0000, 0x0001, 0x3E48, 0xBE48, 0x3E48, 0xBE48}},
      // Beyond |x| = 1 the square root is of a negative number: +inf,
      // signed by h, which changes sign between 5.02734375 and 5.03125.
      {"Asin",
       UnaryEltwiseAsin,
       {0x3C01, 0x4000, 0x4507, 0x4508, 0x7BFF, 0x7C00, 0xC000, 0xFC00},
       {0xFC00, 0xFC00, 0xFC00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0xFC00}},
      {"Acos",
       UnaryEltwiseAcos,
       {0x3C01, 0x4507, 0x4508, 0x7C00, 0xBC01, 0xC507, 0xC508, 0xFC00, 0x7C01, 0xFC01},
       {0x7C00, 0x7C00, 0xFC00, 0xFC00, 0xFC00, 0xFC00, 0x7C00, 0x7C00, 0xFC00, 0x7C00}},
  });
}

TEST(UnaryChainValues, GeluAndSoftplus) {
  expectF16({
      // From 5.6875 in magnitude e^u (or e^-u) overflows: tanh is inf * 0.
      {"GELU",
       UnaryEltwiseGELU,
       {0x0000, 0x8000, 0x45B0, 0xC5B0, 0x7BFF, 0x7C00, 0xFC00, 0x7E00},
       {0x0000, 0x8000, 0x7C01, 0x7C01, 0x7C01, 0x7C01, 0x7C01, 0x7C01}},
      // e^x overflows from 11.09375 while x is not above 20; above it x
      // itself. -inf gives +0, a NaN is never above the threshold.
      {"Softplus",
       softplus(1.0, 20.0),
       {0x498C, 0x4D00, 0x4D01, 0x7BFF, 0x7C00, 0xFC00, 0xCC00, 0x7E00},
       {0x7C00, 0x7C00, 0x4D01, 0x7BFF, 0x7C00, 0x0000, 0x0000, 0x7C01}},
      {"Softplus threshold 0.5", softplus(1.0, 0.5), {0x3C00, 0x3801, 0x4000}, {0x3C00, 0x3801, 0x4000}},
      // A zero beta: every product is zero and 1/beta is +inf.
      {"Softplus beta 0", softplus(0.0, 20.0), {0x3C00, 0xC000, 0x0000}, {0x7C00, 0x7C00, 0x7C00}},
  });
}

// The unit's results that go through its exp2, log2, reciprocal and f32
// tables, for inputs whose entries are known here. (Sigmoid, Swish and GELU
// of 2.0 and Softplus of 1.0 read entries that are stand-ins here.)
TEST(UnaryChainValues, ThroughTheTables) {
  expectF16({
      {"Sigmoid", UnaryEltwiseSigmoid, {0x3C00, 0xBC00, 0xC98B}, {0x39D9, 0x344E, 0x0101}},
      {"Swish", UnaryEltwiseSwish, {0x3C00, 0xBC00}, {0x39D9, 0xB44E}},
      {"Atan", UnaryEltwiseAtan, {0x3C00, 0xBC00, 0x3800, 0x4000, 0x7BFF}, {0x3A48, 0xBA48, 0x376B, 0x3C6E, 0x3E48}},
      {"Asin",
       UnaryEltwiseAsin,
       {0x0000, 0x8000, 0x3C00, 0xBC00, 0x3800, 0xB800},
       {0x046E, 0x046E, 0x3E48, 0xBE48, 0x3830, 0xB830}},
      {"Acos",
       UnaryEltwiseAcos,
       {0x0000, 0x8000, 0x3C00, 0xBC00, 0x3800, 0xB800},
       {0x3E48, 0x3E48, 0x0000, 0x4248, 0x3C30, 0x4030}},
      {"GELU", UnaryEltwiseGELU, {0x3C00, 0xBC00, 0x4580, 0xC580, 0x45AF}, {0x3ABB, 0xB114, 0x4580, 0x9580, 0x45AE}},
      {"Softplus",
       softplus(1.0, 20.0),
       {0x0000, 0x8000, 0xBC00, 0x4000, 0xC000, 0x4980},
       {0x398B, 0x398B, 0x3503, 0x4041, 0x3012, 0x497F}},
      {"Softplus beta 2", softplus(2.0, 20.0), {0x3C00}, {0x3C41}},
  });
}

TEST(UnaryChainValues, LeakyReLU) {
  expectF16({
      // 0.01 narrows to 0x211F; -2 * 0x211F is 0xA51F. A product below the
      // subnormal range is -0, which the sum with +0 makes +0.
      {"alpha 0.01",
       leakyReLU(0.01),
       {0xC000, 0x4200, 0x0000, 0x8000, 0x7C00, 0x7E00, 0xFE01, 0x8001},
       {0xA51F, 0x4200, 0x0000, 0x0000, 0x7C00, 0x7C01, 0x7C01, 0x0000}},
      // 1 + 2^-11 + 2^-40 is 1 + 2^-11 in f32, an f16 tie that rounds to 1.0
      // (rounded once, the double would give 0x3C01).
      {"alpha of a double rounding", leakyReLU(1.0 + 0x1p-11 + 0x1p-40), {0xC000, 0xC400}, {0xC000, 0xC400}},
      {"alpha 0", leakyReLU(0.0), {0xC000, 0x8001, 0xFBFF, 0xFC00}, {0x0000, 0x0000, 0x0000, 0x7C01}},
      // An alpha that narrows to an infinity: zeros and positive inputs give
      // the NaN of inf * +0, negative ones an infinity of the product's sign.
      {"alpha 100000",
       leakyReLU(100000.0),
       {0x3C00, 0x0000, 0x8000, 0xC000, 0x7C00},
       {0x7C01, 0x7C01, 0x7C01, 0xFC00, 0x7C01}},
      {"alpha -100000", leakyReLU(-100000.0), {0xC000, 0x3C00}, {0x7C00, 0x7C01}},
      {"alpha NaN", leakyReLU(kNan), {0xC000, 0x3C00}, {0xFC00, 0x7C01}},
  });
}

TEST(UnaryChainValues, ClipF16) {
  expectF16({
      {"0 to 6",
       clip(0.0, 6.0),
       {0x8000, 0xBE00, 0x4740, 0x3C00, 0x7E00, 0xFE01, 0xFC00},
       {0x0000, 0x0000, 0x4600, 0x3C00, 0x7C01, 0x7C01, 0x0000}},
      // -0 orders below +0: the upper clamp turns +0 into -0.
      {"-0 to -0", clip(-0.0, -0.0), {0x0000, 0x8000, 0x3C00, 0xBC00}, {0x8000, 0x8000, 0x8000, 0x8000}},
      {"reversed bounds", clip(2.0, 1.0), {0x0000, 0x4400, 0xC400, 0x7C00}, {0x3C00, 0x3C00, 0x3C00, 0x3C00}},
      // NaN bounds narrow to infinities of their sign.
      {"NaN min", clip(kNan, 1.0), {0xC400, 0x0000}, {0x3C00, 0x3C00}},
      {"negative NaN max", clip(0.0, -kNan), {0xC400, 0x4400}, {0xFC00, 0xFC00}},
      {"max beyond f16", clip(0.0, 70000.0), {0x7BFF, 0x7C00}, {0x7BFF, 0x7C00}},
      {"max 65519", clip(0.0, 65519.0), {0x7C00}, {0x7BFF}},
      // 0.1 narrows to 0x2E66: once to f32, then to f16.
      {"min 0.1", clip(0.1, 1.0), {0x0000}, {0x2E66}},
  });
}

TEST(UnaryChainValues, ClipF32) {
  expectF32({
      // -0 stays -0 (the zeros compare equal); a NaN keeps its bits.
      {"0 to 6",
       clip(0.0, 6.0),
       {0xBFC00000, 0x40E80000, kNegZero, 0x7FC00123, 0xFFC00001, 0x00000003},
       {0, 0x40C00000, kNegZero, 0x7FC00123, 0xFFC00001, 0x00000003}},
      {"NaN min", clip(kNan, 1.0), {0x40A00000, 0xC0A00000}, {kOne, 0xC0A00000}},
      {"NaN max", clip(-1.0, kNan), {0x40A00000, 0xC0A00000}, {0x40A00000, 0xBF800000}},
      {"-0 to -0", clip(-0.0, -0.0), {0, kNegZero}, {0, kNegZero}},
      {"reversed bounds", clip(2.0, 1.0), {0, 0x40A00000, 0xC0A00000, kPosInf}, {kOne, kOne, kOne, kOne}},
  });
}

TEST(UnaryChainValues, AbsNegRound) {
  expectF16({
      {"Abs",
       UnaryEltwiseAbs,
       {0x8000, 0xFC00, 0x8001, 0x7E00, 0xFE00, 0x3C00, 0x7C00},
       {0x0000, 0x7C00, 0x0001, 0x7C01, 0x7C01, 0x3C00, 0x7C00}},
      {"Neg",
       UnaryEltwiseNeg,
       {0x0000, 0x8000, 0x0001, 0x4000, 0x7C00, 0xFC00, 0xFE00},
       {0x0000, 0x0000, 0x8001, 0xC000, 0xFC00, 0x7C00, 0x7C01}},
      // Ties to even; a zero result is +0; a NaN is an infinity of its sign.
      {"Round",
       UnaryEltwiseRound,
       {0x3800, 0x3E00, 0x4100, 0xB800, 0xBE00, 0x63D1, 0x7BFF, 0x7E00, 0xFE00, 0x8000, 0xB401, 0x7C00, 0xFC00, 0x0001},
       {0x0000, 0x4000, 0x4000, 0x0000, 0xC000, 0x63D0, 0x7BFF, 0x7C00, 0xFC00, 0x0000, 0x0000, 0x7C00, 0xFC00,
        0x0000}},
  });
  expectF32({
      {"Neg", UnaryEltwiseNeg, {0, kNegZero, 0x7FC00123, kPosInf}, {kNegZero, 0, 0xFFC00123, kNegInf}},
      // Through a saturated si32: 2^31 and more give 2^31, which is also
      // what the largest si32 rounds to.
      {"Round",
       UnaryEltwiseRound,
       {0x40200000, 0xC0200000, 0xBECCCCCD, 0x4F32D05E, 0xCF32D05E, 0x4EFFFFFF, kPosInf, kNegInf, 0x7FC00000,
        0xFFC00000, 0x00000001},
       {0x40000000, 0xC0000000, 0, 0x4F000000, 0xCF000000, 0x4EFFFFFF, 0x4F000000, 0xCF000000, 0x4F000000, 0xCF000000,
        0}},
  });
  const std::vector<int> integers = {5, -2147483647 - 1, 0, 2147483647};
  Tensor fout = allocateContiguousTensor({4}, ET::si32);
  ASSERT_TRUE(UnaryEltwiseNeg(fout, makeTensor<int>({4}, ET::si32, integers)).succeeded);
  EXPECT_EQ(readElements<int>(fout), (std::vector<int>{-5, -2147483647 - 1, 0, -2147483647}));
}

} // namespace
} // namespace kxtl::m30vpu::test::chain_values
