// A relay client given the pid of a client that died before the service's
// monitor cleared it. Each case runs in namespaces of its own, where the
// next pid can be chosen; the service and the clients are this program
// again, in the roles the case gives them. The service runs no monitor:
// nothing but the service's handling of the new client's messages clears
// the old one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_run.h"
#include "kx_qvx.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/msg_pool.h"
#include "relay_test_tasks.h"

namespace {

using namespace relay_test;
using vantor::qvx::QVXBaseTask;

const bool registered = [] {
    vantor::qvx::QVXTaskFactory::GetIns().Register(
        kDoubleTypeId,
        [] { return static_cast<QVXBaseTask*>(vantor::qvx::MsgPoolSingle<DoubleTask, 16>::Alloc()); },
        "DoubleTask");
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

const ChildRole kRoles[] = {
    {"service", RoleService, false},
    {"client", RoleClient, true},
};

class ChildRoles : public ::testing::Environment {
public:
    void SetUp() override { RunChildRole(kRoles, std::size(kRoles)); }
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles);

// Client A makes two round trips and is killed; B, given A's pid, makes
// three. The old client's watch is told from B's process at B's first
// message, and B is served from its first request.
int ReusedPidIsServed() {
    kx_test::ChildProcess service(Spawn("service"));
    if (!service.Started()) return kNoService;
    if (!WaitUntil([&] { return vantor::qvx::ServerMessageQueues::Serving() || !service.Running(); }) ||
        !service.Running()) {
        return kServiceNotUp;
    }
    kx_test::ChildProcess first(Spawn("client", {2, 1}));
    if (!first.Started()) return kFirstClientFailed;
    const pid_t old_pid = first.pid();
    const std::optional<int> first_status = first.Wait(kBound);
    if (!first_status) return kFirstClientFailed;
    if (!WIFSIGNALED(*first_status) || WTERMSIG(*first_status) != SIGKILL) {
        return WIFEXITED(*first_status) && WEXITSTATUS(*first_status) != 0 ? kFirstClientFailed
                                                                           : kFirstClientNotKilled;
    }
    if (!kx_test::SetNextPid(old_pid)) return kPidNotReused;
    kx_test::ChildProcess second(Spawn("client", {3, 0}));
    if (second.pid() != old_pid) return kPidNotReused;
    const std::optional<int> second_status = second.Wait(std::chrono::seconds(60));
    if (!second_status) return kNewClientHung;
    if (!service.Running()) return kServiceDied;
    return kx_test::ExitCode(second_status);
}

TEST(RelayReusedPid, ANewClientOfADeadClientsPidIsServedFromItsFirstRequest) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(ReusedPidIsServed);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, kServed);
}

}  // namespace
