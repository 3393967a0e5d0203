#include "fork_locks.h"

#include "vp/isp_context.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

constinit kx_fork::SharedForkLock media_calls;

// Set as the library loads, before a host can fork.
[[maybe_unused]] const bool handlers_set = kx_fork::ForkHandlers<kTakenForkLocks>::Set("libkxvp");

}  // namespace

#ifdef KX_VP_WITH_ISP
void TakeForForkIspSlots() { kx_fork::TakeForFork(ISPChannelManager::GetIns().ForkLock()); }
// Only with the lock taken: a fork inside a slot's step (a signal handler's)
// finds the records half changed, and the child keeps its copies.
void InChildAfterForkIspSlots() {
    ISPChannelManager& slots = ISPChannelManager::GetIns();
    if (kx_fork::TakenForFork(&slots.ForkLock())) slots.LetGoOfCopiesInChild();
}
#else
void TakeForForkIspSlots() {}
void InChildAfterForkIspSlots() {}
#endif
void TakeForForkMediaCalls() { media_calls.TakeForFork(); }
void InChildAfterForkMediaCalls() { media_calls.ForgetHoldersInChild(); }

kx_fork::SharedForkLock& MediaCallsLock() { return media_calls; }

#ifdef KX_QVX_TEST_SEAMS
bool TakeForkLockForTest(ForkLockId id) { return kx_fork::TakeRowAsTheForkDoes(kTakenForkLocks, id); }
bool LetGoOfForkLockForTest(ForkLockId id) { return kx_fork::LetGoOfRowAsTheParentDoes(kTakenForkLocks, id); }
#endif

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
