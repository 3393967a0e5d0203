#include "qvx/relay/client_session.h"

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "kx_qvx.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/env_util.h"
#include "relay/queue_limit_hint.h"
#include "relay/relay_identity.h"
#include "relay/relay_util.h"
#include "relay/submission_table.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// How often the receive thread looks at the service and at overdue tasks.
constexpr int kCheckPeriodMs = 200;
// How long construction waits to announce to a service with a full queue.
constexpr int kAnnounceWaitMs = 2000;

using relay::SteadyMs;

// Where this process's session is found. The page is wiped in every child a
// fork makes (the C library's fork and a raw one alike), so that a child
// never takes its parent's session, whose queues, pid and submissions are
// the parent's: it makes its own at its first call. Where the kernel does
// not wipe it, a fork handler clears it in the child instead.
struct SessionSlot {
    std::atomic<ClientSession*> session;
    // 1 while a thread makes the session; the others wait for it.
    std::atomic<int> making;
};

void ClearSlotInChild();

// Every session this process made, and those its parents made before a fork
// (kept, never used, in a child): ended at the exit, never freed, and found
// from here, outside the wiped page.
std::atomic<ClientSession*> made_sessions{nullptr};

SessionSlot* Slot() {
    static SessionSlot* const slot = [] {
        const long page = sysconf(_SC_PAGESIZE);
        const size_t size = page > 0 ? static_cast<size_t>(page) : 4096;
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        SessionSlot* made = nullptr;
        bool wiped = false;
        if (mapped != MAP_FAILED) {
            wiped = madvise(mapped, size, MADV_WIPEONFORK) == 0;
            made = new (mapped) SessionSlot{};
        } else {
            made = new SessionSlot{};
        }
        if (!wiped && pthread_atfork(nullptr, nullptr, ClearSlotInChild) != 0) {
            QVX_LOGE("no way to keep a forked child off its parent's relay session: fork handler not set");
        }
        return made;
    }();
    return slot;
}

void ClearSlotInChild() {
    SessionSlot* slot = Slot();
    slot->session.store(nullptr, std::memory_order_relaxed);
    slot->making.store(0, std::memory_order_relaxed);
}

// How long the receive thread stands aside before it looks again whether a
// waiting thread still receives: the longest an answer that has neither a
// waiter nor a done callback stays in the queue meanwhile (one that a
// thread comes to wait for is taken by that thread at once). Each look
// costs a wake-up of its own.
constexpr int kAsidePeriodMs = 20;

// True on the session's receive thread, where done callbacks run.
thread_local bool on_receive_thread = false;

// False when the event could not be set (a full counter is set already).
bool SignalEvent(int event) {
    const uint64_t one = 1;
    return event < 0 || write(event, &one, sizeof(one)) >= 0 || errno == EAGAIN;
}

void DrainEvent(int event) {
    uint64_t count = 0;
    if (read(event, &count, sizeof(count)) < 0 && errno != EAGAIN) {
        QVX_LOGE("read of a client wake-up event failed, errno {}", errno);
    }
}

// Waits up to timeout_ms for the event to be readable: 2 then, as
// ClientMessageQueues::WaitReadable reports it, else 0.
int WaitForEvent(int event, int timeout_ms) {
    pollfd readable{event, POLLIN, 0};
    return poll(&readable, 1, timeout_ms) > 0 && (readable.revents & POLLIN) != 0 ? 2 : 0;
}

// A release goes at the priority of the task it releases, not at the
// lowest: it follows that task's request, and no later request of that
// priority passes it (in a client that keeps sending, its caller, a done
// callback among them, would wait for its answer as long as that lasts).
int32_t RequestPriority(QVXBaseTask* task) {
    const auto* release = dynamic_cast<const QVXReleaseTask*>(task);
    if (release != nullptr && release->target_task_ != nullptr) return release->target_task_->GetPriority();
    return task->GetPriority();
}

// Set once the descriptor limit was said, until a connection is made: the
// looks for a service every half second say it once.
std::atomic<bool> descriptor_limit_said{false};

// After the line of a connection's step that failed: the descriptor limit,
// when a descriptor of the step was refused for it.
void SayDescriptorLimit() {
    const std::string hint = relay::TakeDescriptorLimitHint();
    if (!hint.empty() && !descriptor_limit_said.exchange(true, std::memory_order_relaxed)) QVX_LOGE("{}", hint);
}

// A look refused because this client's user holds the most sessions the
// service holds of one user; waited_ms is how long it waited for a place.
void SayHeldOut(int waited_ms) {
    const std::string waited =
        waited_ms > 0 ? ", and none of them ended within " + std::to_string(waited_ms) + " ms" : std::string();
    QVX_LOGE("The relay server takes no more sessions of this client's user (uid {}): it holds the most the "
             "service's {} lets one user hold{}; this client looks again at its later tasks, at most every {} ms.",
             geteuid(), kSessionsPerUserEnv, waited, kServiceLookPeriodMs);
}

// A task that fails for want of a service, said when it fails: a client
// held out by its user's sessions is served as soon as a later look finds a
// place.
void SayTaskFails(uint64_t task_id, bool held_out) {
    if (held_out) {
        QVX_LOGE("Relay server is not connected, task id {} fails with -100003: the relay server takes no more "
                 "sessions of this client's user (uid {}) until one of them ends.",
                 task_id, geteuid());
    } else {
        QVX_LOGE("Relay server is not connected, task id {} fails.", task_id);
    }
}

#ifdef KX_QVX_TEST_SEAMS
std::atomic<uint64_t> service_looks{0};

void CountServiceLook() { service_looks.fetch_add(1, std::memory_order_relaxed); }

std::atomic<uint64_t> service_checks{0};

void CountServiceCheck() { service_checks.fetch_add(1, std::memory_order_release); }

std::atomic<void (*)(const QVXBaseTask*)> answer_taken_hook{nullptr};

void AnswerTaken(const QVXBaseTask* task) {
    if (auto hook = answer_taken_hook.load(std::memory_order_acquire)) hook(task);
}
#else
void CountServiceLook() {}
void CountServiceCheck() {}
void AnswerTaken(const QVXBaseTask*) {}
#endif

}  // namespace

#ifdef KX_QVX_TEST_SEAMS
uint64_t ServiceLooksForTest() { return service_looks.load(std::memory_order_relaxed); }
uint64_t ServiceChecksForTest() { return service_checks.load(std::memory_order_acquire); }
void SetAnswerTakenHookForTest(void (*hook)(const QVXBaseTask* task)) {
    answer_taken_hook.store(hook, std::memory_order_release);
}
std::mutex* SessionLockForTest() {
    ClientSession* session = Slot()->session.load(std::memory_order_acquire);
    return session != nullptr ? &session->MutexForTest() : nullptr;
}
#endif

// Ends the session of the process that exits: the parent's in the parent,
// a child's own in the child (its parent's copy there is never touched).
struct ClientSessionEnd {
    ~ClientSessionEnd() { ClientSession::EndAtExit(); }
};

void ClientSession::EndAtExit() {
    // Ended, not freed: what runs later in the exit (a static destructor
    // that releases a task) finds a session that refuses, not a new one.
    ClientSession* session = Slot()->session.load(std::memory_order_acquire);
    if (session != nullptr) session->End();
}

ClientSession& ClientSession::GetInstance() {
    SessionSlot* slot = Slot();
    ClientSession* session = slot->session.load(std::memory_order_acquire);
    if (session != nullptr) return *session;
    // Made before the first session, so destroyed at the exit as the
    // function-local session once was.
    static ClientSessionEnd end;
    for (;;) {
        int idle = 0;
        if (slot->making.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
            session = slot->session.load(std::memory_order_acquire);
            if (session == nullptr) {
                session = new ClientSession;
                session->made_before_ = made_sessions.load(std::memory_order_acquire);
                made_sessions.store(session, std::memory_order_release);
                slot->session.store(session, std::memory_order_release);
            }
            slot->making.store(0, std::memory_order_release);
            return *session;
        }
        // Another thread makes it (its construction waits for a service a
        // while): wait for that one.
        while (slot->making.load(std::memory_order_acquire) != 0) relay::SleepMs(1);
        session = slot->session.load(std::memory_order_acquire);
        if (session != nullptr) return *session;
    }
}

ClientSession::ClientSession() : pid_(static_cast<int32_t>(getpid())) {
    // What came before the session is no cause of its steps' failures.
    relay::TakeDescriptorLimitHint();
    response_timeout_ms_ = env::IntOr(kRelayResponseTimeoutEnv, kRelayResponseTimeoutDefaultMs);
    handed_event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (handed_event_ < 0) {
        const int err = errno;
        QVX_LOGE("client wake-up event create failed, errno {}", err);
        relay::NoteDescriptorRefusal(err);
        SayDescriptorLimit();
        return;
    }
    submissions_ = std::make_unique<SubmissionTable>();
    queues_ = std::make_shared<ClientMessageQueues>();
    request_queue_ = std::make_shared<BaseMessageQueue<QVXBaseTask*>>([this](QVXBaseTask*& task) {
        ProcessRequest(task);
    });
    request_queue_->Start(0, "Client-Request", std::nullopt, SCHED_FIFO, std::nullopt);
    initialised_ = true;
    // Queues that could not be made now are made again by a later look for
    // the service (as after a refusal that removed them): the session lives.
    if (queues_->Create(pid_) != 0) {
        QVX_LOGE("client msg queues create failed, they are made again at the next look for the relay server.");
        SayDescriptorLimit();
        next_look_ms_.store(SteadyMs() + kServiceLookPeriodMs);
        return;
    }
    if (queues_->Connect() != 0) {
        QVX_LOGE("connet remote msg queue failed.");
        SayDescriptorLimit();
        // Its queues go now, not at an exit that may never come; they are
        // made again once a look at a later task finds a service.
        queues_->DisConnect();
        next_look_ms_.store(SteadyMs() + kServiceLookPeriodMs);
        return;
    }
    // The service reads the request queue only of a client that announced
    // itself. A full service queue is no reason to give up: the
    // announcement waits here for room a while (taking the first place that
    // frees), and is then tried again by the receive thread's checks of the
    // service until it gets through.
    const int announcement = Announce(kAnnounceWaitMs);
    const bool announced = announcement == 0;
    if (announcement == relay::kRefusedAtItsUsersSessions) {
        // As a client that found no service: one look, then its tasks fail
        // at once until a later look, a period on, finds a place.
        held_out_ = true;
        SayHeldOut(relay::kServiceConnectBoundMs);
        next_look_ms_.store(SteadyMs() + kServiceLookPeriodMs);
    } else if (!announced) {
        QVX_LOGW("Relay server did not take the announcement in, it is tried again later.");
    }
    if (!announced) {
        SayDescriptorLimit();
        queues_->CloseServiceQueue();
    }
    connected_ = announced;
    StartReceiveThread();
}

void ClientSession::StartReceiveThread() {
    const Configuration& config = Configuration::GetInstance();
    std::vector<int> cpus(config.schedule_thread_affinity_.begin(), config.schedule_thread_affinity_.end());
    recv_thread_ = std::make_shared<Thread>("Client-Recv", config.schedule_priority_, SCHED_FIFO, cpus,
                                            &ClientSession::ReceiveFromService, this);
}

ClientSession::~ClientSession() { End(); }

void ClientSession::End() {
    initialised_ = false;
    stop_ = true;
    // The receive thread goes first: its checks of the service use the
    // queues that DisConnect closes. Its wake-up event ends its wait.
    if (recv_thread_) {
        WakeReceiveThread();
        recv_thread_->Join();
        recv_thread_.reset();
    }
    if (queues_) queues_->DisConnect();
    queues_.reset();
    request_queue_.reset();
    if (handed_event_ >= 0) close(handed_event_);
    handed_event_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (submissions_) submissions_->Clear();
    queued_.clear();
    outstanding_.store(0);
    handed_.clear();
}

int ClientSession::Announce(int wait_ms, bool once) {
    uint8_t message[kRelayRequestSize] = {};
    // The number its queues' names carry, by which the service removes them.
    int32_t pid = queues_->pid_;
    uint64_t now = TimeUtil::CurrentTs();
    std::memcpy(message, &relay::kAnnounceTypeId, sizeof(relay::kAnnounceTypeId));
    std::memcpy(message + 4, &pid, sizeof(pid));
    std::memcpy(message + 16, &now, sizeof(now));
    return queues_->Announce(message, sizeof(message), wait_ms, once);
}

void ClientSession::Finish(QVXBaseTask* task, int32_t error_code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(queued_, task);
    }
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        task->error_code_ = error_code;
    }
    FniTask(task);
}

bool ClientSession::Served() {
    if (!initialised_) return false;
    if (connected_) return true;
    LookForService();
    return connected_;
}

bool ClientSession::LookForService() {
    // One look a period, by whichever thread comes first; the others fail
    // their tasks at once meanwhile.
    const int64_t now = SteadyMs();
    int64_t due = next_look_ms_.load();
    if (now < due || !next_look_ms_.compare_exchange_strong(due, now + kServiceLookPeriodMs)) return false;
    CountServiceLook();
    {
        std::unique_lock<std::shared_mutex> connection(connection_mutex_, std::try_to_lock);
        if (!connection.owns_lock() || connected_ || !ConnectLocked()) return false;
        // The first service this client finds: its answers need the thread.
        if (!recv_thread_) StartReceiveThread();
    }
    // Ids from the counter of a service that went would repeat others'; a
    // counter not opened yet is opened with the next id.
    if (!TaskIdDisptacher::GetInstance().Reopen()) QVX_LOGE("task id counter of the relay server reopen failed.");
    return true;
}

bool ClientSession::ConnectLocked() {
    // What an earlier step met is no cause of this look's failure.
    relay::TakeDescriptorLimitHint();
    // Held out until this look ends otherwise: a task that fails meanwhile
    // says why.
    const bool was_held_out = held_out_.load();
    bool refused = false;
    struct LookEnd {
        std::atomic<bool>& held_out;
        const bool& refused;
        ~LookEnd() { held_out = refused; }
    } look_end{held_out_, refused};
    // Nothing is made for a look that finds no service: the lock first.
    if (!ServerMessageQueues::Available()) {
        SayDescriptorLimit();
        return false;
    }
    const bool made = queues_->recv_queue_.load() < 0;
    if (made && queues_->Create(pid_) != 0) {
        SayDescriptorLimit();
        return false;
    }
    if (queues_->ConnectOnce() != 0) {
        SayDescriptorLimit();
        if (made) queues_->DisConnect();
        return false;
    }
    // Requests that a service which went never took would be run by the
    // new one, though their tasks have failed here.
    const int discarded = queues_->DiscardRequests();
    if (discarded > 0) QVX_LOGW("{} requests that the relay server never took are discarded.", discarded);
    // One announcement: a later look blocks its task no longer than the
    // service takes to answer, place or none.
    if (const int announcement = Announce(0, true); announcement != 0) {
        refused = announcement == relay::kRefusedAtItsUsersSessions;
        if (refused && !was_held_out) SayHeldOut(0);
        SayDescriptorLimit();
        if (made) {
            queues_->DisConnect();
        } else {
            queues_->CloseServiceQueue();
        }
        return false;
    }
    connected_ = true;
    descriptor_limit_said.store(false, std::memory_order_relaxed);
    QVX_LOGW("Connected to relay server.");
    return true;
}

int ClientSession::Post(QVXBaseTask* task) {
    task->MarkThisProcess();
    if (!initialised_) {
        QVX_LOGE("client session init failed.");
        Finish(task, KX_QVX_ERR_INIT_FAILED);
        return KX_QVX_ERR_INIT_FAILED;
    }
    // Read first: a look that ends meanwhile has connected before it lets
    // go of this.
    const bool held_out = held_out_;
    // A task whose id was drawn while no service was connected, or from the
    // counter of one that went, draws it from the current service's: it
    // would share it with another task there. A release looks for none and
    // keeps the id of the task it releases, which never reached a service
    // then.
    if (task->GetTypeId() != kReleaseTaskTypeId) {
        const bool found = !connected_ && LookForService();
        const uint64_t generation = task->task_id_generation_;
        if (found || (connected_ && (generation == 0 || generation != TaskIdDisptacher::GetInstance().Generation()))) {
            task->AssignTaskId();
        }
    }
    if (!connected_) {
        SayTaskFails(task->task_id_, held_out || held_out_);
        Finish(task, KX_QVX_ERR_INIT_FAILED);
        return KX_QVX_ERR_INIT_FAILED;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back(task);
    }
    request_queue_->Post(task);
    return 0;
}

int ClientSession::Send(const void* data, uint64_t len, int32_t priority) {
    // Outside the range a task would pass the announcements of others, or
    // (negative) be refused by the queue.
    priority = std::clamp(priority, kMinRequestPriority, kMaxRequestPriority);
    auto message_priority = static_cast<int32_t>(static_cast<float>(priority) / 255.0f * 255.0f);
    return queues_->Send(data, len, message_priority, kServiceQueueSendWaitMs);
}

void ClientSession::ProcessRequest(QVXBaseTask* task) {
    if (task->SerializeReq() != 0 || task->msg_.size() < kRelayRequestSize) {
        Finish(task, KX_QVX_ERR_TASK_FAILED);
        return;
    }
    QvxTraceInstant("TaskPostToService", task->task_id_, QvxTaskInfo(task));
    // Read once: it is set before the submission and stays.
    QVXTaskDoneFunc callback = nullptr;
    task->GetCallback(&callback, nullptr);
    int ret;
    {
        std::shared_lock<std::shared_mutex> connection(connection_mutex_);
        if (!connected_) {
            connection.unlock();
            SayTaskFails(task->task_id_, held_out_);
            Finish(task, KX_QVX_ERR_INIT_FAILED);
            return;
        }
        uint64_t key;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A task submitted again while outstanding: the new submission
            // replaces the old one, whose answer is stale from now on.
            key = submissions_->Submit(task, callback != nullptr, relay::CoarseSteadyMs());
            std::erase(queued_, task);
            outstanding_.store(submissions_->Outstanding(), std::memory_order_relaxed);
        }
        relay::WriteField<uint64_t>(task->msg_.data(), 8, key);
        // The number the service knows this client by, not the pid a task
        // cached (a forked child's would be its parent's).
        relay::WriteField<int32_t>(task->msg_.data(), 4, queues_->number_.load(std::memory_order_relaxed));
        ret = Send(task->msg_.data(), task->msg_.size(), RequestPriority(task));
    }
    if (ret == 0) {
        QVX_LOGD("Send task id {} , type {} success.", task->task_id_, task->GetType());
        // A done callback runs on the receive thread, which has to watch the
        // queue for its answer. An answer without one is taken by the thread
        // that waits for it, or else by the receive thread within its
        // period aside.
        if (callback != nullptr && !receiving_.load() && !watching_queue_.load()) {
            watch_wanted_.store(true);
            WakeReceiveThread();
        }
        return;
    }
    bool found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        found = submissions_->EraseOutstanding(task);
        outstanding_.store(submissions_->Outstanding(), std::memory_order_relaxed);
    }
    if (!found) {
        // Already failed by a service check that ran meanwhile.
        QVX_LOGE("cur key is not found.");
        return;
    }
    Finish(task, KX_QVX_ERR_TASK_FAILED);
}

bool ClientSession::Withdraw(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (submissions_->EraseOutstanding(task)) {
        outstanding_.store(submissions_->Outstanding(), std::memory_order_relaxed);
        // A thread that waits in the queue for it looks again at once.
        if (queues_) queues_->Wake();
        return true;
    }
    return submissions_->WithdrawTaken(task);
}

bool ClientSession::BeginDelivery(uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return submissions_->BeginDelivery(key);
}

void ClientSession::EndDelivery(uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    submissions_->EndDelivery(key);
}

void ClientSession::FailOutstanding(int32_t error_code, bool only_expired) {
    // Looked at every check period: nothing is made unless a task fails.
    std::vector<SubmissionTable::Answered> failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (submissions_->Outstanding() == 0) return;
        submissions_->TakeOutstanding(only_expired, relay::CoarseSteadyMs(), response_timeout_ms_, failed);
        outstanding_.store(submissions_->Outstanding(), std::memory_order_relaxed);
    }
    for (const SubmissionTable::Answered& answered : failed) {
        // A done callback of an earlier one may have released this one.
        if (!BeginDelivery(answered.key)) continue;
        QVX_LOGE("task id {} of pid {} got no response, error {}.", answered.task->task_id_, pid_, error_code);
        Finish(answered.task, error_code);
        EndDelivery(answered.key);
    }
}

void ClientSession::CheckService() {
    if (connected_) {
        if (queues_->ServiceUnchanged()) return;
        {
            std::unique_lock<std::shared_mutex> connection(connection_mutex_);
            connected_ = false;
            queues_->CloseServiceQueue();
        }
        QVX_LOGE("Relay server stopped or restarted, outstanding tasks fail.");
        // Requests that went to the old service are never answered.
        FailOutstanding(KX_QVX_ERR_INIT_FAILED, false);
    }
    LookForService();
}

ClientSession::Answer ClientSession::TakeAnswered(const uint8_t* buffer, int32_t len, bool deliver,
                                                  bool only_plain) {
    // The wake-up of a closing session carries nothing.
    if (stop_) return {};
    const int32_t pid = queues_ ? queues_->number_.load(std::memory_order_relaxed) : pid_;
    if (len < static_cast<int32_t>(kRelayResponseSize)) {
        QVX_LOGE("rsp of {} bytes is too short.", len);
        return {};
    }
    int32_t msg_pid = relay::ReadField<int32_t>(buffer, 4);
    // A wake-up of this client's own (Wake) answers nothing.
    if (msg_pid == 0) return {};
    if (msg_pid != pid) {
        QVX_LOGE("pid {} in msg is not equal to {}.", msg_pid, pid);
        return {};
    }
    const uint64_t key = relay::ReadField<uint64_t>(buffer, 8);
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        using Delivery = SubmissionTable::Delivery;
        const Delivery delivery = !deliver ? Delivery::kLater : only_plain ? Delivery::kNowUnlessCallback : Delivery::kNow;
        const SubmissionTable::Answered taken = submissions_->Take(key, delivery, answer.delivering);
        outstanding_.store(submissions_->Outstanding(), std::memory_order_relaxed);
        answer.task = taken.task;
        answer.key = taken.key;
        answer.has_callback = taken.has_callback;
    }
    if (answer.task == nullptr) {
        QVX_LOGE("cur key is not found.");
        QVX_LOGE("task of pid {} is nullptr.", pid);
    }
    return answer;
}

void ClientSession::Complete(QVXBaseTask* task, uint64_t key, const uint8_t* buffer, int32_t len, bool delivering) {
    if (!delivering && !BeginDelivery(key)) return;
    AnswerTaken(task);
    // The clock is read only when the line is written.
    QVX_LOGD("task id {} of pid {} rsp transfer cost {} us", task->task_id_, pid_,
             TimeUtil::CurrentTs() - relay::ReadField<uint64_t>(buffer, 16));
    QvxTraceInstant("TaskResponceFromService", task->task_id_, QvxTaskInfo(task));
    task->DeSerializeRsp(buffer, len);
    FniTask(task);
    EndDelivery(key);
}

void ClientSession::HandToReceiveThread(QVXBaseTask* task, uint64_t key, const uint8_t* buffer, int32_t len) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        HandedResponse& handed = handed_.emplace_back();
        handed.task = task;
        handed.key = key;
        handed.len = len;
        std::memcpy(handed.bytes.data(), buffer, static_cast<size_t>(len));
        handed_count_.store(handed_.size());
    }
    WakeReceiveThread();
}

void ClientSession::WakeReceiveThread() {
    // Not lost when it fails: the receive thread looks at its work every
    // check period.
    if (!SignalEvent(handed_event_)) QVX_LOGE("wake of the receive thread failed, errno {}", errno);
}

void ClientSession::BeginReceiving() {
    receive_count_.fetch_add(1);
    receiving_.store(true);
    if (watching_queue_.load()) WakeReceiveThread();
}

void ClientSession::EndReceiving() {
    receiving_.store(false);
    if (watching_queue_.load()) return;
    const bool outstanding = outstanding_.load() != 0;
    // Answers still due may now have no one to take them: the receive
    // thread watches the queue at once instead of after its period aside.
    if (outstanding) watch_wanted_.store(true);
    if (outstanding || long_aside_.load()) WakeReceiveThread();
}

void ClientSession::CompleteHanded(bool woken) {
    if (woken) DrainEvent(handed_event_);
    {
        // Looked at on every round, so that no response waits on a lost
        // wake-up; only when woken is the lock taken for it.
        if (!woken && handed_count_.load() == 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (handed_.empty()) return;
        handing_.swap(handed_);
        handed_count_.store(0);
    }
    for (const HandedResponse& response : handing_) {
        Complete(response.task, response.key, response.bytes.data(), response.len);
    }
    handing_.clear();
}

void ClientSession::ReceiveFromService() {
    on_receive_thread = true;
    uint8_t buffer[kRelayMsgSize];
    int64_t last_check = relay::CoarseSteadyMs();
    bool stood_aside = false;
    uint64_t receives_seen = 0;
    while (!stop_) {
        // Stands aside while waiting threads receive, and as long as they
        // began receives since its last round: between two waits of one
        // thread it only glances at the queue, so that the next wait need
        // not wake it. A response that a waiting thread takes itself from
        // its blocking receive does not wake this thread at all. It watches
        // the queue once no receive began for a round, or when asked to
        // (answers due without a waiter).
        const uint64_t receives = receive_count_.load();
        const bool quiet = receives == receives_seen;
        const bool long_aside = stood_aside && quiet;
        const bool wanted = watch_wanted_.exchange(false);
        long_aside_.store(long_aside);
        // Set before receiving_ is read, as BeginReceiving sets that before
        // it reads this: one of the two sees the other.
        watching_queue_.store(quiet || wanted);
        const bool watch = watching_queue_.load() && !receiving_.load();
        if (!watch) watching_queue_.store(false);
        const bool between_waits = !watch && !receiving_.load();
        stood_aside = !watch;
        receives_seen = receives;
        int ready = watch ? queues_->WaitReadable(kCheckPeriodMs, handed_event_)
                          : WaitForEvent(handed_event_, long_aside ? kCheckPeriodMs : kAsidePeriodMs);
        if (stop_) return;
        // Between waits, what came meanwhile without a waiter is taken at
        // the end of the period.
        if (ready == 0 && between_waits && !receiving_.load()) ready = queues_->WaitReadable(0, -1);
        CompleteHanded(ready > 0 && (ready & 2) != 0);
        if (relay::CoarseSteadyMs() - last_check >= kCheckPeriodMs) {
            last_check = relay::CoarseSteadyMs();
            CheckService();
            CountServiceCheck();
            if (response_timeout_ms_ > 0) FailOutstanding(KX_QVX_ERR_TASK_TIMEOUT, true);
        }
        // A thread that began receiving meanwhile takes the message.
        if (ready <= 0 || (ready & 1) == 0 || receiving_.load()) continue;
        // A waiting thread that receives holds this only up to its next
        // message, which it takes at once when one is queued (it may be
        // looking for it right now): a few tries first, so that it need not
        // wake this thread when it lets go.
        std::unique_lock<std::mutex> receiving(receive_mutex_, std::defer_lock);
        AdaptiveSpin::LockSoon(receiving);
        int32_t len = sizeof(buffer);
        if (queues_->TryRecv(buffer, len) != 0) continue;
        const Answer answer = TakeAnswered(buffer, len, true, false);
        receiving.unlock();
        if (answer.task != nullptr) Complete(answer.task, answer.key, buffer, len, answer.delivering);
    }
}

void ClientSession::AwaitResponse(QVXBaseTask* task, const std::chrono::steady_clock::time_point* deadline) {
    if (!initialised_) return;
    uint8_t buffer[kRelayMsgSize];
    for (;;) {
        // Bounded, so that a task that a check of the receive thread failed
        // meanwhile is noticed within a check period.
        int bound_ms = kCheckPeriodMs;
        if (deadline != nullptr) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            if (left.count() < bound_ms) bound_ms = static_cast<int>(left.count());
        }
        // Another thread receives: it, or the receive thread, delivers. The
        // receive thread holds this only for a moment, to take a message
        // that made it look: a few tries before giving up.
        // The receive thread itself (a done callback waits) cannot leave it
        // to itself: a waiting thread hands receiving over to it.
        std::unique_lock<std::mutex> receiving(receive_mutex_, std::defer_lock);
        if (on_receive_thread) {
            TakeReceivingOver(receiving);
        } else if (!AdaptiveSpin::TryLockSoon(receiving)) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Answered, being answered, failed or withdrawn: nothing to take.
            if (!submissions_->IsOutstanding(task)) return;
            // The receive thread waits inside a done callback: it receives
            // from now on, and delivers this task's answer too.
            if (!on_receive_thread && handover_wanted_) return;
        }
        if (stop_) return;
        BeginReceiving();
        // Sleeps for the answer without looking for it first: an answer
        // crosses two processes and a worker, and each look is a call into
        // the kernel that takes processor time from the service's threads.
        int32_t len = sizeof(buffer);
        const int ret = ReceiveUnlessWithdrawn(buffer, len, bound_ms);
        // The answers without a done callback are finished here, their
        // delivery begun as they are taken.
        const Answer answer = ret == 0 ? TakeAnswered(buffer, len, true, true) : Answer{};
        EndReceiving();
        if (ret < 0) return;
        if (ret != 0) continue;
        receiving.unlock();
        if (answer.task == nullptr) continue;
        // The receive thread finishes the task it waits for itself; the
        // others' callbacks run after the one it is in.
        if (!answer.has_callback || (on_receive_thread && answer.task == task)) {
            Complete(answer.task, answer.key, buffer, len, answer.delivering);
        } else {
            HandToReceiveThread(answer.task, answer.key, buffer, len);
        }
        if (answer.task == task) return;
    }
}

void ClientSession::TakeReceivingOver(std::unique_lock<std::mutex>& receiving) {
    if (receiving.try_lock()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handover_wanted_ = true;
    }
    // A waiting thread that sleeps in the queue looks at once; one that
    // takes receiving again sees the wish and lets go of it. A mutex by
    // itself gives its waiter no turn: the holder would take it back at once.
    if (queues_) queues_->Wake();
    receiving.lock();
    std::lock_guard<std::mutex> lock(mutex_);
    handover_wanted_ = false;
}

int ClientSession::ReceiveUnlessWithdrawn(uint8_t* buffer, int32_t& len, int timeout_ms) {
    // One receive: a withdrawal (of this waiter's task, or another's) is a
    // wake-up in the same queue, which answers nothing; the caller then
    // looks whether its task is still due.
    return queues_->TimedRecv(buffer, len, timeout_ms);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
