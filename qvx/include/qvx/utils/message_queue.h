// The queue with worker threads that the scheduler, the backends and the
// relay serve their work from. With no worker, posting runs the handler at
// once in the posting thread. An idle worker looks for new work for a short
// while before it parks (see AdaptiveSpin; a real-time one parks at once),
// one worker at a time, so that work that comes soon needs no wake-up.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/lifo_condition.h"
#include "qvx/utils/qvx_export.h"
#include "qvx/utils/thread.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// What the queues that can be looked into share, whatever their order:
// takes the items of their container for which take holds out of it,
// wherever they are, into out, the others kept in their order (false when
// there is none), and whether an item satisfies pred.
template <typename Container, typename Take, typename T>
bool TakeOutOf(Container& items, Take& take, std::vector<T>& out) {
    auto kept = std::stable_partition(items.begin(), items.end(), [&](const T& item) { return !take(item); });
    if (kept == items.end()) return false;
    out.insert(out.end(), kept, items.end());
    items.erase(kept, items.end());
    return true;
}

// Priority queue over a binary heap; Cmp(a, b) is true when a comes after b.
template <typename T, typename Cmp>
class MsgPriorQueue : public std::priority_queue<T, std::vector<T>, Cmp> {
public:
    virtual ~MsgPriorQueue() = default;
    template <typename Take>
    bool RemoveIf(Take take, std::vector<T>& out) {
        if (!TakeOutOf(this->c, take, out)) return false;
        std::make_heap(this->c.begin(), this->c.end(), this->comp);
        return true;
    }
    template <typename Pred>
    bool AnyOf(Pred pred) const {
        return std::any_of(this->c.begin(), this->c.end(), pred);
    }
};

// Items in the order they came, in a queue that can be looked into as
// MsgPriorQueue.
template <typename T>
class MsgFifoQueue : public std::queue<T, std::deque<T>> {
public:
    template <typename Take>
    bool RemoveIf(Take take, std::vector<T>& out) {
        return TakeOutOf(this->c, take, out);
    }
    template <typename Pred>
    bool AnyOf(Pred pred) const {
        return std::any_of(this->c.begin(), this->c.end(), pred);
    }
};

// The queue whose worker the calling thread is, or the lane another thread
// serves (see BaseBackendSchedule), or null: each worker marks its thread
// as it starts. One mark of this library's for every thread, whichever
// library a queue's code was built into.
QVX_EXPORT void MarkWorkerOfQueueHere(const void* queue);
QVX_EXPORT const void* WorkerOfQueueHere();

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
        // Workers that could not start (the host at its limit of threads)
        // are started by a later post, once threads start again.
        if (workers_.load(std::memory_order_acquire) < wanted_.load(std::memory_order_relaxed)) StartMissingWhenDue();
        if (workers_.load(std::memory_order_acquire) == 0) {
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
        std::lock_guard<std::mutex> start(start_mutex_);
        wanted_.store(wanted_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
        start_name_ = name != nullptr ? name : "QVX_THREAD";
        start_priority_ = prio;
        start_policy_ = policy;
        start_cpus_ = std::move(cpus);
        // A worker that could not start is left out: with none, each post
        // is handled on its poster's thread until a later post starts it.
        if (!StartMissingLocked()) next_start_ms_.store(NowMs() + kFirstRestartMs, std::memory_order_relaxed);
    }

    virtual ~BaseMessageQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cond_.notify_all();
        std::lock_guard<std::mutex> start(start_mutex_);
        for (auto& worker : threads_) {
            worker->Join();
            worker->thread_.reset();
        }
        threads_.clear();
    }

    virtual bool Enable() { return stop_ || !queue_.empty(); }

    // Takes a queued item out before a worker takes it; false when no
    // worker queue holds it (taken already, or a queue that cannot look).
    bool Withdraw(const T& item) {
        std::vector<T> taken;
        return WithdrawIf([&item](const T& queued) { return queued == item; }, taken);
    }
    // The same for every queued item for which take holds, into out.
    template <typename Take>
    bool WithdrawIf(Take take, std::vector<T>& out) {
        if constexpr (requires { queue_.RemoveIf(take, out); }) {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t before = out.size();
            if (!queue_.RemoveIf(take, out)) return false;
            pending_.fetch_sub(out.size() - before, std::memory_order_relaxed);
            return true;
        } else {
            return false;
        }
    }
    // Handles an item taken out with WithdrawIf on the calling thread, as a
    // worker would have.
    void HandleHere(T item) { handler_(item); }
    // Whether an item still queued (no worker took it yet) satisfies pred;
    // false for a queue that cannot look.
    template <typename Pred>
    bool AnyQueued(Pred pred) {
        if constexpr (requires { queue_.AnyOf(pred); }) {
            std::lock_guard<std::mutex> lock(mutex_);
            return queue_.AnyOf(pred);
        } else {
            return false;
        }
    }
    // Whether the calling thread is this queue's only worker.
    bool OnItsOnlyWorker() const {
        return WorkerOfQueueHere() == this && workers_.load(std::memory_order_acquire) == 1;
    }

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
        MarkWorkerOfQueueHere(this);
        while (!Stopped()) {
            T item{};
            if (Get(&item) && !Stopped()) handler_(item);
        }
    }

protected:
    // Read without the mutex: a worker asks before and after each item, and
    // taking the lock there would contend with every Post.
    bool Stopped() { return stop_.load(std::memory_order_acquire); }

    // Starts the workers that Start wanted and that are not running, the
    // first that fails ending the round (the others would fail alike);
    // false then. The caller holds start_mutex_.
    bool StartMissingLocked() {
        while (threads_.size() < wanted_.load(std::memory_order_relaxed)) {
            if (Stopped()) return true;
            auto worker = std::make_shared<Thread>(start_name_.c_str(), start_priority_, start_policy_, start_cpus_,
                                                   &BaseMessageQueue::Run, this);
            if (!worker->Started()) return false;
            threads_.push_back(std::move(worker));
            workers_.store(threads_.size(), std::memory_order_release);
        }
        return true;
    }

    // The workers that run; only ever grows, so that a post beside the
    // queue's end is queued (and dropped), never handled on its thread.
    size_t Workers() const { return workers_.load(std::memory_order_acquire); }

    // Held around each change of threads_, and while a destructor joins them.
    std::mutex start_mutex_;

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

private:
    // A host at its limit of threads is asked again for the missing workers
    // at most this often, from kFirstRestartMs doubling to kLastRestartMs
    // while threads still do not start: each failed start is a line in the
    // log, and no post pays more than one look.
    static constexpr int64_t kFirstRestartMs = 10;
    static constexpr int64_t kLastRestartMs = 1000;

    static int64_t NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // By the first post once the pause since the last round has passed.
    void StartMissingWhenDue() {
        const int64_t now = NowMs();
        if (now < next_start_ms_.load(std::memory_order_relaxed) || Stopped()) return;
        std::unique_lock<std::mutex> start(start_mutex_, std::try_to_lock);
        if (!start.owns_lock() || now < next_start_ms_.load(std::memory_order_relaxed)) return;
        if (StartMissingLocked()) {
            restart_pause_ms_ = kFirstRestartMs;
            return;
        }
        next_start_ms_.store(now + restart_pause_ms_, std::memory_order_relaxed);
        restart_pause_ms_ = std::min(restart_pause_ms_ * 2, kLastRestartMs);
    }

    // The workers Start was asked for, and those that run.
    std::atomic<size_t> wanted_{0};
    std::atomic<size_t> workers_{0};
    // How the workers are started, as Start was last told; under start_mutex_.
    std::string start_name_;
    int start_priority_ = 0;
    int start_policy_ = 0;
    std::vector<int> start_cpus_;
    // Steady-clock millisecond before which no post starts missing workers.
    std::atomic<int64_t> next_start_ms_{0};
    int64_t restart_pause_ms_ = kFirstRestartMs * 2;
};

// A queue whose handler is its own On_Message.
template <typename T, typename Q = std::queue<T>>
class MessageQueue : public BaseMessageQueue<T, Q> {
public:
    MessageQueue() : BaseMessageQueue<T, Q>([this](T& item) { On_Message(item); }) {}
    virtual void On_Message(T& item) = 0;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
