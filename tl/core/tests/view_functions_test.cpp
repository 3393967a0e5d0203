#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tensor_test_support.h"

// The free functions of the installed header that make views: a record of
// a rank past the arrays stops them before the arrays are read, and an
// index whose offset passes 64 bits gives a view without storage, as
// getSubTensor's; they read no element.
namespace kxtl {
namespace {

Tensor ofRank(std::int64_t rank) {
  Tensor tensor({2, 3}, {12, 4}, ElementType::f32, 0, nullptr);
  tensor.rank = rank;
  return tensor;
}

TEST(ViewFunctionsDeathTest, ARankPastTheArraysStops) {
  for (const std::int64_t rank : {std::int64_t{-1}, std::int64_t{12}, std::int64_t{1} << 31}) {
    SCOPED_TRACE(rank);
    const Tensor tensor = ofRank(rank);
    EXPECT_KXTL_TRAP((void)getSubTensorAlongDim(tensor, 11, 0), "rank out of range when taking a sub-tensor");
    EXPECT_KXTL_TRAP((void)broadcastView(tensor, std::vector<long>(12, 1), -1),
                     "rank out of range when broadcasting tensor");
  }
}

TEST(ViewFunctions, AnOffsetPast64BitsKeepsNoStorage) {
  std::vector<char> bytes(24, 1);
  const auto storage = std::make_shared<Storage>(bytes.data(), bytes.size(), hostDevice, 0, true, false);
  const Tensor rows({2, 3}, {long{1} << 62, 4}, ElementType::f32, 0, storage);
  for (const long index : {4L, LONG_MIN, LONG_MAX}) {
    SCOPED_TRACE(index);
    const Tensor row = getSubTensorAlongDim(rows, 0, index);
    EXPECT_EQ(row.storage, nullptr);
    EXPECT_EQ(row.getShape().vec(), (std::vector<long>{3}));
  }
  // Inside: the row's first element, as getSubTensor gives it.
  const Tensor packed({2, 3}, {12, 4}, ElementType::f32, 0, storage);
  EXPECT_EQ(getSubTensorAlongDim(packed, 0, -1).offset, 12);
  EXPECT_EQ(getSubTensorAlongDim(packed, -1, 2).offset, 8);
  EXPECT_EQ(findNonPositiveDim(packed.getShape()), packed.shape + 2);
}

} // namespace
} // namespace kxtl
