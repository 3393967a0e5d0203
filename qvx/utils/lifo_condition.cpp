#include "qvx/utils/lifo_condition.h"

#include <cerrno>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

void LifoCondition::wait(std::unique_lock<std::mutex>& lock) {
    Waiter self;
    sem_init(&self.woken, 0, 0);
    {
        // Joined while the caller's lock is still held: a notifier that
        // changes the state under that lock finds this waiter listed.
        std::lock_guard<std::mutex> guard(waiters_mutex_);
        self.below = top_;
        top_ = &self;
    }
    lock.unlock();
    // Only a notifier posts, and only after taking this waiter off the list,
    // so nothing refers to it once the wait returns. A post that comes
    // before the wait is kept by the semaphore.
    while (sem_wait(&self.woken) != 0 && errno == EINTR) {
    }
    sem_destroy(&self.woken);
    lock.lock();
}

void LifoCondition::notify_one() {
    Waiter* waiter;
    {
        std::lock_guard<std::mutex> guard(waiters_mutex_);
        waiter = top_;
        if (waiter == nullptr) return;
        top_ = waiter->below;
    }
    sem_post(&waiter->woken);
}

void LifoCondition::notify_all() {
    Waiter* waiter;
    {
        std::lock_guard<std::mutex> guard(waiters_mutex_);
        waiter = top_;
        top_ = nullptr;
    }
    while (waiter != nullptr) {
        // A posted waiter may return and go at once.
        Waiter* below = waiter->below;
        sem_post(&waiter->woken);
        waiter = below;
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
