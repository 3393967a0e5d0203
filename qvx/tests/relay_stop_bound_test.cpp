// A service stopped while a client's task still runs past the stop's bound:
// its exit must not free what that task still uses (the task pools, the
// scheduler), nor wait for it without a bound.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// What the op writes into its shared body once it runs in the service.
constexpr int32_t kRunning = -1;
// How long the op runs, whatever is asked of it: past the bound a stop
// waits for a task (kServiceStopWaitMs).
constexpr auto kOutlives = std::chrono::milliseconds(3 * vantor::qvx::kServiceStopWaitMs);
// The code of a service whose task went on running into the exit's
// freeing: what the task uses was being destroyed under it.
constexpr int kRanIntoTheFreeing = 42;

// Destroyed by the exit before the task pools made after it are, so that
// the op can tell when the exit has begun to free what it uses.
struct ExitSentinel {
    std::atomic<bool> alive{true};
    ~ExitSentinel() { alive = false; }
};

class OutlivingOp : public DoubleOp {
public:
    int Infer() override {
        static ExitSentinel sentinel;
        std::atomic_ref<int32_t>(body->output).store(kRunning);
        // Deaf to its cancel: a unit that does not stop in time.
        std::this_thread::sleep_for(kOutlives);
        if (!sentinel.alive) {
            std::fprintf(stderr, "a task ran on into the exit of its stopped service\n");
            std::fflush(stderr);
            _exit(kRanIntoTheFreeing);
        }
        body->output = body->input * 2;
        return 0;
    }
};

using OutlivingTask = DoubleTaskWithOp<OutlivingOp>;
constexpr int kOutlivingTypeId = 50;

const bool registered = [] {
    vantor::qvx::QVXTaskFactory::GetIns().Register(
        kOutlivingTypeId,
        []() -> QVXBaseTask* {
            auto* task = vantor::qvx::MsgPoolSingle<OutlivingTask, 4>::Alloc();
            if (task != nullptr) task->type_id = kOutlivingTypeId;
            return task;
        },
        "OutlivingTask");
    return true;
}();

// Submits one task that outlives the bound, says so once it runs in the
// service (a byte on the descriptor given), and waits to be killed.
int RoleOutlivingClient(const std::vector<long>& args) {
    const int said = static_cast<int>(args.at(0));
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 10;
    auto* task = new OutlivingTask;
    task->type_id = kOutlivingTypeId;
    task->input = 21;
    task->sched_param_.priority = 10;
    task->sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (task->CheckStatusAndUpdateSubmit() != 0 || task->Submit() != 0) return 11;
    if (!WaitUntil([&] {
            return std::atomic_ref<int32_t>(reinterpret_cast<Body*>(task->req_buf_.virt_addr)->output).load() ==
                   kRunning;
        })) {
        return 12;
    }
    const char byte = 1;
    if (write(said, &byte, 1) != 1) return 13;
    for (;;) pause();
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
    ASSERT_EQ(read(said[0], &byte, 1), 1) << "the client's task never ran in the service";
    close(said[0]);
    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.Wait(kBound);
    client.Kill();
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
