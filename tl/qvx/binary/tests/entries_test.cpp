// The fourteen fast binary entries: the checks of each group in order, the
// unsupported types and their log line, what a refused call returns, and
// the element rules of the Parts bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "binary_bodies.h"
#include "binary_functors.h"
#include "kxtl/context.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/compare.h"
#include "log_capture.h"
#include "qvx_unary_support.h"

namespace kxtl::qvx::test {
namespace entries_cases {

using Body = LogicalResult (*)(Tensor &, const Tensor &, const Tensor &);

// One call that a kernel body must turn down, with the evidence expected from it. In the table a
// refusal shows itself in one of two ways: a message in the result, or an empty message together
// with the logged line.
struct RefusalCase {
  const char *label;
  Body body;
  Tensor out;
  Tensor lhs;
  Tensor rhs;
  std::string message;
  bool logged; // "Unsupport type enum!" at error level
};

// Several rows break more than one rule at once, and the expected text shows which check comes
// first. An untyped lhs given to Less yields the output-type message when out is f32, but the
// logged line when out is bool8, so out is examined before the operand. Likewise the untyped out
// given to Mul also lacks storage, yet the type is what gets reported.
std::vector<RefusalCase> refusalCases() {
  // The default shape {3} lets a row that is only about types leave shapes out; the shape rows
  // pass their own.
  const auto t = [](ElementType type, std::vector<long> shape = {3}) { return zeros(shape, type); };
  const ElementType f32t = ElementType::f32, b8 = ElementType::bool8;
  // Has neither an element type nor storage, so it can stand for any of the three arguments.
  const Tensor untyped = withoutStorage({3}, ElementType::invalid);
  return {
      {"Add f16", AddImpl, t(ElementType::f16), t(ElementType::f16), t(ElementType::f16), "", true},
      {"Add si8 with si16", AddImpl, t(ElementType::si8), t(ElementType::si8), t(ElementType::si16), "type mismatch",
       false},
      {"Add out differs", SubImpl, t(ElementType::si16), t(ElementType::si8), t(ElementType::si8), "type mismatch",
       false},
      {"Add untyped out", MulImpl, untyped, t(f32t), t(f32t), "", true},
      {"Max untyped lhs", MaxImpl, t(f32t), untyped, t(f32t), "lhs has no element type", false},
      {"Div untyped rhs", DivImpl, t(f32t), t(f32t), untyped, "rhs has no element type", false},
      {"Equal si8 out", EqualImpl, t(ElementType::si8), t(f32t), t(f32t), "Equal output must be bool", false},
      {"Greater rhs differs", GreaterImpl, t(b8), t(f32t), t(ElementType::f64), "type mismatch", false},
      {"LessEqual f16", LessEqualImpl, t(b8), t(ElementType::f16), t(ElementType::f16), "", true},
      {"Less untyped lhs, bool8 out", LessImpl, t(b8), untyped, t(f32t), "", true},
      {"Less untyped lhs, f32 out", LessImpl, t(f32t), untyped, t(f32t), "Equal output must be bool", false},
      {"LogicalOr si8", LogicalOrImpl, t(ElementType::si8), t(ElementType::si8), t(ElementType::si8),
       "LogicalOr only support bool", false},
      {"LogicalOr si8 out", LogicalOrImpl, t(ElementType::si8), t(b8), t(b8), "type mismatch", false},
      {"LogicalAnd untyped lhs", LogicalAndImpl, t(b8), untyped, t(b8), "LogicalAnd only support bool", false},
      {"LogicalAnd untyped out", LogicalAndImpl, untyped, t(b8), t(b8), "out has no element type", false},
      {"Pow untyped lhs", PowImpl, t(f32t), untyped, t(f32t), "", true},
      {"Pow out differs", PowImpl, t(ElementType::f64), t(f32t), t(f32t), "type mismatch", false},
      {"Pow rhs differs", PowImpl, t(ElementType::si32), t(ElementType::si32), t(ElementType::f32), "type mismatch",
       false},
      {"Pow f16", PowImpl, t(ElementType::f16), t(ElementType::f16), t(ElementType::f16), "", true},
      {"shapes that do not broadcast", AddImpl, t(f32t, {3}), t(f32t, {2}), t(f32t, {3}),
       "shapes [2] and [3] do not broadcast", false},
      {"out of another shape", AddImpl, t(f32t, {2, 3}), t(f32t, {3}), t(f32t, {3}),
       "out shape [2, 3] is not the broadcast shape [3]", false},
      {"rank-0 out beside three", EqualImpl, t(b8, {}), t(f32t, {3}), t(f32t, {3}),
       "out shape [] is not the broadcast shape [3]", false},
      {"out without storage", PowImpl, withoutStorage({3}, f32t), t(f32t), t(f32t), "out has no storage", false},
      {"lhs without storage", LogicalOrImpl, t(b8), withoutStorage({3}, b8), t(b8), "lhs has no storage", false},
      {"2^32 elements", AddImpl, hugeView({1L << 32}, ElementType::ui8), hugeView({1L << 32}, ElementType::ui8),
       hugeView({1}, ElementType::ui8), "out has too many elements", false},
  };
}

TEST(QvxBinaryEntries, RefusalsInCheckOrder) {
  // Taken by non-const reference because the body needs a mutable out. The returned vector lives
  // until the loop ends.
  for (RefusalCase &c : refusalCases()) {
    SCOPED_TRACE(c.label);
    // A fresh capture for each case keeps one refusal's log line from being counted in the next.
    host::LogCapture log;
    const std::vector<unsigned char> before = storageBytes(c.out);
    const LogicalResult result = c.body(c.out, c.lhs, c.rhs);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    // A refusal must come before the first write, since the caller may go on to compute the same
    // output by another route.
    EXPECT_EQ(storageBytes(c.out), before);
    EXPECT_EQ(log.has(LogLevel::error, "Unsupport type enum!"), c.logged);
    // Checking the total as well as the text means that a refusal with a message logs nothing, and
    // one without a message logs exactly once.
    EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u);
  }
}

// Each call breaks a rule of the fast bodies: an unsupported type, operands of different types, a
// non-bool output for Equal, or non-bool operands for LogicalOr. The public entry must then behave
// as the native kernel does on the same arguments.
TEST(QvxBinaryEntries, RefusedCallsGiveTheReferenceAnswer) {
  const Tensor half3 = zeros({3}, ElementType::f16);
  const Tensor si8 = makeTensor<signed char>({3}, ElementType::si8, {1, -2, 3});
  const Tensor si16 = makeTensor<short>({3}, ElementType::si16, {4, 5, -6});
  // Holds 1, the next float above 1 and a NaN, so that the comparison with ones covers an exact
  // match, the smallest difference upwards and an unordered value.
  const Tensor f32In = f32({3}, {1.0f, 1.0f + 0x1p-23f, nan});
  expectReferenceAnswer(qvx::Add, native::Add, zeros({3}, ElementType::f16), half3, half3);
  expectReferenceAnswer(qvx::Add, native::Add, zeros({3}, ElementType::si8), si8, si16);
  expectReferenceAnswer(qvx::Equal, native::Equal, zeros({3}, ElementType::si8), f32In, f32({3}, {1, 1, 1}));
  expectReferenceAnswer(qvx::LogicalOr, native::LogicalOr, zeros({3}, ElementType::si8), si8, si8);
  expectReferenceAnswer(qvx::Pow, native::Pow, zeros({3}, ElementType::f16), half3, half3);
  expectReferenceAnswer(qvx::Pow, native::Pow, zeros({3}, ElementType::f32), f32In,
                        makeTensor<int>({3}, ElementType::si32, {1, 2, 3}));
  // A success answers an empty message.
  Tensor out = zeros({3}, ElementType::ui16);
  const LogicalResult result = qvx::Sub(out, makeTensor<unsigned short>({3}, ElementType::ui16, {0, 1000, 5}),
                                        makeTensor<unsigned short>({3}, ElementType::ui16, {1, 2000, 5}));
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.message, "");
  // Unsigned differences wrap modulo 65536: 0 - 1 gives 65535 and 1000 - 2000 gives 64536.
  EXPECT_EQ(readElements<unsigned short>(out), (std::vector<unsigned short>{65535, 64536, 0}));
}

// The bodies pick the instance of the right element type: the same bytes
// order by signedness, through the broadcast frame, for every width.
TEST(QvxBinaryEntries, DispatchFollowsTheElementType) {
  // The width is in bytes and sizes the fill below.
  struct Case {
    ElementType type;
    long width;
    unsigned char greater; // all-ones bytes against 1
  };
  // With every bit set, a signed element is -1 and so below 1, while an unsigned one is its type's
  // maximum. Picking an instance of the wrong signedness therefore flips the flag.
  const Case cases[] = {{ElementType::si8, 1, 0},  {ElementType::ui8, 1, 1},  {ElementType::si16, 2, 0},
                        {ElementType::ui16, 2, 1}, {ElementType::si32, 4, 0}, {ElementType::ui32, 4, 1},
                        {ElementType::si64, 8, 0}, {ElementType::ui64, 8, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(getElementTypeName(c.type));
    Tensor allOnes = zeros({3}, c.type);
    std::memset(allOnes.storage->data, 0xFF, static_cast<std::size_t>(3 * c.width));
    // A single element against three sends the call through the broadcast path and not the
    // same-shape loop.
    Tensor one = zeros({1}, c.type);
    // Only the lowest byte is set; the others are already zero, so this is 1 at every width.
    static_cast<unsigned char *>(one.storage->data)[0] = 1; // little-endian 1
    Tensor flags = zeros({3}, ElementType::bool8);
    ASSERT_TRUE(GreaterImpl(flags, allOnes, one).succeeded);
    EXPECT_EQ(readElements<unsigned char>(flags), std::vector<unsigned char>(3, c.greater));
    // Max by out's type: the larger of the two in that order.
    Tensor larger = zeros({3}, c.type);
    ASSERT_TRUE(MaxImpl(larger, allOnes, one).succeeded);
    const auto *bytes = static_cast<const unsigned char *>(larger.storage->data);
    // The first byte is enough to tell the candidates apart: it is 0xFF in the all-ones value and
    // 0x01 in 1.
    EXPECT_EQ(bytes[0], c.greater ? 0xFF : 0x01);
  }
  // bool8 and the floats through their own instances.
  Tensor sum = zeros({2}, ElementType::bool8);
  ASSERT_TRUE(AddImpl(sum, makeTensor<unsigned char>({2}, ElementType::bool8, {1, 0}),
                      makeTensor<unsigned char>({2}, ElementType::bool8, {1, 0}))
                  .succeeded);
  // Under bool8, 1 + 1 stays 1; an instance for plain bytes would give 2.
  EXPECT_EQ(readElements<unsigned char>(sum), (std::vector<unsigned char>{1, 0}));
  Tensor quotient = zeros({2}, ElementType::f64);
  ASSERT_TRUE(DivImpl(quotient, makeTensor<double>({2}, ElementType::f64, {1, -1}),
                      makeTensor<double>({1}, ElementType::f64, {0.0}))
                  .succeeded);
  // Floating division by zero is not refused: the sign of the numerator decides which infinity
  // comes out.
  EXPECT_EQ(readElements<double>(quotient),
            (std::vector<double>{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}));
}

// One element rule over a pair of values of T.
template <template <typename> class Op, typename T> auto apply(T l, T r) { return Op<T>{}(l, r); }

TEST(QvxBinaryFunctors, WrapAroundAndQuotients) {
  // The extra parentheses around each call keep the comma in the template arguments from splitting
  // the macro's arguments. The sum 128 wraps modulo 256 to -128.
  EXPECT_EQ((apply<binary_op_add, std::int8_t>(127, 1)), -128);
  EXPECT_EQ((apply<binary_op_add, std::int8_t>(-128, -1)), 127);
  EXPECT_EQ((apply<binary_op_add, std::uint16_t>(65535, 1)), 0);
  EXPECT_EQ((apply<binary_op_add, std::int64_t>(INT64_MAX, 1)), INT64_MIN);
  EXPECT_EQ((apply<binary_op_sub, std::int8_t>(-128, 1)), 127);
  // 10 - 20 = -10, and -10 + 256 = 246.
  EXPECT_EQ((apply<binary_op_sub, std::uint8_t>(10, 20)), 246);
  EXPECT_EQ((apply<binary_op_sub, std::int32_t>(0, INT32_MIN)), INT32_MIN);
  EXPECT_EQ((apply<binary_op_sub, std::uint64_t>(0, 1)), UINT64_MAX);
  // 300 - 256 = 44, and in the next line -140 + 256 = 116.
  EXPECT_EQ((apply<binary_op_mul, std::int8_t>(100, 3)), 44);
  EXPECT_EQ((apply<binary_op_mul, std::int8_t>(-7, 20)), 116);
  // 40000 - 65536 = -25536.
  EXPECT_EQ((apply<binary_op_mul, std::int16_t>(200, 200)), -25536);
  // The full product, 4294836225, does not fit the int that both operands would be promoted to, so
  // a plain multiplication would overflow. Only the low 16 bits are kept, which are 1.
  EXPECT_EQ((apply<binary_op_mul, std::uint16_t>(65535, 65535)), 1);
  EXPECT_EQ((apply<binary_op_mul, std::int32_t>(INT32_MIN, -1)), INT32_MIN);
  EXPECT_EQ((apply<binary_op_mul, std::uint32_t>(4294967295u, 4294967295u)), 1u);
  EXPECT_EQ((apply<binary_op_mul, std::int64_t>(INT64_MIN, -1)), INT64_MIN);
  EXPECT_EQ((apply<binary_op_mul, std::uint64_t>(1ull << 32, 1ull << 32)), 0u);
  // Quotients are cut toward zero, so 3.5 and its negative lose their fraction without rounding
  // down to -4.
  EXPECT_EQ((apply<binary_op_div, std::int32_t>(7, -2)), -3);
  EXPECT_EQ((apply<binary_op_div, std::int32_t>(-7, 2)), -3);
  // An integer division by zero answers 0 whatever the numerator. In C++ the bare operation is
  // undefined, so the rule has to treat a zero divisor apart.
  EXPECT_EQ((apply<binary_op_div, std::int32_t>(5, 0)), 0);
  EXPECT_EQ((apply<binary_op_div, std::int32_t>(0, 0)), 0);
  // The true quotient, 2^31, is one above the largest int32, and the rule wraps it back to the
  // minimum. The narrower types below follow suit: -128 / -1 = 128 becomes -128.
  EXPECT_EQ((apply<binary_op_div, std::int32_t>(INT32_MIN, -1)), INT32_MIN);
  EXPECT_EQ((apply<binary_op_div, std::int8_t>(-128, -1)), -128);
  EXPECT_EQ((apply<binary_op_div, std::int8_t>(100, 0)), 0);
  EXPECT_EQ((apply<binary_op_div, std::int16_t>(-32768, -1)), -32768);
  EXPECT_EQ((apply<binary_op_div, std::int64_t>(INT64_MIN, -1)), INT64_MIN);
  // The fast kernels' own unsigned quotients.
  EXPECT_EQ((apply<binary_op_div, std::uint8_t>(255, 2)), 127);
  EXPECT_EQ((apply<binary_op_div, std::uint8_t>(255, 0)), 0);
  EXPECT_EQ((apply<binary_op_div, std::uint64_t>(UINT64_MAX, 0)), 0u);
  EXPECT_EQ((apply<binary_op_div, std::uint32_t>(7, 0)), 0u);
  EXPECT_EQ((apply<binary_op_div, float>(1.0f, 3.0f)), 1.0f / 3.0f);
  EXPECT_EQ((apply<binary_op_div, float>(-1.0f, 0.0f)), -inf);
  EXPECT_EQ((apply<binary_op_div, float>(1.0f, -0.0f)), -inf);
  EXPECT_TRUE(std::isnan(apply<binary_op_div, float>(0.0f, 0.0f)));
  // Compared by bits, because -0.0 == 0.0 would hide a lost sign.
  EXPECT_EQ(bitsOf(apply<binary_op_sub, float>(-0.0f, 0.0f)), bitsOf(-0.0f));
  // The difference 2^-127 lies below the smallest normal float. Flushing subnormals to zero would
  // break this line and the next.
  EXPECT_EQ((apply<binary_op_sub, float>(0x1p-126f, 0x1p-127f)), 0x1p-127f);
  EXPECT_EQ((apply<binary_op_mul, float>(0x1p-140f, 0x1p-5f)), 0x1p-145f);
  // 6e38 is beyond the float range, so the sum becomes infinity.
  EXPECT_EQ((apply<binary_op_add, float>(3e38f, 3e38f)), inf);
}

// The rhs replaces the lhs only when a strict comparison says it is larger, or smaller for min. A
// comparison with NaN is false and so is one between equal values, which leaves the lhs in place.
// Swapping the operands can therefore change the result.
TEST(QvxBinaryFunctors, MaxMinKeepLhsOnNaNAndTies) {
  const float lhsNan = fromBits(0xFFC01234u);
  // The payload in the pattern shows that this very NaN is returned and not a newly made one.
  EXPECT_EQ(bitsOf(apply<binary_op_max, float>(lhsNan, 1.0f)), 0xFFC01234u);
  EXPECT_EQ((apply<binary_op_max, float>(1.0f, nan)), 1.0f);
  EXPECT_EQ((apply<binary_op_max, float>(-inf, nan)), -inf);
  // The two zeros compare equal, so the lhs zero survives with its sign.
  EXPECT_EQ(bitsOf(apply<binary_op_max, float>(-0.0f, 0.0f)), bitsOf(-0.0f));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(apply<binary_op_max, double>(0.0, -0.0)), std::bit_cast<std::uint64_t>(0.0));
  EXPECT_EQ(bitsOf(apply<binary_op_min, float>(lhsNan, 1.0f)), 0xFFC01234u);
  EXPECT_EQ((apply<binary_op_min, float>(1.0f, nan)), 1.0f);
  EXPECT_EQ(bitsOf(apply<binary_op_min, float>(0.0f, -0.0f)), bitsOf(0.0f));
  EXPECT_EQ((apply<binary_op_max, std::int8_t>(-1, 1)), 1);
  EXPECT_EQ((apply<binary_op_max, std::uint8_t>(255, 1)), 255);
  EXPECT_EQ((apply<binary_op_min, std::int8_t>(-128, 0)), -128);
  EXPECT_EQ((apply<binary_op_min, std::int64_t>(-1, 0)), -1);
  EXPECT_EQ((apply<binary_op_min, std::uint64_t>(UINT64_MAX, 0)), 0u);
}

TEST(QvxBinaryFunctors, ComparisonsAndTheFloatTolerance) {
  struct FloatCase {
    float l, r;
    unsigned char equal;
  };
  // Equality means that the absolute difference is strictly below the type's epsilon, 2^-23 or
  // about 1.19e-7 for float. A gap of exactly 2^-23 at 1.0 is therefore unequal, while 2^-24 at
  // 0.5 is equal; 1.0e-7 passes and 1.2e-7 does not. Two infinities come out unequal because their
  // difference is NaN.
  const FloatCase floatEqual[] = {
      {nan, nan, 0},
      {nan, 1, 0},
      {inf, inf, 0},
      {0.0f, -0.0f, 1},
      {1.0f, 1.0f + 0x1p-23f, 0},
      {0.5f, 0.5f + 0x1p-24f, 1},
      {0.0f, 1.0e-7f, 1},
      {0.0f, 1.2e-7f, 0},
      {1.0e-8f, -1.0e-8f, 1},
      {0x1p24f, 0x1p24f + 2, 0},
  };
  for (const FloatCase &c : floatEqual)
    EXPECT_EQ((apply<binary_op_equal, float>(c.l, c.r)), c.equal) << c.l << " " << c.r;
  // The same strict bound with the double epsilon, 2^-52 or about 2.2e-16, which lies between the
  // two differences tried next.
  EXPECT_EQ((apply<binary_op_equal, double>(1.0, 1.0 + 0x1p-52)), 0);
  EXPECT_EQ((apply<binary_op_equal, double>(0.0, 1.0e-16)), 1);
  EXPECT_EQ((apply<binary_op_equal, double>(0.0, 3.0e-16)), 0);
  // The ordering rules use no tolerance: a step of 2^-23 above 1, or 1.0e-30 above 0, already
  // counts as greater.
  EXPECT_EQ((apply<binary_op_greater, float>(nan, 1)), 0);
  EXPECT_EQ((apply<binary_op_greater, float>(-0.0f, 0.0f)), 0);
  EXPECT_EQ((apply<binary_op_greater, float>(1.0f + 0x1p-23f, 1.0f)), 1);
  EXPECT_EQ((apply<binary_op_greater, double>(1.0e-30, 0.0)), 1);
  EXPECT_EQ((apply<binary_op_greaterorequal, float>(-0.0f, 0.0f)), 1);
  // Infinity is at least itself here although Equal says 0 for the same pair, so this rule cannot
  // be built from Greater and the tolerant Equal.
  EXPECT_EQ((apply<binary_op_greaterorequal, float>(inf, inf)), 1);
  EXPECT_EQ((apply<binary_op_greaterorequal, float>(nan, nan)), 0);
  EXPECT_EQ((apply<binary_op_less, float>(-0.0f, 0.0f)), 0);
  EXPECT_EQ((apply<binary_op_less, float>(-inf, inf)), 1);
  EXPECT_EQ((apply<binary_op_lessorequal, float>(1.0f, nan)), 0);
  EXPECT_EQ((apply<binary_op_lessorequal, float>(-0.0f, 0.0f)), 1);
  // Integer order by signedness, not truth values.
  EXPECT_EQ((apply<binary_op_greater, std::int8_t>(-1, 1)), 0);
  // The byte 0xFF, which was -1 in the line above, is 255 here and wins.
  EXPECT_EQ((apply<binary_op_greater, std::uint8_t>(255, 1)), 1);
  EXPECT_EQ((apply<binary_op_less, std::int8_t>(-128, 127)), 1);
  EXPECT_EQ((apply<binary_op_less, std::uint8_t>(128, 127)), 0);
  EXPECT_EQ((apply<binary_op_lessorequal, std::uint8_t>(128, 127)), 0);
  EXPECT_EQ((apply<binary_op_greaterorequal, std::int64_t>(INT64_MIN, 0)), 0);
  // The same bits as INT64_MIN in the line above, but read as 2^63.
  EXPECT_EQ((apply<binary_op_greaterorequal, std::uint64_t>(1ull << 63, 0)), 1);
}

// Feeds bytes other than 0 and 1 to the bool8 rules and fixes the exact byte that comes out, since
// results are not reduced to 0 or 1. Sub behaves as a bitwise exclusive or, so 255 and 1 give 254;
// Mul keeps the common bits, so 2 and 3 give 2 but 2 and 1 give 0. LogicalOr gives 1 for a nonzero
// lhs and otherwise passes the rhs byte through.
TEST(QvxBinaryFunctors, Bool8Bytes) {
  struct Case {
    const char *label;
    unsigned char (*rule)(unsigned char, unsigned char);
    std::vector<std::array<unsigned, 3>> pairs; // lhs, rhs, result
  };
// Wraps one rule as a lambda without captures, which is what lets it convert to the plain function
// pointer in the case. The bytes go in through bool8Of unchanged.
#define KXTL_QVX_BYTE_RULE(op)                                                                                         \
  [](unsigned char l, unsigned char r) -> unsigned char {                                                              \
    return static_cast<unsigned char>(op<Bool8>{}(bool8Of(l), bool8Of(r)));                                            \
  }
  // Max and Min do not simply pick an operand. Max gives 1 when the lhs byte is smaller and the
  // lhs otherwise, so (2, 3) gives 1 and (3, 2) gives 3. Min gives 0 when the lhs is larger and
  // the lhs otherwise, so (3, 2) gives 0 and (2, 3) gives 2.
  const Case cases[] = {
      {"Add", KXTL_QVX_BYTE_RULE(binary_op_add), {{1, 1, 1}, {0, 0, 0}, {1, 0, 1}, {2, 254, 1}}},
      {"Sub", KXTL_QVX_BYTE_RULE(binary_op_sub), {{1, 1, 0}, {0, 1, 1}, {2, 1, 3}, {255, 1, 254}, {128, 1, 129}}},
      {"Mul", KXTL_QVX_BYTE_RULE(binary_op_mul), {{1, 1, 1}, {1, 0, 0}, {2, 3, 2}, {2, 1, 0}, {255, 1, 1}}},
      {"Div", KXTL_QVX_BYTE_RULE(binary_op_div), {{1, 0, 1}, {0, 0, 0}, {2, 0, 2}, {0, 1, 0}}},
      {"Max", KXTL_QVX_BYTE_RULE(binary_op_max), {{0, 2, 1}, {2, 0, 2}, {2, 3, 1}, {3, 2, 3}, {255, 1, 255}}},
      {"Min", KXTL_QVX_BYTE_RULE(binary_op_min), {{2, 1, 0}, {1, 2, 1}, {2, 3, 2}, {3, 2, 0}, {2, 2, 2}, {255, 0, 0}}},
      {"Equal", KXTL_QVX_BYTE_RULE(binary_op_equal), {{2, 1, 0}, {2, 2, 1}, {0, 0, 1}}},
      {"Greater", KXTL_QVX_BYTE_RULE(binary_op_greater), {{1, 0, 1}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}}},
      {"GreaterEqual", KXTL_QVX_BYTE_RULE(binary_op_greaterorequal), {{0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}}},
      {"Less", KXTL_QVX_BYTE_RULE(binary_op_less), {{0, 1, 1}, {1, 0, 0}, {2, 0, 0}, {0, 2, 2}, {0, 255, 255}}},
      {"LessEqual", KXTL_QVX_BYTE_RULE(binary_op_lessorequal), {{0, 9, 1}, {1, 0, 0}, {2, 2, 2}, {255, 255, 255}}},
      {"LogicalAnd", KXTL_QVX_BYTE_RULE(binary_op_and), {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {3, 2, 2}}},
      {"LogicalOr", KXTL_QVX_BYTE_RULE(binary_op_or), {{0, 0, 0}, {0, 1, 1}, {2, 0, 1}, {255, 7, 1}, {0, 255, 255}}},
      {"Pow", KXTL_QVX_BYTE_RULE(binary_op_pow), {{0, 0, 1}, {0, 1, 0}, {1, 5, 1}, {2, 0, 1}, {0, 2, 0}}},
  };
#undef KXTL_QVX_BYTE_RULE
  // The values stay unsigned until the call, so a failure prints them as numbers and not as
  // characters.
  for (const Case &c : cases)
    for (const auto &[l, r, expected] : c.pairs)
      EXPECT_EQ(c.rule(static_cast<unsigned char>(l), static_cast<unsigned char>(r)), expected)
          << c.label << "(" << l << ", " << r << ")";
}

// Integer powers are computed in double and then converted back. Types below 32 bits pass through
// a saturating 32-bit integer of the same signedness and keep its low bits; the wider types
// saturate at their own limits.
TEST(QvxBinaryFunctors, IntegerPowersThroughDouble) {
  // 128 fits in 32 bits, and its low byte read as signed is -128. In the same way 243 becomes -13.
  EXPECT_EQ((apply<binary_op_pow, std::int8_t>(2, 7)), -128);
  EXPECT_EQ((apply<binary_op_pow, std::int8_t>(3, 5)), -13);
  // 2^40 saturates to INT32_MAX, whose low byte 0xFF is -1. The negative case below saturates to
  // INT32_MIN, whose low byte is 0.
  EXPECT_EQ((apply<binary_op_pow, std::int8_t>(2, 40)), -1);
  EXPECT_EQ((apply<binary_op_pow, std::int8_t>(-2, 41)), 0);
  // 0 to the power -1 is infinity, which saturates like any large value and ends as -1.
  EXPECT_EQ((apply<binary_op_pow, std::int8_t>(0, -1)), -1);
  EXPECT_EQ((apply<binary_op_pow, std::int8_t>(-1, -3)), -1);
  // 15^8 = 2562890625 is above INT32_MAX but fits in uint32, and its low byte is 129. Going
  // through a signed integer would saturate and give 255.
  EXPECT_EQ((apply<binary_op_pow, std::uint8_t>(15, 8)), 129);
  // 2^31 still fits in uint32 and has a zero low byte; one power more saturates to all ones, hence
  // 255.
  EXPECT_EQ((apply<binary_op_pow, std::uint8_t>(2, 31)), 0);
  EXPECT_EQ((apply<binary_op_pow, std::uint8_t>(2, 32)), 255);
  EXPECT_EQ((apply<binary_op_pow, std::uint8_t>(255, 255)), 255);
  // 100000 - 131072 = -31072, the low 16 bits read as signed.
  EXPECT_EQ((apply<binary_op_pow, std::int16_t>(10, 5)), -31072);
  EXPECT_EQ((apply<binary_op_pow, std::uint16_t>(256, 4)), 65535);
  // 2^31 is one too large for int32 and stops at the maximum instead of wrapping to the minimum.
  EXPECT_EQ((apply<binary_op_pow, std::int32_t>(2, 31)), INT32_MAX);
  EXPECT_EQ((apply<binary_op_pow, std::int32_t>(-2, 33)), INT32_MIN);
  EXPECT_EQ((apply<binary_op_pow, std::int32_t>(0, -1)), INT32_MAX);
  EXPECT_EQ((apply<binary_op_pow, std::uint32_t>(3, 21)), UINT32_MAX);
  EXPECT_EQ((apply<binary_op_pow, std::int64_t>(2, 63)), INT64_MAX);
  // -2^63 is exactly the minimum, so nothing is cut off here.
  EXPECT_EQ((apply<binary_op_pow, std::int64_t>(-2, 63)), INT64_MIN);
  // A double has 53 significant bits, so 2^53 + 1 is rounded to 2^53 before the power is taken.
  // Large 64-bit values lose their low bits even with exponent 1.
  EXPECT_EQ((apply<binary_op_pow, std::int64_t>((1L << 53) + 1, 1)), 1L << 53);
  EXPECT_EQ((apply<binary_op_pow, std::uint64_t>(2, 64)), UINT64_MAX);
  // The operand rounds up to 2^64 as a double, and saturation brings it back to the maximum.
  EXPECT_EQ((apply<binary_op_pow, std::uint64_t>(UINT64_MAX, 1)), UINT64_MAX);
  // One third is not exact in double, so this is a negative base with a fractional exponent, which
  // gives NaN and not the cube root -2.
  EXPECT_TRUE(std::isnan(apply<binary_op_pow, double>(-8.0, 1.0 / 3.0)));
  EXPECT_EQ((apply<binary_op_pow, double>(0.0, -1.0)), std::numeric_limits<double>::infinity());
}

} // namespace entries_cases
} // namespace kxtl::qvx::test
