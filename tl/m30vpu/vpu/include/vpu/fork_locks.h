#pragma once

// The locks of a launch, one table (fork_locks.def): those a forked child
// makes anew, and those no child reaches.

#include <mutex>

#include "kx_fork/fork_hold.h"

namespace vpu {

enum class ForkLockKept { madeAnew, notReached };

enum class ForkLockId {
#define VPU_FORK_LOCK_MADE_ANEW(id, what) id,
#define VPU_FORK_LOCK_NOT_REACHED(id, what) id,
#include "fork_locks.def"
#undef VPU_FORK_LOCK_MADE_ANEW
#undef VPU_FORK_LOCK_NOT_REACHED
};

using ForkLockRow = kx_fork::LockRow<ForkLockId, ForkLockKept>;

inline constexpr ForkLockRow forkLocks[] = {
#define VPU_FORK_LOCK_MADE_ANEW(id, what) {ForkLockId::id, #id, ForkLockKept::madeAnew, what},
#define VPU_FORK_LOCK_NOT_REACHED(id, what) {ForkLockId::id, #id, ForkLockKept::notReached, what},
#include "fork_locks.def"
#undef VPU_FORK_LOCK_MADE_ANEW
#undef VPU_FORK_LOCK_NOT_REACHED
};

// The lock of a row a child makes anew (what a test holds across a fork);
// null for a row no child reaches.
std::mutex *forkLock(ForkLockId id);

} // namespace vpu
