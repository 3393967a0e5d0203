// Sub and Mul: their element rules at every type, the refusals, the trace
// lines, traced rows equal to plain rows, and both run by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;
using test::makeTensor;
using test::readElements;
using test::sameValue;

Kernel kernelNamed(const std::string &op) { return op == "sub" ? Kernel(Sub) : Kernel(Mul); }

// One element of fout = kernel(a, b) at T.
template <typename T>
T computeOne(const std::string &op, ET type, T a, T b) {
  Tensor fout = allocateContiguousTensor({1}, type);
  const LogicalResult result = kernelNamed(op)(fout, makeTensor<T>({1}, type, {a}), makeTensor<T>({1}, type, {b}));
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<T>(fout).at(0);
}

struct IntegerCase {
  const char *op;
  ET type;
  long a;
  long b;
  long expected;
};

template <typename T>
void expectInteger(const IntegerCase &c) {
  const T result = computeOne<T>(c.op, c.type, static_cast<T>(c.a), static_cast<T>(c.b));
  EXPECT_EQ(static_cast<long>(result), c.expected)
      << getElementTypeName(c.type) << " " << c.op << "(" << c.a << ", " << c.b << ")";
}

TEST(SubMulRules, IntegersWrapAtTheirWidth) {
  constexpr long min64 = std::numeric_limits<long>::min();
  constexpr long max64 = std::numeric_limits<long>::max();
  const std::vector<IntegerCase> cases = {
      {"sub", ET::si8, 100, -100, -56},
      {"sub", ET::si8, -128, 1, 127},
      {"sub", ET::si16, -32768, 1, 32767},
      {"sub", ET::si32, -2147483647 - 1, 1, 2147483647},
      {"sub", ET::si64, min64, 1, max64},
      {"sub", ET::si64, 5, 7, -2},
      {"mul", ET::si8, 16, 16, 0},
      {"mul", ET::si8, -128, -1, -128},
      {"mul", ET::si16, -32768, -32768, 0},
      {"mul", ET::si16, 300, 300, 24464},
      {"mul", ET::si32, 65536, 65536, 0},
      {"mul", ET::si32, -2147483647 - 1, -1, -2147483647 - 1},
      {"mul", ET::si64, 4294967296, 4294967296, 0},
      {"mul", ET::si64, min64, -1, min64},
      {"mul", ET::si64, -3, 7, -21},
  };
  for (const IntegerCase &c : cases) {
    switch (c.type) {
    case ET::si8:
      expectInteger<signed char>(c);
      break;
    case ET::si16:
      expectInteger<short>(c);
      break;
    case ET::si32:
      expectInteger<int>(c);
      break;
    default:
      expectInteger<long>(c);
      break;
    }
  }
}

// bool8 Mul is a logical and: bytes 16 and 16 give 1 (their byte product
// would be 0), and every result byte is 0 or 1.
TEST(SubMulRules, BoolMulIsLogicalAnd) {
  Tensor lhs = makeTensor<unsigned char>({5}, ET::bool8, {16, 16, 0, 255, 2});
  Tensor rhs = makeTensor<unsigned char>({5}, ET::bool8, {16, 0, 7, 255, 1});
  Tensor fout = allocateContiguousTensor({5}, ET::bool8);
  ASSERT_TRUE(Mul(fout, lhs, rhs).succeeded);
  EXPECT_EQ(readElements<unsigned char>(fout), (std::vector<unsigned char>{1, 0, 0, 1, 1}));
}

TEST(SubMulRules, FloatsAtEveryWidth) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct HalfCase {
    const char *op;
    float a;
    float b;
    float expected;
  };
  const std::vector<HalfCase> halfCases = {
      {"mul", 65504.0f, 2.0f, inf},
      {"mul", std::ldexp(1.0f, -14), 0.5f, std::ldexp(1.0f, -15)}, // subnormal, not zero
      {"sub", inf, inf, nan},
      {"mul", 0.0f, inf, nan},
      {"sub", 1.0f, std::ldexp(1.0f, -11), 1.0f - std::ldexp(1.0f, -11)},
      {"mul", 1.0f + std::ldexp(1.0f, -10), 1.0f + std::ldexp(1.0f, -10), 1.0f + std::ldexp(1.0f, -9)}, // rounded once
      {"sub", -0.0f, 0.0f, -0.0f},
  };
  for (const HalfCase &c : halfCases) {
    const half result = computeOne<half>(c.op, ET::f16, half(c.a), half(c.b));
    EXPECT_TRUE(sameValue(half(c.expected), result)) << c.op << "(" << c.a << ", " << c.b << ")";
  }
  EXPECT_TRUE(std::isnan(computeOne<float>("sub", ET::f32, nan, 1.0f)));
  EXPECT_TRUE(std::isnan(computeOne<double>("mul", ET::f64, 2.0, std::nan(""))));
  EXPECT_EQ(computeOne<float>("mul", ET::f32, 3.0e38f, 10.0f), inf);
  EXPECT_EQ(computeOne<float>("sub", ET::f32, 0.1f, 0.3f), 0.1f - 0.3f);
  EXPECT_EQ(computeOne<double>("mul", ET::f64, 0.1, 0.3), 0.1 * 0.3);
  EXPECT_EQ(computeOne<double>("sub", ET::f64, 5e-324, 0.0), 5e-324);
}

// Refusals in check order; fout keeps its bytes.
TEST(SubMulKernels, Refusals) {
  const auto filled = [](ET type, std::vector<long> shape) {
    Tensor t = allocateContiguousTensor(shape, type);
    for (unsigned char &byte : t.getMutableData<unsigned char>())
      byte = 0;
    return t;
  };
  Tensor f32x3 = filled(ET::f32, {3});
  Tensor invalidType = filled(ET::f32, {3});
  invalidType.type = ET::invalid;
  Tensor noStorage = filled(ET::f32, {3});
  noStorage.storage.reset();
  Tensor invalidOut = filled(ET::f32, {3});
  invalidOut.type = ET::invalid;
  struct Case {
    const char *what;
    const char *op;
    Tensor fout;
    Tensor lhs;
    Tensor rhs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"sub of bool8", "sub", filled(ET::bool8, {2}), filled(ET::bool8, {2}), filled(ET::bool8, {2}),
       "unknown element type: bool8"},
      {"sub of ui8", "sub", filled(ET::ui8, {2}), filled(ET::ui8, {2}), filled(ET::ui8, {2}), "unknown element type: ui8"},
      {"mul of ui8", "mul", filled(ET::ui8, {2}), filled(ET::ui8, {2}), filled(ET::ui8, {2}), "unknown element type: ui8"},
      {"mul of ui64", "mul", filled(ET::ui64, {2}), filled(ET::ui64, {2}), filled(ET::ui64, {2}),
       "unknown element type: ui64"},
      {"f32 f32 f16", "sub", f32x3, f32x3, filled(ET::f16, {3}), "type mismatch"},
      {"invalid fout", "mul", invalidOut, f32x3, f32x3, "unknown element type: invalid"},
      {"mismatch before rank", "mul", filled(ET::f32, {2}), filled(ET::f32, {2, 2, 2}), filled(ET::si8, {2}),
       "type mismatch"},
      {"fout rank below lhs", "sub", filled(ET::f32, {2, 2}), filled(ET::f32, {2, 2, 2}), f32x3,
       "rank of fout is less than lhs and rhs"},
      {"fout [3] with lhs [2]", "sub", f32x3, filled(ET::f32, {2}), f32x3, "lhs shape does not broadcast to fout"},
      {"fout [3] with rhs [2]", "mul", f32x3, f32x3, filled(ET::f32, {2}), "rhs shape does not broadcast to fout"},
      {"lhs of invalid type", "mul", f32x3, invalidType, f32x3, "lhs has no data"},
      {"rhs without storage", "sub", f32x3, f32x3, noStorage, "rhs has no data"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = test::storageBytes(fout);
    const LogicalResult result = kernelNamed(c.op)(fout, c.lhs, c.rhs);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(test::storageBytes(fout), before) << c.what;
  }
}

// Kinds, rank 2 against rank 1, rank 0 and the caller's operands unchanged.
TEST(SubMulKernels, BroadcastKeepsOperandOrder) {
  const Tensor lhs = makeTensor<int>({2, 3}, ET::si32, {10, 20, 30, 40, 50, 60});
  const Tensor row = makeTensor<int>({3}, ET::si32, {1, 2, 3});
  const Tensor one = makeTensor<int>({1}, ET::si32, {7});
  Tensor fout = allocateContiguousTensor({2, 3}, ET::si32);
  ASSERT_TRUE(Sub(fout, lhs, row).succeeded);
  EXPECT_EQ(readElements<int>(fout), (std::vector<int>{9, 18, 27, 39, 48, 57}));
  ASSERT_TRUE(Sub(fout, one, lhs).succeeded); // sv: lhs stays the left operand
  EXPECT_EQ(readElements<int>(fout), (std::vector<int>{-3, -13, -23, -33, -43, -53}));
  ASSERT_TRUE(Mul(fout, lhs, one).succeeded); // vs
  EXPECT_EQ(readElements<int>(fout), (std::vector<int>{70, 140, 210, 280, 350, 420}));
  EXPECT_EQ(lhs.rank, 2);
  EXPECT_EQ(one.rank, 1);
  EXPECT_EQ(one.shape[0], 1);
  Tensor scalar = allocateContiguousTensor({}, ET::f64);
  ASSERT_TRUE(Mul(scalar, makeTensor<double>({}, ET::f64, {1.5}), makeTensor<double>({}, ET::f64, {-4.0})).succeeded);
  EXPECT_EQ(readElements<double>(scalar), (std::vector<double>{-6.0}));
  Tensor empty = allocateContiguousTensor({2, 0}, ET::f32);
  EXPECT_TRUE(Sub(empty, Tensor(), Tensor()).succeeded);
}

TEST(SubMulTrace, TheLinesOfTheWorkedExamples) {
  {
    // f32 Sub of kind sv.
    test::TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::f32);
    ASSERT_TRUE(Sub(fout, makeTensor<float>({2, 1}, ET::f32, {0, 1.5f}),
                    makeTensor<float>({2, 3}, ET::f32, {0, 0, 0, 0, 0, 0.25f}))
                    .succeeded);
    EXPECT_EQ(capture.text(), "info|fout[1,2] = sub(lhs[1,0], rhs[1,2]) // sub(1.5, 0.25) -> 1.25 \n");
  }
  {
    // si8 Sub of kind vs, wrapping.
    test::TracePoint point({2, 5});
    kxtl::test::DefaultLoggerCapture capture;
    std::vector<signed char> lhs(18, 0);
    lhs[17] = 100;
    Tensor fout = allocateContiguousTensor({3, 6}, ET::si8);
    ASSERT_TRUE(Sub(fout, makeTensor<signed char>({3, 6}, ET::si8, lhs),
                    makeTensor<signed char>({3, 1}, ET::si8, {0, 0, -100}))
                    .succeeded);
    EXPECT_EQ(capture.text(), "info|fout[2,5] = sub(lhs[2,5], rhs[2,0]) // sub(100, -100) -> -56 \n");
  }
  {
    // bool8 Mul prints truth values; si64 Mul prints 64-bit decimals.
    test::TracePoint point({1});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2}, ET::bool8);
    ASSERT_TRUE(Mul(fout, makeTensor<unsigned char>({2}, ET::bool8, {0, 16}),
                    makeTensor<unsigned char>({2}, ET::bool8, {0, 16}))
                    .succeeded);
    Tensor wide = allocateContiguousTensor({2}, ET::si64);
    ASSERT_TRUE(Mul(wide, makeTensor<long>({2}, ET::si64, {0, 4294967296}),
                    makeTensor<long>({1}, ET::si64, {4294967296}))
                    .succeeded);
    EXPECT_EQ(capture.text(), "info|fout[1] = mul(lhs[1], rhs[1]) // mul(true, true) -> true \n"
                              "info|fout[1] = mul(lhs[1], rhs[0]) // mul(4294967296, 4294967296) -> 0 \n");
  }
}

TEST(SubMulTrace, TracedRowsComputeThePlainValues) {
  std::vector<half> a, b;
  std::vector<short> ia, ib;
  for (int i = 0; i < 24; ++i) {
    a.push_back(half(static_cast<float>((i * 37) % 23) * 0.37f - 3.0f));
    b.push_back(half(static_cast<float>((i * 11) % 7) * 0.51f - 1.2f));
    ia.push_back(static_cast<short>((i * 3701) % 32749 - 16000));
    ib.push_back(static_cast<short>((i * 1103) % 7919 - 3000));
  }
  for (const Kernel &kernel : {Kernel(Sub), Kernel(Mul)}) {
    const Tensor lhs = makeTensor<half>({2, 3, 4}, ET::f16, a);
    const Tensor rhs = makeTensor<half>({2, 3, 4}, ET::f16, b);
    const Tensor ilhs = makeTensor<short>({2, 3, 4}, ET::si16, ia);
    const Tensor irhs = makeTensor<short>({3, 1}, ET::si16, {ib[0], ib[1], ib[2]});
    Tensor plain = allocateContiguousTensor({2, 3, 4}, ET::f16);
    Tensor iplain = allocateContiguousTensor({2, 3, 4}, ET::si16);
    ASSERT_TRUE(kernel(plain, lhs, rhs).succeeded);
    ASSERT_TRUE(kernel(iplain, ilhs, irhs).succeeded);
    test::TracePoint point({1, 2, 3});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor traced = allocateContiguousTensor({2, 3, 4}, ET::f16);
    Tensor itraced = allocateContiguousTensor({2, 3, 4}, ET::si16);
    ASSERT_TRUE(kernel(traced, lhs, rhs).succeeded);
    ASSERT_TRUE(kernel(itraced, ilhs, irhs).succeeded);
    EXPECT_EQ(readElements<std::uint16_t>(traced), readElements<std::uint16_t>(plain));
    EXPECT_EQ(readElements<short>(itraced), readElements<short>(iplain));
    const std::string text = capture.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
}

struct FixtureCase {
  const char *op;
  const char *type;
  std::uint64_t lhs;
  std::uint64_t rhs;
  std::uint64_t result;
};

const FixtureCase numpyCases[] = {
#include "fixtures/sub_mul_fixture.inc"
};

template <typename T, typename Bits>
void expectFixture(const FixtureCase &c, ET type) {
  const T a = std::bit_cast<T>(static_cast<Bits>(c.lhs));
  const T b = std::bit_cast<T>(static_cast<Bits>(c.rhs));
  const T result = computeOne<T>(c.op, type, a, b);
  EXPECT_TRUE(sameValue(std::bit_cast<T>(static_cast<Bits>(c.result)), result))
      << c.op << " " << c.type << std::hex << " 0x" << c.lhs << " 0x" << c.rhs << ": 0x" << std::bit_cast<Bits>(result)
      << ", numpy 0x" << c.result;
}

// Random small cases against numpy (fixtures/make_sub_mul_fixture.py).
TEST(SubMulRules, AgreeWithNumpy) {
  ASSERT_GT(std::size(numpyCases), 100u);
  for (const FixtureCase &c : numpyCases) {
    const std::string type = c.type;
    if (type == "f16")
      expectFixture<half, std::uint16_t>(c, ET::f16);
    else if (type == "f32")
      expectFixture<float, std::uint32_t>(c, ET::f32);
    else
      expectFixture<double, std::uint64_t>(c, ET::f64);
  }
}

TEST(SubMulRegistered, ConfigThenKernelByName) {
  using host::HostArray;
  const HostArray diff = host::runRegistered("native::Sub", HostArray::of<float>(ET::f32, {2, 3}, {7, 8, 9, 4, 5, 6}),
                                             HostArray::of<float>(ET::f32, {2, 1}, {-3, 2}));
  EXPECT_EQ(diff.type, ET::f32);
  EXPECT_EQ(diff.elements<float>(), (std::vector<float>{10, 11, 12, 2, 3, 4}));
  const HostArray product = host::runRegistered("native::Mul", HostArray::of<long>(ET::si64, {2}, {4294967296, -3}),
                                                HostArray::of<long>(ET::si64, {2}, {4294967296, 5}));
  EXPECT_EQ(product.type, ET::si64);
  EXPECT_EQ(product.elements<long>(), (std::vector<long>{0, -15}));
}

} // namespace
} // namespace kxtl::native
