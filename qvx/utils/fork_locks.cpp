#include "utils/fork_locks.h"

#include <pthread.h>

#include <atomic>

#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// In the rows' order, so that a lock taken inside another (a submission's
// hold inside the registry's step) comes after it; let go the other way.
using Handlers = kx_fork::ForkHandlers<kTakenForkLocks>;

}  // namespace

void HookForkLocks() {
    static std::atomic<bool> hooked{false};
    if (hooked.exchange(true)) return;
    // Each lock once, here at the load: what holds it is made now, not by
    // the first fork or by a thread that a fork may copy in its making.
    Handlers::Prepare();
    kx_fork::LetGoOfTaken();
    if (pthread_atfork(&Handlers::Prepare, &Handlers::Parent, &Handlers::Child) != 0) {
        QVX_LOGE("no fork handler could be set: a child forked beside a busy thread may wait for good on a lock");
    }
}

#ifdef KX_QVX_TEST_SEAMS
bool TakeForkLockForTest(ForkLockId id) { return kx_fork::TakeRowAsTheForkDoes(kTakenForkLocks, id); }
bool LetGoOfForkLockForTest(ForkLockId id) { return kx_fork::LetGoOfRowAsTheParentDoes(kTakenForkLocks, id); }
#endif

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
