// The memory interface's calls into the memory library, each under the lock
// that the fork takes whole (fork_locks.def): the library's own locks, which
// a fork would copy as a thread of the parent held them, are never held by
// one at the fork.
#pragma once

#include <utility>

#include "utils/fork_locks.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

SharedForkLock& MemoryLibraryLock();

// Runs call, one call into the memory library and nothing else (no line is
// logged inside: the log's own fork handler may have run already).
template <typename Call>
auto InMemoryLibrary(Call&& call) {
    const SharedForkHold hold(MemoryLibraryLock());
    return std::forward<Call>(call)();
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
