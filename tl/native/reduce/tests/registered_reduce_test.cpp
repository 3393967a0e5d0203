// The registered reductions and CumSum as a host reaches them: by name
// through the reference library, config first, then the kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::HostArray;

// Config then kernel of the named row with fin and the attribute values;
// fout's type may be preset for the config.
HostArray runByName(const std::string &name, HostArray fin, std::vector<host::Value> attributes,
                    ET preset = ET::invalid) {
  HostArray out;
  const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return out;
  host::Value outValue = host::descriptor(preset, 0, out.shape, out.strides, nullptr, 0);
  host::Value finValue = fin.value();
  std::vector<host::Value *> inputs = {&finValue};
  for (host::Value &attribute : attributes)
    inputs.push_back(&attribute);
  const host::Result config = host::invokeConfig(*kernel, {&outValue}, inputs);
  EXPECT_TRUE(config.success) << name << ": " << config.message;
  out.type = static_cast<ET>(outValue.payload[ude::descriptor::elementType]);
  out.rank = static_cast<std::int64_t>(outValue.payload[ude::descriptor::rank]);
  out.allocate();
  outValue = out.value();
  const host::Result impl = host::invokeImpl(*kernel, {&outValue}, inputs);
  EXPECT_TRUE(impl.success) << name << ": " << impl.message;
  return out;
}

TEST(RegisteredReductions, ConfigThenKernelByName) {
  struct Case {
    const char *name;
    std::vector<float> expected;
  };
  // fin [2, 3] = {{1, 2, 3}, {4, 5, 6}} reduced over axis 1.
  const std::vector<Case> cases = {
      {"native::ReduceSum", {6, 15}},
      {"native::ReduceProd", {6, 120}},
      {"native::ReduceSumSquare", {14, 77}},
      {"native::ReduceLogSum", {logf(6.0f), logf(15.0f)}},
  };
  const std::vector<long> axes = {1};
  for (const Case &c : cases) {
    const HostArray out = runByName(c.name, HostArray::of<float>(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6}),
                                    {host::array(host::TypeTag::Int64Array, axes), host::boolean(false)});
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(out.rank, 1) << c.name;
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
  // The logical reductions store bool8 or si8: their configs keep fin's
  // type, or a type the host presets.
  const std::vector<long> both = {0, 1};
  const HostArray all = runByName("native::ReduceAll", HostArray::of<signed char>(ET::si8, {2, 2}, {1, 2, 0, 4}),
                                  {host::array(host::TypeTag::Int64Array, axes), host::boolean(true)});
  EXPECT_EQ(all.type, ET::si8);
  EXPECT_EQ(all.elements<signed char>(), (std::vector<signed char>{1, 0}));
  const HostArray any = runByName("native::ReduceAny", HostArray::of<int>(ET::si32, {2, 2}, {0, 0, 0, 4}),
                                  {host::array(host::TypeTag::Int64Array, both), host::boolean(false)}, ET::bool8);
  EXPECT_EQ(any.type, ET::bool8);
  EXPECT_EQ(any.rank, 0);
  EXPECT_EQ(any.elements<unsigned char>(), (std::vector<unsigned char>{1}));
}

TEST(RegisteredReductions, MaxAndMinByName) {
  struct Case {
    const char *name;
    ET type;
    std::vector<long> expected;
  };
  // fin [2, 3] = {{1, 7, 7}, {4, -5, 0}} reduced over axis 1; the arg
  // configs give si64.
  const std::vector<Case> cases = {
      {"native::ReduceMax", ET::si16, {7, 4}},
      {"native::ReduceMin", ET::si16, {1, -5}},
      {"native::ReduceArgMax", ET::si64, {1, 0}},
      {"native::ReduceArgMin", ET::si64, {0, 1}},
  };
  const std::vector<long> axes = {-1};
  for (const Case &c : cases) {
    const HostArray out = runByName(c.name, HostArray::of<short>(ET::si16, {2, 3}, {1, 7, 7, 4, -5, 0}),
                                    {host::array(host::TypeTag::Int64Array, axes), host::boolean(false)});
    EXPECT_EQ(out.type, c.type) << c.name;
    std::vector<long> values;
    if (c.type == ET::si16)
      for (short value : out.elements<short>())
        values.push_back(value);
    else
      values = out.elements<long>();
    EXPECT_EQ(values, c.expected) << c.name;
  }
}

TEST(RegisteredReductions, CumSumByName) {
  const HostArray out = runByName("native::CumSum", HostArray::of<short>(ET::si16, {2, 3}, {1, 2, 3, 4, 5, 6}),
                                  {host::int64(0), host::boolean(true), host::boolean(false)});
  EXPECT_EQ(out.type, ET::si16);
  EXPECT_EQ(out.elements<short>(), (std::vector<short>{0, 0, 0, 1, 2, 3}));
}

} // namespace
} // namespace kxtl::native
