#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kxtl/export.h"
#include "ude/dispatch_key.h"
#include "ude/kernel.h"

namespace ude {

// Set as the process's exit begins, once a library was handed out
// (keepLibrariesAtExit): from then on no record or list is freed.
KXTL_EXPORT extern std::atomic<bool> librariesEnding;
// Called at a library's first hand-out, before its registration.
KXTL_EXPORT void keepLibrariesAtExit();

// The kernel list's allocator: std::allocator's, except that from the
// process's exit on it destroys and frees nothing, so that a record and
// the list stay for a host's thread that still walks them (an exit from
// one thread while others run kernels).
template <typename T>
struct KeptAtExitAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = KeptAtExitAllocator<U>;
  };
  constexpr KeptAtExitAllocator() noexcept = default;
  template <typename U>
  constexpr KeptAtExitAllocator(const KeptAtExitAllocator<U> &) noexcept {}
  void deallocate(T *pointer, std::size_t count) {
    if (!librariesEnding.load(std::memory_order_acquire))
      std::allocator<T>::deallocate(pointer, count);
  }
  template <typename U>
  void destroy(U *pointer) {
    if (!librariesEnding.load(std::memory_order_acquire))
      pointer->~U();
  }
};

// A kernel library: a static record, empty at load, whose register function
// appends its kernel records the first time a host asks for the library
// (kxtl::LibraryChecker::getLibrary). Hosts walk kernels to find a kernel by
// name. Declare one with UDE_LIBRARY; no other code creates one.
struct KXTL_EXPORT Library {
  using RegisterFunction = void (*)(Library *);

  // Registration order; owned for the whole life of the process, its
  // exit included.
  std::vector<std::unique_ptr<Kernel>, KeptAtExitAllocator<std::unique_ptr<Kernel>>> kernels;
  // Where the library is declared, copied into every kernel record.
  const char *file = nullptr;
  DispatchKey key = DispatchKey::UNKNOWN;
  std::uint64_t line = 0;
  // Set once registration has been decided, run or skipped.
  std::atomic<bool> registered{false};
  // Serialises the first registration; needs no run-time construction.
  std::mutex mutex;
  RegisterFunction registerFunc = nullptr;

  constexpr Library(const char *file, DispatchKey key, std::uint64_t line, RegisterFunction registerFunc)
      : file(file), key(key), line(line), registerFunc(registerFunc) {}
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  // Destroys the records first to last; at the process's exit it keeps
  // them (see KeptAtExitAllocator).
  ~Library();
};

// The key's name in "KXTL_DISABLE_<name>_KERNEL"; "INVALID_DISPATCH_KEY"
// outside 0-8.
const char *getDispatchKeyName(DispatchKey key);

} // namespace ude

// Declares a library record at file scope: the record is constant
// initialised, so it is usable before any static constructor runs, and it
// records this file and line.
#define UDE_LIBRARY(variable, key, registerFunction)                                                                   \
  constinit ::ude::Library variable(__FILE__, ::ude::DispatchKey::key, __LINE__, registerFunction)
