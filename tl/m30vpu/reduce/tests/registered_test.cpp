// The nine reductions as a host reaches them: by name through the reference
// library, Config first, then the kernel into the output it described.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/half.h"

namespace kxtl::m30vpu {
namespace {

using ET = ElementType;
using host::HostArray;
using host::TypeTag;

host::Value longs(const std::vector<long> &values) { return host::array(TypeTag::Int64Array, values); }

// fin [2, 3] = {{1, 2, 3}, {4, 5, 6}} reduced over axis 1 with keepDim.
TEST(RegisteredReductions, ConfigThenKernelByName) {
  HostArray fin = HostArray::of<float>(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  HostArray psum = HostArray::of<float>(ET::f32, {2, 1}, {10, -10});
  const std::vector<long> axes = {1};
  const std::vector<long> none;
  struct Case {
    const char *name;
    std::vector<host::Value> inputs;
    std::vector<float> expected;
  };
  std::vector<Case> cases = {
      {"m30vpu::ReduceSum", {fin.value(), longs(axes), host::boolean(true), host::int64(3)}, {6, 15}},
      {"m30vpu::ReduceMean", {fin.value(), longs(axes), host::boolean(true), host::int64(3)}, {2, 5}},
      {"m30vpu::ReduceMaxWithPartialSum", {fin.value(), psum.value(), longs(axes), host::boolean(true)}, {10, 6}},
      {"m30vpu::ReduceMinWithPartialSum", {fin.value(), psum.value(), longs(axes), host::boolean(true)}, {1, -10}},
      {"m30vpu::ReduceSumWithPartialSum",
       {fin.value(), psum.value(), longs(axes), host::boolean(true), host::int64(3)},
       {16, 5}},
      {"m30vpu::ReduceMeanWithPartialSum",
       {fin.value(), psum.value(), longs(axes), host::boolean(true), host::int64(4)},
       {4, 1.25f}},
      {"m30vpu::ReduceSumOrMeanParallelReduction",
       {fin.value(), longs(axes), longs(none), longs(none), longs(none), longs(none), host::boolean(true), host::int64(2)},
       {3, 7.5f}},
      {"m30vpu::ReduceSumParallelC",
       {fin.value(), longs(axes), host::boolean(true), host::int64(1), host::int64(2), host::int64(1)},
       {6, 15}},
      {"m30vpu::ReduceMeanParallelC",
       {fin.value(), longs(axes), host::boolean(true), host::int64(2), host::int64(2), host::int64(1)},
       {3, 7.5f}},
  };
  for (Case &c : cases) {
    const HostArray out = host::runRegistered(c.name, c.inputs);
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(std::vector<long>(out.shape, out.shape + out.rank), (std::vector<long>{2, 1})) << c.name;
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
}

// The Configs' messages carry the kernel's name; the parallel reduction's
// does not.
TEST(RegisteredReductions, ConfigsReportTheirKernel) {
  HostArray fin = HostArray::of<float>(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  const ude::Kernel *sum = host::findKernel(*getSliverCHandle(), "m30vpu::ReduceSum");
  const ude::Kernel *parallel = host::findKernel(*getSliverCHandle(), "m30vpu::ReduceSumOrMeanParallelReduction");
  ASSERT_NE(sum, nullptr);
  ASSERT_NE(parallel, nullptr);
  long shape[11] = {};
  long strides[11] = {};
  host::Value out = host::descriptor(ET::invalid, 0, shape, strides, nullptr, 0);
  HostArray input = fin;
  host::Value finValue = input.value();
  const std::vector<long> outside = {2};
  host::Value axes = longs(outside);
  host::Value keepDim = host::boolean(true);
  host::Value count = host::int64(3);
  EXPECT_NE(host::invokeConfig(*sum, {&out}, {&finValue, &axes, &keepDim, &count})
                .message.find("ReduceSum config error: invalid reduce axis 2, finRank 2"),
            std::string::npos);
  const std::vector<long> noPairs;
  host::Value none = longs(noPairs);
  host::Value isMean = host::boolean(false);
  const host::Result refused =
      host::invokeConfig(*parallel, {&out}, {&finValue, &axes, &none, &none, &none, &none, &isMean, &count});
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message.find("config error"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("invalid reduce axis 2, finRank 2"), std::string::npos) << refused.message;
}

} // namespace
} // namespace kxtl::m30vpu
