#include "qvx/task/qvx_task.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/utils/configuration.h"
#include "relay/client_log_limiter.h"
#include "qvx/utils/device_util.h"
#include "qvx/utils/registry.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "relay/client_session_hook.h"
#include "task/parents_task.h"
#include "task/task_submission.h"
#include "utils/fork_locks.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

bool IsRelayClient() {
    const Configuration& config = Configuration::GetInstance();
    return config.relay_mode_ && !config.is_service_;
}

int32_t TakePid(const std::vector<uint8_t>& msg) {
    int32_t pid = 0;
    if (msg.size() >= 8) std::memcpy(&pid, msg.data() + 4, sizeof(pid));
    return pid;
}

// Both with the task mutex held. A task that is not idle is refused with
// its status logged.
bool IdleLocked(QVXTask* task) {
    if (task->status_ == idle) return true;
    QVX_LOGE("Task is already submitted or release, status {}", static_cast<unsigned>(task->status_));
    return false;
}

void MarkSubmittedLocked(QVXTask* task) {
    task->MarkThisProcess();
    ++task->submissions_;
    task->status_ = submitted;
    task->task_time_[submitted] = TimeUtil::CurrentNano();
}

// The submissions through a handle that are under way (their holds armed),
// spread over a few locks by task address. Each on lines of its own: a
// stripe that shared one with its neighbour, or with whatever the heap put
// beside the array, paid for their writes at each submission and release.
struct alignas(64) HoldStripe {
    std::mutex mutex;
    std::condition_variable gone;
    std::vector<SubmissionHold*> holds;
};

constexpr size_t kStripes = 16;

HoldStripe* Stripes() {
    static HoldStripe* stripes = new HoldStripe[kStripes];  // outlives every task's user
    return stripes;
}

HoldStripe& StripeOf(const QVXTask* task) {
    // Task objects are far larger than 64 bytes: the bits above tell them apart.
    return Stripes()[(reinterpret_cast<uintptr_t>(task) >> 6) % kStripes];
}

// The submissions under way on this thread, innermost first.
thread_local SubmissionHold* holds_here = nullptr;

// The application's callback and its data for one use of a task, installed
// in the task's callback slot with this trampoline. The slot owns the pair
// until the use finishes; the completion then takes it out of the slot and
// the trampoline frees it after the call.
struct ApiCallback {
    kxQVXTaskDoneCb callback;
    void* user_data;
};

void ApiDoneTrampoline(QVXBaseTask* task, int32_t error_code, void* data) {
    std::unique_ptr<ApiCallback> api(static_cast<ApiCallback*>(data));
    api->callback(static_cast<kxQVXTaskHandle>(static_cast<QVXTask*>(task)), error_code, api->user_data);
}

// Takes the application's pair out of the task's slot: the caller owns it.
std::unique_ptr<ApiCallback> TakeApiCallback(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(task->cb_mutex_);
    if (task->done_cb_ != ApiDoneTrampoline) return nullptr;
    std::unique_ptr<ApiCallback> api(static_cast<ApiCallback*>(task->done_cb_data_));
    task->done_cb_ = nullptr;
    task->done_cb_data_ = nullptr;
    return api;
}

// The parameters against the task's backends; 0 when they may be copied in.
int32_t CheckSchedParam(QVXTask* task, const kxQVXSchedParam* param) {
    int32_t ret = ValidSchedParam(param);
    if (ret != 0) return ret;
    uint64_t supported = task->GetSupportBackend();
    if (supported == 0) {
        QVX_LOGE("cur task backend is disable, user expect {:#0B}, ", param->backend);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (!ValidSchedBackend(supported, param->backend)) {
        QVX_LOGE("schedule backend unsupported, expect {:#0B}, but get {:#0B}", supported, param->backend);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

}  // namespace

QVXTask::QVXTask() = default;

QVXTask::~QVXTask() { TakeApiCallback(this); }

int32_t QVXTask::SetApiCallback(kxQVXTaskDoneCb callback, void* user_data) {
    auto api = std::make_unique<ApiCallback>(ApiCallback{callback, user_data});
    QVXTaskDoneFunc old_func = nullptr;
    void* old_data = nullptr;
    int32_t ret = ReplaceCallback(ApiDoneTrampoline, api.get(), &old_func, &old_data);
    if (ret != 0) return ret;
    api.release();
    // The pair this one replaces in the same use is called by nobody.
    if (old_func == ApiDoneTrampoline) delete static_cast<ApiCallback*>(old_data);
    return 0;
}

const char* QVXTask::GetType() { return "QVXTask"; }

int32_t QVXTask::GetPriority() const { return sched_param_.priority; }

int32_t QVXTask::Submit() {
    if (OfAnEarlierProcess()) return RefuseParentsTask(this, "its submission");
    if (IsRelayClient()) return PostToService(this);
    if (TaskSchedule::ThreadsAreElsewhere()) {
        QVX_LOGE("task {} is refused: this process was forked after its parent started the task schedule, and "
                 "has none of the schedule's threads to run it; run tasks in the parent, or in a process that "
                 "starts its own",
                 task_id_);
        return KX_QVX_ERR_API_USAGE;
    }
    TaskSchedule::GetIns()->SubmitTask(this);
    return 0;
}

void QVXTask::Reset() {
    // A use its parent left, in a child: no step of the parent's threads
    // ever ends here.
    if (TakeOverFromEarlierProcess()) handle_steps_.store(0, std::memory_order_relaxed);
    // The pair of a use that never finished.
    TakeApiCallback(this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = false;
        // A cancellation of the new use must not reach ops of the last one.
        cur_seg_ops_.clear();
    }
    registered_in_.reset();
    multi_core_ = false;
    sync_run_ = false;
    std::memset(&sched_param_, 0, sizeof(sched_param_));
    QVXBaseTask::Reset();
}

const char* QVXTask::CStr() {
    if (desc_cached_) return desc_.c_str();
    TaskStatus status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status = status_;
    }
    if (status == idle) return QVXBaseTask::CStr();
    desc_ = std::string("{\"priority\":") + std::to_string(GetPriority()) +
            ",\"custom_id\":" + std::to_string(sched_param_.customId) + ",\"desc\":\"" + JsonEscape(GetType()) +
            "\"}";
    desc_cached_ = true;
    return desc_.c_str();
}

std::vector<QVXOp*>& QVXTask::CheckAndNextSeg() { return CheckAndNextSeg(false); }

std::vector<QVXOp*>& QVXTask::CheckAndNextSeg(bool mark_scheduled) {
    bool stop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mark_scheduled) {
            status_ = scheduled;
            task_time_[scheduled] = TimeUtil::CurrentNano();
        }
        stop = cancelled_ || error_code_ != 0;
        if (stop) cur_seg_ops_.clear();
    }
    if (!stop) {
        std::vector<QVXOp*> next = GetNextSeg();
        for (QVXOp* op : next) op->SetTask(this);
        // Replaced under the mutex, since Cancel copies the list under it.
        std::lock_guard<std::mutex> lock(mutex_);
        cur_seg_ops_ = std::move(next);
        pending_op_num_.store(cur_seg_ops_.size(), std::memory_order_release);
        // A cancel that came after the look above found the old list: it
        // reaches the new ops here, before any of them can start.
        if (cancelled_) {
            for (QVXOp* op : cur_seg_ops_) op->Cancel();
        }
    }
    QVX_LOGD("Get next seg with {} ops of task {}.", static_cast<uint64_t>(cur_seg_ops_.size()), task_id_);
    return cur_seg_ops_;
}

std::vector<QVXOp*> QVXTask::CurrentSegment() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cur_seg_ops_;
}

bool QVXTask::IsCancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

void QVXTask::Cancel() {
    QVX_LOGW("Task canceled! Task output will not be available!");
    std::vector<QVXOp*> ops;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ending already: its ops are all done, and its code is taken.
        if (status_ >= done || ending_) return;
        error_code_ = KX_QVX_ERR_TASK_FAILED;
        cancelled_ = true;
        if (status_ == idle || status_ == submitted) return;
        ops = cur_seg_ops_;
    }
    for (QVXOp* op : ops) op->Cancel();
    // An op out on a DSP core is withdrawn when no answer comes in time,
    // whatever its class does on a cancel: a firmware that never answers
    // must not hold the task, nor its release, for ever. The schedule finds
    // the task's ops itself: their backend may still be being chosen.
    const Configuration& config = Configuration::GetInstance();
    if (config.relay_mode_ && !config.is_service_) return;
    auto* dsp = dynamic_cast<DspBackendSchedule*>(TaskSchedule::GetIns()->GetBackendSchedule(DSP));
    if (dsp != nullptr) dsp->GiveUp(this);
}

bool QVXTask::ReleaseWhenDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ >= done) return false;
    release_when_done_ = true;
    return true;
}

void QVXTask::SetDone() {
    LetGoOfSubmission(this);
    // FniTask read the pair before this and calls it after: from here on it
    // belongs to that call, and the next use cannot reach it.
    TakeApiCallback(this).release();
    QVXBaseTask::SetDone();
}

int32_t QVXTask::CheckStatusAndUpdateSubmit() {
    if (OfAnEarlierProcess()) return RefuseParentsTask(this, "its submission");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!IdleLocked(this)) return KX_QVX_ERR_API_USAGE;
    MarkSubmittedLocked(this);
    return 0;
}

bool QVXTask::CheckIfIsSubmitted() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == idle) {
        status_ = done;
        return false;
    }
    return true;
}

int32_t QVXTask::Register() {
    int32_t pid = TakePid(msg_);
    auto resource = ClientResourceManager::GetIns().TryGetClientResource(pid, kRunningTask, client_watch_);
    if (!resource) {
        QVX_LOGE("alloc resource for task {} of pid {} failed", task_id_, pid);
        return -1;
    }
    auto running = std::dynamic_pointer_cast<RunningTaskResource>(resource);
    if (running == nullptr) {
        resource->Register(this);
        return 0;
    }
    // Set first: once recorded, the task may be claimed at once.
    registered_in_ = running;
    RunningTaskResource::Refusal why{};
    if (!running->RegisterWithinBound(this, &why)) {
        registered_in_.reset();
        if (why == RunningTaskResource::Refusal::kIdTaken) {
            QVX_LOGE_CLIENT(pid, "task {} of pid {} refused, the client holds a task of that id already", task_id_,
                            pid);
        } else {
            QVX_LOGE_CLIENT(pid, "task {} of pid {} refused, the client holds {} tasks already or is gone", task_id_,
                            pid, running->max_tasks_);
        }
        return -1;
    }
    return 0;
}

void QVXTask::Unregister() {
    // A task that the service gives back after its response must leave its
    // client's record first: a later release of its id, or the cleanup of
    // its client, would otherwise reach the pooled object, perhaps in use
    // by another client by then. Later types stay until released. The
    // record is the one it was registered in, not looked up again: the
    // cleanup of a dead client clears the entry before it walks the record.
    if (GetTypeId() > kMaxFreedTypeId) return;
    if (auto running = registered_in_.lock()) running->Forget(this);
}

void QVXTask::EndHandleStep() {
    // One atomic step while no release waits. A waiting release is woken
    // under the task mutex, which it holds while it looks: it cannot
    // return, and the object go, before this is done.
    uint32_t steps = handle_steps_.load(std::memory_order_relaxed);
    while ((steps & kReleaseAwaitsSteps) == 0) {
        if (handle_steps_.compare_exchange_weak(steps, steps - 1, std::memory_order_release,
                                                std::memory_order_relaxed)) {
            return;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t left = handle_steps_.fetch_sub(1, std::memory_order_release) - 1;
    if ((left & ~kReleaseAwaitsSteps) == 0) cond_.notify_all();
}

void QVXTask::AwaitHandleSteps() {
    std::unique_lock<std::mutex> lock(mutex_);
    handle_steps_.fetch_or(kReleaseAwaitsSteps, std::memory_order_relaxed);
    cond_.wait(lock, [this] {
        return (handle_steps_.load(std::memory_order_acquire) & ~kReleaseAwaitsSteps) == 0;
    });
    handle_steps_.fetch_and(~kReleaseAwaitsSteps, std::memory_order_relaxed);
}

SubmissionHold::SubmissionHold() : slot_(&holds_here), outer_(*slot_) { *slot_ = this; }

SubmissionHold::~SubmissionHold() {
    *slot_ = outer_;
    if (task_ == nullptr) return;
    // Found by this object, not by the task: the task may be in other hands
    // by now.
    HoldStripe& stripe = StripeOf(task_);
    std::lock_guard<std::mutex> lock(stripe.mutex);
    if (armed_) DisarmLocked();
}

void SubmissionHold::DisarmLocked() {
    HoldStripe& stripe = StripeOf(task_);
    stripe.holds.erase(std::find(stripe.holds.begin(), stripe.holds.end(), this));
    armed_ = false;
    stripe.gone.notify_all();
}

int32_t AcceptSubmission(QVXTask* task, const kxQVXSchedParam* param, SubmissionHold* hold) {
    // One locked step from idle to submitted, parameters copied in and the
    // hold armed: a release that runs meanwhile sees the task either idle,
    // or submitted with its submission under way, never submitted by a call
    // that then refuses it.
    std::lock_guard<std::mutex> lock(task->mutex_);
    if (!IdleLocked(task)) return KX_QVX_ERR_API_USAGE;
    int32_t ret = CheckSchedParam(task, param);
    if (ret != 0) return ret;
    std::memcpy(&task->sched_param_, param, sizeof(kxQVXSchedParam));
    MarkSubmittedLocked(task);
    hold->task_ = task;
    hold->submission_ = task->submissions_;
    HoldStripe& stripe = StripeOf(task);
    std::lock_guard<std::mutex> stripe_lock(stripe.mutex);
    hold->armed_ = true;
    stripe.holds.push_back(hold);
    return 0;
}

void AwaitSubmission(QVXTask* task) {
    HoldStripe& stripe = StripeOf(task);
    std::unique_lock<std::mutex> lock(stripe.mutex);
    for (SubmissionHold* hold = holds_here; hold != nullptr; hold = hold->outer_) {
        if (hold->task_ == task && hold->armed_) {
            hold->DisarmLocked();
            return;
        }
    }
    stripe.gone.wait(lock, [&] {
        return std::none_of(stripe.holds.begin(), stripe.holds.end(),
                            [task](const SubmissionHold* hold) { return hold->task_ == task; });
    });
}

// A child copies the stripes free, and with them the holds of its parent's
// threads, which never end there: a child's release of its own task at the
// same address would wait for one of them for good.
void TakeForForkSubmissionHolds() {
    for (size_t i = 0; i < kStripes; ++i) TakeForFork(Stripes()[i].mutex);
}

void InChildAfterForkSubmissionHolds() {
    for (size_t i = 0; i < kStripes; ++i) {
        HoldStripe& stripe = Stripes()[i];
        // One this thread was inside of is left to the step it interrupted.
        if (!TakenForFork(&stripe.mutex)) continue;
        // Only this thread's own go on in the child.
        std::vector<SubmissionHold*> own;
        for (SubmissionHold* here = holds_here; here != nullptr; here = here->outer_)
            if (std::find(stripe.holds.begin(), stripe.holds.end(), here) != stripe.holds.end()) own.push_back(here);
        stripe.holds.swap(own);
        // Made anew, not destroyed: it holds the parent's waiters, whom a
        // wake-up or a destruction here would wait for.
        new (&stripe.gone) std::condition_variable;
    }
}

void LetGoOfSubmission(QVXTask* task) {
    HoldStripe& stripe = StripeOf(task);
    std::lock_guard<std::mutex> lock(stripe.mutex);
    auto held = std::find_if(stripe.holds.begin(), stripe.holds.end(),
                             [task](const SubmissionHold* hold) { return hold->task_ == task; });
    if (held != stripe.holds.end()) (*held)->DisarmLocked();
}

void UndoFailedSubmission(QVXTask* task, const SubmissionHold& hold) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    if (task->submissions_ != hold.submission_ || task->status_ == idle || task->status_ == released) return;
    task->status_ = idle;
    task->task_time_[idle] = TimeUtil::CurrentNano();
}

int32_t SubmitAccepted(QVXTask* task) {
    uint64_t task_id = task->task_id_;
    const bool traced = !QvxTraceOff();
    // The end of the span names the task by a copy: once handed on, the
    // task may be finished and released before Submit returns.
    std::string info;
    if (traced) {
        info = task->CStr();
        QvxTraceBegin("kxQVXSubmitTask", task_id, task);
    }
    int32_t ret = task->Submit();
    if (traced) QvxTraceEnd("kxQVXSubmitTask", task_id, QvxTaskInfo(info.c_str()));
    return ret;
}

int32_t QVXTask::StashOrSyncRun(void** handle, QVXTask* task, const char* name) {
    uint64_t task_id = task->task_id_;
    if (handle != nullptr) {
        if (!QvxTraceOff()) QvxTraceBegin(name, task_id, task, {}, QvxFlow::next);
        QvxTraceScope scope(name, task_id);
        QVX_LOGD("QVX task run in async mode.");
        task->sync_run_ = false;
        *handle = task;
        // Before its handle is out: a child forked from now on tells it
        // as its parent's.
        task->MarkThisProcess();
        Registry<QVXTask>& registry = Registry<QVXTask>::GetIns();
        if (!registry.IsRegistered(task)) registry.Register(task);
        return 0;
    }
    QvxTraceBegin(name, task_id, task);
    QvxTraceScope scope(name, task_id);
    QVX_LOGD("QVX task run in sync mode.");
    task->sync_run_ = true;
    int32_t ret = task->CheckStatusAndUpdateSubmit();
    if (ret != 0) return ret;
    QvxTraceBegin("Submit", task_id, task);
    ret = task->Submit();
    QvxTraceEnd("Submit", task_id, task);
    if (ret != 0) {
        {
            std::lock_guard<std::mutex> lock(task->mutex_);
            task->status_ = idle;
            task->task_time_[idle] = TimeUtil::CurrentNano();
        }
        QVX_LOGE("QVX task Submit failed.");
    } else {
        std::string wait_name = std::string(task->GetType()) + "::Wait";
        QvxTraceBegin(wait_name.c_str(), task_id, task);
        ret = task->Wait(0);
        QvxTraceInstant("resume", task_id, task, QvxFlow::next);
        QvxTraceEnd(wait_name.c_str(), task_id, task);
        if (ret != 0) QVX_LOGE("QVX task Wait failed.");
    }
    QvxTraceBegin("ReleaseTask", task_id, task, {}, QvxFlow::terminate);
    QvxTraceScope release_scope("ReleaseTask", task_id);
    int32_t release_ret = ReleaseTask(task);
    if (release_ret != 0) {
        QVX_LOGE("QVX task Release failed.");
        ret = release_ret;
    }
    return ret;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

int32_t SubmitTask(vantor::qvx::QVXTask* task, kxQVXSchedParam* param) {
    using namespace vantor::qvx;
    int32_t ret = CheckSchedParam(task, param);
    if (ret != 0) return ret;
    std::memcpy(&task->sched_param_, param, sizeof(kxQVXSchedParam));
    return SubmitAccepted(task);
}
