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

inline void *allocate(std::size_t bytes) noexcept {
  if (countingNow)
    ++counted;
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
} // namespace kxtl::test
