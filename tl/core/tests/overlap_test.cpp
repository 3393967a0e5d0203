#include <gtest/gtest.h>

#include <vector>

#include "tensor_test_support.h"

namespace kxtl {
namespace {

TEST(IsOverlapped, TableOfCases) {
  struct Case {
    std::vector<long> shape, strides;
    bool overlapped;
  };
  const std::vector<Case> cases = {
      {{}, {}, false},
      {{1, 1, 1}, {0, -4, 7}, false},
      {{2, 3}, {12, 4}, false},
      {{3, 2}, {4, 12}, false},
      {{2, 3}, {8, 4}, true},
      {{2, 2}, {4, 4}, true},
      {{4}, {0}, false},
      {{2, 3}, {0, 4}, false},
      {{3}, {-4}, true},
      {{2, 3}, {10, 4}, false},
      {{3, 1, 2}, {8, 100, 4}, false},
      {{2, 3, 4}, {48, 16, 4}, false},
      {{2, 3, 4}, {48, 12, 4}, true},
  };
  const Tensor base = test::makeIota<float>({1}, ElementType::f32);
  for (const Case &c : cases)
    EXPECT_EQ(test::makeView(base, c.shape, c.strides, 0).isOverlapped(), c.overlapped)
        << test::makeView(base, c.shape, c.strides, 0);
}

} // namespace
} // namespace kxtl
