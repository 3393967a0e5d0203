// The si64 and UBool typed views the unary kernels use, and the build
// information kernel.
#include <gtest/gtest.h>

#include "kxtl/opaque_type.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

TEST(TypedViews, Si64PlacementsAndExtents) {
  // Each element equals its row-major index, so a value read through a view tells where the view
  // stands. The strides are 96, 32 and 8 bytes.
  const Tensor tensor = makeIota<long>({2, 3, 4}, ET::si64);
  const long *start = tensor.getData<long>().data();
  const long one[1] = {1};
  const auto block = tensor.getRef<long, 2, true>(ude::ArrayRef<long>(one, 1));
  // One leading coordinate fixes the first axis: block 1 starts at 1 * 12, and its element (2, 3)
  // is 12 + 2 * 4 + 3 = 23.
  EXPECT_EQ(block.data.data(), start + 12);
  EXPECT_EQ(block.data.size(), 12u);
  EXPECT_EQ(block.getShape().vec(), (std::vector<long>{3, 4}));
  EXPECT_EQ(block.getStrides().vec(), (std::vector<long>{32, 8}));
  EXPECT_EQ(block(2, 3), 23);
  const long two[2] = {1, 2};
  // Two coordinates leave a single row, starting at 12 + 2 * 4 = 20. Writing row[1] must therefore
  // change element 21 of the tensor itself.
  const auto row = tensor.getMutableRef<long, 1, true>(ude::ArrayRef<long>(two, 2));
  EXPECT_EQ(row.data.data(), start + 20);
  EXPECT_EQ(row.data.size(), 4u);
  row[1] = -5;
  EXPECT_EQ(tensor.getData<long>()[21], -5);
  const long three[3] = {1, 2, 3};
  EXPECT_EQ((tensor.getRef<long, 1, true>(ude::ArrayRef<long>(three, 3)).data.size()), 1u);
  // Every second element of a buffer: extent 9, stride 16.
  const Tensor strided = kxtl::test::makeView(makeIota<long>({10}, ET::si64), {5}, {16}, 0);
  // The span must reach from the first to the last viewed element: 4 * 2 + 1 = 9 longs, neither
  // the 5 viewed nor the 10 stored. Index 4 is at byte 64, which is element 8.
  const auto view = strided.getRef<long, 1, false>();
  EXPECT_EQ(view.data.size(), 9u);
  EXPECT_EQ(view[4], 8);
}

TEST(TypedViews, UBoolRowWritesBytes) {
  Tensor flags = allocateContiguousTensor({2, 3}, ET::bool8);
  // Gives the bytes next to the written one a known value. Row 1 begins at byte 3, so row[2] is
  // byte 5.
  std::memset(flags.storage->data, 0, 6);
  const long second[1] = {1};
  const auto row = flags.getMutableRef<UBool, 1, true>(ude::ArrayRef<long>(second, 1));
  row[2] = UBool(true);
  EXPECT_EQ(readElements<unsigned char>(flags), (std::vector<unsigned char>{0, 0, 0, 0, 0, 1}));
  const Tensor empty = allocateContiguousTensor({2, 0}, ET::bool8);
  EXPECT_EQ((empty.getMutableRef<UBool, 1, true>().data.data()), nullptr);
}

TEST(PrintCompileInfo, ThreeLinesEachCall) {
#if defined(__x86_64__)
  // The expected text follows how this test is compiled, so the kernel must be built for the same
  // target and with the same NDEBUG setting.
  const std::string architecture = "x86_64";
#elif defined(__aarch64__)
  const std::string architecture = "aarch64";
#else
  const std::string architecture = "unknown";
#endif
#if defined(NDEBUG)
  const std::string ndebug = "True";
#else
  const std::string ndebug = "False";
#endif
  const std::string lines =
      "Cpu architecture: " + architecture + "\nTarget operating system: Linux\nDefined NDEBUG: " + ndebug + "\n";
  Tensor anything = allocateContiguousTensor({2}, ET::f32);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(debug::PrintCompileInfo(anything).succeeded);
  // The second call must print the lines again, not just the first one in a process.
  EXPECT_TRUE(debug::PrintCompileInfo(anything).succeeded);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), lines + lines);
}

} // namespace
} // namespace kxtl::native::test
