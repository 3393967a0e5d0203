// How a library's fork handlers take its locks, and let go of them in the
// parent and the child: the one way every library's fork lock table
// (fork_locks.def beside each library's code) is kept. A header alone, so
// that each library compiles its own copy: the locks one library's fork
// took are its own list's, let go of by its own handlers, whatever order
// the C library runs the handlers of several libraries in.
#pragma once

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

namespace kx_fork {

// The longest a fork waits for the holder of one of its locks: the forking
// thread itself may hold it (a signal handler that forks inside a step), or
// a lock may be held far longer than any step takes.
inline constexpr auto kLongestForkWait = std::chrono::seconds(1);

namespace detail {

// A lock the fork under way on this thread took, with how it is let go.
struct Taken {
    const void* lock;
    void (*let_go)(void* lock);
};

// The locks the fork under way on this thread took, in their order.
inline thread_local std::vector<Taken> taken_for_fork;

inline void UnlockMutex(void* lock) { static_cast<std::mutex*>(lock)->unlock(); }

// Polled: a lock a thread of this process holds for good (this thread's,
// in a signal handler that forks) is left, not waited on.
template <typename Ready>
bool PollUntil(std::chrono::steady_clock::time_point deadline, Ready ready) {
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        const timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace detail

// Takes lock for the fork under way on this thread, waiting for its holder
// up to kLongestForkWait; LetGoOfTaken lets go of it, in the parent and the
// child. False when it was not taken: the child copies it as it is then.
inline bool TakeForFork(std::mutex& lock) {
    if (!detail::PollUntil(std::chrono::steady_clock::now() + kLongestForkWait, [&] { return lock.try_lock(); }))
        return false;
    detail::taken_for_fork.push_back({&lock, &detail::UnlockMutex});
    return true;
}

// Whether the fork under way on this thread took lock.
inline bool TakenForFork(const void* lock) {
    return std::any_of(detail::taken_for_fork.begin(), detail::taken_for_fork.end(),
                       [&](const detail::Taken& taken) { return taken.lock == lock; });
}

// Lets go of what the fork under way on this thread took, the other way.
inline void LetGoOfTaken() {
    for (auto taken = detail::taken_for_fork.rbegin(); taken != detail::taken_for_fork.rend(); ++taken)
        taken->let_go(const_cast<void*>(taken->lock));
    detail::taken_for_fork.clear();
}

// A lock that threads hold together for their steps inside a library whose
// own locks no handler of ours can take (a driver's), or under locks of
// their own: the fork takes it whole, waiting for the steps under way while
// a step that begins meanwhile waits for the fork, so that no thread of the
// parent is inside one at the fork. A holder takes it once at a time (a
// hold inside a hold would wait for a fork that waits for it); a
// SharedForkHold inside another of the same lock on one thread is none.
class SharedForkLock {
public:
    constexpr SharedForkLock() = default;
    SharedForkLock(const SharedForkLock&) = delete;
    SharedForkLock& operator=(const SharedForkLock&) = delete;

    void LockShared() {
        // Counted first, then looked: a fork that closes the lock meanwhile
        // sees the count, or this call sees it closed (both in one order).
        while (true) {
            holders_.fetch_add(1, std::memory_order_seq_cst);
            if (!taken_.load(std::memory_order_seq_cst)) return;
            holders_.fetch_sub(1, std::memory_order_seq_cst);
            // Until the fork lets go.
            std::lock_guard<std::mutex> wait(whole_);
        }
    }
    void UnlockShared() { holders_.fetch_sub(1, std::memory_order_seq_cst); }
    // For the fork under way on this thread, as TakeForFork(std::mutex&):
    // false when it is not taken, or calls still under way after
    // kLongestForkWait (a signal handler that forks inside one);
    // LetGoOfTaken lets go of it.
    bool TakeForFork() {
        const auto deadline = std::chrono::steady_clock::now() + kLongestForkWait;
        if (!detail::PollUntil(deadline, [this] { return whole_.try_lock(); })) return false;
        taken_.store(true, std::memory_order_seq_cst);
        detail::taken_for_fork.push_back({this, &SharedForkLock::LetGo});
        return detail::PollUntil(deadline, [this] { return holders_.load(std::memory_order_seq_cst) == 0; });
    }
    // In the child, before the let-go: the calls of its parent's threads
    // are none of its own.
    void ForgetHoldersInChild() { holders_.store(0, std::memory_order_relaxed); }

private:
    static void LetGo(void* lock) {
        auto* shared = static_cast<SharedForkLock*>(lock);
        shared->taken_.store(false, std::memory_order_seq_cst);
        shared->whole_.unlock();
    }

    std::mutex whole_;
    // Set while a fork holds whole_: a call that begins then waits on it.
    std::atomic<bool> taken_{false};
    std::atomic<uint32_t> holders_{0};
};

namespace detail {

// The shared locks this thread holds, innermost last: plain words, which
// no thread's end destroys (a hold in another thread-local's destructor
// still finds them).
struct HeldByThisThread {
    static constexpr size_t kMost = 8;
    const SharedForkLock* locks[kMost];
    size_t count;

    bool Holds(const SharedForkLock* lock) const { return std::find(locks, locks + count, lock) != locks + count; }
};
inline thread_local HeldByThisThread held_by_this_thread{};

}  // namespace detail

class SharedForkHold {
public:
    explicit SharedForkHold(SharedForkLock& lock) {
        detail::HeldByThisThread& held = detail::held_by_this_thread;
        if (held.Holds(&lock)) return;
        lock.LockShared();
        lock_ = &lock;
        // Deeper than any library nests its locks: held, not noted.
        if (held.count < detail::HeldByThisThread::kMost) held.locks[held.count++] = &lock;
    }
    ~SharedForkHold() {
        if (lock_ == nullptr) return;
        detail::HeldByThisThread& held = detail::held_by_this_thread;
        if (held.count > 0 && held.locks[held.count - 1] == lock_) --held.count;
        lock_->UnlockShared();
    }
    SharedForkHold(const SharedForkHold&) = delete;
    SharedForkHold& operator=(const SharedForkHold&) = delete;

private:
    SharedForkLock* lock_ = nullptr;
};

// A row of a library's table of locks, as its test reads it: what keeps a
// child off the lock (its kinds are the table's), and what the lock is.
template <typename Id, typename Kept>
struct LockRow {
    Id id;
    const char* name;
    Kept kept;
    const char* what;
};

// A row of a library's table that its fork takes: its take, and what the
// child does once it has the row's locks, before they are let go.
template <typename Id>
struct TakenRow {
    Id id;
    void (*take)();
    void (*in_child)();
};

// The bodies of a library's three fork handlers over its taken rows: taken
// in the rows' order (a lock taken inside another's step comes after it),
// let go the other way.
template <typename Rows>
void TakeRows(const Rows& rows) {
    for (const auto& row : rows) row.take();
}
inline void LetGoInParent() { LetGoOfTaken(); }
template <typename Rows>
void LetGoInChild(const Rows& rows) {
    for (auto row = std::rbegin(rows); row != std::rend(rows); ++row) row->in_child();
    LetGoOfTaken();
}

// A library's three fork handlers over its taken rows (an array of static
// storage), set once as the library loads: Set says on the error output,
// with the library's name, that they could not be (nothing is logged: the
// log library may not have started yet).
template <const auto& kRows>
struct ForkHandlers {
    static void Prepare() { TakeRows(kRows); }
    static void Parent() { LetGoInParent(); }
    static void Child() { LetGoInChild(kRows); }
    static bool Set(const char* library) {
        const bool set = pthread_atfork(&Prepare, &Parent, &Child) == 0;
        if (!set) std::fprintf(stderr, "%s: no fork handler could be set\n", library);
        return set;
    }
};

// For a test that holds one row's locks across a fork, on the calling
// thread: takes them as the fork does, or lets go of them as the parent
// does. False for an id of no taken row.
template <typename Rows, typename Id>
bool TakeRowAsTheForkDoes(const Rows& rows, Id id) {
    for (const auto& row : rows) {
        if (row.id != id) continue;
        row.take();
        return true;
    }
    return false;
}
template <typename Rows, typename Id>
bool LetGoOfRowAsTheParentDoes(const Rows& rows, Id id) {
    for (const auto& row : rows) {
        if (row.id != id) continue;
        LetGoOfTaken();
        return true;
    }
    return false;
}

}  // namespace kx_fork
