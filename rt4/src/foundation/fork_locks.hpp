// The locks a forked child can reach through the runtime, one table
// (fork_locks.def): the steps lock the fork takes, and the locks taken only
// inside a step.
#pragma once

#include <mutex>
#include <utility>

#include "kx_fork/fork_hold.h"

namespace kxrt4::fork {

enum class LockKept { TakenAtFork, InSteps, InObjectSteps };

enum class LockId {
#define RT4_FORK_LOCK_TAKEN(id, what) id,
#define RT4_FORK_LOCK_IN_STEPS(id, what) id,
#define RT4_FORK_LOCK_IN_OBJECT_STEPS(id, what) id,
#include "fork_locks.def"
#undef RT4_FORK_LOCK_TAKEN
#undef RT4_FORK_LOCK_IN_STEPS
#undef RT4_FORK_LOCK_IN_OBJECT_STEPS
};

using LockRow = kx_fork::LockRow<LockId, LockKept>;

inline constexpr LockRow kLocks[] = {
#define RT4_FORK_LOCK_TAKEN(id, what) {LockId::id, #id, LockKept::TakenAtFork, what},
#define RT4_FORK_LOCK_IN_STEPS(id, what) {LockId::id, #id, LockKept::InSteps, what},
#define RT4_FORK_LOCK_IN_OBJECT_STEPS(id, what) {LockId::id, #id, LockKept::InObjectSteps, what},
#include "fork_locks.def"
#undef RT4_FORK_LOCK_TAKEN
#undef RT4_FORK_LOCK_IN_STEPS
#undef RT4_FORK_LOCK_IN_OBJECT_STEPS
};

kx_fork::SharedForkLock& steps();

// One step: held from before a lock of the table is taken until after it is
// let go, and around every call into a driver library. A step inside a
// step on one thread is the outer one.
class Step {
public:
    Step() : hold_(steps()) {}

private:
    kx_fork::SharedForkHold hold_;
};

// Runs call inside a step: a call into a driver library, or what takes a
// lock of the table.
template <typename Call>
auto in_step(Call&& call) {
    const Step step;
    return std::forward<Call>(call)();
}

// Each process-wide lock of the table, beside the code that takes it.
#define RT4_FORK_LOCK_TAKEN(id, what)
#define RT4_FORK_LOCK_IN_STEPS(id, what) std::mutex& lock_of_##id();
#define RT4_FORK_LOCK_IN_OBJECT_STEPS(id, what)
#include "fork_locks.def"
#undef RT4_FORK_LOCK_TAKEN
#undef RT4_FORK_LOCK_IN_STEPS
#undef RT4_FORK_LOCK_IN_OBJECT_STEPS

// Test builds and tests only (the library keeps them hidden): takes the
// steps lock as the fork does, or lets go of it as the parent does, on the
// calling thread.
bool take_as_the_fork_does();
void let_go_as_the_parent_does();

}  // namespace kxrt4::fork
