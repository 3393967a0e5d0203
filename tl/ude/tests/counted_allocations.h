// Every ordinary allocation of a test program, counted while a test asks: a
// working copy of an operand is a storage and its shape, allocated here.
// It replaces the program's operator new and delete, so exactly one source
// file of a test program includes it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kxtl::test::counted {
inline thread_local bool countingNow = false;
inline thread_local long counted = 0;
// While counting, the allocation of that count fails (0: none does).
inline thread_local long failing = 0;

inline void *allocate(std::size_t bytes) noexcept {
  if (countingNow && ++counted == failing)
    return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}
} // namespace kxtl::test::counted

void *operator new(std::size_t bytes) {
  if (void *block = kxtl::test::counted::allocate(bytes))
    return block;
  throw std::bad_alloc();
}
void *operator new[](std::size_t bytes) { return ::operator new(bytes); }
void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept { return kxtl::test::counted::allocate(bytes); }
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept {
  return kxtl::test::counted::allocate(bytes);
}
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { std::free(block); }

namespace kxtl::test {
// The allocations one call makes on this thread.
template <typename Call> long allocationsOf(const Call &call) {
  counted::counted = 0;
  counted::countingNow = true;
  call();
  counted::countingNow = false;
  return counted::counted;
}
// The call with its allocation number failing (from 1) failing: a throwing
// operator new throws std::bad_alloc, a nothrow one returns null.
template <typename Call> auto withAllocationFailing(long failing, const Call &call) {
  struct Restore {
    ~Restore() {
      counted::countingNow = false;
      counted::failing = 0;
    }
  } restore;
  counted::counted = 0;
  counted::failing = failing;
  counted::countingNow = true;
  return call();
}
} // namespace kxtl::test
