// The platform core's process-wide objects and those of the libraries over
// it: kept for the whole life of the process (kx_static::ProcessStatic),
// told from a forked child's by the platform core's process mark.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>

#include "kx_static/process_static.h"
#include "qvx/utils/process_mark.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

template <typename T>
using ProcessStatic = kx_static::ProcessStatic<T, &ThisProcessMark>;

// A process-wide object made at its first use, and never destroyed,
// without the guard of a function-local static: a child copies such a guard
// held when a thread of its parent was making the object at the fork, and
// waits on it for good. Here a child forked while its parent made the
// object makes its own (the parent's making never ends there); one its
// parent had made is its copy. Declared at namespace scope, constant
// initialised.
template <typename T>
class MadeOnce {
public:
    constexpr MadeOnce() = default;
    MadeOnce(const MadeOnce&) = delete;
    MadeOnce& operator=(const MadeOnce&) = delete;

    // The object, made by make() (which gives a new one) if it is not yet.
    template <typename Make>
    T& Get(Make&& make) {
        if (T* made = made_.load(std::memory_order_acquire)) return *made;
        const uint64_t mine = ThisProcessMark();
        for (;;) {
            if (T* made = made_.load(std::memory_order_acquire)) return *made;
            uint64_t maker = maker_.load(std::memory_order_acquire);
            if (maker == mine) {
                // Another thread of this process makes it.
                sched_yield();
                continue;
            }
            if (!maker_.compare_exchange_strong(maker, mine, std::memory_order_acq_rel)) continue;
            T* made = make();
            made_.store(made, std::memory_order_release);
            return *made;
        }
    }

private:
    std::atomic<T*> made_{nullptr};
    // The mark of the process one of whose threads makes it; 0 before.
    std::atomic<uint64_t> maker_{0};
};

// A process-wide object of each process: made at a process's first ask,
// and a forked child's first ask makes its own, for the copy of its
// parent's holds what its parent's threads still use (an object pool's
// items keep records in memory the two share) and may have been half made.
// Kept to the end of the process, as a ProcessStatic is: a host's thread
// may still use it while the exit runs. Its own first ask is made without
// a guard a fork could copy held: declared at namespace scope, or as a
// static data member.
template <typename T>
class PerProcess {
public:
    constexpr PerProcess() = default;
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    // This process's object, made by make() (which gives a new one) at its
    // first ask here.
    template <typename Make>
    T& Get(Make&& make) {
        const uint64_t mine = ThisProcessMark();
        for (;;) {
            Made* made = made_.load(std::memory_order_acquire);
            if (made != nullptr && made->mark == mine) return *made->object;
            uint64_t maker = maker_.load(std::memory_order_acquire);
            if (maker == mine) {
                // Another thread of this process makes it.
                sched_yield();
                continue;
            }
            if (!maker_.compare_exchange_strong(maker, mine, std::memory_order_acq_rel)) continue;
            // The parent's stays reachable from the child's, never used.
            made_.store(new Made{mine, make(), made}, std::memory_order_release);
        }
    }

private:
    struct Made {
        uint64_t mark;
        T* object;
        Made* parents;
    };
    std::atomic<Made*> made_{nullptr};
    // The mark of the process one of whose threads makes its object.
    std::atomic<uint64_t> maker_{0};
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
