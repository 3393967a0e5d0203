// The queue with worker threads that the scheduler, the backends and the
// relay serve their work from. With no worker, posting runs the handler at
// once in the posting thread. An idle worker looks for new work for a short
// while before it parks (see AdaptiveSpin; a real-time one parks at once),
// one worker at a time, so that work that comes soon needs no wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/lifo_condition.h"
#include "qvx/utils/thread.h"

namespace vantor::qvx {

// Priority queue over a binary heap; Cmp(a, b) is true when a comes after b.
template <typename T, typename Cmp>
class MsgPriorQueue : public std::priority_queue<T, std::vector<T>, Cmp> {
public:
    virtual ~MsgPriorQueue() = default;
};

template <typename T, typename Q = std::queue<T>>
class BaseMessageQueue {
public:
    using Handler = std::function<void(T&)>;
    // The longest look of an idle worker: about what parking and being
    // woken cost the processors, so that a look never costs more than the
    // wake-up it saves. Work that comes later (a relayed task's next op
    // crosses two processes first) parks it at once after a few waits.
    static constexpr int64_t kMaxLookNs = 10000;

    explicit BaseMessageQueue(Handler handler) : handler_(std::move(handler)) {}

#ifdef KX_QVX_TEST_SEAMS
    // Test builds only: the queue's lock, for a test that holds it.
    std::mutex& MutexForTest() { return mutex_; }
#endif

    virtual void Post(T& item) {
        if (threads_.empty()) {
            handler_(item);
            return;
        }
        size_t pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push(item);
            pending = pending_.fetch_add(1, std::memory_order_seq_cst) + 1;
        }
        // A worker that is still looking takes a lone item itself. It stops
        // looking before it takes the lock to park, and the item was queued
        // under that lock before this read: one of the two sees the other.
        if (pending == 1 && looking_.load(std::memory_order_seq_cst)) return;
        cond_.notify_one();
    }

    virtual void Start(unsigned count, const char* name, std::optional<int> priority, int policy,
                       std::optional<std::vector<int>> affinity) {
        const Configuration& config = Configuration::GetInstance();
        int prio = priority.value_or(config.schedule_priority_);
        std::vector<int> cpus;
        if (affinity) {
            cpus = *affinity;
        } else {
            cpus.assign(config.schedule_thread_affinity_.begin(), config.schedule_thread_affinity_.end());
        }
        // A worker that could not start is left out: with none, each post
        // is handled on its poster's thread.
        for (unsigned i = 0; i < count; ++i) {
            auto worker = std::make_shared<Thread>(name, prio, policy, cpus, &BaseMessageQueue::Run, this);
            if (worker->Started()) threads_.push_back(std::move(worker));
        }
    }

    virtual ~BaseMessageQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cond_.notify_all();
        for (auto& worker : threads_) {
            if (worker->thread_ && worker->thread_->joinable()) worker->thread_->join();
            worker->thread_.reset();
        }
        threads_.clear();
    }

    virtual bool Enable() { return stop_ || !queue_.empty(); }

    virtual bool Get(T* out) {
        // The clock is read only for a look: work that is there already
        // needs none, nor does a worker that has stopped looking.
        int64_t start = 0;
        bool looked = false;
        bool caught = false;
        if (pending_.load(std::memory_order_acquire) == 0 && !Stopped() && spin_.ShouldLook() &&
            !looking_.exchange(true, std::memory_order_seq_cst)) {
            looked = true;
            start = AdaptiveSpin::NowNs();
            caught = spin_.Spin(start, [this] { return pending_.load(std::memory_order_acquire) != 0 || Stopped(); });
            looking_.store(false, std::memory_order_seq_cst);
        }
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (caught) {
            AdaptiveSpin::LockSoon(lock);
        } else {
            lock.lock();
        }
        bool parked = false;
        while (!Enable()) {
            parked = true;
            cond_.wait(lock);
        }
        if (looked) spin_.Adapt(AdaptiveSpin::NowNs() - start, parked);
        if (stop_ || queue_.empty()) return false;
        *out = TakeNext();
        return true;
    }

    void Run() {
        while (!Stopped()) {
            T item{};
            if (Get(&item) && !Stopped()) handler_(item);
        }
    }

protected:
    // Read without the mutex: a worker asks before and after each item, and
    // taking the lock there would contend with every Post.
    bool Stopped() { return stop_.load(std::memory_order_acquire); }

    // Caller holds mutex_.
    T TakeNext() {
        pending_.fetch_sub(1, std::memory_order_relaxed);
        if constexpr (requires { queue_.front(); }) {
            T item = queue_.front();
            queue_.pop();
            return item;
        } else {
            T item = queue_.top();
            queue_.pop();
            return item;
        }
    }

    // Set under mutex_, so that a waiter cannot miss it.
    std::atomic<bool> stop_{false};
    std::vector<std::shared_ptr<Thread>> threads_;
    Q queue_;
    std::mutex mutex_;
    // Newest waiter first: the worker that idled last takes the next item.
    LifoCondition cond_;
    // The size of queue_, changed under mutex_, read by a looking worker.
    std::atomic<size_t> pending_{0};
    // Set while a worker looks for work before it parks.
    std::atomic<bool> looking_{false};
    AdaptiveSpin spin_{kMaxLookNs};
    Handler handler_;
};

// A queue whose handler is its own On_Message.
template <typename T, typename Q = std::queue<T>>
class MessageQueue : public BaseMessageQueue<T, Q> {
public:
    MessageQueue() : BaseMessageQueue<T, Q>([this](T& item) { On_Message(item); }) {}
    virtual void On_Message(T& item) = 0;
};

}  // namespace vantor::qvx
