// Exported functions of the task interface: submitting, waiting for,
// releasing tasks and their done callbacks; error descriptions, version and
// chip name.
#include "kx_qvx.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task.h"
#include "task/parents_task.h"
#include "task/task_submission.h"
#include "task/this_thread_task_calls.h"
#include "qvx/utils/registry.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "utils/qvx_log.h"

namespace {

struct ErrorDesc {
    int32_t code;
    const char* desc;
};

constexpr ErrorDesc kErrorDescs[] = {
    {0, "Runs successfully"},
    {-100001, "Argument is invalid, please check error log"},
    {-100002, "There is an error in the api usage, please check error log"},
    {-100003, "QVX init failed, please check error log"},
    {-100004, "QVX unknown error, please check error log"},
    {-200001, "The count of tasks is exceeds the limit, please check error log"},
    {-200002, "Task is timeout, please check error log"},
    {-200003, "Task fails to run, please check error log"},
    {-200004, "Task handle is invalid, please check error log"},
    {-300001, "The count of operators is exceeds the limit, please check error log"},
    {-300002, "Operator is not registered, please check error log"},
    {-300003, "Operator command is invalid, please check error log"},
    {-400001, "Memory alloc failed, please check error log"},
    {-400002, "Memory free failed, please check error log"},
    {-400003, "Flush Memory failed, please check error log"},
    {-400004, "Invalidate memory is failed, please check error log"},
    {-400005, "Memory is Invalid, please check error log"},
    {-400006, "Memory map failed, please check error log"},
    {-400007, "Memory unmap failed, please check error log"},
    {-500001, "Open file failed, please check error log"},
    {-600001, "The count of models is exceeds the limit, please check error log"},
    {-600002, "Model is invalid, please check error log"},
    {-600003, "Running Model can not be released, please check error log"},
    {-600004, "Model is incompatible, please check error log"},
    {-700001, "The DSP backend is not avalid, please check error log"},
    {-700002, "Alloc tcm memory failed in DSP backend, please check error log"},
    {-700003, "Free tcm memory failed in DSP backend, please check error log"},
    {-700004, "Idma copy failed in DSP backend, please check error log"},
    {-700005, "Idma init failed in DSP backend, please check error log"},
    {-700006, "Memory map failure, zarn6 use smmu in arm, please check error log"},
    {-700007, "The scaling value is out of limit, please check error log"},
    {-700008, "Memory unmap failure, zarn6 use smmu in arm, please check error log"},
    {-800001, "Not allowed operation is happened in CODEC backend, please check error log"},
    {-800002, "Resource is insufficient in CODEC backend, please check error log"},
    {-800003, "Instance is not freed in CODEC backend, please check error log"},
    {-800004, "Instance is invalid in CODEC backend, please check error log"},
    {-800005, "Wait for buffer activation timeout, please check error log"},
    {-800006, "Running Codec can not be released, please check error log"},
    {-900001, "No ISP slot id available, please check error log"},
    {-900002, "Cannot release a context that is being used by an unreleased task, please check error log"},
};

constexpr const char* kUnknownErrorDesc = "ErrorCode dose not exist, please check error code.";

constexpr unsigned kVersionMajor = 3;
constexpr unsigned kVersionMinor = 13;
constexpr unsigned kVersionPatch = 6;

// "major.minor.patch", a constant: nothing of it for the exit to destroy
// under a host's thread that asks for it.
struct VersionText {
    char text[3 * 10 + 3] = {};
};

constexpr VersionText MakeVersionText() {
    VersionText version;
    size_t at = 0;
    for (const unsigned number : {kVersionMajor, kVersionMinor, kVersionPatch}) {
        if (at != 0) version.text[at++] = '.';
        char digits[10] = {};
        size_t count = 0;
        for (unsigned rest = number; count == 0 || rest != 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
        while (count > 0) version.text[at++] = digits[--count];
    }
    return version;
}

constexpr VersionText kVersionText = MakeVersionText();

// Read as the library loads, before a host can fork (a function-local
// static made at the first call would leave a child forked during that
// call waiting for good on its guard), and kept through the exit.
const vantor::qvx::ProcessStatic<const std::string> kSocName([] {
    std::string line;
    std::ifstream model("/sys/firmware/devicetree/base/model");
    if (model.is_open()) std::getline(model, line);
    return line;
}());

using vantor::qvx::HandleChecked;
using vantor::qvx::InsideHandleStep;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::QVXTask;
using vantor::qvx::Registry;
using vantor::qvx::RegisteredTaskThen;

int32_t ToApiCode(int32_t code) { return code == -1 ? KX_QVX_ERR_UNKNOWN : code; }

// RegisteredTaskThen, with the reason of a refusal logged; call names the
// call on the task for a refusal of its parent's in a forked child.
template <typename Step>
QVXTask* CheckedTaskThen(kxQVXTaskHandle handle, const char* call, Step&& step) {
    if (handle == nullptr) {
        QVX_LOGE("taskHandle is null pointer");
        return nullptr;
    }
    bool parents = false;
    QVXTask* task = RegisteredTaskThen(handle, step, &parents);
    if (parents) {
        vantor::qvx::RefuseParentsTask(static_cast<QVXTask*>(handle), call);
    } else if (task == nullptr) {
        QVX_LOGE("taskHandle is invalid");
    }
    return task;
}

// The wait of kxQVXWaitTaskDone once its use is held, in its trace span;
// in line at both its calls, which keeps the common one as cheap as it was.
__attribute__((always_inline)) inline int32_t TracedWait(QVXTask* t, int32_t timeout_ms,
                                                         const vantor::qvx::QVXBaseTask::UseHold& hold,
                                                         const std::atomic<bool>* ends_too) {
    using namespace vantor::qvx;
    const uint64_t task_id = hold.task_id;
    const bool traced = QVXTraceManager::GetInstance()->trace_type_ != none;
    std::string span = traced ? std::string(t->GetType()) + "::Wait" : std::string();
    if (traced) QvxTraceBegin(span.c_str(), task_id, t);
    const int32_t ret = t->WaitHeld(timeout_ms, hold, ends_too);
    // The trace lines read the task: a release waiting for this use may
    // hand the object back to its host as soon as it is let go.
    if (traced) {
        QvxTraceInstant("resume", task_id, t, QvxFlow::next);
        QvxTraceEnd(span.c_str(), task_id, t, {{"err_code", ret}});
    }
    return ret;
}

// Marks the calling thread's wait for a task for the wait's whole length.
class WaitMark {
public:
    WaitMark(vantor::qvx::ThisThreadTaskCalls& here, const void* task) : here_(here), outer_(here.waited_task) {
        here_.waited_task = task;
    }
    ~WaitMark() { here_.waited_task = outer_; }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;

private:
    vantor::qvx::ThisThreadTaskCalls& here_;
    const void* const outer_;
};

#ifdef KX_QVX_TEST_SEAMS
std::atomic<void (*)(const char*)> handle_checked_hook{nullptr};
std::atomic<void (*)(const char*)> handle_step_hook{nullptr};
#endif

}  // namespace

#ifdef KX_QVX_TEST_SEAMS
namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

void SetHandleCheckedHookForTest(void (*hook)(const char* call)) {
    handle_checked_hook.store(hook, std::memory_order_release);
}

void HandleChecked(const char* call) {
    if (auto hook = handle_checked_hook.load(std::memory_order_acquire)) hook(call);
}

void SetHandleStepHookForTest(void (*hook)(const char* call)) {
    handle_step_hook.store(hook, std::memory_order_release);
}

void InsideHandleStep(const char* call) {
    if (auto hook = handle_step_hook.load(std::memory_order_acquire)) hook(call);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
#endif

extern "C" {

int32_t kxQVXSetTaskDoneCb(kxQVXTaskHandle task, kxQVXTaskDoneCb callback, void* userData) {
    // The callback goes to the use whose handle was checked: a release
    // after the check resets it with that use, and the object's next use
    // starts without it.
    int32_t ret = 0;
    bool parents = false;
    QVXTask* t = RegisteredTaskThen(
        task,
        [&](QVXTask* checked) {
            InsideHandleStep("kxQVXSetTaskDoneCb");
            if (callback != nullptr) ret = checked->SetApiCallback(callback, userData);
        },
        &parents);
    if (parents) return vantor::qvx::RefuseParentsTask(static_cast<QVXTask*>(task), "a done callback for it");
    // A null handle is refused as an unregistered one.
    if (t == nullptr) {
        QVX_LOGE("taskHandle is invalid");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    if (callback == nullptr) {
        QVX_LOGE("Call back function is nullptr, please check");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    HandleChecked("kxQVXSetTaskDoneCb");
    return ToApiCode(ret);
}

int32_t kxQVXSubmitTask(kxQVXTaskHandle task, kxQVXSchedParam* param) {
    // A release of the task on another thread waits until this call has
    // let go of it; one that came first refuses the handle.
    vantor::qvx::SubmissionHold hold;
    int32_t ret = 0;
    QVXTask* t = CheckedTaskThen(task, "its submission", [&](QVXTask* checked) {
        vantor::qvx::InsideHandleStep("kxQVXSubmitTask");
        ret = vantor::qvx::AcceptSubmission(checked, param, &hold);
    });
    if (t == nullptr) return KX_QVX_ERR_TASK_HANDLE;
    if (ret != 0) return ToApiCode(ret);
    HandleChecked("kxQVXSubmitTask");
    ret = vantor::qvx::SubmitAccepted(t);
    if (ret != 0) vantor::qvx::UndoFailedSubmission(t, hold);
    return ToApiCode(ret);
}

int32_t kxQVXWaitTaskDone(kxQVXTaskHandle task, int32_t timeoutMs) {
    using namespace vantor::qvx;
    // One look-up of the thread's record for the mark and the callback test.
    ThisThreadTaskCalls& here = TaskCallsOfThisThread();
    const WaitMark mark(here, task);
    // The wait holds the use it checked: a release after the check ends
    // this use, and its object goes to no next one before the wait returns.
    TaskStatus status = idle;
    QVXBaseTask::UseHold hold;
    QVXTask* t = CheckedTaskThen(task, "the wait for it", [&](QVXTask* checked) {
        InsideHandleStep("kxQVXWaitTaskDone");
        // The look and the hold in one locked step.
        std::lock_guard<std::mutex> lock(checked->mutex_);
        status = checked->status_;
        if (status != idle) checked->HoldUseLocked(hold);
    });
    if (t == nullptr) return KX_QVX_ERR_TASK_HANDLE;
    if (status == idle) {
        QVX_LOGE("Should first call the `kxQVXSubmitTask` to the taskHandle before calling `kxQVXWaitTaskDone`");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    HandleChecked("kxQVXWaitTaskDone");
    int32_t ret = KX_QVX_ERR_API_USAGE;
    if (!here.InsideDoneCallback()) {
        ret = TracedWait(t, timeoutMs, hold, nullptr);
    } else {
        // Gone before the use is let go of: the task stays while it is listed.
        CallbackWait callback_wait(t);
        // At its start, or later, once a dispatch put the task's op where
        // only this thread would end it.
        if (!callback_wait.never_ends.load(std::memory_order_acquire)) {
            ret = TracedWait(t, timeoutMs, hold, &callback_wait.never_ends);
        }
        if (callback_wait.never_ends.load(std::memory_order_acquire)) {
            QVX_LOGE("task {} id {} is waited for in a done callback on the thread that alone can run its next op, "
                     "take that op's answer or withdraw it ({}), which runs this callback: the wait could never end, "
                     "and is refused",
                     t->GetType(), hold.task_id, callback_wait.RefusingLane());
            ret = KX_QVX_ERR_API_USAGE;
        }
    }
    t->LetGoOfUse(hold);
    return ToApiCode(ret);
}

int32_t kxQVXReleaseTask(kxQVXTaskHandle task) {
    using namespace vantor::qvx;
    // A signal handler's release on the thread whose wait for the task it
    // interrupted: the release would wait for that wait, which resumes only
    // once the handler returns. Refused before any lock is taken (the wait
    // may hold the task's) and without a log line, which takes locks too;
    // the handle stays valid for a release after the wait.
    if (task != nullptr && task == TaskCallsOfThisThread().waited_task) return KX_QVX_ERR_API_USAGE;
    if (task == nullptr) {
        QVX_LOGE("taskHandle is null pointer");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    auto* t = static_cast<QVXTask*>(task);
    if (!Registry<QVXTask>::GetIns().Unregister(t)) {
        QVX_LOGE("taskHandle is invalid");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    // Its parent's, in a forked child: the calls of the parent's threads
    // inside it never end here, and its locks may be theirs.
    if (t->OfAnEarlierProcess()) return RefuseParentsTask(t, "its release");
    // The calls that passed their check before go first.
    t->AwaitHandleSteps();
    // A submission under way may draw the task's id anew (AssignTaskId).
    const uint64_t task_id = std::atomic_ref<uint64_t>(t->task_id_).load(std::memory_order_relaxed);
    if (QVXTraceManager::GetInstance()->trace_type_ != none) {
        int32_t error_code;
        {
            std::lock_guard<std::mutex> lock(t->mutex_);
            error_code = t->error_code_;
        }
        QvxTraceBegin("kxQVXReleaseTask", task_id, t,
                      {{"err_code", error_code}, {"clock_id", 5}, {"trace_ts_ns", TimeUtil::CurrentNano()}},
                      QvxFlow::terminate);
    }
    QvxTraceScope scope("kxQVXReleaseTask", task_id);
    int32_t ret;
    try {
        ret = ReleaseTask(t);
    } catch (...) {
        ret = KX_QVX_ERR_UNKNOWN;
    }
    return ToApiCode(ret);
}

const char* kxQVXGetErrorDesc(int32_t errorCode) {
    for (const auto& entry : kErrorDescs) {
        if (entry.code == errorCode) return entry.desc;
    }
    return kUnknownErrorDesc;
}

const char* kxQVXGetVersion(void) { return kVersionText.text; }

const char* kxQVXGetSocName(void) { return kSocName.Get().c_str(); }

}  // extern "C"
