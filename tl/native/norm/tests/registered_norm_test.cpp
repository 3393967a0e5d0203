// The softmax family and the normalisations as a host reaches them: by name
// through the reference library, config first, then the kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host_run.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;
using host::HostArray;

// Runs each kernel by its registered name on small f32 arrays whose results can be worked out by
// hand. The arrays are wrapped as host values, put in the order the named entry takes its
// arguments, and passed to host::runRegistered, which returns the output array. The test then
// checks that output's element type and values, so a swapped argument or wrong name shows up here.
HostArray values(std::vector<long> shape, const std::vector<float> &elements) {
  return HostArray::of<float>(ET::f32, std::move(shape), elements);
}

TEST(RegisteredNorms, ConfigThenKernelByName) {
  struct Case {
    const char *name;
    std::vector<host::Value> inputs;
    std::vector<float> expected;
  };
  HostArray pairs = values({2, 2}, {1, 1, 3, 3});
  HostArray tail = values({2, 2}, {1, 3, 2, 2});
  // Row means are 2 and 7 and deviations 1 and 2, so both rows normalise to -1, 1; weight and bias
  // then give -1 * 2 + 0.5 = -1.5 and 1 * 3 - 1 = 2.
  HostArray rows = values({2, 2}, {1, 3, 5, 9});
  HostArray weight = values({1, 2}, {2, 3});
  HostArray bias = values({1, 2}, {0.5f, -1});
  // With eps 1 the first channel's 3 gives (3 - 1) / sqrt(3 + 1) = 1, then 1 * 2 + 0.5 = 2.5. The
  // second channel has variance 0, so eps alone keeps its divisor at 1.
  HostArray channels = values({2, 2}, {3, 5, 1, -1});
  HostArray mean = values({2}, {1, 0});
  HostArray var = values({2}, {3, 0});
  HostArray scale = values({2}, {2, 1});
  HostArray shift = values({2}, {0.5f, 0});
  // The 2-norm is sqrt(9 + 16) = 5, giving 0.6 and 0.8.
  HostArray cube = values({1, 1, 2}, {3, 4});
  HostArray square = values({1, 4}, {3, -3, 3, -3});
  HostArray square4 = values({1, 4}, {2, 3, 4, 5});
  const std::vector<long> last = {-1};
  const auto axes = host::array(host::TypeTag::Int64Array, last);
  const float logHalf = -std::log(2.0f);
  const std::vector<Case> cases = {
      {"native::Softmax", {pairs.value(), host::int64(-1)}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"native::LogSoftmax", {pairs.value(), host::int64(1)}, {logHalf, logHalf, logHalf, logHalf}},
      {"native::SoftmaxTail", {tail.value(), host::int64(-1)}, {0.25f, 0.75f, 0.5f, 0.5f}},
      {"native::LayerNorm", {rows.value(), weight.value(), bias.value(), axes, host::float32(0)}, {-1.5f, 2, -1.5f, 2}},
      {"native::LayerNormNoAffine", {rows.value(), axes, host::float32(0)}, {-1, 1, -1, 1}},
      {"native::BatchNormChannelLast",
       {channels.value(), mean.value(), var.value(), scale.value(), shift.value(), host::float32(1)},
       {2.5f, 5, 0.5f, -1}},
      {"native::BatchNormChannelLastNoAffine",
       {channels.value(), mean.value(), var.value(), host::float32(1)},
       {1, 5, 0, -1}},
      {"native::LpNormalize", {cube.value(), host::float32(2), host::int64(-1), host::float32(0)}, {0.6f, 0.8f}},
      {"native::RmsNorm", {square.value(), square4.value(), axes, host::float32(0)}, {2, -3, 4, -5}},
      {"native::RmsNormNoAffine", {square.value(), axes, host::float32(0)}, {1, -1, 1, -1}},
  };
  for (const Case &c : cases) {
    const HostArray out = host::runRegistered(c.name, c.inputs);
    EXPECT_EQ(out.type, ET::f32) << c.name;
    expectSameFloats(c.expected, out.elements<float>(), c.name);
  }
}

} // namespace
} // namespace kxtl::native::test
