// Each lock of the table a forked child can reach through the task
// interface (utils/fork_locks.def), held by a thread of the parent as it
// forks: a lock the fork takes makes the fork wait for its holder and is
// free in the child; one no child reaches holds up none of the child's
// calls, on its parent's task or on its own. Plain processes and relay
// clients; names of the tests' prefix.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fork_child_verdict.h"
#include "forked_child_calls.h"
#include "kx_qvx.h"
#include "qvx/profiler/operation_timer.h"
#include "qvx/relay/client_session.h"
#include "qvx/schedule/cpu_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/utils/mem_statistics.h"
#include "qvx/utils/msg_pool.h"
#include "relay_test_tasks.h"
#include "runtime_limits.h"
#include "test_util.h"
#include "utils/fork_locks.h"

namespace {

using namespace relay_test;
using vantor::qvx::ForkLockId;
using vantor::qvx::ForkLockKept;
using vantor::qvx::kForkLocks;

const bool registered = RegisterPooledTask<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");
const bool registered_silent = RegisterPooledTask<DoubleTask, 8>(kSilentTypeId, "SilentTask");

// A CPU op that runs until its gate opens (a parent's task on its way
// across the fork), or at once without one.
class GateOp : public vantor::qvx::QVXOp {
public:
    int Infer() override {
        entered = true;
        if (gate != nullptr) WaitUntil([this] { return gate->load(); }, std::chrono::seconds(60));
        return 0;
    }
    const char* GetType() override { return "GateOp"; }
    int64_t CheckBackend(vantor::qvx::BackendType type) override { return type == vantor::qvx::CPU ? 1 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {vantor::qvx::CPU}; }

    std::atomic<bool>* gate = nullptr;
    std::atomic<bool> entered{false};
};

class GateTask : public vantor::qvx::QVXTask {
public:
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (given_) return {};
        given_ = true;
        op.SetTask(this);
        return {&op};
    }
    void Reset() override {
        QVXTask::Reset();
        op.Reset();
        given_ = false;
    }

    GateOp op;

private:
    bool given_ = false;
};

// A pool of the parent's, so that the pools' row has a lock to take.
using ProbePool = vantor::qvx::MsgPoolSingle<GateTask, 2>;

// The parent's task on its way across the fork, by its handle, and what
// keeps it on its way (they outlive the role: a worker may still run it).
kxQVXTaskHandle parents_handle = nullptr;
std::atomic<bool> gate{false};
GateTask gated;
DoubleTask silent;

// Steps of a handle parked on the parking thread only (a child's calls run
// on the forking thread and go on).
thread_local bool parks_in_steps = false;
std::atomic<bool> parked_in_step{false};
std::atomic<bool> unpark_steps{false};

void ParkInStep(const char*) {
    if (!parks_in_steps) return;
    parked_in_step = true;
    WaitUntil([] { return unpark_steps.load(); }, std::chrono::seconds(60));
}

// Holds a lock that no child reaches, on a thread of its own, from before
// the fork until let go.
class NotReachedHolder {
public:
    // False when the row has no lock in this mode (the relay session in a
    // plain process, the schedule in a relay client).
    static bool Applies(ForkLockId id, bool relay) {
        if (id == ForkLockId::kClientSession) return relay;
        if (id == ForkLockId::kTaskSchedule) return !relay;
        return true;
    }

    NotReachedHolder(ForkLockId id, bool* known) {
        *known = true;
        switch (id) {
            case ForkLockId::kTaskLock:
                Hold(&static_cast<vantor::qvx::QVXTask*>(parents_handle)->mutex_);
                break;
            case ForkLockId::kTaskCallbackLock:
                Hold(&static_cast<vantor::qvx::QVXTask*>(parents_handle)->cb_mutex_);
                break;
            case ForkLockId::kTaskHandleSteps:
                vantor::qvx::SetHandleStepHookForTest(ParkInStep);
                // Bounded: the task goes on after the step (the relay's never ends).
                threads_.emplace_back([] {
                    parks_in_steps = true;
                    kxQVXWaitTaskDone(parents_handle, 1000);
                });
                WaitUntil([] { return parked_in_step.load(); });
                break;
            case ForkLockId::kTaskSchedule: {
                // The locks a child's submission would meet first: the task
                // queue's, and the CPU schedule's queue's (the task queue
                // runs its handler in the submitting thread by default).
                vantor::qvx::TaskSchedule* schedule = vantor::qvx::TaskSchedule::GetIns();
                Hold(&schedule->task_queue_->MutexForTest());
                auto* cpu =
                    dynamic_cast<vantor::qvx::CpuBackendSchedule*>(schedule->GetBackendSchedule(vantor::qvx::CPU));
                if (cpu != nullptr) Hold(&cpu->queue_->MutexForTest());
                // And the one a callback's wait there would meet.
                Hold(vantor::qvx::CallbackWaitsLockForTest());
                break;
            }
            case ForkLockId::kClientSession:
                Hold(vantor::qvx::SessionLockForTest());
                break;
            default:
                *known = false;
        }
    }
    ~NotReachedHolder() {
        let_go_ = true;
        unpark_steps = true;
        for (std::thread& thread : threads_) thread.join();
    }

private:
    void Hold(std::mutex* lock) {
        if (lock == nullptr) return;
        std::atomic<bool> holding{false};
        threads_.emplace_back([this, lock, &holding] {
            std::lock_guard<std::mutex> held(*lock);
            holding = true;
            WaitUntil([this] { return let_go_.load(); }, std::chrono::seconds(60));
        });
        WaitUntil([&] { return holding.load(); });
    }

    std::atomic<bool> let_go_{false};
    std::vector<std::thread> threads_;
};

// Role codes beside the child's own (the number of its wrong calls).
constexpr int kNoTask = 60;
constexpr int kNoHolder = 61;
constexpr int kForkDidNotWait = 62;
constexpr int kHeld = 63;
constexpr int kNoFork = 64;

// Makes the parent's task on its way and keeps it so across the fork: a
// gated CPU task in a plain process (its schedule made first by a task of
// its own), a task the service keeps in a relay client.
bool MakeParentsTask(bool relay) {
    kxQVXSchedParam param{};
    param.priority = 10;
    if (relay) {
        silent.Reset();
        silent.type_id = kSilentTypeId;
        if (vantor::qvx::QVXTask::StashOrSyncRun(&parents_handle, &silent, "parent") != 0) return false;
        return kxQVXSubmitTask(parents_handle, &param) == 0;
    }
    GateTask first;
    first.Reset();
    kxQVXTaskHandle handle = nullptr;
    if (vantor::qvx::QVXTask::StashOrSyncRun(&handle, &first, "parent") != 0 ||
        kxQVXSubmitTask(handle, &param) != 0 || kxQVXWaitTaskDone(handle, 10000) != 0 ||
        kxQVXReleaseTask(handle) != 0) {
        return false;
    }
    gated.Reset();
    gated.op.gate = &gate;
    if (vantor::qvx::QVXTask::StashOrSyncRun(&parents_handle, &gated, "parent") != 0) return false;
    // Submitted from a thread of its own: in a process without CPU workers
    // it runs inside the submission.
    std::thread([param]() mutable { kxQVXSubmitTask(parents_handle, &param); }).detach();
    return WaitUntil([&] { return gated.op.entered.load(); });
}

// The child's calls: on its parent's task, and on its own tasks (a relayed
// one only where the child may start its session's threads).
int ChildCalls(bool relay) {
    int wrong = 0;
    auto* parents = static_cast<vantor::qvx::QVXTask*>(parents_handle);
    wrong += forked_calls::CallOnParentsTask(parents_handle);
    if (relay && !fork_verdict::ChildMayStartThreads()) {
        std::fprintf(stderr, "OUTCOME the child makes no task of its own (the sanitizer ends a child of a threaded "
                             "fork that starts threads)\n");
    } else if (relay) {
        DoubleTask own;
        own.type_id = kDoubleTypeId;
        own.input = 21;
        wrong += forked_calls::CallOnOwnTask("its own task", own, true, [&] { return own.output == 42; });
    } else {
        GateTask own;
        wrong += forked_calls::CallOnOwnTask("its own task", own, false);
        // Its copy of the parent's task, made its own.
        wrong += forked_calls::CallOnOwnTask("its own task in its copy of its parent's", *parents, false);
    }
    return wrong;
}

// args: the row's index in the table, 1 for a relay client. Forks with the
// row's lock held by another thread; 0 when the child's calls were each
// answered as they must be (the child's number of wrong ones otherwise), or
// a code above.
int RoleForkBesideAHeldLock(const std::vector<long>& args) {
    const auto index = static_cast<size_t>(args.at(0));
    if (index >= std::size(kForkLocks)) return kNoHolder;
    const auto& row = kForkLocks[index];
    const bool relay = args.at(1) != 0;
    if (!MakeParentsTask(relay)) return kNoTask;
    // What the rows of the fork's locks hold is made, as a host makes it.
    ProbePool::Alloc();
    vantor::qvx::OperationTimer::GetInstance();
    vantor::qvx::MemStatistics::GetInstance();
    const pid_t forker = qvx_test::CurrentThreadId();
    std::atomic<bool> forking{false};
    std::atomic<bool> forked{false};
    std::atomic<bool> letting_go{false};
    std::thread taken_holder;
    std::unique_ptr<NotReachedHolder> not_reached;
    if (row.kept == ForkLockKept::kTakenAtFork) {
        std::atomic<bool> holding{false};
        taken_holder = std::thread([&] {
            vantor::qvx::TakeForkLockForTest(row.id);
            holding = true;
            // Let go once the fork waits for it, or has not.
            WaitUntil([&] { return forking.load(); });
            qvx_test::WaitUntilAsleepOr(forker, [&] { return forked.load(); });
            letting_go = true;
            vantor::qvx::LetGoOfForkLockForTest(row.id);
        });
        WaitUntil([&] { return holding.load(); });
    } else {
        bool known = false;
        not_reached = std::make_unique<NotReachedHolder>(row.id, &known);
        if (!known) return kNoHolder;
    }
    // The child's error output, kept apart until it ends: a report of the
    // sanitizer's runtime there is told by its text.
    const int output = ::memfd_create("forked child's error output", MFD_CLOEXEC);
    forking = true;
    const pid_t child = fork();
    if (child == 0) {
        if (output >= 0) ::dup2(output, STDERR_FILENO);
        // A lock the fork takes is free here.
        int code = 0;
        if (row.kept == ForkLockKept::kTakenAtFork) {
            vantor::qvx::TakeForkLockForTest(row.id);
            vantor::qvx::LetGoOfForkLockForTest(row.id);
        }
        code = ChildCalls(relay);
        std::fflush(stderr);
        if (relay) vantor::qvx::ClientSession::EndAtExit();
        _exit(code);
    }
    forked = true;
    const bool fork_waited = row.kept != ForkLockKept::kTakenAtFork || letting_go.load();
    if (taken_holder.joinable()) taken_holder.join();
    if (child < 0) return kNoFork;
    const fork_verdict::ChildEnd end = fork_verdict::Judge(child, row.name, kx_test::kChildBound);
    std::string said;
    if (output >= 0) {
        said = kx_test::FileText(output);
        std::fputs(said.c_str(), stderr);
        ::close(output);
    }
    const kx_test::RuntimeCheck* check = nullptr;
    const kx_test::RuntimeLimit* ended_by = end.verdict == fork_verdict::Verdict::kEnded && end.code != 0
                                                ? kx_test::EndedByTheRuntime(said, &check)
                                                : nullptr;
    not_reached.reset();
    gate = true;
    if (relay) {
        vantor::qvx::ClientMessageQueues::RemoveNames(child);
    } else if (kxQVXWaitTaskDone(parents_handle, 10000) != 0 || kxQVXReleaseTask(parents_handle) != 0) {
        return kNoTask;
    }
    std::fprintf(stderr, "OUTCOME fork beside %s held (%s): the fork %s; the child %s, code %d\n", row.name,
                 relay ? "relay client" : "plain process", fork_waited ? "waited as it must" : "did not wait",
                 end.verdict == fork_verdict::Verdict::kEnded ? "ended" : "was held", end.code);
    if (!fork_waited) return kForkDidNotWait;
    if (ended_by != nullptr) {
        std::fprintf(stderr, "OUTCOME the child was ended by the sanitizer's runtime: %s (%s), not judged\n",
                     ended_by->name, check->what);
        return 0;
    }
    if (end.verdict == fork_verdict::Verdict::kHeldByTheRuntime) return 0;
    if (end.verdict == fork_verdict::Verdict::kHeld) return kHeld;
    return end.code;
}

std::atomic<bool> making_parked{false};
std::atomic<bool> let_making_go{false};

void ParkTheMaking() {
    making_parked = true;
    WaitUntil([] { return let_making_go.load(); }, std::chrono::seconds(60));
}

// Forks while another thread makes the task schedule, parked at the start
// of its making (the guard of its first making taken): 0 when the child's
// calls on its own task were each answered as they must be, else as the
// role above.
int RoleForkWhileTheScheduleIsMade(const std::vector<long>&) {
    vantor::qvx::SetScheduleMakingHookForTest(ParkTheMaking);
    std::thread maker([] { vantor::qvx::TaskSchedule::GetIns(); });
    const bool parked = WaitUntil([] { return making_parked.load(); });
    const pid_t child = parked ? fork() : -1;
    if (child == 0) {
        GateTask own;
        const int wrong = forked_calls::CallOnOwnTask("its own task, forked while its parent made the schedule", own,
                                                      false);
        std::fflush(stderr);
        _exit(wrong);
    }
    let_making_go = true;
    maker.join();
    vantor::qvx::SetScheduleMakingHookForTest(nullptr);
    if (!parked) return kNoHolder;
    if (child < 0) return kNoFork;
    const fork_verdict::ChildEnd end = fork_verdict::Judge(child, "fork while the schedule is made", kx_test::kChildBound);
    std::fprintf(stderr, "OUTCOME fork while the schedule is made: the child %s, code %d\n",
                 end.verdict == fork_verdict::Verdict::kEnded ? "ended" : "was held", end.code);
    if (end.verdict == fork_verdict::Verdict::kHeldByTheRuntime) return 0;
    if (end.verdict == fork_verdict::Verdict::kHeld) return kHeld;
    return end.code;
}

const ChildRole kRoles[] = {
    {"service", RoleServeUntilKilled, false},
    {"fork-beside-a-held-lock", RoleForkBesideAHeldLock, false},
    {"relayed-fork-beside-a-held-lock", RoleForkBesideAHeldLock, true},
    {"fork-while-the-schedule-is-made", RoleForkWhileTheScheduleIsMade, false},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

struct Case {
    size_t row;
    bool relay;
};

std::vector<Case> EveryRowInEachMode() {
    std::vector<Case> cases;
    for (size_t row = 0; row < std::size(kForkLocks); ++row) {
        for (const bool relay : {false, true}) {
            if (kForkLocks[row].kept == ForkLockKept::kTakenAtFork ||
                NotReachedHolder::Applies(kForkLocks[row].id, relay)) {
                cases.push_back({row, relay});
            }
        }
    }
    return cases;
}

class ForkLocks : public BesideAService, public ::testing::WithParamInterface<Case> {};

TEST_P(ForkLocks, AChildNeverWaitsOnALockItsParentsThreadHeld) {
    const Case& c = GetParam();
    if (c.relay) {
        StartService();
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(WaitChild(Spawn(c.relay ? "relayed-fork-beside-a-held-lock" : "fork-beside-a-held-lock",
                              {static_cast<long>(c.row), c.relay ? 1 : 0}),
                        std::chrono::seconds(90)),
              0)
        << kForkLocks[c.row].what << ": 60 no task of the parent's, 61 the test holds no lock of the row, 62 the fork "
        << "did not wait for the holder, 63 the child was held, 64 no fork; else the child's wrong calls";
}

INSTANTIATE_TEST_SUITE_P(Rows, ForkLocks, ::testing::ValuesIn(EveryRowInEachMode()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(kForkLocks[info.param.row].name) +
                                    (info.param.relay ? "Relayed" : "Plain");
                         });

// Once, the child waited for good on the guard of the schedule's first
// making, taken by its parent's thread.
using ScheduleMaking = BesideAService;

TEST_F(ScheduleMaking, AChildForkedWhileItsParentMakesTheScheduleNeverWaitsOnIt) {
    EXPECT_EQ(WaitChild(Spawn("fork-while-the-schedule-is-made", {}), std::chrono::seconds(90)), 0)
        << "61 the making was not parked, 63 the child was held, 64 no fork; else the child's wrong calls";
}

}  // namespace
