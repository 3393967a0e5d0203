/*
 * Holds the lock that calls into the driver share and the two functions through which a fork takes
 * it and its child forgets the parent's holders.
 */
#include "fork_locks.h"

namespace vantor::dsp {

namespace {

// Constant-initialised, so it is usable before any dynamic initialiser runs, handlers_set
// included.
constinit kx_fork::SharedForkLock driver_calls;

// Set as the library loads, before a host can fork.
[[maybe_unused]] const bool handlers_set = kx_fork::ForkHandlers<kTakenForkLocks>::Set("libkx_arm_rpc");

}  // namespace

void TakeForForkDriverCalls() { driver_calls.TakeForFork(); }
void InChildAfterForkDriverCalls() { driver_calls.ForgetHoldersInChild(); }

kx_fork::SharedForkLock& DriverCallsLock() { return driver_calls; }

#ifdef KX_QVX_TEST_SEAMS
bool TakeForkLockForTest(ForkLockId id) { return kx_fork::TakeRowAsTheForkDoes(kTakenForkLocks, id); }
bool LetGoOfForkLockForTest(ForkLockId id) { return kx_fork::LetGoOfRowAsTheParentDoes(kTakenForkLocks, id); }
#endif

}  // namespace vantor::dsp
