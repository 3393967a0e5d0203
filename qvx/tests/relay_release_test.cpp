// Releases in relay mode beside the other parties of a task's use: a waiter
// beside a release from a done callback on the client's receive thread, and
// the service's cleanup of a dead client beside its tasks' own callbacks.
// Each case runs in namespaces of its own (the service's fixed names are
// its own there); the processes it starts are this program again, in the
// roles the case gives them.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_run.h"
#include "kx_qvx.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/msg_pool.h"
#include "relay_test_tasks.h"
#include "task_threads.h"
#include "test_ops.h"
#include "test_util.h"

namespace {

using namespace relay_test;
using qvx_test::At;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::ServerMessageQueues;

// Runs body in namespaces of its own; its result is the case's.
void ExpectIsolatedRunPasses(const std::function<int()>& body) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(body);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, 0);
}

// The service end played by hand, inside the namespaces of a case.
class HandService {
public:
    bool Create() { return queues_.Create() == 0; }
    ~HandService() { queues_.DisConnect(); }

    // The next message, within the bound, from the service queue or a
    // watched request queue; its type id, or -1.
    int32_t Receive(uint8_t* request) {
        bool got = WaitUntil([&] {
            bool service_queue = false;
            std::vector<std::shared_ptr<vantor::qvx::RequestQueue>> ready;
            if (queues_.WaitForRequests(0, service_queue, ready) != 0) return false;
            int32_t len = 256;
            if (service_queue && queues_.TryRecv(request, len) == 0) return true;
            // Clients make themselves known through the socket.
            if (service_queue && TakeInAnnounced(queues_, request, len)) return true;
            for (const auto& queue : ready) {
                len = 256;
                if (queues_.TakeRequest(*queue, request, len) == 0) return true;
            }
            return false;
        });
        return got ? At<int32_t>(request, 0) : -1;
    }
    // A client in the given role, once its announcement is in and it is
    // connected and watched; -1 otherwise.
    pid_t SpawnConnected(const char* role, const std::vector<long>& args) {
        const pid_t client = Spawn(role, args);
        uint8_t announcement[256];
        if (client <= 0 || Receive(announcement) != 1) return -1;
        if (queues_.Connect(client) != 0 || queues_.Watch(client) != 0) return -1;
        return client;
    }
    bool Answer(pid_t client, const uint8_t* request, int32_t code) {
        std::vector<uint8_t> reply = vantor::qvx::MakeErrorReply(request, code);
        return queues_.Send(client, reply.data(), reply.size(), 0) == 0;
    }

private:
    ServerMessageQueues queues_;
};

// The first line of a file of /proc, read by its descriptor: a thread that
// has just ended fails the read, which a stream would throw from.
std::string ReadProcLine(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    close(fd);
    if (got <= 0) return {};
    std::string line(buffer, static_cast<size_t>(got));
    return line.substr(0, line.find('\n'));
}

// True while the thread of pid named name sleeps in a wait on its message
// queue (a poll of it beside a wake-up event, or a receive).
bool NamedThreadSleepsInQueue(pid_t pid, const std::string& name) {
    const std::optional<std::vector<kx_test::TaskThread>> named = kx_test::TaskThreadsNamed(name, pid);
    if (!named || named->empty()) return false;
    const std::string thread = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(named->front().tid);
    const std::string stat = ReadProcLine(thread + "/stat");
    const size_t close_paren = stat.rfind(')');
    const bool asleep =
        close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'S';
    const long number = std::strtol(ReadProcLine(thread + "/syscall").c_str(), nullptr, 10);
    bool in_queue = number == SYS_ppoll || number == SYS_mq_timedreceive;
#ifdef SYS_poll
    in_queue = in_queue || number == SYS_poll;
#endif
    return asleep && in_queue;
}

// Codes of the isolated runs.
enum Outcome {
    kPassed = 0,
    kNoService = 30,
    kNoClient,
    kUnexpectedRequest,
    kClientFailed,
    kNotHandedOver,
};

// A task that threads wait for, never answered, and another task whose done
// callback (on the session's receive thread) releases the first.
// args[0]: the number of waiting threads.
int RoleCallbackReleasesAWaitedTask(const std::vector<long>& args) {
    static DoubleTask tasks[2];  // static: a late answer may still reach them
    static kxQVXTaskHandle handles[2];
    static std::atomic<int32_t> released{1};
    for (int i = 0; i < 2; ++i) {
        tasks[i].Reset();
        if (vantor::qvx::QVXTask::StashOrSyncRun(&handles[i], &tasks[i], "Relayed") != 0) return 10;
    }
    auto releases_waited = [](kxQVXTaskHandle, int32_t, void*) { released = kxQVXReleaseTask(handles[0]); };
    if (kxQVXSetTaskDoneCb(handles[1], releases_waited, nullptr) != 0) return 11;
    kxQVXSchedParam param{};
    param.priority = 10;
    if (kxQVXSubmitTask(handles[0], &param) != 0) return 12;
    const auto count = static_cast<size_t>(args.at(0));
    std::vector<std::atomic<pid_t>> ids(count);
    std::vector<std::atomic<int32_t>> waited(count);
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < count; ++i) {
        waited[i] = 1;
        waiters.emplace_back([&, i] {
            ids[i] = qvx_test::CurrentThreadId();
            waited[i] = kxQVXWaitTaskDone(handles[0], 0);
        });
    }
    // Every waiter waits (one of them receiving for the session) before the
    // other task goes out.
    for (size_t i = 0; i < count; ++i) {
        if (!WaitUntil([&] { return ids[i].load() != 0; })) return 13;
        qvx_test::WaitUntilAsleepOr(ids[i], [&] { return waited[i].load() != 1; });
    }
    if (kxQVXSubmitTask(handles[1], &param) != 0) return 14;
    auto all_returned = [&] {
        if (released.load() == 1) return false;
        for (const auto& code : waited) {
            if (code.load() == 1) return false;
        }
        return true;
    };
    if (!WaitUntil(all_returned, std::chrono::seconds(10))) {
        fprintf(stderr, "release %d; the release from the callback or a wait never returned\n", released.load());
        std::_Exit(15);  // the receive thread is stuck: the session cannot close
    }
    for (std::thread& waiter : waiters) waiter.join();
    int failed = released.load() == 0 ? 0 : 16;
    for (const auto& code : waited) {
        if (code.load() != KX_QVX_ERR_TASK_FAILED) {
            fprintf(stderr, "a wait ended with %d\n", code.load());
            failed = 17;
        }
    }
    if (failed != 0) fprintf(stderr, "release %d\n", released.load());
    return failed;
}

// The waiting threads take the answers for the session while they wait; the
// release inside the callback waits for its own answer on the receive
// thread. Receiving passes to it, before that answer comes: the release
// returns, and every waiter ends at it as it would beside a release from
// any other thread.
TEST(RelayRelease, CallbackReleasesATaskThatThreadsWaitFor) {
    for (long waiters : {1L, 16L}) {
        ExpectIsolatedRunPasses([waiters] {
            HandService service;
            if (!service.Create()) return int{kNoService};
            const pid_t client = service.SpawnConnected("callback-releases-a-waited-task", {waiters});
            if (client < 0) return int{kNoClient};
            uint8_t requests[2][256];
            // The waited task is never answered; the other one is.
            for (auto& request : requests) {
                if (service.Receive(request) != kDoubleTypeId) return int{kUnexpectedRequest};
            }
            if (!service.Answer(client, requests[1], 0)) return int{kUnexpectedRequest};
            uint8_t release[256];
            if (service.Receive(release) != vantor::qvx::kReleaseTaskTypeId) return int{kUnexpectedRequest};
            // Before its answer comes, the receive thread, inside the
            // callback, has taken the queue over from the waiting thread.
            const bool handed_over =
                WaitUntil([&] { return NamedThreadSleepsInQueue(client, "Client-Recv"); }, std::chrono::seconds(5));
            if (!service.Answer(client, release, 0)) return int{kUnexpectedRequest};
            if (WaitChild(client) != 0) return int{kClientFailed};
            return handed_over ? int{kPassed} : int{kNotHandedOver};
        });
    }
}

// A task that counts how its objects come back (once per use, or a second
// time while in the pool) and its submissions of an object back in its
// pool; of type 29 the service gives it back after its response. Its op
// waits for its gate, when it has one.
inline constexpr int kCountedTypeId = 29;
inline constexpr int kCountedTasks = 4;

class HeldOp : public vantor::qvx::QVXOp {
public:
    int Infer() override {
        began = true;
        return gate == nullptr || gate->WaitOpen() ? 0 : -1;
    }
    const char* GetType() override { return "HeldOp"; }
    int64_t CheckBackend(vantor::qvx::BackendType type) override { return type == vantor::qvx::CPU ? 0 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {vantor::qvx::CPU}; }

    qvx_test::Gate* gate = nullptr;
    std::atomic<bool> began{false};
};

template <int TypeId>
class CountedTaskOf : public vantor::qvx::QVXTask {
public:
    int GetTypeId() override { return TypeId; }
    const char* GetType() override { return "CountedTask"; }
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (dispatched) return {};
        dispatched = true;
        op.SetTask(this);
        return {&op};
    }
    void Reset() override {
        dispatched = false;
        op.Reset();
        op.began = false;
        in_use = true;
        vantor::qvx::QVXTask::Reset();
    }
    void Free() override {
        (in_use.exchange(false) ? returns : second_returns).fetch_add(1);
        vantor::qvx::QVXTask::Free();
    }
    int32_t Submit() override {
        if (!in_use.load()) submitted_while_back.fetch_add(1);
        return vantor::qvx::QVXTask::Submit();
    }

    static inline std::atomic<int> returns{0};
    static inline std::atomic<int> second_returns{0};
    static inline std::atomic<int> submitted_while_back{0};
    std::atomic<bool> in_use{false};
    bool dispatched = false;
    HeldOp op;
};

using CountedTask = CountedTaskOf<kCountedTypeId>;

using CountedPool = vantor::qvx::MsgPoolSingle<CountedTask, kCountedTasks>;

// The request of a client that the service would take in.
std::vector<uint8_t> RequestOf(int32_t pid, uint64_t key, uint64_t task_id) {
    std::vector<uint8_t> request(vantor::qvx::kRelayRequestSize, 0);
    std::memcpy(request.data(), &kCountedTypeId, sizeof(kCountedTypeId));
    std::memcpy(request.data() + 4, &pid, sizeof(pid));
    std::memcpy(request.data() + 8, &key, sizeof(key));
    std::memcpy(request.data() + 72, &task_id, sizeof(task_id));
    return request;
}

// This process as the service, its receive threads started and its
// monitoring loop left to the case; false when it could not start.
bool StartServiceHere() {
    vantor::qvx::Configuration& config = vantor::qvx::Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    return vantor::qvx::ServiceSession::GetInstance().Init();
}

// A service whose client died with tasks running: the cleanup of the
// client cancels and waits for one of them while the others end and their
// response callbacks give them back. Each object goes back once, and the
// dead client is left without an entry. With args[0] set, one of the
// objects given back is taken meanwhile for a task of another client: the
// cleanup leaves that use alone.
int RoleServiceCleansUpBesideCallbacks(const std::vector<long>& args) {
    const bool reuse = !args.empty() && args[0] != 0;
    using namespace vantor::qvx;
    if (!StartServiceHere()) return 40;
    ServiceSession& session = ServiceSession::GetInstance();
    // A client the service took requests from; it has gone (no process of
    // this namespace has the number).
    const int32_t pid = 4000000;
    qvx_test::Gate gates[kCountedTasks];
    CountedTask* tasks[kCountedTasks];
    for (int i = 0; i < kCountedTasks; ++i) {
        tasks[i] = CountedPool::Alloc();
        if (tasks[i] == nullptr) return 41;
        tasks[i]->op.gate = &gates[i];
        tasks[i]->SetCallback(RspCallBackWithFree, &session);
        const std::vector<uint8_t> request = RequestOf(pid, static_cast<uint64_t>(i) + 1, 100 + i);
        tasks[i]->DeSerializeReq(request.data(), static_cast<int>(request.size()));
        tasks[i]->sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (tasks[i]->Register() != 0) return 42;
        if (tasks[i]->Submit() != 0) return 43;
    }
    for (CountedTask* task : tasks) {
        if (!WaitUntil([task] { return task->op.began.load(); })) return 44;
    }
    std::thread cleanup([pid] { ClientResourceManager::GetIns().ClearClientResource(pid); });
    // The cleanup waits for the task it cancelled; the others end meanwhile.
    int cancelled = -1;
    if (!WaitUntil([&] {
            for (int i = 0; i < kCountedTasks; ++i) {
                if (tasks[i]->IsCancelled()) cancelled = i;
            }
            return cancelled >= 0;
        })) {
        return 45;
    }
    for (int i = 0; i < kCountedTasks; ++i) {
        if (i != cancelled) gates[i].Open();
    }
    if (!WaitUntil([] { return CountedTask::returns.load() == kCountedTasks - 1; })) return 46;
    // Taken in for another client, as the receive threads do, while the
    // cleanup still waits.
    const int32_t other_pid = 4000001;
    qvx_test::Gate other_gate;
    CountedTask* other = nullptr;
    if (reuse) {
        other = CountedPool::Alloc();
        if (other == nullptr || other == tasks[cancelled]) return 50;
        other->op.gate = &other_gate;
        other->SetCallback(RspCallBackWithFree, &session);
        const std::vector<uint8_t> request = RequestOf(other_pid, 99, 200);
        other->DeSerializeReq(request.data(), static_cast<int>(request.size()));
        other->sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (other->Register() != 0) return 51;
        if (other->Submit() != 0) return 52;
        if (!WaitUntil([other] { return other->op.began.load(); })) return 53;
    }
    gates[cancelled].Open();
    cleanup.join();
    int failed = 0;
    if (reuse) {
        if (other->IsCancelled() || !other->in_use.load()) {
            fprintf(stderr, "the cleanup of the dead client ended another client's task\n");
            failed = 54;
        }
        other_gate.Open();
    }
    const int uses = reuse ? kCountedTasks + 1 : kCountedTasks;
    // Had the cancelled one outlasted the cleanup's bound, it is given back
    // by the service's loop once it has ended.
    if (!WaitUntil([uses] { return ReapLingeringTasks() == 0 && CountedTask::returns.load() == uses; })) {
        return 47;
    }
    if (reuse) ClientResourceManager::GetIns().ClearClientResource(other_pid);
    if (CountedTask::second_returns.load() != 0) {
        fprintf(stderr, "%d objects went back to their pool a second time\n", CountedTask::second_returns.load());
        failed = 48;
    }
    if (ClientResourceManager::GetIns().FindClientResource(pid, kRunningTask) != nullptr) {
        fprintf(stderr, "the dead client has a new entry\n");
        failed = 49;
    }
    return failed;
}

TEST(RelayRelease, DeadClientsCleanupLeavesWhatCallbacksGaveBack) {
    // Without and with an object taken for a new use during the cleanup.
    for (long reuse : {0L, 1L}) {
        SCOPED_TRACE(reuse);
        ExpectIsolatedRunPasses([reuse] {
            kx_test::ChildProcess service(Spawn("service-cleans-up-beside-callbacks", {reuse}));
            if (!service.Started()) return int{kNoService};
            return WaitChild(service.Release());
        });
    }
}

// Tasks that the service rebuilds from the requests of dying clients: one
// given back after its response, one kept until its release.
inline constexpr int kProbeFreedTypeId = 28;
inline constexpr int kProbeKeptTypeId = 46;
inline constexpr size_t kProbeTasks = 8;

using ProbeFreed = CountedTaskOf<kProbeFreedTypeId>;
using ProbeKept = CountedTaskOf<kProbeKeptTypeId>;
template <typename Task>
using ProbePool = vantor::qvx::MsgPoolSingle<Task, kProbeTasks>;

const bool probe_types_registered = [] {
    auto& factory = vantor::qvx::QVXTaskFactory::GetIns();
    factory.Register(kProbeFreedTypeId, [] { return static_cast<QVXBaseTask*>(ProbePool<ProbeFreed>::Alloc()); },
                     "ProbeFreed");
    factory.Register(kProbeKeptTypeId, [] { return static_cast<QVXBaseTask*>(ProbePool<ProbeKept>::Alloc()); },
                     "ProbeKept");
    return true;
}();

// A raw client: announces itself, sends one request of type args[0] with
// the task id args[1], and waits to be killed.
int RoleSendsOneRequest(const std::vector<long>& args) {
    vantor::qvx::ClientMessageQueues raw;
    if (raw.Create(getpid()) != 0 || raw.Connect() != 0) return 60;
    uint8_t message[vantor::qvx::kRelayRequestSize] = {};
    const int32_t announce = 1;
    const int32_t pid = getpid();
    std::memcpy(message, &announce, 4);
    std::memcpy(message + 4, &pid, 4);
    if (raw.Announce(message, sizeof(message)) != 0) return 61;
    const auto type_id = static_cast<int32_t>(args.at(0));
    const auto task_id = static_cast<uint64_t>(args.at(1));
    const uint64_t key = 1;
    std::memcpy(message, &type_id, 4);
    std::memcpy(message + 8, &key, 8);
    std::memcpy(message + 72, &task_id, 8);
    if (raw.Send(message, sizeof(message), 0) != 0) return 62;
    pause();
    return 0;
}

// The client that is to die at the step its request has reached in the
// service, and the number of clients that died there and were cleared.
struct DyingClient {
    const char* step = nullptr;
    // Held from the client's start until its pid is stored: the service's
    // real-time receive thread may take its request to the step before
    // the spawning thread runs again.
    std::mutex spawning;
    std::atomic<pid_t> pid{0};
    std::atomic<int> cleared{0};
    // Requests that came to the step from a client not due to die there.
    std::atomic<int> strangers{0};
};
DyingClient dying;

// On the service's receive thread, at dying.step of the dying client's
// request: the client is killed and the service's cleanup of it runs, as
// its monitoring loop would, before the request goes on. With several
// receive threads, another one's wait may tell the exit first and clear
// the client itself: the request goes on once its watch and its entry are
// gone, whichever thread took them.
void KillAtStep(const char* step, int32_t pid) {
    if (std::strcmp(step, dying.step) != 0) return;
    { std::lock_guard<std::mutex> spawned(dying.spawning); }
    if (pid != dying.pid.load()) {
        dying.strangers.fetch_add(1);
        return;
    }
    kx_test::KillChild(pid);
    vantor::qvx::ServiceSession& session = vantor::qvx::ServiceSession::GetInstance();
    auto cleared_elsewhere = [&session, pid] {
        return session.process_monitor_.CurrentWatch(pid) == 0 &&
               vantor::qvx::ClientResourceManager::GetIns().FindClientResource(pid, vantor::qvx::kRunningTask) ==
                   nullptr;
    };
    for (int pass = 0; pass < 20; ++pass) {
        if (cleared_elsewhere()) {
            dying.cleared.fetch_add(1);
            return;
        }
        const std::vector<int32_t> cleared = session.ClearExitedClients();
        if (std::find(cleared.begin(), cleared.end(), pid) != cleared.end()) {
            dying.cleared.fetch_add(1);
            return;
        }
    }
}

inline constexpr int kDyingClients = 3;

// A service whose clients die one after the other while it takes in their
// requests: args[0] names the step (0: taken in, 1: registered), args[1]
// the task type. No task object is submitted once it is back in its pool
// or goes back twice, every object is back once the requests settled, and
// no dead client is left an entry.
int RoleServiceWithDyingClients(const std::vector<long>& args) {
    using namespace vantor::qvx;
    if (!StartServiceHere()) return 40;
    dying.step = args.at(0) == 0 ? "taken in" : "registered";
    SetRequestStepHookForTest(KillAtStep);
    std::vector<pid_t> dead;
    for (int round = 0; round < kDyingClients; ++round) {
        pid_t client;
        {
            std::lock_guard<std::mutex> spawning(dying.spawning);
            client = Spawn("sends-one-request", {args.at(1), 100 + round});
            dying.pid = client;
        }
        if (client <= 0) return 41;
        dead.push_back(client);
        if (!WaitUntil([round] { return dying.cleared.load() == round + 1 || dying.strangers.load() != 0; }) ||
            dying.strangers.load() != 0) {
            fprintf(stderr, "client %d was not cleared at its step (%d requests of other clients came there)\n",
                    client, dying.strangers.load());
            return 42;
        }
    }
    SetRequestStepHookForTest(nullptr);
    auto settled = [] {
        return ReapLingeringTasks() == 0 && ProbePool<ProbeFreed>::GetIns().InUse() == 0 &&
               ProbePool<ProbeKept>::GetIns().InUse() == 0;
    };
    int failed = 0;
    if (!WaitUntil(settled, std::chrono::seconds(5))) {
        fprintf(stderr, "%zu and %zu task objects are still out of their pools\n",
                ProbePool<ProbeFreed>::GetIns().InUse(), ProbePool<ProbeKept>::GetIns().InUse());
        failed = 43;
    }
    const int submitted_back = ProbeFreed::submitted_while_back.load() + ProbeKept::submitted_while_back.load();
    if (submitted_back != 0) {
        fprintf(stderr, "%d task objects were submitted while back in their pool\n", submitted_back);
        failed = 44;
    }
    const int second = ProbeFreed::second_returns.load() + ProbeKept::second_returns.load();
    if (second != 0) {
        fprintf(stderr, "%d task objects went back to their pool a second time\n", second);
        failed = 45;
    }
    for (pid_t pid : dead) {
        if (ClientResourceManager::GetIns().FindClientResource(pid, kRunningTask) != nullptr) {
            fprintf(stderr, "dead client %d has an entry\n", pid);
            failed = 46;
        }
    }
    return failed;
}

struct DyingCase {
    const char* name;
    long step;  // 0: dies once its request is taken in, 1: once it is registered
    long type_id;
};

const DyingCase kDyingCases[] = {
    {"taken in, kept until released", 0, kProbeKeptTypeId},
    {"taken in, given back after its response", 0, kProbeFreedTypeId},
    {"registered, kept until released", 1, kProbeKeptTypeId},
    {"registered, given back after its response", 1, kProbeFreedTypeId},
};

// A client that dies after the service took in its request, before the
// request was registered (its entry is cleared before one is made for it)
// or before it was submitted (its cleanup releases the registered task).
TEST(RelayRelease, ClientsDyingWhileTheirRequestIsTakenInLeaveNothingBehind) {
    for (const DyingCase& dying_case : kDyingCases) {
        SCOPED_TRACE(dying_case.name);
        ExpectIsolatedRunPasses([&dying_case] {
            kx_test::ChildProcess service(
                Spawn("service-with-dying-clients", {dying_case.step, dying_case.type_id}));
            if (!service.Started()) return int{kNoService};
            return WaitChild(service.Release());
        });
    }
}

// What the child programs of the tests do, by role.
const ChildRole kRoles[] = {
    {"callback-releases-a-waited-task", RoleCallbackReleasesAWaitedTask, true},
    {"service-cleans-up-beside-callbacks", RoleServiceCleansUpBesideCallbacks, false},
    {"sends-one-request", RoleSendsOneRequest, false},
    {"service-with-dying-clients", RoleServiceWithDyingClients, false},
};

// A child program plays its role before any test runs.
class ChildRoles : public ::testing::Environment {
public:
    void SetUp() override { RunChildRole(kRoles, std::size(kRoles)); }
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles);

}  // namespace
