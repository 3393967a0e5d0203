// The locks, allocations and clock reads each of the relay's own threads
// makes a relayed task: the client's thread that submits, waits and
// releases, its "Client-Recv", and the service's "Server-Recv" (the answers
// leave from the workers that ran the tasks). A service forked from this
// program (after the counting starts, so that it shares the counts) serves
// this process as its client;
// the program's own lock, allocation and clock functions count each call
// per thread (bench/step_counters.h). A thread's count a task above its
// bound is a fault: the rows marked known print theirs and fail on any
// other outcome, until the counts meet the bound and the row is turned.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_qvx.h"
#include "one_op_task.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"
#include "relay_names_left.h"
#include "relay_step_bounds.h"
#include "step_counters.h"
#include "task_threads.h"

namespace {

using vantor::qvx::ServerMessageQueues;

// Kept by the service until the client's release, as a user's task is.
constexpr int kCountedTypeId = 60;
static_assert(kCountedTypeId > vantor::qvx::kMaxFreedTypeId);
constexpr int kWarmUpTasks = 200;
constexpr int kCountedTasks = 2000;
constexpr int kBoundMs = 10000;

class CountedTask : public kx_bench::OneOpTask {
public:
    int GetTypeId() override { return kCountedTypeId; }
    const char* GetType() override { return "CountedTask"; }
};

[[maybe_unused]] const bool registered = [] {
    vantor::qvx::QVXTaskFactory::GetIns().Register(
        kCountedTypeId, [] { return vantor::qvx::MsgPoolSingle<CountedTask, 16>::Alloc(); }, "CountedTask");
    return true;
}();

// The relay's own threads; the caller is the client's thread that runs
// the task's calls.
constexpr const char* kCaller = "the calling client thread";

struct BoundRow {
    const char* thread;
    const char* what;
    uint64_t kx_bench::StepTally::*step;
    double bound;
    // Known to take more than the bound today.
    bool known_over;
};

using relay_steps::kClientReceiver;
using relay_steps::kMaxAllocations;
using relay_steps::kMaxClockReads;
using relay_steps::kMaxLocks;
using relay_steps::kServiceReceiver;

constexpr auto kLocks = &kx_bench::StepTally::locks;
constexpr auto kAllocations = &kx_bench::StepTally::allocations;
constexpr auto kClockReads = &kx_bench::StepTally::clock_reads;
// The caller and "Server-Recv" walk the task object's whole life today.
const BoundRow kBoundRows[] = {
    {kServiceReceiver, "locks", kLocks, kMaxLocks, true},
    {kServiceReceiver, "allocations", kAllocations, kMaxAllocations, true},
    {kServiceReceiver, "clock reads", kClockReads, kMaxClockReads, true},
    {kCaller, "locks", kLocks, kMaxLocks, true},
    {kCaller, "allocations", kAllocations, kMaxAllocations, false},
    {kCaller, "clock reads", kClockReads, kMaxClockReads, true},
    {kClientReceiver, "locks", kLocks, kMaxLocks, false},
    {kClientReceiver, "allocations", kAllocations, kMaxAllocations, false},
    {kClientReceiver, "clock reads", kClockReads, kMaxClockReads, false},
};

// Hands the task afresh, submits, waits and releases it; false on a failure.
bool RunTask(CountedTask& task) {
    task.Reset();
    kxQVXTaskHandle handle = nullptr;
    if (vantor::qvx::QVXTask::StashOrSyncRun(&handle, &task, "CountedTask") != 0 || handle == nullptr) return false;
    kxQVXSchedParam param{};
    int32_t rc = kxQVXSubmitTask(handle, &param);
    if (rc == 0) rc = kxQVXWaitTaskDone(handle, kBoundMs);
    const int32_t released = kxQVXReleaseTask(handle);
    return rc == 0 && released == 0;
}

class RelayStepCounts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(names_left::RemoveFixedNames()); }
    void TearDown() override {
        service_.Kill();
        vantor::qvx::ClientMessageQueues::RemoveNames(getpid());
        names_left::RemoveFixedNames();
    }
    kx_test::ChildProcess service_;
};

TEST_F(RelayStepCounts, EachRelayThreadKeepsToItsBoundsATask) {
    // A sanitizer's runtime defines the counted functions itself.
    if (!kx_bench::StartStepCounting()) GTEST_SKIP() << "locks, allocations and clock reads are not counted here";
    // One receive thread, as the service runs by default; forked after the
    // counting started, so that its counts are read here.
    ASSERT_TRUE(service_.Fork([] {
        vantor::qvx::Configuration::GetInstance().server_session_recv_thread_num_ = 1;
        return vantor::qvx::ServiceInit() ? 0 : 3;
    }));
    ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    vantor::qvx::Configuration::GetInstance().relay_mode_ = true;
    ASSERT_TRUE(vantor::qvx::ClientSession::GetInstance().IsInitialized());

    CountedTask task;
    kx_bench::ArmStepCounting(true);
    bool ran = true;
    for (int i = 0; ran && i < kWarmUpTasks; ++i) ran = RunTask(task);
    std::map<std::string, pid_t> threads;
    const std::pair<const char*, pid_t> receivers[] = {{kServiceReceiver, service_.pid()}, {kClientReceiver, getpid()}};
    for (const auto& [name, process] : receivers) {
        const std::optional<std::vector<kx_test::TaskThread>> named = kx_test::TaskThreadsNamed(name, process);
        if (named && !named->empty()) threads.emplace(name, named->front().tid);
    }
    threads.emplace(kCaller, static_cast<pid_t>(syscall(SYS_gettid)));
    std::map<std::string, kx_bench::StepTally> before;
    for (const auto& [name, tid] : threads) before[name] = kx_bench::StepsOfThread(tid);
    for (int i = 0; ran && i < kCountedTasks; ++i) ran = RunTask(task);
    std::map<std::string, kx_bench::StepTally> after;
    for (const auto& [name, tid] : threads) after[name] = kx_bench::StepsOfThread(tid);
    kx_bench::ArmStepCounting(false);
    ASSERT_TRUE(ran) << "a relayed task did not run to its end";

    for (const BoundRow& row : kBoundRows) {
        SCOPED_TRACE(std::string(row.thread) + ", " + row.what);
        ASSERT_EQ(threads.count(row.thread), 1u) << "no thread of that name";
        const double per_task =
            static_cast<double>(after[row.thread].*row.step - before[row.thread].*row.step) / kCountedTasks;
        const bool over = per_task > row.bound;
        std::fprintf(stderr, "%s%s: %.2f %s a task (at most %.0f)\n", row.known_over ? "KNOWN FAULT " : "", row.thread,
                     per_task, row.what, row.bound);
        EXPECT_EQ(over, row.known_over) << per_task << " a task against a bound of " << row.bound
                                        << (row.known_over ? ": within it now, the row is turned" : "");
    }
}

}  // namespace
