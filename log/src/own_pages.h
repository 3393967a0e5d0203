// Objects the library keeps for good in pages it maps for them, never from
// the C library's allocator: its lock may be held by the code a signal
// handler interrupted, or by a parent's thread in a child forked without the
// fork handlers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>

namespace vantor::vnlog {

// As many default-made objects of T as fill the pages one of them needs (a
// page, for small ones), count set to how many; null, count untouched,
// where no page could be mapped.
template <typename T>
T* MapObjects(size_t& count) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return nullptr;
    const size_t page_bytes = static_cast<size_t>(page);
    const size_t bytes = (sizeof(T) + page_bytes - 1) / page_bytes * page_bytes;
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* objects = static_cast<T*>(mapped);
    count = bytes / sizeof(T);
    for (size_t i = 0; i < count; ++i) new (&objects[i]) T();
    return objects;
}

}  // namespace vantor::vnlog
