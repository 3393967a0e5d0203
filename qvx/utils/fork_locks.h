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
