// Linear, LinearNoBias and Correlation as a host reaches them: by name
// through the reference library, config first for the output, then the kernel.
#include <gtest/gtest.h>

#include <vector>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

TEST(RegisteredLinearKernels, RunByName) {
  HostArray fin = HostArray::of<float>(ET::f32, {2, 3}, {1, 2, 3, -1, 0.5f, 2});
  HostArray weight = HostArray::of<float>(ET::f32, {2, 3}, {1, 0, -1, 0.25f, 2, 1});
  HostArray bias = HostArray::of<float>(ET::f32, {2}, {0.5f, -1});
  const HostArray linear = host::runRegistered("native::Linear", {fin.value(), weight.value(), bias.value()});
  EXPECT_EQ(linear.elements<float>(), (std::vector<float>{-1.5f, 6.25f, -2.5f, 1.75f}));
  const HostArray noBias = host::runRegistered("native::LinearNoBias", {fin.value(), weight.value()});
  EXPECT_EQ(noBias.elements<float>(), (std::vector<float>{-2, 7.25f, -3, 2.75f}));
}

TEST(RegisteredLinearKernels, CorrelationByName) {
  // [1, 2, 2, 1] maps; K 1, pad 1, strides 1, maxDisplacement 1: the config
  // gives [1, 2, 2, 9]; pixel (0, 0) compares with its 3 x 3 neighbours.
  HostArray fin = HostArray::of<float>(ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4});
  const HostArray out = host::runRegistered(
      "native::Correlation", {fin.value(), fin.value(), host::int64(1), host::int64(1), host::int64(1),
                              host::int64(1), host::int64(1), host::boolean(true)});
  ASSERT_EQ(out.rank, 4);
  EXPECT_EQ(out.shape[3], 9);
  const std::vector<float> values = out.elements<float>();
  ASSERT_EQ(values.size(), 36u);
  EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 9), (std::vector<float>{0, 0, 0, 0, 1, 2, 0, 3, 4}));
}

} // namespace
} // namespace kxtl::native
