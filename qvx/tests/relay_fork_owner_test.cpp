// Whose a task is in a client forked after it was served: the child's own
// task is the child's at every step of its way, also between the take of
// its answer and its delivery, the window a test build widens here. Names of
// the tests' prefix.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "relay_test_tasks.h"
#include "runtime_limits.h"
#include "test_util.h"

namespace {

using namespace relay_test;

const bool registered = RegisterPooledTask<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");

void Prepare(DoubleTask& task, int32_t input) {
    task.Reset();
    task.type_id = kDoubleTypeId;
    task.input = input;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
}

// The child's side of the widened window: its task, its waiting thread, and
// how far each has come.
const vantor::qvx::QVXBaseTask* watched = nullptr;
pid_t waiter = 0;
std::atomic<bool> answer_taken{false};
std::atomic<bool> wait_begins{false};
std::atomic<bool> wait_returned{false};

// On the thread that took the watched task's answer: holds its delivery
// until the waiter, told to wait only now, sleeps in its wait or has had
// its answer.
void HoldDeliveryForTheWaiter(const vantor::qvx::QVXBaseTask* task) {
    if (task != watched) return;
    answer_taken = true;
    WaitUntil([] { return wait_begins.load(); });
    qvx_test::WaitUntilAsleepOr(waiter, [] { return wait_returned.load(); });
}

// Served once, then forks. The child submits a task of its own and begins
// its wait once its answer has been taken and is held before its delivery.
// 0 when that wait gives the child its own result; 1 when the wait is
// refused or wrong, 2 when the answer was never taken; 4 when the parent
// was not served, 5 no fork, 6 the child did not end.
int RoleOwnerOfAForkedTask(const std::vector<long>&) {
    {
        DoubleTask first;
        Prepare(first, 1);
        const bool served = first.CheckStatusAndUpdateSubmit() == 0 && first.Submit() == 0 &&
                            first.Wait(10000) == 0 && first.output == 2;
        vantor::qvx::ReleaseTask(&first);
        if (!served) return 4;
    }
    const pid_t child = fork();
    if (child < 0) return 5;
    if (child == 0) {
        DoubleTask own;
        Prepare(own, 21);
        watched = &own;
        waiter = qvx_test::CurrentThreadId();
        vantor::qvx::SetAnswerTakenHookForTest(HoldDeliveryForTheWaiter);
        const int checked = own.CheckStatusAndUpdateSubmit();
        const int submitted = checked == 0 ? own.Submit() : -1;
        const bool taken = submitted == 0 && WaitUntil([] { return answer_taken.load(); });
        wait_begins = true;
        const int32_t waited = taken ? own.Wait(5000) : -1;
        wait_returned = true;
        std::fprintf(stderr, "OUTCOME own task of a forked child: submit %d, answer taken %d, wait %d, output %d\n",
                     submitted, taken, waited, own.output);
        std::fflush(stderr);
        vantor::qvx::ReleaseTask(&own);
        vantor::qvx::SetAnswerTakenHookForTest(nullptr);
        vantor::qvx::ClientSession::EndAtExit();
        _exit(!taken ? 2 : waited == 0 && own.output == 42 ? 0 : 1);
    }
    const int child_code = kx_test::WaitChildExit(child, std::chrono::seconds(30));
    return child_code < 0 ? 6 : child_code;
}

const ChildRole kRoles[] = {
    {"service", RoleServeUntilKilled, false},
    {"owner-of-a-forked-task", RoleOwnerOfAForkedTask, true},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

using ForkOwner = BesideAService;

// It was once refused as its parent's (-200004): its task was in neither
// the queued nor the outstanding ones of the child's session then.
TEST_F(ForkOwner, AChildsOwnTaskWaitedForWhileItsAnswerIsDeliveredIsItsOwn) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    // The child makes the threads of its own session.
    if (const kx_test::RuntimeLimit* limit = kx_test::LimitOfThisTest(kx_test::RuntimeLimitId::kThreadAfterThreadedFork))
        GTEST_SKIP() << limit->why;
    EXPECT_EQ(WaitChild(Spawn("owner-of-a-forked-task"), std::chrono::seconds(60)), 0)
        << "1 the wait was refused or wrong, 2 no answer, 4 the parent not served, 5 no fork, 6 the child hung";
}

}  // namespace
