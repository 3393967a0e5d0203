// The arithmetic kernels: element rules of every type, broadcasting and
// kinds, checks and their messages, trace lines, and numpy's results.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/integer_tensors.h"
#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;
using test::makeTensor;
using test::readElements;
using test::sameValue;

// fout = kernel(lhs, rhs) on 1-D tensors of one type, element by element.
template <typename T>
std::vector<T> compute(const Kernel &kernel, ElementType type, const std::vector<T> &a, const std::vector<T> &b) {
  // Both tensors take their extent from a, so b must hold exactly as many elements as a.
  const long n = static_cast<long>(a.size());
  Tensor lhs = makeTensor<T>({n}, type, a);
  Tensor rhs = makeTensor<T>({n}, type, b);
  Tensor fout = allocateContiguousTensor({n}, type);
  // These expectations are non-fatal: after a refused call the helper still returns whatever fout
  // holds, so one broken kernel can produce a second failure in the caller. A successful call must
  // also leave the message empty.
  const LogicalResult result = kernel(fout, lhs, rhs);
  EXPECT_TRUE(result.succeeded) << result.message;
  EXPECT_EQ(result.message, "");
  return readElements<T>(fout);
}

// Operands and result are kept as double and cast to the tested type, which carries NaN, the
// infinities and -0.0 through the table. An expected value for f16 or f32 should be exact in that
// type, or the cast rounds it before the comparison: 0.333251953125 is the binary16 value nearest
// to 1/3.
struct Case {
  const char *op;
  double a;
  double b;
  double expected;
};

// Pow is the fall-through: a name matched by no branch runs Pow instead of failing. A kernel added
// to the tables needs its own branch here first.
Kernel kernelNamed(const std::string &op) {
  if (op == "add")
    return Add;
  if (op == "div")
    return Div;
  if (op == "mod")
    return Mod;
  if (op == "rem")
    return Rem;
  if (op == "max")
    return Max;
  if (op == "min")
    return Min;
  return Pow;
}

// Runs every case of the table through the kernel for T.
template <typename T>
void expectCases(ElementType type, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    const T a = static_cast<T>(c.a);
    const T b = static_cast<T>(c.b);
    const std::vector<T> result = compute<T>(kernelNamed(c.op), type, {a}, {b});
    // Fatal, so that result[0] below is not read from an empty vector. It returns from this helper
    // only; the calling test goes on.
    ASSERT_EQ(result.size(), 1u);
    // A plain equality would reject each row whose expected value is NaN, since NaN compares
    // unequal to itself.
    EXPECT_TRUE(sameValue(static_cast<T>(c.expected), result[0]))
        << getElementTypeName(type) << " " << c.op << "(" << c.a << ", " << c.b << ") gave "
        << static_cast<double>(result[0]) << ", expected " << c.expected;
  }
}

// Integers have a table type of their own because a double cannot hold the si64 extremes:
// 9223372036854775807 would round to 2^63.
struct IntegerCase {
  const char *op;
  long a;
  long b;
  long expected;
};

template <typename T>
void expectIntegerCases(ElementType type, const std::vector<IntegerCase> &cases) {
  for (const IntegerCase &c : cases) {
    // The operands are narrowed to T but the result is widened to long, and c.expected is compared
    // as written. A row must therefore state the value after wrapping: 2 to the 7th in si8 is
    // listed as -128, not 128.
    const std::vector<T> result =
        compute<T>(kernelNamed(c.op), type, {static_cast<T>(c.a)}, {static_cast<T>(c.b)});
    EXPECT_EQ(static_cast<long>(result[0]), c.expected)
        << getElementTypeName(type) << " " << c.op << "(" << c.a << ", " << c.b << ")";
  }
}

// Rules every signed integer type shares: wrap-around, truncation, zero
// divisors, the most negative value over -1, the sign rules of Mod and Rem.
template <typename T>
std::vector<IntegerCase> sharedIntegerCases() {
  // The limits are those of T, so one table tests the edges of each width: for si8, max + 1 is 127
  // + 1 = 128, stored as -128. Division by zero gives 0, while Mod and Rem by zero give back lhs.
  // Mod takes the sign of the dividend (-7, 3 gives -1) and Rem that of the divisor (-7, 3 gives
  // 2). The remaining operands and results must stay within si8, the narrowest type that uses the
  // table.
  const long min = std::numeric_limits<T>::min();
  const long max = std::numeric_limits<T>::max();
  return {
      {"add", max, 1, min}, {"add", min, -1, max}, {"add", -3, 5, 2},   {"div", 7, 2, 3},    {"div", -7, 2, -3},
      {"div", 5, 0, 0},     {"div", min, -1, min}, {"div", 0, 0, 0},    {"div", min, 1, min}, {"mod", -7, 3, -1},
      {"mod", 7, -3, 1},    {"mod", 5, 0, 5},      {"mod", min, -1, 0}, {"rem", -7, 3, 2},   {"rem", 7, -3, -2},
      {"rem", 5, 0, 5},     {"rem", -5, 0, -5},    {"rem", min, -1, 0}, {"rem", -4, 2, 0},   {"max", -3, 5, 5},
      {"max", min, max, max}, {"min", -3, 5, -3},  {"min", min, max, min}, {"pow", 2, -1, 0}, {"pow", -1, -1, -1},
      {"pow", 0, 0, 1},     {"pow", 5, 0, 1},      {"pow", -2, 3, -8},
  };
}

TEST(ArithmeticRules, SignedIntegers) {
  expectIntegerCases<signed char>(ET::si8, sharedIntegerCases<signed char>());
  expectIntegerCases<short>(ET::si16, sharedIntegerCases<short>());
  expectIntegerCases<int>(ET::si32, sharedIntegerCases<int>());
  // long stands for si64 here and throughout the file, so the tests need a platform whose long has
  // 64 bits.
  expectIntegerCases<long>(ET::si64, sharedIntegerCases<long>());
}

// Pow goes through binary64 and saturates to 32 bits (64 for si64) before
// the low bits are kept.
TEST(ArithmeticRules, IntegerPowSaturatesThenWraps) {
  // Three stages show in these rows. 3^5 = 243 fits in 32 bits and its low byte reads as 243 - 256
  // = -13. 0^-1 is infinite and 2^40 too large, so both saturate to 2147483647, whose low byte is
  // all ones: -1. (-2)^33 saturates to -2147483648, whose low byte is 0.
  expectIntegerCases<signed char>(ET::si8, {{"pow", 2, 7, -128}, {"pow", 3, 5, -13}, {"pow", 0, -1, -1}, {"pow", 2, 40, -1},
                                     {"pow", -2, 31, 0}, {"pow", -2, 33, 0}});
  expectIntegerCases<short>(ET::si16, {{"pow", 2, 15, -32768}, {"pow", 10, 10, -1}, {"pow", 0, -3, -1}});
  // At 32 bits nothing is cut off after the saturation, so the limits themselves appear. (-2)^31
  // is exactly the lower limit and (-2)^33 is clamped to it.
  expectIntegerCases<int>(ET::si32, {{"pow", 2, 31, 2147483647}, {"pow", -2, 31, -2147483648L}, {"pow", -2, 33, -2147483648L},
                              {"pow", 10, 10, 2147483647}, {"pow", 3, 2, 9}});
  // The si64 columns, read downwards as base, exponent and result. (-2)^63 is exactly the minimum,
  // while (-2)^65 is clamped to it. 2^53 to the first power comes back unchanged because binary64
  // still holds it exactly. All six go through one call, so the kernel also runs over a line
  // longer than one element.
  const std::vector<long> base = {2, -2, -2, 0, 3, 1L << 53};
  const std::vector<long> exponent = {63, 63, 65, -1, 20, 1};
  const std::vector<long> expected = {std::numeric_limits<long>::max(), std::numeric_limits<long>::min(),
                                      std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
                                      3486784401L, 1L << 53};
  EXPECT_EQ(compute<long>(Pow, ET::si64, base, exponent), expected);
}

// The si8 and si16 rows: 32-bit arithmetic on the sign-extended operands,
// the low bits stored; zero divisors, -128 / -1 and Pow's saturation.
TEST(ArithmeticRules, EightAndSixteenBitRows) {
  // The Pow rows on both sides of the 32-bit limit tell saturation from plain wrapping. 3^19 =
  // 1162261467 still fits and its low byte 219 reads as -37. 3^20 = 3486784401 does not fit:
  // wrapping alone would give low byte 145, that is -111, but the clamped value gives -1.
  expectIntegerCases<signed char>(
      ET::si8, {
                   {"add", 127, 1, -128},    {"add", -128, -1, 127},  {"add", 100, 100, -56},  {"add", -100, -100, 56},
                   {"add", -128, -128, 0},   {"div", 7, -2, -3},      {"div", -7, -2, 3},      {"div", 1, 3, 0},
                   {"div", -5, 0, 0},        {"div", -128, -1, -128}, {"div", 127, -1, -127},  {"div", -128, 0, 0},
                   {"mod", 7, 3, 1},         {"mod", -7, -3, -1},     {"mod", 6, -3, 0},       {"mod", -128, 0, -128},
                   {"mod", -128, 127, -1},   {"mod", 7, -2, 1},       {"mod", -7, 2, -1},      {"rem", 7, 3, 1},
                   {"rem", -7, -3, -1},      {"rem", 6, -3, 0},       {"rem", -128, 127, 126}, {"rem", 127, -128, -1},
                   {"rem", 7, -2, -1},       {"rem", -7, 2, 1},       {"rem", -7, -2, -1},     {"max", -1, 1, 1},
                   {"max", -128, 127, 127},  {"max", 4, 4, 4},        {"min", -128, 127, -128}, {"min", -1, 0, -1},
                   {"pow", 5, 3, 125},       {"pow", -2, 7, -128},    {"pow", 11, 2, 121},     {"pow", -5, 0, 1},
                   {"pow", 0, 127, 0},       {"pow", 1, -128, 1},     {"pow", -1, -128, 1},    {"pow", 2, 8, 0},
                   {"pow", -3, 5, 13},       {"pow", 10, 3, -24},     {"pow", 127, 2, 1},      {"pow", -128, 2, 0},
                   {"pow", 3, 19, -37},      {"pow", 2, 30, 0},       {"pow", 2, 31, -1},      {"pow", 3, 20, -1},
                   {"pow", 127, 127, -1},    {"pow", -128, 127, 0},   {"pow", -128, -1, 0},    {"pow", 2, -128, 0},
                   {"pow", 0, -128, -1},     {"pow", -7, 3, -87},     {"pow", 7, 3, 87},
               });
  // The same rules at 16 bits: 10^5 = 100000 keeps its low 16 bits, 100000 - 131072 = -31072, and
  // 2^16 leaves 0.
  expectIntegerCases<short>(ET::si16, {
                                          {"mod", 7, -2, 1},         {"mod", -7, 2, -1},      {"mod", -7, -2, -1},
                                          {"mod", 0, 5, 0},          {"mod", -32768, 0, -32768}, {"mod", -32768, -1, 0},
                                          {"pow", 2, 16, 0},         {"pow", 10, 5, -31072},  {"pow", 3, 20, -1},
                                          {"pow", -2, 15, -32768},   {"pow", 0, -1, -1},      {"pow", 2, -1, 0},
                                          {"max", -1, 1, 1},         {"min", -32768, 32767, -32768},
                                          {"max", -7, -7, -7},
                                      });
  // sv and vs lines: lhs is the dividend and the base in every kind.
  struct LineCase {
    const char *op;
    std::vector<long> lhsShape;
    std::vector<long> lhs;
    std::vector<long> rhsShape;
    std::vector<long> rhs;
    std::vector<long> expected;
  };
  // Operand order matters in these four operations, so a kernel that swapped its operands for a
  // constant lhs would show: 100 / 7 is 14, but 7 / 100 is 0. The single value is given both as
  // shape {1} and as rank 0, and the zero divisors sit inside longer lines as well as alone.
  const std::vector<LineCase> lines = {
      {"div", {1}, {100}, {3}, {7, -7, 0}, {14, -14, 0}},
      {"mod", {1}, {100}, {3}, {7, -7, 0}, {2, 2, 100}},
      {"div", {3}, {100, -100, 0}, {1}, {0}, {0, 0, 0}},
      {"mod", {3}, {100, -100, 0}, {1}, {0}, {100, -100, 0}},
      {"pow", {}, {2}, {4}, {0, 1, 7, 8}, {1, 2, -128, 0}},
      {"rem", {}, {-7}, {3}, {3, -3, 0}, {2, -1, -7}},
      {"rem", {3}, {-7, 7, 0}, {}, {3}, {2, 1, 0}},
      {"pow", {3}, {-7, 7, 0}, {}, {3}, {-87, 87, 0}},
  };
  for (const LineCase &c : lines) {
    // The output extent comes from the expected list, so that list must be as long as the
    // broadcast line.
    Tensor fout = allocateContiguousTensor({static_cast<long>(c.expected.size())}, ET::si8);
    ASSERT_TRUE(kernelNamed(c.op)(fout, test::integerTensor(c.lhsShape, ET::si8, c.lhs),
                                  test::integerTensor(c.rhsShape, ET::si8, c.rhs))
                    .succeeded);
    EXPECT_EQ(test::readIntegers(fout), c.expected) << c.op;
  }
}

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Floating-point rules every float type shares.
std::vector<Case> sharedFloatCases() {
  // Max and Min expect lhs back when the operands tie or either one is NaN: (nan, 1) gives nan,
  // (1, nan) gives 1, and of two zeros the first is expected. Rem expects the divisor to be added
  // when the truncated remainder is nonzero and of the opposite sign, so -1 against inf becomes -1
  // + inf = inf, while -4 against 2 stays at -0.0.
  return {
      {"div", 1, -0.0, -inf}, {"div", -1, 0.0, -inf},  {"div", 0, 0, nan},     {"mod", -7, 3, -1},
      {"mod", 7, -3, 1},      {"mod", -1, inf, -1},    {"mod", 1, 0, nan},     {"mod", inf, 2, nan},
      {"rem", -7, 3, 2},      {"rem", 7, -3, -2},      {"rem", -4, 2, -0.0},   {"rem", 4, -2, 0.0},
      {"rem", -1, inf, inf},  {"rem", 1, 0, nan},      {"rem", inf, 3, nan},   {"max", nan, 1, nan},
      {"max", 1, nan, 1},     {"max", -0.0, 0.0, -0.0}, {"max", 0.0, -0.0, 0.0}, {"min", nan, 1, nan},
      {"min", 1, nan, 1},     {"min", -0.0, 0.0, -0.0}, {"min", 0.0, -0.0, 0.0}, {"add", inf, -inf, nan},
  };
}

TEST(ArithmeticRules, FloatsNaNAndSignedZeros) {
  expectCases<half>(ET::f16, sharedFloatCases());
  expectCases<float>(ET::f32, sharedFloatCases());
  expectCases<double>(ET::f64, sharedFloatCases());
}

TEST(ArithmeticRules, HalfPrecisionRounding) {
  // 65504 is the largest finite binary16 value and the next step would be 65536. A sum of 65520
  // lies halfway and rounds to infinity; 65519 rounds back down. 2^-25 is half the smallest
  // subnormal and ties to 0. In the Rem row, -2^-12 + 8 is closer to 8 than to the binary16 value
  // below it, so the result equals the divisor.
  expectCases<half>(ET::f16, {
                                 {"add", 65504, 16, inf},
                                 {"add", 65504, 15, 65504},
                                 {"div", 1, 3, 0.333251953125},
                                 {"pow", 2, 16, inf},
                                 {"pow", 2, 15, 32768},
                                 {"pow", 2, -25, 0},
                                 {"rem", -0.000244140625, 8, 8},
                                 {"max", -2, 2, 2},
                             });
  // The closing addition of Rem absorbs -1e-30 in the same way and gives 1. A negative base with a
  // fractional exponent has no real power, hence NaN.
  expectCases<float>(ET::f32, {{"rem", -1e-30, 1, 1}, {"pow", 2, 10, 1024}, {"pow", -8, 1.0 / 3, nan}});
}

// The edges of the si64, si32 and si16 rows, beyond the shared ones.
TEST(ArithmeticRules, WideAndShortIntegerEdges) {
  constexpr long longMax = std::numeric_limits<long>::max();
  constexpr long longMin = std::numeric_limits<long>::min();
  // 2^62 is the largest power of two that si64 holds, so 2^63 and 3^40 clamp to the maximum while
  // (-2)^63 reaches the minimum exactly.
  expectIntegerCases<long>(ET::si64, {{"add", -1, 1, 0},           {"div", 7, -2, -3},
                                      {"div", -7, -2, 3},          {"mod", 7, 3, 1},
                                      {"mod", -7, -3, -1},         {"mod", 6, -3, 0},
                                      {"mod", -5, 0, -5},          {"rem", 7, 3, 1},
                                      {"rem", -7, -3, -1},         {"rem", 6, -3, 0},
                                      {"pow", 2, 10, 1024},        {"pow", -2, -1, 0},
                                      {"pow", 1, -5, 1},           {"pow", -1, -3, -1},
                                      {"pow", 0, -1, longMax},     {"pow", 2, 62, 4611686018427387904L},
                                      {"pow", 2, 63, longMax},     {"pow", -2, 63, longMin},
                                      {"pow", 3, 40, longMax},     {"max", -1, 5, 5},
                                      {"min", -1, 5, -1},          {"max", 4, 4, 4},
                                      {"min", 4, 4, 4}});
  // 3^39 through binary64: not the exact power in its last digits.
  const long power = static_cast<long>(std::trunc(std::pow(3.0, 39.0)));
  // Guards the choice of the example: near 3^39 neighbouring binary64 values are 512 apart, so the
  // odd exact power cannot be represented. If this expectation failed, the row below would no
  // longer distinguish binary64 from exact integer arithmetic.
  EXPECT_NE(power, 4052555153018976267L);
  // The expected value is computed at run time with the same library function, so the row does not
  // depend on how a given math library rounds the last bit.
  expectIntegerCases<long>(ET::si64, {{"pow", 3, 39, power}});
  expectIntegerCases<int>(ET::si32, {{"div", -7, 2, -3},
                                     {"mod", -7, 2, -1},
                                     {"rem", -7, 2, 1},
                                     {"div", 7, -2, -3},
                                     {"mod", 7, -2, 1},
                                     {"rem", 7, -2, -1},
                                     {"rem", -7, -2, -1},
                                     {"rem", 7, 2, 1},
                                     {"pow", 0, -1, 2147483647},
                                     {"pow", -1, 3, -1},
                                     {"pow", -2, 31, -2147483648L}});
  // 181^2 = 32761 is the last square that fits; 182^2 = 33124 wraps to 33124 - 65536 = -32412.
  // (-3)^21 lies below the 32-bit range and clamps to -2147483648, whose low 16 bits are 0,
  // whereas the odd exact power could not end in zero bits.
  expectIntegerCases<short>(ET::si16, {{"add", 32767, 1, -32768},   {"add", -32768, -32768, 0},
                                       {"div", 7, -2, -3},          {"mod", -7, -3, -1},
                                       {"mod", -5, 0, -5},          {"rem", -7, -3, -1},
                                       {"rem", 6, -3, 0},           {"rem", -32768, 32767, 32766},
                                       {"rem", 32767, -32768, -1},  {"pow", 2, 15, -32768},
                                       {"pow", 2, 16, 0},           {"pow", 181, 2, 32761},
                                       {"pow", 182, 2, -32412},     {"pow", 10, 5, -31072},
                                       {"pow", 2, 31, -1},          {"pow", 3, 20, -1},
                                       {"pow", -2, 31, 0},          {"pow", -3, 21, 0},
                                       {"pow", -2, -1, 0},          {"pow", 0, -1, -1},
                                       {"pow", -1, -32768, 1},      {"max", -1, 1, 1},
                                       {"min", -32768, 32767, -32768}});
}

// The edges of the f32 and f64 rows: single precision stays single, the
// remainders' signs, infinities and the closing addition of Rem.
TEST(ArithmeticRules, FloatEdges) {
  const std::vector<Case> both = {
      {"div", 1, 0.0, inf},    {"div", -1, -0.0, inf},  {"mod", -5, 3, -2},     {"mod", 5, -3, 2},
      {"mod", -6, 3, -0.0},    {"mod", 3, inf, 3},      {"mod", -3, inf, -3},   {"mod", 5, 0, nan},
      {"rem", -5, 3, 1},       {"rem", 5, -3, -1},      {"rem", -5, -3, -2},    {"rem", 5.5, 2, 1.5},
      {"rem", -6, 3, -0.0},    {"rem", 6, -3, 0.0},     {"rem", -3, inf, inf},  {"rem", 3, -inf, -inf},
      {"rem", 3, inf, 3},      {"rem", 5, 0, nan},      {"min", nan, 1, nan},   {"max", 1, nan, 1},
  };
  expectCases<float>(ET::f32, both);
  expectCases<double>(ET::f64, both);
  // 16777216 is 2^24, where binary32 starts to skip odd integers: adding 1 gives a tie that rounds
  // back. The f64 row below expects 16777217, so an f32 sum kept in double precision, or an f64
  // sum cut to single, would be noticed. A zero exponent gives 1 even for a NaN base.
  expectCases<float>(ET::f32, {{"add", 16777216, 1, 16777216}, {"pow", nan, 0, 1}, {"pow", 0.5, -1, 2}});
  expectCases<double>(ET::f64, {{"add", 16777216, 1, 16777217}, {"rem", -1e-20, 1, 1}});
}

TEST(ArithmeticKernels, PowHasNoDoubleAndTheKernelsNoUnsigned) {
  // fout starts with values that the operation would not produce, so reading them back shows that
  // the refusal came before any write.
  Tensor a = makeTensor<double>({2}, ET::f64, {1, 2});
  Tensor fout = makeTensor<double>({2}, ET::f64, {7, 7});
  EXPECT_EQ(Pow(fout, a, a).message, "unknown element type: f64");
  EXPECT_EQ(readElements<double>(fout), (std::vector<double>{7, 7}));
  Tensor u = makeTensor<unsigned char>({2}, ET::ui8, {1, 2});
  for (const Kernel &kernel : {Kernel(Add), Kernel(Div), Kernel(Mod), Kernel(Rem), Kernel(Max), Kernel(Min)}) {
    Tensor out = makeTensor<unsigned char>({2}, ET::ui8, {9, 9});
    const LogicalResult result = kernel(out, u, u);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, "unknown element type: ui8");
    EXPECT_EQ(readElements<unsigned char>(out), (std::vector<unsigned char>{9, 9}));
  }
}

struct CheckCase {
  const char *what;
  Tensor fout;
  Tensor lhs;
  Tensor rhs;
  std::string message;
};

// Every refusal in check order; fout keeps its bytes.
TEST(ArithmeticKernels, ChecksInOrder) {
  // An extent of 0 makes n zero and yields a tensor without elements; an empty shape would yield
  // one element.
  const auto f32 = [](std::vector<long> shape) {
    long n = 1;
    for (long e : shape)
      n *= e;
    return makeTensor<float>(shape, ET::f32, std::vector<float>(static_cast<std::size_t>(n), 5.0f));
  };
  Tensor si32x4 = makeTensor<int>({4}, ET::si32, {1, 2, 3, 4});
  Tensor si8x2 = makeTensor<signed char>({2}, ET::si8, {1, 2});
  Tensor si16x2 = makeTensor<short>({2}, ET::si16, {1, 2});
  // The broken tensors start out valid and lose one property each, so a row that uses them reaches
  // the check meant for that property.
  Tensor invalidType = f32({2, 3});
  invalidType.type = ET::invalid;
  Tensor noStorage = f32({2, 3});
  noStorage.storage.reset();
  Tensor invalidOut = f32({2});
  invalidOut.type = ET::invalid;
  // Rows with several faults fix the order: a type mismatch is reported before the rank, and both
  // before shape and data. The lhs of invalid type expects "lhs has no data", so an invalid
  // operand type by itself does not count as a mismatch. An lhs extent of 0 does not stretch to 3;
  // only an extent of 1 broadcasts.
  const std::vector<CheckCase> cases = {
      {"fout f32, rhs si32", f32({4}), f32({4}), si32x4, "type mismatch"},
      {"si16 lhs, invalid rhs", makeTensor<signed char>({2}, ET::si8, {0, 0}), si16x2, Tensor(), "type mismatch"},
      {"both checks fail", f32({1}), f32({2, 2}), si32x4, "type mismatch"},
      {"fout rank below lhs", f32({2}), f32({2, 2}), Tensor(), "rank of fout is less than lhs and rhs"},
      {"rhs wider than fout", f32({2, 3}), f32({2, 3}), f32({2}), "rhs shape does not broadcast to fout"},
      {"lhs wider than fout", f32({2, 3}), f32({3, 3}), f32({3}), "lhs shape does not broadcast to fout"},
      {"lhs of extent 0", f32({2, 3}), f32({2, 0}), f32({3}), "lhs shape does not broadcast to fout"},
      {"lhs of invalid type", f32({2, 3}), invalidType, f32({3}), "lhs has no data"},
      {"rhs without storage", f32({2, 3}), f32({3}), noStorage, "rhs has no data"},
      {"fout of invalid type", invalidOut, si8x2, si8x2, "unknown element type: invalid"},
      // Without bytes each line would be computed into a temporary and dropped.
      {"fout without storage", noStorage, f32({2, 3}), f32({3}), "fout has no data"},
  };
  for (const CheckCase &c : cases) {
    // The kernel takes fout by non-const reference and the table is const, hence the copy. Its
    // bytes are saved before the call for the comparison at the end.
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = test::storageBytes(fout);
    const LogicalResult result = Add(fout, c.lhs, c.rhs);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(test::storageBytes(fout), before) << c.what;
  }
}


// Broadcast kinds and shapes: each operand line is read as the kind says.
TEST(ArithmeticKernels, BroadcastKinds) {
  // All rows share one output shape, [2, 3]. Div is used because it is not commutative, so
  // exchanged operands give other numbers. In the outer broadcast row, {60, 30, 20} is divided by
  // 10 for the first line and by 5 for the second: 6, 3, 2, then 12, 6, 4.
  struct KindCase {
    std::vector<long> lhsShape;
    std::vector<int> lhs;
    std::vector<long> rhsShape;
    std::vector<int> rhs;
    std::vector<int> expected; // fout [2, 3]
  };
  const std::vector<KindCase> cases = {
      {{2, 3}, {6, 8, 10, 12, 14, 16}, {3}, {1, 2, 3}, {6, 4, 3, 12, 7, 5}},        // vv
      {{2, 1}, {6, 12}, {2, 3}, {1, 2, 3, 4, 6, 12}, {6, 3, 2, 3, 2, 1}},           // sv
      {{2, 3}, {6, 4, 2, 9, 6, 3}, {1}, {2}, {3, 2, 1, 4, 3, 1}},                   // vs
      {{2, 1}, {6, 9}, {2, 1}, {2, 3}, {3, 3, 3, 3, 3, 3}},                         // both constant: vs
      {{}, {12}, {2, 3}, {1, 2, 3, 4, 6, 12}, {12, 6, 4, 3, 2, 1}},                 // rank-0 lhs
      {{1, 3}, {60, 30, 20}, {2, 1}, {10, 5}, {6, 3, 2, 12, 6, 4}},                  // outer broadcast
  };
  for (const KindCase &c : cases) {
    Tensor lhs = makeTensor<int>(c.lhsShape, ET::si32, c.lhs);
    Tensor rhs = makeTensor<int>(c.rhsShape, ET::si32, c.rhs);
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si32);
    ASSERT_TRUE(Div(fout, lhs, rhs).succeeded);
    EXPECT_EQ(readElements<int>(fout), c.expected) << testing::PrintToString(c.lhsShape);
  }
}

TEST(ArithmeticKernels, RankZeroAndEmptyOutputs) {
  Tensor a = makeTensor<float>({}, ET::f32, {1.5f});
  Tensor b = makeTensor<float>({}, ET::f32, {2.25f});
  Tensor scalar = allocateContiguousTensor({}, ET::f32);
  ASSERT_TRUE(Add(scalar, a, b).succeeded);
  // Exact equality is fine here, as 1.5, 2.25 and their sum 3.75 are all exact in binary32.
  EXPECT_EQ(readElements<float>(scalar), (std::vector<float>{3.75f}));

  // No element in fout: nothing is read or written, and the call succeeds.
  for (std::vector<long> shape : {std::vector<long>{2, 0, 4}, std::vector<long>{2, 0}}) {
    Tensor empty = allocateContiguousTensor(shape, ET::f32);
    Tensor lhs = makeTensor<float>({4}, ET::f32, {1, 2, 3, 4});
    Tensor rhs = makeTensor<float>({1}, ET::f32, {1});
    // An lhs of extent 4 fits the last axis of {2, 0, 4}, but against the trailing 0 of {2, 0} it
    // would be a shape error; a single element broadcasts to it.
    if (shape.size() == 2)
      lhs = makeTensor<float>({1}, ET::f32, {1});
    EXPECT_TRUE(Add(empty, lhs, rhs).succeeded);
  }
  // A fout with elements but without storage is refused: its lines would be
  // computed into temporaries and dropped.
  Tensor shapeOnly = allocateContiguousTensor({2, 3}, ET::f32);
  shapeOnly.storage.reset();
  Tensor three = makeTensor<float>({3}, ET::f32, {1, 2, 3});
  EXPECT_EQ(Max(shapeOnly, three, three).message, "fout has no data");
}

// A strided fout: results land in its elements and the bytes between stay.
TEST(ArithmeticKernels, StridedOutputKeepsTheGaps) {
  // The strides of the view are in bytes: 12 steps over the six shorts of a row and 4 over two
  // shorts. fout thus covers the even positions of base, and the -1 values at the odd positions
  // reveal any stray write.
  Tensor base = makeTensor<short>({2, 6}, ET::si16, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
  Tensor fout = kxtl::test::makeView(base, {2, 3}, {12, 4}, 0);
  Tensor lhs = makeTensor<short>({2, 3}, ET::si16, {1, 2, 3, 4, 5, 6});
  Tensor rhs = makeTensor<short>({3}, ET::si16, {10, 20, 30});
  ASSERT_TRUE(Add(fout, lhs, rhs).succeeded);
  EXPECT_EQ(readElements<short>(base), (std::vector<short>{11, -1, 22, -1, 33, -1, 14, -1, 25, -1, 36, -1}));
  // A strided operand is read through its strides.
  Tensor strided = kxtl::test::makeView(base, {3}, {4}, 0);
  // This half depends on the Add above: the strided view now reads 11, 22, 33 from base, and the
  // minimum with 20 gives 11, 20, 20. Reading adjacent elements instead would pick up the -1 gaps.
  Tensor out = allocateContiguousTensor({3}, ET::si16);
  ASSERT_TRUE(Min(out, strided, makeTensor<short>({3}, ET::si16, {20, 20, 20})).succeeded);
  EXPECT_EQ(readElements<short>(out), (std::vector<short>{11, 20, 20}));
}

// Values are stored as raw bit patterns in the low bits of 64-bit fields, so NaNs, signed zeros
// and subnormals reach the test without any decimal rounding.
struct FixtureCase {
  const char *op;
  const char *type;
  std::uint64_t lhs;
  std::uint64_t rhs;
  std::uint64_t result;
};

// The included rows are aggregate initialisers, so their order must follow the fields of
// FixtureCase.
const FixtureCase numpyCases[] = {
#include "fixtures/arithmetic_fixture.inc"
};

template <typename T, typename Bits>
void expectFixture(const FixtureCase &c, ElementType type) {
  // Bits must be as wide as T, or std::bit_cast does not compile; the cast to Bits drops the
  // unused upper part of the field.
  const T a = std::bit_cast<T>(static_cast<Bits>(c.lhs));
  const T b = std::bit_cast<T>(static_cast<Bits>(c.rhs));
  const T expected = std::bit_cast<T>(static_cast<Bits>(c.result));
  const std::vector<T> result = compute<T>(kernelNamed(c.op), type, {a}, {b});
  const Bits got = std::bit_cast<Bits>(result[0]);
  EXPECT_TRUE(sameValue(expected, result[0])) << c.op << " " << c.type << std::hex << " 0x" << c.lhs << " 0x"
                                              << c.rhs << ": 0x" << got << ", numpy 0x" << c.result;
}

// Random small cases against numpy (fixtures/make_arithmetic_fixture.py).
TEST(ArithmeticKernels, AgreeWithNumpy) {
  // Keeps the test from passing on an empty or cut-down fixture; at least 401 rows are required.
  ASSERT_GT(std::size(numpyCases), 400u);
  for (const FixtureCase &c : numpyCases) {
    // Copied into a std::string so that == compares the text and not two pointers. A type name
    // other than f16 or f32 is treated as f64.
    const std::string type = c.type;
    if (type == "f16")
      expectFixture<half, std::uint16_t>(c, ET::f16);
    else if (type == "f32")
      expectFixture<float, std::uint32_t>(c, ET::f32);
    else
      expectFixture<double, std::uint64_t>(c, ET::f64);
  }
}

} // namespace
} // namespace kxtl::native
