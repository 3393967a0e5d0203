#include "qvx/task/qvx_release_task.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/profiler/operation_timer.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/time_util.h"
#include "relay/client_session_hook.h"
#include "relay/relay_util.h"
#include "task/parents_task.h"
#include "task/task_submission.h"
#include "task/this_thread_task_calls.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

using ReleaseTaskPool = MsgPoolSingle<QVXReleaseTask, kReleaseTaskPoolSize>;

template <typename V>
void Put(std::vector<uint8_t>& buf, size_t offset, V value) {
    if (buf.size() < offset + sizeof(value)) buf.resize(offset + sizeof(value), 0);
    std::memcpy(buf.data() + offset, &value, sizeof(value));
}

template <typename V>
V Take(const void* data, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

int32_t RequestPid(const std::vector<uint8_t>& msg) {
    int32_t pid = 0;
    if (msg.size() >= 8) std::memcpy(&pid, msg.data() + 4, sizeof(pid));
    return pid;
}

// Marks a release task as ended: no id, no target, status released.
void EndReleaseTask(QVXReleaseTask* release) {
    release->task_id_ = 0;
    release->target_task_ = nullptr;
    release->Serializer::Release();
    std::lock_guard<std::mutex> lock(release->mutex_);
    release->status_ = released;
    release->task_time_[released] = TimeUtil::CurrentNano();
}

// True while nothing of a cancelled task has started: it is queued for the
// scheduler or for a unit, and none of its ops can start any more.
bool NeverStarted(QVXTask* task) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    if (task->status_ >= running) return false;
    return std::all_of(task->cur_seg_ops_.begin(), task->cur_seg_ops_.end(), [](const QVXOp* op) {
        const uint8_t status = op->status_.load(std::memory_order_acquire);
        return status == QVXOp::idle || status == QVXOp::cancelled;
    });
}

// Cancels a task that is still on its way and waits until it has stopped,
// its ops that never started taken out of their queues; false when its
// release is left to the thread that finishes it instead.
// An idle task is on no way: nothing would ever finish it, so it is
// cancelled without a wait. A done callback never waits for a task: its
// thread (a backend's worker or a unit's waiter, or the one that schedules)
// may be the only one that can end an op of it, queued or started.
bool CancelAndWait(QVXTask* task) {
    TaskStatus status;
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        status = task->status_;
    }
    if (status <= running) task->Cancel();
    if (status < submitted || status > running) return true;
    if (TaskCallsOfThisThread().InsideDoneCallback() && task->ReleaseWhenDone()) return false;
    // One still queued is taken out and ended here rather than waited for:
    // its turn may never come while the thread that would run it waits for
    // this release (a done callback on the one worker that joins it). So
    // too one that a dispatch under way puts in a queue while this waits
    // (watched from before the look), and a later segment's.
    ReleaseWatch watch(task);
    QVXBaseTask::UseHold hold;
    task->HoldUse(hold);
    for (;;) {
        // Cleared before the look: an op that reaches a backend after it
        // sets it again, and is taken out at the next look, here.
        watch.reached.store(false, std::memory_order_seq_cst);
        const auto look_again = TaskSchedule::GetIns()->WithdrawNeverStarted(task);
        if (look_again == std::chrono::steady_clock::time_point::max()) {
            task->WaitHeld(0, hold, &watch.reached);
        } else {
            // A given-up op's wait for its answer ends then: this release
            // withdraws it at its next look unless it has ended by then.
            std::unique_lock<std::mutex> lock(task->mutex_);
            task->cond_.wait_until(lock, look_again, [&] {
                return hold.ended || task->status_ >= done || watch.reached.load(std::memory_order_acquire);
            });
        }
        std::lock_guard<std::mutex> lock(task->mutex_);
        if (hold.ended || task->status_ >= done) break;
    }
    task->LetGoOfUse(hold);
    return true;
}

enum class Stopped { kStopped, kNeverStarted, kStillRunning };

// How long the service waits for the tasks it cancels at once (a release,
// or a dead client's cleanup) to stop: kServiceStopWaitMs from the first
// wait, the clock read only by a task that has to be waited for.
class StopDeadline {
public:
    std::chrono::steady_clock::time_point At() {
        if (!set_) {
            at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceStopWaitMs);
            set_ = true;
        }
        return at_;
    }

private:
    std::chrono::steady_clock::time_point at_{};
    bool set_ = false;
};

// Cancels a task of a client in the service and waits for it to stop until
// the deadline. A task still idle (registered by a receive thread that has
// yet to submit it) is set done in the same locked step as the look, so
// that the receive thread leaves it. One that never started is not waited
// for: it ends when its turn in its queue comes, which may be long after.
Stopped CancelAndWaitUntil(QVXTask* task, StopDeadline& deadline) {
    if (!task->CheckIfIsSubmitted()) return Stopped::kStopped;
    TaskStatus status;
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        status = task->status_;
    }
    if (status <= running) task->Cancel();
    if (status > running) return Stopped::kStopped;
    std::unique_lock<std::mutex> lock(task->mutex_);
    if (task->status_ >= done) return Stopped::kStopped;
    lock.unlock();
    if (NeverStarted(task)) return Stopped::kNeverStarted;
    lock.lock();
    return task->cond_.wait_until(lock, deadline.At(), [task] { return task->status_ >= done; })
               ? Stopped::kStopped
               : Stopped::kStillRunning;
}

// The service's tasks that did not stop in time after their cancel: each
// goes back to its pool once it has ended, so that a task stuck in a unit
// holds up no other client's release or cleanup.
struct Lingering {
    std::mutex mutex;
    // Each with whether it was still running after its cancel.
    std::vector<std::pair<QVXTask*, bool>> tasks;
};

Lingering& LingeringTasks() {
    static Lingering* lingering = new Lingering;  // outlives the pools' users
    return *lingering;
}

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] Lingering& lingering_made_at_load = LingeringTasks();

// Takes a client's task in the service for a release or a cleanup: its
// response callback is taken out, so that the task's completion answers
// nobody any more. False when that callback had taken the task over first:
// it is answering and giving back the task, which is then left to it.
bool ClaimFromCallback(QVXTask* task) {
    return task->ExchangeCallback(nullptr, nullptr) != relay::AnsweredByItsCallback;
}

// Releases a client's task in the service, claimed by the caller: cancelled,
// waited for until the deadline and given back; one still running then is
// left to end on its own (0 is returned: nothing of it reaches the client
// any more).
int32_t ReleaseInService(QVXTask* task, StopDeadline& deadline) {
    const Stopped stopped = CancelAndWaitUntil(task, deadline);
    if (stopped == Stopped::kStopped) return ReleaseAndFree(task);
    if (stopped == Stopped::kStillRunning) {
        QVX_LOGW("task {} did not stop within {} ms of its cancel, it is released when it ends.", task->task_id_,
                 kServiceStopWaitMs);
    } else {
        QVX_LOGD("task {} is released before it started, it goes back when its queue reaches it.", task->task_id_);
    }
    Lingering& lingering = LingeringTasks();
    std::lock_guard<std::mutex> lock(lingering.mutex);
    lingering.tasks.emplace_back(task, stopped == Stopped::kStillRunning);
    return 0;
}


// An answer must not reach a task that is about to go: forget it in the
// client session (also an answer taken but not yet being delivered), or
// wait for the one being delivered, which marks the task done before it
// runs any done callback.
void StopAnswers(QVXBaseTask* task) {
    if (!WithdrawFromService(task)) task->Wait(0);
}

// A relayed task released before its answer came ends as cancelled: its
// waiters get the code of a cancelled task, not a success.
void CancelUnfinished(QVXTask* task) {
    bool finished;
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        finished = task->status_ >= done;
    }
    if (!finished) task->Cancel();
}

// Whether a relayed task is to be released as submitted: a submission still
// under way on another thread is let finish first, so that the release goes
// out after the task (which may also be idle again then, after a failed
// submission, and so never submitted). An idle task is set done, so that no
// later submission takes it.
bool SubmittedOnceSettled(QVXTask* task) {
    if (!task->CheckIfIsSubmitted()) return false;
    AwaitSubmission(task);
    return task->CheckIfIsSubmitted();
}

// Only a task that no submission ever took: one whose submission failed
// (no service, a refused parameter) was the application's to release.
void WarnNotSubmitted(QVXTask* task) {
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        if (task->task_time_[submitted] != 0) return;  // cleared by each Reset
    }
    QVX_LOGW(
        "Task has not been submitted but the release operation has been executed, please confirm this "
        "operation. Task info: {}",
        task->CStr());
}

}  // namespace

int32_t ReleaseAndFree(QVXBaseTask* task) {
    int32_t ret = task->Release();
    task->FreeAfterUse();
    return ret;
}

namespace {

// The program's release: once it returns, the runtime is done with the
// object, a done callback's thread included. One from inside a done
// callback waits for none (the callback may be the task's own).
int32_t ReleaseAndFreeForTheProgram(QVXBaseTask* task) {
    if (TaskCallsOfThisThread().InsideDoneCallback()) {
        // The callback's own task: once this returns the host may reuse or
        // destroy the object, while the callback still runs.
        LetGoOfOwnCallbackUse(task);
        return ReleaseAndFree(task);
    }
    const int32_t ret = task->Release();
    task->FreeOnceUsesEnded();
    return ret;
}

}  // namespace

int QVXReleaseTask::GetTypeId() { return kReleaseTaskTypeId; }

const char* QVXReleaseTask::GetType() { return "QVXReleaseTask"; }

bool QVXReleaseTask::CheckIfIsSubmitted() { return target_task_ != nullptr && target_task_->CheckIfIsSubmitted(); }

size_t ReapLingeringTasks() {
    std::vector<std::pair<QVXTask*, bool>> ended;
    size_t left;
    {
        Lingering& lingering = LingeringTasks();
        std::lock_guard<std::mutex> lock(lingering.mutex);
        auto still = std::partition(lingering.tasks.begin(), lingering.tasks.end(), [](const auto& entry) {
            std::lock_guard<std::mutex> task_lock(entry.first->mutex_);
            return entry.first->status_ < done;
        });
        ended.assign(still, lingering.tasks.end());
        lingering.tasks.erase(still, lingering.tasks.end());
        left = lingering.tasks.size();
    }
    for (const auto& [task, was_running] : ended) {
        if (was_running) QVX_LOGW("task {} has ended after its cancel and is released.", task->task_id_);
        ReleaseAndFree(task);
    }
    return left;
}

// Carried out in the service, on behalf of the client that asked.
int32_t QVXReleaseTask::operator()() {
    QVXTask* target = target_task_;
    if (target == nullptr) return 0;
    StopDeadline deadline;
    int32_t ret = ReleaseInService(target, deadline);
    target_task_ = nullptr;
    return ret;
}

int QVXReleaseTask::Release() {
    int32_t ret = 0;
    StopDeadline deadline;
    if (target_task_ != nullptr) ret = ReleaseInService(target_task_, deadline);
    EndReleaseTask(this);
    return ret;
}

int QVXReleaseTask::SerializeReq() {
    int ret = QVXBaseTask::SerializeReq();
    if (ret != 0) return ret;
    uint64_t running_us = 0;
    if (target_task_ != nullptr) {
        std::lock_guard<std::mutex> lock(target_task_->mutex_);
        uint64_t done_ns = target_task_->task_time_[done];
        uint64_t submit_ns = target_task_->task_time_[submitted];
        // A copy released while it runs has no done time yet.
        if (done_ns >= submit_ns) running_us = (done_ns - submit_ns) / 1000;
    }
    Put<uint64_t>(msg_, 72, task_id_);
    Put<uint64_t>(msg_, 80, running_us);
    return 0;
}

int QVXReleaseTask::DeSerializeReq(const void* data, int len) {
    if (data == nullptr || len < static_cast<int>(kRelayRequestSize)) return KX_QVX_ERR_INVALID_ARGUMENT;
    if (Configuration::GetInstance().enable_profiler_) {
        OperationTimer::GetInstance().UpdateTimerMap("TaskRunningTime", Take<uint64_t>(data, 80));
    }
    return QVXBaseTask::DeSerializeReq(data, len);
}

int32_t QVXReleaseTask::Register() {
    int32_t pid = RequestPid(msg_);
    // Only what the client has recorded is released: a client without a
    // record (it never ran a task, or it died meanwhile) gets none made.
    auto resource = ClientResourceManager::GetIns().FindClientResource(pid, kRunningTask);
    if (!resource) {
        QVX_LOGW("task {} can not been found, please check it.", task_id_);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    auto* running = dynamic_cast<RunningTaskResource*>(resource.get());
    // Once a release is accepted the task's own completion answers nobody;
    // one that is answered already is given back by its callback.
    QVXTask* task = running == nullptr ? nullptr : running->Claim(task_id_);
    if (task == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
    target_task_ = task;
    return 0;
}

namespace {

// The storage of the thread's last release message; null once the thread's
// objects are being destroyed.
thread_local bool kept_release_message_gone = false;

std::vector<uint8_t>* KeptReleaseMessage() {
    struct Kept {
        std::vector<uint8_t> message;
        ~Kept() { kept_release_message_gone = true; }
    };
    if (kept_release_message_gone) return nullptr;
    thread_local Kept kept;
    return &kept.message;
}

}  // namespace

int32_t ReleaseTask(QVXTask* task) {
    // Its parent's, in a forked child: no thread here ever ends it, and its
    // locks, its submission's hold and its relay session are the parent's.
    if (task->OfAnEarlierProcess()) return RefuseParentsTask(task, "its release");
    const Configuration& config = Configuration::GetInstance();
    const bool relay_client = config.relay_mode_ && !config.is_service_;
    if (!config.relay_mode_ && !config.is_service_) {
        // Without relay the release task would only run its own body here
        // at once: the same steps, without building and ending one.
        if (task->CheckIfIsSubmitted()) {
            // Here a submission that got as far as submitted always ends
            // the task: cancelled first, so that a task running inside the
            // submitting call stops early, then the call is let go.
            if (!CancelAndWait(task)) return 0;
            AwaitSubmission(task);
        } else {
            WarnNotSubmitted(task);
        }
        return ReleaseAndFreeForTheProgram(task);
    }
    QVXReleaseTask release;
    // Its message's storage is the thread's last release's, given back at
    // the end: a release would allocate one each time otherwise. A release
    // from a destructor at the thread's or the process's end may come after
    // that storage went: it has storage of its own then.
    std::vector<uint8_t>* kept = KeptReleaseMessage();
    struct KeptMessage {
        std::vector<uint8_t>& message;
        std::vector<uint8_t>* kept;
        ~KeptMessage() {
            if (kept != nullptr) message.swap(*kept);
        }
    } keep{release.msg_, kept};
    if (kept != nullptr) release.msg_.swap(*kept);
    release.timeout_ms_ = kSpecialTaskTimeoutMs;
    release.target_task_ = task;
    int32_t ret = 0;
    bool failed = false;
    const bool submitted = SubmittedOnceSettled(task);
    // Read once its submission settled: one that found a service drew the
    // task's id anew.
    release.task_id_ = task->task_id_;
    if (submitted) {
        ret = release.Infer();
        // The service answers no more for a task whose release it took,
        // and a waiter of the task ends at its release, with the code of a
        // cancelled task when it had not finished.
        if (relay_client) {
            StopAnswers(task);
            CancelUnfinished(task);
        }
        if (ret != 0) {
            failed = true;
            if (relay_client) {
                StopAnswers(&release);
            } else if (config.is_service_ && ret == KX_QVX_ERR_TASK_TIMEOUT) {
                // The common worker still holds this local release task.
                release.Wait(0);
            }
        }
    } else {
        WarnNotSubmitted(task);
    }
    if (release.target_task_ != nullptr) {
        // Also after a failed relayed release: the local copy goes back to
        // its pool instead of being lost; the failure is still reported.
        int32_t release_ret = ReleaseAndFreeForTheProgram(task);
        if (!failed) ret = release_ret;
    }
    EndReleaseTask(&release);
    return ret;
}

RunningTaskResource::~RunningTaskResource() { Release(); }

void RunningTaskResource::EmplaceLocked(QVXBaseTask* task) {
    if (tasks_.count(task->task_id_) != 0) {
        QVX_LOGW("task {} is registered repeatly, please check it.", task->task_id_);
        return;
    }
    if (spare_.empty()) {
        tasks_.emplace(task->task_id_, task);
        return;
    }
    auto node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = task->task_id_;
    node.mapped() = task;
    tasks_.insert(std::move(node));
}

void RunningTaskResource::EraseLocked(std::unordered_map<uint64_t, QVXBaseTask*>::iterator it) {
    spare_.push_back(tasks_.extract(it));
}

void RunningTaskResource::Register(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    EmplaceLocked(task);
}

bool RunningTaskResource::RegisterWithinBound(QVXBaseTask* task, Refusal* why) {
    const auto refuse = [why](Refusal refusal) {
        if (why != nullptr) *why = refusal;
        return false;
    };
    std::lock_guard<std::mutex> lock(mutex_);
    // A request taken in before its client's cleanup, registering after
    // it: nothing would give the task back.
    if (released_) return refuse(Refusal::kGone);
    // A second task of an id the client holds could be neither released
    // nor cleared: only the one recorded under the id is.
    if (auto held = tasks_.find(task->task_id_); held != tasks_.end()) {
        return held->second == task ? true : refuse(Refusal::kIdTaken);
    }
    if (tasks_.size() >= max_tasks_) return refuse(Refusal::kAtItsBound);
    EmplaceLocked(task);
    return true;
}

QVXBaseTask* RunningTaskResource::UnRegister(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(task->task_id_);
    if (it == tasks_.end()) {
        QVX_LOGW("task {} can not been found, please check it.", task->task_id_);
        return nullptr;
    }
    QVXBaseTask* found = it->second;
    EraseLocked(it);
    return found;
}

QVXTask* RunningTaskResource::Claim(uint64_t task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(task_id);
    QVXTask* task = it == tasks_.end() ? nullptr : dynamic_cast<QVXTask*>(it->second);
    if (task == nullptr) {
        QVX_LOGW("task {} can not been found, please check it.", task_id);
        return nullptr;
    }
    EraseLocked(it);
    return ClaimFromCallback(task) ? task : nullptr;
}

void RunningTaskResource::Forget(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(task->task_id_);
    if (it != tasks_.end() && it->second == task) EraseLocked(it);
}

void RunningTaskResource::Release() {
    // One bound for the whole client: a dead client's task may still be
    // running in a backend, and goes back to its pool only once it has
    // stopped, but one that does not stop in time holds up nothing else.
    // A task that ended meanwhile and whose response callback took the
    // task over is left to that callback. One task at a time is taken out
    // and claimed under the mutex (see Claim), and given back outside it:
    // a task that ends meanwhile must be able to forget itself.
    StopDeadline deadline;
    for (;;) {
        QVXBaseTask* task;
        QVXTask* schedulable;
        bool claimed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
            if (tasks_.empty()) return;
            auto it = tasks_.begin();
            task = it->second;
            EraseLocked(it);
            schedulable = dynamic_cast<QVXTask*>(task);
            claimed = schedulable == nullptr || ClaimFromCallback(schedulable);
        }
        if (!claimed) continue;
        if (schedulable != nullptr) {
            ReleaseInService(schedulable, deadline);
        } else {
            ReleaseAndFree(task);
        }
    }
}

namespace {

// The relay service's record of each client's running tasks, and the
// release task it rebuilds from a client's release request.
const bool running_task_resource_registered = [] {
    ClientResourceManager::GetIns().RegisterCreateFunc(
        kRunningTask, [] { return std::make_shared<RunningTaskResource>(); });
    return true;
}();

QVXTaskGenFuncRegistry release_task_registry(
    kReleaseTaskTypeId, []() -> QVXBaseTask* { return ReleaseTaskPool::Alloc(); }, "QVXReleaseTask");

}  // namespace

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
