/*
 * Creates shared Storage records, either over a newly allocated 64-byte aligned buffer or over
 * bytes the caller supplies. createUninit reports failure by returning null, while
 * requireAllocatable checks the same size limit and throws AllocationError.
 */
#include "kxtl/storage.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "kxtl/allocation_error.h"

namespace kxtl {

namespace {
constexpr std::uint64_t storageAlignment = 64;
} // namespace

std::shared_ptr<Storage> Storage::createUninit(std::uint64_t size, DeviceType device, std::uint64_t deviceParam) {
  // Beyond the largest buffer the library asks for (which also keeps the
  // rounding below from wrapping near 2^64): a failed allocation.
  if (size > maxAllocationBytes)
    return nullptr;
  // Rounds up to a multiple of 64, so 100 becomes 128; the record is still given the requested
  // size.
  const std::uint64_t rounded = (size + storageAlignment - 1) & ~(storageAlignment - 1);
  void *buffer = nullptr;
  // Size zero skips the allocation and leaves buffer null, which std::free accepts.
  if (rounded != 0 && posix_memalign(&buffer, storageAlignment, rounded) != 0)
    return nullptr;
  // The record's own allocation may fail too: a failed allocation, the
  // buffer not left behind.
  try {
    return std::make_shared<Storage>(buffer, size, device, deviceParam, true, true);
  } catch (const std::bad_alloc &) {
    // No Storage exists yet to release the buffer, so it is freed here.
    std::free(buffer);
    return nullptr;
  }
}

std::shared_ptr<Storage> Storage::createExternal(ude::ArrayRef<char> bytes, DeviceType device,
                                                 std::uint64_t deviceParam) {
  return std::make_shared<Storage>(const_cast<char *>(bytes.data()), bytes.size(), device, deviceParam, false,
                                   false);
}

std::shared_ptr<Storage> Storage::createExternal(ude::MutableArrayRef<char> bytes, DeviceType device,
                                                 std::uint64_t deviceParam) {
  return std::make_shared<Storage>(bytes.data(), bytes.size(), device, deviceParam, true, false);
}

Storage::~Storage() {
  if (owned && device == hostDevice)
    std::free(data);
}

// Holding the text through a shared pointer lets the exception be copied without allocating.
AllocationError::AllocationError(std::string message)
    : message(std::make_shared<const std::string>(std::move(message))) {}

const char *AllocationError::what() const noexcept { return message->c_str(); }

// A request of exactly maxAllocationBytes passes.
void requireAllocatable(std::uint64_t bytes, const char *what) {
  if (bytes > maxAllocationBytes)
    throw AllocationError(fmt::format("cannot allocate {} bytes of {}", bytes, what));
}

} // namespace kxtl
