// A process-wide object kept for the whole life of the process that made
// it: its exit frees none of it, for a host's threads may still be inside
// its calls, or make new ones, while the exit runs (a service that stops
// while its workers still make tasks, a fatal error's exit beside them).
// What it holds outside the process or owes a peer (file locks whose
// names go, a driver's session, a core's exit request) it lets go of at
// that exit, in T::EndAtExit where T has one, once, and its threads that
// wait on what it lets go of end there; others go on to the process's end.
// From then on a call that needs what was let go is refused. A forked
// child's exit leaves its copy as it is: the threads are its parent's,
// never there, and what the process holds outside is still its parent's.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "qvx/utils/process_mark.h"

namespace vantor::qvx {

template <typename T>
class ProcessStatic {
public:
    template <typename... Args>
    explicit ProcessStatic(Args&&... args) : made_in_(ThisProcessMark()) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    ~ProcessStatic() {
        if (MadeElsewhere()) return;
        if constexpr (requires(T& object) { object.EndAtExit(); }) Get().EndAtExit();
    }
    ProcessStatic(const ProcessStatic&) = delete;
    ProcessStatic& operator=(const ProcessStatic&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    // Made by a process this one was forked from.
    bool MadeElsewhere() const { return made_in_ != ThisProcessMark(); }

private:
    const uint64_t made_in_;
    alignas(T) unsigned char storage_[sizeof(T)];
};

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

}  // namespace vantor::qvx
