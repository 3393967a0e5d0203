// The locks a forked child can reach through the DSP client's interface,
// one table (fork_locks.def): those the fork takes, and those no call
// reaches in a child.
#pragma once

#include <utility>

#include "kx_fork/fork_hold.h"

namespace vantor::dsp {

// The table's kinds, ids and rows, each taken row's two functions (defined
// beside its lock) and the taken rows (kx_fork/lock_table.inc).
#define KX_FORK_LOCK_TABLE "fork_locks.def"
#include "kx_fork/lock_table.inc"

// The lock every call into the DSP driver library holds, which the fork
// takes whole: no thread of the parent is inside the driver at the fork.
kx_fork::SharedForkLock& DriverCallsLock();

// Runs call, one call into the driver library and nothing else (no line is
// logged inside: the log's own fork handler may have run already).
template <typename Call>
auto InDriver(Call&& call) {
    const kx_fork::SharedForkHold hold(DriverCallsLock());
    return std::forward<Call>(call)();
}

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: takes the locks of one row the fork takes, as the fork
// would, or lets go of them (as in the parent), on the calling thread, so
// that a test holds them across a fork. False for a row no fork takes.
bool TakeForkLockForTest(ForkLockId id);
bool LetGoOfForkLockForTest(ForkLockId id);
#endif

}  // namespace vantor::dsp
