// The relay end to end through the states of its service and its clients: a
// service killed, with its queue locked by another process or its files
// kept by a child it forked; a client started before its service, or kept
// through a restart; tasks made ready before the service; releases from
// exit-time destructors; a record put in place by a hand; a start beside a
// process that keeps locking the queue; many round trips; a pid reused by a
// new client while its dead one's request is taken in. The service and the
// clients are this program again, in the roles the tests give them.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_run.h"
#include "kx_qvx.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/msg_pool.h"
#include "relay_test_tasks.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace relay_test;
using vantor::qvx::ClientMessageQueues;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::ServerMessageQueues;

constexpr int32_t kStartedInService = -1;
constexpr int32_t kCancelledInService = -2;

// Runs in the service until its task is cancelled (30 s at most), and marks
// in the shared body that it started, and that it was cancelled.
class MarkingOp : public DoubleOp {
public:
    int Infer() override {
        std::atomic_ref<int32_t>(body->output).store(kStartedInService);
        if (!WaitUntil([this] { return task_->IsCancelled(); }, std::chrono::seconds(30))) return KX_QVX_ERR_TASK_FAILED;
        std::atomic_ref<int32_t>(body->output).store(kCancelledInService);
        return 0;
    }
};

using MarkingTask = DoubleTaskWithOp<MarkingOp>;
constexpr int kMarkingTypeId = 57;  // kept after its answer

const bool registered = [] {
    RegisterPooled<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");
    RegisterPooled<DoubleTask, 64>(kFreedTypeId, "FreedTask");
    RegisterPooled<MarkingTask, 8>(kMarkingTypeId, "MarkingTask");
    return true;
}();

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Prepare(DoubleTask& task, int type_id, int32_t input) {
    task.Reset();
    task.type_id = type_id;
    task.input = input;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
}

// Runs a task through the relay; its error code, or -1 when the client's
// own wait of wait_ms ran out.
int32_t RunRelayed(DoubleTask& task, int type_id, int32_t input = 0, int32_t wait_ms = 15000) {
    Prepare(task, type_id, input);
    if (task.CheckStatusAndUpdateSubmit() != 0) return -1;
    task.Submit();
    int32_t ret = task.Wait(wait_ms);
    return ret == KX_QVX_ERR_TASK_TIMEOUT && task.status_ < vantor::qvx::done ? -1 : ret;
}

bool WriteAll(int fd, const void* data, size_t len) { return write(fd, data, len) == static_cast<ssize_t>(len); }

struct Pipe {
    Pipe() {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    void CloseRead() { close(std::exchange(fds[0], -1)); }
    void CloseWrite() { close(std::exchange(fds[1], -1)); }
    int read_end() const { return fds[0]; }
    int write_end() const { return fds[1]; }
    int fds[2];
};

// A task's result and how long it took, as a client role reports it.
struct Timed {
    int32_t result;
    int32_t ms;
};

Timed TimedTask(int32_t wait_ms) {
    DoubleTask task;
    const int64_t start = NowMs();
    const int32_t result = RunRelayed(task, kFreedTypeId, 3, wait_ms);
    return {result, static_cast<int32_t>(NowMs() - start)};
}

int OpenDescriptors(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

long StatusField(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, len, field) == 0) return std::strtol(line.c_str() + len + 1, nullptr, 10);
    }
    return -1;
}

// ---- Roles -------------------------------------------------------------

// The service with args[0] receive threads.
int RoleService(const std::vector<long>& args) {
    vantor::qvx::Configuration::GetInstance().server_session_recv_thread_num_ =
        static_cast<int32_t>(args.empty() ? 1 : args.at(0));
    if (vantor::qvx::ServiceInit()) return 0;
    // What failed is written by the log's thread: out before the role ends.
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return 3;
}

// At the first request taken in, the service forks a child that keeps a
// copy of every descriptor the service has open until the end of file of
// args[0] (a pipe the test holds): as a plug-in or a task of the service
// may fork a helper that outlives it.
int keeper_fd = -1;

void ForkAKeeper(const char* step, int32_t) {
    static std::atomic<bool> forked{false};
    if (std::strcmp(step, "taken in") != 0 || forked.exchange(true)) return;
    if (fork() != 0) return;
    char byte;
    while (read(keeper_fd, &byte, 1) > 0) {
    }
    _exit(0);
}

int RoleKeeperService(const std::vector<long>& args) {
    keeper_fd = static_cast<int>(args.at(0));
    vantor::qvx::SetRequestStepHookForTest(ForkAKeeper);
    return vantor::qvx::ServiceInit() ? 0 : 3;
}

// Served once, says so on args[0], waits for a byte on args[1], then runs
// one task and reports its result and time on args[0].
int RoleServedThenOneMore(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    const int to_child = static_cast<int>(args.at(1));
    DoubleTask task;
    if (RunRelayed(task, kFreedTypeId, 5) != 0 || task.output != 10) return 20;
    char byte = 'a';
    if (!WriteAll(to_parent, &byte, 1) || read(to_child, &byte, 1) != 1) return 21;
    const Timed timed = TimedTask(10000);
    return WriteAll(to_parent, &timed, sizeof(timed)) ? 0 : 22;
}

// One task, its result and time reported on args[0].
int RoleOneTask(const std::vector<long>& args) {
    const Timed timed = TimedTask(10000);
    return WriteAll(static_cast<int>(args.at(0)), &timed, sizeof(timed)) ? 0 : 22;
}

// A task made ready while no service runs (its id drawn then), kept; once
// the parent says a service runs (args[1]), a fresh task is run until the
// service takes it, then the prepared one. Both run until cancelled. The
// release of the prepared task must cancel it, not the fresh one.
int RolePreparedBeforeTheService(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    const int to_child = static_cast<int>(args.at(1));
    MarkingTask prepared;
    Prepare(prepared, kMarkingTypeId, 1);
    const uint64_t prepared_id = prepared.task_id_;
    char byte = 'p';
    if (!WriteAll(to_parent, &byte, 1) || read(to_child, &byte, 1) != 1) return 30;
    MarkingTask fresh;
    // Each try fails at once until a look finds the service.
    const bool taken = WaitUntil([&] {
        Prepare(fresh, kMarkingTypeId, 2);
        if (fresh.CheckStatusAndUpdateSubmit() != 0) return false;
        fresh.Submit();
        return fresh.Wait(200) == KX_QVX_ERR_TASK_TIMEOUT;
    });
    if (!taken) return 31;
    if (prepared.CheckStatusAndUpdateSubmit() != 0) return 32;
    prepared.Submit();
    if (prepared.Wait(200) != KX_QVX_ERR_TASK_TIMEOUT) return 33;
    fprintf(stderr, "prepared task id %llu (drawn as %llu), fresh task id %llu\n",
            static_cast<unsigned long long>(prepared.task_id_), static_cast<unsigned long long>(prepared_id),
            static_cast<unsigned long long>(fresh.task_id_));
    auto mark = [](MarkingTask& task) {
        return std::atomic_ref<int32_t>(reinterpret_cast<Body*>(task.req_buf_.virt_addr)->output).load();
    };
    if (!WaitUntil([&] { return mark(prepared) == kStartedInService && mark(fresh) == kStartedInService; })) {
        return 34;
    }
    const int32_t released = vantor::qvx::ReleaseTask(&prepared);
    WaitUntil([&] { return mark(prepared) == kCancelledInService || mark(fresh) == kCancelledInService; },
              std::chrono::seconds(5));
    const int32_t prepared_mark = mark(prepared);
    const int32_t fresh_mark = mark(fresh);
    fprintf(stderr, "release of the prepared task: %d; marks: prepared %d, fresh %d\n", released, prepared_mark,
            fresh_mark);
    vantor::qvx::ReleaseTask(&fresh);
    if (fresh_mark == kCancelledInService) return 35;
    if (prepared_mark != kCancelledInService) return 36;
    return prepared.task_id_ == fresh.task_id_ ? 37 : 0;
}

// Tasks without a service for args[0] ms: each fails at once with
// KX_QVX_ERR_INIT_FAILED, the session looking for a service at most once a
// period. Each failure writes a line of the log: a task every millisecond
// keeps them to a few thousand. Counts go to the standard error.
int RoleNoServiceSpell(const std::vector<long>& args) {
    DoubleTask task;
    // The first waits for a service (the session's construction).
    if (RunRelayed(task, kFreedTypeId) != KX_QVX_ERR_INIT_FAILED) return 40;
    const uint64_t looks_before = vantor::qvx::ServiceLooksForTest();
    const int64_t start = NowMs();
    long tasks = 0;
    while (NowMs() - start < args.at(0)) {
        if (RunRelayed(task, kFreedTypeId) != KX_QVX_ERR_INIT_FAILED) return 41;
        ++tasks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint64_t looks = vantor::qvx::ServiceLooksForTest() - looks_before;
    fprintf(stderr, "no-service spell: %ld tasks in %lld ms, %llu looks, %ld threads\n", tasks,
            static_cast<long long>(NowMs() - start), static_cast<unsigned long long>(looks),
            StatusField(getpid(), "Threads:"));
    return looks <= static_cast<uint64_t>(args.at(0) / vantor::qvx::kServiceLookPeriodMs + 1) ? 0 : 42;
}

// Runs a task every millisecond (each waiting up to wait_ms) until one is
// served, 30 s at most: the steady-clock nanosecond of that answer, 0 when
// none was.
int64_t ServedAtNs(DoubleTask& task, int32_t wait_ms) {
    int64_t served_ns = 0;
    WaitUntil(
        [&] {
            if (RunRelayed(task, kFreedTypeId, 4, wait_ms) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return false;
            }
            served_ns = NowNs();
            return true;
        },
        std::chrono::seconds(30));
    return served_ns;
}

// Started before its service: its first task fails, it says so on args[0],
// then runs a task every millisecond until one is served, and reports the
// steady-clock nanosecond of that answer.
int RoleFirstServed(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    DoubleTask task;
    if (RunRelayed(task, kFreedTypeId) != KX_QVX_ERR_INIT_FAILED) return 50;
    char byte = 'f';
    if (!WriteAll(to_parent, &byte, 1)) return 51;
    const int64_t served_ns = ServedAtNs(task, 15000);
    if (served_ns == 0) return 52;
    return WriteAll(to_parent, &served_ns, sizeof(served_ns)) ? 0 : 53;
}

// args[0] round trips, each released; samples of its own descriptors and
// resident memory after a tenth of them and at the end, on args[1], each
// answered by the parent on args[2] before it goes on.
struct Sample {
    int64_t trips;
    int32_t fds;
    int32_t threads;
    int64_t rss_kb;
};

int RoleManyRoundTrips(const std::vector<long>& args) {
    const long count = args.at(0);
    const int to_parent = static_cast<int>(args.at(1));
    const int to_child = static_cast<int>(args.at(2));
    DoubleTask task;
    for (long trip = 1; trip <= count; ++trip) {
        const auto input = static_cast<int32_t>(trip % 1000);
        if (RunRelayed(task, kDoubleTypeId, input) != 0 || task.output != 2 * input) {
            fprintf(stderr, "round trip %ld failed\n", trip);
            return 60;
        }
        if (vantor::qvx::ReleaseTask(&task) != 0) return 61;
        if (trip == count / 10 || trip == count) {
            const Sample sample{trip, OpenDescriptors(getpid()), static_cast<int32_t>(StatusField(getpid(), "Threads:")),
                                StatusField(getpid(), "VmRSS:")};
            char ack;
            if (!WriteAll(to_parent, &sample, sizeof(sample)) || read(to_child, &ack, 1) != 1) return 62;
        }
    }
    return 0;
}

// ---- Roles of the isolated runs ------------------------------------------

constexpr const char* kSecondHeld = "/tmp/relay_second_held";
// Written once the held request goes on: 'c' when its client was cleared
// meanwhile, 'n' when the wait for that ran out.
constexpr const char* kSecondGoesOn = "/tmp/relay_second_goes_on";


// The second request taken in is held, after its mark, until its client
// has gone and the service's monitor has cleared what it left.
void HoldSecondUntilItsClientIsCleared(const char* step, int32_t pid) {
    static std::atomic<int> taken{0};
    if (std::strcmp(step, "taken in") != 0 || taken.fetch_add(1) != 1) return;
    std::ofstream(kSecondHeld).put('h');
    const bool cleared = WaitUntil([pid] {
        return ProcessGone(pid) &&
               vantor::qvx::ClientResourceManager::GetIns().FindClientResource(pid, vantor::qvx::kRunningTask) ==
                   nullptr;
    });
    // The cleanup forgets the client in the same locked step, before it
    // detaches its resources.
    std::ofstream(kSecondGoesOn).put(cleared ? 'c' : 'n');
}

int RoleClearingHoldingService(const std::vector<long>&) {
    vantor::qvx::SetRequestStepHookForTest(HoldSecondUntilItsClientIsCleared);
    return vantor::qvx::ServiceInit() ? 0 : 3;
}

// One round trip (kept), a second task submitted; once the service holds
// it, death by SIGKILL.
int RoleDiesWhileTakenIn(const std::vector<long>&) {
    DoubleTask first;
    if (RunRelayed(first, kDoubleTypeId, 3) != 0) return 70;
    DoubleTask second;
    Prepare(second, kDoubleTypeId, 4);
    if (second.CheckStatusAndUpdateSubmit() != 0) return 71;
    second.Submit();
    if (!WaitUntil([] { return access(kSecondHeld, F_OK) == 0; })) return 72;
    kill(getpid(), SIGKILL);
    return 73;
}

// args[0] round trips; 0 when each is served.
int RoleClient(const std::vector<long>& args) {
    DoubleTask task;
    for (long trip = 0; trip < args.at(0); ++trip) {
        const int32_t ret = RunRelayed(task, kDoubleTypeId, static_cast<int32_t>(trip) + 20);
        if (ret != 0 || task.output != 2 * (static_cast<int32_t>(trip) + 20)) {
            fprintf(stderr, "pid %d: round trip %ld ended with %d\n", getpid(), trip, ret);
            return 80;
        }
        vantor::qvx::ReleaseTask(&task);
    }
    return 0;
}

// A task released from a destructor at the end of a thread (a thread_local
// object made before the thread's first release) or of the process (an
// atexit handler registered after it): as a user's per-thread or global
// holder of tasks gives them back. args[0]: 0 for the thread, 1 for the
// process.
DoubleTask kept_at_exit;

void ReleaseTheKeptTask() {
    const int32_t ret = vantor::qvx::ReleaseTask(&kept_at_exit);
    fprintf(stderr, "release at exit: %d\n", ret);
}

int RoleReleaseAtTheEnd(const std::vector<long>& args) {
    struct Releaser {
        DoubleTask* task = nullptr;
        ~Releaser() {
            if (task != nullptr) {
                const int32_t ret = vantor::qvx::ReleaseTask(task);
                fprintf(stderr, "release at thread exit: %d\n", ret);
            }
        }
    };
    auto run = [](bool at_thread_exit) {
        thread_local Releaser releaser;
        DoubleTask first;
        if (RunRelayed(first, kDoubleTypeId, 1) != 0) return 90;
        if (vantor::qvx::ReleaseTask(&first) != 0) return 91;
        if (RunRelayed(kept_at_exit, kDoubleTypeId, 2) != 0) return 92;
        if (at_thread_exit) {
            releaser.task = &kept_at_exit;
        } else {
            std::atexit(ReleaseTheKeptTask);
        }
        return 0;
    };
    if (args.at(0) == 0) {
        int code = 0;
        std::thread([&] { code = run(true); }).join();
        return code;
    }
    const int code = run(false);
    if (code != 0) return code;
    std::exit(0);
}

// Served, says so on args[0], then runs a task every millisecond: once one
// fails (its service went) it says so, and once one is served again it
// reports the steady-clock nanosecond of that answer.
int RoleServedAcrossARestart(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    DoubleTask task;
    if (RunRelayed(task, kFreedTypeId, 4) != 0) return 95;
    char byte = 'a';
    if (!WriteAll(to_parent, &byte, 1)) return 96;
    if (!WaitUntil([&] { return RunRelayed(task, kFreedTypeId, 4, 2000) != 0; })) return 97;
    byte = 'g';
    if (!WriteAll(to_parent, &byte, 1)) return 98;
    const int64_t served_ns = ServedAtNs(task, 2000);
    if (served_ns == 0) return 99;
    return WriteAll(to_parent, &served_ns, sizeof(served_ns)) ? 0 : 100;
}

// args[0] round trips, each released; 0 when each is served right.
int RoleRoundTrips(const std::vector<long>& args) {
    DoubleTask task;
    for (long trip = 1; trip <= args.at(0); ++trip) {
        const auto input = static_cast<int32_t>(trip % 1000);
        // Every other one is given back by the service after its answer.
        const bool kept = trip % 2 == 0;
        const int32_t ret = RunRelayed(task, kept ? kDoubleTypeId : kFreedTypeId, input);
        if (ret != 0 || task.output != 2 * input) {
            fprintf(stderr, "pid %d: round trip %ld ended with %d\n", getpid(), trip, ret);
            return 60;
        }
        if (kept && vantor::qvx::ReleaseTask(&task) != 0) return 61;
    }
    return 0;
}

const ChildRole kRoles[] = {
    {"round-trips", RoleRoundTrips, true},
    {"release-at-the-end", RoleReleaseAtTheEnd, true},
    {"served-across-a-restart", RoleServedAcrossARestart, true},
    {"service", RoleService, false},
    {"keeper-service", RoleKeeperService, false},
    {"served-then-one-more", RoleServedThenOneMore, true},
    {"one-task", RoleOneTask, true},
    {"prepared-before-the-service", RolePreparedBeforeTheService, true},
    {"no-service-spell", RoleNoServiceSpell, true},
    {"first-served", RoleFirstServed, true},
    {"many-round-trips", RoleManyRoundTrips, true},
    {"clearing-holding-service", RoleClearingHoldingService, false},
    {"dies-while-taken-in", RoleDiesWhileTakenIn, true},
    {"client", RoleClient, true},
};

const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

// ---- Tests ----------------------------------------------------------------


// The milliseconds from serving_ns to the first served task that the client
// reports on from_client; none when no report came (said as a failure).
std::optional<int64_t> FirstServedDelayMs(int from_client, const kx_test::ChildProcess& client, int64_t serving_ns) {
    int64_t served_ns = 0;
    const ::testing::AssertionResult told = kx_test::ReadFromChild(
        from_client, &served_ns, sizeof(served_ns), client.pid(), "the client", std::chrono::seconds(40));
    EXPECT_TRUE(told);
    if (!told) return std::nullopt;
    return (served_ns - serving_ns) / 1000000;
}

class RelaySessionLifecycle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RemoveFixedNames()); }
    void TearDown() override {
        service_.Kill();
        WaitUntil([] { return RemoveFixedNames(); });
    }
    void StartService(const std::string& role = "service", const std::vector<long>& args = {1}) {
        service_ = kx_test::ChildProcess(Spawn(role, args));
        ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    }
    kx_test::ChildProcess service_;
};

// Another process opens the service's queue (any client's user can: it is
// the group's) and waits for its lock; the service is killed and that
// process gets the lock. A connected client must take the service for gone:
// its queue is no longer held by it.
TEST_F(RelaySessionLifecycle, ADeadServicesQueueLockedByAnotherProcessIsNotTakenForALiveService) {
    for (const bool waits_before_the_kill : {true, false}) {
        SCOPED_TRACE(waits_before_the_kill ? "lock waited for before the kill" : "lock taken after the kill");
        StartService();
        ASSERT_FALSE(HasFatalFailure());
        ClientMessageQueues raw;
        ASSERT_EQ(raw.Create(getpid()), 0);
        ASSERT_EQ(raw.ConnectOnce(), 0);
        ASSERT_TRUE(raw.ServiceUnchanged());
        Pipe ready;
        Pipe go;
        const std::string name = ServerMessageQueues::GetPidFile();
        kx_test::ChildProcess holder;
        ASSERT_TRUE(holder.Fork([&] {
            const mqd_t queue = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK);
            if (queue == static_cast<mqd_t>(-1)) return 1;
            char byte = 'o';
            if (write(ready.write_end(), &byte, 1) != 1) return 2;
            if (!waits_before_the_kill && read(go.read_end(), &byte, 1) != 1) return 3;
            if (flock(queue, LOCK_EX) != 0) return 4;
            byte = 'l';
            if (write(ready.write_end(), &byte, 1) != 1) return 5;
            pause();
            return 0;
        }));
        ready.CloseWrite();
        char byte = 0;
        ASSERT_TRUE(kx_test::ReadFromChild(ready.read_end(), &byte, 1, holder.pid(), "the holder"));
        service_.Kill();
        if (!waits_before_the_kill) {
            ASSERT_EQ(write(go.write_end(), "g", 1), 1);
        }
        ASSERT_TRUE(kx_test::ReadFromChild(ready.read_end(), &byte, 1, holder.pid(), "the holder"))
            << "the holder did not get the lock";
        EXPECT_EQ(byte, 'l');
        EXPECT_FALSE(raw.ServiceUnchanged()) << "a killed service, whose queue another process locked, is taken for "
                                                "one that runs";
        raw.DisConnect();
        holder.Kill();
        ASSERT_TRUE(RemoveFixedNames());
    }
}

// The same seen by a relay client: its next task after its service was
// killed fails within a second or two, with and without another process
// holding the dead service's queue locked, and with a child the service
// forked still holding every descriptor the service had.
TEST_F(RelaySessionLifecycle, AConnectedClientsTaskFailsSoonAfterItsServiceIsKilled) {
    enum class Holder { kNone, kQueueLocker, kForkedChild };
    for (const Holder holder_kind : {Holder::kNone, Holder::kQueueLocker, Holder::kForkedChild}) {
        SCOPED_TRACE(holder_kind == Holder::kNone          ? "nothing holds the dead service's files"
                     : holder_kind == Holder::kQueueLocker ? "another process locked the dead service's queue"
                                                           : "a child the service forked keeps its descriptors");
        int keeper[2];
        ASSERT_EQ(pipe2(keeper, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(keeper[0], F_SETFD, 0), 0);
        if (holder_kind == Holder::kForkedChild) {
            StartService("keeper-service", {keeper[0]});
        } else {
            StartService();
        }
        close(keeper[0]);
        ASSERT_FALSE(HasFatalFailure());
        Pipe to_parent;
        Pipe to_child;
        kx_test::ChildProcess client(Spawn("served-then-one-more", {to_parent.write_end(), to_child.read_end()}));
        to_parent.CloseWrite();
        char byte = 0;
        ASSERT_TRUE(kx_test::ReadFromChild(to_parent.read_end(), &byte, 1, client.pid(), "the client"))
            << "the client was not served at first";
        kx_test::ChildProcess holder;
        Pipe ready;
        const std::string name = ServerMessageQueues::GetPidFile();
        if (holder_kind == Holder::kQueueLocker) {
            ASSERT_TRUE(holder.Fork([&] {
                const mqd_t queue = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK);
                if (queue == static_cast<mqd_t>(-1)) return 1;
                char opened = 'o';
                if (write(ready.write_end(), &opened, 1) != 1) return 2;
                if (flock(queue, LOCK_EX) != 0) return 4;
                pause();
                return 0;
            }));
            ready.CloseWrite();
            ASSERT_TRUE(kx_test::ReadFromChild(ready.read_end(), &byte, 1, holder.pid(), "the holder"));
        }
        service_.Kill();
        ASSERT_EQ(write(to_child.write_end(), "k", 1), 1);
        Timed timed{};
        ASSERT_TRUE(kx_test::ReadFromChild(to_parent.read_end(), &timed, sizeof(timed), client.pid(), "the client",
                                           std::chrono::seconds(30)));
        EXPECT_NE(timed.result, 0);
        EXPECT_LT(timed.ms, 2000) << "the connected client's task after the kill took " << timed.ms
                                  << " ms and ended with " << timed.result;
        EXPECT_EQ(client.WaitExit(), 0);
        // A client started now, with the dead service's files as they are.
        Pipe report;
        kx_test::ChildProcess late(Spawn("one-task", {report.write_end()}));
        report.CloseWrite();
        Timed late_timed{};
        ASSERT_TRUE(kx_test::ReadFromChild(report.read_end(), &late_timed, sizeof(late_timed), late.pid(),
                                           "the late client", std::chrono::seconds(30)));
        EXPECT_EQ(late_timed.result, KX_QVX_ERR_INIT_FAILED);
        EXPECT_LT(late_timed.ms, 4000) << "a new client's first task took " << late_timed.ms << " ms and ended with "
                                       << late_timed.result;
        EXPECT_EQ(late.WaitExit(), 0);
        holder.Kill();
        close(keeper[1]);
        EXPECT_TRUE(WaitUntil([] { return RemoveFixedNames(); })) << "the dead service's lock is still held";
    }
}

// A process that tries to make a live service look dead: the queue's lock
// cannot be had beside the service, so a connected client keeps it; a
// plain queue put at the service queue's name is no service.
TEST_F(RelaySessionLifecycle, NothingDoneToTheQueueOfALiveServiceMakesItLookDeadExceptItsReplacement) {
    StartService();
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.ConnectOnce(), 0);
    const std::string name = ServerMessageQueues::GetPidFile();
    const mqd_t other = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_NE(other, static_cast<mqd_t>(-1));
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(raw.ServiceUnchanged());
    mq_close(other);
    // Replaced by a plain queue of this process, locked as a service's.
    ASSERT_EQ(mq_unlink(name.c_str()), 0);
    mq_attr attr{};
    attr.mq_maxmsg = 8;
    attr.mq_msgsize = vantor::qvx::kRelayMsgSize;
    const mqd_t fake = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660, &attr);
    ASSERT_NE(fake, static_cast<mqd_t>(-1));
    ASSERT_EQ(flock(fake, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(raw.ServiceUnchanged());
    raw.CloseServiceQueue();
    EXPECT_NE(raw.ConnectOnce(), 0) << "a client connected to a queue that the running service's record does not name";
    raw.DisConnect();
    mq_close(fake);
    mq_unlink(name.c_str());
}

// Tasks made ready before the service ran (their ids drawn then) and
// submitted once it runs, beside a task made after: each release must end
// its own task in the service.
TEST_F(RelaySessionLifecycle, ATaskMadeReadyBeforeTheServiceRanIsReleasedAsItself) {
    Pipe to_parent;
    Pipe to_child;
    kx_test::ChildProcess client(Spawn("prepared-before-the-service", {to_parent.write_end(), to_child.read_end()}));
    to_parent.CloseWrite();
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent.read_end(), &byte, 1, client.pid(), "the client"));
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(write(to_child.write_end(), "g", 1), 1);
    const int code = client.WaitExit(std::chrono::seconds(60));
    EXPECT_EQ(code, 0) << (code == 35   ? "the release of the prepared task cancelled the fresh one"
                           : code == 37 ? "the prepared task and the fresh one share a task id"
                                        : "see the client's output");
}

// A client with no service: its tasks fail at once and it looks for a
// service at most once a period (counts in its output).
TEST_F(RelaySessionLifecycle, AClientWithoutAServiceLooksAtMostOnceAPeriod) {
    EXPECT_EQ(WaitChild(Spawn("no-service-spell", {3000}), std::chrono::seconds(60)), 0);
}

// The delay from a service's start (it serves) to the first task served
// of a client that keeps running tasks without one: within a look period
// and a little.
TEST_F(RelaySessionLifecycle, TheFirstTaskOfAClientStartedBeforeItsServiceIsServedWithinALookPeriod) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Pipe to_parent;
        kx_test::ChildProcess client(Spawn("first-served", {to_parent.write_end()}));
        to_parent.CloseWrite();
        char byte = 0;
        ASSERT_TRUE(kx_test::ReadFromChild(to_parent.read_end(), &byte, 1, client.pid(), "the client"));
        // Started at a point of the client's look period given by the round.
        std::this_thread::sleep_for(std::chrono::milliseconds(170 * round));
        StartService();
        ASSERT_FALSE(HasFatalFailure());
        const std::optional<int64_t> delay = FirstServedDelayMs(to_parent.read_end(), client, NowNs());
        ASSERT_TRUE(delay.has_value());
        const int64_t delay_ms = *delay;
        printf("first task served %lld ms after the service served\n", static_cast<long long>(delay_ms));
        EXPECT_LT(delay_ms, static_cast<int64_t>(vantor::qvx::kServiceLookPeriodMs) + 300);
        EXPECT_EQ(client.WaitExit(), 0);
        service_.Kill();
        ASSERT_TRUE(RemoveFixedNames());
    }
}

// A task released from a thread_local destructor at the end of a thread,
// or from an atexit handler: the release works (its message's storage,
// kept by the thread, is gone by then) and the client ends cleanly.
TEST_F(RelaySessionLifecycle, ATaskReleasedFromADestructorAtTheEndOfAThreadOrOfTheProcessIsReleasedCleanly) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    for (const long at_process_exit : {0L, 1L}) {
        SCOPED_TRACE(at_process_exit != 0 ? "atexit handler" : "thread_local destructor");
        EXPECT_EQ(WaitChild(Spawn("release-at-the-end", {at_process_exit}), std::chrono::seconds(60)), 0);
    }
}

// The delay from a restarted service's start to the first task served of a
// client that kept running tasks through the restart.
TEST_F(RelaySessionLifecycle, TheFirstTaskOfAClientAfterItsServiceRestartedIsServedSoon) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    Pipe to_parent;
    kx_test::ChildProcess client(Spawn("served-across-a-restart", {to_parent.write_end()}));
    to_parent.CloseWrite();
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent.read_end(), &byte, 1, client.pid(), "the client"));
    service_.Kill();
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent.read_end(), &byte, 1, client.pid(), "the client"));
    ASSERT_TRUE(WaitUntil([] { return RemoveFixedNames(); }));
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    const std::optional<int64_t> delay = FirstServedDelayMs(to_parent.read_end(), client, NowNs());
    ASSERT_TRUE(delay.has_value());
    const int64_t delay_ms = *delay;
    printf("first task served %lld ms after the restarted service served\n", static_cast<long long>(delay_ms));
    EXPECT_LT(delay_ms, static_cast<int64_t>(vantor::qvx::kServiceLookPeriodMs) + 500);
    EXPECT_EQ(client.WaitExit(), 0);
}

// Several clients at once against one and several receive threads.
TEST_F(RelaySessionLifecycle, SeveralClientsAreServedByOneAndBySeveralReceiveThreads) {
    for (const long receivers : {1L, 3L}) {
        SCOPED_TRACE(receivers);
        StartService("service", {receivers});
        ASSERT_FALSE(HasFatalFailure());
        std::vector<pid_t> clients;
        for (int i = 0; i < 4; ++i) clients.push_back(Spawn("round-trips", {2000}));
        for (pid_t client : clients) EXPECT_EQ(WaitChild(client, std::chrono::seconds(300)), 0);
        service_.Kill();
        ASSERT_TRUE(RemoveFixedNames());
    }
}

// A start record put in place by a hand and held, naming another queue,
// while the service runs: the service writes its own again, and its
// connected clients go on (what is done to the record alone never makes
// the service look gone).
TEST_F(RelaySessionLifecycle, AHeldRecordNamingAnotherQueueDoesNotMakeALiveServiceLookGone) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.ConnectOnce(), 0);
    const std::string path = ServerMessageQueues::GetStartRecord();
    uint64_t content[5] = {};
    {
        const int genuine = open(path.c_str(), O_RDONLY);
        ASSERT_GE(genuine, 0);
        ASSERT_EQ(pread(genuine, content, sizeof(content), 0), static_cast<ssize_t>(sizeof(content)));
        close(genuine);
    }
    content[1] += 1000;  // another queue's inode
    const std::string made = path + ".hand";
    const int hand = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(hand, 0);
    ASSERT_EQ(pwrite(hand, content, sizeof(content), 0), static_cast<ssize_t>(sizeof(content)));
    ASSERT_EQ(flock(hand, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(rename(made.c_str(), path.c_str()), 0);
    EXPECT_TRUE(raw.ServiceUnchanged()) << "a live service is taken for gone while a hand's record names another queue";
    close(hand);
    raw.DisConnect();
}

// A process that keeps opening the service queue's name and taking its
// lock shared for a moment (any user of the service's group can open it),
// while services start one after the other: each start must succeed.
TEST_F(RelaySessionLifecycle, AServiceStartsBesideAProcessThatKeepsLockingItsQueue) {
    const std::string name = ServerMessageQueues::GetPidFile();
    kx_test::ChildProcess locker;
    ASSERT_TRUE(locker.Fork([&] {
        for (;;) {
            const mqd_t queue = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK);
            if (queue == static_cast<mqd_t>(-1)) continue;
            flock(queue, LOCK_SH | LOCK_NB);
            mq_close(queue);
        }
        return 0;
    }));
    int failed = 0;
    constexpr int kStarts = 100;
    for (int start = 0; start < kStarts; ++start) {
        kx_test::ChildProcess service(Spawn("service", {1}));
        const bool up = WaitUntil([&] { return ServerMessageQueues::Serving() || !service.Running(); }) &&
                        service.Running();
        if (!up) {
            ++failed;
            const std::optional<int> status = service.Wait();
            printf("start %d failed: %s\n", start, status ? kx_test::StatusText(*status).c_str() : "hung");
        }
        service.Kill();
        WaitUntil([] { return RemoveFixedNames(); });
    }
    locker.Kill();
    EXPECT_EQ(failed, 0) << failed << " of " << kStarts << " starts failed beside a process that locks the queue";
}

// Round trips in one client process: after a tenth of them, neither side's
// descriptors nor threads grow, nor its resident memory by more than a
// little.
TEST_F(RelaySessionLifecycle, ManyRoundTripsGrowNothingOnEitherSide) {
    constexpr long count = 10000;
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    Pipe to_parent;
    Pipe to_child;
    kx_test::ChildProcess client(
        Spawn("many-round-trips", {count, to_parent.write_end(), to_child.read_end()}));
    to_parent.CloseWrite();
    Sample samples[2]{};
    int service_fds[2]{};
    long service_rss[2]{};
    long service_threads[2]{};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(kx_test::ReadFromChild(to_parent.read_end(), &samples[i], sizeof(Sample), client.pid(),
                                           "the client", std::chrono::hours(2)));
        service_fds[i] = OpenDescriptors(service_.pid());
        service_rss[i] = StatusField(service_.pid(), "VmRSS:");
        service_threads[i] = StatusField(service_.pid(), "Threads:");
        ASSERT_EQ(write(to_child.write_end(), "s", 1), 1);
        printf("after %lld trips: client %d fds, %d threads, %lld kB; service %d fds, %ld threads, %ld kB\n",
               static_cast<long long>(samples[i].trips), samples[i].fds, samples[i].threads,
               static_cast<long long>(samples[i].rss_kb), service_fds[i], service_threads[i], service_rss[i]);
    }
    EXPECT_EQ(client.WaitExit(std::chrono::hours(2)), 0);
    EXPECT_EQ(samples[1].fds, samples[0].fds);
    EXPECT_EQ(samples[1].threads, samples[0].threads);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' own bookkeeping grows the resident memory.
    EXPECT_LT(samples[1].rss_kb - samples[0].rss_kb, 2048);
    EXPECT_LT(service_rss[1] - service_rss[0], 2048);
#endif
    EXPECT_EQ(service_fds[1], service_fds[0]);
    EXPECT_EQ(service_threads[1], service_threads[0]);
}

// ---- Isolated: a dead client's pid given to a new client -----------------

enum Outcome {
    kServed = 0,
    kNoService = 30,
    kServiceNotUp,
    kFirstClientFailed,
    kPidNotReused,
    kNewClientHung,
    kServiceDied,
    kNotCleared,
};

// A client dies while the service's one receive thread takes its second
// request in; the service's monitor clears it meanwhile. A new client given
// its pid must be served.
int NewClientOfAPidWhoseDeadClientWasClearedMidRequestIsServed() {
    kx_test::ChildProcess service(Spawn("clearing-holding-service"));
    if (!service.Started()) return kNoService;
    if (!WaitUntil([&] { return ServerMessageQueues::Serving() || !service.Running(); }) || !service.Running()) {
        return kServiceNotUp;
    }
    kx_test::ChildProcess first(Spawn("dies-while-taken-in"));
    const pid_t old_pid = first.pid();
    const std::optional<int> status = first.Wait(kBound);
    if (!status || !WIFSIGNALED(*status) || WTERMSIG(*status) != SIGKILL) return kFirstClientFailed;
    // The held request goes on once the monitor cleared its client.
    char goes_on = 0;
    if (!WaitUntil([&] { return std::ifstream(kSecondGoesOn).get(goes_on).good(); })) return kFirstClientFailed;
    if (goes_on != 'c') return kNotCleared;
    kx_test::ChildProcess second(kx_test::StartWithPid(old_pid, service, [] { return Spawn("client", {3}); }));
    if (second.pid() != old_pid) return kPidNotReused;
    const std::optional<int> second_status = second.Wait(std::chrono::seconds(60));
    if (!second_status) return kNewClientHung;
    if (!service.Running()) return kServiceDied;
    return kx_test::ExitCode(second_status);
}

TEST(RelaySessionLifecycleReusedPid, ANewClientOfAPidWhoseDeadClientWasClearedWhileItsRequestWasTakenInIsServed) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(NewClientOfAPidWhoseDeadClientWasClearedMidRequestIsServed);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, kServed) << (run.code == 80 ? "the new client of the pid was refused" : "");
}

}  // namespace
