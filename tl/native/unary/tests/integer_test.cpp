// The kernels with integer paths: ReLU, LeakyReLU, Clamp, Sign, Neg, Abs
// and BitwiseNot, per element type, with their float paths' bit rules.
#include <gtest/gtest.h>

#include <limits>

#include "common/tests/descriptor.h"
#include "common/tests/integer_tensors.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr long longMin = std::numeric_limits<long>::min();
constexpr long longMax = std::numeric_limits<long>::max();

UnaryKernel leaky(double slope) {
  return [=](Tensor &o, const Tensor &i) { return LeakyReLU(o, i, slope); };
}
UnaryKernel clamp(long lo, long hi) {
  return [=](Tensor &o, const Tensor &i) { return Clamp(o, i, lo, hi); };
}

std::vector<long> runIntegers(const UnaryKernel &kernel, ET type, const std::vector<long> &values) {
  return integerResult(kernel, integerTensor({static_cast<long>(values.size())}, type, values), type);
}

TEST(IntegerKernels, ElementRulesPerType) {
  struct Case {
    const char *what;
    UnaryKernel kernel;
    ET type;
    std::vector<long> in;
    std::vector<long> out;
  };
  const std::vector<Case> cases = {
      {"ReLU si8", ReLU, ET::si8, {-128, -1, 0, 5}, {0, 0, 0, 5}},
      {"ReLU si64", ReLU, ET::si64, {longMin, 3}, {0, 3}},
      {"LeakyReLU truncates", leaky(0.5), ET::si8, {-1, -10, 7}, {0, -5, 7}},
      {"LeakyReLU 0.1", leaky(0.1), ET::si8, {-10}, {-1}},
      {"LeakyReLU wraps si8", leaky(2.0), ET::si8, {-100}, {56}},
      {"LeakyReLU -1 on -128", leaky(-1.0), ET::si8, {-128}, {-128}},
      {"LeakyReLU wraps si16", leaky(200.0), ET::si16, {-300}, {5536}},
      {"LeakyReLU saturates si32", leaky(-1.0), ET::si32, {-2147483648L}, {2147483647L}},
      {"LeakyReLU saturates si32 below", leaky(2.0), ET::si32, {-2147483648L}, {-2147483648L}},
      {"LeakyReLU rounds si32 to single", leaky(1.0), ET::si32, {-16777217}, {-16777216}},
      {"LeakyReLU si64 single rounding", leaky(1.0), ET::si64, {-(1L << 40) - 1}, {-(1L << 40)}},
      {"LeakyReLU si64 saturates", leaky(2.0), ET::si64, {longMin}, {longMin}},
      {"LeakyReLU NaN slope", leaky(std::nan("")), ET::si16, {-5, 5}, {0, 5}},
      {"Clamp full si8 range", clamp(-128, 127), ET::si8, {-128, 0, 127}, {-128, 0, 127}},
      {"Clamp fill", clamp(7, 7), ET::si8, {-128, 0, 127}, {7, 7, 7}},
      {"Clamp crossed", clamp(10, 0), ET::si32, {-5, 5, 50}, {0, 0, 0}},
      {"Clamp narrowed si8", clamp(-1000, 1000), ET::si8, {-128, 0, 127}, {-24, -24, -24}},
      {"Clamp si16", clamp(-1000, 1000), ET::si16, {-30000, 999, 30000}, {-1000, 999, 1000}},
      {"Clamp wraps both", clamp(-129, 128), ET::si8, {0, 100}, {-128, -128}},
      {"Clamp si32 wraps", clamp((1L << 32) + 5, (1L << 32) + 10), ET::si32, {0, 7, 20}, {5, 7, 10}},
      {"Clamp si64 unchanged", clamp(longMin, longMax), ET::si64, {longMin, longMax}, {longMin, longMax}},
      {"Sign si8", Sign, ET::si8, {-128, -1, 0, 1, 127}, {-1, -1, 0, 1, 1}},
      {"Sign si64", Sign, ET::si64, {longMin}, {-1}},
      {"Neg si8", Neg, ET::si8, {-128, 5}, {-128, -5}},
      {"Neg si16", Neg, ET::si16, {-32768}, {-32768}},
      {"Neg si32", Neg, ET::si32, {-2147483648L}, {-2147483648L}},
      {"Neg si64", Neg, ET::si64, {longMin, 1}, {longMin, -1}},
      {"Abs si8", Abs, ET::si8, {-128, -3, 3}, {-128, 3, 3}},
      {"Abs si64", Abs, ET::si64, {longMin, -7}, {longMin, 7}},
      {"BitwiseNot si8", BitwiseNot, ET::si8, {0, -1, 127, -128}, {-1, 0, -128, 127}},
      {"BitwiseNot si16", BitwiseNot, ET::si16, {-32768}, {32767}},
      {"BitwiseNot si64", BitwiseNot, ET::si64, {0}, {-1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(runIntegers(c.kernel, c.type, c.in), c.out) << c.what;
}

TEST(IntegerKernels, FloatPathsOnBits) {
  const float nanPayload = fbits(0xFFC00123);
  // ReLU and LeakyReLU pass NaN and -0 with their bits.
  expectSameBits({-0.0f, 0.0f, nanPayload, 0.0f, inf, 0.0f},
                 runSame<float>(ReLU, ET::f32, {-0.0f, -5, nanPayload, -inf, inf, -1e-45f}), "ReLU f32");
  expectSameValues({-0.0f, std::numeric_limits<float>::quiet_NaN()}, runSame<float>(leaky(0.0), ET::f32, {-3, -inf}),
                   "LeakyReLU slope 0");
  expectSameBits({-0.0f}, runSame<float>(leaky(0.0), ET::f32, {-3}), "slope 0 gives -0");
  expectSameBits({-0.1f}, runSame<float>(leaky(0.1), ET::f32, {-1}), "LeakyReLU 0.1");
  expectSameBits({6.0f, 0.0f, -0.0f, nanPayload}, runSame<float>(leaky(-2), ET::f32, {-3, 0, -0.0f, nanPayload}),
                 "LeakyReLU negative slope");
  EXPECT_EQ(runSame<half>(leaky(0.1), ET::f16, {h(-1)})[0].bits, h(-0.0999755859375f).bits);
  EXPECT_EQ(runSame<half>(leaky(2.0), ET::f16, {h(-65504)})[0].bits, 0xFC00);
  EXPECT_EQ(runSame<half>(leaky(2.0), ET::f16, {hbits(0x7E03)})[0].bits, 0x7E03);
  EXPECT_EQ(runSame<half>(ReLU, ET::f16, {hbits(0x8000)})[0].bits, 0x8000);
  // Sign: zeros give +0, NaN -1, subnormals their sign.
  expectSameBits({0.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f},
                 runSame<float>(Sign, ET::f32, {-0.0f, 0.0f, 2.5f, -1e-45f, inf, -inf, fbits(0x7FC00000)}), "Sign");
  std::vector<std::uint16_t> signs;
  for (half value : runSame<half>(Sign, ET::f16, {hbits(0x8000), hbits(0x7E00), hbits(0x0001), hbits(0xFC00)}))
    signs.push_back(value.bits);
  EXPECT_EQ(signs, (std::vector<std::uint16_t>{0x0000, 0xBC00, 0x3C00, 0xBC00}));
  // Neg and Abs change the sign bit alone.
  expectSameBits({fbits(0x80000000), fbits(0xFFC00000), fbits(0x7FC00000), 2.5f},
                 runSame<float>(Neg, ET::f32, {0.0f, fbits(0x7FC00000), fbits(0xFFC00000), -2.5f}), "Neg f32");
  EXPECT_EQ(runSame<half>(Neg, ET::f16, {hbits(0x3C00)})[0].bits, 0xBC00);
  expectSameBits({0.0f, fbits(0x7FC00000), fbits(0x7F812345)},
                 runSame<float>(Abs, ET::f32, {-0.0f, fbits(0xFFC00000), fbits(0xFF812345)}), "Abs f32");
  EXPECT_EQ(runSame<half>(Abs, ET::f16, {hbits(0xFC00)})[0].bits, 0x7C00);
  EXPECT_EQ(runSame<half>(Abs, ET::f16, {h(-65504)})[0].bits, h(65504).bits);
  EXPECT_EQ(runSame<half>(Abs, ET::f16, {hbits(0x8003)})[0].bits, 0x0003);
  EXPECT_EQ(runSame<double>(Abs, ET::f64, {-2.5}), std::vector<double>{2.5});
}

TEST(IntegerKernels, TraceLinesInIntegerAndDoubleForms) {
  EXPECT_EQ(tracedLine(Neg, integerTensor({1}, ET::si8, {-128}), ET::si8, {0}),
            "info|fout[0] = neg(fin[0]) // neg(-128) -> -128 \n");
  EXPECT_EQ(tracedLine(BitwiseNot, integerTensor({2}, ET::si8, {0, 5}), ET::si8, {1}),
            "info|fout[1] = bitwise_not(fin[1]) // bitwise_not(5) -> -6 \n");
  EXPECT_EQ(tracedLine(Abs, makeTensor<double>({1}, ET::f64, {-1.0000000001}), ET::f64, {0}),
            "info|fout[0] = abs(fin[0]) // abs(-1.0000000001) -> 1.0000000001 \n");
  EXPECT_EQ(tracedLine(Sign, makeTensor<float>({1, 1}, ET::f32, {2.5f}), ET::f32, {0, 0}),
            "info|fout[0,0] = sign(fin[0,0]) // sign(2.5) -> 1 \n");
  EXPECT_EQ(tracedLine(clamp(0, 9), integerTensor({1}, ET::si64, {longMax}), ET::si64, {0}),
            "info|fout[0] = clamp(fin[0]) // clamp(9223372036854775807) -> 9 \n");
  EXPECT_EQ(tracedLine(leaky(0.1), makeTensor<half>({1}, ET::f16, {h(-1)}), ET::f16, {0}),
            "info|fout[0] = leakyrelu(fin[0]) // leakyrelu(-1) -> -0.099975586 \n");
  // A rank-0 fout is computed without a line.
  Tensor scalar = allocateContiguousTensor({}, ET::si32);
  TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  ASSERT_TRUE(BitwiseNot(scalar, integerTensor({}, ET::si32, {0x7FFFFFFF})).succeeded);
  EXPECT_EQ(readIntegers(scalar), std::vector<long>{-2147483648L});
  EXPECT_EQ(capture.text(), "");
}

// Abs copies unsigned and bool8 tensors; the other kernels refuse them.
TEST(IntegerKernels, UnsignedTensors) {
  const Tensor u8 = makeTensor<unsigned char>({3}, ET::ui8, {0, 200, 255});
  Tensor out = allocateContiguousTensor({3}, ET::ui8);
  {
    // The copy writes no trace line.
    TracePoint point({1});
    kxtl::test::DefaultLoggerCapture capture;
    ASSERT_TRUE(Abs(out, u8).succeeded);
    EXPECT_EQ(capture.text(), "");
  }
  EXPECT_EQ(readElements<unsigned char>(out), (std::vector<unsigned char>{0, 200, 255}));
  Tensor same = u8;
  ASSERT_TRUE(Abs(same, same).succeeded);
  EXPECT_EQ(readElements<unsigned char>(same), (std::vector<unsigned char>{0, 200, 255}));
  const Tensor flags = makeTensor<unsigned char>({2}, ET::bool8, {1, 0});
  Tensor flagsOut = allocateContiguousTensor({2}, ET::bool8);
  ASSERT_TRUE(Abs(flagsOut, flags).succeeded);
  EXPECT_EQ(readElements<unsigned char>(flagsOut), (std::vector<unsigned char>{1, 0}));
  EXPECT_EQ(Abs(out, integerTensor({3}, ET::si8, {1, 2, 3})).message, "type mismatch");
  EXPECT_EQ(Abs(out, makeTensor<unsigned char>({2}, ET::ui8, {1, 2})).message, "shape mismatch");
  EXPECT_EQ(Abs(out, descriptor({3}, ET::invalid)).message, "type mismatch");
  struct TypeRefusal {
    const char *what;
    UnaryKernel kernel;
    ET type;
    std::string message;
  };
  const std::vector<TypeRefusal> refusals = {
      {"Neg f64", Neg, ET::f64, "unknown element type: f64"},
      {"Neg ui8", Neg, ET::ui8, "unknown element type: ui8"},
      {"ReLU bool8", ReLU, ET::bool8, "unknown element type: bool8"},
      {"Sign ui8", Sign, ET::ui8, "unknown element type: ui8"},
      {"Clamp f32", clamp(0, 1), ET::f32, "unknown element type: f32"},
      {"BitwiseNot bool8", BitwiseNot, ET::bool8, "unknown element type: bool8"},
      {"BitwiseNot ui8", BitwiseNot, ET::ui8, "unknown element type: ui8"},
      {"BitwiseNot f32 first", BitwiseNot, ET::f32, "must be integral"},
  };
  for (const TypeRefusal &r : refusals) {
    Tensor fout = allocateContiguousTensor({3}, r.type);
    const LogicalResult result = r.kernel(fout, allocateContiguousTensor({3}, r.type));
    EXPECT_EQ(result.message, r.message) << r.what;
  }
  // The integral check precedes the shape and type checks.
  Tensor si8 = allocateContiguousTensor({3}, ET::si8);
  EXPECT_EQ(BitwiseNot(si8, makeIota<float>({2, 2}, ET::f32)).message, "must be integral");
  EXPECT_EQ(BitwiseNot(si8, descriptor({3}, ET::invalid)).message, "must be integral");
  EXPECT_EQ(BitwiseNot(si8, integerTensor({3}, ET::si16, {1, 2, 3})).message, "type mismatch");
}

} // namespace
} // namespace kxtl::native::test
