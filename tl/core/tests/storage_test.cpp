#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <functional>
#include <new>
#include <string>

#include "kxtl/allocation_error.h"
#include "kxtl/contiguous.h"
#include "kxtl/storage.h"
#include "tensor_test_support.h"
#include "kxtl/tensor.h"

namespace kxtl {
namespace {

TEST(StorageCreateUninit, ZeroBytesGivesAValidHandleWithoutBuffer) {
  auto storage = Storage::createUninit(0, 0, 0);
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->data, nullptr);
  EXPECT_EQ(storage->size, 0u);
  EXPECT_TRUE(storage->owned);
  EXPECT_TRUE(storage->writable);
  EXPECT_EQ(storage.use_count(), 1);
}

TEST(StorageCreateUninit, RecordsTheRequestedSizeAndAlignsTo64) {
  for (std::uint64_t size : {1u, 63u, 64u, 65u, 1000u}) {
    auto storage = Storage::createUninit(size, 0, 7);
    ASSERT_TRUE(storage) << size;
    ASSERT_NE(storage->data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage->data) % 64, 0u) << size;
    EXPECT_EQ(storage->size, size);
    EXPECT_EQ(storage->deviceParam, 7u);
    EXPECT_EQ(storage->device, 0u);
    // The whole rounded allocation belongs to the buffer: writing it all is
    // valid (the sanitizer build would report anything beyond it).
    const std::uint64_t rounded = (size + 63) / 64 * 64;
    std::memset(storage->data, 0xAB, rounded);
  }
}

TEST(StorageCreateUninit, RequestsNear2To64AreFailedAllocations) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t size : {max, max - 1, max - 62, max - 63, max - 64, std::uint64_t{1} << 63})
    EXPECT_FALSE(Storage::createUninit(size, 0, 0)) << size;
}

TEST(StorageCreateUninit, UnsatisfiableRequestGivesAnEmptyHandle) {
  // Below the signed limit, but far beyond any machine's memory.
  EXPECT_FALSE(Storage::createUninit(std::uint64_t{1} << 62, 0, 0));
  // A tensor over the empty handle has no data and empty spans.
  const long shape[] = {4};
  const long strides[] = {4};
  Tensor tensor(shape, strides, ElementType::f32, 0, Storage::createUninit(std::uint64_t{1} << 62, 0, 0));
  EXPECT_FALSE(tensor.hasData());
  EXPECT_EQ(tensor.getData<float>().data(), nullptr);
  EXPECT_EQ(tensor.getData<float>().size(), 0u);
}

// What the factory or copy throws, as a direct caller catches it.
std::string allocationFailure(const std::function<void()> &allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc &error) {
    return error.what();
  }
  return "nothing thrown";
}

TEST(StorageCreateUninit, TheLargestBufferIsBelow2To40Bytes) {
  EXPECT_FALSE(Storage::createUninit(std::uint64_t{1} << 40, 0, 0));
  EXPECT_FALSE(Storage::createUninit(maxAllocationBytes + 1, 0, 0));
}

TEST(StorageFactories, TensorFactoriesThrowWhenTheirStorageCannotBeAllocated) {
  // 2^60 elements of 4 bytes: the copy or factory would have nowhere to
  // write, so the call it serves fails instead of writing through a null
  // buffer.
  const long huge = 1L << 30;
  EXPECT_EQ(allocationFailure([&] { createF32Tensor({huge, huge}); }),
            "cannot allocate 4611686018427387904 bytes of tensor storage");
  const Tensor wide({huge, huge}, {0, 0}, ElementType::si8, 0, Storage::createUninit(1, 0, 0));
  EXPECT_EQ(allocationFailure([&] { wide.cast(ElementType::f32); }),
            "cannot allocate 4611686018427387904 bytes of tensor storage");
  const Tensor broadcast({1, 1L << 40}, {0, 0}, ElementType::ui8, 0, Storage::createUninit(64, 0, 0));
  EXPECT_EQ(allocationFailure([&] { makeContiguousCopy(broadcast); }),
            "cannot allocate 1099511627776 bytes of tensor storage");
  EXPECT_EQ(allocationFailure([&] { createFilled<unsigned char>({1L << 40}, 0); }),
            "cannot allocate 1099511627776 bytes of tensor storage");
  // A byte count past 64 bits is named by its shape.
  EXPECT_EQ(allocationFailure([&] { allocateContiguousTensor({huge, huge, huge}, ElementType::f64); }),
            "cannot allocate the tensor storage of shape [1073741824,1073741824,1073741824]");
}

TEST(StorageCreateExternal, WrapsTheCallersBytesWithTheFlagsOfItsForm) {
  std::vector<char> bytes = {1, 2, 3, 4, 5};
  {
    auto readOnly = Storage::createExternal(ude::ArrayRef<char>(bytes), 0, 0);
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(readOnly->data, bytes.data());
    EXPECT_EQ(readOnly->size, 5u);
    EXPECT_FALSE(readOnly->writable);
    EXPECT_FALSE(readOnly->owned);
    auto writable = Storage::createExternal(ude::MutableArrayRef<char>(bytes), 3, 9);
    EXPECT_EQ(writable->data, bytes.data());
    EXPECT_TRUE(writable->writable);
    EXPECT_FALSE(writable->owned);
    EXPECT_EQ(writable->device, 3u);
    EXPECT_EQ(writable->deviceParam, 9u);
  }
  // Releasing the last handle left the bytes alone (a free of them would be
  // reported by the sanitizer build).
  EXPECT_EQ(bytes, (std::vector<char>{1, 2, 3, 4, 5}));
}

TEST(StorageSharing, TensorsOverOneStorageSeeEachOthersWritesAndFreeItOnce) {
  std::weak_ptr<Storage> watch;
  {
    auto storage = Storage::createUninit(16, 0, 0);
    watch = storage;
    const long shape[] = {4};
    const long strides[] = {4};
    Tensor first(shape, strides, ElementType::si32, 0, storage);
    Tensor second = first;
    EXPECT_EQ(storage.use_count(), 3);
    storage.reset();
    first.getMutableData<int>()[2] = 42;
    EXPECT_EQ(second.getData<int>()[2], 42);
    first = Tensor();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(StorageDevice, AnOwnedBufferOfAnotherDeviceIsNotReleasedAsHostMemory) {
  auto storage = Storage::createUninit(8, 5, 0);
  ASSERT_TRUE(storage);
  void *buffer = storage->data;
  storage.reset();
  // The library does not release buffers of other devices: do it here, so
  // that the leak check of the sanitizer build stays quiet.
  std::free(buffer);
}

} // namespace
} // namespace kxtl
