#include "qvx/relay/service_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kx_qvx.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "relay/client_log_limiter.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {

namespace {

constexpr int32_t kInvalidTypeId = 0;
// At most this many messages are moved out of the service queue before the
// next request is handled.
constexpr int kDrainMax = 4 * kServiceQueueMsgNum;
// While requests wait only for their clients' answers, a receive thread
// looks again this soon.
constexpr int kWaitingLookMs = 1;

// Returns a task that never entered the scheduler to its pool.
void ReleaseUnsubmitted(QVXBaseTask* task) {
    task->ClearCallback();
    task->Release();
    task->Free();
}

}  // namespace

std::vector<uint8_t> MakeErrorReply(const uint8_t* request, int32_t error_code) {
    std::vector<uint8_t> reply(kRelayResponseSize, 0);
    relay::WriteField<int32_t>(reply.data(), 0, error_code);
    std::memcpy(reply.data() + 4, request + 4, 4 + 8);
    relay::WriteField<uint64_t>(reply.data(), 16, TimeUtil::CurrentTs());
    return reply;
}

bool ServiceInit() {
    Configuration& config = Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    config.TraceInit();
    TaskSchedule::GetIns();
    ServiceSession& session = ServiceSession::GetInstance();
    // The single-instance lock comes first: a second service must not
    // replace the running one's task-id counter before it is turned away.
    session.queues_ = std::make_shared<ServerMessageQueues>();
    if (session.queues_->Create() != 0) {
        QVX_LOGE("server msg queues create failed.");
        session.queues_.reset();
        return false;
    }
    if (!TaskIdDisptacher::GetInstance().IsInited()) return false;
    if (!session.Init()) return false;
    session.Monitor();
    return true;
}

ServiceSession& ServiceSession::GetInstance() {
    static ServiceSession instance;
    return instance;
}

ServiceSession::~ServiceSession() {
    stop_ = true;
    if (queues_) queues_->TriggerRecvBlockReturn(recv_threads_.size());
    for (auto& thread : recv_threads_) {
        if (thread->thread_ && thread->thread_->joinable()) thread->thread_->join();
    }
    recv_threads_.clear();
    if (queues_) queues_->DisConnect();
    queues_.reset();
    response_queue_.reset();
}

bool ServiceSession::Init() {
    if (!queues_) {
        queues_ = std::make_shared<ServerMessageQueues>();
        if (queues_->Create() != 0) {
            QVX_LOGE("server msg queues create failed.");
            queues_.reset();
            return false;
        }
    }
    response_queue_ =
        std::make_shared<BaseMessageQueue<QVXBaseTask*>>([this](QVXBaseTask*& task) { ProcessRsp(task); });
    response_queue_->Start(0, "Server-Rsp", std::nullopt, SCHED_FIFO, std::nullopt);
    const Configuration& config = Configuration::GetInstance();
    std::vector<int> cpus(config.schedule_thread_affinity_.begin(), config.schedule_thread_affinity_.end());
    for (int32_t i = 0; i < config.server_session_recv_thread_num_; ++i) {
        recv_threads_.push_back(std::make_shared<Thread>("Server-Recv", config.schedule_priority_, SCHED_FIFO, cpus,
                                                         &ServiceSession::ReceiveFromClient, this));
    }
    return true;
}

bool ServiceSession::CheckProcess(int32_t pid) { return process_monitor_.CheckProcess(pid); }

bool ServiceSession::IsAnnounced(int32_t pid) {
    // No wait: an announcement is handled before the next message is taken
    // from the queue (ReceiveFromClient), so it is never on its way.
    std::lock_guard<std::mutex> lock(announced_mutex_);
    return announced_.count(pid) != 0;
}

void ServiceSession::Monitor() {
    while (!stop_) {
        ReapLingeringTasks();
        for (int32_t pid : process_monitor_.GetClosedProcesses()) {
            queues_->DisConnect(pid);
            // A client dropped as unresponsive was no longer connected: its
            // queue name is still there.
            queues_->RemoveQueueOfExitedClient(pid);
            requests_.Forget(pid);
            relay::ClientErrorLines().Forget(pid);
            ClientResourceManager::GetIns().ClearClientResource(pid);
            {
                std::lock_guard<std::mutex> lock(announced_mutex_);
                announced_.erase(pid);
            }
            QVX_LOGD("clear client pid {}.", pid);
        }
    }
}

void ServiceSession::ReceiveFromClient() {
    uint8_t buffer[kRelayMsgSize] = {};
    bool received_alone = false;
    while (!stop_) {
        // With several receive threads, a client's announcement (first among
        // its requests, by its priority) is handled before any thread takes
        // the next request. Both steps are short and never wait on a client.
        std::unique_lock<std::mutex> receiving(receive_mutex_);
        // A request that came to an idle service is handled at once; what
        // came with it is drained before the next one is taken.
        if (!received_alone || requests_.Waiting() != 1) DrainServiceQueue();
        received_alone = false;
        if (stop_) return;
        FairRequest request;
        if (requests_.Pop(request)) {
            if (relay::ReadField<int32_t>(request.bytes.data(), 0) != relay::kAnnounceTypeId) receiving.unlock();
            HandleRequest(request.bytes.data(), request.len);
            continue;
        }
        int32_t len = sizeof(buffer);
        unsigned priority = 0;
        int ret;
        if (requests_.Waiting() > 0) {
            // Requests wait for answers of their own clients: they may be
            // taken again any moment.
            ret = queues_->TimedRecv(buffer, len, kWaitingLookMs, &priority);
        } else {
            ret = relay::ReceiveAfterLook(
                receive_spin_, static_cast<int32_t>(sizeof(buffer)), len,
                [&](int32_t& size) { return queues_->TryRecv(buffer, size, &priority); },
                [&](int32_t& size) { return queues_->Recv(buffer, size, &priority); }, [this] { return stop_.load(); });
        }
        if (stop_) return;
        if (ret != 0) continue;
        received_alone = requests_.Waiting() == 0;
        QueueRequest(buffer, len, priority);
    }
}

void ServiceSession::DrainServiceQueue() {
    // In the service queue the highest message priority comes out first,
    // and any client may write any: taken out at once, each client's
    // requests wait apart and clients are served in turn. The messages are
    // taken first and queued after, so that a client that refills the
    // queue as fast as it can does not outpace the taking.
    drained_.resize(kDrainMax);
    size_t taken = 0;
    while (taken < drained_.size() && !stop_) {
        Drained& message = drained_[taken];
        message.len = kRelayMsgSize;
        if (queues_->TryRecv(message.bytes.data(), message.len, &message.priority) != 0) break;
        ++taken;
    }
    for (size_t i = 0; i < taken && !stop_; ++i) {
        QueueRequest(drained_[i].bytes.data(), drained_[i].len, drained_[i].priority);
    }
}

void ServiceSession::QueueRequest(const uint8_t* message, int32_t len, unsigned message_priority) {
    if (len < static_cast<int32_t>(kRelayRequestSize)) {
        const int32_t named = len >= 8 ? relay::ReadField<int32_t>(message, 4) : relay::ClientLogLimiter::kOtherClients;
        QVX_LOGE_CLIENT(named, "request of {} bytes is too short, dropped.", len);
        return;
    }
    const int32_t type_id = relay::ReadField<int32_t>(message, 0);
    // A client's order among its own requests: its task priority within the
    // library's range; its announcement before them all.
    const int32_t priority =
        type_id == relay::kAnnounceTypeId
            ? kAnnouncePriority
            : static_cast<int32_t>(std::min<unsigned>(message_priority, static_cast<unsigned>(kMaxRequestPriority)));
    const int32_t pid = relay::ReadField<int32_t>(message, 4);
    if (requests_.Push(pid, priority, message, len)) return;
    QVX_LOGE_CLIENT(pid, "task id {} of pid {} refused, {} of its requests wait already",
                    relay::ReadField<uint64_t>(message, 72), pid, kMaxRequestsWaitingPerClient);
    if (type_id != relay::kAnnounceTypeId) SendErrorReply(message, KX_QVX_ERR_TASK_FAILED);
}

void ServiceSession::SendErrorReply(const uint8_t* request, int32_t error_code) {
    std::vector<uint8_t> reply = MakeErrorReply(request, error_code);
    queues_->Send(relay::ReadField<int32_t>(request, 4), reply.data(), reply.size(), 0);
}

void ServiceSession::HandleRequest(const uint8_t* request, int32_t len) {
    int32_t pid = relay::ReadField<int32_t>(request, 4);
    // Only a live process gets served, and only through a queue it owns.
    // The queue is looked for first: a request that names a process which
    // is no client (any process of the system) costs the service no
    // descriptor that it would keep watching.
    if (queues_->Connect(pid) != 0) {
        QVX_LOGE_CLIENT(pid, "Connect to client failed, pid: {}", pid);
        return;
    }
    if (!CheckProcess(pid)) {
        // Gone meanwhile, or not to be watched now: its queue is closed
        // again, and a live client's next request connects it anew. The
        // queue of one that has gone goes with it.
        queues_->Close(pid);
        queues_->RemoveQueueOfExitedClient(pid);
        return;
    }
    uint64_t task_id = relay::ReadField<uint64_t>(request, 72);
    // The clock is read only when the line is written.
    QVX_LOGD("task id {} of pid {} transfer cost {} us", task_id, pid,
             TimeUtil::CurrentTs() - relay::ReadField<uint64_t>(request, 16));
    int32_t type_id = relay::ReadField<int32_t>(request, 0);
    if (type_id == relay::kAnnounceTypeId) {
        std::lock_guard<std::mutex> lock(announced_mutex_);
        announced_.insert(pid);
        return;
    }
    if (!IsAnnounced(pid)) {
        QVX_LOGE_CLIENT(pid, "task id {} of pid {} refused, the client has not announced itself", task_id, pid);
        SendErrorReply(request, KX_QVX_ERR_INIT_FAILED);
        return;
    }
    if (type_id == kInvalidTypeId) {
        QVX_LOGE_CLIENT(pid, "task id {} of pid {} type is error, maybe do not register type id", task_id, pid);
        SendErrorReply(request, KX_QVX_ERR_TASK_FAILED);
        return;
    }
    // An unknown type is asked about first: the factory's own line for it
    // would be one more line per request, outside the client's share.
    QVXTaskFactory& factory = QVXTaskFactory::GetIns();
    QVXBaseTask* task = factory.IsRegistered(type_id) ? factory.Create(type_id) : nullptr;
    if (task == nullptr) {
        QVX_LOGE_CLIENT(pid, "task type {} create failed, pid: {}", type_id, pid);
        SendErrorReply(request, KX_QVX_ERR_TASK_LIMIT);
        return;
    }
    task->SetCallback(type_id <= kMaxFreedTypeId ? RspCallBackWithFree : RspCallBackWithoutFree, this);
    int32_t ret = task->DeSerializeReq(request, len);
    if (ret != 0) {
        QVX_LOGE_CLIENT(pid, "task type {} DeSerializeReq failed, pid: {}", type_id, pid);
        // The task's own message may not be a response yet: answer from the
        // request, and give the task back, whatever its type.
        SendErrorReply(request, ret);
        ReleaseUnsubmitted(task);
        return;
    }
    if (task->Register() != 0) {
        QVX_LOGE_CLIENT(pid, "task type {}  register failed, pid: {}", type_id, pid);
        SendErrorReply(request, KX_QVX_ERR_TASK_FAILED);
        ReleaseUnsubmitted(task);
        return;
    }
    QvxTraceInstant("TaskReciveFromClient", task->task_id_, QvxTaskInfo(task));
    // In flight until its response, which the submission may send at once.
    requests_.SetInFlight(pid);
    ret = task->Submit();
    if (ret != 0) {
        QVX_LOGE_CLIENT(pid, "task type {} submit failed, pid: {}", type_id, pid);
        {
            std::lock_guard<std::mutex> lock(task->mutex_);
            task->error_code_ = ret;
        }
        FniTask(task);
    }
}

void ServiceSession::Response(QVXBaseTask* task) { response_queue_->Post(task); }

void ServiceSession::ProcessRsp(QVXBaseTask* task) {
    int ret = task->SerializeRsp();
    if (task->msg_.size() < kRelayResponseSize) task->msg_.resize(kRelayResponseSize, 0);
    if (ret != 0) {
        QVX_LOGE("task serialize rsp failed.");
        // The client must see the failure, not a half-written success.
        relay::WriteField<int32_t>(task->msg_.data(), 0, ret);
        relay::WriteField<uint64_t>(task->msg_.data(), 16, TimeUtil::CurrentTs());
        std::memset(task->msg_.data() + 24, 0, kRelayResponseSize - 24);
    }
    QvxTraceInstant("TaskResponceToClient", task->task_id_, QvxTaskInfo(task));
    int32_t pid = relay::ReadField<int32_t>(task->msg_.data(), 4);
    queues_->Send(pid, task->msg_.data(), task->msg_.size(), 0);
    requests_.Answered(pid);
    QVX_LOGD("Response task {}, pid: {}", task->task_id_, pid);
}

void RspCallBackWithoutFree(QVXBaseTask* task, int32_t, void* data) {
    if (data == nullptr) {
        QVX_LOGE("RspCallBackWithoutFree data is nullptr.");
        return;
    }
    task->Unregister();
    static_cast<ServiceSession*>(data)->Response(task);
}

void RspCallBackWithFree(QVXBaseTask* task, int32_t status, void* data) {
    RspCallBackWithoutFree(task, status, data);
    task->Release();
    task->Free();
}

}  // namespace vantor::qvx
