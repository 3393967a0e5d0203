// ClampF, NanToNum, Round and FakeCast: bounds, replacements and scales
// narrowed as each kernel narrows them, and the caller's rounding mode.
#include <gtest/gtest.h>

#include <cfenv>
#include <limits>

#include "common/tests/descriptor.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// The bounds stay double up to the call, so any narrowing seen in the results is the kernel's own.
UnaryKernel clampF(double lo, double hi) {
  return [=](Tensor &o, const Tensor &i) { return ClampF(o, i, lo, hi); };
}
UnaryKernel nanToNum(double n, double p, double m) {
  return [=](Tensor &o, const Tensor &i) { return NanToNum(o, i, n, p, m); };
}
// Negative decimals round to the left of the point, as -1 does to tens.
UnaryKernel round(long decimals) {
  return [=](Tensor &o, const Tensor &i) { return Round(o, i, decimals); };
}

TEST(ClampF, BoundsAndTheirRounding) {
  // With crossed bounds the upper one wins: -5 is raised to 1 and then lowered to 0, and 7 goes
  // straight to 0.
  expectSameBits({0.0f, 0.0f, 0.0f}, runSame<float>(clampF(1, 0), ET::f32, {-5, 0.5f, 7}), "crossed");
  // A NaN element is not replaced by either bound.
  EXPECT_TRUE(std::isnan(runSame<float>(clampF(1, 0), ET::f32, {nan})[0]));
  // A NaN bound compares false with every element and so does not act: -5 stays, while 7 still
  // drops to 2.
  expectSameBits({-5.0f, 2.0f}, runSame<float>(clampF(std::nan(""), 2), ET::f32, {-5, 7}), "NaN lower bound");
  expectSameBits({-5.0f, 7.0f}, runSame<float>(clampF(std::nan(""), std::nan("")), ET::f32, {-5, 7}), "NaN bounds");
  // -0 and 0 compare equal, so the element is kept with its sign instead of being replaced by the
  // bound.
  expectSameBits({-0.0f}, runSame<float>(clampF(0, 1), ET::f32, {-0.0f}), "-0 equals the bound");
  // Half bounds: one rounding from double, and 1e5 overflows to +inf.
  EXPECT_EQ(runSame<half>(clampF(0, 1e5), ET::f16, {h(65504)})[0].bits, h(65504).bits);
  // The bound lies just above 1.00048828125, the midpoint of the halves 1 and 1.0009765625, so
  // rounding straight from double goes up. Going through single would land on the midpoint and
  // then on 1, which is what NanToNum gives for the same number.
  EXPECT_EQ(runSame<half>(clampF(1.000488281251, 2), ET::f16, {h(1)})[0].bits, h(1.0009765625f).bits);
  // A NaN half passes with its payload.
  EXPECT_EQ(runSame<half>(clampF(0, 1), ET::f16, {hbits(0x7E05)})[0].bits, 0x7E05);
  // The scalar path gives what a one-element tensor gets.
  const Tensor scalarIn = makeTensor<float>({}, ET::f32, {3});
  // A rank-0 tensor has no axes but still holds one element; here 3 is clamped to 2.5.
  Tensor scalarOut = allocateContiguousTensor({}, ET::f32);
  ASSERT_TRUE(ClampF(scalarOut, scalarIn, -1, 2.5).succeeded);
  EXPECT_EQ(readElements<float>(scalarOut), runSame<float>(clampF(-1, 2.5), ET::f32, {3}));
}

TEST(NanToNum, ReplacementsAndTheirRounding) {
  // One element for each replacement, then values that must stay as they are: -0 keeps its sign,
  // and 1e-45f, a subnormal, must not be flushed to zero.
  const std::vector<float> in = {nan, inf, -inf, -0.0f, 1e-45f, 3};
  expectSameBits({0.0f, 1.0f, -1.0f, -0.0f, 1e-45f, 3.0f}, runSame<float>(nanToNum(0, 1, -1), ET::f32, in), "f32");
  // An overflowing replacement is infinite, stored as it is.
  expectSameBits({inf}, runSame<float>(nanToNum(0, 1.7976931348623157e308, -1), ET::f32, {inf}), "max double");
  // Half: NaN's replacement 70000 overflows and is replaced in turn.
  EXPECT_EQ(runSame<half>(nanToNum(70000, 5, -5), ET::f16, {h(nan)})[0].bits, h(5).bits);
  // Through single (a half tie) and then to half, ties to even.
  EXPECT_EQ(runSame<half>(nanToNum(1.000488281251, 5, -5), ET::f16, {h(nan)})[0].bits, h(1).bits);
  // Finite halves keep their bits.
  EXPECT_EQ(runSame<half>(nanToNum(0, 1, -1), ET::f16, {hbits(0x8001)})[0].bits, 0x8001);
}

TEST(Round, WorkedValuesUnderEveryRoundingMode) {
  // The rounding mode belongs to the thread, so it is saved here and put back in each turn of the
  // loop, before the expectations run.
  const int saved = fegetround();
  for (int mode : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
    fesetround(mode);
    // Ties go to even under every mode: 2.5 gives 2 and 3.5 gives 4. Rounding by the caller's mode
    // would give 3 for 2.5 under FE_UPWARD. -0.4 keeps its sign as -0.
    const std::vector<float> zero = runSame<float>(round(0), ET::f32, {2.5f, 3.5f, -2.5f, 0.5f, -0.4f, 1.5f});
    const std::vector<half> halves = runSame<half>(round(0), ET::f16, {h(2.5f), h(-0.4f)});
    // Read before the mode is restored, to show that the kernel leaves the caller's mode as it
    // found it.
    const int after = fegetround();
    fesetround(saved);
    EXPECT_EQ(after, mode);
    expectSameBits({2.0f, 4.0f, -2.0f, 0.0f, -0.0f, 2.0f}, zero, "0 decimals, mode " + std::to_string(mode));
    EXPECT_EQ(halves[0].bits, h(2).bits);
    // 0x8000 is the half -0.
    EXPECT_EQ(halves[1].bits, 0x8000);
  }
  // The tie is judged on the scaled single-precision product: 2.675f * 100 rounds to 267.5 and
  // goes to the even 268, 1.005f gives 100.5 and goes to 100, and 0.125 gives 12.5 and goes to 12.
  expectSameBits({2.68f, 1.0f, 0.12f}, runSame<float>(round(2), ET::f32, {2.675f, 1.005f, 0.125f}), "2 decimals");
  // 25 scales to 2.5, a tie that goes to 2, and so gives 20; 35 goes through 3.5 and 4 to 40.
  expectSameBits({20.0f, 40.0f, 1230.0f}, runSame<float>(round(-1), ET::f32, {25, 35, 1234}), "-1 decimals");
  // 3e38 * 10 overflows to infinity, and scaling back leaves it infinite.
  expectSameBits({inf}, runSame<float>(round(1), ET::f32, {3e38f}), "overflowing product");
  // 10^39 is infinite in single precision and 10^-46 is zero, so scaling there and back ends in
  // inf / inf or 0 / 0, or starts with 0 * inf.
  for (long decimals : {39L, -46L})
    for (float x : runSame<float>(round(decimals), ET::f32, {0, 1, -2}))
      EXPECT_TRUE(std::isnan(x)) << decimals;
  EXPECT_EQ(runSame<half>(round(2), ET::f16, {h(0.1f)})[0].bits, h(0.1f).bits);
}

// fout has two elements and the si32 input three, so shape and type both disagree with fout, yet
// the message is the one about the input's type.
TEST(ClampRound, InputTypeChecksComeFirst) {
  Tensor fout = allocateContiguousTensor({2}, ET::f32);
  const Tensor si32 = makeIota<int>({3}, ET::si32);
  EXPECT_EQ(NanToNum(fout, si32, 0, 0, 0).message, "numToNum fin should be in [float32, float16]");
  EXPECT_EQ(Round(fout, si32, 0).message, "round fin should be in [float32, float16]");
  // Here the shapes agree, which leaves the element types as the only mismatch.
  Tensor si32Out = allocateContiguousTensor({3}, ET::si32);
  const Tensor f32In = makeIota<float>({3}, ET::f32);
  EXPECT_EQ(Round(si32Out, f32In, 0).message, "type mismatch");
  EXPECT_EQ(ClampF(si32Out, f32In, 0, 1).message, "type mismatch");
  EXPECT_EQ(NanToNum(si32Out, f32In, 0, 0, 0).message, "type mismatch");
}

TEST(FakeCast, RoundsThroughHalf) {
  // Values around half's limits and midpoints. 65520 is halfway between 65504 and 65536 and
  // overflows, while 65519.99 stays at 65504. 1.00048828125 and 1.00146484375 are ties that go to
  // the even neighbour, down to 1 and up to 1.001953125. 2.98e-8 is half the smallest subnormal
  // and ties to 0, 3e-8 rounds up to that subnormal, and -1e-8 becomes -0.
  const std::vector<float> in = {1.0f,      -0.0f,           inf,      -inf,   0.1f,         65504,
                                 65519.99f, 65520,           -70000,   1.00048828125f, 1.00146484375f,
                                 2.9802322387695312e-08f, 3e-08f, -1e-08f};
  const std::vector<float> out = {1.0f,  -0.0f, inf,  -inf, 0.0999755859375f, 65504, 65504, inf, -inf, 1.0f,
                                  1.001953125f, 0.0f, 5.960464477539063e-08f, -0.0f};
  const UnaryKernel fakeCast = [](Tensor &o, const Tensor &i) { return FakeCast(o, i, ET::f16); };
  expectSameBits(out, runSame<float>(fakeCast, ET::f32, in), "FakeCast");
  EXPECT_TRUE(std::isnan(runSame<float>(fakeCast, ET::f32, {nan})[0]));
  // A rank-0 tensor is converted like a one-element tensor.
  Tensor scalarOut = allocateContiguousTensor({}, ET::f32);
  ASSERT_TRUE(FakeCast(scalarOut, makeTensor<float>({}, ET::f32, {0.1f}), ET::f16).succeeded);
  EXPECT_EQ(readElements<float>(scalarOut)[0], 0.0999755859375f);
}

TEST(FakeCast, ChecksInOrder) {
  struct Case {
    const char *what;
    ET out;
    ET in;
    ET target;
    std::vector<long> inShape;
    std::string message;
  };
  // Some rows break two rules to fix the order: the si32 output with an f64 target reports the
  // output's type, so types precede the target. Shapes {3, 2} and {6} hold as many elements as {2,
  // 3}, so an equal count is not enough.
  const std::vector<Case> cases = {
      {"target f32", ET::f32, ET::f32, ET::f32, {2, 3}, "only float16 is supported as dtype"},
      {"f16 input", ET::f32, ET::f16, ET::f16, {2, 3}, "input and output type must be float32"},
      {"output before target", ET::si32, ET::f32, ET::f64, {2, 3}, "input and output type must be float32"},
      {"untyped input", ET::f32, ET::invalid, ET::f16, {2, 3}, "type mismatch"},
      {"untyped output", ET::invalid, ET::f32, ET::f16, {2, 3}, "type mismatch"},
      {"shapes compared", ET::f32, ET::f32, ET::f16, {3, 2}, "shape mismatch"},
      {"ranks compared", ET::f32, ET::f32, ET::f16, {6}, "shape mismatch"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.out == ET::invalid ? descriptor({2, 3}, ET::invalid) : allocateContiguousTensor({2, 3}, c.out);
    const Tensor fin = c.in == ET::invalid ? descriptor(c.inShape, ET::invalid) : allocateContiguousTensor(c.inShape, c.in);
    // A refused call must leave the output's bytes as they were, so they are captured before it.
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = FakeCast(fout, fin, c.target);
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(storageBytes(fout), before) << c.what;
  }
}

// A non-dense last axis gives the contiguous copy's values; its own line.
TEST(FakeCast, StridedAndTraced) {
  std::vector<float> values;
  for (int i = 0; i < 48; ++i)
    values.push_back(0.1f * static_cast<float>(i));
  const Tensor base = makeTensor<float>({2, 3, 8}, ET::f32, values);
  // Strides are in bytes: 8 on the last axis takes every other float of each row of eight.
  const Tensor fin = kxtl::test::makeView(base, {2, 3, 4}, {96, 32, 8}, 0);
  const UnaryKernel fakeCast = [](Tensor &o, const Tensor &i) { return FakeCast(o, i, ET::f16); };
  // Index {1, 2, 3} lies at byte 96 + 64 + 24 = 184, which is element 46 of the base, hence
  // values[46] in the expected line.
  const std::string line = tracedLine(fakeCast, fin, ET::f32, {1, 2, 3});
  EXPECT_EQ(line, "info|fout[1,2,3] = fakecast(fin[1,2,3]) // fakecast(" + fmt::format("{}", values[46]) +
                      ") -> " + fmt::format("{}", static_cast<float>(h(values[46]))) + "\n");
  // An index with fewer entries than the tensor has axes selects no element, so nothing is traced.
  EXPECT_EQ(tracedLine(fakeCast, fin, ET::f32, {1, 2}), "");
  Tensor fout = allocateContiguousTensor({2, 3, 4}, ET::f32);
  ASSERT_TRUE(FakeCast(fout, fin, ET::f16).succeeded);
  // The contiguous copy puts the view's elements in row-major order, so index i means the same
  // element in copied and in got.
  const std::vector<float> copied = readElements<float>(makeContiguousCopy(fin));
  const std::vector<float> got = readElements<float>(fout);
  for (std::size_t i = 0; i < copied.size(); ++i)
    EXPECT_EQ(got[i], static_cast<float>(h(copied[i]))) << i;
}

} // namespace
} // namespace kxtl::native::test
