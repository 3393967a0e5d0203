// The shared view and coordinate helpers that the kernel families use.
#include <gtest/gtest.h>

#include <sstream>

#include "common/coord_text.h"
#include "common/tensor_helpers.h"
#include "common/tests/descriptor.h"
#include "common/tests/kernel_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;

TEST(TensorHelpers, TensorRefExtentsCoverTheViewedElements) {
  const Tensor dense = kxtl::test::makeIota<float>({2, 3, 4}, ET::f32);
  // Dense data has no gaps, so the extent is the plain element count, 2 * 3 * 4 = 24.
  EXPECT_EQ((dense.getRef<float, 3, true>().data.size()), 24u);
  // The one-coordinate prefix fixes axis 0 at 1, leaving a [3, 4] view that starts 1 * 12 elements
  // into the data.
  const auto row = dense.getRef<float, 2, true>(std::vector<long>{1});
  EXPECT_EQ(row.data.size(), 12u);
  EXPECT_EQ(row.data.data(), dense.getData<float>().data() + 12);
  EXPECT_EQ(row.getDim(0), 3);
  // Rows 32 bytes apart over [2, 3] f32: the extent covers the gap.
  Tensor gapped = makeTensor({2, 8}, ET::f32);
  gapped.shape[1] = 3;
  // Narrowing the shape leaves the strides alone, so the last viewed element sits at 1 * 8 + 2 =
  // 10 and the extent is 11, although only 6 elements are viewed.
  EXPECT_EQ((gapped.getRef<float, 2, true>().data.size()), 11u);
}

TEST(TensorHelpers, MakeTensorIsDenseRowMajor) {
  const Tensor tensor = makeTensor({2, 3}, ET::f16);
  // Strides are in bytes: 2 for an f16 element and 3 * 2 = 6 for a row.
  EXPECT_EQ(tensor.getStrides().vec(), (std::vector<long>{6, 2}));
  EXPECT_EQ(tensor.offset, 0);
  ASSERT_TRUE(tensor.storage);
  EXPECT_GE(tensor.storage->size, 12u);
  // A shape without axes still holds one element, hence 4 bytes for f32.
  EXPECT_EQ(makeTensor({}, ET::f32).storage->size, 4u);
}

TEST(TensorHelpers, ToInnerContiguousCopiesOnlyANonDenseLastDimension) {
  const Tensor weight = kxtl::test::makeIota<float>({4, 3, 3, 2}, ET::f32);
  // The weight's strides are 72, 24, 8 and 4 bytes. This order makes them 24, 8, 72 and 4, so the
  // outer axes are shuffled while the last stays dense, and the storage must be shared.
  const Tensor moved = weight.permute({1, 2, 0, 3});
  const Tensor kept = toInnerContiguous(moved);
  EXPECT_EQ(kept.storage, weight.storage);
  EXPECT_EQ(kept.getStrides().vec(), moved.getStrides().vec());
  // Last dimension with a stride of 8 bytes: a dense copy of the same values.
  const Tensor swapped = weight.permute({0, 1, 3, 2});
  const Tensor copy = toInnerContiguous(swapped);
  EXPECT_NE(copy.storage, weight.storage);
  EXPECT_TRUE(copy.isContiguous(0));
  // Elements are compared in the view's logical order, so the copy has to follow the swapped axes
  // and not the order in memory.
  EXPECT_EQ(test::readElements<float>(copy), test::readElements<float>(swapped));
  // A descriptor without storage must come back with its shape and still without storage, not as a
  // fresh allocation.
  const Tensor empty = test::descriptor({2, 3}, ET::f32);
  EXPECT_EQ(toInnerContiguous(empty).storage, nullptr);
  EXPECT_EQ(toInnerContiguous(empty).getShape().vec(), (std::vector<long>{2, 3}));
}

TEST(TensorHelpers, PrefixViewsAndFills) {
  const Tensor tensor = kxtl::test::makeIota<float>({2, 3, 4}, ET::f32);
  const Tensor two = prefixView<2>(tensor, {1, 2});
  EXPECT_EQ(two.getShape().vec(), std::vector<long>{4});
  EXPECT_EQ(two.offset, tensor.offset + 1 * 48 + 2 * 16);
  EXPECT_EQ(two.storage, tensor.storage);
  // The offset of 48 + 32 = 80 bytes is 20 floats, and iota values equal their element index.
  EXPECT_EQ(test::readElements<float>(two), (std::vector<float>{20, 21, 22, 23}));
  const Tensor five = kxtl::test::makeIota<float>({2, 2, 2, 3}, ET::f32);
  // Strides in elements are 12, 6 and 3 here, so the prefix starts at 12 + 0 + 3 = 15.
  EXPECT_EQ(test::readElements<float>(prefixView<3>(five, {1, 0, 1})), (std::vector<float>{15, 16, 17}));
  // A fill covers the span from the first to the last viewed element.
  Tensor row = tensor.getSubTensor(std::vector<long>{1});
  // The row shares the tensor's storage, so the fill shows when reading through the tensor:
  // elements 12 to 23 become zero and 0 to 11 must survive.
  fillZeroF32(row);
  const std::vector<float> after = test::readElements<float>(tensor);
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i], i < 12 ? static_cast<float>(i) : 0.0f) << i;
  Tensor halves = makeTensor({3}, ET::f16);
  fillF16(halves, half(1.5));
  for (half value : test::readElements<half>(halves))
    EXPECT_EQ(value.bits, half(1.5).bits);
  // Without data nothing is written.
  Tensor empty = test::descriptor({3}, ET::f32);
  // These two calls have no expectation; they pass by returning without touching the absent
  // storage.
  fillZeroF32(empty);
  fillF16(empty, half(1.0));
}

TEST(TensorHelpers, CommonDimWithComparesTheTakingPart) {
  const Tensor invalid = test::descriptor({9}, ET::invalid);
  const Tensor scalar = test::descriptor({}, ET::f32);
  struct Case {
    long axis, expected;
    Tensor a, b;
    long size;
    bool ok;
  };
  // An invalid tensor or one of rank 0 takes no part, and an expected size of -1 sets no demand.
  // So the third row takes 16 from the tensors alone, the fourth fails on 3 against 4, and the
  // fifth returns the expected 5 because neither tensor has a say.
  const std::vector<Case> cases = {
      {-1, 8, invalid, test::descriptor({1, 5, 5, 8}, ET::f32), 8, true},
      {-1, 8, invalid, test::descriptor({1, 5, 5, 7}, ET::f32), 0, false},
      {-1, -1, test::descriptor({16}, ET::f32), test::descriptor({2, 16}, ET::f32), 16, true},
      {0, -1, test::descriptor({3}, ET::f32), test::descriptor({4, 3}, ET::f32), 0, false},
      {-1, 5, scalar, invalid, 5, true},
      // An axis that the tensor does not have cannot agree.
      {-3, 2, test::descriptor({2}, ET::f32), invalid, 0, false},
  };
  for (const Case &c : cases) {
    const auto [size, ok] = commonDimWith(c.axis, c.expected, c.a, c.b);
    EXPECT_EQ(ok, c.ok) << c.axis << " " << c.expected;
    // The size is compared only on success, so the 0 in the failing rows asserts nothing.
    if (c.ok) {
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(TensorHelpers, CoordinateListsAndText) {
  EXPECT_EQ(concatLongs({1, 2}, {3}), (std::vector<long>{1, 2, 3}));
  std::vector<long> twelve;
  for (long i = 0; i < 12; ++i)
    twelve.push_back(i);
  std::ostringstream longer, ten;
  printLongArray(longer, twelve);
  // Ten elements are the boundary: exactly ten print in full, while an eleventh would bring the
  // ellipsis.
  printLongArray(ten, ude::ArrayRef<long>(twelve.data(), 10));
  EXPECT_EQ(longer.str(), "[0,1,2,3,4,5,6,7,8,9,...]");
  EXPECT_EQ(ten.str(), "[0,1,2,3,4,5,6,7,8,9]");
  EXPECT_EQ(formatCoordArray<1>({7}), "[7]");
  EXPECT_EQ(formatCoordArray<5>({0, 1, 2, 3, 4}), "[0,1,2,3,4]");
}

TEST(TensorHelpers, TracePointMatchesTheWholeConcatenation) {
  const std::vector<long> point{0, 1, 2, 3};
  EXPECT_TRUE(matchesTracePoint4(point, {0}, {1}, {2}, {3}));
  // Length counts as well as values: a point with one coordinate too many or too few is refused
  // even though the shared part agrees.
  EXPECT_FALSE(matchesTracePoint4(std::vector<long>{0, 1, 2, 3, 4}, {0}, {1}, {2}, {3}));
  EXPECT_FALSE(matchesTracePoint4(std::vector<long>{0, 1, 2}, {0}, {1}, {2}, {3}));
  EXPECT_FALSE(matchesTracePoint4(point, {0}, {1}, {9}, {3}));
  EXPECT_TRUE(matchesTracePoint3(point, {0, 1}, {2}, {3}));
  // An empty part adds nothing to the concatenation, as with the batch coordinates of a fout that
  // has no batch axes.
  EXPECT_TRUE(matchesTracePoint3(std::vector<long>{5, 6}, {}, {5}, {6}));
  EXPECT_FALSE(matchesTracePoint3(point, {0, 1}, {2}, {3, 4}));
}

} // namespace
} // namespace kxtl::native
