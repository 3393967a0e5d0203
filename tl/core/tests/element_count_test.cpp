// Counts over host extents: the bound on a tensor's elements, products of
// dynamic extents' magnitudes and the coordinates of a walk over outer axes.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "kxtl/element_count.h"

namespace kxtl {
namespace {

constexpr long big = std::numeric_limits<long>::max();
constexpr long least = std::numeric_limits<long>::min();
constexpr long e20 = long{1} << 20;

TEST(ElementCount, AdmissibleUpToTheLibrarysBound) {
  struct Case {
    std::vector<long> shape;
    bool admitted;
  };
  const Case cases[] = {
      {{}, true},
      {{e20, e20}, true},       // exactly the bound
      {{e20 + 1, e20}, false},  // past it, within 64 bits
      {{e20 << 20, e20}, false}, // 2^60
      {{big, big}, false},      // past 64 bits
      {{big, big, 0}, true},    // no elements at all
      {{-3, big}, true},
  };
  for (const Case &row : cases)
    EXPECT_EQ(elementCountAdmissible(row.shape), row.admitted) << ::testing::PrintToString(row.shape);
}

TEST(ElementCount, MagnitudeProductOfDynamicExtents) {
  struct Case {
    std::vector<long> extents;
    std::optional<std::int64_t> product;
  };
  const Case cases[] = {
      {{}, 1},
      {{-2, 3, -4}, 24},
      {{-big, 1}, big},
      {{least}, std::nullopt},    // no positive twin
      {{least, 0}, std::nullopt}, // refused even beside an empty extent
      {{long{1} << 32, -(long{1} << 32)}, std::nullopt},
  };
  for (const Case &row : cases)
    EXPECT_EQ(checkedMagnitudeProduct(row.extents), row.product) << ::testing::PrintToString(row.extents);
}

TEST(ElementCount, OuterWalkVisitsNothingOfAnEmptyShape) {
  struct Case {
    std::vector<long> shape;
    std::size_t outerRank;
    std::int64_t count;
  };
  const Case cases[] = {
      {{2, 3, 4}, 2, 6},
      {{2, 3, 4}, 0, 1},
      {{}, 0, 1},
      {{e20 << 20, 0}, 1, 0},        // 2^40 empty rows
      {{e20 << 20, e20 << 20, 0}, 2, 0}, // outer extents past 64 bits, no elements
      {{3, -1, 5}, 1, 0},
      {{big, big, 1}, 1, 0}, // past 64 bits: no stored tensor
  };
  for (const Case &row : cases)
    EXPECT_EQ(outerWalkCount(row.shape, row.outerRank), row.count) << ::testing::PrintToString(row.shape);
}

} // namespace
} // namespace kxtl
