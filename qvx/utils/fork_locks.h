// The locks a forked child can reach through the task interface, one table
// (fork_locks.def): those the fork takes, and those no entry point reaches
// in a child.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

enum class ForkLockKept { kTakenAtFork, kNotReached };

enum class ForkLockId {
#define FORK_LOCK_TAKEN(id, what) k##id,
#define FORK_LOCK_NOT_REACHED(id, what) k##id,
#include "utils/fork_locks.def"
#undef FORK_LOCK_TAKEN
#undef FORK_LOCK_NOT_REACHED
};

struct ForkLockRow {
    ForkLockId id;
    const char* name;
    ForkLockKept kept;
    const char* what;
};

inline constexpr ForkLockRow kForkLocks[] = {
#define FORK_LOCK_TAKEN(id, what) {ForkLockId::k##id, #id, ForkLockKept::kTakenAtFork, what},
#define FORK_LOCK_NOT_REACHED(id, what) {ForkLockId::k##id, #id, ForkLockKept::kNotReached, what},
#include "utils/fork_locks.def"
#undef FORK_LOCK_TAKEN
#undef FORK_LOCK_NOT_REACHED
};

// Each lock the fork takes has these two, beside the lock: its take before
// the fork (through TakeForFork), and what the child does once it has it,
// before it is let go.
#define FORK_LOCK_TAKEN(id, what) \
    void TakeForFork##id();       \
    void InChildAfterFork##id();
#define FORK_LOCK_NOT_REACHED(id, what)
#include "utils/fork_locks.def"
#undef FORK_LOCK_TAKEN
#undef FORK_LOCK_NOT_REACHED

// Takes lock for the fork under way on this thread, waiting for its holder
// up to a second; the fork's let-go lets go of it, in the parent and the
// child. False when it was not taken: it is held by this thread itself (a
// signal handler that forks inside its step), or far longer than any step
// takes; the child copies it as it is then.
bool TakeForFork(std::mutex& lock);
// Whether the fork under way on this thread took lock.
bool TakenForFork(const std::mutex& lock);

// A lock that threads hold together for their calls into a library whose
// own locks no handler of ours can take (the memory library): the fork
// takes it whole, waiting for the calls under way while a call that begins
// meanwhile waits for the fork, so that no thread of the parent is inside
// the library at the fork. A holder takes it once at a time: a hold inside
// a hold waits for a fork that waits for it.
class SharedForkLock {
public:
    constexpr SharedForkLock() = default;
    SharedForkLock(const SharedForkLock&) = delete;
    SharedForkLock& operator=(const SharedForkLock&) = delete;

    void LockShared();
    void UnlockShared() { holders_.fetch_sub(1, std::memory_order_seq_cst); }
    // For the fork under way on this thread, as TakeForFork(std::mutex&):
    // false when it is not taken, or calls still under way after a second
    // (a signal handler that forks inside one); the fork's let-go lets go
    // of it.
    bool TakeForFork();
    // In the child, before the let-go: the calls of its parent's threads
    // are none of its own.
    void ForgetHoldersInChild() { holders_.store(0, std::memory_order_relaxed); }

private:
    static void LetGo(void* lock);

    std::mutex whole_;
    // Set while a fork holds whole_: a call that begins then waits on it.
    std::atomic<bool> taken_{false};
    std::atomic<uint32_t> holders_{0};
};

class SharedForkHold {
public:
    explicit SharedForkHold(SharedForkLock& lock) : lock_(lock) { lock_.LockShared(); }
    ~SharedForkHold() { lock_.UnlockShared(); }
    SharedForkHold(const SharedForkHold&) = delete;
    SharedForkHold& operator=(const SharedForkHold&) = delete;

private:
    SharedForkLock& lock_;
};

// The lock of an object made on its first use, which a fork takes only once
// the object is made: a fork makes none (that could start a thread).
template <typename T>
class LockOfMadeOnce {
public:
    void Made(T* object) { made_.store(object, std::memory_order_release); }
    // The caller holds the object's lock, so that no fork took it meanwhile.
    void Gone() { made_.store(nullptr, std::memory_order_release); }
    void Take() {
        if (T* object = made_.load(std::memory_order_acquire)) TakeForFork(object->ForkLock());
    }

private:
    std::atomic<T*> made_{nullptr};
};

// Sets the fork's handlers once, at the library's load. No line is logged
// under any of the locks, so that the log library's own handlers may run
// before these or after.
void HookForkLocks();

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: takes, or lets go of (as in the parent), the locks of
// one row the fork takes, on the calling thread, so that a test holds them
// across a fork. False for a row that no fork takes.
QVX_EXPORT bool TakeForkLockForTest(ForkLockId id);
QVX_EXPORT bool LetGoOfForkLockForTest(ForkLockId id);
#endif

}  // namespace vantor::qvx
