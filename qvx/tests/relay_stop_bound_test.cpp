// A service stopped while a client's task still runs past the stop's bound:
// its exit must not free what that task still uses (the task pools, the
// scheduler), nor wait for it without a bound.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/msg_pool.h"
#include "relay_test_tasks.h"

namespace {

using namespace relay_test;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::ServerMessageQueues;

constexpr int kOutlivingTypeId = 50;

const bool registered = RegisterPooledTask<OutlivingTask, 4>(kOutlivingTypeId, "OutlivingTask");

// Submits one task that outlives the bound, says so once it runs in the
// service (a byte on the descriptor given), and waits to be killed.
int RoleOutlivingClient(const std::vector<long>& args) {
    return SubmitAndAwaitKill<OutlivingTask>(static_cast<int>(args.at(0)), kOutlivingTypeId, 21);
}

// Stopped by SIGTERM while a client's task runs on past the bound: the
// service exits with 0 once the bound has passed, its names gone, and the
// task never meets what the exit frees (under the address sanitizer, no
// use after free either).
TEST(RelayServiceStop, ATaskThatOutlivesTheBoundMeetsNothingTheExitFrees) {
    ASSERT_FALSE(ServerMessageQueues::Available()) << "a service of this test's names is up";
    kx_test::ChildProcess service(Spawn("stoppable-service"));
    ASSERT_TRUE(service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    kx_test::ChildProcess client(Spawn("outliving-client", {said[1]}));
    close(said[1]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(said[0], &byte, 1, client.pid(), "the client"))
        << "the client's task never ran in the service";
    close(said[0]);
    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.Wait(kBound);
    const pid_t client_pid = client.pid();
    client.Kill();
    // The killed client's queues: its stopped service no longer removes
    // them, and left they would count against the machine's limit.
    vantor::qvx::ClientMessageQueues::RemoveNames(client_pid);
    for (const std::string& name : {vantor::qvx::ClientMessageQueues::GetPidFile(client_pid),
                                    vantor::qvx::ClientMessageQueues::GetRequestQueueName(client_pid)}) {
        const mqd_t left = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(left, static_cast<mqd_t>(-1)) << name << " is left";
        if (left != static_cast<mqd_t>(-1)) mq_close(left);
    }
    ASSERT_TRUE(status) << "the stopped service did not end within " << kBound.count() << " s";
    EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status);
    EXPECT_FALSE(ServerMessageQueues::Available());
    const int counter = shm_open(vantor::qvx::UniqueTaskIdShmName().c_str(), O_RDONLY, 0);
    EXPECT_LT(counter, 0) << "the task-id counter is left";
    if (counter >= 0) close(counter);
}

const ChildRole kRoles[] = {
    {"stoppable-service", RoleStoppableService, false},
    {"outliving-client", RoleOutlivingClient, true},
};

const auto* const child_roles =
    ::testing::AddGlobalTestEnvironment(new ChildRolesEnvironment(kRoles, std::size(kRoles)));

}  // namespace
