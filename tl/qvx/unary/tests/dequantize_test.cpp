// Dcast and Dequantize: the two ways of subtracting the zero point, strided
// walks, per-axis scales, checks in order, and agreement with the reference.
#include <gtest/gtest.h>

#include <random>

#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/unary.h"
#include "qvx_unary_support.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace dequantize_cases {

// One fixture row: a single scale and zero point for the whole input, with one expected result for
// each input element. The type is text, compared by content below.
struct NumpyCase {
  const char *type;
  double scale;
  long zero;
  std::vector<long> input;
  // Results as f32 bit patterns, so the comparison is exact and not within a tolerance.
  std::vector<std::uint32_t> expected;
};

// (f32(q) - f32(zero point)) * f32(scale).
const std::vector<NumpyCase> numpyCases = {
#define KXTL_DEQUANTIZE_F32_CASES
#include "common/tests/fixtures/f32_fixture.inc"
#undef KXTL_DEQUANTIZE_F32_CASES
};

// Lets the tests write every integer input as long values. A type other than si8 or si16 is stored
// as 32-bit integers, so only si8, si16 and si32 may be passed, with values that fit the type.
Tensor integers(ElementType type, std::vector<long> shape, const std::vector<long> &values) {
  if (type == ElementType::si8)
    return makeTensor<signed char>(shape, type, std::vector<signed char>(values.begin(), values.end()));
  if (type == ElementType::si16)
    return makeTensor<short>(shape, type, std::vector<short>(values.begin(), values.end()));
  return makeTensor<int>(shape, type, std::vector<int>(values.begin(), values.end()));
}

// Calls DcastImpl directly, so a refusal fails the test instead of going to the reference. The
// output is a dense f32 tensor of the input's shape. Callers pass axis 0 in per-tensor mode even
// for a rank-0 input, which has no axis; that call must succeed.
std::vector<float> dcast(const Tensor &in, const std::vector<double> &scales, const std::vector<long> &zeroPoints,
                         bool perAxis, long axis) {
  Tensor out = zeros(in.getShape().vec(), ElementType::f32);
  const LogicalResult result = DcastImpl(out, in, scales, zeroPoints, perAxis, axis);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<float>(out);
}

TEST(QvxDequantize, DenseSingleScaleMatchesNumpy) {
  std::size_t checked = 0;
  for (const NumpyCase &c : numpyCases) {
    // The order of subtracting and converting matters only for si32. si8 and si16 values are exact
    // in f32, but 16777217 is not: with zero point 1, integers give 16777216, while converting
    // first rounds to 16777216 and then gives 16777215.
    if (std::string(c.type) == "si32")
      continue; // si32 subtracts in 32-bit integers first; below
    SCOPED_TRACE(c.type);
    const long n = static_cast<long>(c.input.size());
    const std::vector<float> got =
        dcast(integers(std::string(c.type) == "si8" ? ElementType::si8 : ElementType::si16, {n}, c.input), {c.scale},
              {c.zero}, false, 0);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(bitsOf(got[i]), c.expected[i]) << i;
    ++checked;
  }
  // Without this the test would pass with no comparison made if the fixture were empty or held
  // si32 rows alone.
  EXPECT_GT(checked, 0u);
}

TEST(QvxDequantize, WorkedExamples) {
  EXPECT_EQ(dcast(integers(ElementType::si8, {3}, {-128, 0, 127}), {0.5}, {0}, false, 0),
            (std::vector<float>{-64.0f, 0.0f, 63.5f}));
  // With zero point 10 the differences are -138, -10 and 117. The first is already outside si8, so
  // the subtraction cannot be done in the input's own type.
  EXPECT_EQ(dcast(integers(ElementType::si8, {3}, {-128, 0, 127}), {0.5}, {10}, false, 0),
            (std::vector<float>{-69.0f, -5.0f, 58.5f}));
  // The si32 difference wraps in 32 bits.
  EXPECT_EQ(dcast(integers(ElementType::si32, {1}, {2147483647}), {1.0}, {-1}, false, 0),
            std::vector<float>{-2147483648.0f});
  // si16 per axis: (q - zero point c) * scale c, for axis 1 and -1.
  const Tensor grid = integers(ElementType::si16, {2, 3}, {1, 2, 3, 4, 5, 6});
  // Column c uses pair c: the first row gives (1 - 0) * 1, (2 - 1) * 2, (3 - 2) * 4, and the
  // second gives 4, (5 - 1) * 2 = 8 and (6 - 2) * 4 = 16.
  const std::vector<float> expected = {1, 2, 4, 4, 8, 16};
  EXPECT_EQ(dcast(grid, {1, 2, 4}, {0, 1, 2}, true, 1), expected);
  EXPECT_EQ(dcast(grid, {1, 2, 4}, {0, 1, 2}, true, -1), expected);
  // Along axis 0 there is one pair per row, so two are needed: the first row is (q - 1) * 1 and
  // the second is q * 2.
  EXPECT_EQ(dcast(grid, {1, 2}, {1, 0}, true, 0), (std::vector<float>{0, 1, 2, 8, 10, 12}));
  // si32 per tensor over 13 elements (8, 4 and 1), and per last axis.
  std::vector<long> thirteen;
  std::vector<float> scaled;
  for (long i = 0; i < 13; ++i) {
    thirteen.push_back(i * 1000 - 6000);
    // The expected value also subtracts in integers before converting. The numbers are small and
    // 0.25 is a power of two, so each is exact: the first is -6003 * 0.25 = -1500.75.
    scaled.push_back(static_cast<float>(i * 1000 - 6000 - 3) * 0.25f);
  }
  EXPECT_EQ(dcast(integers(ElementType::si32, {13}, thirteen), {0.25}, {3}, false, 0), scaled);
  // With every input equal to 10, only the column's own pair tells the results apart: each row
  // must read 10, 18, 24, 28, 30.
  std::vector<long> rows(15, 10);
  std::vector<float> byColumn;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c)
      byColumn.push_back(static_cast<float>(10 - c) * static_cast<float>(c + 1));
  EXPECT_EQ(dcast(integers(ElementType::si32, {3, 5}, rows), {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, true, 1), byColumn);
  // Rank 0: one element.
  EXPECT_EQ(dcast(integers(ElementType::si8, {}, {-3}), {2.0}, {1}, false, 0), std::vector<float>{-8.0f});
}

TEST(QvxDequantize, StridedViewsInPlace) {
  // Every other element of an si32 [2, 6] buffer: rows of 3 with 8-byte steps.
  const Tensor buffer = integers(ElementType::si32, {2, 6}, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
  // Strides are in bytes: 24 steps over a whole row of six 4-byte elements, and 8 steps over every
  // second one, so the view reads 1, 2, 3 and 4, 5, 6.
  const Tensor in = makeView(buffer, {2, 3}, {24, 8}, 0);
  Tensor outBuffer = zeros({2, 6}, ElementType::f32);
  // The 4-byte offset puts the results in the odd places of each row, leaving the even ones to
  // show a write that ignored the strides.
  Tensor out = makeView(outBuffer, {2, 3}, {24, 8}, 4);
  // Both modes write to the same view, the second over the first. Per tensor gives (q - 1) * 2;
  // per axis gives (q - 1) * 1 for the first row and q * 10 for the second.
  for (bool perAxis : {false, true}) {
    ASSERT_TRUE(DcastImpl(out, in, perAxis ? std::vector<double>{1, 10} : std::vector<double>{2},
                          perAxis ? std::vector<long>{1, 0} : std::vector<long>{1}, perAxis, 0)
                    .succeeded);
    EXPECT_EQ(readElements<float>(out),
              perAxis ? (std::vector<float>{0, 1, 2, 40, 50, 60}) : (std::vector<float>{0, 2, 4, 6, 8, 10}));
    // The skipped elements stay as they were.
    EXPECT_EQ(readElements<float>(outBuffer)[0], 0.0f);
  }
  // Equal adjacent strides pass the order test.
  const Tensor repeated = makeView(integers(ElementType::si8, {3}, {5, 7, 9}), {2, 2}, {1, 1}, 0);
  // With both strides 1, element (r, c) of the input view is byte r + c, so the 7 is read twice,
  // at the end of the first row and the start of the second.
  Tensor fromRepeated = zeros({2, 2}, ElementType::f32);
  ASSERT_TRUE(DcastImpl(fromRepeated, repeated, {1}, {0}, false, 0).succeeded);
  EXPECT_EQ(readElements<float>(fromRepeated), (std::vector<float>{5, 7, 7, 9}));
}

// As the cases go down the list, each passes the checks of those before it. The first also has f16
// on both sides, which later checks refuse, so its message proves that shapes are compared first.
TEST(QvxDequantize, RefusalsInCheckOrder) {
  struct Case {
    const char *label;
    Tensor out;
    Tensor in;
    std::vector<double> scales;
    // Inside the struct this name hides the helper zeros; the initialisers below are outside it
    // and still call the helper.
    std::vector<long> zeros;
    bool perAxis;
    long axis;
    std::string message;
  };
  const ElementType f32t = ElementType::f32;
  const Tensor grid = integers(ElementType::si8, {2, 3}, {1, 2, 3, 4, 5, 6});
  // The strides rise from 4 to 8, so the input is refused for its layout, although its shape, type
  // and scale are all acceptable.
  const Tensor transposed = makeView(integers(ElementType::si32, {3, 2}, {1, 2, 3, 4, 5, 6}), {2, 3}, {4, 8}, 0);
  // For rank 2 the valid axes run from -2 to 1, so -3 is the first one out of range. The rank-0
  // output gets past the first shape check beside an input of shape {1} and is refused only by the
  // later, exact comparison, even though both hold one element.
  std::vector<Case> cases = {
      {"shapes differ",
       zeros({3, 2}, ElementType::f16),
       zeros({2, 3}, ElementType::f16),
       {1},
       {0},
       false,
       0,
       "Invalid tensor shape, input and output must have same shape"},
      {"ui8 input",
       zeros({3}, f32t),
       zeros({3}, ElementType::ui8),
       {1},
       {0},
       false,
       0,
       "Input only support si8, si16, si32 now"},
      {"f16 output", zeros({2, 3}, ElementType::f16), grid, {1}, {0}, false, 0, "Output only support f32"},
      {"counts differ", zeros({2, 3}, f32t), grid, {1, 2}, {0}, false, 0, "Scale and zero point size mismatch"},
      {"axis beyond the rank",
       zeros({2, 3}, f32t),
       grid,
       {1, 2},
       {0, 0},
       true,
       -3,
       "axis -3 is out of range for rank 2"},
      {"two scales for axis 1",
       zeros({2, 3}, f32t),
       grid,
       {1, 2},
       {0, 0},
       true,
       1,
       "Scale number must be 3 of fout axis 1"},
      {"two pairs per tensor",
       zeros({2, 3}, f32t),
       grid,
       {1, 2},
       {0, 0},
       false,
       0,
       "Scale number must be 1 in per tensor mode"},
      {"transposed input",
       zeros({2, 3}, f32t),
       transposed,
       {1},
       {0},
       false,
       0,
       "Input stride is not strictly in descending order"},
      {"transposed output",
       transposedView(zeros({3, 2}, f32t)),
       grid,
       {1},
       {0},
       false,
       0,
       "Output stride is not strictly in descending order"},
      {"rank-0 output",
       zeros({}, f32t),
       integers(ElementType::si16, {1}, {1}),
       {1},
       {0},
       false,
       0,
       "output shape differs from input"},
      {"output without storage", withoutStorage({2, 3}, f32t), grid, {1}, {0}, false, 0, "output has no storage"},
      {"si32 beyond 32 bits",
       hugeView({1L << 32}, f32t),
       hugeView({1L << 32}, ElementType::si32),
       {1},
       {0},
       false,
       0,
       "input has too many elements"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before the call to prove that a refused conversion wrote nothing to the output.
    const std::vector<unsigned char> before = storageBytes(c.out);
    const LogicalResult result = DcastImpl(c.out, c.in, c.scales, c.zeros, c.perAxis, c.axis);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(c.out), before);
  }
}

TEST(QvxDequantize, DcastAndDequantizeAgreeWithTheReference) {
  std::mt19937 random(74107);
  std::uniform_int_distribution<long> values(-30000, 30000);
  for (ElementType type : {ElementType::si8, ElementType::si16, ElementType::si32}) {
    SCOPED_TRACE(getElementTypeName(type));
    std::vector<long> data(4 * 9);
    // The remainder keeps the sign of the dividend, so si8 values fall between -127 and 127. The
    // full range of 30000 either way fits si16 without wrapping.
    for (long &v : data)
      v = type == ElementType::si8 ? values(random) % 128 : values(random);
    const Tensor in = integers(type, {4, 9}, data);
    // Four pairs, one for each row along axis 0. 0.37 and 0.01 have no exact f32 form, so a
    // different order of rounding would show in the bytes; the zero points include a negative one
    // and 0.
    const std::vector<double> scales = {0.37, 1.5, 0.01, 2.0};
    const std::vector<long> zeroPoints = {3, -7, 0, 11};
    // Per-tensor mode accepts exactly one pair, so the first of the four is used alone there.
    for (auto [perAxis, axis] : {std::pair{false, 0L}, std::pair{true, 0L}}) {
      const std::vector<double> s = perAxis ? scales : std::vector<double>{scales[0]};
      const std::vector<long> z = perAxis ? zeroPoints : std::vector<long>{zeroPoints[0]};
      Tensor fast = zeros({4, 9}, ElementType::f32);
      Tensor second = zeros({4, 9}, ElementType::f32);
      Tensor reference = zeros({4, 9}, ElementType::f32);
      ASSERT_TRUE(qvx::Dcast(fast, in, s, z, perAxis, axis).succeeded);
      ASSERT_TRUE(qvx::Dequantize(second, in, s, z, perAxis, axis).succeeded);
      // One reference answers for both entries, so three outputs are compared, byte for byte.
      ASSERT_TRUE(quant::Dcast(reference, in, s, z, perAxis, axis).succeeded);
      EXPECT_EQ(storageBytes(fast), storageBytes(second));
      EXPECT_EQ(storageBytes(fast), storageBytes(reference));
    }
  }
}

} // namespace dequantize_cases
} // namespace kxtl::qvx::test
