#pragma once

#include <cstdint>
#include <memory>

#include "kxtl/export.h"
#include "ude/array_ref.h"

namespace kxtl {

// Where a storage's bytes live; 0 is host memory.
using DeviceType = std::uint64_t;
inline constexpr DeviceType hostDevice = 0;

// The byte buffer under tensors, always handed out as a shared pointer made
// by one of the factories.
struct KXTL_EXPORT Storage {
  void *data = nullptr;
  std::uint64_t size = 0;
  DeviceType device = hostDevice;
  std::uint64_t deviceParam = 0;
  bool writable = false;
  bool owned = false;

  // A new owned, writable buffer of at least size bytes (rounded up to a
  // multiple of 64, 64-byte aligned), uninitialised. Empty when the buffer
  // cannot be allocated.
  static std::shared_ptr<Storage> createUninit(std::uint64_t size, DeviceType device,
                                               std::uint64_t deviceParam);
  // A read-only wrapper around the caller's bytes, which stay the caller's.
  static std::shared_ptr<Storage> createExternal(ude::ArrayRef<char> bytes, DeviceType device,
                                                 std::uint64_t deviceParam);
  // A writable wrapper around the caller's bytes, which stay the caller's.
  static std::shared_ptr<Storage> createExternal(ude::MutableArrayRef<char> bytes, DeviceType device,
                                                 std::uint64_t deviceParam);

  Storage(void *data, std::uint64_t size, DeviceType device, std::uint64_t deviceParam, bool writable,
          bool owned)
      : data(data), size(size), device(device), deviceParam(deviceParam), writable(writable), owned(owned) {}
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;
  ~Storage();
};

} // namespace kxtl
