#include "qvx/relay/service_session.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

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
#include "relay/relay_identity.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr int32_t kInvalidTypeId = 0;
// At most this many messages of the service queue are handled a period. A
// client that keeps that queue full then cannot keep a receive thread busy
// (a real-time thread that never waits starves the service's other threads
// on its processor), and an announcement, which passes nothing written
// there after it, still waits a period or two at most.
constexpr int kAnnouncementsPerPeriod = kServiceQueueMsgNum;
constexpr int64_t kAnnouncePeriodMs = 10;
// A real-time receive thread that never waits (a client keeps its queue
// full) holds its processor from every ordinary thread there, clients
// among them: after this long without a wait it lets go of it a moment.
// The clock is read once in so many rounds without a wait, not at each.
constexpr int64_t kBusyLimitNs = 5'000'000;
constexpr long kBreatherUs = 200;
constexpr unsigned kRoundsPerBusyLook = 64;
// While requests wait only for their clients' answers, a receive thread
// looks again this soon.
constexpr int kWaitingLookMs = 1;

// Returns a task that never entered the scheduler to its pool.
void ReleaseUnsubmitted(QVXBaseTask* task) {
    task->ClearCallback();
    task->Release();
    task->Free();
}

// Moves a registered task from idle to submitted in one locked step with
// the look at its status; false when the cleanup of its client, which died
// meanwhile, ended it first (it sets an idle task done under the same lock)
// and nothing may submit it any more.
bool MarkSubmitted(QVXBaseTask* task) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    if (task->status_ != idle) return false;
    task->status_ = submitted;
    return true;
}

#ifdef KX_QVX_TEST_SEAMS
std::atomic<void (*)(const char*, int32_t)> request_step_hook{nullptr};

void RequestStep(const char* step, int32_t pid) {
    if (auto hook = request_step_hook.load(std::memory_order_acquire)) hook(step, pid);
}
#else
void RequestStep(const char* /*step*/, int32_t /*pid*/) {}
#endif

}  // namespace

#ifdef KX_QVX_TEST_SEAMS
void SetRequestStepHookForTest(void (*hook)(const char* step, int32_t pid)) {
    request_step_hook.store(hook, std::memory_order_release);
}

namespace {
std::atomic<void (*)()> monitor_pass_hook{nullptr};
}  // namespace

void SetMonitorPassHookForTest(void (*hook)()) { monitor_pass_hook.store(hook, std::memory_order_release); }

void SetMonitorPeriodForTest(int32_t period_ms) { ServiceSession::GetInstance().process_monitor_.SetPeriod(period_ms); }
#endif

std::vector<uint8_t> MakeErrorReply(const uint8_t* request, int32_t error_code) {
    std::vector<uint8_t> reply(kRelayResponseSize, 0);
    relay::WriteField<int32_t>(reply.data(), 0, error_code);
    std::memcpy(reply.data() + 4, request + 4, 4 + 8);
    relay::WriteField<uint64_t>(reply.data(), 16, TimeUtil::CurrentTs());
    return reply;
}

namespace {

std::atomic<bool> service_stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set inside a signal handler");
// Made readable by a stop, so that the monitor's wait ends at once: a start
// waiting for this service to stop sees it stopping then, not a period
// later. Made once, never closed: a signal handler writes to it.
std::atomic<int> stop_wake{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

int StopWake() {
    int wake = stop_wake.load();
    if (wake >= 0) return wake;
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return -1;
    if (!stop_wake.compare_exchange_strong(wake, made)) {
        close(made);
        return wake;
    }
    return made;
}

}  // namespace

void ServiceStop() {
    const int saved = errno;
    service_stop_asked.store(true);
    const int wake = stop_wake.load();
    const uint64_t one = 1;
    if (wake >= 0 && write(wake, &one, sizeof(one)) < 0) {
        // Full or gone: the flag still ends the loop at its next pass.
    }
    errno = saved;
}

bool relay::ServiceStopAsked() { return service_stop_asked.load(); }

namespace {

std::mutex start_fault_mutex;
ProcessStatic<std::string> start_fault;

void SetStartFault(std::string fault) {
    std::lock_guard<std::mutex> lock(start_fault_mutex);
    start_fault.Get() = std::move(fault);
}

// Ends a stopped service's process at its exit before the exit frees the
// task pools, the scheduler and the rest, while a client's task that
// outlived the stop's bound may still be running in a backend and touch
// them. The status is the exit's.
void EndBeforeTheFreeing(int status, void*) {
    const size_t running = ReapLingeringTasks();
    if (running == 0) return;
    QVX_LOGW("{} tasks of clients still run past the stop's bound: the service ends without freeing what they use.",
             running);
    vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

std::string ServiceStartFault() {
    std::lock_guard<std::mutex> lock(start_fault_mutex);
    return start_fault.Get();
}

bool ServiceInit() {
    Configuration& config = Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    config.TraceInit();
    TaskSchedule::GetIns();
    ServiceSession& session = ServiceSession::GetInstance();
    SetStartFault({});
    // The single-instance lock comes first: a second service must not
    // replace the running one's task-id counter before it is turned away.
    // The queue comes last: a client that finds it finds the counter too.
    session.queues_ = std::make_shared<ServerMessageQueues>();
    if (session.queues_->Lock() != 0) {
        QVX_LOGE("server msg queues create failed.");
        SetStartFault(session.queues_->fault_);
        session.queues_.reset();
        return false;
    }
    if (!TaskIdDisptacher::GetInstance().IsInited()) {
        // Its lock goes with it: nobody takes this process for a service.
        SetStartFault(TaskIdDisptacher::GetInstance().Fault());
        session.queues_.reset();
        return false;
    }
    if (session.queues_->Create() != 0) {
        QVX_LOGE("server msg queues create failed.");
        SetStartFault(session.queues_->fault_);
        session.queues_.reset();
        return false;
    }
    if (!session.Init()) {
        SetStartFault("its session could not start");
        return false;
    }
    session.process_monitor_.SetWake(StopWake());
    session.Monitor();
    // A service started meanwhile finds this one stopping, and waits for
    // its names rather than take it for one that runs on.
    session.queues_->MarkStopping();
    // Before the caller returns from main or exits: the exit frees the task
    // pools made after the session, which its receive threads take from.
    session.Stop();
    // A task that outlived its release's bound may still touch the pools:
    // then the exit ends the process before it frees them. Registered last,
    // this handler runs before every one registered earlier.
    static std::atomic<bool> ending_registered{false};
    if (ReapLingeringTasks() > 0 && !ending_registered.exchange(true)) on_exit(EndBeforeTheFreeing, nullptr);
    return true;
}

ServiceSession& ServiceSession::GetInstance() {
    static ProcessStatic<ServiceSession> instance;
    return instance.Get();
}

void ServiceSession::EndAtExit() {
    StopReceiving();
    if (queues_) queues_->DisConnect();
}

ServiceSession::~ServiceSession() {
    // The pools and the resource manager may be gone by now: only what the
    // session owns is touched.
    StopReceiving();
    if (queues_) queues_->DisConnect();
    queues_.reset();
    response_queue_.reset();
}

void ServiceSession::Stop() {
    StopReceiving();
    // What the clients hold goes back while the pools and the scheduler are
    // still there, waiting for their running tasks as an exited client's.
    std::vector<std::shared_ptr<BaseClientResource>> resources =
        ClientResourceManager::GetIns().DetachAllClientResources();
    ClientResourceManager::DropResources(resources);
    // The counter's name goes with the other names, its mapping stays; while
    // the lock is held, so that it is never a newer service's counter.
    TaskIdDisptacher::GetInstance().ReleaseServiceCounter();
    // The queues object stays: a task still finishing answers through it,
    // to nobody now.
    if (queues_) queues_->DisConnect();
}

void ServiceSession::StopReceiving() {
    stop_ = true;
    if (queues_) queues_->TriggerRecvBlockReturn(recv_threads_.size());
    for (auto& thread : recv_threads_) {
        thread->Join();
    }
    recv_threads_.clear();
    cleanup_queue_.reset();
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
    // Every watch's descriptor is in the receive threads' wait, however the
    // watch began, and out of it before it closes.
    std::weak_ptr<ServerMessageQueues> queues = queues_;
    process_monitor_.SetWaitSet({[queues](int32_t pid, int fd) {
                                     auto held = queues.lock();
                                     return held && held->WatchExit(pid, fd) == 0;
                                 },
                                 [queues](int fd) {
                                     if (auto held = queues.lock()) held->UnwatchExit(fd);
                                 }});
    response_queue_ =
        std::make_shared<BaseMessageQueue<QVXBaseTask*>>([this](QVXBaseTask*& task) { ProcessRsp(task); });
    response_queue_->Start(0, "Server-Rsp", std::nullopt, SCHED_FIFO, std::nullopt);
    cleanup_queue_ = std::make_shared<BaseMessageQueue<std::shared_ptr<ExitedClient>>>(
        [](std::shared_ptr<ExitedClient>& exited) {
            ClientResourceManager::DropResources(exited->resources);
            QVX_LOGD("clear client pid {}.", exited->pid);
        });
    cleanup_queue_->Start(1, "Server-Clear", 0, SCHED_OTHER, std::nullopt);
    const Configuration& config = Configuration::GetInstance();
    several_receivers_ = config.server_session_recv_thread_num_ > 1;
    std::vector<int> cpus(config.schedule_thread_affinity_.begin(), config.schedule_thread_affinity_.end());
    for (int32_t i = 0; i < config.server_session_recv_thread_num_; ++i) {
        recv_threads_.push_back(std::make_shared<Thread>("Server-Recv", config.schedule_priority_, SCHED_FIFO, cpus,
                                                         &ServiceSession::ReceiveFromClient, this));
    }
    return true;
}

bool ServiceSession::CheckProcess(int32_t pid) { return process_monitor_.CheckProcess(pid); }

void ServiceSession::Monitor() {
    while (!stop_ && !service_stop_asked.load()) {
        ReapLingeringTasks();
        if (queues_) queues_->KeepStartRecord();
        ClearExitedClients();
#ifdef KX_QVX_TEST_SEAMS
        if (auto hook = monitor_pass_hook.load(std::memory_order_acquire)) hook();
#endif
    }
}

std::vector<int32_t> ServiceSession::ClearExitedClients() {
    std::vector<int32_t> cleared;
    for (const PidfdProcManager::ClosedWatch& closed : process_monitor_.WaitForExits()) {
        std::vector<std::shared_ptr<BaseClientResource>> resources;
        {
            std::lock_guard<std::mutex> lock(connect_mutex_);
            // Cleared at once meanwhile, as a new process of the pid came.
            if (!process_monitor_.Forget(closed)) continue;
            resources = ClearExitedLocked(closed);
        }
        ClientResourceManager::DropResources(resources);
        QVX_LOGD("clear client pid {}.", closed.pid);
        cleared.push_back(closed.pid);
    }
    return cleared;
}

std::vector<std::shared_ptr<BaseClientResource>> ServiceSession::ClearExitedLocked(
    const PidfdProcManager::ClosedWatch& closed) {
    queues_->DisConnect(closed.pid);
    // A client dropped as unresponsive was no longer connected: its
    // queue names are still there.
    queues_->RemoveQueueOfExitedClient(closed.pid);
    requests_.Forget(closed.pid);
    relay::ClientErrorLines().Forget(closed.pid);
    // A request taken in under this watch and not yet registered gets
    // no entry made anew, which nothing would clear.
    return ClientResourceManager::GetIns().DetachClientResource(closed.pid, closed.watch);
}

void ServiceSession::ReceiveFromClient() {
    bool took_alone = false;
    // Rounds since the thread last waited, and when a look at the clock
    // first found it still awake (0: not yet).
    unsigned rounds_awake = 0;
    int64_t awake_since_ns = 0;
    FairRequest request;
    while (!stop_) {
        if (++rounds_awake >= kRoundsPerBusyLook) {
            rounds_awake = 0;
            const int64_t now = AdaptiveSpin::NowNs();
            if (awake_since_ns == 0) {
                awake_since_ns = now;
            } else if (now - awake_since_ns > kBusyLimitNs) {
                const timespec breather{0, kBreatherUs * 1000};
                nanosleep(&breather, nullptr);
                awake_since_ns = 0;
            }
        }
        // With several receive threads, one at a time takes messages out of
        // the queues and picks the next request; both steps are short and
        // never wait on a client. A single one needs no lock for them.
        std::unique_lock<std::mutex> receiving(receive_mutex_, std::defer_lock);
        if (several_receivers_) receiving.lock();
        // A request that came to an idle service is handled at once; what
        // came with it is taken before the next one is picked. With none
        // waiting there is nothing to pick: the wait below takes what comes.
        const size_t waiting = requests_.Waiting();
        if (waiting > 0 && (!took_alone || waiting != 1)) {
            RequestStep("looked before picking", 0);
            TakeMessages(0);
        }
        took_alone = false;
        if (stop_) return;
        if (requests_.Waiting() > 0 && requests_.Pop(request)) {
            if (receiving.owns_lock()) receiving.unlock();
            HandleRequest(request);
            continue;
        }
        int taken = 0;
        bool waited = true;
        if (requests_.Waiting() > 0) {
            // Requests wait for answers of their own clients: they may be
            // picked again any moment.
            taken = TakeMessages(kWaitingLookMs);
            waited = taken == 0;
        } else {
            // Sleeps in the wait at once, whatever its policy: a look for the
            // next message is a call into the kernel each time, and the
            // answer it waits for crosses a worker and the client first.
            taken = TakeMessages(-1);
        }
        if (waited) {
            rounds_awake = 0;
            awake_since_ns = 0;
        }
        if (stop_) return;
        took_alone = taken == 1 && requests_.Waiting() == 1;
    }
}

int ServiceSession::TakeMessages(int timeout_ms) {
    if (service_queue_paused_) {
        const int64_t left = announce_period_start_ms_ + kAnnouncePeriodMs - relay::SteadyMs();
        if (left <= 0) {
            queues_->WatchServiceQueue(true);
            service_queue_paused_ = false;
        } else if (timeout_ms < 0 || timeout_ms > left) {
            timeout_ms = static_cast<int>(left);
        }
    }
    bool service_queue = false;
    if (queues_->WaitForRequests(timeout_ms, service_queue, ready_, &exited_) != 0) return 0;
    // Exits first: what a client that has exited left in its queue is
    // never served, and its pid may name another process soon.
    for (int32_t pid : exited_) ClearIfExited(pid);
    int taken = 0;
    // One request of each client that has one: a client that keeps its
    // queue full gets no more of the service than one that sends now and
    // then, and its message priorities order only its own requests.
    for (const std::shared_ptr<RequestQueue>& queue : ready_) {
        if (stop_) break;
        // The queue of a client whose exit this wait told is passed over
        // unless its watch is still the current one: an exit told for a
        // watch that ended meanwhile (and a new process of the pid watched
        // since) holds up no other process's queue.
        if (std::find(exited_.begin(), exited_.end(), queue->pid) != exited_.end() &&
            process_monitor_.CurrentWatch(queue->pid) != queue->watch) {
            continue;
        }
        message_.len = kRelayMsgSize;
        if (queues_->TakeRequest(*queue, message_.bytes.data(), message_.len, &message_.priority) != 0) continue;
        ++taken;
        QueueRequest(queue->pid, queue->watch, message_.bytes.data(), message_.len, message_.priority);
    }
    ready_.clear();
    // One announcement a round too: they come first in their queue, before
    // anything written there later, whatever its priority.
    message_.len = kRelayMsgSize;
    if (service_queue && !stop_ && queues_->TryRecv(message_.bytes.data(), message_.len) == 0) {
        ++taken;
        CountAnnouncement();
        HandleAnnouncement(message_.bytes.data(), message_.len);
    }
    // Clients make themselves known through the socket, one a round.
    relay::Arrival arrival;
    const int arrived = service_queue && !stop_ ? queues_->TakeIn(arrival) : 1;
    if (arrived <= 0) {
        ++taken;
        CountAnnouncement();
    }
    if (arrived == 0) TakeInArrival(arrival);
    return taken;
}

void ServiceSession::TakeInArrival(relay::Arrival& arrival) {
    const int32_t number = arrival.number;
    if (number != arrival.claimed_pid) {
        QVX_LOGW("Client of pid {} (as it says; {} here) is known as {}: its pid is another here.", arrival.claimed_pid,
                 arrival.seen_pid, number);
    }
    // A number connected already with other queues is a live process's
    // (one that exited is cleared here first): its session stays as it is,
    // and the new one is refused, not answered while its queues are dropped.
    if (!arrival.known_queues && (queues_->IsConnected(number) || queues_->IsWatched(number))) {
        ClearIfExited(number);
        if (queues_->IsConnected(number) || queues_->IsWatched(number)) {
            QVX_LOGE_CLIENT(number,
                            "Client {} (pid {} here) announced itself again with other queues while connected: "
                            "refused, its first session stays.",
                            number, arrival.seen_pid);
            queues_->DropHanded(number);
            relay::AnswerArrival(arrival, -1);
            return;
        }
    }
    const int process = relay::Arrival::Take(arrival.process);
    process_monitor_.Offer(number, process);
    relay::WriteField<int32_t>(arrival.message, 4, number);
    const bool connected = HandleAnnouncement(arrival.message, arrival.len);
    // What was handed over and not taken (a client connected already) goes,
    // its process's descriptor too: a watch keeps the one it began with.
    process_monitor_.Withdraw(number, process);
    queues_->DropHanded(number);
    if (!connected) {
        relay::AnswerArrival(arrival, -1);
        return;
    }
    if (!relay::AnswerArrival(arrival, 0)) {
        // It gave up waiting meanwhile; it announces itself again, and is
        // known by the number of that announcement.
        QVX_LOGW("Client {} has gone before it was told it was taken in.", number);
    }
}

void ServiceSession::ClearIfExited(int32_t pid) {
    PidfdProcManager::ClosedWatch closed{};
    std::vector<std::shared_ptr<BaseClientResource>> resources;
    {
        std::lock_guard<std::mutex> lock(connect_mutex_);
        // Cleared meanwhile by the monitor, whose descriptor this was.
        if (!process_monitor_.TakeExited(pid, closed)) return;
        resources = ClearExitedLocked(closed);
    }
    PostCleanup(pid, std::move(resources));
    QVX_LOGD("clear client pid {}.", pid);
}

void ServiceSession::PostCleanup(int32_t pid, std::vector<std::shared_ptr<BaseClientResource>> resources) {
    // Off this thread: giving them back may wait for the old client's
    // tasks, and no client waits for another's cleanup.
    auto cleared = std::make_shared<ExitedClient>(ExitedClient{pid, std::move(resources)});
    if (cleanup_queue_) {
        cleanup_queue_->Post(cleared);
    } else {
        ClientResourceManager::DropResources(cleared->resources);
    }
}

void ServiceSession::CountAnnouncement() {
    const int64_t now = relay::SteadyMs();
    if (now - announce_period_start_ms_ >= kAnnouncePeriodMs) {
        announce_period_start_ms_ = now;
        announcements_in_period_ = 0;
    }
    if (++announcements_in_period_ < kAnnouncementsPerPeriod) return;
    queues_->WatchServiceQueue(false);
    service_queue_paused_ = true;
}

bool ServiceSession::HandleAnnouncement(const uint8_t* message, int32_t len) {
    if (len < static_cast<int32_t>(kRelayRequestSize)) {
        const int32_t named = len >= 8 ? relay::ReadField<int32_t>(message, 4) : relay::ClientLogLimiter::kOtherClients;
        QVX_LOGE_CLIENT(named, "announcement of {} bytes is too short, dropped.", len);
        return false;
    }
    const int32_t type_id = relay::ReadField<int32_t>(message, 0);
    const int32_t pid = relay::ReadField<int32_t>(message, 4);
    if (type_id != relay::kAnnounceTypeId) {
        QVX_LOGE_CLIENT(pid, "message of type {} of pid {} in the service queue, which is for announcements, dropped",
                        type_id, pid);
        return false;
    }
    // The service's own wake-ups name no process.
    if (pid == 0) return false;
    uint64_t watch = 0;
    if (!ConnectLive(pid, watch, false)) return false;
    // From now on its requests are taken from its own queue.
    if (queues_->Watch(pid, watch) != 0) {
        QVX_LOGE_CLIENT(pid, "Connect to client failed, pid: {}", pid);
        queues_->Close(pid);
        return false;
    }
    return true;
}

void ServiceSession::QueueRequest(int32_t pid, uint64_t watch, const uint8_t* message, int32_t len,
                                  unsigned message_priority) {
    if (len < static_cast<int32_t>(kRelayRequestSize)) {
        QVX_LOGE_CLIENT(pid, "request of {} bytes is too short, dropped.", len);
        return;
    }
    // A request answers to the process its queue belongs to, and to no other.
    const int32_t named = relay::ReadField<int32_t>(message, 4);
    if (named != pid) {
        QVX_LOGE_CLIENT(pid, "request in the queue of pid {} names pid {}, dropped.", pid, named);
        return;
    }
    // The client is announced already.
    const int32_t type_id = relay::ReadField<int32_t>(message, 0);
    if (type_id == relay::kAnnounceTypeId) return;
    // A client's order among its own requests: its task priority within the
    // library's range.
    const auto priority =
        static_cast<int32_t>(std::min<unsigned>(message_priority, static_cast<unsigned>(kMaxRequestPriority)));
    switch (requests_.Push(pid, priority, message, len, watch)) {
        case FairRequestQueue::Pushed::kQueued:
            return;
        case FairRequestQueue::Pushed::kReleasedWaiting:
            // Its task's request is taken out before it ran: released.
            QVX_LOGD("task id {} of pid {} released while its request waited", relay::ReadField<uint64_t>(message, 72),
                     pid);
            SendErrorReply(message, 0, watch);
            return;
        case FairRequestQueue::Pushed::kRefused:
            break;
    }
    if (type_id == kReleaseTaskTypeId) {
        QVX_LOGE_CLIENT(pid, "release of task id {} of pid {} refused, {} of its releases wait already",
                        relay::ReadField<uint64_t>(message, 72), pid, kMaxReleasesWaitingPerClient);
    } else {
        QVX_LOGE_CLIENT(pid, "task id {} of pid {} refused, {} of its requests wait already",
                        relay::ReadField<uint64_t>(message, 72), pid, kMaxRequestsWaitingPerClient);
    }
    SendErrorReply(message, KX_QVX_ERR_TASK_FAILED, watch);
}

void ServiceSession::SendErrorReply(const uint8_t* request, int32_t error_code, uint64_t watch) {
    std::vector<uint8_t> reply = MakeErrorReply(request, error_code);
    queues_->Send(relay::ReadField<int32_t>(request, 4), reply.data(), reply.size(), 0, watch);
}

bool ServiceSession::ConnectLive(int32_t pid, uint64_t& watch, bool request) {
    // The usual request: its client is connected under the watch it was
    // taken under. Its exit is told by the wait of the one receive thread,
    // which clears it before any of its requests is picked; one that exits
    // meanwhile is cleared with whatever this request registers.
    if (request && !several_receivers_ && queues_->ConnectedUnder(pid, watch)) return true;
    PidfdProcManager::ClosedWatch replaced{};
    bool exited = false;
    bool connected = false;
    bool replaced_since = false;
    std::vector<std::shared_ptr<BaseClientResource>> resources;
    {
        std::lock_guard<std::mutex> lock(connect_mutex_);
        // An announcement: the watched process of this pid may have exited
        // before the monitor saw it, and the pid name another process now.
        // The old client's queues go at once, so that the new one is
        // connected to its own, not served through (or cleared with) the
        // old ones. With one receive thread a request needs no look of its
        // own: its client's exit is told by the wait that took it, or one
        // before it is picked, which clears the client (ClearIfExited).
        // With several, another thread's wait may tell the exit after this
        // one took the request: the request looks itself.
        exited = (!request || several_receivers_) && process_monitor_.TakeExited(pid, replaced);
        if (exited) resources = ClearExitedLocked(replaced);
        if (!request) {
            connected = ConnectLocked(pid, &watch, process_monitor_.CurrentWatch(pid));
        } else if (!exited) {
            // A request of a process that has since exited (cleared, and
            // perhaps a new one of the pid watched): nobody is left to
            // answer.
            const uint64_t current = process_monitor_.CurrentWatch(pid);
            replaced_since = current != watch;
            if (!replaced_since) connected = ConnectLocked(pid, nullptr, current);
        }
    }
    if (replaced_since) {
        QVX_LOGW("A request of client {} of watch {}, which has exited since, is dropped.", pid, watch);
        return false;
    }
    if (!exited) return connected;
    PostCleanup(pid, std::move(resources));
    if (request) {
        QVX_LOGW("Client {} has exited, its request is dropped and what it left is cleared.", pid);
    } else {
        QVX_LOGW("Client {} has exited and a new process of that pid announced itself: what the old one left "
                 "is cleared.",
                 pid);
    }
    return connected;
}

bool ServiceSession::ConnectLocked(int32_t pid, uint64_t* watch, uint64_t current) {
    // Only a live process gets served, and only through queues it owns.
    // The response queue is looked for first: a message that names a
    // process which is no client (any process of the system) costs the
    // service no descriptor that it would keep watching.
    // Answers are sent only through a queue of the watch they were taken
    // under: a queue connected anew for a client watched already has its
    // watch from the start, one of a process not yet watched once it is.
    if (queues_->Connect(pid, current) != 0) {
        QVX_LOGE_CLIENT(pid, "Connect to client failed, pid: {}", pid);
        return false;
    }
    // Watched already: its exit would have cleared it.
    if (current != 0) {
        if (watch != nullptr) *watch = current;
        return true;
    }
    uint64_t checked = 0;
    // Watched from now on, its descriptor in the receive threads' wait.
    if (process_monitor_.CheckProcess(pid, &checked)) {
        queues_->Bind(pid, checked);
        if (watch != nullptr) *watch = checked;
        return true;
    }
    // Gone meanwhile: its queues go with it.
    queues_->Close(pid);
    queues_->RemoveQueueOfExitedClient(pid);
    return false;
}

void ServiceSession::HandleRequest(const FairRequest& taken) {
    // Releases of its task that came meanwhile wait until it is registered
    // (or refused), on whichever path this ends: another receive thread
    // would find nothing to release before.
    struct RegisteredOnce {
        FairRequestQueue& requests;
        const FairRequest& taken;
        bool done = false;
        void operator()() {
            if (!done) requests.Registered(taken);
            done = true;
        }
        ~RegisteredOnce() { (*this)(); }
    } registered{requests_, taken};
    const int32_t pid = taken.pid;
    uint64_t watch = taken.watch;
    const uint8_t* request = taken.bytes.data();
    const int32_t len = taken.len;
    // Connected again when it was dropped as unresponsive.
    if (!ConnectLive(pid, watch, true)) return;
    uint64_t task_id = relay::ReadField<uint64_t>(request, 72);
    // The clock is read only when the line is written.
    QVX_LOGD("task id {} of pid {} transfer cost {} us", task_id, pid,
             TimeUtil::CurrentTs() - relay::ReadField<uint64_t>(request, 16));
    int32_t type_id = relay::ReadField<int32_t>(request, 0);
    if (type_id == kInvalidTypeId) {
        QVX_LOGE_CLIENT(pid, "task id {} of pid {} type is error, maybe do not register type id", task_id, pid);
        SendErrorReply(request, KX_QVX_ERR_TASK_FAILED, watch);
        return;
    }
    // An unknown type is asked about first: the factory's own line for it
    // would be one more line per request, outside the client's share.
    QVXBaseTask* task = QVXTaskFactory::GetIns().CreateIfRegistered(type_id);
    if (task == nullptr) {
        QVX_LOGE_CLIENT(pid, "task type {} create failed, pid: {}", type_id, pid);
        SendErrorReply(request, KX_QVX_ERR_TASK_LIMIT, watch);
        return;
    }
    // A task just made is idle: its slot is set without the look at its
    // status a submitted one needs.
    task->ExchangeCallback(type_id <= kMaxFreedTypeId ? RspCallBackWithFree : RspCallBackWithoutFree, this);
    int32_t ret = task->DeSerializeReq(request, len);
    if (ret != 0) {
        QVX_LOGE_CLIENT(pid, "task type {} DeSerializeReq failed, pid: {}", type_id, pid);
        // The task's own message may not be a response yet: answer from the
        // request, and give the task back, whatever its type.
        SendErrorReply(request, ret, watch);
        ReleaseUnsubmitted(task);
        return;
    }
    task->client_watch_ = watch;
    RequestStep("taken in", pid);
    // Held from before its registration to after its submission: the
    // cleanup of a client that dies meanwhile may release the registered
    // task, but it goes back to its pool only once this thread lets go.
    const uint32_t use = task->HoldUse();
    // In flight until its answer, which the submission may send at once, or
    // until a release claims it: counted before its registration, which
    // makes it claimable on another receive thread.
    CountInFlight(task, pid, watch);
    const int32_t register_ret = task->Register();
    registered();
    if (register_ret != 0) {
        QVX_LOGE_CLIENT(pid, "task type {}  register failed, pid: {}", type_id, pid);
        LeaveFlight(task);
        task->LetGoOfUse(use);
        SendErrorReply(request, KX_QVX_ERR_TASK_FAILED, watch);
        ReleaseUnsubmitted(task);
        return;
    }
    // A task that a release claimed answers nobody any more: its client
    // may have another request in flight in its place.
    if (type_id == kReleaseTaskTypeId) {
        if (auto* release = dynamic_cast<QVXReleaseTask*>(task); release != nullptr && release->target_task_) {
            LeaveFlight(release->target_task_);
        }
    }
    RequestStep("registered", pid);
    if (!MarkSubmitted(task)) {
        // Released by the cleanup of its client: nobody is left to answer.
        QVX_LOGD("task id {} of pid {} released before its submission, dropped", task_id, pid);
        LeaveFlight(task);
        task->LetGoOfUse(use);
        return;
    }
    QvxTraceInstant("TaskReciveFromClient", task->task_id_, QvxTaskInfo(task));
    ret = task->Submit();
    if (ret != 0) {
        QVX_LOGE_CLIENT(pid, "task type {} submit failed, pid: {}", type_id, pid);
        {
            std::lock_guard<std::mutex> lock(task->mutex_);
            task->error_code_ = ret;
        }
        FniTask(task);
    }
    task->LetGoOfUse(use);
}

void ServiceSession::CountInFlight(QVXBaseTask* task, int32_t pid, uint64_t watch) {
    task->in_flight_pid_.store(pid, std::memory_order_relaxed);
    requests_.SetInFlight(pid, watch);
}

void ServiceSession::LeaveFlight(QVXBaseTask* task) {
    // A client's answers and its releases may end the same task on two
    // threads at once (a kept task's answer is under way as its release
    // claims it): only the first lowers the count.
    const int32_t pid = task->in_flight_pid_.exchange(0, std::memory_order_relaxed);
    if (pid != 0) requests_.Answered(pid, task->client_watch_);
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
    // Counted down before the answer goes: the client's next request (its
    // release, most often) comes as soon as the answer is in, and would
    // otherwise meet this thread in the lock of the count.
    LeaveFlight(task);
    // Only to the client process the request came from: a new one given
    // its pid numbers its submissions as it did, and would take this
    // answer for one of its own.
    queues_->Send(pid, task->msg_.data(), task->msg_.size(), 0, task->client_watch_);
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

namespace relay {

void AnsweredByItsCallback(QVXBaseTask*, int32_t, void*) {}

}  // namespace relay

void RspCallBackWithFree(QVXBaseTask* task, int32_t status, void* data) {
    // The callback takes the task over, leaving its mark in the slot,
    // unless a release of the task or the cleanup of its dead client took
    // the callback out first: that one gives the task back (once this
    // returns), and the task goes back once, by one of them.
    if (task->ExchangeCallback(relay::AnsweredByItsCallback, nullptr) != RspCallBackWithFree) return;
    RspCallBackWithoutFree(task, status, data);
    // Inside the task's own callback: back to its pool once that returns.
    ReleaseAndFree(task);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
