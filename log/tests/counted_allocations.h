// Heap allocations made by the thread that counts, while it counts: the
// program's own operator new and delete. And, where a test asks, the blocks
// a thread takes and gives back where a condition of its own holds.
// Included by one source file of a test program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace log_test {
inline thread_local bool counting_allocations = false;
inline thread_local long counted_allocations = 0;
// While set, the thread's takings and givings back of a block (each takes
// the allocator's lock) where it answers true are counted in
// counted_heap_uses.
inline thread_local bool (*heap_uses_counted_where)() = nullptr;
inline thread_local long counted_heap_uses = 0;
inline void CountHeapUse() {
    if (heap_uses_counted_where != nullptr && heap_uses_counted_where()) ++counted_heap_uses;
}
}  // namespace log_test

void* operator new(size_t size) {
    if (log_test::counting_allocations) ++log_test::counted_allocations;
    log_test::CountHeapUse();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    if (block != nullptr) log_test::CountHeapUse();
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    if (block != nullptr) log_test::CountHeapUse();
    std::free(block);
}
// The forms that pair with the ones above, so that every block goes back the way it came.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (log_test::counting_allocations) ++log_test::counted_allocations;
    log_test::CountHeapUse();
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    if (block != nullptr) log_test::CountHeapUse();
    std::free(block);
}
