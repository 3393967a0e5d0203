/*
 * Checks stride arithmetic against worked tables and shared index cases. Packed strides are built
 * from a shape and element size, an index is divided back into coordinates by such strides, and
 * neighbouring dimensions are merged into groups. The unit follows the strides: element size 1
 * counts elements, 4 counts bytes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kxtl/strides.h"
#include "index_cases.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::StridesCase;
using test::coordCases;
using test::stridesCases;

TEST(GetStrides, TableOfCases) {
  // Strides build from the last dimension: for {2, 3, 4} they are 4, 4*4 = 16, 16*3 = 48. A size
  // of 0 zeroes the strides before it.
  const std::vector<StridesCase> cases = {
      {{2, 3, 4}, 4, {48, 16, 4}}, {{5}, 2, {2}}, {{}, 4, {}}, {{2, 0, 3}, 4, {0, 12, 4}}, {{2, 3}, 1, {3, 1}},
      // Strides past 64 bits hold at the largest value.
      {{1L << 40, 1L << 40, 1L << 40}, 4, {std::numeric_limits<long>::max(), 1L << 42, 4}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(getStrides(c.shape, c.elementSize), c.strides);
}

TEST(GetStrides, AgreesWithNumpy) {
  for (const auto &c : stridesCases)
    EXPECT_EQ(getStrides(c.shape, c.elementSize), c.strides);
}

TEST(GetCoord, TableOfCases) {
  // Each stride divides what the previous one left: 23/12 = 1 rest 11, 11/4 = 2 rest 3, 3/1 = 3.
  EXPECT_EQ(getCoord(23, {2, 3, 4}, {12, 4, 1}), (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(getCoord(0, {2, 3, 4}, {12, 4, 1}), (std::vector<long>{0, 0, 0}));
  // A zero stride must not be divided by; its coordinate is 0 and the whole index passes on.
  EXPECT_EQ(getCoord(5, {9, 9}, {0, 1}), (std::vector<long>{0, 5}));
  EXPECT_EQ(getCoord(7, {}, {}), (std::vector<long>{}));
  // Byte strides for a byte index.
  EXPECT_EQ(getCoord(92, {2, 3, 4}, {48, 16, 4}), (std::vector<long>{1, 2, 3}));
}

TEST(GetCoord, AgreesWithNumpyUnravelIndex) {
  for (const auto &c : coordCases)
    EXPECT_EQ(getCoord(c.index, c.shape, getStrides(c.shape, 1)), c.coord) << c.index;
}

TEST(Optimize, TableOfCases) {
  struct Case {
    std::vector<long> shape, strides;
    long elementSize;
    std::vector<long> sizes, groupStrides;
  };
  // A dimension joins the next group when its stride equals that group's size times stride. With
  // {96, 16, 4}, 16 = 4*4 merges into 12 elements, but 96 is not 12*4, so 2 stays apart. Size-1
  // dimensions drop out whatever their stride.
  const std::vector<Case> cases = {
      {{2, 3, 4}, {48, 16, 4}, 4, {24}, {4}},
      {{4, 1, 6}, {24, 7, 4}, 4, {24}, {4}},
      {{3, 4}, {32, 4}, 4, {3, 4}, {32, 4}},
      {{2, 3}, {4, 8}, 4, {2, 3}, {4, 8}},
      {{6}, {8}, 4, {6}, {8}},
      {{1, 1}, {5, 9}, 4, {}, {}},
      {{}, {}, 4, {1}, {4}},
      {{2, 3, 4}, {96, 16, 4}, 4, {2, 12}, {96, 4}},
      // Zero strides over 2^80 elements: groups stay within 64 bits.
      {{1L << 40, 1L << 40}, {0, 0}, 4, {1L << 40, 1L << 40}, {0, 0}},
  };
  for (const auto &c : cases) {
    const auto [sizes, groupStrides] = optimize(c.shape, c.strides, c.elementSize);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(groupStrides, c.groupStrides);
  }
}

TEST(IsContiguous, TableOfCases) {
  struct Case {
    std::vector<long> shape, strides;
    long fromDim;
    bool contiguous;
  };
  // Only dimensions from fromDim on count, so a stride of 100 before it is ignored. -1 means the
  // last dimension, -7 checks the whole shape, and a start past the rank leaves nothing to fail.
  const std::vector<Case> cases = {
      {{2, 3}, {12, 4}, 0, true},      {{2, 3}, {4, 8}, 0, false},  {{2, 1, 3}, {12, 999, 4}, 0, true},
      {{3}, {8}, 0, false},            {{2, 3}, {100, 4}, 1, true}, {{2, 3}, {100, 4}, -1, true},
      {{2, 3}, {100, 4}, 0, false},    {{}, {}, 0, true},           {{1}, {77}, 0, true},
      {{2, 3}, {4, 8}, 2, true},       {{2, 3}, {4, 8}, 5, true},   {{2, 3}, {12, 4}, -7, true},
      {{2, 3}, {4, 8}, -7, false},     {{1L << 40, 1L << 40}, {0, 0}, 0, false},
  };
  const Tensor base = test::makeIota<float>({1}, ElementType::f32);
  for (const auto &c : cases)
    EXPECT_EQ(test::makeView(base, c.shape, c.strides, 0).isContiguous(c.fromDim), c.contiguous)
        << test::makeView(base, c.shape, c.strides, 0) << " from " << c.fromDim;
}

TEST(IsScalar, RankZeroOnly) {
  const Tensor base = test::makeIota<float>({1}, ElementType::f32);
  EXPECT_TRUE(test::makeView(base, {}, {}, 0).isScalar());
  EXPECT_FALSE(base.isScalar());
  EXPECT_TRUE(base.isContiguous(0));
}

} // namespace
} // namespace kxtl
