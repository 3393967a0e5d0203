// The comparison and logical kernels as a host reaches them: by name
// through the reference library, config first (bool8), then the kernel.
#include <gtest/gtest.h>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

TEST(RegisteredCompareKernels, ConfigThenKernelByName) {
  struct Case {
    const char *name;
    std::vector<unsigned char> expected;
  };
  // lhs {0, 1, 2, 3} against rhs 2 (rank 0).
  const std::vector<Case> cases = {
      {"native::LogicalAnd", {0, 1, 1, 1}}, {"native::Greater", {0, 0, 0, 1}},  {"native::Less", {1, 1, 0, 0}},
      {"native::LogicalOr", {1, 1, 1, 1}},  {"native::LogicalXor", {1, 0, 0, 0}}, {"native::Equal", {0, 0, 1, 0}},
      {"native::GreaterEqual", {0, 0, 1, 1}}, {"native::LessEqual", {1, 1, 1, 0}}, {"native::NotEqual", {1, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    const HostArray out = host::runRegistered(c.name, HostArray::of<float>(ET::f32, {4}, {0, 1, 2, 3}),
                                              HostArray::of<float>(ET::f32, {}, {2}));
    EXPECT_EQ(out.type, ET::bool8) << c.name;
    EXPECT_EQ(out.elements<unsigned char>(), c.expected) << c.name;
  }
}

} // namespace
} // namespace kxtl::native
