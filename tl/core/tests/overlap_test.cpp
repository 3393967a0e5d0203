#include <gtest/gtest.h>

#include <limits>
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

TEST(MayShareBytes, TableOfCases) {
  struct Case {
    const char *label;
    std::vector<long> shape, strides;
    std::int64_t offset;
    bool shares;
  };
  // Against the f32 view [2] at byte 16 of a 64-byte storage, bytes 16-23.
  const std::vector<Case> cases = {
      {"the same view", {2}, {4}, 16, true},
      {"ends where it begins", {4}, {4}, 0, false},
      {"its last element's last byte", {5}, {4}, 0, true},
      {"begins where it ends", {2}, {4}, 24, false},
      {"its first byte inside", {1}, {4}, 20, true},
      {"around it, negative stride", {3}, {-12}, 40, true},
      {"broadcast over it", {1000}, {0}, 20, true},
      {"interleaved rows", {2, 2}, {32, 4}, 0, true},
      {"no elements", {0, 2}, {4, 4}, 16, false},
  };
  const Tensor base = test::makeIota<float>({16}, ElementType::f32);
  const Tensor view = test::makeView(base, {2}, {4}, 16);
  for (const Case &c : cases) {
    const Tensor other = test::makeView(base, c.shape, c.strides, c.offset);
    EXPECT_EQ(view.mayShareBytes(other), c.shares) << c.label;
    EXPECT_EQ(other.mayShareBytes(view), c.shares) << c.label;
  }
  // Two storages over one buffer meet; separate buffers, or a view without
  // storage, do not.
  const Tensor wrapped({2}, {4}, ElementType::f32, 20,
                       Storage::createExternal(ude::MutableArrayRef<char>(static_cast<char *>(base.storage->data), 64),
                                               hostDevice, 0));
  EXPECT_TRUE(view.mayShareBytes(wrapped));
  EXPECT_FALSE(view.mayShareBytes(test::makeIota<float>({16}, ElementType::f32)));
  EXPECT_FALSE(view.mayShareBytes(Tensor({2}, {4}, ElementType::f32, 16, nullptr)));
  // A reach past 64 bits is not compared.
  EXPECT_FALSE(view.mayShareBytes(test::makeView(base, {3}, {std::numeric_limits<long>::max()}, 0)));
}

} // namespace
} // namespace kxtl
