// A pre-forking server: threads of the parent make, submit, wait for and
// release tasks on every backend (a plain process) or through the relay (a
// relay client), publishing each handle while it is on its way, while the
// main thread forks children at random moments, one after another. Each
// child calls on the published tasks and on tasks of its own; none may be
// held on a lock a parent's thread held at the fork, and every call answers
// within its bound. So too for a plain process whose threads call the
// memory interface, and children that call it. A held child's stacks are
// taken with gdb. Names of the tests' prefix.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fork_child_verdict.h"
#include "forked_child_calls.h"
#include "host_backend_ops.h"
#include "kx_qvx.h"
#include "kx_qvx_sys.h"
#include "qvx/relay/client_session.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"
#include "relay_test_tasks.h"
#include "runtime_limits.h"
#include "soak.h"

namespace {

using namespace relay_test;
using namespace vantor::qvx;

const bool registered = RegisterPooledTask<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");

using namespace host_ops;

void Done(kxQVXTaskHandle, int32_t, void*) {}

// The handles of the parent's tasks while they are on their way.
constexpr size_t kMostThreads = 16;
std::array<std::atomic<kxQVXTaskHandle>, kMostThreads> published{};

// Uses of task, one after another until stop: made, registered, given a
// done callback every other time, submitted (with mask), published, waited
// for, unpublished and released. The uses that did not end well, as counted.
void UseAgainAndAgain(QVXTask& task, uint64_t mask, size_t slot, const std::atomic<bool>& stop,
                      std::atomic<uint64_t>& uses, std::atomic<uint64_t>& failed,
                      const std::function<void()>& before = {}) {
    kxQVXSchedParam param{};
    param.priority = 10;
    param.backend = mask;
    for (uint64_t use = 0; !stop.load(); ++use) {
        task.Reset();
        if (before) before();
        kxQVXTaskHandle handle = nullptr;
        if (QVXTask::StashOrSyncRun(&handle, &task, "fork storm") != 0) {
            failed.fetch_add(1);
            continue;
        }
        if ((use & 1) != 0) kxQVXSetTaskDoneCb(handle, Done, nullptr);
        const int32_t submitted = kxQVXSubmitTask(handle, &param);
        if (submitted == 0) published[slot].store(handle);
        const int32_t waited = submitted == 0 ? kxQVXWaitTaskDone(handle, 10000) : submitted;
        published[slot].store(nullptr);
        const int32_t released = kxQVXReleaseTask(handle);
        if (waited != 0 || released != 0) failed.fetch_add(1);
        uses.fetch_add(1);
    }
}

// How long a child may take for all its calls.
constexpr auto kChildBound = std::chrono::seconds(20);

// Forks children one after another at random moments, each running
// child(); the code: 0 when each was right or held by the runtime, else the
// children wrong or held (at most 100), or 200 + more when the parent's own
// tasks failed.
int ForkAtRandomMoments(int children, const char* what, const std::function<int()>& child,
                        const std::atomic<uint64_t>& uses, const std::atomic<uint64_t>& failed) {
    std::mt19937 random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> pause_us(0, 2000);
    int right = 0;
    int wrong = 0;
    int held = 0;
    int held_by_the_runtime = 0;
    for (int i = 0; i < children; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        const pid_t pid = fork();
        if (pid == 0) {
            const int code = std::min(child(), 100);
            std::fflush(stderr);
            _exit(code);
        }
        if (pid < 0) {
            std::fprintf(stderr, "OUTCOME %s: fork %d failed\n", what, i);
            ++wrong;
            continue;
        }
        const fork_verdict::ChildEnd end = fork_verdict::Judge(pid, what, kChildBound);
        ClientMessageQueues::RemoveNames(pid);
        switch (end.verdict) {
            case fork_verdict::Verdict::kEnded:
                (end.code == 0 ? right : wrong) += 1;
                break;
            case fork_verdict::Verdict::kHeldByTheRuntime:
                ++held_by_the_runtime;
                break;
            case fork_verdict::Verdict::kHeld:
                ++held;
                break;
        }
    }
    std::fprintf(stderr,
                 "OUTCOME %s: %d children: %d right, %d wrong, %d held, %d held by the runtime; the parent's "
                 "threads made %llu uses meanwhile, %llu failed\n",
                 what, children, right, wrong, held, held_by_the_runtime,
                 static_cast<unsigned long long>(uses.load()), static_cast<unsigned long long>(failed.load()));
    std::fflush(stderr);
    if (uses.load() == 0 || failed.load() != 0) return 200;
    return std::min(wrong + held, 100);
}

// A plain process with every backend's schedule: args[0] children.
int RoleLocalStorm(const std::vector<long>& args) {
    Configuration& config = Configuration::GetInstance();
    // Before the schedule exists, which makes the schedules of these.
    config.SetDeviceCoreNum(DSP, 2);
    config.SetDeviceCoreNum(VPU, 1);
    config.SetDeviceCoreNum(ISP, 1);
    config.SetDeviceCoreNum(NMU, 2);
    TaskSchedule* schedule = TaskSchedule::GetIns();
    if (schedule->CreateBackendSchedule(NMU) != 0) return 201;
    auto* isp = dynamic_cast<ISPBackendSchedule*>(schedule->GetBackendSchedule(ISP));
    if (isp == nullptr) return 202;
    ISPScheduleContext context;
    context.op_queue_ = std::make_shared<OpQueue>([isp](QVXOp*& op) { isp->InferOp(op); });
    context.op_queue_->Start(1, "ISP-Scheduler-core_id:0-slot_id:0", std::nullopt, 0, std::nullopt);
    Unit unit;

    // Each with the mask it is submitted with (an ISP op's names its context's core).
    std::vector<std::pair<std::unique_ptr<QVXTask>, uint64_t>> tasks;
    // Answered inside their run, and by the unit.
    for (const bool inside : {true, false}) {
        tasks.emplace_back(
            std::make_unique<HostTask<HostCallBackOp>>(KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1, DSP, &unit, inside), 0);
        tasks.emplace_back(
            std::make_unique<HostTask<HostCallBackOp>>(KX_QVX_NMU_CORE_0 | KX_QVX_NMU_CORE_1, NMU, &unit, inside), 0);
        tasks.emplace_back(std::make_unique<HostTask<HostSyncOp>>(KX_QVX_DSP_CORE_ANY, CPU), 0);
    }
    tasks.emplace_back(std::make_unique<HostTask<HostWaitOp>>(KX_QVX_VPU_CORE_0, VPU), 0);
    tasks.emplace_back(std::make_unique<HostTask<HostIspOp>>(KX_QVX_ISP_CORE_0, ISP, &context), KX_QVX_ISP_CORE_0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> uses{0};
    std::atomic<uint64_t> failed{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tasks.size(); ++i) {
        threads.emplace_back([&, i] { UseAgainAndAgain(*tasks[i].first, tasks[i].second, i, stop, uses, failed); });
    }
    WaitUntil([&] { return uses.load() >= tasks.size(); });
    const int code = ForkAtRandomMoments(
        static_cast<int>(args.at(0)), "fork storm beside every backend",
        [] {
            int wrong = 0;
            QVXTask* copy = nullptr;
            for (const auto& slot : published) {
                const kxQVXTaskHandle handle = slot.load();
                if (handle == nullptr) continue;
                wrong += forked_calls::CallOnParentsTask(handle);
                copy = static_cast<QVXTask*>(handle);
            }
            HostTask<HostSyncOp> own(KX_QVX_DSP_CORE_ANY, CPU);
            wrong += forked_calls::CallOnOwnTask("its own task", own, false);
            if (copy != nullptr) wrong += forked_calls::CallOnOwnTask("its copy of its parent's task", *copy, false);
            return wrong;
        },
        uses, failed);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    context.op_queue_.reset();
    // Kept to the role's end: the end of a done callback's run still touches
    // its task on a backend's thread after the release has returned.
    for (auto& task : tasks) task.first.release();
    return code;
}

// A relay client whose threads' tasks the service runs: args[0] children,
// each served through a session of its own.
int RoleRelayedStorm(const std::vector<long>& args) {
    constexpr size_t kThreads = 6;
    std::vector<std::unique_ptr<DoubleTask>> tasks;
    for (size_t i = 0; i < kThreads; ++i) tasks.push_back(std::make_unique<DoubleTask>());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> uses{0};
    std::atomic<uint64_t> failed{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            DoubleTask& task = *tasks[i];
            UseAgainAndAgain(task, 0, i, stop, uses, failed, [&task, i] {
                task.type_id = kDoubleTypeId;
                task.input = static_cast<int32_t>(i);
            });
        });
    }
    WaitUntil([&] { return uses.load() >= kThreads; });
    // A child's own task needs a session of its own, and its threads.
    const bool own_task = fork_verdict::ChildMayStartThreads();
    if (!own_task) std::fprintf(stderr, "OUTCOME fork storm of a relay client: the children make no task of their own "
                                        "(the sanitizer ends a child of a threaded fork that starts threads)\n");
    const int code = ForkAtRandomMoments(
        static_cast<int>(args.at(0)), "fork storm of a relay client",
        [own_task] {
            int wrong = 0;
            for (const auto& slot : published) {
                const kxQVXTaskHandle handle = slot.load();
                if (handle != nullptr) wrong += forked_calls::CallOnParentsTask(handle);
            }
            if (!own_task) return wrong;
            DoubleTask own;
            own.type_id = kDoubleTypeId;
            own.input = getpid() % 100000;
            wrong += forked_calls::CallOnOwnTask("its own task", own, true,
                                                 [&own] { return own.output == 2 * own.input; });
            ClientSession::EndAtExit();
            return wrong;
        },
        uses, failed);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    // Kept to the role's end, as above (the receive thread's delivery).
    for (auto& task : tasks) task.release();
    return code;
}

// One round of the memory interface, each call within its bound (the
// library's calls wait for nothing): a buffer and a cached one, each made,
// flushed and given back. The calls that gave another code or came late.
int MemoryCalls(const char* whose) {
    kxQVXSysMem plain{};
    kxQVXSysMem cached{};
    return forked_calls::RunCalls(
        whose, {
                   {"kxQVXMalloc", 0, 0, [&] { return kxQVXMalloc(&plain, 4096, 0); }},
                   {"kxQVXMallocCached", 0, 0, [&] { return kxQVXMallocCached(&cached, 8192, 0); }},
                   {"kxQVXMemFlush clean", 0, 0, [&] { return kxQVXMemFlush(&cached, KX_QVX_MEM_CACHE_CLEAN); }},
                   {"kxQVXMemFlush invalidate", 0, 0,
                    [&] { return kxQVXMemFlush(&cached, KX_QVX_MEM_CACHE_INVALIDATE); }},
                   {"kxQVXFree cached", 0, 0, [&] { return kxQVXFree(&cached); }},
                   {"kxQVXFree", 0, 0, [&] { return kxQVXFree(&plain); }},
               });
}

// A plain process whose threads allocate and give back memory: args[0]
// children, each making the same calls.
int RoleMemoryStorm(const std::vector<long>& args) {
    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> uses{0};
    std::atomic<uint64_t> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                if (MemoryCalls("a parent's thread") != 0) failed.fetch_add(1);
                uses.fetch_add(1);
            }
        });
    }
    WaitUntil([&] { return uses.load() >= kThreads; });
    const int code = ForkAtRandomMoments(
        static_cast<int>(args.at(0)), "fork storm beside allocating threads",
        [] { return MemoryCalls("a child of allocating threads"); }, uses, failed);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    return code;
}

const ChildRole kRoles[] = {
    {"service", RoleServeUntilKilled, false},
    {"local-storm", RoleLocalStorm, false},
    {"relayed-storm", RoleRelayedStorm, true},
    {"memory-storm", RoleMemoryStorm, false},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

class ForkStorm : public BesideAService {};

constexpr const char* kCodes =
    "the children wrong or held (their calls and stacks are in the output), 200 the parent's own tasks failed, "
    "201-202 no schedule of a backend";

TEST_F(ForkStorm, ChildrenForkedBesideThreadsOnEveryBackendAreNeverHeld) {
    EXPECT_EQ(WaitChild(Spawn("local-storm", {kx_test::SoakRuns(1000)}), std::chrono::seconds(500)), 0) << kCodes;
    fork_verdict::SayOutcomes("OUTCOME fork storm");
}

TEST_F(ForkStorm, ChildrenOfARelayClientForkedBesideItsThreadsAreNeverHeld) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(WaitChild(Spawn("relayed-storm", {kx_test::SoakRuns(1000)}), std::chrono::seconds(500)), 0) << kCodes;
    fork_verdict::SayOutcomes("OUTCOME fork storm");
}

// Once, a child waited for good on the memory library's own lock, copied as
// a thread of its parent held it in an allocation.
TEST_F(ForkStorm, ChildrenForkedBesideAllocatingThreadsAreNeverHeldInTheMemoryLibrary) {
    EXPECT_EQ(WaitChild(Spawn("memory-storm", {kx_test::SoakRuns(300)}), std::chrono::seconds(300)), 0) << kCodes;
    fork_verdict::SayOutcomes("OUTCOME fork storm");
}

}  // namespace
