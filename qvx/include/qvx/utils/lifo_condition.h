// A condition variable that wakes its waiters newest first.
//
// A pool of workers on one std::condition_variable gets its work handed to
// the worker idle longest, whose processor has most likely gone to sleep;
// waking a halted processor is the dearest part of a hand-off, on a virtual
// machine above all. Woken newest first, a lightly loaded pool keeps
// handing its work to the worker that has just gone idle.
//
// Used as std::condition_variable with a std::mutex: the waiter holds the
// lock, a notifier may or may not hold it. There are no spurious wake-ups;
// every notify_one wakes one waiter that waited when it was called, if any.
#pragma once

#include <semaphore.h>

#include <mutex>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT LifoCondition {
public:
    LifoCondition() = default;
    LifoCondition(const LifoCondition&) = delete;
    LifoCondition& operator=(const LifoCondition&) = delete;

    void wait(std::unique_lock<std::mutex>& lock);
    void notify_one();
    void notify_all();

private:
    // Lives on the waiting thread's stack while it waits.
    struct Waiter {
        Waiter* below = nullptr;
        sem_t woken;
    };

    std::mutex waiters_mutex_;
    Waiter* top_ = nullptr;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
