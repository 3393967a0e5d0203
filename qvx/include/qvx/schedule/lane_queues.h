// What the schedules whose lanes are queues share: a first-in first-out
// queue that can be looked into, and the looks of a callback's wait and of
// a release at the ops of a task that wait in such a queue.
#pragma once

#include <algorithm>
#include <deque>
#include <queue>
#include <vector>

#include "qvx/op_manager/qvx_op.h"

namespace vantor::qvx {

class QVXTask;

// Items in the order they came, in a queue that a release and a callback's
// wait can look into (as MsgPriorQueue).
template <typename T>
class MsgFifoQueue : public std::queue<T, std::deque<T>> {
public:
    template <typename Take>
    bool RemoveIf(Take take, std::vector<T>& out) {
        auto kept = std::stable_partition(this->c.begin(), this->c.end(), [&](const T& item) { return !take(item); });
        if (kept == this->c.end()) return false;
        out.insert(out.end(), kept, this->c.end());
        this->c.erase(kept, this->c.end());
        return true;
    }
    template <typename Pred>
    bool AnyOf(Pred pred) const {
        return std::any_of(this->c.begin(), this->c.end(), pred);
    }
};

// An op of the task (or run for it) that has not started; one that was
// cancelled before it started, which its release takes out.
inline auto NotStartedOpOf(const QVXTask* task) {
    return [task](QVXOp* op) {
        return op->task_ == task && op->status_.load(std::memory_order_acquire) == QVXOp::idle;
    };
}
inline auto CancelledOpOf(const QVXTask* task) {
    return [task](QVXOp* op) {
        return op->task_ == task && op->status_.load(std::memory_order_acquire) == QVXOp::cancelled;
    };
}

// Whether an op of the task waits in the queue and has not started.
template <typename Queue>
bool QueueHoldsTask(Queue& queue, const QVXTask* task) {
    return queue.AnyQueued(NotStartedOpOf(task));
}

// Takes the task's cancelled ops out of the queue, before its worker takes
// them, and ends each with end on the calling thread, as the worker would.
template <typename Queue, typename End>
void WithdrawCancelledOf(Queue& queue, const QVXTask* task, End end) {
    std::vector<QVXOp*> taken;
    queue.WithdrawIf(CancelledOpOf(task), taken);
    for (QVXOp* op : taken) end(op);
}

// The same out of the per-core queues a schedule keeps under its own lock
// (held by the caller), into taken.
template <typename CoreQueues>
void TakeCancelledOf(CoreQueues& queues, const QVXTask* task, std::vector<QVXOp*>& taken) {
    for (auto& queue : queues) queue.RemoveIf(CancelledOpOf(task), taken);
}

// Whether one of the per-core queues holds an op of the task that has not
// started; the caller holds their lock.
template <typename CoreQueues>
bool CoreQueuesHoldTask(const CoreQueues& queues, const QVXTask* task) {
    return std::any_of(queues.begin(), queues.end(),
                       [task](const auto& queue) { return queue.AnyOf(NotStartedOpOf(task)); });
}

}  // namespace vantor::qvx
