// The registered reductions and CumSum as a host reaches them: by name
// through the reference library, config first, then the kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

// Config then kernel of the named row with fin and the attribute values;
// fout's type may be preset for the config.
HostArray runByName(const std::string &name, HostArray fin, std::vector<host::Value> attributes,
                    ET preset = ET::invalid) {
  std::vector<host::Value> inputs = {fin.value()};
  inputs.insert(inputs.end(), attributes.begin(), attributes.end());
  return host::runRegistered(name, inputs, preset);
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
  // The logical reductions store bool8 or si8: their configs give bool8, or
  // si8 when the host presets it.
  const std::vector<long> both = {0, 1};
  const HostArray all = runByName("native::ReduceAll", HostArray::of<signed char>(ET::si8, {2, 2}, {1, 2, 0, 4}),
                                  {host::array(host::TypeTag::Int64Array, axes), host::boolean(true)});
  EXPECT_EQ(all.type, ET::bool8);
  EXPECT_EQ(all.elements<unsigned char>(), (std::vector<unsigned char>{1, 0}));
  const HostArray preset = runByName("native::ReduceAll", HostArray::of<float>(ET::f32, {2, 2}, {1, 2, 0, 4}),
                                     {host::array(host::TypeTag::Int64Array, axes), host::boolean(true)}, ET::si8);
  EXPECT_EQ(preset.type, ET::si8);
  EXPECT_EQ(preset.elements<signed char>(), (std::vector<signed char>{1, 0}));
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
