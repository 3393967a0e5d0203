#include "kxtl/storage.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace kxtl {

namespace {
constexpr std::uint64_t storageAlignment = 64;
// Tensor offsets and extents are signed 64-bit: no buffer can be larger.
constexpr std::uint64_t largestStorage =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) & ~(storageAlignment - 1);
} // namespace

std::shared_ptr<Storage> Storage::createUninit(std::uint64_t size, DeviceType device, std::uint64_t deviceParam) {
  // Rounding a request near 2^64 would wrap: refuse it as a failed allocation.
  if (size > largestStorage)
    return nullptr;
  const std::uint64_t rounded = (size + storageAlignment - 1) & ~(storageAlignment - 1);
  void *buffer = nullptr;
  if (rounded != 0 && posix_memalign(&buffer, storageAlignment, rounded) != 0)
    return nullptr;
  return std::make_shared<Storage>(buffer, size, device, deviceParam, true, true);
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

} // namespace kxtl
