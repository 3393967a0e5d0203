// The task the scheduler runs: segments of ops, the scheduling parameters
// of its submission, cancellation, and the choice between the local
// scheduler and the relay client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kx_qvx.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/qvx_export.h"
// Declares the exported class first, so that the handle registry of tasks
// is exported too.
#include "qvx/utils/registry.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXOp;
class RunningTaskResource;

class QVX_EXPORT QVXTask : public QVXBaseTask {
public:
    QVXTask();
    ~QVXTask() override;

    const char* GetType() override;
    int32_t Submit() override;
    void Reset() override;
    int32_t Register() override;
    void Unregister() override;
    int32_t GetPriority() const override;
    const char* CStr() override;
    // Lets go of a submission still under way and hands the application's
    // callback of this use to the completion, then marks the task done.
    void SetDone() override;
    // Installs the application's done callback and its data for this use
    // (SetCallback's results). The pair is kept apart from the object: a
    // completion that calls it late calls the pair of its own use, whatever
    // the object's next use installed meanwhile.
    int32_t SetApiCallback(kxQVXTaskDoneCb callback, void* user_data);
    // Mask of the backends and cores the task's ops can use.
    virtual uint64_t GetSupportBackend() = 0;
    // The ops of the next segment; empty when none is left.
    virtual std::vector<QVXOp*> GetNextSeg() = 0;

    std::vector<QVXOp*>& CheckAndNextSeg();
    // The same, first marking the task scheduled in the same locked step.
    std::vector<QVXOp*>& CheckAndNextSeg(bool mark_scheduled);
    void Cancel();
    // For a task that is not done yet: leaves its release to the thread
    // that finishes it (see QVXBaseTask::SetDone) and returns true. False
    // when it is done already.
    bool ReleaseWhenDone();
    int32_t CheckStatusAndUpdateSubmit();
    bool CheckIfIsSubmitted();
    bool IsCancelled();
    // Copy of the current segment's op list, taken under the task mutex.
    std::vector<QVXOp*> CurrentSegment();

    // Hands the task to the caller's handle, or runs it to its end at once
    // when handle is null.
    static int32_t StashOrSyncRun(void** handle, QVXTask* task, const char* name);

    bool cancelled_ = false;
    kxQVXSchedParam sched_param_{};
    std::atomic<uint64_t> pending_op_num_{0};
    bool multi_core_ = false;
    bool sync_run_ = false;
    // Counts the submissions accepted, under the task mutex: a use of the
    // object is told from the next by it.
    uint32_t submissions_ = 0;
    // Guarded by the task mutex.
    std::vector<QVXOp*> cur_seg_ops_;
    // A call through the handle holds the task from its check until its
    // step is done: counted under the registry's lock, so that a release,
    // which unregisters the handle first, then waits for every step that
    // passed its check (AwaitHandleSteps).
    void BeginHandleStep() { handle_steps_.fetch_add(1, std::memory_order_relaxed); }
    void EndHandleStep();
    void AwaitHandleSteps();
    // The steps under way, and the mark of a release waiting for them.
    static constexpr uint32_t kReleaseAwaitsSteps = 1U << 31;
    std::atomic<uint32_t> handle_steps_{0};
    // In the service, the record of its client this use was registered in:
    // the task forgets itself there when it is given back, also when the
    // client's entry was cleared meanwhile and its cleanup is under way.
    std::weak_ptr<RunningTaskResource> registered_in_;
};

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: hook runs inside the calls that check a task handle
// (named by call) on the calling thread, right after the call has checked
// its handle and acted on the task or taken its hold on it. Null removes
// it.
QVX_EXPORT void SetHandleCheckedHookForTest(void (*hook)(const char* call));
// Where a call has checked its handle and acted on or holds its task.
QVX_EXPORT void HandleChecked(const char* call);
// Test builds only: hook runs inside the step of a call that checked its
// task handle (named by call), before the step acts on the task. Null
// removes it.
QVX_EXPORT void SetHandleStepHookForTest(void (*hook)(const char* call));
// Where a call's step on its checked task begins.
QVX_EXPORT void InsideHandleStep(const char* call);
#else
inline void HandleChecked(const char* /*call*/) {}
inline void InsideHandleStep(const char* /*call*/) {}
#endif

// The registered task behind a handle, with step run on it in the same
// step as the check; null when the handle is null or names no registered
// task. A release, which unregisters the handle first, comes before the
// check (the handle is refused) or after the step (which has acted on the
// use it checked, or taken its hold on it, so that the release ends this
// call's use and a later use never sees the call). The registry's lock is
// held only for the check and the task's hold on its step, which a release
// waits for; the step runs under the task's own locks, so that calls on
// different tasks do not wait for each other. In a forked child a use of
// its parent's is refused too (null, of_earlier_process set), before any of
// its locks or steps: the parent's threads may hold them.
template <typename Step>
QVXTask* RegisteredTaskThen(void* handle, Step&& step, bool* of_earlier_process = nullptr) {
    auto* task = static_cast<QVXTask*>(handle);
    bool earlier = false;
    if (task == nullptr || !Registry<QVXTask>::GetIns().IfRegistered(task, [&earlier](QVXTask* checked) {
            earlier = checked->OfAnEarlierProcess();
            if (!earlier) checked->BeginHandleStep();
        })) {
        return nullptr;
    }
    if (earlier) {
        if (of_earlier_process != nullptr) *of_earlier_process = true;
        return nullptr;
    }
    struct StepEnd {
        QVXTask* task;
        ~StepEnd() { task->EndHandleStep(); }
    } end{task};
    step(task);
    return task;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

// Checks the parameters and submits; the caller has tested the handle and
// moved the status.
QVX_EXPORT int32_t SubmitTask(vantor::qvx::QVXTask* task, kxQVXSchedParam* param);
