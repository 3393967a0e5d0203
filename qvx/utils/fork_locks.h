// The locks a forked child can reach through the task interface, one table
// (fork_locks.def): those the fork takes, and those no entry point reaches
// in a child.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "kx_fork/fork_hold.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// The table's kinds, ids and rows, each taken row's two functions (defined
// beside its lock) and the taken rows (kx_fork/lock_table.inc).
#define KX_FORK_LOCK_TABLE "utils/fork_locks.def"
#include "kx_fork/lock_table.inc"

// Taken as every library's fork takes its locks (kx_fork/fork_hold.h):
// bounded by a second, let go of in the parent and the child.
using kx_fork::SharedForkHold;
using kx_fork::SharedForkLock;
using kx_fork::TakeForFork;
using kx_fork::TakenForFork;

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

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
