// Heap allocations made by the thread that counts, while it counts: the
// program's own operator new and delete. Included by one source file of a
// test program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace log_test {
inline thread_local bool counting_allocations = false;
inline thread_local long counted_allocations = 0;
}  // namespace log_test

void* operator new(size_t size) {
    if (log_test::counting_allocations) ++log_test::counted_allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
// The forms that pair with the ones above, so that every block goes back the way it came.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (log_test::counting_allocations) ++log_test::counted_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
