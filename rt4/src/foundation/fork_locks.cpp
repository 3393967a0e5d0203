#include "fork_locks.hpp"

namespace kxrt4::fork {

namespace {

constinit kx_fork::SharedForkLock g_steps;

void take_steps() { g_steps.TakeForFork(); }
// The steps of the parent's threads are none of the child's.
void steps_in_child() { g_steps.ForgetHoldersInChild(); }

constexpr kx_fork::TakenRow<LockId> kTaken[] = {
#define RT4_FORK_LOCK_TAKEN(id, what) {LockId::id, &take_steps, &steps_in_child},
#define RT4_FORK_LOCK_IN_STEPS(id, what)
#define RT4_FORK_LOCK_IN_OBJECT_STEPS(id, what)
#include "fork_locks.def"
#undef RT4_FORK_LOCK_TAKEN
#undef RT4_FORK_LOCK_IN_STEPS
#undef RT4_FORK_LOCK_IN_OBJECT_STEPS
};

// Set as the library loads, before a host can fork.
[[maybe_unused]] const bool g_handlers_set = kx_fork::ForkHandlers<kTaken>::Set("libkxrt4");

}  // namespace

kx_fork::SharedForkLock& steps() { return g_steps; }

bool take_as_the_fork_does() { return kx_fork::TakeRowAsTheForkDoes(kTaken, LockId::Steps); }
void let_go_as_the_parent_does() { kx_fork::LetGoOfRowAsTheParentDoes(kTaken, LockId::Steps); }

}  // namespace kxrt4::fork
