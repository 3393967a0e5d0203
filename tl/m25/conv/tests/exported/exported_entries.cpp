// The unit models as a host links them: through the shared library.
#include <gtest/gtest.h>

#include <cstring>

#include "kxtl/m25/intrinsic.h"

namespace {

using kxtl::ElementType;
using kxtl::Tensor;

// Builds a contiguous tensor from raw values with library calls alone. A null values pointer
// leaves the contents undefined, so it suits only outputs that will be fully written.
Tensor dense(std::vector<long> shape, ElementType type, const void *values) {
  long width = static_cast<long>(kxtl::getElementByteWidth(type));
  std::vector<long> strides(shape.size());
  long size = width;
  // Goes from the last axis outwards, with strides in bytes. For si8 {1, 1, 2} the strides become
  // {2, 2, 1}, and size ends as the total of 2 bytes.
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = size;
    size *= shape[i];
  }
  auto storage = kxtl::Storage::createUninit(static_cast<std::uint64_t>(size), kxtl::hostDevice, 0);
  if (values != nullptr)
    std::memcpy(storage->data, values, static_cast<std::size_t>(size));
  return Tensor(shape, strides, type, 0, std::move(storage));
}

// Taking an address makes the linker resolve the symbol, so an entry the library does not export
// already breaks the build or the loading, before any expectation runs.
TEST(ExportedEntries, EveryEntryLinks) {
  const void *entries[] = {
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvMac),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvSparseMac),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvZigzagWeight),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvZigzagMac),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::GenQuantInfo),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::EncodeQuantInfo),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::DecodeQuantInfo),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvPP),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvPPEncoded),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvLut),
      reinterpret_cast<const void *>(&kxtl::m25::intrinsic::ConvMacPP),
  };
  for (const void *entry : entries)
    EXPECT_NE(entry, nullptr);
}

TEST(ExportedEntries, ConvMacComputes) {
  const std::int8_t input[2] = {3, -4};
  const std::int8_t weights[2] = {5, 6};
  // The storage starts uninitialised, so the expected value also needs the sum to start from zero.
  Tensor psum = dense({1, 1, 1}, ElementType::si32, nullptr);
  const kxtl::LogicalResult result =
      kxtl::m25::intrinsic::ConvMac(psum, dense({1, 1, 2}, ElementType::si8, input),
                                    dense({1, 1, 1, 2}, ElementType::si8, weights), {0, 0}, 0, {1, 1}, {1, 1}, 1);
  ASSERT_TRUE(result.succeeded) << result.message;
  // 3 * 5 + -4 * 6 = -9.
  EXPECT_EQ(*static_cast<std::int32_t *>(psum.storage->data), -9);
}

} // namespace
