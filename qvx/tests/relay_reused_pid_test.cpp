// A relay client given the pid of a client that died before the service's
// monitor cleared it. Each case runs in namespaces of its own, where the
// next pid can be chosen; the service and the clients are this program
// again, in the roles the case gives them. The service runs no monitor:
// nothing but its receive thread's wait, which tells a watched client's
// exit, and its handling of the new client's messages clears the old one.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_run.h"
#include "kx_qvx.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/msg_pool.h"
#include "relay_test_tasks.h"

namespace {

using namespace relay_test;
using vantor::qvx::QVXBaseTask;

// Service-side steps the cases below hold on, in the service's process.
std::atomic<int> requests_taken{0};
std::atomic<int32_t> first_client{0};
std::atomic<bool> successor_request_in{false};
std::atomic<bool> held_answered{false};
std::atomic<bool> other_client_in{false};

constexpr int32_t kHeldStarted = -1;
constexpr const char* kDropStarted = "/tmp/relay_drop_started";
// Written by the service: a byte for each request taken in, and the mark
// that the first one is held until its client has gone.
constexpr const char* kTakenIn = "/tmp/relay_taken_in";
constexpr const char* kFirstHeld = "/tmp/relay_first_held";

// Runs in the service until a request of the dead client's successor has
// been taken in; its answer carries a code of its own.
class HeldOp : public DoubleOp {
public:
    int Infer() override {
        body->output = kHeldStarted;
        WaitUntil([] { return successor_request_in.load(); });
        return 0;
    }
};

// A task the cleanup of its dead client does not wait for (it enters none
// of the client's resources): it ends when HeldOp lets it, whatever the
// cleanup does meanwhile.
class HeldTask : public DoubleTaskWithOp<HeldOp> {
public:
    int32_t Register() override { return 0; }
    void Unregister() override {}
    int SerializeRsp() override {
        DoubleTask::SerializeRsp();
        return KX_QVX_ERR_OP_COMMAND;
    }
    // After its answer went out (or was dropped).
    int Release() override {
        const int ret = DoubleTask::Release();
        if (vantor::qvx::Configuration::GetInstance().is_service_) held_answered = true;
        return ret;
    }
};

// A resource whose giving back, once begun, lasts until the service has
// taken in a request of another client than the first.
class SlowToDrop : public vantor::qvx::BaseClientResource {
public:
    void Register(QVXBaseTask*) override {}
    QVXBaseTask* UnRegister(QVXBaseTask* task) override { return task; }
    void Drop() override {
        std::ofstream(kDropStarted).put('d');
        WaitUntil([] { return other_client_in.load(); }, std::chrono::seconds(40));
    }
};

// A kept task that also gives its client a resource of that kind.
class SlowToDropTask : public DoubleTask {
public:
    int32_t Register() override {
        const int32_t ret = DoubleTask::Register();
        if (ret != 0) return ret;
        int32_t pid = 0;
        std::memcpy(&pid, msg_.data() + 4, sizeof(pid));
        auto resource =
            vantor::qvx::ClientResourceManager::GetIns().TryGetClientResource(pid, vantor::qvx::kIspContext, client_watch_);
        return resource ? 0 : -1;
    }
};

constexpr int kHeldTypeId = 29;        // given back after its answer
constexpr int kSlowToDropTypeId = 46;  // kept

const bool registered = [] {
    auto& factory = vantor::qvx::QVXTaskFactory::GetIns();
    factory.Register(
        kDoubleTypeId,
        [] { return static_cast<QVXBaseTask*>(vantor::qvx::MsgPoolSingle<DoubleTask, 16>::Alloc()); },
        "DoubleTask");
    factory.Register(
        kHeldTypeId,
        [] {
            HeldTask* task = vantor::qvx::MsgPoolSingle<HeldTask, 4>::Alloc();
            if (task != nullptr) task->type_id = kHeldTypeId;
            return static_cast<QVXBaseTask*>(task);
        },
        "HeldTask");
    factory.Register(
        kSlowToDropTypeId,
        [] {
            SlowToDropTask* task = vantor::qvx::MsgPoolSingle<SlowToDropTask, 4>::Alloc();
            if (task != nullptr) task->type_id = kSlowToDropTypeId;
            return static_cast<QVXBaseTask*>(task);
        },
        "SlowToDropTask");
    vantor::qvx::ClientResourceManager::GetIns().RegisterCreateFunc(
        vantor::qvx::kIspContext, [] { return std::make_shared<SlowToDrop>(); });
    return true;
}();

// Codes of the isolated runs and of the roles.
enum Outcome {
    kServed = 0,
    kNoService = 30,
    kServiceNotUp,
    kFirstClientFailed,
    kFirstClientNotKilled,
    kPidNotReused,
    kNewClientNotServed,
    kNewClientHung,
    kServiceDied,
};

// Runs one doubling through the relay: true when it is answered with the
// right result.
bool Doubled(DoubleTask& task, int32_t input) {
    task.Reset();
    task.input = input;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (task.CheckStatusAndUpdateSubmit() != 0) return false;
    task.Submit();
    const int32_t ret = task.Wait(15000);
    if (ret != 0 || task.output != 2 * input) {
        fprintf(stderr, "pid %d: doubling %d gave %d with code %d\n", getpid(), input, task.output, ret);
        return false;
    }
    return true;
}

// The service without its monitoring loop, until it is killed.
int RoleService(const std::vector<long>&) {
    vantor::qvx::Configuration& config = vantor::qvx::Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    if (!vantor::qvx::TaskIdDisptacher::GetInstance().IsInited()) return 1;
    if (!vantor::qvx::ServiceSession::GetInstance().Init()) return 2;
    for (;;) pause();
}

// The dead client's request is the first taken in; its successor's, the
// next, waits until the dead client's held task has been answered.
void HoldSuccessorsRequest(const char* step, int32_t) {
    if (std::strcmp(step, "taken in") != 0 || requests_taken.fetch_add(1) == 0) return;
    successor_request_in = true;
    WaitUntil([] { return held_answered.load(); });
}

int RoleHoldingService(const std::vector<long>& args) {
    vantor::qvx::SetRequestStepHookForTest(HoldSuccessorsRequest);
    return RoleService(args);
}

// Notes a request of a client other than the first.
void NoteOtherClients(const char* step, int32_t pid) {
    if (std::strcmp(step, "taken in") != 0) return;
    int32_t first = 0;
    if (!first_client.compare_exchange_strong(first, pid) && first != pid) other_client_in = true;
}

int RoleNotingService(const std::vector<long>& args) {
    vantor::qvx::SetRequestStepHookForTest(NoteOtherClients);
    return RoleService(args);
}


// Counts the requests taken in; the first is held, after its mark, until
// its client has gone.
void HoldFirstUntilItsClientIsGone(const char* step, int32_t pid) {
    if (std::strcmp(step, "taken in") != 0) return;
    std::ofstream(kTakenIn, std::ios::app).put('t');
    if (requests_taken.fetch_add(1) != 0) return;
    std::ofstream(kFirstHeld).put('h');
    WaitUntil([pid] { return ProcessGone(pid); });
}

int RoleExitHoldingService(const std::vector<long>& args) {
    vantor::qvx::SetRequestStepHookForTest(HoldFirstUntilItsClientIsGone);
    return RoleService(args);
}

// A held task goes to the service; once it runs there, death by SIGKILL.
int RoleHeldClient(const std::vector<long>&) {
    HeldTask task;
    task.type_id = kHeldTypeId;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (task.CheckStatusAndUpdateSubmit() != 0) return kFirstClientFailed;
    task.Submit();
    auto* body = reinterpret_cast<volatile Body*>(task.req_buf_.virt_addr);
    if (body == nullptr || !WaitUntil([&] { return body->output == kHeldStarted; })) return kFirstClientFailed;
    kill(getpid(), SIGKILL);
    return kFirstClientNotKilled;
}

// One round trip of a task that leaves a slow resource, then SIGKILL.
int RoleSlowToDropClient(const std::vector<long>&) {
    DoubleTask task;
    task.type_id = kSlowToDropTypeId;
    if (!Doubled(task, 5)) return kFirstClientFailed;
    kill(getpid(), SIGKILL);
    return kFirstClientNotKilled;
}

// args[0] round trips, then, with args[1] set, death by SIGKILL: its
// queues and its watch stay behind.
int RoleClient(const std::vector<long>& args) {
    DoubleTask task;
    for (long trip = 0; trip < args.at(0); ++trip) {
        if (!Doubled(task, static_cast<int32_t>(trip) + 20)) return kNewClientNotServed;
    }
    if (args.at(1) != 0) kill(getpid(), SIGKILL);
    return kServed;
}

// Submits a task, and a second once the service holds the first; dies by
// SIGKILL once the second's request waits in its queue.
int RoleDiesWithARequestQueued(const std::vector<long>&) {
    DoubleTask first;
    DoubleTask second;
    for (DoubleTask* task : {&first, &second}) {
        task->Reset();
        task->input = 3;
        task->sched_param_.priority = 10;
        task->sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (task->CheckStatusAndUpdateSubmit() != 0) return kFirstClientFailed;
    }
    first.Submit();
    if (!WaitUntil([] { return access(kFirstHeld, F_OK) == 0; })) return kFirstClientFailed;
    second.Submit();
    const std::string requests = vantor::qvx::ClientMessageQueues::GetRequestQueueName(getpid());
    const bool queued = WaitUntil([&] {
        mq_attr attr{};
        const mqd_t queue = mq_open(requests.c_str(), O_RDONLY | O_NONBLOCK);
        if (queue == static_cast<mqd_t>(-1)) return false;
        mq_getattr(queue, &attr);
        mq_close(queue);
        return attr.mq_curmsgs == 1;
    });
    if (!queued) return kFirstClientFailed;
    kill(getpid(), SIGKILL);
    return kFirstClientNotKilled;
}

// Written by the service once it watches a client's process before the
// client has said a word: the client starts then.
constexpr const char* kWatchedEarly = "/tmp/relay_watched_early";

// The service, which first watches the process args[0] through its own
// call for a process's watch, as a caller of the service may.
int RoleWatchingService(const std::vector<long>& args) {
    vantor::qvx::Configuration& config = vantor::qvx::Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    if (!vantor::qvx::TaskIdDisptacher::GetInstance().IsInited()) return 1;
    if (!vantor::qvx::ServiceSession::GetInstance().Init()) return 2;
    if (!vantor::qvx::ServiceSession::GetInstance().CheckProcess(static_cast<int32_t>(args.at(0)))) return 3;
    std::ofstream(kWatchedEarly).put('w');
    for (;;) pause();
}

// RoleClient once the service watches this process.
int RoleClientWatchedEarly(const std::vector<long>& args) {
    if (!WaitUntil([] { return access(kWatchedEarly, F_OK) == 0; })) return kFirstClientFailed;
    return RoleClient(args);
}

// At the first request taken in, the service forks a child that keeps a
// copy of every descriptor the service has open (its clients' process
// descriptors and queues among them) until the service ends.
void ForkAKeeperOnce(const char* step, int32_t) {
    static std::atomic<bool> forked{false};
    if (std::strcmp(step, "taken in") != 0 || forked.exchange(true)) return;
    const pid_t keeper = fork();
    if (keeper != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
}

int RoleForkingService(const std::vector<long>& args) {
    vantor::qvx::SetRequestStepHookForTest(ForkAKeeperOnce);
    return RoleService(args);
}

const ChildRole kRoles[] = {
    {"forking-service", RoleForkingService, false},
    {"watching-service", RoleWatchingService, false},
    {"client-watched-early", RoleClientWatchedEarly, true},
    {"exit-holding-service", RoleExitHoldingService, false},
    {"dies-with-a-request-queued", RoleDiesWithARequestQueued, true},
    {"service", RoleService, false},
    {"holding-service", RoleHoldingService, false},
    {"noting-service", RoleNotingService, false},
    {"client", RoleClient, true},
    {"held-client", RoleHeldClient, true},
    {"slow-to-drop-client", RoleSlowToDropClient, true},
};

class ChildRoles : public ::testing::Environment {
public:
    void SetUp() override { RunChildRole(kRoles, std::size(kRoles)); }
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles);

// Client A makes two round trips and is killed; B, given A's pid, makes
// three. The old client's watch is told from B's process at B's first
// message, and B is served from its first request.
// Starts the service in that role; kServed once it serves.
int StartService(kx_test::ChildProcess& service, const char* role, const std::vector<long>& args = {}) {
    service = kx_test::ChildProcess(Spawn(role, args));
    if (!service.Started()) return kNoService;
    if (!WaitUntil([&] { return vantor::qvx::ServerMessageQueues::Serving() || !service.Running(); }) ||
        !service.Running()) {
        return kServiceNotUp;
    }
    return kServed;
}

// Runs the first client in that role until it is killed; its pid in old_pid.
int KillFirstClient(const char* role, const std::vector<long>& args, pid_t& old_pid) {
    kx_test::ChildProcess first(Spawn(role, args));
    if (!first.Started()) return kFirstClientFailed;
    old_pid = first.pid();
    const std::optional<int> first_status = first.Wait(kBound);
    if (!first_status) return kFirstClientFailed;
    if (!WIFSIGNALED(*first_status) || WTERMSIG(*first_status) != SIGKILL) {
        return WIFEXITED(*first_status) && WEXITSTATUS(*first_status) != 0 ? kFirstClientFailed
                                                                           : kFirstClientNotKilled;
    }
    return kServed;
}

// Runs the case in namespaces of its own: skipped where they cannot be
// made, else it has to end served.
void ExpectServedInIsolation(int (*body)()) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(body);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, kServed);
}

// A client given old_pid makes that many round trips; kServed when it is
// served throughout and the service still runs.
int ServeSuccessor(kx_test::ChildProcess& service, pid_t old_pid, long trips) {
    kx_test::ChildProcess second(kx_test::StartWithPid(old_pid, service, [trips] { return Spawn("client", {trips, 0}); }));
    if (second.pid() != old_pid) return kPidNotReused;
    const std::optional<int> second_status = second.Wait(std::chrono::seconds(60));
    if (!second_status) return kNewClientHung;
    if (!service.Running()) return kServiceDied;
    return kx_test::ExitCode(second_status);
}

// A dead client's task ends after a new client of its pid, whose first
// submission has the same key, sent that submission: the old answer goes to
// nobody, and the new client gets its own.
int OldAnswerGoesToNobody() {
    kx_test::ChildProcess service;
    if (const int up = StartService(service, "holding-service"); up != kServed) return up;
    pid_t old_pid = 0;
    if (const int killed = KillFirstClient("held-client", {}, old_pid); killed != kServed) return killed;
    return ServeSuccessor(service, old_pid, 1);
}

TEST(RelayReusedPid, ADeadClientsAnswerDoesNotReachTheNewClientOfItsPid) {
    ExpectServedInIsolation(OldAnswerGoesToNobody);
}

// While what a dead client held is given back (slowly) after a new client
// of its pid announced itself, another client is served by the one
// receive thread.
int CleanupHoldsUpNoOtherClient() {
    kx_test::ChildProcess service;
    if (const int up = StartService(service, "noting-service"); up != kServed) return up;
    pid_t old_pid = 0;
    if (const int killed = KillFirstClient("slow-to-drop-client", {}, old_pid); killed != kServed) return killed;
    kx_test::ChildProcess second(kx_test::StartWithPid(old_pid, service, [] { return Spawn("client", {1, 0}); }));
    if (second.pid() != old_pid) return kPidNotReused;
    if (!WaitUntil([] { return access(kDropStarted, F_OK) == 0; })) return kNewClientNotServed;
    // Served within its bound only when nothing waits for the cleanup.
    kx_test::ChildProcess other(Spawn("client", {1, 0}));
    const std::optional<int> other_status = other.Wait(std::chrono::seconds(60));
    const std::optional<int> second_status = second.Wait(std::chrono::seconds(60));
    unlink(kDropStarted);
    if (!other_status || !second_status) return kNewClientHung;
    if (!service.Running()) return kServiceDied;
    const int other_code = kx_test::ExitCode(other_status);
    return other_code != kServed ? other_code : kx_test::ExitCode(second_status);
}

TEST(RelayReusedPid, TheCleanupOfADeadClientHoldsUpNoOtherClient) {
    ExpectServedInIsolation(CleanupHoldsUpNoOtherClient);
}

int ReusedPidIsServed() {
    kx_test::ChildProcess service;
    if (const int up = StartService(service, "service"); up != kServed) return up;
    pid_t old_pid = 0;
    if (const int killed = KillFirstClient("client", {2, 1}, old_pid); killed != kServed) return killed;
    return ServeSuccessor(service, old_pid, 3);
}

TEST(RelayReusedPid, ANewClientOfADeadClientsPidIsServedFromItsFirstRequest) {
    ExpectServedInIsolation(ReusedPidIsServed);
}

// True once neither queue name of pid is left.
bool QueuesRemoved(pid_t pid) {
    for (const std::string& name : {vantor::qvx::ClientMessageQueues::GetPidFile(pid),
                                    vantor::qvx::ClientMessageQueues::GetRequestQueueName(pid)}) {
        const mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
        if (queue != static_cast<mqd_t>(-1)) {
            mq_close(queue);
            return false;
        }
    }
    return true;
}

constexpr int kNotCleared = 50;
constexpr int kQueuedRequestServed = 51;

// A client killed after a round trip, with no other client to come: the
// service's receive thread clears it by itself, told by its wait.
int ExitedClientIsCleared() {
    kx_test::ChildProcess service;
    if (const int up = StartService(service, "service"); up != kServed) return up;
    pid_t old_pid = 0;
    if (const int killed = KillFirstClient("client", {1, 1}, old_pid); killed != kServed) return killed;
    if (!WaitUntil([old_pid] { return QueuesRemoved(old_pid); })) return kNotCleared;
    return service.Running() ? kServed : kServiceDied;
}

TEST(RelayReusedPid, AClientThatExitsIsClearedByTheReceiveThreadWithoutAMonitor) {
    ExpectServedInIsolation(ExitedClientIsCleared);
}

// A request that was in the queue of a client when it died is never taken
// in, though the service takes nothing else meanwhile: its exit and the
// request are told by one wait.
int RequestOfAClientThatDiedIsNotServed() {
    kx_test::ChildProcess service;
    if (const int up = StartService(service, "exit-holding-service"); up != kServed) return up;
    pid_t old_pid = 0;
    if (const int killed = KillFirstClient("dies-with-a-request-queued", {}, old_pid); killed != kServed) return killed;
    if (!WaitUntil([old_pid] { return QueuesRemoved(old_pid); })) return kNotCleared;
    std::ifstream taken(kTakenIn, std::ios::binary | std::ios::ate);
    const auto requests = taken ? static_cast<long>(taken.tellg()) : -1;
    unlink(kTakenIn);
    unlink(kFirstHeld);
    if (requests != 1) {
        fprintf(stderr, "%ld requests of the dead client taken in\n", requests);
        return kQueuedRequestServed;
    }
    return service.Running() ? kServed : kServiceDied;
}

TEST(RelayReusedPid, ARequestLeftInTheQueueOfAClientThatDiedIsNeverServed) {
    ExpectServedInIsolation(RequestOfAClientThatDiedIsNotServed);
}

// However the service came to watch a client's process, its exit is told
// by the wait: one watched before its first message is cleared too.
int ClientWatchedBeforeItsFirstMessageIsCleared() {
    kx_test::ChildProcess client(Spawn("client-watched-early", {1, 1}));
    if (!client.Started()) return kFirstClientFailed;
    const pid_t pid = client.pid();
    kx_test::ChildProcess service;
    if (const int up = StartService(service, "watching-service", {pid}); up != kServed) return up;
    const std::optional<int> status = client.Wait(kBound);
    unlink(kWatchedEarly);
    if (!status || !WIFSIGNALED(*status) || WTERMSIG(*status) != SIGKILL) return kFirstClientFailed;
    if (!WaitUntil([pid] { return QueuesRemoved(pid); })) return kNotCleared;
    return service.Running() ? kServed : kServiceDied;
}

// The dead client's descriptors live on in a child the service forked: what
// the service closed, its wait may still report. A new client of the pid
// is served all the same.
int ReusedPidIsServedBesideAForkedChild() {
    kx_test::ChildProcess service;
    if (const int up = StartService(service, "forking-service"); up != kServed) return up;
    pid_t old_pid = 0;
    if (const int killed = KillFirstClient("client", {1, 1}, old_pid); killed != kServed) return killed;
    if (!WaitUntil([old_pid] { return QueuesRemoved(old_pid); })) return kNotCleared;
    return ServeSuccessor(service, old_pid, 2);
}

TEST(RelayReusedPid, ANewClientOfADeadClientsPidIsServedWhileAChildOfTheServiceHoldsItsDescriptors) {
    ExpectServedInIsolation(ReusedPidIsServedBesideAForkedChild);
}

TEST(RelayReusedPid, AClientWatchedBeforeItsFirstMessageIsClearedByTheReceiveThread) {
    ExpectServedInIsolation(ClientWatchedBeforeItsFirstMessageIsCleared);
}

}  // namespace
