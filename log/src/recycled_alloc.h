// Small per-thread caches of freed allocations of one size, for the objects
// the dispatcher creates and drops for every record.
#pragma once

#include <pthread.h>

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
                ArmDrain(cache);
            }
            cache.items[cache.count++] = block;
            return;
        }
        ::operator delete(block);
    }

  private:
    static constexpr int kCapacity = 64;

    // Trivial, so that it needs no construction and outlives every other
    // per-thread object: frees made late in the thread's end still find it.
    struct Cache {
        void* items[kCapacity];
        int count;
        bool closed;
        bool armed;
    };
    // The cached blocks go back when the thread ends, by a key's
    // destructor: registering a thread_local's destructor takes the dynamic
    // loader's lock, and a raw fork made meanwhile on another thread would
    // leave its child that lock held (its exit then waits on it for good).
    static void ArmDrain(Cache& cache) {
        pthread_once(&drain_once_, [] {
            drain_key_made_ = pthread_key_create(&drain_key_, &Drain) == 0;
        });
        if (drain_key_made_) pthread_setspecific(drain_key_, &cache);
    }
    static void Drain(void* armed) {
        Cache& cache = *static_cast<Cache*>(armed);
        cache.closed = true;
        while (cache.count > 0) ::operator delete(cache.items[--cache.count]);
    }
    static thread_local Cache cache_;
    static inline pthread_once_t drain_once_ = PTHREAD_ONCE_INIT;
    static inline pthread_key_t drain_key_;
    static inline bool drain_key_made_ = false;
};

template <size_t Size>
thread_local typename RecycledBlocks<Size>::Cache RecycledBlocks<Size>::cache_;

// An allocator of one object at a time from Blocks of its size (their
// Allocate and Free), of arrays from the heap.
template <typename T, template <size_t> class Blocks>
struct OneObjectAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = OneObjectAllocator<U, Blocks>;
    };
    OneObjectAllocator() = default;
    template <typename U>
    OneObjectAllocator(const OneObjectAllocator<U, Blocks>&) {}

    T* allocate(size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(Blocks<sizeof(T)>::Allocate());
    }
    void deallocate(T* p, size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        Blocks<sizeof(T)>::Free(p);
    }
    template <typename U>
    bool operator==(const OneObjectAllocator<U, Blocks>&) const {
        return true;
    }
};

// For the control blocks of shared records.
template <typename T>
using RecycledAllocator = OneObjectAllocator<T, RecycledBlocks>;

}  // namespace vantor::vnlog
