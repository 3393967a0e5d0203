// The broadcast frame against numpy: every loop form, the compaction and
// the rank buckets, through the fourteen bodies; the shape helpers; views,
// empty and in-place operands, and through the entries an output over an
// operand's bytes.
#include <gtest/gtest.h>

#include "binary_bodies.h"
#include "broadcast_frame.h"
#include "kxtl/context.h"
#include "log_capture.h"
#include "qvx_unary_support.h"

namespace kxtl::qvx::test {
namespace broadcast_cases {

// Runs the binary kernel bodies over recorded operands and compares every output element with the
// recorded result, then probes the shape logic under them on its own. The tables hold one kernel
// name per case, which is turned into a function pointer, while the output shape is worked out
// here and not by the code under test. Later tests pin down which loop form a shape pair selects,
// through the debug line it logs, and what happens when the dimensions cannot be reduced far
// enough. The last test covers memory layout: transposed views, in-place output, and outputs that
// share bytes with an operand.
struct IntCase {
  const char *op;
  std::vector<long> lhsShape;
  std::vector<long> rhsShape;
  std::vector<long> lhs;
  std::vector<long> rhs;
  std::vector<long> expected;
};
struct FloatCase {
  const char *op;
  std::vector<long> lhsShape;
  std::vector<long> rhsShape;
  std::vector<std::uint32_t> lhs;
  std::vector<std::uint32_t> rhs;
  std::vector<long> expected; // f32 bits, or bool8
};

// The same fixture is included for both tables, and the macro defined around each include tells it
// which table is wanted. Each macro is undefined right after, so that it cannot leak into the next
// include.
const std::vector<IntCase> intCases = {
#define KXTL_QVX_BINARY_INT_CASES
#include "fixtures/broadcast_fixture.inc"
#undef KXTL_QVX_BINARY_INT_CASES
};
// Operands are kept as 32-bit patterns, so NaN payloads, signed zeros and subnormals reach the
// kernel exactly, which decimal literals would not guarantee.
const std::vector<FloatCase> floatCases = {
#define KXTL_QVX_BINARY_FLOAT_CASES
#include "fixtures/broadcast_fixture.inc"
#undef KXTL_QVX_BINARY_FLOAT_CASES
};

using Body = LogicalResult (*)(Tensor &, const Tensor &, const Tensor &);

// Expands the kernel list into a chain of string comparisons, so a fixture name must match the
// kernel's spelling exactly. An unknown name records a failure but still returns AddImpl, which
// gives the caller something it can call instead of a null pointer.
Body bodyNamed(const std::string &name) {
#define KXTL_QVX_BODY(op)                                                                                              \
  if (name == #op)                                                                                                     \
    return op##Impl;
  KXTL_QVX_BINARY_KERNELS(KXTL_QVX_BODY)
#undef KXTL_QVX_BODY
  ADD_FAILURE() << name;
  return AddImpl;
}

// Decides both the output type and how the result is read back: these five write bool8 flags,
// while other names get an output of the operand type.
bool isComparison(const std::string &name) {
  return name == "Equal" || name == "Greater" || name == "GreaterEqual" || name == "Less" || name == "LessEqual";
}

// Aligns the shapes at their last dimension and counts a missing leading dimension as 1. For {2,
// 1} and {3} the pairs are (2, 1) and (1, 3), giving {2, 3}. A 1 yields to the other side even
// when that is 0, so empty shapes stay empty. Compatibility is not checked: with 2 against 3 the
// left value wins.
std::vector<long> broadcast(const std::vector<long> &a, const std::vector<long> &b) {
  const std::size_t n = std::max(a.size(), b.size());
  std::vector<long> shape(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The subtraction is unsigned but cannot wrap, because n is the larger of the two ranks.
    const long x = i < n - a.size() ? 1 : a[i - (n - a.size())];
    const long y = i < n - b.size() ? 1 : b[i - (n - b.size())];
    shape[i] = x == 1 ? y : x;
  }
  return shape;
}

TEST(QvxBroadcast, IntegerLoopFormsMatchNumpy) {
  // Without a lower bound, a fixture that expanded to nothing would let the loop pass without
  // running a case.
  ASSERT_GT(intCases.size(), 30u);
  for (const IntCase &c : intCases) {
    SCOPED_TRACE(std::string(c.op) + " " + ::testing::PrintToString(c.lhsShape) + " with " +
                 ::testing::PrintToString(c.rhsShape));
    const Tensor lhs = makeTensor<int>(c.lhsShape, ElementType::si32, std::vector<int>(c.lhs.begin(), c.lhs.end()));
    const Tensor rhs = makeTensor<int>(c.rhsShape, ElementType::si32, std::vector<int>(c.rhs.begin(), c.rhs.end()));
    const bool comparison = isComparison(c.op);
    Tensor out = zeros(broadcast(c.lhsShape, c.rhsShape), comparison ? ElementType::bool8 : ElementType::si32);
    const LogicalResult result = bodyNamed(c.op)(out, lhs, rhs);
    ASSERT_TRUE(result.succeeded) << result.message;
    // Flags and si32 values are both widened to long, so one expected vector type serves either
    // output.
    std::vector<long> got;
    if (comparison)
      for (unsigned char v : readElements<unsigned char>(out))
        got.push_back(v);
    else
      for (int v : readElements<int>(out))
        got.push_back(v);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(QvxBroadcast, FloatLoopFormsMatchNumpy) {
  ASSERT_GT(floatCases.size(), 30u);
  for (const FloatCase &c : floatCases) {
    SCOPED_TRACE(std::string(c.op) + " " + ::testing::PrintToString(c.lhsShape) + " with " +
                 ::testing::PrintToString(c.rhsShape));
    const auto floats = [](const std::vector<std::uint32_t> &bits) {
      std::vector<float> values;
      for (std::uint32_t b : bits)
        values.push_back(fromBits(b));
      return values;
    };
    const Tensor lhs = f32(c.lhsShape, floats(c.lhs));
    const Tensor rhs = f32(c.rhsShape, floats(c.rhs));
    const bool comparison = isComparison(c.op);
    Tensor out = zeros(broadcast(c.lhsShape, c.rhsShape), comparison ? ElementType::bool8 : ElementType::f32);
    ASSERT_TRUE(bodyNamed(c.op)(out, lhs, rhs).succeeded);
    // Float results are compared by bits: a NaN would never equal itself by value, and -0.0 would
    // pass for 0.0.
    std::vector<long> got;
    if (comparison)
      for (unsigned char v : readElements<unsigned char>(out))
        got.push_back(v);
    else
      for (float v : readElements<float>(out))
        got.push_back(bitsOf(v));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(QvxBroadcast, EachFormLogsItsLine) {
  struct Case {
    std::vector<long> lhs;
    std::vector<long> rhs;
    const char *line;
  };
  // The rows also fix precedence. Two rank-0 operands count as the same shape, not as scalars, and
  // {1} with {1, 1}, where both sides hold one element, is reported as a scalar lhs. An empty
  // operand such as {0, 3} still logs its form. The text is compared exactly, spaces included.
  const Case cases[] = {
      {{}, {}, "Same shape"},
      {{1}, {1, 1}, "Scalar lhs"},
      {{2, 3}, {1}, "Scalar rhs"},
      {{2, 3}, {1, 3}, "Equivalent to (B,S) op (S)"},
      {{3}, {2, 3}, "Equivalent to (S) op (B,S)"},
      {{2, 3}, {2, 1}, "Equivalent to  (B,S) op (B,1)"},
      {{2, 1}, {2, 3}, "Equivalent to (B,1) op (B,S)"},
      {{2, 1}, {1, 3}, "non-specific broadcast"},
      {{0, 3}, {3}, "Equivalent to (B,S) op (S)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    host::LogCapture log;
    Tensor out = zeros(broadcast(c.lhs, c.rhs), ElementType::si32);
    ASSERT_TRUE(AddImpl(out, zeros(c.lhs, ElementType::si32), zeros(c.rhs, ElementType::si32)).succeeded);
    // One line per call means that a single form was chosen and that no other step logged.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, LogLevel::debug);
    EXPECT_EQ(log.lines[0].text, c.line);
  }
}

TEST(QvxBroadcast, ShapeHelpers) {
  long rows = -1, length = -1;
  // Here the trailing {3, 4} agree and the leading 1 is repeated, so the split is 2 rows of 3 * 4
  // = 12 elements.
  EXPECT_TRUE(IsBroadcastBSOpS({2, 3, 4}, {1, 3, 4}, rows, length));
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(length, 12);
  EXPECT_FALSE(IsBroadcastBSOpS({2, 3, 4}, {3, 1}, rows, length));
  EXPECT_EQ(rows, 2); // untouched on false
  // The mirror case: the leading 2 agrees and the rest of the rhs is ones, so each row of 12 uses
  // a single rhs element.
  EXPECT_TRUE(IsBroadcastBSOpB1({2, 3, 4}, {2, 1, 1}, rows, length));
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(length, 12);
  std::vector<long> x, y;
  AlignBroadcastShapes({4, 5}, {5}, x, y);
  EXPECT_EQ(y, (std::vector<long>{1, 5}));

  std::vector<long> l, r, o;
  // No neighbours can merge, because equal and broadcast dimensions alternate. The count stays 3,
  // while the vectors are filled with a trailing 1 up to 4, the bucket for rank 3.
  EXPECT_EQ(BinaryBroadcastShapeCompact({4, 1, 3}, {4, 5, 3}, {4, 5, 3}, l, r, o), 3u);
  EXPECT_EQ(l, (std::vector<long>{4, 1, 3, 1}));
  EXPECT_EQ(r, (std::vector<long>{4, 5, 3, 1}));
  EXPECT_EQ(o, (std::vector<long>{4, 5, 3, 1}));
  l.clear(), r.clear(), o.clear();
  EXPECT_EQ(BinaryBroadcastShapeCompact({2, 1, 4}, {1, 3, 1}, {2, 3, 4}, l, r, o), 3u);
  EXPECT_EQ(l, (std::vector<long>{2, 1, 4, 1}));
  EXPECT_EQ(r, (std::vector<long>{1, 3, 1, 1}));
  l.clear(), r.clear(), o.clear();
  // Rank 2 already fits its bucket, so no 1 is appended.
  EXPECT_EQ(BinaryBroadcastShapeCompact({3, 1}, {1, 4}, {3, 4}, l, r, o), 2u);
  EXPECT_EQ(o, (std::vector<long>{3, 4}));

  std::vector<std::uint32_t> buckets;
  // Ranks round up to 2, 4 or 8, and the callback runs once for each rank.
  for (std::uint32_t rank : {0u, 2u, 3u, 4u, 5u, 8u})
    DispatchRankBucket(rank, [&](std::uint32_t bucket) { buckets.push_back(bucket); });
  EXPECT_EQ(buckets, (std::vector<std::uint32_t>{2, 2, 4, 4, 8, 8}));
}

TEST(QvxBroadcast, MoreThanEightCompactDimensionsAreRefusedUnwritten) {
  // The operands take turns at being 1, so none of the nine dimensions can be merged with its
  // neighbour.
  const std::vector<long> a = {2, 1, 2, 1, 2, 1, 2, 1, 2};
  const std::vector<long> b = {1, 2, 1, 2, 1, 2, 1, 2, 1};
  host::LogCapture log;
  Tensor out = zeros(std::vector<long>(9, 2), ElementType::f32);
  const std::vector<unsigned char> before = storageBytes(out);
  const LogicalResult result = AddImpl(out, zeros(a, ElementType::f32), zeros(b, ElementType::f32));
  EXPECT_FALSE(result.succeeded);
  // The reason is given in the log only; the result's message stays empty.
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(storageBytes(out), before);
  std::vector<std::string> errors;
  for (const auto &line : log.lines)
    if (line.level == LogLevel::error)
      errors.push_back(line.text);
  EXPECT_EQ(errors, (std::vector<std::string>{"NDim too large", "Too many broadcast dimensions with operands",
                                              "NDim too large"}));
  // The entry hands it to the reference kernel, which computes it.
  Tensor fromEntry = zeros(std::vector<long>(9, 2), ElementType::f32);
  // The lhs has five dimensions of 2, hence 32 elements, the rhs four, hence 16, and the output
  // 2^9 = 512.
  Tensor ones = f32(a, std::vector<float>(32, 1.0f));
  Tensor twos = f32(b, std::vector<float>(16, 2.0f));
  ASSERT_TRUE(qvx::Add(fromEntry, ones, twos).succeeded);
  EXPECT_EQ(readElements<float>(fromEntry), std::vector<float>(512, 3.0f));
}

TEST(QvxBroadcast, ViewsInPlaceAndOverlappingBytes) {
  // A transposed out receives the values of a packed one.
  const Tensor lhs = makeTensor<int>({2, 3}, ElementType::si32, {1, 2, 3, 4, 5, 6});
  const Tensor rhs = makeTensor<int>({3}, ElementType::si32, {10, 20, 30});
  Tensor buffer = makeTensor<int>({3, 2}, ElementType::si32, std::vector<int>(6, -1));
  Tensor view = transposedView(buffer);
  ASSERT_TRUE(SubImpl(view, lhs, rhs).succeeded);
  // The rhs row repeats for both lhs rows: 1 - 10 = -9 up to 6 - 30 = -24, read in the view's
  // order and not the buffer's.
  EXPECT_EQ(readElements<int>(view), (std::vector<int>{-9, -18, -27, -6, -15, -24}));
  // A transposed operand is read through a copy and left as it was.
  ASSERT_TRUE(
      SubImpl(view, transposedView(makeTensor<int>({3, 2}, ElementType::si32, {1, 4, 2, 5, 3, 6})), rhs).succeeded);
  EXPECT_EQ(readElements<int>(view), (std::vector<int>{-9, -18, -27, -6, -15, -24}));
  // In place: out is lhs.
  Tensor inPlace = makeTensor<float>({5}, ElementType::f32, {1, 2, 3, 4, 5});
  ASSERT_TRUE(DivImpl(inPlace, inPlace, f32({5}, {2, 2, 2, 2, 2})).succeeded);
  EXPECT_EQ(readElements<float>(inPlace), (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f}));
  // out one element after lhs in the same si8 storage: the entry reads lhs
  // from a copy, so no step reads what the one before wrote (that running
  // chain gave 2, 4, 8, 16, 32, 64, -128, 0, ...).
  Tensor bytes = zeros({21}, ElementType::si8);
  auto span = bytes.getMutableData<signed char>();
  for (int i = 0; i < 21; ++i)
    span[i] = 1;
  // Strides and offsets are in bytes. Both views span 20 of the 21 elements, and the second starts
  // one element later.
  const Tensor first = makeView(bytes, {20}, {1}, 0);
  Tensor shifted = makeView(bytes, {20}, {1}, 1);
  const Tensor twos = makeTensor<signed char>({20}, ElementType::si8, std::vector<signed char>(20, 2));
  ASSERT_TRUE(qvx::Mul(shifted, first, twos).succeeded);
  EXPECT_EQ(readElements<signed char>(shifted), std::vector<signed char>(20, 2));
  // f32 [1..5] times [10..50] into lhs's bytes one element on (the chain
  // gave 10, 200, 6000, 240000, 1.2e7).
  Tensor floats = f32({6}, {1, 2, 3, 4, 5, 0});
  Tensor floatsOn = makeView(floats, {5}, {4}, 4);
  ASSERT_TRUE(qvx::Mul(floatsOn, makeView(floats, {5}, {4}, 0), f32({5}, {10, 20, 30, 40, 50})).succeeded);
  EXPECT_EQ(readElements<float>(floatsOn), (std::vector<float>{10, 40, 90, 160, 250}));
  // A scalar lhs read once before the output overwrites it.
  Tensor shared = makeTensor<int>({4}, ElementType::si32, {7, 0, 0, 0});
  // The rank-0 view aliases element 0, which the first write replaces. With 7 held, the results
  // are 6, 5, 4, 3; reading it again after the first write would make the second 6 - 2 = 4.
  Tensor scalar = makeView(shared, {}, {}, 0);
  ASSERT_TRUE(SubImpl(shared, scalar, makeTensor<int>({4}, ElementType::si32, {1, 2, 3, 4})).succeeded);
  EXPECT_EQ(readElements<int>(shared), (std::vector<int>{6, 5, 4, 3}));
  // Element 0 is now 6, so the same call through the entry gives 6 - 1 = 5 down to 6 - 4 = 2.
  ASSERT_TRUE(qvx::Sub(shared, makeView(shared, {}, {}, 0), makeTensor<int>({4}, ElementType::si32, {1, 2, 3, 4}))
                  .succeeded);
  EXPECT_EQ(readElements<int>(shared), (std::vector<int>{5, 4, 3, 2}));
}

} // namespace broadcast_cases
} // namespace kxtl::qvx::test
