// The sumin broadcast test, the broadcast view and the two-axis contiguity
// the post-processing kernels prepare their sumin with.
#include <gtest/gtest.h>

#include "tae_common.h"
#include "tae_test_support.h"

namespace {

using namespace taetest;
using kxtl::m30::tae::canBroadcastTo;
using kxtl::m30::tae::prepareSumin;
using kxtl::m30::tae::toInner2Contiguous;

TEST(TaeHelpers, CanBroadcastTo) {
  struct Case {
    std::vector<long> shape, target;
    bool expected;
  } const cases[] = {
      {{1, 4}, {2, 3, 4}, true},     {{4}, {4, 1}, false},       {{3, 1}, {3, 5}, true},
      {{1, 2, 3, 4}, {2, 3, 4}, false}, {{}, {2, 3}, true},       {{2, 3}, {2, 3}, true},
      {{5, 3}, {2, 3}, false},       {{2, 1}, {2, 0}, true},
  };
  for (const Case &c : cases) {
    const Tensor t = si32(c.shape, {});
    EXPECT_EQ(canBroadcastTo(t, c.target.data(), static_cast<long>(c.target.size())), c.expected)
        << kxtl::formatDims(c.shape) << " to " << kxtl::formatDims(c.target);
  }
}

TEST(TaeHelpers, BroadcastViewTakesStrideZeroWhereSizesDiffer) {
  const Tensor t = si32({1, 4}, {1, 2, 3, 4});
  const std::vector<long> target{2, 3, 4};
  const Tensor view = kxtl::broadcastView(t, target, -1);
  EXPECT_EQ(view.getShape(), (ude::ArrayRef<long>(target)));
  EXPECT_EQ(view.getStrides(), (ude::ArrayRef<long>(std::vector<long>{0, 0, 4})));
  EXPECT_EQ(view.storage, t.storage);
}

TEST(TaeHelpers, SuminPreparation) {
  const Tensor fout = si32({2, 2, 3, 4}, {});
  // Broadcast along the channel axis: a dense copy repeating the values.
  const Tensor perChannel = si32({4}, {1, 2, 3, 4});
  const Tensor dense = prepareSumin(perChannel, fout);
  EXPECT_NE(dense.storage, perChannel.storage);
  EXPECT_TRUE(dense.isContiguous(0));
  EXPECT_EQ(valuesOf<std::int32_t>(dense).size(), 48u);
  EXPECT_EQ(valuesOf<std::int32_t>(dense)[47], 4);
  // Broadcast along an outer axis only: a view with stride 0 there.
  const Tensor outer = si32({1, 2, 3, 4}, {});
  const Tensor view = prepareSumin(outer, fout);
  EXPECT_EQ(view.storage, outer.storage);
  EXPECT_EQ(view.shape[0], 2);
  EXPECT_EQ(view.strides[0], 0);
  // A sumin that does not broadcast stays as it is.
  const Tensor other = si32({3}, {});
  EXPECT_EQ(prepareSumin(other, fout).getShape(), other.getShape());
}

TEST(TaeHelpers, ToInner2ContiguousCopiesOnlyWhenItMust) {
  const Tensor packed = si32({2, 3, 4}, {});
  EXPECT_EQ(toInner2Contiguous(packed).storage, packed.storage);
  // Dense in the two innermost axes, strided outside them: no copy.
  const Tensor outerStrided({2, 3, 4}, {96, 16, 4}, kxtl::ElementType::si32, 0, si32({4, 3, 4}, {}).storage);
  EXPECT_EQ(toInner2Contiguous(outerStrided).storage, outerStrided.storage);
  const Tensor rowStrided({2, 3, 4}, {96, 32, 4}, kxtl::ElementType::si32, 0, si32({2, 6, 4}, {}).storage);
  const Tensor copy = toInner2Contiguous(rowStrided);
  EXPECT_NE(copy.storage, rowStrided.storage);
  EXPECT_TRUE(copy.isContiguous(0));
  const Tensor none = absent();
  EXPECT_EQ(toInner2Contiguous(none).storage, nullptr);
}

} // namespace
