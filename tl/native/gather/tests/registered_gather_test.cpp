// The index kernels and Filter as a host reaches them: by name through the
// reference library, config first for the outputs, then the kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

TEST(RegisteredGatherKernels, IndexKernelsByName) {
  struct Case {
    const char *name;
    HostArray index;
    long attribute;
    // Expected values follow from fin's rows {0, 1, 2} and {3, 4, 5}. IndexSelect reads index -2
    // as -2 + 2 = row 0; GatherElements picks columns 2, 0 of row 0 and 1, 1 of row 1; GatherND
    // takes each index row as a position, so {1, 2} gives 5.
    std::vector<float> expected;
  };
  // fin [2, 3] = 0 .. 5.
  const std::vector<Case> cases = {
      {"native::IndexSelect", HostArray::of<int>(ET::si32, {2}, {1, -2}), 0, {3, 4, 5, 0, 1, 2}},
      {"native::GatherElements", HostArray::of<int>(ET::si32, {2, 2}, {2, 0, 1, 1}), 1, {2, 0, 4, 4}},
      {"native::GatherND", HostArray::of<long>(ET::si64, {2, 2}, {1, 2, 0, 1}), 0, {5, 1}},
  };
  for (Case c : cases) {
    HostArray fin = HostArray::of<float>(ET::f32, {2, 3}, {0, 1, 2, 3, 4, 5});
    const HostArray out = host::runRegistered(c.name, {fin.value(), c.index.value(), host::int64(c.attribute)});
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
}

TEST(RegisteredGatherKernels, FilterByName) {
  const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), "native::Filter");
  // Asserted, not expected, because kernel is dereferenced below.
  ASSERT_NE(kernel, nullptr);
  // [1, 2, 2]: the maxima 3 and 1 of channels 0-1; threshold 2 keeps one.
  HostArray fin = HostArray::of<float>(ET::f32, {1, 2, 2}, {3, 0, 1, 0.5f});
  HostArray outputs[4];
  // The descriptors start untyped, with rank 0 and no data, but point at the shape and stride
  // arrays of outputs, so extents the config writes are read back from there.
  host::Value values[4];
  for (int i = 0; i < 4; ++i)
    values[i] = host::descriptor(ET::invalid, 0, outputs[i].shape, outputs[i].strides, nullptr, 0);
  host::Value finValue = fin.value(), begin = host::int64(0), end = host::int64(2), threshold = host::float64(2.0);
  const std::vector<host::Value *> inputs = {&finValue, &begin, &end, &threshold};
  const host::Result config = host::invokeConfig(*kernel, {&values[0], &values[1], &values[2], &values[3]}, inputs);
  ASSERT_TRUE(config.success) << config.message;
  // The config bounds each first dimension by the positions; the host
  // allocates the bound.
  for (int i = 0; i < 4; ++i) {
    outputs[i].type = static_cast<ET>(values[i].payload[ude::descriptor::elementType]);
    outputs[i].rank = static_cast<std::int64_t>(values[i].payload[ude::descriptor::rank]);
    // labs turns a bound reported as a negative extent, say -2, into a size to allocate.
    for (std::int64_t d = 0; d < outputs[i].rank; ++d)
      outputs[i].shape[d] = std::labs(outputs[i].shape[d]);
    // Type, rank and shape must be set before this; value() then replaces the descriptor that had
    // no data.
    outputs[i].allocate();
    values[i] = outputs[i].value();
  }
  const host::Result run = host::invokeImpl(*kernel, {&values[0], &values[1], &values[2], &values[3]}, inputs);
  ASSERT_TRUE(run.success) << run.message;
  // The buffers are sized for both positions but one is kept, so only element 0 is compared.
  EXPECT_EQ(outputs[0].elements<float>()[0], 3.0f);
  EXPECT_EQ(outputs[1].elements<std::int16_t>()[0], 0);
  EXPECT_EQ(values[0].payload[ude::descriptor::rank], 1u);
}

} // namespace
} // namespace kxtl::native
