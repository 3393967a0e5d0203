// MatMul: shapes and broadcasting, every loop of the type table, the
// arithmetic rules, refusals in check order and the trace lines.
#include <cmath>
#include <functional>
#include <limits>

#include "default_logger_capture.h"
#include "kxtl/native/reduction_config.h"
#include "matmul_support.h"

namespace kxtl::native::test {
namespace {

// A naive product over row-major operands already broadcast by the caller.
std::vector<float> reference(const std::vector<float> &a, const std::vector<float> &b, long M, long K, long N) {
  // Starting from zero lets K = 0 yield M * N zeros. Products are added in rising k, and callers
  // pass one matrix pair at a time, already cut out of the batch.
  std::vector<float> out(static_cast<std::size_t>(M * N), 0.0f);
  for (long r = 0; r < M; ++r)
    for (long k = 0; k < K; ++k)
      for (long c = 0; c < N; ++c)
        out[r * N + c] += a[r * K + k] * b[k * N + c];
  return out;
}

// Values cycle through -3..3 times scale, so with scales 1 and 0.5 each product and sum is a small
// multiple of 0.5 and exact in a float. That is why the tests can compare with EXPECT_EQ and no
// tolerance, whatever order the kernel adds in.
std::vector<float> iota(long count, float scale = 1.0f) {
  std::vector<float> values;
  for (long i = 0; i < count; ++i)
    values.push_back(static_cast<float>(i % 7 - 3) * scale);
  return values;
}

// One shape pair and the output shape it must give. out serves twice: as the shape MatMulConfig
// has to report and as the shape of the prefilled output MatMul writes.
struct ShapeCase {
  const char *what;
  std::vector<long> lhs, rhs, out;
};

TEST(MatMul, ShapesAndBroadcastAgreeWithTheNaiveProduct) {
  const std::vector<ShapeCase> cases = {
      {"dot", {4}, {4}, {1}},
      {"vector times batch", {3}, {2, 3, 4}, {2, 4}},
      {"batch times vector", {2, 3, 4}, {4}, {2, 3}},
      {"matrices", {2, 3}, {3, 4}, {2, 4}},
      {"broadcast both ways", {2, 1, 2, 3}, {3, 3, 2}, {2, 3, 2, 2}},
  };
  for (const ShapeCase &c : cases) {
    const Tensor lhs = tensorOf<float>(c.lhs, ET::f32, iota(countOf(c.lhs)));
    const Tensor rhs = tensorOf<float>(c.rhs, ET::f32, iota(countOf(c.rhs), 0.5f));
    Tensor fout = filled(c.out, ET::f32);
    // The config output starts with no axes and no valid type, so the shape compared below can
    // only come from MatMulConfig.
    Tensor config = descriptor({}, ET::invalid);
    ASSERT_TRUE(MatMulConfig(config, lhs, rhs).succeeded) << c.what;
    ASSERT_EQ(config.getShape().vec(), c.out) << c.what;
    ASSERT_TRUE(MatMul(fout, lhs, rhs).succeeded) << c.what;
    // The expected values, matrix by matrix over the broadcast batch.
    const std::vector<float> a = readElements<float>(lhs), b = readElements<float>(rhs);
    // A rank-1 lhs counts as a single row and a rank-1 rhs as a single column. {3} times {2, 3, 4}
    // gives K = 3, M = 1, N = 4, while {2, 3, 4} times {4} gives K = 4, M = 3, N = 1.
    const long K = c.lhs.back();
    const long M = c.lhs.size() == 1 ? 1 : c.lhs[c.lhs.size() - 2];
    const long N = c.rhs.size() == 1 ? 1 : c.rhs.back();
    // What remains after dividing out the matrix extents is the number of matrices. For {2, 1, 2,
    // 3} and {3, 3, 2} that is 12 / 6 = 2 on the left and 18 / 6 = 3 on the right, against 24 / 4
    // = 6 in the output.
    const long lhsBatch = countOf(c.lhs) / (M * K), rhsBatch = countOf(c.rhs) / (K * N);
    std::vector<float> expected;
    const long batches = countOf(c.out) / (M * N);
    for (long batch = 0; batch < batches; ++batch) {
      // Batch axes here broadcast lhs [2, 1] against rhs [3]: lhs index is batch / 3.
      const long li = lhsBatch == 1 ? 0 : (rhsBatch == 1 ? batch : batch / rhsBatch);
      // With 2 lhs and 3 rhs matrices, batches 0..5 pair li 0,0,0,1,1,1 with ri 0,1,2,0,1,2. This
      // formula suits the shapes listed above, not broadcasting in general: a new case with other
      // batch axes may need its own index mapping.
      const long ri = rhsBatch == 1 ? 0 : batch % rhsBatch;
      const std::vector<float> la(a.begin() + li * M * K, a.begin() + (li + 1) * M * K);
      const std::vector<float> rb(b.begin() + ri * K * N, b.begin() + (ri + 1) * K * N);
      const std::vector<float> part = reference(la, rb, M, K, N);
      expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(readElements<float>(fout), expected) << c.what;
  }
}

// With K = 0 each element is a sum of no products, so the kernel must still overwrite the 0x5A
// prefill with zeros. With no output rows there is nothing to compare, and only success is
// required.
TEST(MatMul, EmptyContractionClearsAndEmptyOutputWritesNothing) {
  Tensor fout = filled({2, 3}, ET::f32);
  ASSERT_TRUE(MatMul(fout, filled({2, 0}, ET::f32), filled({0, 3}, ET::f32)).succeeded);
  EXPECT_EQ(readElements<float>(fout), std::vector<float>(6, 0.0f));
  Tensor empty = filled({0, 3}, ET::f32);
  ASSERT_TRUE(MatMul(empty, filled({0, 2}, ET::f32), filled({2, 3}, ET::f32)).succeeded);
}

TEST(MatMul, TransposedOutputReceivesTheValuesThroughItsView) {
  const Tensor lhs = tensorOf<float>({2, 3}, ET::f32, iota(6));
  const Tensor rhs = tensorOf<float>({3, 2}, ET::f32, iota(6, 2.0f));
  Tensor dense = filled({2, 2}, ET::f32);
  ASSERT_TRUE(MatMul(dense, lhs, rhs).succeeded);
  // A [2, 2] view with swapped strides inside a buffer of 6 floats.
  Tensor buffer = filled({6}, ET::f32);
  // Strides are in bytes: [0,0] is at 0, [1,0] at 4, [0,1] at 12 and [1,1] at 16, which are floats
  // 0, 1, 3 and 4 of the buffer. A kernel that wrote densely would put a value into float 2.
  Tensor transposed = makeView(buffer, {2, 2}, {4, 12}, 0);
  ASSERT_TRUE(MatMul(transposed, lhs, rhs).succeeded);
  EXPECT_EQ(readElements<float>(transposed), readElements<float>(dense));
  const std::vector<unsigned char> bytes = storageBytes(buffer);
  for (std::size_t i = 8; i < 12; ++i) // element 2 lies outside the view
    EXPECT_EQ(bytes[i], 0x5A);
}

// Small exact values: every loop of the 5 x 5 table must give the exact
// integer product in its output type.
template <ElementType In, ElementType Out>
void expectCell() {
  using I = ElementOf<In>;
  using O = ElementOf<Out>;
  // Row 0 gives 2 + 2 + 0 = 4 and 1 - 6 + 6 = 1, row 1 gives 8 - 5 + 0 = 3 and 4 + 15 - 12 = 7.
  // The running sums stay within -5..19, so no type of the table wraps or rounds and one expected
  // list serves all cells. Larger values would break that.
  const std::vector<int> a = {1, -2, 3, 4, 5, -6}, b = {2, 1, -1, 3, 0, 2};
  const Tensor lhs = tensorOf<I>({2, 3}, In, a);
  const Tensor rhs = tensorOf<I>({3, 2}, In, b);
  Tensor fout = filled({2, 2}, Out);
  ASSERT_TRUE(MatMul(fout, lhs, rhs).succeeded) << getElementTypeName(In) << " " << getElementTypeName(Out);
  const std::vector<int> expected = {4, 1, 3, 7};
  std::vector<O> wanted;
  for (int value : expected)
    wanted.push_back(static_cast<O>(value));
  const std::vector<O> actual = readElements<O>(fout);
  for (std::size_t i = 0; i < wanted.size(); ++i)
    EXPECT_TRUE(sameValue(wanted[i], actual[i])) << getElementTypeName(In) << " -> " << getElementTypeName(Out);
}

// Out stays fixed while the five operand types vary. The table test calls this once per output
// type, which makes 25 instantiations of expectCell.
template <ElementType Out>
void expectRow() {
  expectCell<ET::si8, Out>();
  expectCell<ET::si16, Out>();
  expectCell<ET::si32, Out>();
  expectCell<ET::f32, Out>();
  expectCell<ET::f16, Out>();
}

TEST(MatMul, EveryCellOfTheTypeTable) {
  expectRow<ET::si8>();
  expectRow<ET::si16>();
  expectRow<ET::si32>();
  expectRow<ET::f32>();
  expectRow<ET::f16>();
}

// One output element from a row of lhs and a column of rhs.
template <ElementType In, ElementType Out, typename V>
ElementOf<Out> single(const std::vector<V> &row, const std::vector<V> &column) {
  // A {1, K} by {K, 1} product has one element, built from K products in the order of the lists,
  // so a caller controls each step of the accumulation.
  const long K = static_cast<long>(row.size());
  const Tensor lhs = tensorOf<ElementOf<In>>({1, K}, In, row);
  const Tensor rhs = tensorOf<ElementOf<In>>({K, 1}, In, column);
  Tensor fout = filled({1, 1}, Out);
  // EXPECT is needed here because gtest's ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_TRUE(MatMul(fout, lhs, rhs).succeeded);
  return readElements<ElementOf<Out>>(fout)[0];
}

TEST(MatMul, ArithmeticRulesOfTheLoops) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 200 + 100 = 300 does not fit si8 and wraps modulo 256 to 44. The same operands with an si32
  // output keep 300, so the width of the output type decides, not that of the operands.
  EXPECT_EQ((single<ET::si8, ET::si8>(std::vector<int>{100, 100}, std::vector<int>{2, 1})), 44);
  EXPECT_EQ((single<ET::si8, ET::si32>(std::vector<int>{100, 100}, std::vector<int>{2, 1})), 300);
  // 65536 * 32768 is 2^31, one past the si32 maximum. The negative result shows that the product
  // wraps as a 32-bit integer before it becomes a float.
  EXPECT_EQ((single<ET::si32, ET::f32>(std::vector<int>{65536}, std::vector<int>{32768})), -2147483648.0f);
  // The fraction is dropped at each step: 1.9 adds 1, twice. Summing in float first would give 3.8
  // and then 3.
  EXPECT_EQ((single<ET::f32, ET::si8>(std::vector<float>{1.9f, 1.9f}, std::vector<float>{1, 1})), 2);
  // A NaN product counts as 0 in an integer output and does not spoil the later steps.
  EXPECT_EQ((single<ET::f32, ET::si8>(std::vector<float>{nan, 3}, std::vector<float>{1, 1})), 3);
  // Out-of-range floats saturate to 32 bits before they are narrowed. 3e9 becomes 2147483647,
  // whose low byte 0xFF is -1 as si8; -3e9 becomes -2147483648, whose low byte is 0.
  EXPECT_EQ((single<ET::f32, ET::si8>(std::vector<float>{3e9f}, std::vector<float>{1})), -1);
  EXPECT_EQ((single<ET::f32, ET::si8>(std::vector<float>{-3e9f}, std::vector<float>{1})), 0);
  // The saturated product is 2147483647 and the next step adds -1 as an integer. Adding in float
  // would lose this, since 2147483647 rounds to 2147483648 there.
  EXPECT_EQ((single<ET::f32, ET::si32>(std::vector<float>{3e9f, -1}, std::vector<float>{1, 1})), 2147483646);
  // f16 output rounds at every step: 2048 + 1 + 1 stays 2048.
  EXPECT_EQ(static_cast<float>(single<ET::f32, ET::f16>(std::vector<float>{2048, 1, 1}, std::vector<float>{1, 1, 1})),
            2048.0f);
  // The same values with an f32 output reach 2050, because the sum is kept in the output type even
  // when the operands are f16.
  EXPECT_EQ(static_cast<float>(single<ET::f16, ET::f32>(std::vector<float>{2048, 1, 1}, std::vector<float>{1, 1, 1})),
            2050.0f);
  // 65504 is the largest finite f16. 65520 lies halfway to 65536 and rounds to infinity, while
  // 65519 still rounds down to 65504.
  EXPECT_TRUE(std::isinf(static_cast<float>(single<ET::f32, ET::f16>(std::vector<float>{65520}, std::vector<float>{1}))));
  EXPECT_EQ(static_cast<float>(single<ET::f32, ET::f16>(std::vector<float>{65519}, std::vector<float>{1})), 65504.0f);
  // The element starts at +0.0: -0.0 products leave it positive.
  const float zero = single<ET::f32, ET::f32>(std::vector<float>{-0.0f, 0.0f}, std::vector<float>{1.0f, -1.0f});
  // Both products are -0.0, and +0.0 plus -0.0 is +0.0. An equality test cannot tell the two zeros
  // apart, hence signbit.
  EXPECT_FALSE(std::signbit(zero));
}

// The message is compared in full, so it also identifies which check refused the call.
struct Refusal {
  const char *what;
  Tensor fout, lhs, rhs;
  std::string message;
};

// Cases named "before" carry two faults and expect the message of the earlier check, which pins
// the order: operand types and contraction are both tested before the f64 output. Reordering
// checks in the kernel changes these messages even if each check stays correct.
TEST(MatMul, RefusalsInCheckOrderWriteNothing) {
  const std::vector<Refusal> cases = {
      {"operand types", filled({2, 2}, ET::f32), filled({2, 3}, ET::si8), filled({3, 2}, ET::si16),
       "operands tensor element type miss"},
      {"operand types before f64", filled({2, 2}, ET::f64), filled({2, 3}, ET::si8), filled({3, 2}, ET::si16),
       "operands tensor element type miss"},
      {"contraction", filled({2, 5}, ET::f32), filled({2, 3}, ET::f32), filled({4, 5}, ET::f32),
       "two operands shape miss"},
      {"contraction before f64", filled({2, 5}, ET::f64), filled({2, 3}, ET::f32), filled({4, 5}, ET::f32),
       "two operands shape miss"},
      {"fout rows", filled({3, 2}, ET::f32), filled({2, 3}, ET::f32), filled({3, 2}, ET::f32), "output shape miss"},
      {"fout lacks a batch axis", filled({2, 2}, ET::f32), filled({4, 2, 3}, ET::f32), filled({3, 2}, ET::f32),
       "output shape miss"},
      {"batch extent not 1", filled({3, 2, 2}, ET::f32), filled({2, 2, 3}, ET::f32), filled({3, 3, 2}, ET::f32),
       "operands batch shape miss"},
      {"f64 output", filled({2, 2}, ET::f64), filled({2, 3}, ET::f32), filled({3, 2}, ET::f32),
       "unknown element type: f64"},
      {"ui8 operands", filled({2, 2}, ET::f32), filled({2, 3}, ET::ui8), filled({3, 2}, ET::ui8),
       "unknown element type: ui8"},
      {"invalid lhs", filled({2, 2}, ET::f32), descriptor({2, 3}, ET::invalid), filled({3, 2}, ET::f32),
       "unknown element type: invalid"},
      {"invalid rhs", filled({2, 2}, ET::f32), filled({2, 3}, ET::f32), descriptor({3, 2}, ET::invalid),
       "unknown element type: invalid"},
      {"fout without storage", descriptor({2, 2}, ET::f32), filled({2, 3}, ET::f32), filled({3, 2}, ET::f32),
       "operands or output have no storage"},
      {"rank-0 operand", filled({2}, ET::f32), filled({}, ET::f32), filled({2}, ET::f32), "two operands shape miss"},
  };
  for (const Refusal &c : cases)
    expectRefused(c.what, c.fout, [&](Tensor &fout) { return MatMul(fout, c.lhs, c.rhs); }, c.message);
}

// Element [0,1] joins lhs row 1, 2, 3 with rhs column 0.5, 2, 4. The number after the arrow is the
// sum so far, not the product: 0.5, then 0.5 + 4 = 4.5, then 4.5 + 12 = 16.5.
TEST(MatMul, TraceLinesFollowTheRunningSumOfOneElement) {
  const Tensor lhs = tensorOf<float>({2, 3}, ET::f32, std::vector<float>{1, 2, 3, 4, 5, 6});
  const Tensor rhs = tensorOf<float>({3, 2}, ET::f32, std::vector<float>{1, 0.5f, 1, 2, 1, 4});
  Tensor plain = filled({2, 2}, ET::f32);
  ASSERT_TRUE(MatMul(plain, lhs, rhs).succeeded);
  std::string lines;
  Tensor traced = filled({2, 2}, ET::f32);
  {
    // The block bounds the lifetime of the capture and the trace point, so both are gone before
    // the loop below sets up its own.
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint point({0, 1});
    ASSERT_TRUE(MatMul(traced, lhs, rhs).succeeded);
    lines = capture.text();
  }
  EXPECT_EQ(lines, "info|fout[[0,1]] = lhs[[0,0]] * rhs[[0,1]] // 1 * 0.5 -> 0.5\n"
                   "info|fout[[0,1]] = lhs[[0,1]] * rhs[[1,1]] // 2 * 2 -> 4.5\n"
                   "info|fout[[0,1]] = lhs[[0,2]] * rhs[[2,1]] // 3 * 4 -> 16.5\n");
  // Tracing may add lines but must not change a value.
  EXPECT_EQ(readElements<float>(traced), readElements<float>(plain));
  // Points of rank 1 and 3 do not match the rank-2 output. They are ignored without a line and
  // without a failure.
  for (const std::vector<long> &point : {std::vector<long>{0}, std::vector<long>{0, 1, 0}}) {
    kxtl::test::DefaultLoggerCapture capture;
    TracePoint set(point);
    ASSERT_TRUE(MatMul(traced, lhs, rhs).succeeded);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(readElements<float>(traced), readElements<float>(plain));
  }
}

// The trace shows the wrapped si8 sum: 100 * 2 = 200 appears as -56, then -56 + 100 = 44. rhs has
// no batch axis, yet its coordinates are printed with the output's batch index 1 in front.
TEST(MatMul, IntegerTraceValuesAndBatchCoordinates) {
  const Tensor lhs = tensorOf<signed char>({2, 1, 2}, ET::si8, std::vector<int>{1, 2, 100, 100});
  const Tensor rhs = tensorOf<signed char>({2, 1}, ET::si8, std::vector<int>{2, 1});
  Tensor fout = filled({2, 1, 1}, ET::si8);
  kxtl::test::DefaultLoggerCapture capture;
  TracePoint point({1, 0, 0});
  ASSERT_TRUE(MatMul(fout, lhs, rhs).succeeded);
  EXPECT_EQ(capture.text(), "info|fout[[1,0,0]] = lhs[[1,0,0]] * rhs[[1,0,0]] // 100 * 2 -> -56\n"
                            "info|fout[[1,0,0]] = lhs[[1,0,1]] * rhs[[1,1,0]] // 100 * 1 -> 44\n");
}

} // namespace
} // namespace kxtl::native::test
