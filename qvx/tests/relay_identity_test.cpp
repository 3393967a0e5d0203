// How a client and its service know each other: a client that forks after
// it was served, and the child's session of its own; clients in pid
// namespaces of their own beside the service's. Names of the tests' prefix.
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/utils/configuration.h"
#include "relay_test_tasks.h"
#include "runtime_limits.h"

namespace {

using namespace relay_test;
using vantor::qvx::ServerMessageQueues;

const bool registered = RegisterPooledTask<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");
const bool registered_silent = RegisterPooledTask<DoubleTask, 8>(kSilentTypeId, "SilentTask");

// A DoubleTask whose input and result ride in its messages: a client of
// another pid namespace has no shared buffer the memory stand-in can
// import (it opens a buffer by its owner's pid, as that process sees it).
constexpr int kInlineTypeId = 46;
constexpr size_t kInlineAt = 24;

class InlineDoubleTask : public DoubleTask {
public:
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (dispatched) return {};
        dispatched = true;
        op.body = &carried;
        op.SetTask(this);
        return {&op};
    }
    int SerializeReq() override {
        vantor::qvx::QVXTask::SerializeReq();
        std::memcpy(msg_.data() + kInlineAt, &input, sizeof(input));
        return 0;
    }
    int DeSerializeReq(const void* data, int len) override {
        vantor::qvx::QVXTask::DeSerializeReq(data, len);
        std::memcpy(&carried.input, static_cast<const uint8_t*>(data) + kInlineAt, sizeof(carried.input));
        carried.output = 0;
        return 0;
    }
    int SerializeRsp() override {
        vantor::qvx::QVXTask::SerializeRsp();
        std::memcpy(msg_.data() + kInlineAt, &carried.output, sizeof(carried.output));
        return 0;
    }
    int DeSerializeRsp(const void* data, int len) override {
        vantor::qvx::QVXTask::DeSerializeRsp(data, len);
        std::memcpy(&output, static_cast<const uint8_t*>(data) + kInlineAt, sizeof(output));
        return 0;
    }

    Body carried{};
};

const bool registered_inline = RegisterPooledTask<InlineDoubleTask, 64>(kInlineTypeId, "InlineDoubleTask");

constexpr int kTasksEach = 20;

// Runs kTasksEach tasks whose inputs start at first, each checked against
// its own input; the number served right. Every wrong one is said.
template <class Task = DoubleTask>
int ServedOfOwn(int32_t first, const char* who, int type_id = kDoubleTypeId) {
    int served = 0;
    for (int i = 0; i < kTasksEach; ++i) {
        Task task;
        task.Reset();
        task.type_id = type_id;
        task.input = first + i;
        task.sched_param_.priority = 10;
        task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        const int checked = task.CheckStatusAndUpdateSubmit();
        const int submitted = checked == 0 ? task.Submit() : -1;
        const int32_t waited = submitted == 0 ? task.Wait(10000) : -1;
        if (waited == 0 && task.output == 2 * task.input) {
            ++served;
        } else {
            std::fprintf(stderr, "%s (pid %d): input %d: check %d submit %d wait %d output %d\n", who, getpid(),
                         task.input, checked, submitted, waited, task.output);
        }
        vantor::qvx::ReleaseTask(&task);
    }
    return served;
}

int RoleService(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

// Served once, then forks: parent and child each run their tasks at the
// same time. 0 when both were served every one; else 1 (the parent
// missed some), 2 (the child), 3 (both), 4 (no first task), 5 (no fork).
int RoleForkingClient(const std::vector<long>&) {
    if (ServedOfOwn(1, "before the fork") != kTasksEach) return 4;
    const pid_t child = fork();
    if (child < 0) return 5;
    if (child == 0) {
        const int served = ServedOfOwn(100000, "child");
        std::fprintf(stderr, "child served %d of %d\n", served, kTasksEach);
        // Its own session ends as at an exit; then _exit, since what the
        // parent's other threads left for their own ends (which never come
        // in a child) would be told as leaked by a leak checker.
        vantor::qvx::ClientSession::EndAtExit();
        std::fflush(stderr);
        _exit(served == kTasksEach ? 0 : 1);
    }
    const int served = ServedOfOwn(200000, "parent");
    std::fprintf(stderr, "parent served %d of %d\n", served, kTasksEach);
    int status = 0;
    const bool child_right = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!child_right) std::fprintf(stderr, "the child ended with status %#x\n", status);
    return (served == kTasksEach ? 0 : 1) | (child_right ? 0 : 2);
}

// Submits a task the service keeps without an answer, then forks. The
// child's waits for its copy of that task and its release of it are each
// refused at once, as its parent's; the parent's release is its own. 0
// then; else 50 (not submitted), 51 (no fork), 52 (a row of the child's
// was not refused at once), 53 (the child did not end), 54 (the parent's
// release failed).
int RoleForkingWaiter(const std::vector<long>&) {
    DoubleTask silent;
    silent.Reset();
    silent.type_id = kSilentTypeId;
    silent.sched_param_.priority = 10;
    silent.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (silent.CheckStatusAndUpdateSubmit() != 0 || silent.Submit() != 0) return 50;
    const pid_t child = fork();
    if (child < 0) return 51;
    if (child == 0) {
        struct Row {
            const char* what;
            int32_t (*call)(DoubleTask&);
        };
        const Row rows[] = {
            {"a bounded wait", [](DoubleTask& task) { return task.Wait(5000); }},
            {"a wait without bound", [](DoubleTask& task) { return task.Wait(0); }},
            {"its release", [](DoubleTask& task) { return vantor::qvx::ReleaseTask(&task); }},
        };
        int wrong = 0;
        for (const Row& row : rows) {
            const auto start = std::chrono::steady_clock::now();
            const int32_t code = row.call(silent);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start)
                                .count();
            std::fprintf(stderr, "OUTCOME forked-child %s of its parent's task: %d after %lld ms\n", row.what, code,
                         static_cast<long long>(ms));
            wrong += code != KX_QVX_ERR_TASK_HANDLE || ms > 1000;
        }
        std::fflush(stderr);
        _exit(wrong == 0 ? 0 : 52);
    }
    const int child_code = kx_test::WaitChildExit(child, std::chrono::seconds(30));
    if (vantor::qvx::ReleaseTask(&silent) != 0) return 54;
    if (child_code < 0) return 53;
    return child_code;
}

// Exit code of a launcher that may not make a pid namespace.
constexpr int kNoNamespace = kNoPidNamespace;

// A client, in whatever pid namespace it runs: served once, it says so on
// args[0] and waits for the end of file of args[1] (none waits with -1),
// then runs its tasks. Its code: the tasks it missed, or 40 (not served at
// first), 41 (no word).
int RoleNamespaceClient(const std::vector<long>& args) {
    std::fprintf(stderr, "client is pid %d here\n", getpid());
    if (ServedOfOwn<InlineDoubleTask>(1, "first", kInlineTypeId) != kTasksEach) return 40;
    const char byte = 1;
    if (args.at(0) >= 0 && write(static_cast<int>(args.at(0)), &byte, 1) != 1) return 41;
    // The go is the end of file; a bounded wait, so that a client whose
    // test went never outlives it.
    if (args.at(1) >= 0) {
        pollfd go{static_cast<int>(args.at(1)), POLLIN, 0};
        if (poll(&go, 1, 60000) <= 0) return 42;
    }
    // Inputs of its own: a result of another client's would show.
    const auto first = static_cast<int32_t>(1000 * (getpid() % 1000) + 100 * static_cast<int32_t>(args.at(2)));
    const int served = ServedOfOwn<InlineDoubleTask>(first, "namespaced", kInlineTypeId);
    std::fprintf(stderr, "client of pid %d here served %d of %d\n", getpid(), served, kTasksEach);
    return kTasksEach - served;
}

// Runs the client in a pid namespace of its own as its pid 1, with args.
int RoleNamespaceLauncher(const std::vector<long>& args) { return RunRoleAsPidOne("namespace-client", args); }

const ChildRole kRoles[] = {
    {"service", RoleService, false},
    {"forking-client", RoleForkingClient, true},
    {"forking-waiter", RoleForkingWaiter, true},
    {"namespace-client", RoleNamespaceClient, true},
    {"namespace-launcher", RoleNamespaceLauncher, false},
};

const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

class RelayIdentity : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RemoveFixedNames()); }
    void TearDown() override {
        service_.Kill();
        WaitUntil([] { return RemoveFixedNames(); });
    }
    void StartService() {
        service_ = kx_test::ChildProcess(Spawn("service"));
        ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    }
    kx_test::ChildProcess service_;
};

using RelayFork = RelayIdentity;

// A client forks after it was served, and parent and child submit at the
// same time: each is served every task, each with its own result (the
// child once took the parent's session and answers).
TEST_F(RelayFork, ParentAndChildAreEachServedTheirOwnResults) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    // The default and sanitized trees run it.
    if (const kx_test::RuntimeLimit* limit = kx_test::LimitOfThisTest(kx_test::RuntimeLimitId::kThreadAfterThreadedFork))
        GTEST_SKIP() << limit->why;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(WaitChild(Spawn("forking-client"), std::chrono::seconds(60)), 0)
            << "1: the parent, 2: the child, 3: both missed tasks; 4: not served before the fork";
    }
}

// A forked child's wait for the task its parent submitted before the fork,
// and its release of it, are refused at once (they once waited to their
// bound, or for ever).
TEST_F(RelayFork, AChildsWaitAndReleaseOfItsParentsTaskAreRefusedAtOnce) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(WaitChild(Spawn("forking-waiter"), std::chrono::seconds(60)), 0)
        << "50 not submitted, 51 no fork, 52 a refusal wrong or late, 53 the child hung, 54 the parent's release";
}

using PidNamespaces = RelayIdentity;

// The launcher's code, and the reason it gives when it could make no
// namespace.
struct Launched {
    int code;
    bool skipped;
};

Launched WaitLauncher(pid_t launcher) {
    const int code = WaitChild(launcher, std::chrono::seconds(60));
    return {code, code == kNoNamespace};
}

constexpr const char* kNoNamespaceReason =
    "unshare(CLONE_NEWPID) is not permitted here (the launcher's output says why)";

// Clients that are pid 1 of pid namespaces of their own, one after
// another: each is served every task (the second was once refused for
// good: its number was the service's own pid 1, which never exits).
TEST_F(PidNamespaces, PidOneClientsOneAfterAnotherAreEachServed) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    for (int client = 0; client < 3; ++client) {
        SCOPED_TRACE("client " + std::to_string(client));
        const Launched launched = WaitLauncher(Spawn("namespace-launcher", {-1, -1, client}));
        if (launched.skipped) GTEST_SKIP() << kNoNamespaceReason;
        EXPECT_EQ(launched.code, 0) << "tasks missed (40: not served at first, -1: did not end)";
    }
}

// Two clients that are both pid 1 of namespaces of their own, and one in
// the service's namespace, served side by side: each is served every task
// as its own (the second pid 1 once took the first's queues' names and was
// never served).
TEST_F(PidNamespaces, TwoPidOneClientsAtOnceBesideAPlainOneAreEachServed) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    int ready[2];
    int go[2];
    // Only the ends the clients use go to them: the go is the end of file
    // of its pipe, which a copy of its write end would hold off.
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ready[1], F_SETFD, 0), 0);
    ASSERT_EQ(fcntl(go[0], F_SETFD, 0), 0);
    std::vector<pid_t> launchers;
    for (long i = 0; i < 2; ++i) launchers.push_back(Spawn("namespace-launcher", {ready[1], go[0], i}));
    const pid_t plain = Spawn("namespace-client", {ready[1], go[0], 2});
    close(ready[1]);
    close(go[0]);
    // All three served once before any runs its tasks: they overlap.
    std::vector<pid_t> clients = launchers;
    clients.push_back(plain);
    char said[3] = {};
    const ::testing::AssertionResult heard =
        kx_test::ReadFromChildren(ready[0], said, sizeof(said), clients, "a client", std::chrono::seconds(60));
    close(go[1]);
    close(ready[0]);
    bool skipped = false;
    for (size_t i = 0; i < launchers.size(); ++i) {
        const Launched launched = WaitLauncher(launchers[i]);
        skipped = skipped || launched.skipped;
        if (!launched.skipped) {
            EXPECT_EQ(launched.code, 0) << "pid-1 client " << i << " missed tasks";
        }
    }
    EXPECT_EQ(WaitChild(plain, std::chrono::seconds(60)), 0) << "the client in the service's namespace";
    if (skipped) GTEST_SKIP() << kNoNamespaceReason;
    EXPECT_TRUE(heard) << "not every client was served before the others ran";
}

}  // namespace
