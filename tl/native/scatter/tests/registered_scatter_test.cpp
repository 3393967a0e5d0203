// The scatter kernels as a host reaches them: by name through the reference
// library, config first for the output, then the kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host_run.h"
#include "kxtl/half.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

// Each row runs on the same operands, so the four expectations differ by the reduction alone.
// Position [0, 2] shows it best: it holds 2 and receives 6, then 9. "none" keeps the later 9,
// "add" gives 2 + 6 + 9 = 17, "max" gives 9, and "mean" counts the data value as one of three, 17
// / 3. Positions no index names, such as [0, 0], keep their data.
TEST(RegisteredScatterKernels, ElementScatterAndMeanByName) {
  struct Case {
    const char *name;
    std::string reduce;
    std::vector<float> expected;
  };
  // data [2, 3] = 0 .. 5; along axis 1, row 0 takes 6 and 9 at 2, row 1 takes
  // 12 at 0 and 3 at 1.
  const std::vector<Case> cases = {
      {"native::ScatterElement", "none", {0, 1, 9, 12, 3, 5}},
      {"native::ScatterElement", "add", {0, 1, 17, 15, 7, 5}},
      {"native::ScatterElement", "max", {0, 1, 9, 12, 4, 5}},
      {"native::ScatterMean", "mean", {0, 1, 17.0f / 3.0f, 7.5f, 3.5f, 5}},
  };
  // The arrays are built anew for each case, so no result can carry over into the next one.
  for (const Case &c : cases) {
    HostArray data = HostArray::of<float>(ET::f32, {2, 3}, {0, 1, 2, 3, 4, 5});
    HostArray indices = HostArray::of<int>(ET::si32, {2, 2}, {2, 2, 0, 1});
    HostArray updates = HostArray::of<float>(ET::f32, {2, 2}, {6, 9, 12, 3});
    // The inputs are positional: data, indices, updates, axis, reduce word. Axis -1 means the last
    // axis, here axis 1.
    const HostArray out = host::runRegistered(
        c.name, {data.value(), indices.value(), updates.value(), host::int64(-1), host::str(c.reduce)});
    EXPECT_EQ(out.type, ET::f32) << c.name;
    // This is exact float equality, so the means must equal the rounded quotients 17/3, 15/2 and
    // 7/2 to the last bit.
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name << " " << c.reduce;
  }
}

TEST(RegisteredScatterKernels, ScatterMeanV2ByName) {
  // The updates' type differs from data's; the flag reaches the kernel: f16
  // 2048 + 1 + 1 is 2048 per add (mean 682.5) and 2050 per row (683.5).
  HostArray data = HostArray::of<float>(ET::f32, {2, 3}, {0, 1, 2, 3, 4, 5});
  HostArray indices = HostArray::of<long>(ET::si64, {2, 2}, {2, 2, 0, 1});
  // The si16 updates must be converted to f32 before they are averaged; the expected values match
  // those of the all-f32 mean case above.
  HostArray updates = HostArray::of<short>(ET::si16, {2, 2}, {6, 9, 12, 3});
  const HostArray out =
      host::runRegistered("native::ScatterMeanV2", {data.value(), indices.value(), updates.value(), host::int64(1),
                                                    host::str("mean"), host::boolean(false)});
  EXPECT_EQ(out.type, ET::f32);
  EXPECT_EQ(out.elements<float>(), (std::vector<float>{0, 1, 17.0f / 3.0f, 7.5f, 3.5f, 5}));
  // Binary16 values step by 2 from 2048 up, so 2048 + 1 = 2049 is a tie that goes back to the even
  // 2048, twice over. Summing first and rounding once reaches 2050. Between 512 and 1024 the step
  // is 0.5, so 2048 / 3 = 682.67 rounds to 682.5 and 2050 / 3 = 683.33 to 683.5.
  for (const auto &[flag, mean] : {std::pair{false, 682.5}, std::pair{true, 683.5}}) {
    HostArray halfData = HostArray::of<std::uint16_t>(ET::f16, {1}, {half(2048.0).bits});
    HostArray twoZeros = HostArray::of<int>(ET::si32, {2}, {0, 0});
    HostArray twoOnes = HostArray::of<float>(ET::f32, {2}, {1, 1});
    const HostArray halfOut =
        host::runRegistered("native::ScatterMeanV2", {halfData.value(), twoZeros.value(), twoOnes.value(),
                                                      host::int64(0), host::str("mean"), host::boolean(flag)});
    // The elements are compared as raw binary16 bits, since the array holds them as std::uint16_t.
    EXPECT_EQ(halfOut.elements<std::uint16_t>(), std::vector<std::uint16_t>{half(mean).bits}) << flag;
  }
}

// Row 0 adds 6 and 9 to the 2 at position 2, giving 17; row 1 gives 3 + 12 = 15 and 4 + 3 = 7.
TEST(RegisteredScatterKernels, ScatterElementV2ByName) {
  // si16 updates into f32 data along axis 1; then the flag reaching the
  // kernel: f16 2048 + 1 + 1 is 2048 per add and 2050 per row.
  HostArray data = HostArray::of<float>(ET::f32, {2, 3}, {0, 1, 2, 3, 4, 5});
  HostArray indices = HostArray::of<int>(ET::si32, {2, 2}, {2, 2, 0, 1});
  HostArray updates = HostArray::of<short>(ET::si16, {2, 2}, {6, 9, 12, 3});
  const HostArray out =
      host::runRegistered("native::ScatterElementV2", {data.value(), indices.value(), updates.value(),
                                                       host::int64(-1), host::str("add"), host::boolean(false)});
  EXPECT_EQ(out.type, ET::f32);
  EXPECT_EQ(out.elements<float>(), (std::vector<float>{0, 1, 17, 15, 7, 5}));
  // 2050 is itself a binary16 value, so the sum kept per row is stored without further loss, while
  // the per-add result stays at 2048.
  for (const auto &[flag, sum] : {std::pair{false, 2048.0}, std::pair{true, 2050.0}}) {
    HostArray halfData = HostArray::of<std::uint16_t>(ET::f16, {1}, {half(2048.0).bits});
    HostArray twoZeros = HostArray::of<long>(ET::si64, {2}, {0, 0});
    HostArray twoOnes = HostArray::of<std::uint8_t>(ET::ui8, {2}, {1, 1});
    const HostArray halfOut =
        host::runRegistered("native::ScatterElementV2", {halfData.value(), twoZeros.value(), twoOnes.value(),
                                                         host::int64(0), host::str("add"), host::boolean(flag)});
    EXPECT_EQ(halfOut.elements<std::uint16_t>(), std::vector<std::uint16_t>{half(sum).bits}) << flag;
  }
}

// Tuple 1 occurs twice and receives 10 and 30; tuple 3 receives 20. So "add" gives 2 + 40 = 42 and
// 4 + 20 = 24, "none" keeps the later 30, and "count" adds the number of hits to the data: 2 + 2 =
// 4 and 4 + 1 = 5.
TEST(RegisteredScatterKernels, NDScattersByName) {
  // data [4] = 1 .. 4; tuples 1, 3, 1 (or, Korvane, rows of one element).
  struct Case {
    const char *name;
    std::string reduce;
    bool withUpdates;
    // When set, a trailing boolean input is appended after the reduce word.
    bool inplaceFlag;
    std::vector<long> shape;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"native::ScatterND", "add", true, false, {4}, {1, 42, 3, 24}},
      {"native::InplaceScatterND", "none", true, true, {4}, {1, 30, 3, 20}},
      {"native::KorvaneScatterND", "max", true, false, {4, 1}, {1, 30, 3, 20}},
      {"native::KorvaneScatterNDNoUpdate", "count", false, false, {4, 1}, {1, 4, 3, 5}},
  };
  for (const Case &c : cases) {
    HostArray data = HostArray::of<float>(ET::f32, c.shape, {1, 2, 3, 4});
    HostArray indices = HostArray::of<long>(ET::si64, {3, 1}, {1, 3, 1});
    // An index tuple of length 1 picks a position on the first axis, and an update has the shape
    // of what remains: a scalar for data [4], a row of one element for data [4, 1].
    const std::vector<long> updateShape = c.shape.size() == 1 ? std::vector<long>{3} : std::vector<long>{3, 1};
    HostArray updates = HostArray::of<float>(ET::f32, updateShape, {10, 20, 30});
    // The input list must follow the kernel's positional order: data, indices, updates if taken,
    // reduce word, flag if taken. That is why the optional inputs are pushed in place.
    std::vector<host::Value> inputs = {data.value(), indices.value()};
    if (c.withUpdates)
      inputs.push_back(updates.value());
    inputs.push_back(host::str(c.reduce));
    if (c.inplaceFlag)
      inputs.push_back(host::boolean(true));
    const HostArray out = host::runRegistered(c.name, inputs);
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
}

} // namespace
} // namespace kxtl::native
