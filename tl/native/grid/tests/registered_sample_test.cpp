// The sampling kernels as a host reaches them: by name through the
// reference library, config first, then the kernel.
#include <gtest/gtest.h>

#include <vector>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

TEST(RegisteredSamples, FourKernelsByName) {
  struct Case {
    const char *name;
    bool grid;
    std::vector<float> coords;
    std::vector<float> expected;
  };
  // fin [1, 2, 2, 1] = 1, 2, 3, 4; one output pixel; border padding.
  const std::vector<Case> cases = {
      {"native::GridSample2dBilinearNHWC", true, {0, 0}, {2.5f}},
      {"native::GridSample2dNearestNHWC", true, {-0.6f, 0.6f}, {3}},
      {"native::Warp2dBilinear", false, {0.5f, 0.5f}, {2.5f}},
      {"native::Warp2dNearest", false, {0.4f, 0.6f}, {3}},
  };
  for (const Case &c : cases) {
    HostArray fin = HostArray::of<float>(ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4});
    HostArray coords = HostArray::of<float>(ET::f32, {1, 1, 1, 2}, c.coords);
    std::vector<host::Value> inputs = {fin.value(), coords.value(), host::boolean(true)};
    if (c.grid)
      inputs.push_back(host::boolean(false));
    inputs.push_back(host::float64(0.0));
    const HostArray out = host::runRegistered(c.name, inputs);
    EXPECT_EQ(out.rank, 4) << c.name;
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
}

} // namespace
} // namespace kxtl::native
