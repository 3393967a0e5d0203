#include "qvx/task/qvx_release_task.h"

#include <cstring>

#include "kx_qvx.h"
#include "qvx/profiler/operation_timer.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/time_util.h"
#include "relay/client_session_hook.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {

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

// Cancels a task that is still on its way and waits until it has stopped.
// An idle task is on no way: nothing would ever finish it, so it is
// cancelled without a wait.
void CancelAndWait(QVXTask* task) {
    TaskStatus status;
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        status = task->status_;
    }
    if (status <= running) task->Cancel();
    if (status >= submitted && status <= running) task->Wait(0);
}

// An answer must not reach a task that is about to go: forget it in the
// client session, or wait for the answer that is being delivered.
void StopAnswers(QVXBaseTask* task) {
    if (!WithdrawFromService(task)) task->Wait(0);
}

void WarnNotSubmitted(QVXTask* task) {
    QVX_LOGW(
        "Task has not been submitted but the release operation has been executed, please confirm this "
        "operation. Task info: {}",
        task->CStr());
}

}  // namespace

int32_t ReleaseAndFree(QVXBaseTask* task) {
    int32_t ret = task->Release();
    task->Free();
    return ret;
}

int QVXReleaseTask::GetTypeId() { return kReleaseTaskTypeId; }

const char* QVXReleaseTask::GetType() { return "QVXReleaseTask"; }

bool QVXReleaseTask::CheckIfIsSubmitted() { return target_task_ != nullptr && target_task_->CheckIfIsSubmitted(); }

int32_t QVXReleaseTask::operator()() {
    QVXTask* target = target_task_;
    if (target == nullptr) return 0;
    CancelAndWait(target);
    int32_t ret = ReleaseAndFree(target);
    target_task_ = nullptr;
    return ret;
}

int QVXReleaseTask::Release() {
    int32_t ret = 0;
    if (target_task_ != nullptr) {
        CancelAndWait(target_task_);
        ret = ReleaseAndFree(target_task_);
    }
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
    auto resource = ClientResourceManager::GetIns().TryGetClientResource(pid, kRunningTask);
    if (!resource) {
        QVX_LOGW("here register running task failed");
        return -1;
    }
    QVXBaseTask* found = resource->UnRegister(this);
    QVXTask* task = dynamic_cast<QVXTask*>(found);
    if (task == nullptr) {
        if (found != nullptr) resource->Register(found);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // Once a release is accepted the task's own completion answers nobody.
    task->ClearCallback();
    target_task_ = task;
    return 0;
}

int32_t ReleaseTask(QVXTask* task) {
    const Configuration& config = Configuration::GetInstance();
    const bool relay_client = config.relay_mode_ && !config.is_service_;
    if (!config.relay_mode_ && !config.is_service_) {
        // Without relay the release task would only run its own body here
        // at once: the same steps, without building and ending one.
        if (task->CheckIfIsSubmitted()) {
            CancelAndWait(task);
        } else {
            WarnNotSubmitted(task);
        }
        return ReleaseAndFree(task);
    }
    QVXReleaseTask release;
    release.timeout_ms_ = kSpecialTaskTimeoutMs;
    release.target_task_ = task;
    release.task_id_ = task->task_id_;
    int32_t ret = 0;
    bool failed = false;
    if (release.CheckIfIsSubmitted()) {
        ret = release.Infer();
        if (ret != 0) {
            failed = true;
            if (relay_client) {
                StopAnswers(&release);
                StopAnswers(task);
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
        int32_t release_ret = ReleaseAndFree(task);
        if (!failed) ret = release_ret;
    }
    EndReleaseTask(&release);
    return ret;
}

RunningTaskResource::~RunningTaskResource() { Release(); }

void RunningTaskResource::Register(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.count(task->task_id_) != 0) {
        QVX_LOGW("task {} is registered repeatly, please check it.", task->task_id_);
        return;
    }
    tasks_.emplace(task->task_id_, task);
}

QVXBaseTask* RunningTaskResource::UnRegister(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(task->task_id_);
    if (it == tasks_.end()) {
        QVX_LOGW("task {} can not been found, please check it.", task->task_id_);
        return nullptr;
    }
    QVXBaseTask* found = it->second;
    tasks_.erase(it);
    return found;
}

void RunningTaskResource::Release() {
    for (auto& [id, task] : tasks_) {
        // A dead client's task may still be running in a backend: it goes
        // back to its pool only once it has stopped.
        if (auto* schedulable = dynamic_cast<QVXTask*>(task)) {
            schedulable->ClearCallback();
            CancelAndWait(schedulable);
        }
        ReleaseAndFree(task);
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

}  // namespace vantor::qvx
