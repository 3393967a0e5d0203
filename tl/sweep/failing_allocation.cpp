/*
 * Replaces the program's global allocation operators so that a chosen allocation can fail. Each
 * form of new goes through allocate, which numbers the request while counting is on and returns
 * null for the one whose number matches. AllocationWindow only sets and reads the three atomics
 * that allocate consults, so the state belongs to the whole program, not to a window object.
 * Blocks come from malloc or posix_memalign, and each delete hands them to free.
 */
#include "failing_allocation.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Atomics with constant initializers are ready before any dynamic initializer runs, so allocations
// made during static initialization find them set.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> failingNumber{0};

// Null for the allocation that is to fail.
void *allocate(std::size_t bytes, std::size_t alignment) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    // fetch_add returns the old count, so numbers start at 1 and a failingNumber of 0 matches
    // none. With 3, the third request gets null and the fourth is served again.
    const long number = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number == failingNumber.load(std::memory_order_relaxed))
      return nullptr;
  }
  // malloc(0) may return null, which allocateOrThrow would turn into a bad_alloc.
  if (bytes == 0)
    bytes = 1;
  // The plain forms pass 0 and so land here. Larger alignments, being powers of two, meet
  // posix_memalign's requirements.
  if (alignment <= alignof(std::max_align_t))
    return std::malloc(bytes);
  void *block = nullptr;
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

void *allocateOrThrow(std::size_t bytes, std::size_t alignment) {
  if (void *block = allocate(bytes, alignment))
    return block;
  throw std::bad_alloc();
}

} // namespace

namespace sweep {

AllocationWindow::AllocationWindow(long failing) {
  allocations.store(0, std::memory_order_relaxed);
  failingNumber.store(failing, std::memory_order_relaxed);
  // Turned on last, after the count and the number are set.
  counting.store(true, std::memory_order_seq_cst);
}

AllocationWindow::~AllocationWindow() {
  counting.store(false, std::memory_order_seq_cst);
  failingNumber.store(0, std::memory_order_relaxed);
}

long AllocationWindow::counted() const { return allocations.load(std::memory_order_relaxed); }

bool AllocationWindow::failed() const {
  const long number = failingNumber.load(std::memory_order_relaxed);
  // The count runs on past the failure, hence >=: failing 3 with 5 counted is true, with 2 false.
  // Without the test for 0, a window that fails nothing would report true.
  return number > 0 && allocations.load(std::memory_order_relaxed) >= number;
}

} // namespace sweep

void *operator new(std::size_t bytes) { return allocateOrThrow(bytes, 0); }
void *operator new[](std::size_t bytes) { return allocateOrThrow(bytes, 0); }
void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept { return allocate(bytes, 0); }
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept { return allocate(bytes, 0); }
void *operator new(std::size_t bytes, std::align_val_t alignment) {
  return allocateOrThrow(bytes, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t bytes, std::align_val_t alignment) {
  return allocateOrThrow(bytes, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t &) noexcept {
  return allocate(bytes, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t &) noexcept {
  return allocate(bytes, static_cast<std::size_t>(alignment));
}
// free takes blocks from both allocators, so the size and alignment arguments below go unused.
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete(void *block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void *block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void *block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { std::free(block); }
