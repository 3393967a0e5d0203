#include "qvx/task/qvx_base_task.h"

#include <chrono>
#include <cstring>
#include <new>

#include "kx_qvx.h"
#include "qvx/profiler/operation_timer.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "relay/client_session_hook.h"
#include "task/parents_task.h"
#include "task/this_thread_task_calls.h"
#include "qvx/utils/process_mark.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// A done callback the calling thread is running: its task, the use it
// holds, and whether a release of the task inside it has let go of that
// hold already. Nested callbacks are chained, the innermost first.
struct CallbackFrame {
    QVXBaseTask* task;
    uint32_t use;
    bool let_go;
    CallbackFrame* outer;
};

ThisThreadTaskCalls& TaskCallsOfThisThread() {
    thread_local ThisThreadTaskCalls calls;
    return calls;
}

namespace {

template <typename V>
void Put(std::vector<uint8_t>& buf, size_t offset, V value) {
    std::memcpy(buf.data() + offset, &value, sizeof(value));
}

template <typename V>
V Take(const void* data, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

// Shared by every wait for a task of this process.
AdaptiveSpin& TaskWaitSpin() {
    static AdaptiveSpin spin;
    return spin;
}

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] AdaptiveSpin& wait_spin_made_at_load = TaskWaitSpin();

}  // namespace

QVXBaseTask::QVXBaseTask() = default;
QVXBaseTask::~QVXBaseTask() = default;

const char* QVXBaseTask::GetType() { return "QVXBaseTask"; }

int32_t QVXBaseTask::GetPriority() const { return 0; }

const char* QVXBaseTask::CStr() {
    desc_ = std::string("{\"desc\":\"") + JsonEscape(GetType()) + "\"}";
    return desc_.c_str();
}

int32_t QVXBaseTask::Wait(int timeout_ms) {
    if (OfAnEarlierProcess()) return RefuseParentsTask(this, "the wait for it");
    // The object stays this use's until the waiter has read its code: a
    // release meanwhile does not hand it to its next use.
    UseHold hold;
    HoldUse(hold);
    int32_t ret = WaitHeld(timeout_ms, hold);
    LetGoOfUse(hold);
    return ret;
}

int32_t QVXBaseTask::WaitHeld(int timeout_ms, const UseHold& hold) { return WaitHeld(timeout_ms, hold, nullptr); }

int32_t QVXBaseTask::WaitHeld(int timeout_ms, const UseHold& hold, const std::atomic<bool>* ends_too) {
    // hold.ended: the use ended and the object was handed out again before
    // this waiter looked (its status is the next use's by then).
    const auto ended = [this, &hold, ends_too] {
        return hold.ended || status_ >= done || (ends_too != nullptr && ends_too->load(std::memory_order_acquire));
    };
    std::chrono::steady_clock::time_point deadline{};
    if (timeout_ms > 0) {
        deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(int64_t{timeout_ms} * 1000000);
    }
    const Configuration& config = Configuration::GetInstance();
    if (config.relay_mode_ && !config.is_service_) {
        bool pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending = !hold.ended && status_ < done;
        }
        // A relayed task's waiter takes its response itself rather than
        // being handed it by the session's receive thread.
        if (pending) AwaitFromService(this, timeout_ms > 0 ? &deadline : nullptr);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    int64_t start = 0;
    bool looked = false;
    if (!ended()) {
        // A task that ends soon is caught without parking; what the task
        // holds is read under the lock below either way.
        const uint32_t seen = done_count_.load(std::memory_order_relaxed);
        lock.unlock();
        start = AdaptiveSpin::NowNs();
        looked = true;
        if (TaskWaitSpin().Spin(start, [&] {
                return done_count_.load(std::memory_order_acquire) != seen ||
                       (ends_too != nullptr && ends_too->load(std::memory_order_acquire));
            })) {
            AdaptiveSpin::LockSoon(lock);
        } else {
            lock.lock();
        }
    }
    const bool parked = !ended();
    if (timeout_ms <= 0) {
        cond_.wait(lock, ended);
    } else {
        if (!cond_.wait_until(lock, deadline, ended)) {
            if (looked) TaskWaitSpin().Adapt(AdaptiveSpin::NowNs() - start, true);
            QVX_LOGE(
                "task {} id {} timeout in {} ms, task is submitted at {}, scheduled at {}, running at {}, but now is "
                "{}.",
                GetType(), hold.task_id, timeout_ms, task_time_[submitted] / 1000, task_time_[scheduled] / 1000,
                task_time_[running] / 1000, TimeUtil::CurrentTs());
            return KX_QVX_ERR_TASK_TIMEOUT;
        }
    }
    if (looked) TaskWaitSpin().Adapt(AdaptiveSpin::NowNs() - start, parked);
    QVX_LOGD("{} WaitTaskDone.", GetType());
    return hold.ended ? hold.code : error_code_;
}

uint32_t QVXBaseTask::HoldUse() {
    std::lock_guard<std::mutex> lock(mutex_);
    return HoldUseLocked();
}

void QVXBaseTask::HoldUse(UseHold& hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    HoldUseLocked(hold);
}

bool QVXBaseTask::LetGoOfUseLocked() {
    --use_holders_;
    // The current use's release came meanwhile: the last holder, of
    // whatever use, gives the object back.
    const bool free = use_holders_ == 0 && free_when_let_go_;
    if (free) free_when_let_go_ = false;
    // As a callback's end below: the last waiter lets a release waiting in
    // FreeOnceUsesEnded go on.
    if (use_holders_ == 0) cond_.notify_all();
    return free;
}

void QVXBaseTask::LetGoOfUse(uint32_t /*use*/) {
    bool free;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free = LetGoOfUseLocked();
    }
    if (free) Free();
}

void QVXBaseTask::LetGoOfUse(UseHold& hold) {
    bool free;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        UseHold** link = &use_holds_;
        while (*link != &hold) link = &(*link)->next;
        *link = hold.next;
        free = LetGoOfUseLocked();
    }
    if (free) Free();
}

void QVXBaseTask::LetGoOfCallbackUse(uint32_t /*use*/) {
    bool free;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Of whichever use: a callback that did not let go of its task
        // holds the object across the next use's start (its release waits
        // for it), as a waiter does.
        use_holders_ -= kCallbackUse;
        free = use_holders_ == 0 && free_when_let_go_;
        if (free) free_when_let_go_ = false;
        // A release waiting for the uses' end (FreeOnceUsesEnded) may let
        // the object go as soon as this lock is: nothing of it is touched
        // after, unless it is given back here.
        if (use_holders_ == 0) cond_.notify_all();
    }
    if (free) Free();
}

void QVXBaseTask::FreeOnceUsesEnded() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The release has ended the task: its waiters, an earlier use's
        // too, are woken and only read their code, and a done callback of
        // this use runs to its end.
        cond_.wait(lock, [this] { return use_holders_ == 0; });
    }
    Free();
}

void QVXBaseTask::FreeAfterUse() {
    // A program's own object is given back at once: the program may hand it
    // out again as soon as this release returns, and a holder that lets go
    // later must touch nothing of it then (the next use's release waits for
    // such holders). A pool's waits for its last holder.
    if (!KeptByAPool()) {
        Free();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (use_holders_ > 0) {
            free_when_let_go_ = true;
            return;
        }
    }
    Free();
}

void QVXBaseTask::SetDone() {
    uint64_t submit_time;
    uint64_t done_time;
    bool release;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        release = release_when_done_;
        // A release that came while the task was finishing (its submission
        // let go of it first) has ended it already: it stays released.
        if (status_ != released) status_ = done;
        task_time_[done] = TimeUtil::CurrentNano();
        done_count_.fetch_add(1, std::memory_order_release);
        submit_time = task_time_[submitted];
        done_time = task_time_[done];
        // Every waiter is woken (an application may wait for one task from
        // several threads), in the same locked step that marks the task done:
        // a waiter that sees it done may release the task at once.
        cond_.notify_all();
    }
    // The task may be released and back in its pool from here on, unless
    // a done callback still holds its use.
    const Configuration& config = Configuration::GetInstance();
    if (!config.is_service_ && config.enable_profiler_) {
        OperationTimer::GetInstance().UpdateTimerMap("TaskRunningTime", (done_time - submit_time) / 1000);
    }
    // Its handle was released already: nobody else ends this use.
    if (release) ReleaseAndFree(this);
}

int32_t QVXBaseTask::SetCallback(QVXTaskDoneFunc func, void* user_data) {
    return ReplaceCallback(func, user_data, nullptr, nullptr);
}

int32_t QVXBaseTask::ReplaceCallback(QVXTaskDoneFunc func, void* user_data, QVXTaskDoneFunc* old_func,
                                     void** old_data) {
    if (OfAnEarlierProcess()) return RefuseParentsTask(this, "a done callback for it");
    if (func == nullptr) {
        QVX_LOGE("callback is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_ != idle) {
            QVX_LOGE("callback func should be set before submit");
            return KX_QVX_ERR_TASK_HANDLE;
        }
    }
    std::lock_guard<std::mutex> lock(cb_mutex_);
    if (old_func != nullptr) *old_func = done_cb_;
    if (old_data != nullptr) *old_data = done_cb_data_;
    done_cb_ = func;
    done_cb_data_ = user_data;
    return 0;
}

void QVXBaseTask::GetCallback(QVXTaskDoneFunc* func, void** user_data) {
    std::lock_guard<std::mutex> lock(cb_mutex_);
    if (func != nullptr) *func = done_cb_;
    if (user_data != nullptr) *user_data = done_cb_data_;
}

void QVXBaseTask::ClearCallback() { ExchangeCallback(nullptr, nullptr); }

QVXTaskDoneFunc QVXBaseTask::ExchangeCallback(QVXTaskDoneFunc func, void* user_data) {
    std::lock_guard<std::mutex> lock(cb_mutex_);
    QVXTaskDoneFunc held = done_cb_;
    done_cb_ = func;
    done_cb_data_ = user_data;
    return held;
}

uint64_t QVXBaseTask::AssignTaskId() {
    TaskIdDisptacher& dispatcher = TaskIdDisptacher::GetInstance();
    uint64_t id = 1;
    uint64_t generation = 0;
    if (dispatcher.IsInited()) {
        // Read before the counter: an id of a later one is only drawn again.
        const uint64_t current = dispatcher.Generation();
        if (auto assigner = dispatcher.GetAssigner()) {
            id = assigner->Assign() + 1;
            generation = current;
        }
    } else if (!dispatcher.NoService()) {
        QVX_LOGW("TaskIdDisptacher init failed.");
    }
    // A submission that found a new service draws it anew while a release
    // of the task may read it on another thread (see kxQVXReleaseTask).
    std::atomic_ref<uint64_t>(task_id_).store(id, std::memory_order_relaxed);
    task_id_generation_ = generation;
    return id;
}

bool QVXBaseTask::OfAnEarlierProcess() const {
    const uint64_t mark = process_mark_.load(std::memory_order_acquire);
    return mark != 0 && mark != ThisProcessMark();
}

void QVXBaseTask::MarkThisProcess() { process_mark_.store(ThisProcessMark(), std::memory_order_release); }

bool QVXBaseTask::TakeOverFromEarlierProcess() {
    if (!OfAnEarlierProcess()) return false;
    // Made anew over the copies, never destroyed: a copy may be held, or
    // have waiters that a destruction or a wake-up would wait for.
    new (&mutex_) std::mutex;
    new (&cb_mutex_) std::mutex;
    new (&cond_) std::condition_variable;
    use_holders_ = 0;
    use_holds_ = nullptr;
    free_when_let_go_ = false;
    release_when_done_ = false;
    process_mark_.store(0, std::memory_order_release);
    return true;
}

int32_t RefuseParentsTask(const QVXBaseTask* task, const char* call) {
    QVX_LOGE("task id {} was registered or submitted by this process's parent before its fork: {} is refused here, "
             "where its locks and its end are the parent's (the parent waits for and releases it).",
             task->task_id_, call);
    return KX_QVX_ERR_TASK_HANDLE;
}

void QVXBaseTask::Reset() {
    TakeOverFromEarlierProcess();
    if (!Configuration::GetInstance().is_service_) AssignTaskId();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new use. The last one's waiters still inside keep their holds,
        // which the next release waits for, and get that use's code; so
        // does its done callback, unless it released its own task (it let
        // go there): the task was released elsewhere (another task's
        // callback, which waits for none), and the host may hand the
        // object out again as soon as the callback tells it, before it
        // returns.
        bool waiters_of_the_last = false;
        for (UseHold* hold = use_holds_; hold != nullptr; hold = hold->next) {
            if (hold->ended) continue;
            hold->ended = true;
            hold->code = error_code_;
            waiters_of_the_last = true;
        }
        if (waiters_of_the_last) cond_.notify_all();
        status_ = idle;
        error_code_ = 0;
        release_when_done_ = false;
        ending_ = false;
        free_when_let_go_ = false;
        ++use_number_;
    }
    ClearCallback();
    client_watch_ = 0;
    in_flight_pid_.store(0, std::memory_order_relaxed);
    process_mark_.store(0, std::memory_order_relaxed);
    desc_.clear();
    for (auto& t : task_time_) t = 0;
    desc_cached_ = false;
}

int QVXBaseTask::Release() {
    Serializer::Release();
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = released;
    task_time_[released] = TimeUtil::CurrentNano();
    // Released counts as finished: a waiter must not outlast a task that is
    // released without being set done (a withdrawn relayed task).
    cond_.notify_all();
    return 0;
}

int QVXBaseTask::SerializeReq() {
    msg_.resize(kRelayRequestSize, 0);
    Put<int32_t>(msg_, 0, GetTypeId());
    Put<int32_t>(msg_, 4, GetPid());
    Put<uint64_t>(msg_, 8, reinterpret_cast<uint64_t>(this));
    Put<uint64_t>(msg_, 16, TimeUtil::CurrentTs());
    Put<uint64_t>(msg_, 72, task_id_);
    Put<uint64_t>(msg_, 80, task_time_[submitted]);
    return 0;
}

int QVXBaseTask::DeSerializeReq(const void* data, int /*len*/) {
    msg_.resize(kRelayResponseSize, 0);
    Put<int32_t>(msg_, 4, Take<int32_t>(data, 4));
    Put<uint64_t>(msg_, 8, Take<uint64_t>(data, 8));
    task_id_ = Take<uint64_t>(data, 72);
    task_time_[submitted] = Take<uint64_t>(data, 80);
    return 0;
}

int QVXBaseTask::SerializeRsp() {
    if (msg_.size() < kRelayResponseSize) msg_.resize(kRelayResponseSize, 0);
    Put<int32_t>(msg_, 0, error_code_);
    Put<uint64_t>(msg_, 16, TimeUtil::CurrentTs());
    return 0;
}

int QVXBaseTask::DeSerializeRsp(const void* data, int /*len*/) {
    error_code_ = Take<int32_t>(data, 0);
    return 0;
}

void FniTask(QVXBaseTask* task) {
    QVX_LOGD("task {} finish.", task->task_id_);
    if (!QvxTraceOff()) QvxTraceInstant("TaskSetDone", task->task_id_, QvxTaskInfo(task));
    QVXTaskDoneFunc cb = nullptr;
    void* data = nullptr;
    task->GetCallback(&cb, &data);
    int32_t code;
    uint32_t use = 0;
    {
        // Cancel sets the code under the task's lock, from any thread: one
        // that comes after this step finds the use ending and leaves its
        // code as the callback gets it. The callback holds the use from
        // before a woken waiter may release it until it returns (in the same
        // locked step): its handle names no other use meanwhile.
        std::lock_guard<std::mutex> lock(task->mutex_);
        code = task->error_code_;
        task->ending_ = true;
        if (cb != nullptr) use = task->HoldCallbackUseLocked();
    }
    if (code == -1) code = KX_QVX_ERR_UNKNOWN;
    task->SetDone();
    if (cb != nullptr) {
        ThisThreadTaskCalls& here = TaskCallsOfThisThread();
        CallbackFrame frame{task, use, false, here.running_callback};
        here.running_callback = &frame;
        // A wait this callback runs nested in (it dispatched the task on its
        // own thread) is not what a release here interrupts: only a signal
        // handler on that wait is refused its task.
        const void* const waited = here.waited_task;
        here.waited_task = nullptr;
        cb(task, code, data);
        here.waited_task = waited;
        here.running_callback = frame.outer;
        // One that released its own task let go of it there: the host may
        // have reused or destroyed the object since.
        if (!frame.let_go) task->LetGoOfCallbackUse(use);
    }
}

bool InsideDoneCallback() { return TaskCallsOfThisThread().InsideDoneCallback(); }

void LetGoOfOwnCallbackUse(QVXBaseTask* task) {
    // A pool's object goes back to it only once the callback returned.
    if (task->KeptByAPool()) return;
    for (CallbackFrame* frame = TaskCallsOfThisThread().running_callback; frame != nullptr; frame = frame->outer) {
        if (frame->task != task || frame->let_go) continue;
        frame->let_go = true;
        task->LetGoOfCallbackUse(frame->use);
        return;
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
