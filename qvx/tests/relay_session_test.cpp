// The relay end to end: a service process started from this program (which
// registers the test task types) and relay-mode client processes, each this
// program again in the role the test gives it.
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_run.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/msg_pool.h"
#include "relay_hand_over.h"
#include "task_threads.h"
#include "relay_test_tasks.h"
#include "test_util.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace relay_test;
using qvx_test::At;
using vantor::qvx::ClientMessageQueues;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::ServerMessageQueues;

template <size_t N>
struct Pooled {
    static QVXBaseTask* Make(int type_id) {
        DoubleTask* task = vantor::qvx::MsgPoolSingle<DoubleTask, N>::Alloc();
        if (task != nullptr) task->type_id = type_id;
        return task;
    }
};

// Small pools make a task the service fails to give back visible: the
// third request of such a type would find its pool empty.
const bool registered = [] {
    auto& factory = vantor::qvx::QVXTaskFactory::GetIns();
    factory.Register(kFreedTypeId, [] { return Pooled<64>::Make(kFreedTypeId); }, "FreedTask");
    factory.Register(kDoubleTypeId, [] { return Pooled<64>::Make(kDoubleTypeId); }, "DoubleTask");
    factory.Register(kBadBodyTypeId, [] { return Pooled<2>::Make(kBadBodyTypeId); }, "BadBodyTask");
    factory.Register(kNoRegisterTypeId, [] { return Pooled<3>::Make(kNoRegisterTypeId); }, "NoRegisterTask");
    factory.Register(kBadRspTypeId, [] { return Pooled<8>::Make(kBadRspTypeId); }, "BadRspTask");
    factory.Register(kSilentTypeId, [] { return Pooled<9>::Make(kSilentTypeId); }, "SilentTask");
    factory.Register(kKeptTypeId, [] { return Pooled<4>::Make(kKeptTypeId); }, "KeptTask");
    return true;
}();

// What an UntilCancelledTask's op writes into its shared body once it runs.
constexpr int32_t kRunningInService = -1;

// Runs in the service until its task is cancelled.
class UntilCancelledOp : public DoubleOp {
public:
    int Infer() override {
        std::atomic_ref<int32_t>(body->output).store(kRunningInService);
        return WaitUntil([this] { return task_->IsCancelled(); }) ? 0 : KX_QVX_ERR_TASK_FAILED;
    }
};

using UntilCancelledTask = DoubleTaskWithOp<UntilCancelledOp>;

constexpr int kUntilCancelledTypeId = 47;       // kept after its answer
constexpr int kUntilCancelledFreedTypeId = 27;  // given back after its answer

// Both from one small pool: a task of either that is not given back after
// its release soon leaves none.
template <int TypeId>
QVXBaseTask* MakeUntilCancelled() {
    auto* task = vantor::qvx::MsgPoolSingle<UntilCancelledTask, 4>::Alloc();
    if (task != nullptr) task->type_id = TypeId;
    return task;
}

// As many as a client may have in flight, all running at once.
constexpr int kUntilCancelledManyTypeId = 48;

QVXBaseTask* MakeOneOfManyUntilCancelled() {
    auto* task = vantor::qvx::MsgPoolSingle<UntilCancelledTask, vantor::qvx::kMaxRequestsInFlightPerClient>::Alloc();
    if (task != nullptr) task->type_id = kUntilCancelledManyTypeId;
    return task;
}

// Beyond a client's requests in flight: those that wait may be taken in as
// released tasks are still going back.
constexpr int kUntilCancelledWideTypeId = 49;

QVXBaseTask* MakeOneOfWideUntilCancelled() {
    auto* task = vantor::qvx::MsgPoolSingle<UntilCancelledTask, 4 * vantor::qvx::kMaxRequestsInFlightPerClient>::Alloc();
    if (task != nullptr) task->type_id = kUntilCancelledWideTypeId;
    return task;
}

const bool until_cancelled_registered = [] {
    auto& factory = vantor::qvx::QVXTaskFactory::GetIns();
    factory.Register(kUntilCancelledWideTypeId, MakeOneOfWideUntilCancelled, "UntilCancelledWideTask");
    factory.Register(kUntilCancelledManyTypeId, MakeOneOfManyUntilCancelled, "UntilCancelledManyTask");
    factory.Register(kUntilCancelledTypeId, MakeUntilCancelled<kUntilCancelledTypeId>, "UntilCancelledTask");
    factory.Register(kUntilCancelledFreedTypeId, MakeUntilCancelled<kUntilCancelledFreedTypeId>,
                     "UntilCancelledFreedTask");
    return true;
}();

constexpr const char* kLiveService =
    "a service holds the relay names of this test (QVX_TEST_NAME_PREFIX): a run of it with the same prefix is still up";


// Messages waiting in the queue of that name; -1 without such a queue.
long QueueDepth(const std::string& name) {
    mq_attr attr{};
    mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) return -1;
    mq_getattr(queue, &attr);
    mq_close(queue);
    return attr.mq_curmsgs;
}

// Runs a task through the relay; its error code, or -1 when the client's
// own wait ran out.
int32_t RunRelayed(DoubleTask& task, int type_id, int32_t input = 0, int32_t priority = 10) {
    task.Reset();
    task.type_id = type_id;
    task.input = input;
    task.sched_param_.priority = priority;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (task.CheckStatusAndUpdateSubmit() != 0) return -1;
    task.Submit();
    int32_t ret = task.Wait(15000);
    return ret == KX_QVX_ERR_TASK_TIMEOUT && task.status_ < vantor::qvx::done ? -1 : ret;
}

// The service, with its number of receive threads and, unless 0, the group
// it runs as (under umask 077) before it starts.
int RoleService(const std::vector<long>& args) {
    // With a third number, the log goes to that descriptor.
    if (args.size() > 2) {
        const int log = static_cast<int>(args.at(2));
        if (dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0) return 5;
    }
    const auto group = static_cast<gid_t>(args.at(1));
    if (group != 0) {
        umask(077);
        if (setgid(group) != 0) return 4;
    }
    vantor::qvx::Configuration::GetInstance().server_session_recv_thread_num_ = static_cast<int32_t>(args.at(0));
    if (vantor::qvx::ServiceInit()) return 0;
    // What failed is written by the log's thread: out before the role ends.
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return 3;
}

class RelaySession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
    }
    void TearDown() override {
        StopService();
        RemoveFixedNames();
    }

    // With a group, the service runs as that group under umask 077; with
    // a log descriptor, it logs there.
    void StartService(int32_t receive_threads = 1, gid_t group = 0, int log_fd = -1) {
        std::vector<long> args = {receive_threads, static_cast<long>(group)};
        if (log_fd >= 0) args.push_back(log_fd);
        service_ = kx_test::ChildProcess(Spawn("service", args));
        ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    }
    void StartServiceLoggingTo(const std::string& path) {
        const int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ASSERT_GE(log, 0);
        StartService(1, 0, log);
        close(log);
    }
    void StopService() { service_.Kill(); }

    kx_test::ChildProcess service_;
};

int RoleSubmitTwice(const std::vector<long>&) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 10;
    DoubleTask task;
    for (int32_t input : {21, -4}) {
        int32_t ret = RunRelayed(task, kDoubleTypeId, input);
        if (ret != 0) {
            fprintf(stderr, "relayed task %d ended with %d\n", input, ret);
            return 11;
        }
        // The service wrote the result into the shared body.
        if (task.output != input * 2) return 12;
        if (vantor::qvx::ReleaseTask(&task) != 0) return 13;
    }
    return 0;
}

TEST_F(RelaySession, ClientSubmitsWaitsAndReleasesATaskThatRunsInTheService) {
    StartService();
    pid_t client = Spawn("submit-twice");
    EXPECT_EQ(WaitChild(client), 0);
}

int RoleOutOfRangePriorities(const std::vector<long>&) {
    DoubleTask task;
    int failures = 0;
    for (int32_t priority : {-1, 256, 40000, INT32_MAX}) {
        const int32_t ret = RunRelayed(task, kDoubleTypeId, priority % 1000, priority);
        if (ret != 0 || task.output != 2 * (priority % 1000)) {
            fprintf(stderr, "task of priority %d ended with %d\n", priority, ret);
            ++failures;
        }
        vantor::qvx::ReleaseTask(&task);
    }
    return failures;
}

// A task whose priority lies outside the library's range (set by a caller
// that did not pass it through the checks of kxQVXSubmitTask) runs at the
// nearest end of the range: not refused by the queue, nor ahead of the
// announcements of others.
TEST_F(RelaySession, TaskPrioritiesOutsideTheRangeAreClampedIntoIt) {
    StartService();
    pid_t client = Spawn("out-of-range-priorities");
    EXPECT_EQ(WaitChild(client), 0);
}

int RoleTwentyDoubles(const std::vector<long>&) {
    DoubleTask task;
    for (int32_t input = 0; input < 20; ++input) {
        if (RunRelayed(task, kDoubleTypeId, input) != 0 || task.output != 2 * input) return 14;
        if (vantor::qvx::ReleaseTask(&task) != 0) return 15;
    }
    return 0;
}

TEST_F(RelaySession, SeveralReceiveThreadsServeSeveralClients) {
    StartService(3);
    pid_t first = Spawn("twenty-doubles");
    pid_t second = Spawn("twenty-doubles");
    EXPECT_EQ(WaitChild(first), 0);
    EXPECT_EQ(WaitChild(second), 0);
}

// The steps of the service's receive thread, counted in the service.
std::atomic<int> looks_before_picking{0};
std::atomic<int> requests_taken_in{0};

void CountReceiveSteps(const char* step, int32_t) {
    if (std::strcmp(step, "looked before picking") == 0) looks_before_picking.fetch_add(1);
    if (std::strcmp(step, "taken in") == 0) requests_taken_in.fetch_add(1);
}

// A service whose receive thread's steps are counted, beside one client
// that runs twenty tasks one after the other, each submitted, waited for
// and released: none of its requests ever waits for another, so the thread
// has nothing to pick among and waits for the next message at once, one
// wait a message, never looking at the queues first.
int RoleServiceCountingLooks(const std::vector<long>&) {
    vantor::qvx::SetRequestStepHookForTest(CountReceiveSteps);
    // Its monitoring loop never returns: the role ends by leaving the process.
    std::thread([] { vantor::qvx::ServiceInit(); }).detach();
    if (!WaitUntil([] { return ServerMessageQueues::Serving(); })) return 50;
    if (WaitChild(Spawn("twenty-doubles")) != 0) return 51;
    // Each task's request and its release.
    if (requests_taken_in.load() < 40) {
        fprintf(stderr, "%d requests taken in\n", requests_taken_in.load());
        return 52;
    }
    if (looks_before_picking.load() > requests_taken_in.load() / 4) {
        fprintf(stderr, "%d looks at the queues before picking, for %d requests\n", looks_before_picking.load(),
                requests_taken_in.load());
        return 53;
    }
    return 0;
}

TEST_F(RelaySession, ReceiveThreadWaitsOnceAMessageWhenNoRequestWaitsToBePicked) {
    EXPECT_EQ(WaitChild(Spawn("service-counting-looks")), 0);
}

// The voluntary context switches (each ends in a wake-up) of this
// process's thread of that name; -1 when there is none.
long VoluntarySwitchesOf(const std::string& thread) {
    const std::optional<std::vector<kx_test::TaskThread>> named = kx_test::TaskThreadsNamed(thread);
    if (!named || named->empty()) return -1;
    std::ifstream status("/proc/self/task/" + std::to_string(named->back().tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    long switches = -1;
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, key.size(), key) == 0) switches = std::atol(line.c_str() + key.size());
    }
    return switches;
}

// A client that runs tasks back to back, each submitted, waited for and
// released: the waiting thread sleeps for each answer without looking for
// it first, and "Client-Recv", which a waiting thread leaves every answer
// to, is woken only by its own period (a millisecond), never by the
// answers or by the waits that begin between them.
int RoleBackToBackWaits(const std::vector<long>&) {
    constexpr int kTasks = 300;
    DoubleTask task;
    // The first task starts the session and its threads.
    if (RunRelayed(task, kDoubleTypeId, 1) != 0 || vantor::qvx::ReleaseTask(&task) != 0) return 60;
    // Named as it begins, which its start does not wait for.
    if (!kx_test::AwaitTaskThread("Client-Recv")) return 61;
    const long switches_before = VoluntarySwitchesOf("Client-Recv");
    if (switches_before < 0) return 61;
    const uint64_t looks_before = vantor::qvx::AdaptiveSpin::LooksOfThisThread();
    const auto start = std::chrono::steady_clock::now();
    for (int32_t input = 0; input < kTasks; ++input) {
        if (RunRelayed(task, kDoubleTypeId, input) != 0 || task.output != 2 * input) return 62;
        if (vantor::qvx::ReleaseTask(&task) != 0) return 63;
    }
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const long woken = VoluntarySwitchesOf("Client-Recv") - switches_before;
    const uint64_t looks = vantor::qvx::AdaptiveSpin::LooksOfThisThread() - looks_before;
    int failures = 0;
    // Only the tries for a lock that "Client-Recv" holds still count: it
    // takes it at most once a period, to glance at the queue.
    if (looks > static_cast<uint64_t>(elapsed_ms) + kTasks / 10) {
        fprintf(stderr, "%llu looks for %d tasks\n", static_cast<unsigned long long>(looks), kTasks);
        failures |= 1;
    }
    // Its period, and a lock it may find taken once in a period, at most.
    if (woken > 2 * elapsed_ms + 20) {
        fprintf(stderr, "Client-Recv woken %ld times in %lld ms, %d tasks\n", woken,
                static_cast<long long>(elapsed_ms), kTasks);
        failures |= 2;
    }
    return failures == 0 ? 0 : 63 + failures;
}

TEST_F(RelaySession, WaitingThreadSleepsForItsAnswerAndTheReceiveThreadIsNotWokenByIt) {
    StartService();
    EXPECT_EQ(WaitChild(Spawn("back-to-back-waits")), 0);
}

// While one thread runs tasks back to back, and so keeps beginning
// receives, "Client-Recv" stands aside between them: a task of another
// thread that nobody waits for, and that has no done callback, is still
// finished, its answer taken by the busy waiter or by the receive thread.
int RoleUnwaitedBesideBusyWaiter(const std::vector<long>&) {
    DoubleTask busy;
    if (RunRelayed(busy, kDoubleTypeId, 1) != 0 || vantor::qvx::ReleaseTask(&busy) != 0) return 70;
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread waiter([&] {
        for (int32_t input = 0; !stop.load(); ++input) {
            if (RunRelayed(busy, kDoubleTypeId, input % 1000) != 0 || vantor::qvx::ReleaseTask(&busy) != 0) {
                failed.fetch_add(1);
                return;
            }
        }
    });
    int result = 0;
    for (int32_t input = 0; result == 0 && input < 20; ++input) {
        DoubleTask unwaited;
        unwaited.Reset();
        unwaited.type_id = kDoubleTypeId;
        unwaited.input = input;
        unwaited.sched_param_.priority = 10;
        unwaited.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (unwaited.CheckStatusAndUpdateSubmit() != 0) {
            result = 71;
            break;
        }
        unwaited.Submit();
        const bool finished = WaitUntil([&] {
            std::lock_guard<std::mutex> lock(unwaited.mutex_);
            return unwaited.status_ >= vantor::qvx::done;
        });
        if (!finished) result = 72;
        else if (unwaited.output != 2 * input) result = 73;
        if (vantor::qvx::ReleaseTask(&unwaited) != 0 && result == 0) result = 74;
    }
    stop.store(true);
    waiter.join();
    return failed.load() != 0 ? 75 : result;
}

TEST_F(RelaySession, UnwaitedTaskIsFinishedBesideAThreadThatKeepsWaiting) {
    StartService();
    EXPECT_EQ(WaitChild(Spawn("unwaited-beside-busy-waiter")), 0);
}

TEST_F(RelaySession, ErrorRepliesCarryTheCodeThePidAndTheTaskPointer) {
    StartService();
    ClientMessageQueues raw;
    const int32_t pid = getpid();
    ASSERT_EQ(raw.Create(pid), 0);
    ASSERT_EQ(raw.Connect(), 0);
    uint8_t request[88] = {};
    auto send = [&](int32_t type_id) {
        const uint64_t pointer = 0x1122334455667788ULL;
        const uint64_t task_id = 77;
        std::memcpy(request, &type_id, 4);
        std::memcpy(request + 4, &pid, 4);
        std::memcpy(request + 8, &pointer, 8);
        std::memcpy(request + 72, &task_id, 8);
        return raw.Send(request, sizeof(request), 0);
    };
    struct Case {
        int32_t type_id;
        int32_t code;
    };
    // A request sent before the announcement waits for it in the client's
    // queue; then type id 0 and an unknown type id get their own codes.
    ASSERT_EQ(send(0), 0);
    uint8_t announcement[88] = {};
    const int32_t announce_type = 1;
    std::memcpy(announcement, &announce_type, 4);
    std::memcpy(announcement + 4, &pid, 4);
    ASSERT_EQ(raw.Announce(announcement, sizeof(announcement)), 0);
    const Case cases[] = {{-1, KX_QVX_ERR_TASK_FAILED}, {0, KX_QVX_ERR_TASK_FAILED},
                          {kUnknownTypeId, KX_QVX_ERR_TASK_LIMIT}};
    for (const Case& c : cases) {
        // -1: the answer to the request sent before.
        if (c.type_id >= 0) {
            ASSERT_EQ(send(c.type_id), 0);
        }
        uint8_t reply[256];
        int32_t len = sizeof(reply);
        ASSERT_EQ(raw.TimedRecv(reply, len, 10000), 0) << c.type_id;
        ASSERT_EQ(len, 72);
        EXPECT_EQ(At<int32_t>(reply, 0), c.code) << c.type_id;
        EXPECT_EQ(At<int32_t>(reply, 4), pid);
        EXPECT_EQ(At<uint64_t>(reply, 8), 0x1122334455667788ULL);
        EXPECT_NE(At<uint64_t>(reply, 16), 0U);
        for (int i = 24; i < 72; ++i) ASSERT_EQ(reply[i], 0) << i;
    }
}

int RoleFailedRebuilds(const std::vector<long>&) {
    DoubleTask task;
    struct Case {
        int type_id;
        int32_t code;
    };
    const Case cases[] = {{kBadBodyTypeId, KX_QVX_ERR_MEM_INVALID},
                          {kNoRegisterTypeId, KX_QVX_ERR_TASK_FAILED},
                          {kBadRspTypeId, KX_QVX_ERR_OP_COMMAND}};
    int failures = 0;
    for (const Case& c : cases) {
        // More rounds than the service's pool of the type holds.
        for (int round = 0; round < 5; ++round) {
            if (RunRelayed(task, c.type_id) != c.code) ++failures;
            vantor::qvx::ReleaseTask(&task);
        }
    }
    return failures;
}

TEST_F(RelaySession, FailedRebuildsAreAnsweredAndGiveTheirTaskBack) {
    StartService();
    pid_t client = Spawn("failed-rebuilds");
    EXPECT_EQ(WaitChild(client), 0);
}

// Takes every kept task of the service's pool, tells the pipe's write end
// args[0], and never releases.
int RoleKeepFour(const std::vector<long>& args) {
    const int ready = static_cast<int>(args.at(0));
    DoubleTask tasks[4];
    for (DoubleTask& task : tasks) {
        if (RunRelayed(task, kKeptTypeId, 1) != 0) return 20;
    }
    char byte = 'r';
    if (write(ready, &byte, 1) != 1) return 21;
    pause();
    return 0;
}

int RoleTakeFour(const std::vector<long>&) {
    DoubleTask tasks[4];
    for (DoubleTask& task : tasks) {
        // The queue goes just before the resources: until they have
        // gone too, the pool may still be empty.
        int32_t ret = KX_QVX_ERR_TASK_LIMIT;
        WaitUntil([&] { return (ret = RunRelayed(task, kKeptTypeId, 3)) != KX_QVX_ERR_TASK_LIMIT; });
        if (ret != 0 || task.output != 6) return 22;
    }
    for (DoubleTask& task : tasks) vantor::qvx::ReleaseTask(&task);
    return 0;
}

TEST_F(RelaySession, KilledClientsResourcesAreReleased) {
    StartService();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t first = Spawn("keep-four", {ready[1]});
    close(ready[1]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(ready[0], &byte, 1, first, "the client"));
    const std::string first_queue = ClientMessageQueues::GetPidFile(first);
    kx_test::KillChild(first);
    // The service closes and removes the dead client's queue.
    EXPECT_TRUE(WaitUntil([&] {
        mqd_t queue = mq_open(first_queue.c_str(), O_WRONLY | O_NONBLOCK);
        if (queue != static_cast<mqd_t>(-1)) mq_close(queue);
        return queue == static_cast<mqd_t>(-1);
    }));
    pid_t second = Spawn("take-four");
    EXPECT_EQ(WaitChild(second), 0);
    close(ready[0]);
}

int RoleSilentThenDouble(const std::vector<long>&) {
    setenv(vantor::qvx::kRelayResponseTimeoutEnv, "300", 1);
    DoubleTask task;
    if (RunRelayed(task, kSilentTypeId) != KX_QVX_ERR_TASK_TIMEOUT) return 30;
    // The session is still usable afterwards.
    if (RunRelayed(task, kDoubleTypeId, 5) != 0 || task.output != 10) return 31;
    vantor::qvx::ReleaseTask(&task);
    return 0;
}

TEST_F(RelaySession, UnansweredTaskTimesOut) {
    StartService();
    pid_t client = Spawn("silent-then-double");
    EXPECT_EQ(WaitChild(client), 0);
}

// Rounds of relayed tasks through their handles, the same objects each
// round: every task has a thread waiting for it; the even ones release
// themselves from their done callbacks (on the receive thread), the odd ones
// are released by this thread while they may still be on their way.
int RoleReleasesBesideWaitsAndCallbacks(const std::vector<long>&) {
    constexpr int kTasks = 8;
    constexpr int kRounds = 20;
    static DoubleTask tasks[kTasks];  // static: a late answer may still reach them
    struct Use {
        kxQVXTaskHandle handle = nullptr;
        std::atomic<int32_t> self_release{1};
    };
    for (int round = 0; round < kRounds; ++round) {
        Use uses[kTasks];
        for (int i = 0; i < kTasks; ++i) {
            tasks[i].Reset();
            tasks[i].input = i;
            // In the first rounds one is never answered: its release alone
            // ends its wait (the service takes a second to give it up).
            tasks[i].type_id = i == 1 && round < 2 ? kSilentTypeId : kDoubleTypeId;
            if (vantor::qvx::QVXTask::StashOrSyncRun(&uses[i].handle, &tasks[i], "Relayed") != 0) return 160;
            if (i % 2 == 0) {
                auto cb = [](kxQVXTaskHandle handle, int32_t, void* data) {
                    static_cast<Use*>(data)->self_release = kxQVXReleaseTask(handle);
                };
                if (kxQVXSetTaskDoneCb(uses[i].handle, cb, &uses[i]) != 0) return 161;
            }
        }
        kxQVXSchedParam param{};
        param.priority = 10;
        for (Use& use : uses) {
            if (kxQVXSubmitTask(use.handle, &param) != 0) return 162;
        }
        std::vector<std::future<int32_t>> waits;
        std::atomic<pid_t> silent_waiter{0};
        for (int i = 0; i < kTasks; ++i) {
            waits.push_back(std::async(std::launch::async, [&uses, &silent_waiter, i] {
                if (i == 1) silent_waiter = qvx_test::CurrentThreadId();
                return kxQVXWaitTaskDone(uses[i].handle, 0);
            }));
        }
        // The unanswered one is waited for when it is released.
        if (!WaitUntil([&] { return silent_waiter.load() != 0; })) return 167;
        qvx_test::WaitUntilAsleepOr(silent_waiter, [&] {
            return waits[1].wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        for (int i = 1; i < kTasks; i += 2) {
            if (kxQVXReleaseTask(uses[i].handle) != 0) return 163;
        }
        for (auto& wait : waits) {
            if (wait.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                fprintf(stderr, "round %d: a wait outlasted its task's release\n", round);
                std::_Exit(164);
            }
        }
        for (int i = 0; i < kTasks; i += 2) {
            if (!WaitUntil([&] { return uses[i].self_release.load() != 1; }, std::chrono::seconds(10))) {
                fprintf(stderr, "round %d: task %d's callback did not release it\n", round, i);
                std::_Exit(165);
            }
            if (uses[i].self_release != 0) return 166;
        }
    }
    return 0;
}

TEST_F(RelaySession, ReleasesBesideWaitsAndFromCallbacksAllReturn) {
    StartService();
    pid_t client = Spawn("releases-beside-waits-and-callbacks");
    EXPECT_EQ(WaitChild(client), 0);
}

// A task relayed after releases is answered: the client is still served.
bool AnsweredAfterReleases() {
    DoubleTask task;
    const int32_t ret = RunRelayed(task, kDoubleTypeId, 7);
    if (ret != 0 || task.output != 14) {
        fprintf(stderr, "the task after the releases ended with %d\n", ret);
        return false;
    }
    vantor::qvx::ReleaseTask(&task);
    return true;
}

// More rounds than a client may have requests in flight, each releasing a
// task while it runs in the service unanswered (kept and given back with
// their answers in turn); then a task that is answered.
int RoleReleasesOfRunningTasks(const std::vector<long>&) {
    DoubleTask task;
    for (size_t round = 0; round <= 2 * vantor::qvx::kMaxRequestsInFlightPerClient; ++round) {
        task.Reset();
        task.type_id = round % 2 == 0 ? kUntilCancelledTypeId : kUntilCancelledFreedTypeId;
        task.sched_param_.priority = 10;
        task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (task.CheckStatusAndUpdateSubmit() != 0) return 170;
        task.Submit();
        auto* body = reinterpret_cast<Body*>(task.req_buf_.virt_addr);
        if (body == nullptr) return 171;
        if (!WaitUntil([body] { return std::atomic_ref<int32_t>(body->output).load() == kRunningInService; })) {
            fprintf(stderr, "round %zu: the task did not start in the service\n", round);
            return 172;
        }
        const int32_t ret = vantor::qvx::ReleaseTask(&task);
        if (ret != 0) {
            fprintf(stderr, "round %zu: the release ended with %d\n", round, ret);
            return 173;
        }
    }
    return AnsweredAfterReleases() ? 0 : 174;
}

// A release that claims a task still running unanswered frees the task's
// place among its client's requests in flight, as its answer would have.
TEST_F(RelaySession, ReleasesOfRunningTasksLeaveTheClientServed) {
    StartService();
    pid_t client = Spawn("releases-of-running-tasks");
    EXPECT_EQ(WaitChild(client, std::chrono::seconds(60)), 0);
}

// As many tasks running in the service as the client may have in flight,
// each released in turn; then a task that is answered.
int RoleReleasesWithEveryPlaceTaken(const std::vector<long>&) {
    constexpr size_t kTasks = vantor::qvx::kMaxRequestsInFlightPerClient;
    static DoubleTask tasks[kTasks];  // static: a late answer may still reach them
    for (DoubleTask& task : tasks) {
        task.Reset();
        task.type_id = kUntilCancelledManyTypeId;
        task.sched_param_.priority = 10;
        task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (task.CheckStatusAndUpdateSubmit() != 0) return 180;
        task.Submit();
    }
    for (size_t i = 0; i < kTasks; ++i) {
        auto* body = reinterpret_cast<Body*>(tasks[i].req_buf_.virt_addr);
        if (body == nullptr) return 181;
        if (!WaitUntil([body] { return std::atomic_ref<int32_t>(body->output).load() == kRunningInService; })) {
            fprintf(stderr, "task %zu did not start in the service\n", i);
            return 182;
        }
    }
    for (size_t i = 0; i < kTasks; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t ret = vantor::qvx::ReleaseTask(&tasks[i]);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (ret != 0) {
            fprintf(stderr, "release %zu ended with %d after %lld ms\n", i, ret, static_cast<long long>(took.count()));
            return 183;
        }
    }
    return AnsweredAfterReleases() ? 0 : 184;
}

// A release ends a place among its client's requests in flight and takes
// none: with every place taken by a task that runs until cancelled, each
// release still passes.
TEST_F(RelaySession, ReleasesPassWhileEveryPlaceInFlightIsTaken) {
    // A CPU core for every task, so that all of them run at once.
    setenv("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "33", 1);
    struct Unset {
        ~Unset() { unsetenv("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM"); }
    } unset;
    StartService();
    pid_t client = Spawn("releases-with-every-place-taken");
    EXPECT_EQ(WaitChild(client, std::chrono::seconds(60)), 0);
}

bool RunsInService(const DoubleTask& task) {
    auto* body = reinterpret_cast<Body*>(task.req_buf_.virt_addr);
    return body != nullptr && std::atomic_ref<int32_t>(body->output).load() == kRunningInService;
}

void SubmitUntilCancelled(DoubleTask& task) {
    task.Reset();
    task.type_id = kUntilCancelledWideTypeId;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (task.CheckStatusAndUpdateSubmit() == 0) task.Submit();
}

// Releases each task of [first, last) in turn, last first; false unless
// every one passes. Their times go to standard error.
bool ReleaseEach(DoubleTask* const* first, DoubleTask* const* last, const char* what) {
    long long longest_us = 0;
    const auto start = std::chrono::steady_clock::now();
    for (DoubleTask* const* task = last; task-- != first;) {
        const auto one = std::chrono::steady_clock::now();
        const int32_t ret = vantor::qvx::ReleaseTask(*task);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - one);
        longest_us = std::max<long long>(longest_us, took.count());
        if (ret != 0) {
            fprintf(stderr, "release of a task %s ended with %d after %lld us\n", what, ret,
                    static_cast<long long>(took.count()));
            return false;
        }
    }
    const auto all = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    fprintf(stderr, "%td releases of tasks %s: %lld us in all, the longest %lld us\n", last - first, what,
            static_cast<long long>(all.count()), longest_us);
    return true;
}

// As many tasks that run until cancelled as the client may have in flight,
// all running, and args[0] more waiting behind them in the service; those
// are released first, then the running ones. Every release passes, and no
// released task that was waiting ever runs.
int RoleReleasesOfWaitingTasks(const std::vector<long>& args) {
    constexpr size_t kInFlight = vantor::qvx::kMaxRequestsInFlightPerClient;
    const auto waiting = static_cast<size_t>(args.at(0));
    static DoubleTask objects[kInFlight + vantor::qvx::kMaxRequestsWaitingPerClient];  // late answers may reach them
    if (waiting > vantor::qvx::kMaxRequestsWaitingPerClient) return 190;
    DoubleTask* tasks[std::size(objects)];
    for (size_t i = 0; i < std::size(objects); ++i) tasks[i] = &objects[i];
    for (size_t i = 0; i < kInFlight + waiting; ++i) SubmitUntilCancelled(*tasks[i]);
    for (size_t i = 0; i < kInFlight; ++i) {
        if (!WaitUntil([&] { return RunsInService(*tasks[i]); })) {
            fprintf(stderr, "task %zu did not start in the service\n", i);
            return 191;
        }
    }
    if (!ReleaseEach(tasks + kInFlight, tasks + kInFlight + waiting, "waiting behind the cap")) return 192;
    if (!ReleaseEach(tasks, tasks + kInFlight, "running")) return 193;
    if (!AnsweredAfterReleases()) return 194;
    for (size_t i = kInFlight; i < kInFlight + waiting; ++i) {
        if (RunsInService(*tasks[i])) {
            fprintf(stderr, "task %zu ran after its release\n", i);
            return 195;
        }
    }
    return 0;
}

// A release ends a task's place and takes none, whatever the state of the
// task: one whose request still waits in the service, behind its client's
// requests in flight, is taken out and answered at once, also with as many
// of its client's requests waiting as may wait.
TEST_F(RelaySession, ReleasesOfTasksThatStillWaitPassAndTheirTasksNeverRun) {
    // A CPU core for every task in flight, so that all of them run at once.
    setenv("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "33", 1);
    struct Unset {
        ~Unset() { unsetenv("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM"); }
    } unset;
    for (const int32_t receive_threads : {1, 4}) {
        for (const long waiting : {1L, static_cast<long>(vantor::qvx::kMaxRequestsWaitingPerClient)}) {
            SCOPED_TRACE(std::to_string(waiting) + " waiting, receive threads " + std::to_string(receive_threads));
            StartService(receive_threads);
            pid_t client = Spawn("releases-of-waiting-tasks", {waiting});
            EXPECT_EQ(WaitChild(client, std::chrono::seconds(90)), 0);
            StopService();
            ASSERT_TRUE(RemoveFixedNames());
        }
    }
}

// With fewer CPU workers than tasks in flight: the tasks queued for a
// worker, not yet started, are released (each answered at once, not after
// the bound for a task to stop), then the running ones.
int RoleReleasesOfQueuedTasks(const std::vector<long>& args) {
    constexpr size_t kTasks = vantor::qvx::kMaxRequestsInFlightPerClient;
    const auto workers = static_cast<size_t>(args.at(0));
    static DoubleTask objects[kTasks];  // late answers may reach them
    DoubleTask* tasks[kTasks];
    for (size_t i = 0; i < kTasks; ++i) {
        tasks[i] = &objects[i];
        SubmitUntilCancelled(objects[i]);
    }
    const auto runs = [](const DoubleTask* task) { return RunsInService(*task); };
    const auto running = [&] { return static_cast<size_t>(std::count_if(std::begin(tasks), std::end(tasks), runs)); };
    if (!WaitUntil([&] { return running() == workers; })) {
        fprintf(stderr, "%zu of the tasks run in the service, not %zu\n", running(), workers);
        return 200;
    }
    // The tasks are sorted: those that run first, then those queued.
    std::stable_partition(std::begin(tasks), std::end(tasks), runs);
    if (!ReleaseEach(tasks + workers, std::end(tasks), "queued for a worker")) return 201;
    if (running() != workers) return 202;
    if (!ReleaseEach(tasks, tasks + workers, "running")) return 203;
    return AnsweredAfterReleases() ? 0 : 204;
}

TEST_F(RelaySession, ReleasesOfTasksQueuedForAWorkerAreAnsweredBeforeTheyStart) {
    constexpr int kWorkers = 6;
    setenv("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", std::to_string(kWorkers).c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM"); }
    } unset;
    qvx_test::TempDir dir;
    const std::string log_path = dir.File("service.log");
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(log, 0);
    StartService(4, 0, log);
    close(log);
    pid_t client = Spawn("releases-of-queued-tasks", {kWorkers});
    EXPECT_EQ(WaitChild(client, std::chrono::seconds(90)), 0);
    StopService();
    // None of them was waited for as a task that does not stop.
    EXPECT_EQ(qvx_test::CountOccurrences(qvx_test::ReadFile(log_path), "did not stop within"), 0);
}

// Each round, a task that runs until cancelled is released right after its
// submission: its release meets its request waiting, being taken in on
// another receive thread, or registered, and passes in each.
int RoleReleasesRightAfterSubmission(const std::vector<long>& args) {
    static DoubleTask task;  // late answers may reach it
    for (long round = 0; round < args.at(0); ++round) {
        SubmitUntilCancelled(task);
        const int32_t ret = vantor::qvx::ReleaseTask(&task);
        if (ret != 0) {
            fprintf(stderr, "round %ld: the release ended with %d\n", round, ret);
            return 210;
        }
    }
    return AnsweredAfterReleases() ? 0 : 211;
}

// The service with 4 receive threads, whose steps of taking in a request
// last a little longer: another thread takes the next message meanwhile.
void SlowTakingIn(const char* step, int32_t pid) {
    if (pid == 0 || std::strcmp(step, "taken in") != 0) return;
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
}

int RoleServiceTakingInSlowly(const std::vector<long>&) {
    vantor::qvx::SetRequestStepHookForTest(SlowTakingIn);
    vantor::qvx::Configuration::GetInstance().server_session_recv_thread_num_ = 4;
    return vantor::qvx::ServiceInit() ? 0 : 3;
}

TEST_F(RelaySession, WithSeveralReceiveThreadsAReleaseFollowsTheRegistrationOfItsTask) {
    service_ = kx_test::ChildProcess(Spawn("service-taking-in-slowly"));
    ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    pid_t client = Spawn("releases-right-after-submission", {200});
    EXPECT_EQ(WaitChild(client, std::chrono::seconds(90)), 0);
}

int SendNamed(ClientMessageQueues& raw, int32_t type_id, int32_t pid);

// Keeps a task that is done (answered, and kept in the service), tells the
// write end args[0] its id, and releases it once the read end args[1] says
// so; also releases a done task that the service gave back at its answer.
int RoleReleasesOfDoneTasks(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    const int to_child = static_cast<int>(args.at(1));
    static DoubleTask kept;
    if (RunRelayed(kept, kKeptTypeId, 3) != 0) return 220;
    const uint64_t id = kept.task_id_;
    if (write(to_parent, &id, sizeof(id)) != sizeof(id)) return 221;
    char byte = 0;
    if (read(to_child, &byte, 1) != 1) return 222;
    DoubleTask* done[] = {&kept};
    if (!ReleaseEach(done, done + 1, "done and kept")) return 223;
    static DoubleTask given_back;
    if (RunRelayed(given_back, kDoubleTypeId, 3) != 0) return 224;
    const auto start = std::chrono::steady_clock::now();
    const int32_t ret = vantor::qvx::ReleaseTask(&given_back);
    fprintf(stderr, "release of a task done and given back: %d after %lld us\n", ret,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()));
    return 0;
}

// Releases of a task the releasing client does not have (another client's,
// or an id nobody has) are answered at once with -200003, and leave the other
// client's task to it; releases of done tasks are answered too.
TEST_F(RelaySession, ReleasesOfAnotherClientsTaskOrAnUnknownOneAreRefusedAtOnce) {
    StartService();
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    pid_t client = Spawn("releases-of-done-tasks", {to_parent[1], to_child[0]});
    close(to_parent[1]);
    uint64_t others = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent[0], &others, sizeof(others), client, "the client"));
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    ASSERT_EQ(SendNamed(raw, 1, getpid()), 0);
    for (const uint64_t id : {others, others + (uint64_t{1} << 40)}) {
        uint8_t request[88] = {};
        const int32_t type_id = vantor::qvx::kReleaseTaskTypeId;
        const int32_t pid = getpid();
        std::memcpy(request, &type_id, 4);
        std::memcpy(request + 4, &pid, 4);
        std::memcpy(request + 72, &id, 8);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(raw.Send(request, sizeof(request), 0, 1000), 0);
        uint8_t reply[256];
        int32_t len = sizeof(reply);
        ASSERT_EQ(raw.TimedRecv(reply, len, 20000), 0);
        EXPECT_EQ(At<int32_t>(reply, 0), KX_QVX_ERR_TASK_FAILED);
        fprintf(stderr, "release of %s: %d after %lld us\n", id == others ? "another client's task" : "an unknown id",
                At<int32_t>(reply, 0),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                        .count()));
    }
    char byte = 'g';
    ASSERT_EQ(write(to_child[1], &byte, 1), 1);
    EXPECT_EQ(WaitChild(client), 0);
    raw.DisConnect();
    for (int fd : {to_parent[0], to_child[0], to_child[1]}) close(fd);
}

// Tells the write end args[0] once its silent task is out, and goes on when
// the read end args[1] says the service was restarted.
int RoleOutliveRestart(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    const int to_child = static_cast<int>(args.at(1));
    DoubleTask silent;
    silent.Reset();
    silent.type_id = kSilentTypeId;
    silent.CheckStatusAndUpdateSubmit();
    silent.Submit();
    char byte = 's';
    if (write(to_parent, &byte, 1) != 1) return 40;
    // The restart fails the outstanding task with -100003.
    if (silent.Wait(15000) != KX_QVX_ERR_INIT_FAILED) return 41;
    if (read(to_child, &byte, 1) != 1) return 42;
    DoubleTask task;
    int32_t ret = KX_QVX_ERR_INIT_FAILED;
    bool ok = WaitUntil([&] {
        ret = RunRelayed(task, kDoubleTypeId, 8);
        // Until the session has reconnected, new tasks fail with -100003.
        return ret != KX_QVX_ERR_INIT_FAILED;
    });
    if (!ok || ret != 0 || task.output != 16) return 43;
    vantor::qvx::ReleaseTask(&task);
    return 0;
}

TEST_F(RelaySession, ServiceRestartFailsOutstandingTasksAndReconnects) {
    StartService();
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    pid_t client = Spawn("outlive-restart", {to_parent[1], to_child[0]});
    close(to_parent[1]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent[0], &byte, 1, client, "the client"));
    // Let the silent request reach the first service before it goes.
    const std::string requests = ClientMessageQueues::GetRequestQueueName(client);
    ASSERT_TRUE(WaitUntil([&] { return QueueDepth(requests) == 0; }));
    StopService();
    StartService();
    ASSERT_EQ(write(to_child[1], &byte, 1), 1);
    EXPECT_EQ(WaitChild(client), 0);
    for (int fd : {to_parent[0], to_child[0], to_child[1]}) close(fd);
}

// The service, paused right after it took its lock (before it removed what
// a dead one left) until the read end args[1] says go on; it tells the
// write end args[0] once it is there.
int paused_to_parent = -1;
int paused_to_child = -1;

void PauseOnceLocked() {
    char byte = 'l';
    if (write(paused_to_parent, &byte, 1) != 1 || read(paused_to_child, &byte, 1) != 1) _exit(6);
}

int RolePausedService(const std::vector<long>& args) {
    paused_to_parent = static_cast<int>(args.at(0));
    paused_to_child = static_cast<int>(args.at(1));
    vantor::qvx::SetServiceLockedHookForTest(PauseOnceLocked);
    return vantor::qvx::ServiceInit() ? 0 : 3;
}

// The pipes of a paused service: Start spawns it into service and returns
// once it holds its lock, Resume lets it go on.
struct PausedService {
    int to_parent[2] = {-1, -1};
    int to_child[2] = {-1, -1};
    ::testing::AssertionResult Start(kx_test::ChildProcess& service) {
        if (pipe(to_parent) != 0 || pipe(to_child) != 0) return ::testing::AssertionFailure() << "no pipe";
        service = kx_test::ChildProcess(Spawn("paused-service", {to_parent[1], to_child[0]}));
        close(std::exchange(to_parent[1], -1));
        char byte = 0;
        return kx_test::ReadFromChild(to_parent[0], &byte, 1, service.pid(), "the paused service");
    }
    bool Resume() {
        const char byte = 'g';
        return write(to_child[1], &byte, 1) == 1;
    }
    ~PausedService() {
        for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) {
            if (fd >= 0) close(fd);
        }
    }
};

// A client that looks for the service while a new one is replacing a dead
// one's names finds neither the dead one's queue nor its task-id counter:
// it looks again until the new service's are there.
TEST_F(RelaySession, ClientTakesNeitherTheQueueNorTheCounterOfADeadService) {
    StartService();
    const std::string counter_name = vantor::qvx::UniqueTaskIdShmName();
    {
        // The dead service's counter has given out ids.
        vantor::qvx::UniqueIdAssignCrossProcess dead_counter;
        ASSERT_TRUE(dead_counter.Init(counter_name.c_str(), false));
        for (int i = 0; i < 1000; ++i) dead_counter.Assign();
    }
    service_.Kill();
    ASSERT_GE(QueueDepth(ServerMessageQueues::GetPidFile()), 0) << "the dead service left its queue";
    PausedService paused;
    ASSERT_TRUE(paused.Start(service_));
    // Between the new service's lock and its removal of the dead one's names.
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    EXPECT_NE(raw.ConnectOnce(), 0) << "the client connected to the dead service's queue";
    vantor::qvx::UniqueIdAssignCrossProcess in_window;
    EXPECT_FALSE(in_window.Init(counter_name.c_str(), false)) << "the client took the dead service's counter";
    ASSERT_TRUE(paused.Resume());
    EXPECT_TRUE(WaitUntil([&] { return raw.ConnectOnce() == 0; }));
    EXPECT_TRUE(raw.ServiceUnchanged());
    vantor::qvx::UniqueIdAssignCrossProcess served;
    ASSERT_TRUE(served.Init(counter_name.c_str(), false));
    EXPECT_LT(served.Assign(), 1000U) << "the counter is the dead service's";
    raw.DisConnect();
    EXPECT_EQ(WaitChild(Spawn("submit-twice")), 0);
}

// Sends one raw request of a task through queues that no session reads,
// waiting up to wait_ms for room.
bool SendRaw(ClientMessageQueues& raw, QVXBaseTask& task, int32_t priority = 0, int wait_ms = 0) {
    return task.SerializeReq() == 0 && raw.Send(task.msg_.data(), task.msg_.size(), priority, wait_ms) == 0;
}

bool AnnounceRaw(ClientMessageQueues& raw) {
    uint8_t announcement[88] = {};
    const int32_t type_id = 1;
    const int32_t pid = getpid();
    std::memcpy(announcement, &type_id, 4);
    std::memcpy(announcement + 4, &pid, 4);
    return raw.Announce(announcement, sizeof(announcement)) == 0;
}

// A hostile client: after one answered task it floods the service with
// requests (tasks, answered by the thread that runs them, and requests of
// an unknown type, which the receive thread answers itself) as fast as the
// service takes them, and never reads another response; with unlink set
// (args[0]), it also removes its response queue. It tells the write end
// args[1] once the flood has started.
int RoleFlooder(const std::vector<long>& args) {
    const bool unlink_queue = args.at(0) != 0;
    const int started_fd = static_cast<int>(args.at(1));
    ClientMessageQueues raw;
    if (raw.Create(getpid()) != 0 || raw.Connect() != 0 || !AnnounceRaw(raw)) return 70;
    constexpr int kBurst = 60;
    std::vector<DoubleTask> tasks(kBurst);
    for (DoubleTask& task : tasks) task.Reset();
    uint8_t reply[256];
    int32_t len = sizeof(reply);
    tasks[0].type_id = kFreedTypeId;
    if (!SendRaw(raw, tasks[0]) || raw.TimedRecv(reply, len, 20000) != 0) return 71;
    if (unlink_queue) mq_unlink(ClientMessageQueues::GetPidFile(getpid()).c_str());
    for (int burst = 0;; ++burst) {
        for (int i = 0; i < kBurst; ++i) {
            tasks[i].type_id = i % 2 == 0 ? kFreedTypeId : kUnknownTypeId;
            if (!SendRaw(raw, tasks[i], 0, 20000)) return 73;
        }
        char byte = 'f';
        if (burst == 0 && write(started_fd, &byte, 1) != 1) return 74;
    }
}

int RolePromptTwenty(const std::vector<long>&) {
    DoubleTask task;
    auto start = std::chrono::steady_clock::now();
    for (int32_t input = 0; input < 20; ++input) {
        int32_t ret = RunRelayed(task, kDoubleTypeId, input);
        if (ret != 0 || task.output != 2 * input) {
            fprintf(stderr, "task %d ended with %d, output %d\n", input, ret, task.output);
            return 75;
        }
        vantor::qvx::ReleaseTask(&task);
    }
    // Far below the stall the flood used to cause (tens of seconds),
    // far above what the tasks take on a loaded machine.
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(10) ? 0 : 76;
}

// No client holds up the others: while one floods the service and never
// reads its answers, another one's tasks complete promptly. (Each answer
// to a full queue used to hold the thread that sent it for half a second.)
TEST_F(RelaySession, FloodingClientThatNeverReadsDoesNotHoldUpAnother) {
    for (bool unlink_queue : {false, true}) {
        StartService();
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        pid_t flooder = Spawn("flooder", {unlink_queue, started[1]});
        close(started[1]);
        char byte = 0;
        ASSERT_TRUE(kx_test::ReadFromChild(started[0], &byte, 1, flooder, "the flooder")) << unlink_queue;
        close(started[0]);
        pid_t client = Spawn("prompt-twenty");
        EXPECT_EQ(WaitChild(client), 0) << unlink_queue;
        kx_test::KillChild(flooder);
        ClientMessageQueues::RemoveNames(flooder);
        StopService();
        RemoveFixedNames();
    }
}

// Where a flooder writes: its own request queue, or the service queue that
// every client announces itself through.
enum FloodTarget : long { kOwnQueue, kServiceQueue };

// A hostile client that keeps a queue full with its own sends: after one
// answered task it sends requests (tasks and requests of an unknown type)
// at the message priority args[0] into the queue args[3] in a tight loop,
// never waiting for room, and reads its answers only when args[1] is set.
// It tells the write end args[2] once it has found the queue full ('f'), or
// once it has sent for kFloodWithoutRoomMs without finding it so ('k'): a
// service that drops a never-reading client's requests may take them out as
// fast as they come, and the flood is under way then too.
constexpr long kFloodWithoutRoomMs = 1000;

int RoleFullFlooder(const std::vector<long>& args) {
    const auto priority = static_cast<int32_t>(args.at(0));
    const bool reads = args.at(1) != 0;
    const int full_fd = static_cast<int>(args.at(2));
    const auto target = static_cast<FloodTarget>(args.at(3));
    ClientMessageQueues raw;
    if (raw.Create(getpid()) != 0 || raw.Connect() != 0 || !AnnounceRaw(raw)) return 140;
    constexpr int kTasks = 64;
    std::vector<DoubleTask> tasks(kTasks);
    for (DoubleTask& task : tasks) task.Reset();
    uint8_t reply[256];
    int32_t len = sizeof(reply);
    tasks[0].type_id = kFreedTypeId;
    if (!SendRaw(raw, tasks[0], priority) || raw.TimedRecv(reply, len, 20000) != 0) return 141;
    if (reads) {
        // Ends with the process, which is killed.
        std::thread([&raw] {
            uint8_t answer[256];
            for (;;) {
                int32_t size = sizeof(answer);
                raw.TimedRecv(answer, size, 1000);
            }
        }).detach();
    }
    // Serialised once: the loop does nothing but send.
    for (int i = 0; i < kTasks; ++i) {
        tasks[i].type_id = i % 2 == 0 ? kFreedTypeId : kUnknownTypeId;
        if (tasks[i].SerializeReq() != 0) return 142;
    }
    // A send of its own, as a hostile client may make it.
    const mqd_t queue = mq_open(target == kOwnQueue ? ClientMessageQueues::GetRequestQueueName(getpid()).c_str()
                                                    : ServerMessageQueues::GetPidFile().c_str(),
                                O_WRONLY | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) return 144;
    bool told = false;
    const auto flooding = std::chrono::steady_clock::now();
    for (uint64_t sent = 0;;) {
        const std::vector<uint8_t>& request = tasks[sent % kTasks].msg_;
        const bool room = mq_send(queue, reinterpret_cast<const char*>(request.data()), request.size(),
                                  static_cast<unsigned>(priority)) == 0;
        sent += room ? 1 : 0;
        // The clock is read once in many sends: the loop does little else.
        if (told || (room && (sent % 4096 != 0 || std::chrono::steady_clock::now() - flooding <
                                                       std::chrono::milliseconds(kFloodWithoutRoomMs)))) {
            continue;
        }
        const char byte = room ? 'k' : 'f';
        if (write(full_fd, &byte, 1) != 1) return 143;
        told = true;
    }
}

// Runs 40 tasks one after the other; fails unless each is answered and
// right within its bound.
// args[0]: the bound of one round trip in milliseconds.
int RoleTimedRoundTrips(const std::vector<long>& args) {
    const auto kRoundTripBound = std::chrono::milliseconds(args.at(0));
    DoubleTask task;
    std::chrono::steady_clock::duration longest{};
    int failures = 0;
    for (int32_t input = 0; input < 40; ++input) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t ret = RunRelayed(task, kDoubleTypeId, input);
        const auto took = std::chrono::steady_clock::now() - start;
        longest = std::max(longest, took);
        if (ret != 0 || task.output != 2 * input || took > kRoundTripBound) {
            fprintf(stderr, "task %d ended with %d, output %d, in %lld us\n", input, ret, task.output,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
            ++failures;
        }
        vantor::qvx::ReleaseTask(&task);
    }
    fprintf(stderr, "longest round trip %lld us\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    return failures == 0 ? 0 : 150;
}

// While one client keeps a queue full (or floods one that the service
// empties as fast), whether it reads its answers or not, whatever message
// priority it writes, and whether it floods its own request queue or the
// service queue that others announce themselves through, every task of
// another client (one that announces itself during the flood) is answered,
// promptly.
TEST_F(RelaySession, ClientThatKeepsTheServiceQueueFullDelaysAndRefusesNoneOfAnothersTasks) {
    // Far above a round trip on a loaded machine, far below what a full
    // queue used to cost (a flood at the top priority of a queue that all
    // clients shared: up to 0.7 s). The thread sanitizer slows the service's
    // work on each request many times over and the flooder's bare sends
    // hardly at all.
#if defined(__SANITIZE_THREAD__)
    constexpr long kBoundMs = 1000;
#else
    constexpr long kBoundMs = 200;
#endif
    struct Flood {
        int32_t priority;
        bool reads;
        FloodTarget target;
    };
    const Flood floods[] = {
        {10, false, kOwnQueue}, {10, true, kOwnQueue}, {32767, false, kOwnQueue}, {32767, true, kServiceQueue}};
    int full_found = 0;
    for (const Flood& flood : floods) {
        SCOPED_TRACE(std::to_string(flood.priority) + (flood.reads ? ", reading" : ", never reading") +
                     (flood.target == kOwnQueue ? ", own queue" : ", service queue"));
        StartService();
        int full[2];
        ASSERT_EQ(pipe(full), 0);
        pid_t flooder = Spawn("full-flooder", {flood.priority, flood.reads, full[1], flood.target});
        close(full[1]);
        char byte = 0;
        ASSERT_TRUE(kx_test::ReadFromChild(full[0], &byte, 1, flooder, "the flooder"));
        close(full[0]);
        full_found += byte == 'f' ? 1 : 0;
        pid_t client = Spawn("timed-round-trips", {kBoundMs});
        EXPECT_EQ(WaitChild(client), 0);
        kx_test::KillChild(flooder);
        ClientMessageQueues::RemoveNames(flooder);
        StopService();
        RemoveFixedNames();
    }
    std::fprintf(stderr, "OUTCOME %d of %zu floods found their queue full, the others' queues were emptied as fast\n",
                 full_found, std::size(floods));
}

// The processes that pid holds a process descriptor of.
std::vector<pid_t> WatchedProcesses(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
    std::vector<pid_t> watched;
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) return watched;
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream info(dir + "/" + entry->d_name);
        std::string key;
        while (info >> key) {
            pid_t watched_pid = 0;
            if (key == "Pid:" && info >> watched_pid) watched.push_back(watched_pid);
        }
    }
    closedir(fds);
    return watched;
}

// Sends a bare message of the type that names the process pid: an
// announcement (type 1) into the service queue, any other as a request of
// this process.
int SendNamed(ClientMessageQueues& raw, int32_t type_id, int32_t pid) {
    uint8_t request[88] = {};
    std::memcpy(request, &type_id, 4);
    std::memcpy(request + 4, &pid, 4);
    return type_id == 1 ? raw.Announce(request, sizeof(request)) : raw.Send(request, sizeof(request), 0);
}

// A round trip of this process's own: every request sent before it has been
// handled once it is answered.
bool OwnRoundTrip(ClientMessageQueues& raw) {
    uint8_t reply[256];
    int32_t len = sizeof(reply);
    return SendNamed(raw, 1, getpid()) == 0 && SendNamed(raw, kUnknownTypeId, getpid()) == 0 &&
           raw.TimedRecv(reply, len, 20000) == 0;
}

// True while either queue of pid exists.
bool QueueExists(pid_t pid) {
    for (const std::string& name : {ClientMessageQueues::GetPidFile(pid), ClientMessageQueues::GetRequestQueueName(pid)}) {
        mqd_t queue = mq_open(name.c_str(), O_WRONLY | O_NONBLOCK);
        if (queue == static_cast<mqd_t>(-1) && errno == ENOENT) continue;
        if (queue != static_cast<mqd_t>(-1)) mq_close(queue);
        return true;
    }
    return false;
}

// The queues a client left that died before the service took it in, its
// announcement with them at the socket: nobody but the service can remove
// them (a later process of the same id is rare), and each one left takes
// from the user's message-queue limit.
TEST_F(RelaySession, QueueOfAClientThatDiedBeforeItWasConnectedIsRemoved) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    // The service is stopped while the client announces itself and dies.
    ASSERT_TRUE(service_.Pause());
    pid_t dead = kx_test::ForkChild([] {
        ClientMessageQueues left;
        if (left.Create(getpid()) != 0) return 1;
        const int connection = relay_hand_over::SendHandOver({left.wake_queue_, left.handed_requests_}, getpid());
        // Gone without cleaning up: its names stay.
        _exit(connection >= 0 ? 0 : 2);
    });
    ASSERT_GT(dead, 0);
    const auto status = kx_test::WaitChild(dead);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(kx_test::ExitCode(status), 0);
    ASSERT_TRUE(QueueExists(dead));
    ASSERT_TRUE(service_.Signal(SIGCONT));
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    ASSERT_TRUE(OwnRoundTrip(raw));
    EXPECT_TRUE(WaitUntil([&] { return !QueueExists(dead); }));
    raw.DisConnect();
}

// A request answers only the client whose queue it came through: one that
// names another client is dropped, so that no client makes the service
// answer (or run tasks) in another's name.
TEST_F(RelaySession, RequestNamingAnotherClientIsDropped) {
    StartService();
    pid_t other = kx_test::ForkChild([] {
        pause();
        return 0;
    });
    ASSERT_GT(other, 0);
    // It says it is the other process: the kernel says otherwise, and it is
    // known by a number of the service's own.
    ClientMessageQueues victim;
    ASSERT_EQ(victim.Create(other), 0);
    ASSERT_EQ(victim.Connect(), 0);
    ASSERT_EQ(SendNamed(victim, 1, other), 0);
    const int32_t number = victim.number_.load();
    EXPECT_GE(number, vantor::qvx::relay::kForeignClientNumber);
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    ASSERT_EQ(SendNamed(raw, 1, getpid()), 0);
    EXPECT_EQ(raw.number_.load(), getpid());
    // The other client is served: its own request is answered.
    ASSERT_EQ(SendNamed(victim, kUnknownTypeId, number), 0);
    uint8_t reply[256];
    int32_t len = sizeof(reply);
    ASSERT_EQ(victim.TimedRecv(reply, len, 20000), 0);
    ASSERT_EQ(SendNamed(raw, kUnknownTypeId, number), 0);
    // Answered after the forged one was handled.
    ASSERT_TRUE(OwnRoundTrip(raw));
    EXPECT_EQ(QueueDepth(ClientMessageQueues::GetPidFile(other)), 0);
    kx_test::KillChild(other);
    victim.DisConnect();
    raw.DisConnect();
}

// The number that follows each occurrence of "<number> " + what in text,
// summed, and how many there are.
std::pair<uint64_t, int> SumOfCounts(const std::string& text, const std::string& what) {
    uint64_t sum = 0;
    int lines = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
        sum += std::stoull(text.substr(start, at - start));
        ++lines;
    }
    return {sum, lines};
}

// A client that sends bad requests by the hundred makes the service write a
// few lines for them, and then how many it held back: the log stays small
// and still accounts for every refused request.
TEST_F(RelaySession, ErrorLinesOfAFloodingClientAreBoundedAndCounted) {
    qvx_test::TempDir dir;
    const std::string log_path = dir.File("service.log");
    StartServiceLoggingTo(log_path);
    ASSERT_FALSE(HasFatalFailure());
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    ASSERT_EQ(SendNamed(raw, 1, getpid()), 0);
    constexpr int kBad = 500;
    uint8_t reply[256];
    for (int i = 0; i < kBad; ++i) {
        ASSERT_EQ(SendNamed(raw, kUnknownTypeId, getpid()), 0);
        int32_t len = sizeof(reply);
        ASSERT_EQ(raw.TimedRecv(reply, len, 20000), 0);
        ASSERT_EQ(At<int32_t>(reply, 0), KX_QVX_ERR_TASK_LIMIT);
    }
    const std::string refused = "task type " + std::to_string(kUnknownTypeId) + " create failed";
    const std::string held_back = " error lines of client " + std::to_string(getpid()) + " were suppressed";
    // One more after the period: its line first tells what was held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(SendNamed(raw, kUnknownTypeId, getpid()), 0);
    int32_t len = sizeof(reply);
    ASSERT_EQ(raw.TimedRecv(reply, len, 20000), 0);
    std::string text;
    EXPECT_TRUE(WaitUntil([&] {
        text = qvx_test::ReadFile(log_path);
        return qvx_test::CountOccurrences(text, refused) + SumOfCounts(text, held_back).first >= kBad + 1;
    }));
    const int written = qvx_test::CountOccurrences(text, refused);
    const auto [suppressed, tellings] = SumOfCounts(text, held_back);
    EXPECT_EQ(written + suppressed, static_cast<uint64_t>(kBad + 1));
    EXPECT_GE(tellings, 1);
    // A share a period, and the flood took a few periods at most.
    EXPECT_LE(written, 5 * 20);
    // No other line per request escapes the share.
    EXPECT_EQ(qvx_test::CountOccurrences(text, "task type " + std::to_string(kUnknownTypeId) + " has not been registered"), 0);
    raw.DisConnect();
}

// Tells the write end args[0] once it has announced itself, and waits.
int RoleAnnounceAndWait(const std::vector<long>& args) {
    ClientMessageQueues raw;
    if (raw.Create(getpid()) != 0 || raw.Connect() != 0 || !AnnounceRaw(raw)) return 130;
    char byte = 'a';
    if (write(static_cast<int>(args.at(0)), &byte, 1) != 1) return 131;
    pause();
    return 0;
}

// Killed right after announcing, before or after the service connected to
// them: no queue of theirs is left either way.
TEST_F(RelaySession, ClientsKilledRightAfterAnnouncingLeaveNoQueue) {
    StartService();
    int announced[2];
    ASSERT_EQ(pipe(announced), 0);
    std::vector<pid_t> clients;
    for (int i = 0; i < 32; ++i) clients.push_back(Spawn("announce-and-wait", {announced[1]}));
    close(announced[1]);
    std::vector<char> bytes(clients.size());
    EXPECT_TRUE(kx_test::ReadFromChildren(announced[0], bytes.data(), bytes.size(), clients, "a client"));
    close(announced[0]);
    for (pid_t client : clients) kx_test::KillChild(client);
    EXPECT_TRUE(WaitUntil([&] { return std::none_of(clients.begin(), clients.end(), QueueExists); }));
    for (pid_t client : clients) ClientMessageQueues::RemoveNames(client);
}

// Requests that name processes which are no clients make the service watch
// none of them (a descriptor watching each would let one client use up the
// service's descriptors).
TEST_F(RelaySession, RequestsNamingProcessesThatAreNoClientsMakeTheServiceWatchNone) {
    StartService();
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    auto send = [&](int32_t type_id, int32_t pid) { return SendNamed(raw, type_id, pid); };
    auto round_trip = [&] { return OwnRoundTrip(raw); };
    ASSERT_TRUE(round_trip());
    std::vector<pid_t> watched = WatchedProcesses(service_.pid());
    ASSERT_NE(std::find(watched.begin(), watched.end(), getpid()), watched.end());
    std::vector<pid_t> others;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    for (int i = 0; i < 40; ++i) {
        // A bare fork: the child only writes to the pipe and waits.
        pid_t other = kx_test::ForkChild([&] {
            char byte = 'r';
            if (write(ready[1], &byte, 1) != 1) return 1;
            pause();
            return 0;
        });
        if (other <= 0) break;
        // No queue of an earlier process of the same id makes it look like
        // a client.
        ClientMessageQueues::RemoveNames(other);
        others.push_back(other);
    }
    close(ready[1]);
    std::vector<char> bytes(others.size());
    EXPECT_TRUE(kx_test::ReadFromChildren(ready[0], bytes.data(), bytes.size(), others, "a bare child"));
    close(ready[0]);
    for (pid_t other : others) EXPECT_EQ(send(1, other), 0);
    EXPECT_TRUE(round_trip());
    watched = WatchedProcesses(service_.pid());
    for (pid_t other : others) EXPECT_EQ(std::find(watched.begin(), watched.end(), other), watched.end()) << other;
    for (pid_t other : others) kx_test::KillChild(other);
    raw.DisConnect();
}

// A client that runs, under umask 077, as the user args[2] of the group
// args[1], with the service's group args[0] as its one other group.
int RoleOtherUser(const std::vector<long>& args) {
    const gid_t groups[] = {static_cast<gid_t>(args.at(0))};
    umask(077);
    if (setgroups(1, groups) != 0 || setgid(static_cast<gid_t>(args.at(1))) != 0 ||
        setuid(static_cast<uid_t>(args.at(2))) != 0) {
        return 60;
    }
    DoubleTask task;
    if (RunRelayed(task, kDoubleTypeId, 11) != 0 || task.output != 22) return 61;
    if (vantor::qvx::ReleaseTask(&task) != 0) return 62;
    return 0;
}

// The group deployment: the service's files are its group's whatever the
// umask, so that another user of that group runs tasks through it.
TEST_F(RelaySession, ClientOfAnotherUserInTheServicesGroupRunsATask) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
    constexpr gid_t kServiceGroup = 47101;
    constexpr gid_t kClientGroup = 47102;
    constexpr uid_t kClientUser = 47103;
    StartService(1, kServiceGroup);
    pid_t client = Spawn("other-user", {kServiceGroup, kClientGroup, kClientUser});
    EXPECT_EQ(WaitChild(client), 0);
    struct stat lock {};
    ASSERT_EQ(stat(ServerMessageQueues::GetPidLock().c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0660U);
    EXPECT_EQ(lock.st_gid, kServiceGroup);
    int counter = shm_open(vantor::qvx::UniqueTaskIdShmName().c_str(), O_RDONLY, 0);
    ASSERT_GE(counter, 0);
    struct stat shared {};
    ASSERT_EQ(fstat(counter, &shared), 0);
    close(counter);
    EXPECT_EQ(shared.st_mode & 0777, 0660U);
    EXPECT_EQ(shared.st_gid, kServiceGroup);
}

// A client started without a service (args: the write end of a pipe to the
// parent, the read end of one from it): its first task waits about two
// seconds for a service and fails; back to back, later tasks fail at once,
// the session looking for a service at most once a period; once the
// parent says a service runs, its tasks are served.
int RoleNoService(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    const int to_child = static_cast<int>(args.at(1));
    using std::chrono::steady_clock;
    DoubleTask task;
    const auto start = steady_clock::now();
    if (RunRelayed(task, kDoubleTypeId) != KX_QVX_ERR_INIT_FAILED) return 50;
    if (steady_clock::now() - start < std::chrono::milliseconds(1800)) return 51;
    const uint64_t looks_before = vantor::qvx::ServiceLooksForTest();
    const auto spell = steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        if (RunRelayed(task, kDoubleTypeId) != KX_QVX_ERR_INIT_FAILED) return 52;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto spell_ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - spell).count();
    const uint64_t looks = vantor::qvx::ServiceLooksForTest() - looks_before;
    if (looks == 0 || looks > static_cast<uint64_t>(spell_ms / vantor::qvx::kServiceLookPeriodMs + 1)) {
        fprintf(stderr, "%llu looks for a service in %lld ms\n", static_cast<unsigned long long>(looks),
                static_cast<long long>(spell_ms));
        return 53;
    }
    char byte = 'f';
    if (write(to_parent, &byte, 1) != 1 || read(to_child, &byte, 1) != 1) return 54;
    int32_t ret = KX_QVX_ERR_INIT_FAILED;
    const bool served = WaitUntil([&] {
        ret = RunRelayed(task, kDoubleTypeId, 9);
        return ret != KX_QVX_ERR_INIT_FAILED;
    });
    if (!served || ret != 0 || task.output != 18) return 55;
    if (vantor::qvx::ReleaseTask(&task) != 0) return 56;
    // Served on: the ids come from the service's counter.
    return RoleSubmitTwice({});
}

// A client started before its service, after its service was killed (the
// dead service's names left until a new one replaces them), or while the
// running service cannot hold its lock path (a full directory there): once
// a service runs, the client is served without a restart.
TEST_F(RelaySession, ClientStartedWithoutAServiceIsServedOnceOneRuns) {
    enum class Before { kNoService, kKilledService, kLockPathBlocked };
    const std::string lock = ServerMessageQueues::GetPidLock();
    for (const Before before : {Before::kNoService, Before::kKilledService, Before::kLockPathBlocked}) {
        SCOPED_TRACE(static_cast<int>(before));
        if (before != Before::kNoService) StartService();
        ASSERT_FALSE(HasFatalFailure());
        if (before == Before::kKilledService) StopService();
        const std::string blocker = lock + "/blocker";
        if (before == Before::kLockPathBlocked) {
            ASSERT_EQ(unlink(lock.c_str()), 0);
            ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
            const int file = open(blocker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(file, 0);
            close(file);
        }
        int to_parent[2];
        int to_child[2];
        ASSERT_EQ(pipe(to_parent), 0);
        ASSERT_EQ(pipe(to_child), 0);
        const pid_t client = Spawn("no-service", {to_parent[1], to_child[0]});
        // Only the client writes there now: its end shows as an end of file.
        close(to_parent[1]);
        close(to_child[0]);
        char byte = 0;
        const ::testing::AssertionResult failed_first =
            kx_test::ReadFromChild(to_parent[0], &byte, 1, client, "the client");
        EXPECT_TRUE(failed_first) << "the client's tasks without a service did not fail as they should";
        if (before == Before::kLockPathBlocked) {
            unlink(blocker.c_str());
            rmdir(lock.c_str());
            EXPECT_TRUE(WaitUntil([] { return ServerMessageQueues::Serving(); }));
        } else {
            StartService();
        }
        if (failed_first) {
            EXPECT_EQ(write(to_child[1], &byte, 1), 1);
        }
        close(to_parent[0]);
        close(to_child[1]);
        EXPECT_EQ(WaitChild(client), 0);
        StopService();
        unlink(blocker.c_str());
        rmdir(lock.c_str());
        ASSERT_TRUE(RemoveFixedNames());
    }
}

// A client that logs to args[0], is refused, and exits as a program does:
// through exit, not _exit.
bool QueueNamed(const std::string& name) {
    mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) return errno != ENOENT;
    mq_close(queue);
    return true;
}

int RoleRefusedClient(const std::vector<long>& args) {
    const int log = static_cast<int>(args.at(0));
    if (dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0) return 60;
    DoubleTask task;
    if (RunRelayed(task, kDoubleTypeId) != KX_QVX_ERR_INIT_FAILED) return 61;
    // Refused for good: its queues are gone already, whatever ends it.
    if (QueueNamed(ClientMessageQueues::GetPidFile(getpid()))) return 62;
    if (QueueNamed(ClientMessageQueues::GetRequestQueueName(getpid()))) return 63;
    std::exit(0);
}

// A client refused by no service, or by one whose queue or start record is
// missing, says which file is missing, and leaves no queue behind.
TEST_F(RelaySession, RefusedClientNamesTheMissingFileAndLeavesNoQueues) {
    // With the queue, in place of the service's start record: nothing, a
    // directory, or a file no service holds.
    enum class Held {
        kNothing,
        kLockOnly,
        kLockAndQueue,
        kLockQueueAndDirectory,
        kLockQueueAndStrayFile,
        kLockQueueAndPipe
    };
    const std::string record = ServerMessageQueues::GetStartRecord();
    const struct {
        Held held;
        std::string said;
    } cases[] = {
        {Held::kNothing, "its lock file " + ServerMessageQueues::GetPidLock() + " is missing"},
        {Held::kLockOnly, "its queue " + ServerMessageQueues::GetPidFile() + " is missing"},
        {Held::kLockAndQueue, "its start record " + record + " is missing"},
        {Held::kLockQueueAndDirectory, "its start record " + record + " is not a regular file"},
        {Held::kLockQueueAndStrayFile, "its start record " + record + " is held by no running service"},
        // Read without waiting for a writer that never comes.
        {Held::kLockQueueAndPipe, "its start record " + record + " is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ServerMessageQueues hand;
        if (c.held != Held::kNothing) {
            ASSERT_EQ(hand.Lock(), 0);
        }
        struct Rmdir {
            std::string path;
            ~Rmdir() { rmdir(path.c_str()); }
        } rmdir_after{record};
        if (c.held == Held::kLockQueueAndDirectory) {
            ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
        }
        if (c.held == Held::kLockQueueAndPipe) {
            ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
        }
        if (c.held == Held::kLockQueueAndStrayFile) {
            const int stray = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(stray, 0);
            close(stray);
        }
        mqd_t queue = static_cast<mqd_t>(-1);
        if (c.held >= Held::kLockAndQueue) {
            mq_attr attr{};
            attr.mq_maxmsg = 8;
            attr.mq_msgsize = vantor::qvx::kRelayMsgSize;
            queue = mq_open(ServerMessageQueues::GetPidFile().c_str(), O_CREAT | O_EXCL | O_RDONLY, 0600, &attr);
            ASSERT_NE(queue, static_cast<mqd_t>(-1));
        }
        qvx_test::TempDir dir;
        const std::string log_path = dir.File("client.log");
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ASSERT_GE(log, 0);
        const pid_t client = Spawn("refused-client", {log});
        close(log);
        EXPECT_EQ(WaitChild(client), 0);
        const std::string text = qvx_test::ReadFile(log_path);
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_FALSE(QueueNamed(ClientMessageQueues::GetPidFile(client)));
        EXPECT_FALSE(QueueNamed(ClientMessageQueues::GetRequestQueueName(client)));
        ClientMessageQueues::RemoveNames(client);
        if (queue != static_cast<mqd_t>(-1)) {
            mq_close(queue);
            mq_unlink(ServerMessageQueues::GetPidFile().c_str());
        }
        hand.DisConnect();
        unlink(record.c_str());
    }
}

// Its start record removed, or replaced, while the service serves: the
// service writes it again, and new clients are served.
TEST_F(RelaySession, NewClientsAreServedAfterTheStartRecordIsRemovedOrReplaced) {
    StartService();
    const std::string record = ServerMessageQueues::GetStartRecord();
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        ASSERT_EQ(unlink(record.c_str()), 0);
        if (replaced) {
            const int stranger = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(stranger, 0);
            ASSERT_EQ(write(stranger, "x", 1), 1);
            close(stranger);
        }
        pid_t client = Spawn("submit-twice");
        EXPECT_EQ(WaitChild(client), 0);
        EXPECT_TRUE(ServerMessageQueues::Serving());
    }
}

// Its start record made a directory while the service serves (a hand, a
// cleaner that puts one in its place): new clients are still served, and
// the service does not log a line for it at every pass of its monitor.
TEST_F(RelaySession, NewClientsAreServedWhenTheStartRecordIsMadeADirectory) {
    qvx_test::TempDir dir;
    const std::string log_path = dir.File("service.log");
    StartServiceLoggingTo(log_path);
    ASSERT_FALSE(HasFatalFailure());
    const std::string record = ServerMessageQueues::GetStartRecord();
    ASSERT_EQ(unlink(record.c_str()), 0);
    ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
    struct Rmdir {
        std::string path;
        ~Rmdir() { rmdir(path.c_str()); }
    } rmdir_after{record};
    pid_t client = Spawn("submit-twice");
    EXPECT_EQ(WaitChild(client), 0);
    EXPECT_TRUE(ServerMessageQueues::Serving());
    // Two more passes of the monitor (one a second without clients).
    const timespec pause{3, 0};
    nanosleep(&pause, nullptr);
    const std::string text = qvx_test::ReadFile(log_path);
    EXPECT_LE(qvx_test::CountOccurrences(text, "is gone, it is written again"), 1) << text;
}

// A cleaner of the directory removes the lock and the start record: the
// running service still serves new clients.
TEST_F(RelaySession, NewClientsAreServedAfterTheLockAndTheStartRecordAreRemoved) {
    StartService();
    ASSERT_EQ(unlink(ServerMessageQueues::GetStartRecord().c_str()), 0);
    ASSERT_EQ(unlink(ServerMessageQueues::GetPidLock().c_str()), 0);
    pid_t client = Spawn("submit-twice");
    EXPECT_EQ(WaitChild(client), 0);
}


// What is at a path of the service, by its identity; 0 when nothing is.
ino_t InodeAt(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What a hand leaves at the lock path the second time in the case below.
struct SecondLockForm {
    const char* form;
    bool pipe;
};

// The lock and the record removed, written again by the running service,
// and removed once more (the lock's path left empty or holding a pipe)
// before a connected client looks: the service, its queue and the client
// are as they were, and the client must not take its service for gone.
TEST_F(RelaySession, ConnectedClientKeepsItsServiceThroughARecordWrittenAgainAndRemovedAgain) {
    StartService();
    const std::string lock = ServerMessageQueues::GetPidLock();
    const std::string record = ServerMessageQueues::GetStartRecord();
    for (const SecondLockForm& f : {SecondLockForm{"lock removed", false}, SecondLockForm{"lock a pipe", true}}) {
        SCOPED_TRACE(f.form);
        ClientMessageQueues raw;
        ASSERT_EQ(raw.Create(getpid()), 0);
        ASSERT_EQ(raw.ConnectOnce(), 0);
        ASSERT_TRUE(raw.ServiceUnchanged());
        const ino_t first = InodeAt(record);
        ASSERT_EQ(unlink(record.c_str()), 0);
        ASSERT_EQ(unlink(lock.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] {
            return ServerMessageQueues::Serving() && InodeAt(record) != 0 && InodeAt(record) != first;
        }));
        ASSERT_EQ(unlink(record.c_str()), 0);
        ASSERT_EQ(unlink(lock.c_str()), 0);
        if (f.pipe) {
            ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        }
        EXPECT_TRUE(service_.Running());
        EXPECT_TRUE(raw.ServiceUnchanged()) << "a running service whose queue is still the client's is taken for gone";
        if (f.pipe) unlink(lock.c_str());
        ASSERT_TRUE(WaitUntil([] { return ServerMessageQueues::Serving(); }));
        raw.DisConnect();
    }
}

// A connected client's service killed: with its files as it left them, with
// its record removed first, or with a new service started in its place, the
// client takes it for gone at its next look.
TEST_F(RelaySession, ConnectedClientTakesAKilledServiceForGone) {
    enum class After { kNothing, kRecordRemoved, kLockRemoved, kNewService };
    for (const After after : {After::kNothing, After::kRecordRemoved, After::kLockRemoved, After::kNewService}) {
        SCOPED_TRACE(static_cast<int>(after));
        StartService();
        ClientMessageQueues raw;
        ASSERT_EQ(raw.Create(getpid()), 0);
        ASSERT_EQ(raw.ConnectOnce(), 0);
        if (after == After::kRecordRemoved) {
            ASSERT_EQ(unlink(ServerMessageQueues::GetStartRecord().c_str()), 0);
        }
        if (after == After::kLockRemoved) {
            ASSERT_EQ(unlink(ServerMessageQueues::GetPidLock().c_str()), 0);
        }
        ASSERT_TRUE(raw.ServiceUnchanged());
        StopService();
        if (after == After::kNewService) StartService();
        EXPECT_FALSE(raw.ServiceUnchanged());
        raw.DisConnect();
        StopService();
        ASSERT_TRUE(RemoveFixedNames());
    }
}

// The start record as the service writes it: its queue's and its
// counter's identities and its pid.
struct RecordContent {
    uint64_t queue_dev;
    uint64_t queue_ino;
    uint64_t counter_dev;
    uint64_t counter_ino;
    uint64_t pid;
};

// A connected client's service killed after its record had named another
// live process than the service (one put in place and held by a hand; a
// service in another pid namespace names pid 1): the client takes it for
// gone from its queue, which nobody holds any more, whatever that process
// does and whether the record in place is the hand's or the one the
// service wrote again over it.
TEST_F(RelaySession, ConnectedClientTakesAKilledServiceForGoneWhateverPidItsRecordNamed) {
    kx_test::ChildProcess other;
    ASSERT_TRUE(other.Fork([] {
        pause();
        return 0;
    }));
    const struct {
        const char* what;
        pid_t named;
        bool written_again;
    } cases[] = {
        {"this test's process, the hand's record in place", getpid(), false},
        {"this test's process, the service's record written again", getpid(), true},
        {"a process of this test's", other.pid(), true},
        {"pid 1", 1, false},
    };
    const std::string path = ServerMessageQueues::GetStartRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartService();
        ASSERT_FALSE(HasFatalFailure());
        RecordContent content{};
        {
            const int genuine = open(path.c_str(), O_RDONLY);
            ASSERT_GE(genuine, 0);
            ASSERT_EQ(pread(genuine, &content, sizeof(content), 0), static_cast<ssize_t>(sizeof(content)));
            close(genuine);
        }
        content.pid = static_cast<uint64_t>(c.named);
        const std::string made = path + ".hand";
        const int hand = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(hand, 0);
        struct Close {
            int fd;
            ~Close() { close(fd); }
        } close_after{hand};
        ASSERT_EQ(pwrite(hand, &content, sizeof(content), 0), static_cast<ssize_t>(sizeof(content)));
        ASSERT_EQ(flock(hand, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(rename(made.c_str(), path.c_str()), 0);
        ClientMessageQueues raw;
        ASSERT_EQ(raw.Create(getpid()), 0);
        ASSERT_EQ(raw.ConnectOnce(), 0);
        ASSERT_TRUE(raw.ServiceUnchanged());
        struct stat held {};
        ASSERT_EQ(fstat(hand, &held), 0);
        if (c.written_again) {
            ASSERT_TRUE(WaitUntil([&] { return InodeAt(path) != 0 && InodeAt(path) != held.st_ino; }));
            ASSERT_TRUE(raw.ServiceUnchanged());
        }
        StopService();
        EXPECT_FALSE(raw.ServiceUnchanged()) << "a killed service is taken for one that runs";
        raw.DisConnect();
        ASSERT_TRUE(RemoveFixedNames());
    }
}

// An empty directory at the path the start record is written to before it
// is put in place is cleared as one at the record's own path is.
TEST_F(RelaySession, AServiceStartsOverAnEmptyDirectoryWhereItsRecordIsWritten) {
    const std::string written = ServerMessageQueues::GetStartRecord() + ".new";
    ASSERT_EQ(mkdir(written.c_str(), 0700), 0);
    struct Rmdir {
        std::string path;
        ~Rmdir() { rmdir(path.c_str()); }
    } rmdir_after{written};
    service_ = kx_test::ChildProcess(Spawn("service", {1, 0}));
    EXPECT_TRUE(WaitUntil([&] { return ServerMessageQueues::Serving() || !service_.Running(); }));
    EXPECT_TRUE(service_.Running() && ServerMessageQueues::Serving());
}

// A connected client's service killed while a new one has taken the lock
// but not yet replaced the dead one's queue and record: the record the
// client kept and the one in place are held by nobody, so its service is
// gone, whoever holds the lock meanwhile.
TEST_F(RelaySession, ConnectedClientTakesAKilledServiceForGoneWhileANewOneStarts) {
    StartService();
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.ConnectOnce(), 0);
    ASSERT_TRUE(raw.ServiceUnchanged());
    service_.Kill();
    PausedService paused;
    ASSERT_TRUE(paused.Start(service_));
    EXPECT_FALSE(raw.ServiceUnchanged()) << "the client takes the killed service for the one that runs";
    ASSERT_TRUE(paused.Resume());
    EXPECT_TRUE(WaitUntil([] { return ServerMessageQueues::Serving(); }));
    EXPECT_FALSE(raw.ServiceUnchanged());
    raw.DisConnect();
}
// With the lock and the record gone, a second service is started beside
// the first, which still runs: the two do not take the start record from
// each other at every pass of their monitors.
TEST_F(RelaySession, TwoServicesDoNotTakeTheStartRecordInTurns) {
    qvx_test::TempDir dir;
    const std::string first_log = dir.File("first.log");
    const std::string second_log = dir.File("second.log");
    StartServiceLoggingTo(first_log);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(unlink(ServerMessageQueues::GetStartRecord().c_str()), 0);
    ASSERT_EQ(unlink(ServerMessageQueues::GetPidLock().c_str()), 0);
    int log = open(second_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(log, 0);
    kx_test::ChildProcess second(Spawn("service", {1, 0, log}));
    close(log);
    // Four passes of each monitor (one a second without clients).
    const timespec pause{4, 0};
    nanosleep(&pause, nullptr);
    second.Kill();
    const int rewrites = qvx_test::CountOccurrences(qvx_test::ReadFile(first_log), "written again") +
                         qvx_test::CountOccurrences(qvx_test::ReadFile(second_log), "written again");
    EXPECT_LE(rewrites, 2);
}

// Runs body in namespaces of its own, where what it puts at the service's
// paths in /run reaches no other test; its result is the case's.
void ExpectIsolatedRunPasses(const std::function<int()>& body) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(body);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, 0);
}

// Inside an isolated run: the service, logging to log_path; false when it
// does not serve within the bound.
bool StartLoggingService(kx_test::ChildProcess& service, const std::string& log_path) {
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (log < 0) return false;
    service = kx_test::ChildProcess(Spawn("service", {1, 0, log}));
    close(log);
    return WaitUntil([&] { return ServerMessageQueues::Serving() || !service.Running(); }) && service.Running();
}

// A relay client refused within its bound, its log (in dir) holding said.
bool RefusedSaying(const qvx_test::TempDir& dir, const std::string& said) {
    const std::string log_path = dir.File("refused.log");
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (log < 0) return false;
    const pid_t client = Spawn("refused-client", {log});
    close(log);
    const int code = WaitChild(client);
    ClientMessageQueues::RemoveNames(client);
    const std::string text = qvx_test::ReadFile(log_path);
    if (code == 0 && text.find(said) != std::string::npos) return true;
    fprintf(stderr, "refused client ended with %d, said:\n%s\n", code, text.c_str());
    return false;
}

// True when the file exists with that mode and nobody holds a lock on it.
bool UntouchedFile(const std::string& path, mode_t mode) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0777) != mode) return false;
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (file < 0) return false;
    const bool free = flock(file, LOCK_EX | LOCK_NB) == 0;
    close(file);
    return free;
}

// What is put at the lock path of a running service in the cases below,
// and what the service and a refused client then say after the path.
struct LockPathForm {
    const char* form;
    // Makes it at path; target is a path beside it that a link may name.
    int (*make)(const std::string& path, const std::string& target);
    const char* said;
};

int MakePipe(const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600); }
int MakeLinkToAFile(const std::string& path, const std::string& target) {
    const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file < 0 || fchmod(file, 0600) != 0) return -1;
    close(file);
    return symlink(target.c_str(), path.c_str());
}
int MakeLinkToNothing(const std::string& path, const std::string& target) {
    return symlink(target.c_str(), path.c_str());
}
int MakeFullDirectory(const std::string& path, const std::string&) {
    if (mkdir(path.c_str(), 0700) != 0) return -1;
    const int entry = open((path + "/entry").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (entry < 0) return -1;
    close(entry);
    return 0;
}

const LockPathForm kLockPathForms[] = {
    {"a pipe", MakePipe, "is not a regular file but a pipe"},
    {"a link to a file", MakeLinkToAFile, "is not a regular file but a symbolic link"},
    {"a link to nothing", MakeLinkToNothing, "is not a regular file but a symbolic link"},
    {"a full directory", MakeFullDirectory, "is not a regular file but a directory"},
};

// Whether a full directory at path is set aside rather than refused: its
// directory is one anyone may write (an isolated run's /var/run is).
bool SetAsideHere(const std::string& path) {
    struct stat parent {};
    const std::string directory = std::filesystem::path(path).parent_path().string();
    return stat(directory.c_str(), &parent) == 0 && (parent.st_mode & S_IWOTH) != 0;
}

// Whether the full directory made at path was set aside whole beside it;
// what was set aside is removed.
bool SetAsideWhole(const std::string& path) {
    const std::filesystem::path at(path);
    bool whole = false;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(at.parent_path(), error)) {
        if (item.path().filename().string().rfind(at.filename().string() + ".set-aside.", 0) != 0) continue;
        whole = whole || std::filesystem::exists(item.path() / "entry");
        std::filesystem::remove_all(item.path(), error);
    }
    return whole;
}

// A full directory at the lock path where it is set aside: the service (a
// running one, or one that starts) says so once, takes its lock, and what
// was there stays whole beside it.
bool FullDirectorySetAside(const std::string& lock, const std::string& log_path) {
    const std::string said = lock + " was a directory that is not empty";
    if (!WaitUntil([&] { return qvx_test::ReadFile(log_path).find(said) != std::string::npos; })) {
        fprintf(stderr, "the service never said \"%s\":\n%s\n", said.c_str(), qvx_test::ReadFile(log_path).c_str());
        return false;
    }
    if (!WaitUntil([] { return ServerMessageQueues::Serving(); })) return false;
    if (!SetAsideWhole(lock)) {
        fprintf(stderr, "what was at %s was not set aside whole\n", lock.c_str());
        return false;
    }
    return true;
}

// True when what a link of that form named is as it was made (a file of
// mode 0600 nobody locks), or still missing; then removes it.
bool TargetLeftAlone(const LockPathForm& f, const std::string& target) {
    struct stat info {};
    const bool alone = f.make == MakeLinkToAFile ? UntouchedFile(target, 0600) : lstat(target.c_str(), &info) != 0;
    if (!alone) fprintf(stderr, "%s: the link's target was touched\n", f.form);
    unlink(target.c_str());
    return alone;
}

// Inside an isolated run. For each form put at the lock path of a running
// service (an empty directory the service clears, see below): the service says so, its monitor still clears a client killed
// with tasks held (nothing it opens waits on a pipe), a new client is
// refused within its bound saying what is there, a link's target is neither
// created, locked nor given the lock's mode; once the form is removed, the
// lock is made again and a new client gets the dead one's tasks.
int FormsAtTheLockPathOfARunningService() {
    qvx_test::TempDir dir;
    kx_test::ChildProcess service;
    if (!StartLoggingService(service, dir.File("service.log"))) return 1;
    const std::string lock = ServerMessageQueues::GetPidLock();
    const std::string target = dir.File("target");
    int row = 0;
    for (const LockPathForm& f : kLockPathForms) {
        const int code = 10 * ++row;
        int ready[2];
        if (pipe(ready) != 0) return code;
        kx_test::ChildProcess held(Spawn("keep-four", {ready[1]}));
        close(ready[1]);
        char byte = 0;
        const ::testing::AssertionResult kept =
            kx_test::ReadFromChild(ready[0], &byte, 1, held.pid(), "the client");
        close(ready[0]);
        if (!kept) {
            fprintf(stderr, "%s: %s\n", f.form, kept.message());
            return code + 1;
        }
        if (unlink(lock.c_str()) != 0 || f.make(lock, target) != 0) return code + 2;
        if (f.make == MakeFullDirectory && SetAsideHere(lock)) {
            // Set aside, the lock taken again: the killed client is
            // cleared and a new one gets its tasks.
            if (!FullDirectorySetAside(lock, dir.File("service.log"))) return code + 3;
            held.Kill();
            if (WaitChild(Spawn("take-four")) != 0) return code + 9;
            continue;
        }
        const std::string reported = lock + " " + f.said;
        if (!WaitUntil([&] { return qvx_test::ReadFile(dir.File("service.log")).find(reported) != std::string::npos; })) {
            fprintf(stderr, "%s: the service never said \"%s\"\n", f.form, reported.c_str());
            return code + 3;
        }
        const std::string held_queue = ClientMessageQueues::GetPidFile(held.pid());
        held.Kill();
        if (!WaitUntil([&] { return !QueueNamed(held_queue); })) {
            fprintf(stderr, "%s: a killed client is not cleared\n", f.form);
            return code + 4;
        }
        if (!RefusedSaying(dir, "its lock file " + reported)) return code + 5;
        if (!TargetLeftAlone(f, target)) return code + 6;
        if (std::filesystem::remove_all(lock) == 0) return code + 7;
        if (!WaitUntil([] { return ServerMessageQueues::Serving(); })) return code + 8;
        if (WaitChild(Spawn("take-four")) != 0) return code + 9;
    }
    return service.Running() ? 0 : 2;
}

TEST(RelayLockPath, APipeOrALinkAtTheLockPathHoldsUpNoCleanupAndNewClientsAreRefused) {
    ExpectIsolatedRunPasses(FormsAtTheLockPathOfARunningService);
}

// Inside an isolated run: a service started with a pipe, a link or a full
// directory at its lock path gives up within its bound and says what is
// there; a link's target is left as it was.
int ServiceStartsOnlyOnARegularLockFile() {
    qvx_test::TempDir dir;
    const std::string lock = ServerMessageQueues::GetPidLock();
    const std::string target = dir.File("target");
    int row = 0;
    for (const LockPathForm& f : kLockPathForms) {
        const int code = 10 * ++row;
        if (f.make(lock, target) != 0) return code;
        kx_test::ChildProcess service;
        const std::string log_path = dir.File("service.log");
        if (f.make == MakeFullDirectory && SetAsideHere(lock)) {
            // Set aside: the service starts over it.
            const bool started = StartLoggingService(service, log_path);
            const bool set_aside = started && FullDirectorySetAside(lock, log_path);
            service.Kill();
            if (!set_aside) return code + 5;
            continue;
        }
        if (StartLoggingService(service, log_path)) return code + 1;
        const int status = kx_test::ExitCode(service.Wait(kBound));
        const std::string text = qvx_test::ReadFile(log_path);
        if (status != 3 || text.find("Server file lock failed. " + lock + " " + f.said) == std::string::npos) {
            fprintf(stderr, "%s: the service ended with %d, said:\n%s\n", f.form, status, text.c_str());
            return code + 2;
        }
        if (!TargetLeftAlone(f, target)) return code + 3;
        if (std::filesystem::remove_all(lock) == 0) return code + 4;
    }
    return 0;
}

TEST(RelayLockPath, AServiceDoesNotStartOnAPipeALinkOrADirectoryAtItsLockPath) {
    ExpectIsolatedRunPasses(ServiceStartsOnlyOnARegularLockFile);
}

// Inside an isolated run: an empty directory at the lock path or at the
// start record's is removed by a starting service, as by a running one,
// which then serves.
int ServiceStartsOverAnEmptyDirectory() {
    qvx_test::TempDir dir;
    int row = 0;
    for (const std::string& path : {ServerMessageQueues::GetPidLock(), ServerMessageQueues::GetStartRecord()}) {
        const int code = 10 * ++row;
        // What the service of the row before left there.
        unlink(path.c_str());
        if (mkdir(path.c_str(), 0700) != 0) return code;
        kx_test::ChildProcess service;
        if (!StartLoggingService(service, dir.File("service.log"))) {
            fprintf(stderr, "%s: no service, it said:\n%s\n", path.c_str(),
                    qvx_test::ReadFile(dir.File("service.log")).c_str());
            rmdir(path.c_str());
            return code + 1;
        }
        if (WaitChild(Spawn("submit-twice")) != 0) return code + 2;
    }
    return 0;
}

TEST(RelayLockPath, AServiceStartsOverAnEmptyDirectoryAtItsLockOrItsRecord) {
    ExpectIsolatedRunPasses(ServiceStartsOverAnEmptyDirectory);
}

// Tasks the service keeps without running them, and round trips beside
// them until a byte comes on the read end args[1]; it tells the write end
// args[0] once the first are out. Fails when any of them failed.
int RoleWorkThroughLockChanges(const std::vector<long>& args) {
    const int to_parent = static_cast<int>(args.at(0));
    const int to_child = static_cast<int>(args.at(1));
    // Only a service that has gone may fail them, not a timeout.
    setenv(vantor::qvx::kRelayResponseTimeoutEnv, "0", 1);
    DoubleTask held[4];
    for (DoubleTask& task : held) {
        task.Reset();
        task.type_id = kSilentTypeId;
        task.sched_param_.priority = 10;
        task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (task.CheckStatusAndUpdateSubmit() != 0) return 80;
        task.Submit();
    }
    char byte = 'r';
    if (write(to_parent, &byte, 1) != 1) return 81;
    if (fcntl(to_child, F_SETFL, O_NONBLOCK) != 0) return 82;
    DoubleTask task;
    long trips = 0;
    while (read(to_child, &byte, 1) != 1) {
        const int32_t ret = RunRelayed(task, kDoubleTypeId, static_cast<int32_t>(trips % 1000));
        if (ret != 0 || task.output != 2 * static_cast<int32_t>(trips % 1000)) {
            fprintf(stderr, "round trip %ld ended with %d\n", trips, ret);
            return 83;
        }
        if (vantor::qvx::ReleaseTask(&task) != 0) return 84;
        for (DoubleTask& kept : held) {
            std::lock_guard<std::mutex> lock(kept.mutex_);
            if (kept.status_ >= vantor::qvx::done) {
                fprintf(stderr, "a task the service still holds ended with %d\n", kept.error_code_);
                return 85;
            }
        }
        ++trips;
    }
    return trips > 0 ? 0 : 86;
}

// Inside an isolated run: a running service and the client of
// RoleWorkThroughLockChanges beside it, while change (a code, 0 when it
// went well) is done to the service's files; the code of the first that
// failed.
int WorkThroughChanges(const std::function<int(const kx_test::ChildProcess& client)>& change) {
    qvx_test::TempDir dir;
    kx_test::ChildProcess service;
    if (!StartLoggingService(service, dir.File("service.log"))) return 1;
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return 2;
    kx_test::ChildProcess client(Spawn("work-through-lock-changes", {to_parent[1], to_child[0]}));
    close(to_parent[1]);
    char byte = 0;
    const ::testing::AssertionResult told = kx_test::ReadFromChild(to_parent[0], &byte, 1, client.pid(), "the client");
    if (!told) {
        fprintf(stderr, "%s\n", told.message());
        return 3;
    }
    const int changed = change(client);
    if (changed != 0) return changed;
    byte = 's';
    if (write(to_child[1], &byte, 1) != 1) return 4;
    const int code = kx_test::ExitCode(client.Wait(kBound));
    for (int fd : {to_parent[0], to_child[0], to_child[1]}) close(fd);
    if (code != 0) return 100 + code;
    return service.Running() ? 0 : 5;
}

// Inside an isolated run: the lock file of a running service removed, or
// replaced by a file, an empty or a full directory, while a client has
// tasks in the service and keeps submitting: none of them fails, and the
// service takes its lock again once it can.
int ClientWorksThroughLockChanges() {
    return WorkThroughChanges([](const kx_test::ChildProcess& client) {
        const std::string lock = ServerMessageQueues::GetPidLock();
        const std::string inside = lock + "/entry";
        enum class Form { kRemoved, kFile, kEmptyDirectory, kFullDirectory };
        // A client looks at its service every 200 ms: each form stays for
        // several of its looks.
        constexpr auto kExposure = std::chrono::milliseconds(1000);
        int row = 0;
        for (const Form form : {Form::kRemoved, Form::kFile, Form::kEmptyDirectory, Form::kFullDirectory}) {
            const int code = 10 * ++row;
            if (unlink(lock.c_str()) != 0) return code;
            const auto since = std::chrono::steady_clock::now();
            const auto exposed = [&] { return std::chrono::steady_clock::now() - since >= kExposure; };
            if (form == Form::kFile) {
                const int stranger = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (stranger < 0) return code + 1;
                close(stranger);
            }
            if (form >= Form::kEmptyDirectory && mkdir(lock.c_str(), 0700) != 0) return code + 1;
            if (form == Form::kFullDirectory) {
                const int entry = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (entry < 0) return code + 2;
                close(entry);
                if (SetAsideHere(lock)) {
                    // Set aside whole by the service, which takes its lock.
                    if (!WaitUntil([&] { return exposed() && ServerMessageQueues::Available(); }) ||
                        !SetAsideWhole(lock)) {
                        return code + 3;
                    }
                } else if (!WaitUntil(exposed) || unlink(inside.c_str()) != 0 || rmdir(lock.c_str()) != 0) {
                    return code + 3;
                }
            }
            if (!WaitUntil([&] { return exposed() && ServerMessageQueues::Available(); })) return code + 4;
            if (!client.Running()) break;
        }
        return 0;
    });
}

TEST(RelayLockPath, ConnectedClientsWorkOnWhileTheLockFileIsRemovedOrReplaced) {
    ExpectIsolatedRunPasses(ClientWorksThroughLockChanges);
}

// Inside an isolated run: a cleaner removes the lock and the record of a
// running service, and again as soon as the service has written them
// again, while a client has tasks in the service and keeps submitting:
// none of them fails.
int ClientWorksThroughRepeatedRemovals() {
    return WorkThroughChanges([](const kx_test::ChildProcess& client) {
        const std::string lock = ServerMessageQueues::GetPidLock();
        const std::string record = ServerMessageQueues::GetStartRecord();
        for (int round = 0; round < 3 && client.Running(); ++round) {
            const int code = 10 * (round + 1);
            const ino_t written = InodeAt(record);
            if (unlink(record.c_str()) != 0 || unlink(lock.c_str()) != 0) return code;
            if (!WaitUntil([&] { return InodeAt(record) != 0 && InodeAt(record) != written; })) return code + 1;
            if (unlink(record.c_str()) != 0 || unlink(lock.c_str()) != 0) return code + 2;
            if (!WaitUntil([] { return ServerMessageQueues::Serving(); })) return code + 3;
        }
        return 0;
    });
}

TEST(RelayLockPath, ConnectedClientsWorkOnWhileTheLockAndTheRecordAreRemovedAgainOnceWritten) {
    ExpectIsolatedRunPasses(ClientWorksThroughRepeatedRemovals);
}

// The test process plays the service by hand, to send what a real one
// would not.
class HandDrivenService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
        ASSERT_EQ(service_.Create(), 0);
    }
    void TearDown() override {
        service_.DisConnect();
        RemoveFixedNames();
    }

    // The next message, within the bound, from the service queue or else
    // a watched request queue; its type id, or -1.
    int32_t Receive(uint8_t* request) {
        bool got = WaitUntil([&] {
            bool service_queue = false;
            std::vector<std::shared_ptr<vantor::qvx::RequestQueue>> ready;
            if (service_.WaitForRequests(0, service_queue, ready) != 0) return false;
            int32_t len = 256;
            if (service_queue && service_.TryRecv(request, len) == 0) return true;
            // Clients make themselves known through the socket.
            if (service_queue && TakeInAnnounced(service_, request, len)) return true;
            for (const auto& queue : ready) {
                len = 256;
                if (service_.TakeRequest(*queue, request, len) == 0) return true;
            }
            return false;
        });
        return got ? At<int32_t>(request, 0) : -1;
    }

    // Connects an announced client and watches its requests.
    bool Accept(pid_t client) { return service_.Connect(client) == 0 && service_.Watch(client) == 0; }

    // A client in the given role, once its announcement is in.
    pid_t SpawnConnected(const char* role) {
        pid_t client = Spawn(role);
        uint8_t announcement[256];
        EXPECT_EQ(Receive(announcement), 1);
        EXPECT_TRUE(Accept(client));
        return client;
    }

    // Answers a request of the client with the code.
    void Answer(pid_t client, const uint8_t* request, int32_t code) {
        std::vector<uint8_t> reply = vantor::qvx::MakeErrorReply(request, code);
        ASSERT_EQ(service_.Send(client, reply.data(), reply.size(), 0), 0);
    }

    ServerMessageQueues service_;
};

int RoleStrayResponses(const std::vector<long>&) {
    DoubleTask task;
    return RunRelayed(task, kDoubleTypeId) == KX_QVX_ERR_INVALID_ARGUMENT ? 0 : 60;
}

TEST_F(HandDrivenService, ClientDropsStrayResponsesAndTakesTheErrorCode) {
    pid_t client = Spawn("stray-responses");
    uint8_t request[256];
    ASSERT_EQ(Receive(request), 1);
    ASSERT_EQ(At<int32_t>(request, 4), client);
    ASSERT_TRUE(Accept(client));
    ASSERT_EQ(Receive(request), kDoubleTypeId);
    struct Reply {
        int32_t pid;
        uint64_t pointer_shift;
        int32_t code;
    };
    // Another process's id and a task that is not outstanding are dropped;
    // only the last reply finishes the task.
    const Reply replies[] = {{client + 1, 0, 0}, {client, 8, 0}, {client, 0, KX_QVX_ERR_INVALID_ARGUMENT}};
    for (const Reply& r : replies) {
        std::vector<uint8_t> reply = vantor::qvx::MakeErrorReply(request, r.code);
        uint64_t pointer = At<uint64_t>(request, 8) + r.pointer_shift;
        std::memcpy(reply.data() + 4, &r.pid, 4);
        std::memcpy(reply.data() + 8, &pointer, 8);
        ASSERT_EQ(service_.Send(client, reply.data(), reply.size(), 0), 0);
    }
    EXPECT_EQ(WaitChild(client), 0);
}

constexpr int32_t kStaleCode = KX_QVX_ERR_INVALID_ARGUMENT;
constexpr int32_t kFreshCode = KX_QVX_ERR_OP_COMMAND;

int RoleResubmitAfterTimeout(const std::vector<long>&) {
    setenv(vantor::qvx::kRelayResponseTimeoutEnv, "300", 1);
    DoubleTask task;
    int32_t ret = RunRelayed(task, kDoubleTypeId);
    if (ret != KX_QVX_ERR_TASK_TIMEOUT) {
        fprintf(stderr, "first submission ended with %d\n", ret);
        return 110;
    }
    ret = RunRelayed(task, kDoubleTypeId);
    if (ret != kFreshCode) {
        fprintf(stderr, "second submission ended with %d\n", ret);
        return 111;
    }
    return 0;
}

// A task object that timed out and was submitted again is finished by the
// answer to its new submission, never by the late answer to the old one.
TEST_F(HandDrivenService, LateResponseToAnEarlierSubmissionIsDropped) {
    pid_t client = Spawn("resubmit-after-timeout");
    uint8_t requests[2][256];
    ASSERT_EQ(Receive(requests[0]), 1);
    ASSERT_TRUE(Accept(client));
    for (auto& request : requests) ASSERT_EQ(Receive(request), kDoubleTypeId);
    for (auto [i, code] : {std::pair{0, kStaleCode}, std::pair{1, kFreshCode}}) {
        std::vector<uint8_t> reply = vantor::qvx::MakeErrorReply(requests[i], code);
        ASSERT_EQ(service_.Send(client, reply.data(), reply.size(), 0), 0);
    }
    EXPECT_EQ(WaitChild(client), 0);
}

constexpr int32_t kCodes[] = {KX_QVX_ERR_INVALID_ARGUMENT, KX_QVX_ERR_OP_COMMAND};

int RoleTwoWaiters(const std::vector<long>&) {
    DoubleTask tasks[2];
    for (DoubleTask& task : tasks) {
        task.Reset();
        task.CheckStatusAndUpdateSubmit();
        task.Submit();
    }
    // Each task has a thread of its own waiting for it.
    int32_t second = 0;
    std::thread waiter([&] { second = tasks[1].Wait(15000); });
    int32_t first = tasks[0].Wait(15000);
    waiter.join();
    return first == kCodes[0] && second == kCodes[1] ? 0 : 80;
}

// Either the thread that waits for a task or the session's receive thread
// takes a response; whichever does, every task gets its own answer.
TEST_F(HandDrivenService, EveryWaiterGetsItsOwnResponseInEitherOrder) {
    for (bool first_answered_first : {true, false}) {
        pid_t client = Spawn("two-waiters");
        uint8_t requests[2][256];
        ASSERT_EQ(Receive(requests[0]), 1);
        ASSERT_TRUE(Accept(client));
        for (auto& request : requests) ASSERT_EQ(Receive(request), kDoubleTypeId);
        for (int i : first_answered_first ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
            std::vector<uint8_t> reply = vantor::qvx::MakeErrorReply(requests[i], kCodes[i]);
            ASSERT_EQ(service_.Send(client, reply.data(), reply.size(), 0), 0);
        }
        EXPECT_EQ(WaitChild(client), 0) << first_answered_first;
        service_.DisConnect(client);
    }
}

// True when the main thread of pid, which waits for its task, sits in the
// wait on its message queue (a poll of it beside the wake-up of a
// withdrawal, or a receive).
bool SomeThreadReceives(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(in >> number)) return false;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll || number == SYS_mq_timedreceive;
}

// True once the session finished the task, which nobody waits for.
bool FinishedWithoutAWait(DoubleTask& task) {
    return WaitUntil([&] {
        std::lock_guard<std::mutex> lock(task.mutex_);
        return task.status_ >= vantor::qvx::done;
    });
}

constexpr int32_t kCallbackCode = KX_QVX_ERR_OP_COMMAND;
constexpr int32_t kWaitedCode = KX_QVX_ERR_INVALID_ARGUMENT;

// Reads the pipe's read end args[0] once the first answer is queued.
int RoleUnwaitedResponses(const std::vector<long>& args) {
    const int answered = static_cast<int>(args.at(0));
    struct Seen {
        std::atomic<int32_t> code{1};
        char thread[16] = {};
    };
    static Seen seen[2];
    auto record = [](QVXBaseTask*, int32_t code, void* data) {
        Seen* s = static_cast<Seen*>(data);
        pthread_getname_np(pthread_self(), s->thread, sizeof(s->thread));
        s->code = code;
    };
    DoubleTask unwaited;
    DoubleTask with_callback;
    DoubleTask waited;
    for (DoubleTask* task : {&unwaited, &with_callback, &waited}) task->Reset();
    with_callback.SetCallback(record, &seen[0]);
    waited.SetCallback(record, &seen[1]);
    for (DoubleTask* task : {&unwaited, &with_callback, &waited}) {
        task->CheckStatusAndUpdateSubmit();
        task->Submit();
    }
    char byte = 0;
    // The first answer is queued before any thread waits.
    if (read(answered, &byte, 1) != 1) return 90;
    if (!FinishedWithoutAWait(unwaited) || unwaited.Wait(15000) != 0) return 91;
    // The waiter of the last task may be the one that takes the answer
    // to the task with the callback, and takes its own.
    if (waited.Wait(15000) != kWaitedCode) return 92;
    if (!WaitUntil([&] { return seen[0].code == kCallbackCode && seen[1].code == kWaitedCode; })) return 93;
    for (const Seen& s : seen) {
        if (std::string(s.thread) != "Client-Recv") return 94;
    }
    // "Client-Recv" lets go of each task once its callback has returned;
    // the tasks, on this stack, are not released, so they outlive that.
    if (!WaitUntil([&] {
            for (DoubleTask* task : {&unwaited, &with_callback, &waited}) {
                std::lock_guard<std::mutex> lock(task->mutex_);
                if (task->use_holders_ != 0) return false;
            }
            return true;
        })) {
        return 95;
    }
    return 0;
}

// A response that is in before anyone waits, and one to a task with only a
// done callback, are delivered without a waiter of their own; done callbacks
// run on "Client-Recv" even when a waiting thread took their response.
TEST_F(HandDrivenService, ResponsesWithoutTheirOwnWaiterAreDelivered) {
    int answered[2];
    ASSERT_EQ(pipe(answered), 0);
    pid_t client = Spawn("unwaited-responses", {answered[0]});
    uint8_t requests[3][256];
    ASSERT_EQ(Receive(requests[0]), 1);
    ASSERT_TRUE(Accept(client));
    for (auto& request : requests) ASSERT_EQ(Receive(request), kDoubleTypeId);
    std::vector<uint8_t> reply = vantor::qvx::MakeErrorReply(requests[0], 0);
    ASSERT_EQ(service_.Send(client, reply.data(), reply.size(), 0), 0);
    char byte = 'a';
    ASSERT_EQ(write(answered[1], &byte, 1), 1);
    // Both answers reach the waiting thread, not "Client-Recv".
    ASSERT_TRUE(WaitUntil([&] { return SomeThreadReceives(client); }));
    for (auto [i, code] : {std::pair{1, kCallbackCode}, std::pair{2, kWaitedCode}}) {
        reply = vantor::qvx::MakeErrorReply(requests[i], code);
        ASSERT_EQ(service_.Send(client, reply.data(), reply.size(), 0), 0);
    }
    EXPECT_EQ(WaitChild(client), 0);
    for (int fd : answered) close(fd);
}

int RoleAnswersAfterAWaiter(const std::vector<long>&) {
    // A waiting thread takes this answer itself, and the receive thread
    // stands aside meanwhile.
    DoubleTask first;
    if (RunRelayed(first, kDoubleTypeId) != kCodes[0]) return 120;
    static std::atomic<int32_t> callback_code{1};
    static char callback_thread[16] = {};
    auto record = [](QVXBaseTask*, int32_t code, void*) {
        pthread_getname_np(pthread_self(), callback_thread, sizeof(callback_thread));
        callback_code = code;
    };
    DoubleTask with_callback;
    DoubleTask unwaited;
    for (DoubleTask* task : {&with_callback, &unwaited}) task->Reset();
    with_callback.SetCallback(record, nullptr);
    for (DoubleTask* task : {&with_callback, &unwaited}) {
        task->CheckStatusAndUpdateSubmit();
        task->Submit();
    }
    // Nobody waits for either: the receive thread delivers both.
    if (!WaitUntil([] { return callback_code == kCallbackCode; })) return 121;
    if (std::string(callback_thread) != "Client-Recv") return 122;
    if (!FinishedWithoutAWait(unwaited) || unwaited.Wait(15000) != kWaitedCode) return 123;
    return 0;
}

// After a waiting thread took its own answer (the receive thread stood
// aside for it), answers that nobody waits for still reach their tasks.
TEST_F(HandDrivenService, AnswersWithoutWaiterAfterAWaiterAreDelivered) {
    pid_t client = SpawnConnected("answers-after-a-waiter");
    uint8_t requests[3][256];
    ASSERT_EQ(Receive(requests[0]), kDoubleTypeId);
    Answer(client, requests[0], kCodes[0]);
    for (int i : {1, 2}) ASSERT_EQ(Receive(requests[i]), kDoubleTypeId);
    Answer(client, requests[1], kCallbackCode);
    Answer(client, requests[2], kWaitedCode);
    EXPECT_EQ(WaitChild(client), 0);
}

// Tells the pipe (read end args[0], write end args[1]) once its session
// is made, then runs a task until it is served.
int RoleAnnounceWhenRoom(const std::vector<long>& args) {
    const int constructed[2] = {static_cast<int>(args.at(0)), static_cast<int>(args.at(1))};
    close(constructed[0]);
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 100;
    char byte = 'c';
    if (write(constructed[1], &byte, 1) != 1) return 101;
    DoubleTask task;
    int32_t ret = KX_QVX_ERR_INIT_FAILED;
    // Until the announcement is through, tasks fail at once with -100003.
    bool served = WaitUntil([&] {
        ret = RunRelayed(task, kDoubleTypeId);
        return ret != KX_QVX_ERR_INIT_FAILED;
    });
    return served && ret == KX_QVX_ERR_INVALID_ARGUMENT ? 0 : 102;
}

// A client whose service does not take it in while it starts (its
// announcement waits at the socket past the client's bound) keeps
// announcing itself, and is served once the service takes it in; the
// announcements it gave up on hold up nothing.
TEST_F(HandDrivenService, ClientIsServedOnceTheServiceTakesItIn) {
    int constructed[2];
    ASSERT_EQ(pipe(constructed), 0);
    pid_t client = Spawn("announce-when-room", {constructed[0], constructed[1]});
    close(constructed[1]);
    char byte = 0;
    // Its session is made, its first announcement given up on, before the
    // service takes anything in.
    ASSERT_TRUE(kx_test::ReadFromChild(constructed[0], &byte, 1, client, "the client"));
    close(constructed[0]);
    uint8_t request[256];
    int32_t type_id = Receive(request);
    ASSERT_EQ(type_id, 1);
    ASSERT_EQ(At<int32_t>(request, 4), client);
    ASSERT_TRUE(Accept(client));
    // Its first request, answered with an error code it checks.
    while ((type_id = Receive(request)) == 1) {
    }
    ASSERT_EQ(type_id, kDoubleTypeId);
    std::vector<uint8_t> reply = vantor::qvx::MakeErrorReply(request, KX_QVX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(service_.Send(client, reply.data(), reply.size(), 0), 0);
    EXPECT_EQ(WaitChild(client), 0);
}

int RoleFullRequestQueue(const std::vector<long>&) {
    constexpr int kFit = vantor::qvx::kRequestQueueMsgNum;
    std::vector<DoubleTask> tasks(kFit + 1);
    const auto start = std::chrono::steady_clock::now();
    for (DoubleTask& task : tasks) {
        task.Reset();
        task.type_id = kDoubleTypeId;
        task.CheckStatusAndUpdateSubmit();
        task.Submit();
    }
    if (tasks[kFit].Wait(5000) != KX_QVX_ERR_TASK_FAILED) return 70;
    for (int i = 0; i < kFit; ++i) {
        if (tasks[i].status_ >= vantor::qvx::done) return 71;
    }
    // It waited for room first, as long as a sender may.
    const auto waited = std::chrono::steady_clock::now() - start;
    return waited >= std::chrono::milliseconds(vantor::qvx::kServiceQueueSendWaitMs - 50) ? 0 : 72;
}

TEST_F(HandDrivenService, RequestThatFindsItsRequestQueueFullFailsAfterABoundedWait) {
    pid_t client = Spawn("full-request-queue");
    // Taken in, and its request queue never read.
    uint8_t announcement[256];
    EXPECT_EQ(Receive(announcement), 1);
    EXPECT_EQ(WaitChild(client), 0);
}

// A task whose submission stops at its Submit, just before it goes out,
// until the role lets it go on.
class HeldDoubleTask : public DoubleTask {
public:
    int32_t Submit() override {
        held = true;
        go.wait_for(kBound);
        return DoubleTask::Submit();
    }

    std::atomic<bool> held{false};
    std::shared_future<void> go;
};

// Submits a task through its handle and, while the submission is held up
// before the task goes out, releases the handle on another thread.
int RoleReleaseBesideASubmission(const std::vector<long>&) {
    static HeldDoubleTask task;  // static: a late answer may still reach it
    task.Reset();
    std::promise<void> go;
    task.go = go.get_future().share();
    kxQVXTaskHandle handle = nullptr;
    if (vantor::qvx::QVXTask::StashOrSyncRun(&handle, &task, "Held") != 0) return 130;
    kxQVXSchedParam param{};
    param.priority = 10;
    auto submit = std::async(std::launch::async, [&] { return kxQVXSubmitTask(handle, &param); });
    if (!WaitUntil([] { return task.held.load(); })) return 131;
    std::atomic<pid_t> releaser{0};
    auto release = std::async(std::launch::async, [&] {
        releaser = qvx_test::CurrentThreadId();
        return kxQVXReleaseTask(handle);
    });
    if (!WaitUntil([&] { return releaser.load() != 0; })) return 132;
    // Asleep: waiting for the submission, or for an answer it should not
    // have asked for yet.
    qvx_test::WaitUntilAsleepOr(releaser, [&] {
        return release.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    go.set_value();
    const int32_t submitted = submit.get();
    const int32_t released = release.get();
    if (submitted != 0 || released != 0) {
        fprintf(stderr, "submission %d, release %d\n", submitted, released);
        return 133;
    }
    return 0;
}

// The release of a handle whose submission is still under way goes out
// after the task: the service then finds the task it is to release.
TEST_F(HandDrivenService, ReleaseBesideASubmissionFollowsTheTask) {
    pid_t client = SpawnConnected("release-beside-submission");
    int32_t types[2] = {-1, -1};
    for (int32_t& type : types) {
        uint8_t request[256];
        type = Receive(request);
        if (type >= 0) Answer(client, request, 0);
    }
    EXPECT_EQ(types[0], kDoubleTypeId);
    EXPECT_EQ(types[1], 2);  // the release task
    EXPECT_EQ(WaitChild(client), 0);
}

// Two tasks with done callbacks; the first one's callback, on the session's
// receive thread, releases the second, whose answer is in by then but not
// yet delivered. args[0]: the code the service answers the release with.
int RoleCallbackReleasesAnAnsweredTask(const std::vector<long>& args) {
    static DoubleTask tasks[2];  // static: a late answer may still reach them
    static kxQVXTaskHandle handles[2];
    static std::atomic<int32_t> release_code{1};
    static std::atomic<int> second_calls{0};
    for (int i = 0; i < 2; ++i) {
        tasks[i].Reset();
        tasks[i].type_id = kFreedTypeId;
        if (vantor::qvx::QVXTask::StashOrSyncRun(&handles[i], &tasks[i], "Relayed") != 0) return 140;
    }
    auto releases_second = [](kxQVXTaskHandle, int32_t, void*) { release_code = kxQVXReleaseTask(handles[1]); };
    auto counts = [](kxQVXTaskHandle, int32_t, void*) { ++second_calls; };
    if (kxQVXSetTaskDoneCb(handles[0], releases_second, nullptr) != 0) return 141;
    if (kxQVXSetTaskDoneCb(handles[1], counts, nullptr) != 0) return 141;
    kxQVXSchedParam param{};
    param.priority = 10;
    for (kxQVXTaskHandle handle : handles) {
        if (kxQVXSubmitTask(handle, &param) != 0) return 142;
    }
    if (!WaitUntil([] { return release_code.load() != 1; }, std::chrono::seconds(10))) {
        fprintf(stderr, "the release inside the callback never returned\n");
        std::_Exit(143);  // the receive thread is stuck: the session cannot close
    }
    if (release_code != args.at(0)) {
        fprintf(stderr, "release %d\n", release_code.load());
        return 144;
    }
    // Released before its answer was delivered: its callback never runs.
    return second_calls == 0 ? 0 : 145;
}

TEST_F(HandDrivenService, CallbackOnTheReceiveThreadReleasesATaskWhoseAnswerIsIn) {
    for (int32_t release_answer : {KX_QVX_ERR_TASK_FAILED, 0}) {
        pid_t client = Spawn("callback-releases-an-answered-task", {release_answer});
        uint8_t requests[2][256];
        ASSERT_EQ(Receive(requests[0]), 1);
        ASSERT_TRUE(Accept(client));
        for (auto& request : requests) ASSERT_EQ(Receive(request), kFreedTypeId);
        // Both answers are in the client's queue before the first one's
        // callback sends the release.
        for (auto& request : requests) Answer(client, request, 0);
        uint8_t release[256];
        ASSERT_EQ(Receive(release), 2);
        Answer(client, release, release_answer);
        EXPECT_EQ(WaitChild(client), 0) << release_answer;
        service_.DisConnect(client);
    }
}

// A task whose done callback releases it; once that release waits in the
// request queue, another task of the same priority.
int RoleCallbackReleaseBeforeLaterRequests(const std::vector<long>&) {
    static DoubleTask tasks[2];  // static: a late answer may still reach them
    static kxQVXTaskHandle handles[2];
    static std::atomic<bool> in_callback{false};
    static std::atomic<int32_t> release_code{1};
    for (int i = 0; i < 2; ++i) {
        tasks[i].Reset();
        tasks[i].type_id = kDoubleTypeId;
        if (vantor::qvx::QVXTask::StashOrSyncRun(&handles[i], &tasks[i], "Relayed") != 0) return 170;
    }
    auto releases_itself = [](kxQVXTaskHandle handle, int32_t, void*) {
        in_callback = true;
        release_code = kxQVXReleaseTask(handle);
    };
    if (kxQVXSetTaskDoneCb(handles[0], releases_itself, nullptr) != 0) return 171;
    kxQVXSchedParam param{};
    param.priority = 10;
    if (kxQVXSubmitTask(handles[0], &param) != 0) return 172;
    const std::string request_queue = ClientMessageQueues::GetRequestQueueName(getpid());
    if (!WaitUntil([&] { return in_callback.load() && QueueDepth(request_queue) == 1; })) return 173;
    if (kxQVXSubmitTask(handles[1], &param) != 0) return 172;
    if (!WaitUntil([] { return release_code.load() != 1; }, std::chrono::seconds(15))) {
        fprintf(stderr, "the release inside the callback never returned\n");
        std::_Exit(174);  // the receive thread is stuck: the session cannot close
    }
    if (release_code != 0) return 175;
    return kxQVXWaitTaskDone(handles[1], 15000) == 0 ? 0 : 176;
}

// The release a done callback sends is not passed by a later request of its
// client of the same priority: in a client that keeps sending such requests
// it would wait for its answer until they stop.
TEST_F(HandDrivenService, ReleaseFromADoneCallbackIsNotPassedByLaterRequests) {
    const pid_t client = SpawnConnected("callback-release-before-later-requests");
    const std::string request_queue = ClientMessageQueues::GetRequestQueueName(client);
    uint8_t requests[3][256];
    ASSERT_EQ(Receive(requests[0]), kDoubleTypeId);
    Answer(client, requests[0], 0);
    // The release, then the later task.
    ASSERT_TRUE(WaitUntil([&] { return QueueDepth(request_queue) == 2; }));
    const int32_t next = Receive(requests[1]);
    EXPECT_EQ(next, vantor::qvx::kReleaseTaskTypeId);
    ASSERT_EQ(Receive(requests[2]), next == vantor::qvx::kReleaseTaskTypeId ? kDoubleTypeId
                                                                          : vantor::qvx::kReleaseTaskTypeId);
    for (int i = 1; i < 3; ++i) Answer(client, requests[i], 0);
    EXPECT_EQ(WaitChild(client), 0);
    service_.DisConnect(client);
}

// True while the thread sleeps in a blocking receive from a message queue.
bool SleepsInQueueReceive(pid_t tid) {
    long number = -1;
    std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    if (!(syscall_file >> number)) return false;  // running, or gone
    return number == SYS_mq_timedreceive && qvx_test::ThreadIsAsleep(tid);
}

// A thread waits without limit for a task that the service has not
// answered; another releases it. args[0]: the response timeout to set.
int RoleWaitBesideARelease(const std::vector<long>& args) {
    setenv(vantor::qvx::kRelayResponseTimeoutEnv, std::to_string(args.at(0)).c_str(), 1);
    static DoubleTask task;  // static: a late answer may still reach it
    task.Reset();
    kxQVXTaskHandle handle = nullptr;
    if (vantor::qvx::QVXTask::StashOrSyncRun(&handle, &task, "Relayed") != 0) return 150;
    kxQVXSchedParam param{};
    param.priority = 10;
    if (kxQVXSubmitTask(handle, &param) != 0) return 151;
    std::atomic<pid_t> waiter_id{0};
    std::atomic<int32_t> waited{1};
    std::thread waiter([&] {
        waiter_id = qvx_test::CurrentThreadId();
        waited = kxQVXWaitTaskDone(handle, 0);
    });
    if (!WaitUntil([&] { return waiter_id.load() != 0; })) return 152;
    qvx_test::WaitUntilAsleepOr(waiter_id, [&] { return waited.load() != 1; });
    const int32_t released = kxQVXReleaseTask(handle);
    // The withdrawal of its answer wakes the waiter: from the release on it
    // does not sleep in the queue any more.
    bool in_queue = false;
    if (!WaitUntil([&] {
            in_queue = in_queue || SleepsInQueueReceive(waiter_id);
            return waited.load() != 1;
        }, std::chrono::seconds(5))) {
        fprintf(stderr, "the wait outlasted the release by 5 s\n");
        std::_Exit(153);
    }
    waiter.join();
    if (in_queue) {
        fprintf(stderr, "the wait slept in the queue after its answer was withdrawn\n");
        return 155;
    }
    if (released != 0 || waited != KX_QVX_ERR_TASK_FAILED) {
        fprintf(stderr, "release %d, wait %d\n", released, waited.load());
        return 154;
    }
    return 0;
}

// The wait ends at the release, also without a response timeout.
TEST_F(HandDrivenService, WaitBesideAReleaseEndsAtTheRelease) {
    for (long timeout_ms : {30000L, 0L}) {
        pid_t client = Spawn("wait-beside-a-release", {timeout_ms});
        uint8_t request[256];
        ASSERT_EQ(Receive(request), 1);
        ASSERT_TRUE(Accept(client));
        ASSERT_EQ(Receive(request), kDoubleTypeId);  // never answered
        uint8_t release[256];
        ASSERT_EQ(Receive(release), 2);
        Answer(client, release, 0);
        EXPECT_EQ(WaitChild(client), 0) << timeout_ms;
        service_.DisConnect(client);
    }
}

// What the child programs of the tests do, by role.
// The service as the qvx_service program runs it: a stop signal asks it to
// stop, and the process ends through exit, as main's return ends it.
void AskServiceStop(int) { vantor::qvx::ServiceStop(); }

int RoleStoppableService(const std::vector<long>&) {
    struct sigaction action {};
    action.sa_handler = AskServiceStop;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) != 0) return 4;
    vantor::qvx::Configuration::GetInstance().server_session_recv_thread_num_ = 3;
    std::exit(vantor::qvx::ServiceInit() ? 0 : 3);
}

// Submits and releases tasks until one fails: 0 when that was the failure
// of a service that went (not a wait that ran out), after some had run.
int RoleDoublesUntilTheServiceGoes(const std::vector<long>&) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 10;
    DoubleTask task;
    for (int32_t input = 0; input < 10000000; ++input) {
        const int32_t ret = RunRelayed(task, kDoubleTypeId, input % 1000);
        vantor::qvx::ReleaseTask(&task);
        if (ret == 0) continue;
        if (ret != KX_QVX_ERR_INIT_FAILED) fprintf(stderr, "relayed task %d ended with %d\n", input, ret);
        return ret == KX_QVX_ERR_INIT_FAILED ? 0 : 11;
    }
    return 12;
}

// The ids drawn from the service's task-id counter so far; 0 without one.
uint64_t IdsDrawn() {
    const int fd = shm_open(vantor::qvx::UniqueTaskIdShmName().c_str(), O_RDONLY, 0);
    if (fd < 0) return 0;
    void* mapped = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return 0;
    const uint64_t drawn = static_cast<const std::atomic<uint64_t>*>(mapped)->load();
    munmap(mapped, sizeof(uint64_t));
    return drawn;
}

// Codes of the isolated run of a stop beside clients that keep sending.
enum StopBesideClients {
    kStoppedCleanly = 0,
    kServiceNotServing = 60,
    kClientsDidNotRun,
    kServiceNotStopped,
    kServiceExitNotZero,
    kClientNotFailedByTheStop,
    kServiceNamesLeft,
};

int StopBesideClientsThatKeepSending() {
    kx_test::ChildProcess service(Spawn("stoppable-service"));
    if (!service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service")) return kServiceNotServing;
    std::vector<pid_t> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(Spawn("doubles-until-the-service-goes"));
    // Requests and releases in flight from every client.
    if (!service.AwaitReady([] { return IdsDrawn() > 600; }, "the service with its clients")) {
        for (pid_t client : clients) WaitChild(client);
        return kClientsDidNotRun;
    }
    service.Signal(SIGTERM);
    const std::optional<int> status = service.Wait(kBound);
    int outcome = kStoppedCleanly;
    if (!status) {
        outcome = kServiceNotStopped;
    } else if (kx_test::ExitCode(status) != 0) {
        fprintf(stderr, "the stopped service: %s\n", kx_test::StatusText(*status).c_str());
        outcome = kServiceExitNotZero;
    }
    for (pid_t client : clients) {
        if (WaitChild(client) != 0 && outcome == kStoppedCleanly) outcome = kClientNotFailedByTheStop;
    }
    if (outcome == kStoppedCleanly &&
        (access(ServerMessageQueues::GetPidLock().c_str(), F_OK) == 0 ||
         access(ServerMessageQueues::GetStartRecord().c_str(), F_OK) == 0 || IdsDrawn() != 0)) {
        outcome = kServiceNamesLeft;
    }
    return outcome;
}

// A service stopped while its clients keep submitting and releasing: its
// exit frees nothing that its receive threads still use, it exits with 0,
// removes its names, and each client's task fails as the service goes.
TEST(RelaySessionStop, AStopBesideClientsThatKeepSendingEndsCleanly) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(StopBesideClientsThatKeepSending);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, kStoppedCleanly);
}

const ChildRole kRoles[] = {
    {"stoppable-service", RoleStoppableService, false},
    {"doubles-until-the-service-goes", RoleDoublesUntilTheServiceGoes, true},
    {"service", RoleService, false},
    {"submit-twice", RoleSubmitTwice, true},
    {"twenty-doubles", RoleTwentyDoubles, true},
    {"service-counting-looks", RoleServiceCountingLooks, false},
    {"back-to-back-waits", RoleBackToBackWaits, true},
    {"unwaited-beside-busy-waiter", RoleUnwaitedBesideBusyWaiter, true},
    {"out-of-range-priorities", RoleOutOfRangePriorities, true},
    {"failed-rebuilds", RoleFailedRebuilds, true},
    {"keep-four", RoleKeepFour, true},
    {"take-four", RoleTakeFour, true},
    {"silent-then-double", RoleSilentThenDouble, true},
    {"outlive-restart", RoleOutliveRestart, true},
    // Speaks through raw queues of its own, without a session.
    {"flooder", RoleFlooder, false},
    {"announce-and-wait", RoleAnnounceAndWait, false},
    {"full-flooder", RoleFullFlooder, false},
    {"timed-round-trips", RoleTimedRoundTrips, true},
    {"prompt-twenty", RolePromptTwenty, true},
    {"other-user", RoleOtherUser, true},
    {"no-service", RoleNoService, true},
    {"refused-client", RoleRefusedClient, true},
    {"work-through-lock-changes", RoleWorkThroughLockChanges, true},
    {"stray-responses", RoleStrayResponses, true},
    {"resubmit-after-timeout", RoleResubmitAfterTimeout, true},
    {"two-waiters", RoleTwoWaiters, true},
    {"unwaited-responses", RoleUnwaitedResponses, true},
    {"answers-after-a-waiter", RoleAnswersAfterAWaiter, true},
    {"announce-when-room", RoleAnnounceWhenRoom, true},
    {"full-request-queue", RoleFullRequestQueue, true},
    {"release-beside-submission", RoleReleaseBesideASubmission, true},
    {"callback-release-before-later-requests", RoleCallbackReleaseBeforeLaterRequests, true},
    {"callback-releases-an-answered-task", RoleCallbackReleasesAnAnsweredTask, true},
    {"wait-beside-a-release", RoleWaitBesideARelease, true},
    {"releases-beside-waits-and-callbacks", RoleReleasesBesideWaitsAndCallbacks, true},
    {"releases-of-running-tasks", RoleReleasesOfRunningTasks, true},
    {"paused-service", RolePausedService, false},
    {"releases-with-every-place-taken", RoleReleasesWithEveryPlaceTaken, true},
    {"releases-of-waiting-tasks", RoleReleasesOfWaitingTasks, true},
    {"releases-of-done-tasks", RoleReleasesOfDoneTasks, true},
    {"releases-of-queued-tasks", RoleReleasesOfQueuedTasks, true},
    {"releases-right-after-submission", RoleReleasesRightAfterSubmission, true},
    {"service-taking-in-slowly", RoleServiceTakingInSlowly, false},
};

// A child program plays its role before any test runs.
class ChildRoles : public ::testing::Environment {
public:
    void SetUp() override { RunChildRole(kRoles, std::size(kRoles)); }
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles);

}  // namespace
