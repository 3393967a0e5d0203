// The process-wide task scheduler: the priority queue of submitted tasks,
// the dispatch of each segment's ops to a backend and core, the common
// worker, and the backend schedules.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/load_balance.h"
#include "qvx/utils/backend_type.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/process_static.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXOp;
class QVXTask;
class QVXSpecialTask;

// True when a comes after b: larger priority, then smaller custom id, then
// earlier submission first.
struct QVX_EXPORT PriorTaskCmp {
    bool operator()(QVXTask* a, QVXTask* b) const;
};

struct QVX_EXPORT OpPriorCmp {
    bool operator()(QVXOp* a, QVXOp* b) const;
};

// A copy of a segment's op list, kept on the stack for the usual few ops so
// that dispatching a segment allocates nothing.
class SegmentCopy {
public:
    explicit SegmentCopy(const std::vector<QVXOp*>& ops) : size_(ops.size()) {
        if (size_ <= kInlineOps) {
            std::copy(ops.begin(), ops.end(), inline_);
            data_ = inline_;
        } else {
            heap_ = ops;
            data_ = heap_.data();
        }
    }
    SegmentCopy(const SegmentCopy&) = delete;
    SegmentCopy& operator=(const SegmentCopy&) = delete;

    QVXOp* const* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    QVXOp* const* begin() const { return data_; }
    QVXOp* const* end() const { return data_ + size_; }

private:
    static constexpr size_t kInlineOps = 8;
    QVXOp* inline_[kInlineOps];
    std::vector<QVXOp*> heap_;
    QVXOp* const* data_;
    size_t size_;
};

using TaskQueue = BaseMessageQueue<QVXTask*, MsgPriorQueue<QVXTask*, PriorTaskCmp>>;
using CommonJob = std::function<void()>;
using CommonWorkerQueue = BaseMessageQueue<CommonJob>;

class QVX_EXPORT TaskSchedule {
public:
    static TaskSchedule* GetIns();
    // Whether the schedule and its threads were made by another process:
    // this one was forked after they started, and none of them is here to
    // run a task or end one.
    static bool ThreadsAreElsewhere();
    // The backend's core mask, as SupportBackendTrans gives it, from any
    // process: one whose schedule and threads are elsewhere never touches
    // them.
    static uint64_t SupportedBackends(BackendType type);

    void SubmitTask(QVXTask* task);
    void ProcessTask(QVXTask* task);
    // Takes a copy of the segment, never the task's own list: finishing
    // ops replaces that list.
    void SubmitOps(std::vector<QVXOp*> ops);
    // The same over a copy the caller keeps alive until this returns.
    void SubmitOps(QVXOp* const* ops, size_t count);
    int32_t TryDispatch(QVXOp* op);
    void Cancel(QVXTask* task);
    // For a cancelled task: takes it, or its ops that never started, out of
    // the queues that still hold them and ends them on the calling thread,
    // as their workers would, and so too its given-up DSP ops whose wait for
    // an answer is over; what a worker or a unit has taken already ends
    // there. Returns when the next such wait is over (the caller looks
    // again then), time_point::max() when none is under way.
    std::chrono::steady_clock::time_point WithdrawNeverStarted(QVXTask* task);
    // Told by every step that puts an op of task on backend (a dispatch,
    // and a schedule's own move of it to the thread that runs it), once it
    // is there: a done callback's wait for the task that this dooms ends,
    // and a release waiting for the task takes the op out again (see
    // ReleaseWatch). The task is only compared: it may be done and gone.
    static void OpReached(const QVXTask* task, BaseBackendSchedule* backend);
    void SubmitSpecialTask(QVXSpecialTask* task);
    uint64_t SupportBackendTrans(BackendType type);
    BaseBackendSchedule* GetBackendSchedule(BackendType type);
    // 0, or -1 when the backend has a schedule already.
    int32_t CreateBackendSchedule(BackendType type);
    void CreateBackendSchedule();
    void DebugInfo();

    TaskSchedule(const TaskSchedule&) = delete;
    TaskSchedule& operator=(const TaskSchedule&) = delete;

    std::vector<std::shared_ptr<BaseBackendSchedule>> backend_schedules_;
    std::shared_ptr<TaskQueue> task_queue_;
    std::shared_ptr<CommonWorkerQueue> common_worker_;
    std::shared_ptr<BaseLoadBalance> load_balance_;
    std::vector<uint64_t> backend_core_masks_;
    std::vector<std::vector<uint64_t>> core_index_map_;

private:
    friend ProcessStatic<TaskSchedule>;
    friend class CallbackWait;
    friend class ReleaseWatch;
    TaskSchedule();
    ~TaskSchedule();

    // Ends each callback's wait for the task that can never end now that
    // an op of the task was dispatched to backend.
    static void EndWaitsItDooms(const QVXTask* task, BaseBackendSchedule* backend);
    // Tells each release that waits for the task that an op of it reached
    // a backend, for the release to take it out.
    static void WithdrawForReleases(const QVXTask* task);

    void CommonWorker(CommonJob& job);
};

// A done callback's wait for a task, made before it waits. On a thread that
// serves a lane of a backend (BaseBackendSchedule::LaneOfThisThread: the
// CPU backend's one worker, a DSP core's receive thread), a wait for a task
// with an op on that lane, not ended, can never end. Whatever the state of
// the task: one still in the task schedule's queue is dispatched here at
// once, as it would be with no dispatch thread, and the wait is registered
// before it looks at the lane, so that an op that a dispatch puts there
// later (a dispatch thread's under way, a later segment's) ends it then.
// On the task queue's one dispatch thread, such a task is dispatched here
// too, rather than waited for. In a process whose schedule runs no backend
// here (a relay client, a forked child) it looks at nothing and makes
// nothing.
class QVX_EXPORT CallbackWait {
public:
    explicit CallbackWait(QVXTask* task);
    ~CallbackWait();
    CallbackWait(const CallbackWait&) = delete;
    CallbackWait& operator=(const CallbackWait&) = delete;

    // Set, under the task's mutex and its waiters woken, once the wait can
    // never end.
    std::atomic<bool> never_ends{false};
    // The lane whose thread (the calling one) refused the wait, for its log
    // line: the thread's name, the lane and its schedule's lanes.
    std::string RefusingLane() const;

private:
    friend class TaskSchedule;
    QVXTask* const task_;
    BaseBackendSchedule* backend_ = nullptr;
    int32_t lane_ = -1;
    bool listed_ = false;
};

// A release's wait for a cancelled task to stop, made before it looks at
// the queues: an op that a dispatch under way puts on a backend after that
// look (the step between the task schedule's queue and a backend's, or a
// schedule's own move of it to its worker) sets reached, and the release
// takes it out and ends it on its own thread, rather than wait for it
// behind a thread that may be the one waiting for the release. The thread
// that put it there ends nothing of it: it may serve no lane.
class QVX_EXPORT ReleaseWatch {
public:
    explicit ReleaseWatch(QVXTask* task);
    ~ReleaseWatch();
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;

    // Set under the task's mutex, its waiters woken, when an op of the task
    // reached a backend; the release clears it before it looks again.
    std::atomic<bool> reached{false};

private:
    friend class TaskSchedule;
    QVXTask* const task_;
    bool listed_ = false;
};

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: hook runs first in the schedule's making, on the
// thread that makes it. Null removes it.
QVX_EXPORT void SetScheduleMakingHookForTest(void (*hook)());
// Test builds only: the lock of the list of done callbacks' waits
// (CallbackWait) that a dispatch looks at.
QVX_EXPORT std::mutex* CallbackWaitsLockForTest();
#endif

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
