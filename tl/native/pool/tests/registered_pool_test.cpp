// The pooling kernels as a host reaches them: by name through the reference
// library, config first, then the kernel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

// The value views the list, which must outlive it.
host::Value longs(const std::vector<long> &values) { return host::array(host::TypeTag::Int64Array, values); }

// With p = 1 the Lp pooling is a plain sum of magnitudes: 3 + 6 = 9, 3 + 6 + 9 = 18, 6 + 9 = 15.
// The averages are those sums divided by 3, so padded places count in the divisor: 9 / 3 = 3 and
// 15 / 3 = 5.
TEST(RegisteredPools, WindowPoolsByName) {
  struct Case {
    const char *name;
    bool withExponent;
    std::vector<float> expected;
  };
  // fin [1, 3, 1] = 3, 6, 9; kernel 3, pad 1 on both sides.
  const std::vector<Case> cases = {
      {"native::MaxPool", false, {6, 9, 9}},
      {"native::AvgPool", false, {3, 6, 5}},
      {"native::LpPoolChannelLast", true, {9, 18, 15}},
  };
  for (const Case &c : cases) {
    HostArray fin = HostArray::of<float>(ET::f32, {1, 3, 1}, {3, 6, 9});
    // These lists must stay alive until runRegistered returns, since the inputs view them.
    const std::vector<long> kernel = {3}, stride = {1}, pad = {1, 1}, dilation = {1};
    std::vector<host::Value> inputs = {fin.value(), longs(kernel), longs(stride), longs(pad), longs(dilation)};
    // Arguments are matched by position: the exponent belongs between dilation and the closing
    // flag, so it has to be pushed before that flag.
    if (c.withExponent)
      inputs.push_back(host::float32(1.0f));
    inputs.push_back(host::boolean(false));
    const HostArray out = host::runRegistered(c.name, inputs);
    EXPECT_EQ(out.rank, 3) << c.name;
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
}

// The kernel has two outputs, so the steps are done by hand: empty descriptors, config,
// allocation, then the kernel itself.
TEST(RegisteredPools, MaxPoolWithIndicesByName) {
  const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), "native::MaxPoolWithIndicesChannelLast");
  ASSERT_NE(kernel, nullptr);
  HostArray input = HostArray::of<float>(ET::f32, {1, 4, 1}, {2, 7, 1, 3});
  HostArray outputs[2];
  host::Value values[2];
  // No type, rank or data yet. The descriptors point at the shape and strides arrays of outputs,
  // so the config can write the extents straight into them.
  for (int i = 0; i < 2; ++i)
    values[i] = host::descriptor(ET::invalid, 0, outputs[i].shape, outputs[i].strides, nullptr, 0);
  const std::vector<long> two = {2}, zeros = {0, 0}, one = {1};
  host::Value in = input.value(), kernelSize = longs(two), stride = longs(two), pad = longs(zeros),
              dilation = longs(one), ceil = host::boolean(false);
  const std::vector<host::Value *> inputs = {&in, &kernelSize, &stride, &pad, &dilation, &ceil};
  const host::Result config = host::invokeConfig(*kernel, {&values[0], &values[1]}, inputs);
  ASSERT_TRUE(config.success) << config.message;
  for (int i = 0; i < 2; ++i) {
    // Type and rank live in the descriptor's payload and must be copied back before allocate can
    // size the buffer. value() then makes a new descriptor that includes the data.
    outputs[i].type = static_cast<ET>(values[i].payload[ude::descriptor::elementType]);
    outputs[i].rank = static_cast<std::int64_t>(values[i].payload[ude::descriptor::rank]);
    outputs[i].allocate();
    values[i] = outputs[i].value();
  }
  const host::Result run = host::invokeImpl(*kernel, {&values[0], &values[1]}, inputs);
  ASSERT_TRUE(run.success) << run.message;
  // The windows are {2, 7} and {1, 3}. Their maxima 7 and 3 sit at positions 1 and 3 of the input,
  // which the second output reports.
  EXPECT_EQ(outputs[0].elements<float>(), (std::vector<float>{7, 3}));
  // Checked before the elements are read as long, which would misread any other type.
  ASSERT_EQ(outputs[1].type, ET::si64);
  EXPECT_EQ(outputs[1].elements<long>(), (std::vector<long>{1, 3}));
}

TEST(RegisteredPools, BevPoolV2ByName) {
  // Two points of two channels pooled into cell 1 of two.
  HostArray tensors[] = {HostArray::of<float>(ET::f32, {1, 1, 1, 2}, {1, 2}),
                         HostArray::of<float>(ET::f32, {1, 1, 2, 2}, {1, 2, 3, 4}),
                         HostArray::of<int>(ET::si32, {2}, {0, 1}),
                         HostArray::of<int>(ET::si32, {2}, {0, 1}),
                         HostArray::of<int>(ET::si32, {2}, {1, 1}),
                         HostArray::of<int>(ET::si32, {1}, {0}),
                         HostArray::of<int>(ET::si32, {1}, {2})};
  std::vector<host::Value> inputs;
  // The order of the array is the kernel's argument order, with the shape list following the
  // tensors.
  for (HostArray &tensor : tensors)
    inputs.push_back(tensor.value());
  const std::vector<long> shape = {2, 2};
  inputs.push_back(longs(shape));
  const HostArray out = host::runRegistered("native::BevPoolV2", inputs);
  // Cell 1 gets the weighted sum of both points: 1 * 1 + 2 * 3 = 7 and 1 * 2 + 2 * 4 = 10. No
  // point falls into cell 0, so it is zero.
  EXPECT_EQ(out.elements<float>(), (std::vector<float>{0, 0, 7, 10}));
}

TEST(RegisteredPools, NonMaxSuppressionByName) {
  const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), "native::NonMaxSuppression");
  ASSERT_NE(kernel, nullptr);
  HostArray boxes = HostArray::of<float>(ET::f32, {1, 2, 4}, {0, 0, 1, 1, 0, 0, 1, 1});
  HostArray scores = HostArray::of<float>(ET::f32, {1, 1, 2}, {0.5f, 0.9f});
  HostArray indices;
  host::Value out = host::descriptor(ET::invalid, 0, indices.shape, indices.strides, nullptr, 0);
  const std::string boxType = "xyxy";
  host::Value b = boxes.value(), s = scores.value(), type = host::str(boxType), iou = host::float32(0.5f),
              threshold = host::float32(0.1f), cap = host::int64(4);
  const std::vector<host::Value *> inputs = {&b, &s, &type, &iou, &threshold, &cap};
  const host::Result config = host::invokeConfig(*kernel, {&out}, inputs);
  ASSERT_TRUE(config.success) << config.message;
  // As with the two-output kernel above, type and rank come back through the payload, while the
  // extents are already in indices.shape.
  indices.type = static_cast<ET>(out.payload[ude::descriptor::elementType]);
  indices.rank = static_cast<std::int64_t>(out.payload[ude::descriptor::rank]);
  // The config's row count is an upper bound, marked dynamic.
  indices.shape[0] = std::labs(indices.shape[0]);
  indices.allocate();
  out = indices.value();
  const host::Result run = host::invokeImpl(*kernel, {&out}, inputs);
  ASSERT_TRUE(run.success) << run.message;
  // The two boxes coincide: only the higher-scored one is kept.
  const std::vector<long> rows = indices.elements<long>();
  // Guards the iterator range below, which needs at least one full row. Later rows are not looked
  // at, because the allocation follows the upper bound and not the number of boxes kept.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(std::vector<long>(rows.begin(), rows.begin() + 3), (std::vector<long>{0, 0, 1}));
}

} // namespace
} // namespace kxtl::native
