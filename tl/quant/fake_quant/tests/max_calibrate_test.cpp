// MaxCalibrate: extremes per tensor and per channel, the tolerance rule, the
// starting values, the symmetric form, NaN, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "kernel_support.h"
#include "kxtl/quant/kernels.h"
#include "tests/quant_test_support.h"

namespace kxtl::quant {
namespace {

using native::test::makeTensor;
using quantTest::f16Tensor;
using quantTest::f32Tensor;
using quantTest::floatElements;
using quantTest::sameDoubles;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Starting value of the maximum, 2^-126. It is what an empty f32 tensor returns, and what remains
// when the elements are negative and not within the tolerance of zero.
constexpr double smallestNormal = 1.1754943508222875e-38;
// Starting value of the minimum, returned unchanged for an empty f32 tensor. In the symmetric form
// it has the larger magnitude, so it sets both ends of the range.
constexpr double largestFinite = 3.4028234663852886e38;

struct Case {
  Tensor input;
  // Names the dimension that is kept: for {2, 3}, axis 1 gives three results, each over a column.
  // Without a value the whole tensor reduces to one rank-0 result.
  std::optional<long> axis;
  bool symmetric;
  std::vector<long> shape; // of both results
  // The maxima and the minima, flattened. In the symmetric form they become the two ends of a
  // range set by the larger magnitude.
  std::vector<double> first, second;
};

// Checks presence first, since the tensors mean nothing without it, then shape and type, then
// values. A failing ASSERT leaves only this helper, so the remaining cases in the loop still run.
void expectCase(const Case &c, const char *label) {
  const MaxCalibrateResult result = MaxCalibrate(c.input, c.axis, c.symmetric);
  ASSERT_TRUE(result.present) << label << ": " << result.message;
  EXPECT_EQ(result.message, "") << label;
  for (const Tensor *t : {&result.first, &result.second}) {
    EXPECT_EQ(std::vector<long>(t->getShape().begin(), t->getShape().end()), c.shape) << label;
    // Per-channel results are f32 even for an f16 input, while whole-tensor results keep the input
    // type.
    EXPECT_EQ(t->type, c.axis ? ElementType::f32 : c.input.type) << label;
  }
  // Some cases expect NaN, which a plain vector comparison would never find equal.
  EXPECT_TRUE(sameDoubles(floatElements(result.first), c.first)) << label;
  EXPECT_TRUE(sameDoubles(floatElements(result.second), c.second)) << label;
}

TEST(MaxCalibrate, WorkedExamples) {
  const Tensor table = f32Tensor({2, 3}, {1, -2, 3, 0.5, 4, -7});
  // The tolerance explains the odd rows. -1e-8 lies within 2^-23 of the starting maximum and
  // replaces it, while -3 does not. For 0.5 + 2^-24 followed by 0.5 the gap is 2^-24, so the later
  // 0.5 becomes both maximum and minimum. In the symmetric case {-1, 0.5} the magnitude is 1,
  // giving 1 - 2^-23 and -1.
  const Case cases[] = {
      {table, std::nullopt, false, {}, {4}, {-7}},
      {table, 1, false, {3}, {1, 4, 3}, {0.5, -2, -7}},
      {table, -1, false, {3}, {1, 4, 3}, {0.5, -2, -7}},
      {table, 0, false, {2}, {3, 4}, {-2, -7}},
      {table, -2, false, {2}, {3, 4}, {-2, -7}},
      // The maximum starts at the smallest normal; within 2^-23 the later wins.
      {f32Tensor({2, 2}, {-3, -5, -3, -3}), std::nullopt, false, {}, {smallestNormal}, {-5}},
      {f32Tensor({1}, {-1e-8}), std::nullopt, false, {}, {static_cast<double>(-1e-8f)}, {static_cast<double>(-1e-8f)}},
      {f32Tensor({2}, {0.5 + std::ldexp(1.0, -24), 0.5}), std::nullopt, false, {}, {0.5}, {0.5}},
      {f32Tensor({2}, {0.5, 0.5 + std::ldexp(1.0, -24)}), std::nullopt, false, {}, {0.5 + std::ldexp(1.0, -24)},
       {0.5 + std::ldexp(1.0, -24)}},
      {f32Tensor({2}, {-1, 0.5}), std::nullopt, true, {}, {1 - std::ldexp(1.0, -23)}, {-1}},
      {f32Tensor({2, 0}, {}), std::nullopt, false, {}, {smallestNormal}, {largestFinite}},
      {f32Tensor({2, 0}, {}), std::nullopt, true, {}, {largestFinite}, {-largestFinite}},
      {f32Tensor({0, 2}, {}), 0, false, {0}, {}, {}},
      // NaN resets both accumulators; only a last NaN survives.
      {f32Tensor({2, 2}, {1, 2, 3, nan}), std::nullopt, false, {}, {nan}, {nan}},
      {f32Tensor({3}, {5, nan, 1}), std::nullopt, false, {}, {1}, {1}},
      // 3 - 2^-23 lies halfway between two floats and rounds to even, 3.
      {f32Tensor({2}, {nan, 3}), std::nullopt, true, {}, {3}, {-3}},
      // A rank-1 input per channel: each element is its own range.
      {f32Tensor({3}, {-2, 0.5, 7}), 0, true, {3}, {-2, 0.5, 7}, {-2, 0.5, 7}},
      // f16 keeps its type without an axis and is widened per channel.
      {f16Tensor({2, 2}, {1.5, -2, 0.25, 3}), std::nullopt, false, {}, {3}, {-2}},
      {f16Tensor({2, 2}, {-3, -5, -3, -3}), std::nullopt, false, {}, {std::ldexp(1.0, -14)}, {-5}},
      {f16Tensor({2, 2}, {1.5, -2, 0.25, 3}), 0, false, {2}, {1.5, 3}, {-2, 0.25}},
      {f16Tensor({2, 2}, {1.5, -2, 0.25, 3}), 1, true, {2}, {1.5, 3}, {-1.5, -3}},
      {f16Tensor({3}, {0.1, -0.2, 7}), 0, false, {3}, {0.0999755859375, -0.199951171875, 7},
       {0.0999755859375, -0.199951171875, 7}},
  };
  // Zero-based position in cases, used as the label that identifies a failing row.
  int index = 0;
  for (const Case &c : cases)
    expectCase(c, std::to_string(index++).c_str());
}

// The f16 symmetric maximum is m - 2^-23 in f32, then narrowed to f16.
TEST(MaxCalibrate, SymmetricHalf) {
  const MaxCalibrateResult result = MaxCalibrate(f16Tensor({2}, {-1, 0.5}), std::nullopt, true);
  ASSERT_TRUE(result.present);
  EXPECT_EQ(result.first.type, ElementType::f16);
  // Just below 1 binary16 steps by 2^-11, so 1 - 2^-23 rounds back to 1.0, whereas the f32 case
  // keeps the difference.
  EXPECT_EQ(floatElements(result.first), (std::vector<double>{1.0}));
  EXPECT_EQ(floatElements(result.second), (std::vector<double>{-1.0}));
}

TEST(MaxCalibrate, StridedInput) {
  const Tensor base = f32Tensor({2, 4}, {9, 1, 9, -6, 9, 2, 9, 3});
  // Byte strides 16 and 8 from offset 4 pick {1, -6} and {2, 3}. The 9s between them exceed the
  // real maximum, so reading one by mistake would change the result.
  const Tensor view = test::makeView(base, {2, 2}, {16, 8}, 4);
  const MaxCalibrateResult whole = MaxCalibrate(view, std::nullopt, false);
  ASSERT_TRUE(whole.present);
  EXPECT_EQ(floatElements(whole.first), (std::vector<double>{3}));
  EXPECT_EQ(floatElements(whole.second), (std::vector<double>{-6}));
  const MaxCalibrateResult channels = MaxCalibrate(view, 1, false);
  ASSERT_TRUE(channels.present);
  // Along axis 1 the channels are the view's columns, {1, 2} and {-6, 3}.
  EXPECT_EQ(floatElements(channels.first), (std::vector<double>{2, 3}));
  EXPECT_EQ(floatElements(channels.second), (std::vector<double>{1, -6}));
}

// A rank-0 input bypasses the calibration: -4 is not turned into a symmetric range, and si8,
// refused at higher ranks, is accepted. Both results refer to the input's storage at the same
// offset.
TEST(MaxCalibrate, RankZeroComesBackAsItIs) {
  const Tensor scalars[] = {f32Tensor({}, {-4}), makeTensor<signed char>({}, ElementType::si8, {5})};
  for (const Tensor &scalar : scalars) {
    const MaxCalibrateResult result = MaxCalibrate(scalar, std::nullopt, true);
    ASSERT_TRUE(result.present);
    for (const Tensor *t : {&result.first, &result.second}) {
      EXPECT_EQ(t->storage, scalar.storage);
      EXPECT_EQ(t->rank, 0);
      EXPECT_EQ(t->type, scalar.type);
      EXPECT_EQ(t->offset, scalar.offset);
    }
  }
}

TEST(MaxCalibrate, RefusesWithAMessage) {
  const Tensor table = f32Tensor({2, 3}, {1, -2, 3, 0.5, 4, -7});
  const Tensor ints = makeTensor<signed char>({2, 2}, ElementType::si8, {1, 2, 3, 4});
  // Complete apart from its storage, so the storage message is the one that must come back, with
  // and without an axis.
  Tensor bare;
  bare.rank = 1;
  bare.shape[0] = 3;
  bare.strides[0] = 4;
  bare.type = ElementType::f32;
  struct Refusal {
    // Points at tensors declared in the test body, which outlive the table.
    const Tensor *input;
    std::optional<long> axis;
    std::string message;
  };
  const Tensor scalar = f32Tensor({}, {1});
  const Tensor intRow = makeTensor<signed char>({2}, ElementType::si8, {1, 2});
  // For rank 2 the valid axes run from -2 to 1, so 2 and -3 are the first values outside. A rank-0
  // tensor has no valid axis and is refused when one is given. The si8 row shows that rank 1 per
  // channel still checks the type, although each element is its own range.
  const Refusal refusals[] = {
      {&table, 2, "Axis 2 out of range for a tensor of rank 2"},
      {&table, -3, "Axis -3 out of range for a tensor of rank 2"},
      {&scalar, 0, "Axis 0 out of range for a tensor of rank 0"},
      {&ints, std::nullopt, "unknown element type: si8"},
      {&ints, 0, "unknown element type: si8"},
      {&intRow, 0, "unknown element type: si8"},
      {&bare, std::nullopt, "tensor must have storage"},
      {&bare, 0, "tensor must have storage"},
  };
  for (const Refusal &r : refusals) {
    const MaxCalibrateResult result = MaxCalibrate(*r.input, r.axis, false);
    // A refusal needs both signs: no result present, and the exact message.
    EXPECT_FALSE(result.present) << r.message;
    EXPECT_EQ(result.message, r.message);
  }
}

} // namespace
} // namespace kxtl::quant
