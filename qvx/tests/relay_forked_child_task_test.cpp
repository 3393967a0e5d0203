// A forked child's calls on what its parent made before the fork:
// a task object of the child's own made where its copy of the parent's
// task was (the same address), and forks taken while another thread of the
// parent is inside its session.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "relay_test_tasks.h"
#include "runtime_limits.h"
#include "soak.h"

namespace {

using namespace relay_test;
using vantor::qvx::ServerMessageQueues;

const bool registered = RegisterPooledTask<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");
const bool registered_silent = RegisterPooledTask<DoubleTask, 8>(kSilentTypeId, "SilentTask");

void Prepare(DoubleTask& task, int type_id, int32_t input) {
    task.Reset();
    task.type_id = type_id;
    task.input = input;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
}

int RoleService(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

// The parent submits a task the service keeps without an answer, then
// forks. The child's release of its copy is refused; it then makes a task
// of its own in the same memory (args[0]: 0 in place, 1 freed and
// allocated again) and runs it through its own session. 0 when that task is
// waited for and released as the child's own; 10 + what failed otherwise.
int RoleChildReusesParentsMemory(const std::vector<long>& args) {
    auto* parents = new DoubleTask;
    Prepare(*parents, kSilentTypeId, 1);
    if (parents->CheckStatusAndUpdateSubmit() != 0 || parents->Submit() != 0) return 50;
    const pid_t child = fork();
    if (child < 0) return 51;
    if (child == 0) {
        const int32_t refused = vantor::qvx::ReleaseTask(parents);
        DoubleTask* own = nullptr;
        if (args.at(0) == 0) {
            parents->~DoubleTask();
            own = new (parents) DoubleTask;
        } else {
            // Freed without its destructor (the parent's copy is the
            // parent's), then a new one: malloc hands back the same chunk.
            ::operator delete(parents);
            own = new DoubleTask;
        }
        Prepare(*own, kDoubleTypeId, 21);
        const int checked = own->CheckStatusAndUpdateSubmit();
        const int submitted = checked == 0 ? own->Submit() : -1;
        const auto start = std::chrono::steady_clock::now();
        const int32_t waited = submitted == 0 ? own->Wait(5000) : -1;
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        const int32_t released = vantor::qvx::ReleaseTask(own);
        std::fprintf(stderr,
                     "OUTCOME child-reuses-parents-memory (%s): parent's task %p, own %p; release of the copy %d; "
                     "own check %d submit %d wait %d after %ld ms output %d (want 42) release %d\n",
                     args.at(0) == 0 ? "in place" : "freed and allocated", static_cast<void*>(parents),
                     static_cast<void*>(own), refused, checked, submitted, waited, ms, own->output, released);
        std::fflush(stderr);
        int code = 0;
        if (waited != 0 || own->output != 42) code = 11;
        else if (released != 0) code = 12;
        vantor::qvx::ClientSession::EndAtExit();
        _exit(code);
    }
    const int child_code = kx_test::WaitChildExit(child, std::chrono::seconds(30));
    vantor::qvx::ReleaseTask(parents);
    return child_code < 0 ? 53 : child_code;
}

// A thread of the parent keeps its session busy (submits and waits), while
// the main thread, with a silent task submitted, forks args[0] times; each
// child waits for its copy of that task with a 3 s bound. The number of
// children whose wait was not refused within 1 s or that hung, as the exit
// code (0 all refused at once); 200 + more when one could not be run (252:
// this process was not told the test it plays for). A
// child held by a lock of the sanitizer's runtime, copied held from the
// busy thread, is counted and printed, not judged.
int RoleForksBesideABusySession(const std::vector<long>& args) {
    const int forks = static_cast<int>(args.at(0));
    // The limits of the sanitizers' runtime are the running test's.
    if (kx_test::CurrentTestName()[0] == '\0') return 252;
    DoubleTask silent;
    Prepare(silent, kSilentTypeId, 1);
    if (silent.CheckStatusAndUpdateSubmit() != 0 || silent.Submit() != 0) return 250;
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        int32_t input = 1000;
        while (!stop.load()) {
            DoubleTask task;
            Prepare(task, kDoubleTypeId, ++input);
            if (task.CheckStatusAndUpdateSubmit() == 0 && task.Submit() == 0) task.Wait(10000);
            vantor::qvx::ReleaseTask(&task);
        }
    });
    int late = 0;
    int hung = 0;
    int held = 0;
    const char* held_why = "";
    for (int i = 0; i < forks; ++i) {
        const pid_t child = fork();
        if (child < 0) {
            late = 251;
            break;
        }
        if (child == 0) {
            const auto start = std::chrono::steady_clock::now();
            const int32_t code = silent.Wait(3000);
            const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
            if (code != KX_QVX_ERR_TASK_HANDLE || ms > 1000) {
                std::fprintf(stderr, "OUTCOME fork %d beside a busy session: wait %d after %ld ms\n", i, code, ms);
                std::fflush(stderr);
                _exit(1);
            }
            _exit(0);
        }
        // Looked at once its wait should have been refused, past the bound
        // of that wait too.
        const kx_test::ForkedChildEnd end =
            kx_test::AwaitForkedChild(child, std::chrono::seconds(2), std::chrono::seconds(10));
        if (end.held != nullptr) {
            ++held;
            held_why = end.held->why;
        } else if (!end.status) {
            ++hung;
        } else if (kx_test::ExitCode(end.status) != 0) {
            ++late;
        }
    }
    stop = true;
    busy.join();
    vantor::qvx::ReleaseTask(&silent);
    std::fprintf(stderr,
                 "OUTCOME forks beside a busy session: %d forks, %d children not refused at once, %d hung, %d held "
                 "by the sanitizer's runtime (not judged%s%s)\n",
                 forks, late, hung, held, held > 0 ? ": " : "", held_why);
    return late + hung;
}

const ChildRole kRoles[] = {
    {"service", RoleService, false},
    {"child-reuses-parents-memory", RoleChildReusesParentsMemory, true},
    {"forks-beside-a-busy-session", RoleForksBesideABusySession, true},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

class ForkedChildTask : public ::testing::Test {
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

TEST_F(ForkedChildTask, ChildsOwnTaskInItsCopyOfTheParentsTaskMemoryIsItsOwn) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    // The child makes the threads of its own session.
    if (const kx_test::RuntimeLimit* limit = kx_test::LimitOfThisTest(kx_test::RuntimeLimitId::kThreadAfterThreadedFork))
        GTEST_SKIP() << limit->why;
    EXPECT_EQ(WaitChild(Spawn("child-reuses-parents-memory", {0}), std::chrono::seconds(60)), 0) << "in place";
    EXPECT_EQ(WaitChild(Spawn("child-reuses-parents-memory", {1}), std::chrono::seconds(60)), 0) << "reallocated";
}

TEST_F(ForkedChildTask, ChildWaitIsRefusedAtOnceWhenForkedBesideABusySession) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(WaitChild(Spawn("forks-beside-a-busy-session", {kx_test::SoakRuns(200)}), std::chrono::seconds(280)), 0);
}

}  // namespace
