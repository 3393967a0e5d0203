// The locks a forked child can reach through the vision library's
// interface, one table (fork_locks.def): those the fork takes, and those no
// call reaches in a child.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <utility>

#include "kx_fork/fork_hold.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// The table's kinds, ids and rows, each taken row's two functions (defined
// beside its lock) and the taken rows (kx_fork/lock_table.inc).
#define KX_FORK_LOCK_TABLE "fork_locks.def"
#include "kx_fork/lock_table.inc"

kx_fork::SharedForkLock& MediaCallsLock();

// Runs call, calls into a media library for a context and nothing else (no
// line is logged inside: the log's own fork handler may have run already).
template <typename Call>
auto InMediaLibrary(Call&& call) {
    const kx_fork::SharedForkHold hold(MediaCallsLock());
    return std::forward<Call>(call)();
}

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: takes the locks of one row the fork takes, as the fork
// would, or lets go of them (as in the parent), on the calling thread. False
// for a row no fork takes.
VP_EXPORT bool TakeForkLockForTest(ForkLockId id);
VP_EXPORT bool LetGoOfForkLockForTest(ForkLockId id);
#endif

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
