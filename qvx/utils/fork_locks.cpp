#include "utils/fork_locks.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <vector>

#include "utils/qvx_log.h"

namespace vantor::qvx {

namespace {

struct TakenLock {
    ForkLockId id;
    void (*take)();
    void (*in_child)();
};

constexpr TakenLock kTaken[] = {
#define FORK_LOCK_TAKEN(id, what) {ForkLockId::k##id, &TakeForFork##id, &InChildAfterFork##id},
#define FORK_LOCK_NOT_REACHED(id, what)
#include "utils/fork_locks.def"
#undef FORK_LOCK_TAKEN
#undef FORK_LOCK_NOT_REACHED
};

constexpr auto kLongestForkWait = std::chrono::seconds(1);

// The locks the fork under way on this thread took, in their order, each
// with how it is let go.
struct Taken {
    const void* lock;
    void (*let_go)(void* lock);
};
thread_local std::vector<Taken> taken_for_fork;

void LetGoOfTaken() {
    for (auto taken = taken_for_fork.rbegin(); taken != taken_for_fork.rend(); ++taken) {
        taken->let_go(const_cast<void*>(taken->lock));
    }
    taken_for_fork.clear();
}

void UnlockMutex(void* lock) { static_cast<std::mutex*>(lock)->unlock(); }

// Polled: a lock a thread of this process's own holds for good (this
// thread's, in a signal handler that forks) is left, not waited on.
template <typename Ready>
bool PollUntil(std::chrono::steady_clock::time_point deadline, Ready ready) {
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        const timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// In the rows' order, so that a lock taken inside another (a submission's
// hold inside the registry's step) comes after it; let go the other way.
void TakeBeforeFork() {
    for (const TakenLock& lock : kTaken) lock.take();
}

void LetGoInParent() { LetGoOfTaken(); }

void LetGoInChild() {
    for (auto lock = std::rbegin(kTaken); lock != std::rend(kTaken); ++lock) lock->in_child();
    LetGoOfTaken();
}

}  // namespace

bool TakeForFork(std::mutex& lock) {
    if (!PollUntil(std::chrono::steady_clock::now() + kLongestForkWait, [&] { return lock.try_lock(); })) return false;
    taken_for_fork.push_back({&lock, &UnlockMutex});
    return true;
}

bool TakenForFork(const std::mutex& lock) {
    return std::any_of(taken_for_fork.begin(), taken_for_fork.end(),
                       [&](const Taken& taken) { return taken.lock == &lock; });
}

void SharedForkLock::LockShared() {
    // Counted first, then looked: a fork that closes the lock meanwhile sees
    // the count, or this call sees it closed (both in one order).
    while (true) {
        holders_.fetch_add(1, std::memory_order_seq_cst);
        if (!taken_.load(std::memory_order_seq_cst)) return;
        holders_.fetch_sub(1, std::memory_order_seq_cst);
        // Until the fork lets go.
        std::lock_guard<std::mutex> wait(whole_);
    }
}

bool SharedForkLock::TakeForFork() {
    const auto deadline = std::chrono::steady_clock::now() + kLongestForkWait;
    if (!PollUntil(deadline, [this] { return whole_.try_lock(); })) return false;
    taken_.store(true, std::memory_order_seq_cst);
    taken_for_fork.push_back({this, &SharedForkLock::LetGo});
    return PollUntil(deadline, [this] { return holders_.load(std::memory_order_seq_cst) == 0; });
}

void SharedForkLock::LetGo(void* lock) {
    auto* shared = static_cast<SharedForkLock*>(lock);
    shared->taken_.store(false, std::memory_order_seq_cst);
    shared->whole_.unlock();
}

void HookForkLocks() {
    static std::atomic<bool> hooked{false};
    if (hooked.exchange(true)) return;
    // Each lock once, here at the load: what holds it is made now, not by
    // the first fork or by a thread that a fork may copy in its making.
    TakeBeforeFork();
    LetGoOfTaken();
    if (pthread_atfork(&TakeBeforeFork, &LetGoInParent, &LetGoInChild) != 0) {
        QVX_LOGE("no fork handler could be set: a child forked beside a busy thread may wait for good on a lock");
    }
}

#ifdef KX_QVX_TEST_SEAMS
bool TakeForkLockForTest(ForkLockId id) {
    for (const TakenLock& lock : kTaken) {
        if (lock.id != id) continue;
        lock.take();
        return true;
    }
    return false;
}

bool LetGoOfForkLockForTest(ForkLockId id) {
    for (const TakenLock& lock : kTaken) {
        if (lock.id != id) continue;
        LetGoOfTaken();
        return true;
    }
    return false;
}
#endif

}  // namespace vantor::qvx
