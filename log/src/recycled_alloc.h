// Small per-thread caches of freed allocations of one size, for the objects
// the dispatcher creates and drops for every record.
#pragma once

#include <cstddef>
#include <new>

namespace vantor::vnlog {

template <size_t Size>
class RecycledBlocks {
  public:
    static void* Allocate() {
        Cache& cache = cache_;
        if (cache.count > 0) return cache.items[--cache.count];
        return ::operator new(Size);
    }
    static void Free(void* block) {
        Cache& cache = cache_;
        // Once the thread has begun to exit its cache is drained for good.
        if (!cache.closed && cache.count < kCapacity) {
            if (!cache.armed) {
                cache.armed = true;
                static thread_local Drain drain;
                (void)drain;
            }
            cache.items[cache.count++] = block;
            return;
        }
        ::operator delete(block);
    }

  private:
    static constexpr int kCapacity = 64;

    // Trivial, so that it needs no construction and outlives every other
    // per-thread object: frees made late in the thread's exit still find it.
    struct Cache {
        void* items[kCapacity];
        int count;
        bool closed;
        bool armed;
    };
    // Hands the cached blocks back when the thread ends.
    struct Drain {
        ~Drain() {
            Cache& cache = cache_;
            cache.closed = true;
            while (cache.count > 0) ::operator delete(cache.items[--cache.count]);
        }
    };
    static thread_local Cache cache_;
};

template <size_t Size>
thread_local typename RecycledBlocks<Size>::Cache RecycledBlocks<Size>::cache_;

// An allocator over RecycledBlocks, for the control blocks of shared records.
template <typename T>
struct RecycledAllocator {
    using value_type = T;
    RecycledAllocator() = default;
    template <typename U>
    RecycledAllocator(const RecycledAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(RecycledBlocks<sizeof(T)>::Allocate());
    }
    void deallocate(T* p, size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        RecycledBlocks<sizeof(T)>::Free(p);
    }
    template <typename U>
    bool operator==(const RecycledAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const RecycledAllocator<U>&) const {
        return false;
    }
};

}  // namespace vantor::vnlog
