// Softmax along the innermost axis that is not 1: checks in order, rows in
// their vector and scalar parts, and agreement with the reference.
#include <gtest/gtest.h>

#include <random>

#include "kxtl/context.h"
#include "kxtl/native/norm.h"
#include "kxtl/qvx/unary.h"
#include "log_capture.h"
#include "qvx_unary_support.h"
#include "shape_size.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace softmax_cases {

// SoftmaxImpl is called directly, and the exact message tells which check refused the call, since
// several cases break more than one rule.
TEST(QvxSoftmax, RefusalsInCheckOrder) {
  struct Case {
    const char *label;
    Tensor out;
    Tensor in;
    long axis;
    std::string message;
  };
  const ElementType f32t = ElementType::f32;
  // An invalid type on either side gets past the type comparison and is refused by a later check
  // with its own message; a rank-0 output likewise gets past the first shape comparison. The axis
  // is measured against the input's rank: axis 1 is in range for the {1, 1} input although the
  // output has rank 0. The last row has 2^31 elements, one more than a signed 32-bit count can
  // hold.
  std::vector<Case> cases = {
      {"shapes differ", zeros({2, 3}, f32t), zeros({3, 2}, f32t), -1, "shape mismatch"},
      {"types differ", zeros({3}, f32t), zeros({3}, ElementType::f16), 0, "type mismatch"},
      {"axis beyond the rank", zeros({2, 3}, f32t), zeros({2, 3}, f32t), 2,
       "Softmax axis 2 is out of range for rank 2"},
      {"axis below the rank", zeros({2, 3}, f32t), zeros({2, 3}, f32t), -3,
       "Softmax axis -3 is out of range for rank 2"},
      {"rank 0", zeros({}, f32t), zeros({}, f32t), 0, "Softmax axis 0 is out of range for rank 0"},
      {"not the last dimension", zeros({4, 5, 2}, f32t), zeros({4, 5, 2}, f32t), 1,
       "Softmax only support last dim now, but given: 1"},
      {"named as given", zeros({4, 5, 2}, f32t), zeros({4, 5, 2}, f32t), -2,
       "Softmax only support last dim now, but given: -2"},
      {"f16 both", zeros({3}, ElementType::f16), zeros({3}, ElementType::f16), 0,
       "Softmax only support float now, but given: f16"},
      {"untyped input", zeros({3}, f32t), withoutStorage({3}, ElementType::invalid), 0,
       "Softmax only support float now, but given: invalid"},
      {"untyped output", withoutStorage({3}, ElementType::invalid), zeros({3}, f32t), 0,
       "output element type is invalid"},
      {"rank-0 output", zeros({}, f32t), zeros({1, 1}, f32t), 1, "output shape differs from input"},
      {"output without storage", withoutStorage({2, 3}, f32t), zeros({2, 3}, f32t), 1, "output has no storage"},
      {"row beyond 32 bits", hugeView({1L << 31}, f32t), hugeView({1L << 31}, f32t), 0,
       "softmax row has too many elements"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before the call, so that a refusal which had already written part of the output would
    // show.
    const std::vector<unsigned char> before = storageBytes(c.out);
    const LogicalResult result = SoftmaxImpl(c.out, c.in, c.axis);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(c.out), before);
  }
}

// Uses EXPECT because a gtest ASSERT cannot return from a function with a result; after a failed
// call the caller still gets a vector of the full size.
std::vector<float> softmax(std::vector<long> shape, const std::vector<float> &in, long axis) {
  Tensor out = zeros(shape, ElementType::f32);
  const LogicalResult result = SoftmaxImpl(out, f32(shape, in), axis);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<float>(out);
}

TEST(QvxSoftmax, RowsInTheirVectorAndScalarParts) {
  const float third = 1.0f / 3.0f;
  // Rows of three are shorter than the four lanes, so they exercise the scalar part alone; the row
  // of eight below is two full vectors with no remainder.
  EXPECT_EQ(softmax({2, 3}, {0, 0, 0, 0, 0, 0}, -1), std::vector<float>(6, third));
  EXPECT_EQ(softmax({1, 8}, std::vector<float>(8, 0.0f), 1), std::vector<float>(8, 0.125f));
  EXPECT_EQ(softmax({1, 1}, {42.0f}, 1), std::vector<float>{1.0f});
  // [3, 1] along axis 0: one row of three.
  EXPECT_EQ(softmax({3, 1}, {0, 0, 0}, 0), std::vector<float>(3, third));
  // Trailing extent 1 is accepted: four rows of five.
  const std::vector<float> rows = softmax({4, 5, 1}, std::vector<float>(20, 1.0f), 1);
  // The row length is 5, not 20: each element is 1/5, where a softmax over all the elements would
  // give 0.05.
  EXPECT_EQ(rows, std::vector<float>(20, 0.2f));
  // A row of five: four lanes, then one element through the library and a
  // division: the two parts may differ in the last bit only.
  const std::vector<float> five = softmax({5}, {1, 2, 3, 4, 5}, 0);
  // Summed in double, so that the tolerance covers the error of the kernel and not that of the
  // addition.
  double total = 0;
  for (float v : five)
    total += v;
  EXPECT_NEAR(total, 1.0, 1e-6);
  EXPECT_LT(five[0], five[1]);
}

// The bad value sits within the first four lanes, yet the fifth element, computed apart, must be
// NaN too. For infinity this is stricter than dividing plain exponentials, where a finite element
// over an infinite sum would give 0.
TEST(QvxSoftmax, NaNOrInfinityMakesTheRowNaN) {
  for (const std::vector<float> &row : {std::vector<float>{1, nan, 2, 3, 4}, std::vector<float>{1, 2, inf, 3, 4}}) {
    const std::vector<float> got = softmax({5}, row, 0);
    for (float v : got)
      EXPECT_TRUE(std::isnan(v));
  }
}

// Covers no rows at all and five rows of no elements; both must succeed rather than be refused.
TEST(QvxSoftmax, EmptyRowsWriteNothing) {
  for (std::vector<long> shape : {std::vector<long>{0, 5}, std::vector<long>{5, 0}}) {
    Tensor out = zeros(shape, ElementType::f32);
    EXPECT_TRUE(SoftmaxImpl(out, zeros(shape, ElementType::f32), 1).succeeded);
  }
}

// ProdSize multiplies the extents from the first index up to but excluding the second: 3 * 4 = 12
// for 1 to 3, and the empty product 1 for 2 to 2. An end past the rank or a start after the end
// gives -1. The capture must exist before these calls to receive their log lines.
TEST(QvxSoftmax, BadBoundsOfTheSizeHelperAreLogged) {
  host::LogCapture log;
  EXPECT_EQ(ProdSize({2, 3}, 1, 3), -1);
  EXPECT_EQ(ProdSize({2, 3}, 2, 1), -1);
  EXPECT_TRUE(log.has(LogLevel::debug, "Prodsize index error"));
  EXPECT_EQ(ProdSize({2, 3, 4}, 1, 3), 12);
  EXPECT_EQ(ProdSize({2, 3, 4}, 2, 2), 1);
  EXPECT_EQ(NumElements({}), 1);
  EXPECT_EQ(NumElements({2, 3, 4}), 24);
}

TEST(QvxSoftmax, AgreesWithTheReferenceThroughViews) {
  std::mt19937 random(74104);
  std::uniform_real_distribution<float> values(-8.0f, 8.0f);
  // Eleven columns make two vectors of four and three scalar elements per row, so both parts are
  // compared with the reference.
  std::vector<float> data(3 * 11);
  for (float &v : data)
    v = values(random);
  const Tensor in = f32({3, 11}, data);
  Tensor fastOut = zeros({3, 11}, ElementType::f32);
  Tensor referenceOut = zeros({3, 11}, ElementType::f32);
  ASSERT_TRUE(qvx::Softmax(fastOut, in, -1).succeeded);
  ASSERT_TRUE(native::Softmax(referenceOut, in, -1).succeeded);
  const std::vector<float> fast = readElements<float>(fastOut);
  const std::vector<float> reference = readElements<float>(referenceOut);
  // The two exponentials may round differently, hence a tolerance of 4 units in the last place
  // instead of equality.
  for (std::size_t i = 0; i < fast.size(); ++i)
    EXPECT_LE(ulpDistance(fast[i], reference[i]), 4) << i;
  // The same rows through a transposed output view.
  Tensor buffer = zeros({11, 3}, ElementType::f32);
  // The view has shape [3, 11] and strides of 4 and 12 bytes, so neighbours in a row lie three
  // floats apart in the buffer. Values must still equal the packed result exactly: the output
  // layout may not affect the arithmetic.
  Tensor view = transposedView(buffer);
  ASSERT_TRUE(SoftmaxImpl(view, in, 1).succeeded);
  EXPECT_EQ(readElements<float>(view), fast);
}

} // namespace softmax_cases
} // namespace kxtl::qvx::test
