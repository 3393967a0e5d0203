#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tensor_test_support.h"

// An extent below 0 is a shape still unknown: over bytes it describes no
// elements to convert, and a cast of it stops as the other members stop on
// a record they cannot use, rather than returning a tensor of that extent
// without data. Without bytes it is a shape, cast as a shape.
namespace kxtl {
namespace {

TEST(CastNegativeExtentDeathTest, OverBytesStops) {
  std::vector<char> bytes(64, 1);
  const auto storage = std::make_shared<Storage>(bytes.data(), bytes.size(), hostDevice, 0, true, false);
  const struct {
    std::vector<long> shape, strides;
    const char *stop;
  } cases[] = {
      {{-1}, {4}, "The tensor's extent -1 at axis 0 is below 0 when casting tensor"},
      {{-4}, {4}, "The tensor's extent -4 at axis 0 is below 0 when casting tensor"},
      {{LONG_MIN}, {4}, "The tensor's extent -9223372036854775808 at axis 0 is below 0 when casting tensor"},
      {{2, -3}, {12, 4}, "The tensor's extent -3 at axis 1 is below 0 when casting tensor"},
  };
  for (const auto &given : cases) {
    SCOPED_TRACE(given.stop);
    const Tensor view(given.shape, given.strides, ElementType::f32, 0, storage);
    EXPECT_KXTL_TRAP((void)view.cast(ElementType::f16), given.stop);
  }
}

TEST(CastNegativeExtent, WithoutBytesIsAShape) {
  const Tensor shape({-1, 3}, {12, 4}, ElementType::f32, 0, nullptr);
  const Tensor cast = shape.cast(ElementType::f16);
  EXPECT_EQ(cast.type, ElementType::f16);
  EXPECT_EQ(cast.getShape().vec(), (std::vector<long>{-1, 3}));
  EXPECT_FALSE(cast.hasData());
}

} // namespace
} // namespace kxtl
