// The detection kernels as a host reaches them: by name, config first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_run.h"

namespace kxtl::korvane {
namespace {

using host::HostArray;

// Runs one quantized detection post-process through two registered names and expects the same si16
// output from both. The first call passes the branch tensor itself, the second wraps it in a
// tensor list. The twelve attribute values that follow are identical and in the same order, so the
// form of the first argument is what differs.
TEST(RegisteredDetectionKernels, QuantizedFormsByName) {
  std::vector<std::int8_t> values(30, 0);
  // The last of each cell's five values drops to -128, the lowest si8, and cell 5 alone is then
  // raised to 10, so one cell of six stands out.
  for (int cell = 0; cell < 6; ++cell)
    values[static_cast<std::size_t>(cell * 5 + 4)] = -128;
  values[5 * 5 + 4] = 10;
  HostArray branch = HostArray::of<std::int8_t>(ElementType::si8, {1, 2, 3, 5}, values);
  const std::vector<std::int64_t> anchors = {64, 64, 16, 16};
  const std::vector<std::int64_t> one = {1};
  const std::vector<std::int64_t> zero = {0};
  const std::vector<std::int64_t> strides = {8, 8};
  const std::vector<std::int64_t> size = {100, 200};
  // Arguments are positional, so this order matters. The captured vectors live to the end of the
  // test, beyond both runs.
  auto attributes = [&]() {
    return std::vector<host::Value>{host::array(ude::TypeTag::Int64Array, anchors),
                                    host::array(ude::TypeTag::Int64Array, one),
                                    host::int64(0),
                                    host::int64(128),
                                    host::int64(0),
                                    host::array(ude::TypeTag::Int64Array, zero),
                                    host::int64(12345),
                                    host::array(ude::TypeTag::Int64Array, zero),
                                    host::array(ude::TypeTag::Int64Array, strides),
                                    host::array(ude::TypeTag::Int64Array, size),
                                    host::int64(5),
                                    host::int64(2)};
  };
  // The 10 placed in cell 5 comes back as the fifth value.
  const std::vector<std::int16_t> expected = {50, 18, 110, 78, 10, 0, -1, -1, -1, -1, 0, 0};

  std::vector<host::Value> single = {branch.value()};
  for (const host::Value &value : attributes())
    single.push_back(value);
  const HostArray fixed = host::runRegistered("korvane::DppQuantized1", single);
  EXPECT_EQ(fixed.elements<std::int16_t>(), expected);

  const std::vector<host::Value> records = {branch.value()};
  // The list is built from a pointer and a count, so records stays in scope through the run.
  std::vector<host::Value> listed = {host::tensorList(records.data(), records.size())};
  for (const host::Value &value : attributes())
    listed.push_back(value);
  const HostArray list = host::runRegistered("korvane::DetectionPostProcessQuantized", listed);
  EXPECT_EQ(list.elements<std::int16_t>(), expected);
}

} // namespace
} // namespace kxtl::korvane
