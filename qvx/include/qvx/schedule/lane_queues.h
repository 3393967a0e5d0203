// What the schedules whose lanes are queues share: the looks of a callback's wait and of
// a release at the ops of a task that wait in such a queue.
#pragma once

#include <algorithm>
#include <deque>
#include <queue>
#include <vector>

#include "qvx/op_manager/qvx_op.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXTask;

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

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
