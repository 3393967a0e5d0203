// LRN: the window of channels i - size/2 .. i + size/2 - 1, alpha divided by
// size itself, rows of any rank, and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "kxtl/native/norm.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

std::vector<float> lrn(const Tensor &fin, long size, float alpha, float beta, float bias) {
  Tensor fout = zeros(fin.type, fin.getShape().vec());
  const LogicalResult result = LRN(fout, fin, size, alpha, beta, bias);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

TEST(LRN, WindowCases) {
  struct Case {
    const char *label;
    std::vector<float> row;
    long size;
    std::vector<float> expected;
  };
  // alpha = size, beta 1, bias 0: each element over the plain sum of the
  // squares in its window.
  const std::vector<Case> cases = {
      {"size 2: channels i - 1 and i", {1, 2, 3}, 2, {1, 2.0f / 5, 3.0f / 13}},
      {"size 3: the same window", {1, 2, 3}, 3, {1, 2.0f / 5, 3.0f / 13}},
      {"size 4: channels i - 2 .. i + 1", {1, 2, 3, 4}, 4, {1.0f / 5, 2.0f / 14, 3.0f / 30, 4.0f / 29}},
      {"size 5: the same window", {1, 2, 3, 4}, 5, {1.0f / 5, 2.0f / 14, 3.0f / 30, 4.0f / 29}},
      {"size at least twice the row", {1, 2}, 4, {1.0f / 5, 2.0f / 5}},
  };
  for (const Case &c : cases)
    expectSameFloats(c.expected,
                     lrn(f32({static_cast<long>(c.row.size())}, c.row), c.size, static_cast<float>(c.size), 1, 0),
                     c.label);
  // Size 1: an empty window, x / powf(bias, beta).
  expectSameFloats({3, -4}, lrn(f32({2}, {3, -4}), 1, 5, 0.75f, 1), "size 1, bias 1");
  expectSameFloats({3 / std::pow(2.0f, 0.75f), -4 / std::pow(2.0f, 0.75f)}, lrn(f32({2}, {3, -4}), 1, 5, 0.75f, 2),
                   "size 1, bias 2");
  // alpha is divided by size, not by the clipped window: size 2 and 3 differ.
  EXPECT_NE(lrn(f32({2}, {1, 2}), 2, 1, 1, 1), lrn(f32({2}, {1, 2}), 3, 1, 1, 1));
}

TEST(LRN, RowsStridesAndF16) {
  // A [1, 2, 1, 3] input: each of the two rows on its own.
  const std::vector<float> rows = lrn(f32({1, 2, 1, 3}, {1, 2, 3, 1, 2, 3}), 2, 2, 1, 0);
  expectSameFloats({1, 2.0f / 5, 3.0f / 13, 1, 2.0f / 5, 3.0f / 13}, rows);
  Tensor spaced = spacedTensor(ET::f32, {2, 3}, 42.0f);
  {
    // A trace point changes nothing.
    TracePoint point({0, 1});
    kxtl::test::DefaultLoggerCapture capture;
    ASSERT_TRUE(LRN(spaced, f32({2, 3}, {1, 2, 3, 1, 2, 3}), 2, 2, 1, 0).succeeded);
    EXPECT_EQ(capture.text(), "");
  }
  expectSameFloats(rows, valuesOf(spaced));
  EXPECT_EQ(static_cast<const float *>(spaced.storage->data)[1], 42.0f);
  // f16: binary32 throughout, the quotient rounded once.
  expectSameFloats({1, static_cast<float>(half(2.0f / 5)), static_cast<float>(half(3.0f / 13))},
                   lrn(f16({3}, {1, 2, 3}), 2, 2, 1, 0));
}

// fout an element or a row after fin in fin's buffer, in fin's Storage or a
// second one over it: each channel reads its neighbours' squares, so the
// result must be what separate buffers give.
TEST(LRN, OutputOverTheInputGivesTheSeparateBufferResult) {
  const std::vector<float> values = {1, -2, 3, 4, -5, 6, 0.5f, 2, -1, 7, 3, -4};
  for (long shift : {1L, 3L}) {
    for (bool secondStorage : {false, true}) {
      const std::string what = "shift " + std::to_string(shift) + (secondStorage ? " second Storage" : "");
      const Tensor whole = f32({12}, values);
      const Tensor fin = kxtl::test::makeView(whole, {2, 3}, {12, 4}, 0);
      Tensor separate = zeros(ET::f32, {2, 3});
      ASSERT_TRUE(LRN(separate, makeContiguousCopy(fin), 3, 2, 0.75f, 1).succeeded) << what;
      Tensor fout = kxtl::test::makeView(whole, {2, 3}, {12, 4}, shift * 4);
      if (secondStorage)
        fout = kxtl::test::overOwnStorage(fout);
      const LogicalResult result = LRN(fout, fin, 3, 2, 0.75f, 1);
      ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
      expectSameFloats(valuesOf(separate), valuesOf(fout), what);
    }
  }
}

TEST(LRN, Refusals) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    long size;
    std::string message;
  };
  const Tensor fin = f32({2, 3}, std::vector<float>(6, 1));
  const Tensor out = zeros(ET::f32, {2, 3});
  const std::vector<Case> cases = {
      {"shapes differ", zeros(ET::f32, {3, 2}), fin, 2, "input and output shape miss"},
      {"integer fin", zeros(ET::si8, {2, 3}), zeros(ET::si8, {2, 3}), 2, "fin should be float32 or float16"},
      {"types differ", zeros(ET::f16, {2, 3}), fin, 2, "input and output type miss"},
      // No window: the running sums would be read before their start.
      {"size 0", out, fin, 0, "size must be at least 1, got 0"},
      {"negative size", out, fin, -3, "size must be at least 1, got -3"},
      {"fout never typed", descriptor({2, 3}, ET::invalid), fin, 2, "unknown element type: invalid"},
      {"fin of rank 0", out, f32({}, {1}), 2, "input and output shape miss"},
      {"fin without storage", out, descriptor({2, 3}, ET::f32), 2, "fin has no data"},
  };
  for (const Case &c : cases) {
    expectRefused(c.fout, c.label, c.message, [&](Tensor &fout) { return LRN(fout, c.fin, c.size, 1, 0.75f, 1); });
  }
}

} // namespace
} // namespace kxtl::native::test
