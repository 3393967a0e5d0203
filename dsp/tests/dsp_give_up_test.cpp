// A given-up DSP task with a host's own op: its withdrawal, the answers
// around it, a run that fails with its call out, and the process ending
// while a release waits. Each case runs in a process of its own under
// CTest; the cases that fork need a parent that has run no DSP task, as a
// forked child has none of the schedule's and client's threads.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "busy_threads.h"
#include "child_process.h"
#include "dsp_test_util.h"
#include "engine.h"
#include "kx_arm_rpc/kx_arm_rpc.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "runtime_limits.h"
#include "soak.h"
#include "task_threads.h"

namespace vantor::dsp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kWaitMs = 10000;
// The bound of a look by thread name inside a child (a thread that is still
// starting names itself well within it): a fraction of the bound its parent
// waits out for the child, which holds every wait of the child's in turn.
constexpr milliseconds kNameLook{5000};
constexpr int kCores = 2;

enum class Mode { kPlain, kFailAfterCall, kCallWhenLetGo, kCallToCore0 };

// A host's op: one call through DSPRpc; or the call then a failure of its
// own (a second call to a core that does not exist); or the call only once
// the test lets it go (a run that is slow before its call).
class HostDspOp : public qvx::QVXASyncCallBackOp {
public:
    int Infer() override {
        if (mode_ == Mode::kCallWhenLetGo) {
            in_infer_.store(true);
            while (!let_go_.load()) std::this_thread::yield();
        }
        // A host's op may name its core itself, whichever its schedule chose.
        int32_t ctrl[4] = {mode_ == Mode::kCallToCore0 ? 0 : running_core_, command_, priority_, 0};
        const int rc = DSPRpc(nullptr, nullptr, this, ctrl);
        if (rc != 0 || mode_ != Mode::kFailAfterCall) return rc;
        int32_t bad[4] = {99, command_, priority_, 0};
        return DSPRpc(nullptr, nullptr, this, bad);
    }
    int Postprocess() override {
        completions_.fetch_add(1);
        return 0;
    }
    const char* GetType() override { return "HostDspOp"; }
    int64_t CheckBackend(qvx::BackendType type) override { return type == qvx::DSP ? 100 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {qvx::DSP}; }

    Mode mode_ = Mode::kPlain;
    int32_t command_ = 0;
    std::atomic<bool> in_infer_{false};
    std::atomic<bool> let_go_{false};
    std::atomic<int> completions_{0};
};

class HostDspTask : public qvx::QVXTask {
public:
    HostDspTask(int32_t command, Mode mode) {
        Reset();
        op.Reset();
        op.command_ = command;
        op.mode_ = mode;
    }
    const char* GetType() override { return "HostDspTask"; }
    uint64_t GetSupportBackend() override { return KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1; }
    std::vector<qvx::QVXOp*> GetNextSeg() override {
        if (taken_) return {};
        taken_ = true;
        return {&op};
    }
    HostDspOp op;

private:
    bool taken_ = false;
};

class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        test::RemoveFixedNames();
        test::ResetPlatform();
        qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, kCores);
    }
    void TearDown() override { test::RemoveFixedNames(); }
};

[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// The schedule's lock, to read its counts as it does.
struct Peek : qvx::DspBackendSchedule {
    static std::mutex& Lock(qvx::DspBackendSchedule* s) { return s->*(&Peek::mutex_); }
};

qvx::DspBackendSchedule* Dsp() {
    return dynamic_cast<qvx::DspBackendSchedule*>(qvx::TaskSchedule::GetIns()->GetBackendSchedule(qvx::DSP));
}

struct ScheduleCounts {
    int32_t in_flight[kCores];
    size_t given_up;
    int slots_used;
};

ScheduleCounts Counts() {
    qvx::DspBackendSchedule* dsp = Dsp();
    std::lock_guard lock(Peek::Lock(dsp));
    ScheduleCounts c{{dsp->in_flight_[0], dsp->in_flight_[1]}, dsp->given_up_count_, 0};
    for (const auto& slots : dsp->started_) {
        for (const auto& slot : slots) c.slots_used += slot.op != nullptr ? 1 : 0;
    }
    return c;
}

kxQVXTaskHandle Submit(HostDspTask* task, uint64_t mask) {
    kxQVXTaskHandle handle = nullptr;
    if (qvx::QVXTask::StashOrSyncRun(&handle, task, "dsp_give_up_test") != 0) return nullptr;
    kxQVXSchedParam param{};
    param.backend = mask;
    if (kxQVXSubmitTask(handle, &param) != 0) return nullptr;
    return handle;
}

// The release on a thread of its own; nullopt when it has not returned
// within the bound.
std::shared_ptr<std::promise<int32_t>> ReleaseAsync(kxQVXTaskHandle handle) {
    auto done = std::make_shared<std::promise<int32_t>>();
    std::thread([handle, done] { done->set_value(kxQVXReleaseTask(handle)); }).detach();
    return done;
}

bool WaitFor(const std::function<bool()>& cond, int ms = kWaitMs) {
    const auto until = Clock::now() + milliseconds(ms);
    while (Clock::now() < until) {
        if (cond()) return true;
        std::this_thread::yield();
    }
    return cond();
}

// Ends an op by hand as no host could, its call taken out of the client,
// so that a case that found a release stuck lets the process end.
void EndByHand(HostDspOp* op) {
    for (int core = 0; core < kCores; ++core) {
        if (DSPWithdraw(op, core) == 0) {
            op->SetErrorCode(KX_QVX_ERR_TASK_TIMEOUT);
            op->CallBack();
        }
    }
}

// A task whose op's run fails after its call went out, the call's answer
// held by the firmware; waited for and released. The wait's code.
int32_t RunFailingWithItsAnswerHeld(HostDspTask* task, int32_t command) {
    kx_ipcfhal_sim_behavior_t plain{};
    kx_ipcfhal_sim_set_behavior(command, &plain);
    kx_ipcfhal_sim_hold_replies(command, 1);
    kxQVXTaskHandle handle = Submit(task, KX_QVX_DSP_CORE_0);
    if (handle == nullptr) return INT32_MIN;
    const int32_t waited = kxQVXWaitTaskDone(handle, kWaitMs);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    return waited;
}

// A call that goes out after the give-up (the run was slow before its call)
// and is never answered: the header bounds the release at about 1 s.
TEST(DspGiveUp, CallSentAfterTheBoundIsWithdrawnABoundAfterItsInfer) {
    kx_ipcfhal_sim_behavior_t lost{};
    lost.lost = 1;
    kx_ipcfhal_sim_set_behavior(2201, &lost);
    auto* task = new HostDspTask(2201, Mode::kCallWhenLetGo);
    kxQVXTaskHandle handle = Submit(task, KX_QVX_DSP_CORE_0);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitFor([&] { return task->op.in_infer_.load(); }));
    const int32_t requests = kx_ipcfhal_sim_request_count();
    auto released = ReleaseAsync(handle);
    std::future<int32_t> result = released->get_future();
    // Past the give-up's bound, then the call goes out.
    std::this_thread::sleep_for(qvx::kDspAnswerWaitAfterGiveUp + milliseconds(300));
    task->op.let_go_.store(true);
    ASSERT_NE(kx_ipcfhal_sim_wait_requests(requests + 1, kWaitMs), 0);
    const auto sent = Clock::now();
    const bool returned = result.wait_for(qvx::kDspAnswerWaitAfterGiveUp + milliseconds(5000)) ==
                          std::future_status::ready;
    std::printf("outcome: release %s %lld ms after the late call\n", returned ? "returned" : "still waiting",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count()));
    EXPECT_TRUE(returned) << "a call sent after the give-up is never withdrawn";
    if (!returned) {
        // Unstick it as the host could not: the call out of the client and
        // the op ended, so that the process can end.
        EndByHand(&task->op);
        ASSERT_EQ(result.wait_for(milliseconds(kWaitMs)), std::future_status::ready);
    }
    delete task;
}

// A host's op that sends its call to core 0, its task dispatched to core 1
// (the task allows both), its answer never coming. The done callback of
// another task, on core 0's receive thread, waits for it: only that thread
// would take its answer, so the wait is refused at once; its release from
// the main thread withdraws the call from core 0 within the bound and
// returns, the task ending as timed out.
TEST(DspGiveUp, CallbackWaitForAHostOpWhoseCallWentToItsCoreIsRefusedAndItsReleaseReturns) {
    kx_ipcfhal_sim_behavior_t late{};
    late.delay_ms = 200;
    kx_ipcfhal_sim_set_behavior(2210, &late);
    kx_ipcfhal_sim_behavior_t lost{};
    lost.lost = 1;
    kx_ipcfhal_sim_set_behavior(2211, &lost);
    auto* first = new HostDspTask(2210, Mode::kPlain);
    auto* other = new HostDspTask(2211, Mode::kCallToCore0);
    struct Wait {
        kxQVXTaskHandle target = nullptr;
        std::atomic<int32_t> code{1};
        std::atomic<int64_t> took_ms{-1};
        char thread[16] = {};
        std::atomic<bool> ended{false};
    } wait;
    kxQVXTaskHandle first_handle = nullptr;
    ASSERT_EQ(qvx::QVXTask::StashOrSyncRun(&first_handle, first, "dsp_give_up_test"), 0);
    auto waits = [](kxQVXTaskHandle, int32_t, void* data) {
        auto* w = static_cast<Wait*>(data);
        pthread_getname_np(pthread_self(), w->thread, sizeof(w->thread));
        const auto start = Clock::now();
        w->code = kxQVXWaitTaskDone(w->target, 0);
        w->took_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        w->ended = true;
    };
    ASSERT_EQ(kxQVXSetTaskDoneCb(first_handle, waits, &wait), 0);
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_0;
    ASSERT_EQ(kxQVXSubmitTask(first_handle, &param), 0);
    const int32_t requests = kx_ipcfhal_sim_request_count();
    wait.target = Submit(other, KX_QVX_DSP_CORE_1);
    ASSERT_NE(wait.target, nullptr);
    // Its call is out on core 0 before the first task's answer comes.
    ASSERT_NE(kx_ipcfhal_sim_wait_requests(requests + 1, kWaitMs), 0);
    EXPECT_EQ(other->op.running_core_, 1);
    if (!WaitFor([&] { return wait.ended.load(); })) {
        ADD_FAILURE() << "the callback's wait for a call out on its own core never returned";
        EndByHand(&other->op);
        ASSERT_TRUE(WaitFor([&] { return wait.ended.load(); }));
    }
    EXPECT_STREQ(wait.thread, "DSP-Recv");
    EXPECT_EQ(wait.code.load(), KX_QVX_ERR_API_USAGE);
    EXPECT_LT(wait.took_ms.load(), 1000);
    auto released = ReleaseAsync(wait.target);
    std::future<int32_t> result = released->get_future();
    const bool returned = result.wait_for(qvx::kDspAnswerWaitAfterGiveUp + milliseconds(5000)) ==
                          std::future_status::ready;
    EXPECT_TRUE(returned) << "the release waited for an answer only the callback's thread would take";
    if (!returned) {
        EndByHand(&other->op);
        ASSERT_EQ(result.wait_for(milliseconds(kWaitMs)), std::future_status::ready);
    }
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(first_handle, kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(first_handle), 0);
    delete first;
    delete other;
}

// An op whose call is out but whose run then fails: the failure completes
// it, and the call's answer, when it comes, must not complete it again.
TEST(DspGiveUp, RunFailingWithItsCallOutEndsOnceAndLeavesNoCount) {
    auto* task = new HostDspTask(2202, Mode::kFailAfterCall);
    const int32_t waited = RunFailingWithItsAnswerHeld(task, 2202);
    ASSERT_NE(waited, INT32_MIN);
    const ScheduleCounts before = Counts();
    // The firmware answers the call that went out.
    ASSERT_TRUE(WaitFor([] { return kx_ipcfhal_sim_held_replies() >= 1; }));
    EXPECT_EQ(kx_ipcfhal_sim_release_held(1), 1);
    WaitFor([&] { return task->op.completions_.load() >= 2; }, 2000);
    const ScheduleCounts after = Counts();
    std::printf("outcome: wait %d, completions %d, schedule in flight on core 0 %d -> %d, engine in flight %zu\n",
                waited, task->op.completions_.load(), before.in_flight[0], after.in_flight[0],
                Engine::GetIns().in_flight(0));
    EXPECT_EQ(task->op.completions_.load(), 1);
    EXPECT_EQ(after.in_flight[0], 0);
    EXPECT_EQ(Engine::GetIns().in_flight(0), 0u);

    // What a count gone wrong costs: three unanswered ops on the core, all
    // released; each must be withdrawn within the bound.
    kx_ipcfhal_sim_hold_replies(2202, 0);
    kx_ipcfhal_sim_behavior_t lost{};
    lost.lost = 1;
    kx_ipcfhal_sim_set_behavior(2203, &lost);
    std::vector<std::unique_ptr<HostDspTask>> tasks;
    std::vector<std::future<int32_t>> releases;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<HostDspTask>(2203, Mode::kPlain));
        kxQVXTaskHandle h = Submit(tasks.back().get(), KX_QVX_DSP_CORE_0);
        ASSERT_NE(h, nullptr);
        releases.push_back(ReleaseAsync(h)->get_future());
    }
    int returned = 0;
    for (auto& r : releases) {
        if (r.wait_for(qvx::kDspAnswerWaitAfterGiveUp + milliseconds(5000)) == std::future_status::ready) ++returned;
    }
    std::printf("outcome: %d of 3 releases returned within the bound\n", returned);
    EXPECT_EQ(returned, 3);
    if (returned != 3) {
        for (auto& t : tasks) EndByHand(&t->op);
        for (auto& r : releases) ASSERT_EQ(r.wait_for(milliseconds(kWaitMs)), std::future_status::ready);
    }
    delete task;
}

// The same, with the op gone at once after its release, as a host's is.
TEST(DspGiveUp, RunFailingWithItsCallOutFreedAtOnceIsNotReachedByItsAnswer) {
    auto* task = new HostDspTask(2204, Mode::kFailAfterCall);
    ASSERT_NE(RunFailingWithItsAnswerHeld(task, 2204), INT32_MIN);
    delete task;
    ASSERT_TRUE(WaitFor([] { return kx_ipcfhal_sim_held_replies() >= 1; }));
    EXPECT_EQ(kx_ipcfhal_sim_release_held(1), 1);
    // A later op on the same core: its answer comes after the late one.
    kx_ipcfhal_sim_hold_replies(2204, 0);
    HostDspTask next(2205, Mode::kPlain);
    kx_ipcfhal_sim_behavior_t plain{};
    kx_ipcfhal_sim_set_behavior(2205, &plain);
    kxQVXTaskHandle h = Submit(&next, KX_QVX_DSP_CORE_0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kxQVXWaitTaskDone(h, kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(h), 0);
    std::printf("outcome: engine in flight %zu, schedule in flight on core 0 %d\n", Engine::GetIns().in_flight(0),
                Counts().in_flight[0]);
    EXPECT_EQ(Counts().in_flight[0], 0);
}

// The answer placed around the give-up's bound, on both cores at once, the
// ops freed at once after the release: each completes once, by its answer
// or by its withdrawal, and nothing is left counted.
TEST(DspGiveUp, AnswerAroundTheBoundEndsEachOpOnce) {
    kx_ipcfhal_sim_behavior_t plain{};
    kx_ipcfhal_sim_set_behavior(2206, &plain);
    kx_ipcfhal_sim_hold_replies(2206, 1);
    int answered = 0, withdrawn = 0, other = 0, twice = 0;
    for (int round = 0; round < 12; ++round) {
        const auto offset = qvx::kDspAnswerWaitAfterGiveUp + milliseconds(round * 2 - 12);
        std::unique_ptr<HostDspTask> tasks[kCores];
        std::future<int32_t> releases[kCores];
        for (int core = 0; core < kCores; ++core) {
            tasks[core] = std::make_unique<HostDspTask>(2206, Mode::kPlain);
            ASSERT_NE(Submit(tasks[core].get(), core == 0 ? KX_QVX_DSP_CORE_0 : KX_QVX_DSP_CORE_1), nullptr);
        }
        ASSERT_TRUE(WaitFor([] { return kx_ipcfhal_sim_held_replies() >= kCores; }));
        const auto start = Clock::now();
        for (int core = 0; core < kCores; ++core) {
            releases[core] = ReleaseAsync(static_cast<kxQVXTaskHandle>(tasks[core].get()))->get_future();
        }
        std::this_thread::sleep_until(start + offset);
        kx_ipcfhal_sim_release_held(kCores);
        for (int core = 0; core < kCores; ++core) {
            ASSERT_EQ(releases[core].wait_for(milliseconds(kWaitMs)), std::future_status::ready);
            const int code = tasks[core]->op.error_code_;
            if (code == 0) {
                ++answered;
            } else if (code == KX_QVX_ERR_TASK_TIMEOUT) {
                ++withdrawn;
            } else {
                ++other;
            }
            if (tasks[core]->op.completions_.load() != 1) ++twice;
            tasks[core].reset();
        }
    }
    ASSERT_TRUE(WaitFor([] {
        const ScheduleCounts c = Counts();
        return c.in_flight[0] == 0 && c.in_flight[1] == 0 && c.given_up == 0 && c.slots_used == 0;
    }));
    std::printf("outcome: answered %d, withdrawn %d, other %d, not completed once %d\n", answered, withdrawn, other,
                twice);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(Engine::GetIns().in_flight(0) + Engine::GetIns().in_flight(1), 0u);
    kx_ipcfhal_sim_hold_replies(2206, 0);
}

// An answer that comes after its op was withdrawn and freed is dropped.
TEST(DspGiveUp, AnswerAfterTheWithdrawalOfAFreedOpIsDropped) {
    kx_ipcfhal_sim_behavior_t plain{};
    kx_ipcfhal_sim_set_behavior(2207, &plain);
    kx_ipcfhal_sim_hold_replies(2207, 1);
    auto* task = new HostDspTask(2207, Mode::kPlain);
    kxQVXTaskHandle handle = Submit(task, KX_QVX_DSP_CORE_0);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitFor([] { return kx_ipcfhal_sim_held_replies() >= 1; }));
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    EXPECT_EQ(task->op.error_code_, KX_QVX_ERR_TASK_TIMEOUT);
    delete task;
    kx_ipcfhal_sim_hold_replies(2207, 0);
    EXPECT_EQ(kx_ipcfhal_sim_release_held(1), 1);
    HostDspTask next(2207, Mode::kPlain);
    kxQVXTaskHandle h = Submit(&next, KX_QVX_DSP_CORE_0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kxQVXWaitTaskDone(h, kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(h), 0);
    EXPECT_EQ(next.op.completions_.load(), 1);
    EXPECT_EQ(Engine::GetIns().in_flight(0), 0u);
}

// Many tasks released at once after their submit, answered at once: each
// release gives up its task; nothing grows.
TEST(DspGiveUp, ReleasesRightAfterSubmitLeaveNothingCounted) {
    constexpr int kTasks = 30000;
    kx_ipcfhal_sim_behavior_t plain{};
    kx_ipcfhal_sim_set_behavior(2208, &plain);
    int codes[3] = {0, 0, 0};
    for (int i = 0; i < kTasks; ++i) {
        HostDspTask task(2208, Mode::kPlain);
        kxQVXTaskHandle h = Submit(&task, (i & 1) ? KX_QVX_DSP_CORE_1 : KX_QVX_DSP_CORE_0);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(kxQVXReleaseTask(h), 0);
        const int code = task.op.error_code_;
        ++codes[code == 0 ? 0 : code == KX_QVX_ERR_TASK_TIMEOUT ? 1 : 2];
        ASSERT_LE(task.op.completions_.load(), 1);
    }
    const ScheduleCounts c = Counts();
    const int withdrawing = kx_test::CountThreadsNamed("dsp-withdraw");
    std::printf("outcome: codes 0:%d -200002:%d other:%d; given up %zu, slots %d, dsp-withdraw threads %d\n",
                codes[0], codes[1], codes[2], c.given_up, c.slots_used, withdrawing);
    EXPECT_EQ(c.given_up, 0u);
    EXPECT_EQ(c.slots_used, 0);
    EXPECT_GE(withdrawing, 0) << "a thread never took its own name";
    EXPECT_LE(withdrawing, 1);
}

// A done callback on the withdrawal thread that releases another task whose
// call is out too and submits a new one.
struct CallbackRelay {
    kxQVXTaskHandle other = nullptr;
    HostDspTask* fresh = nullptr;
    std::atomic<int> other_released{INT32_MIN};
    std::atomic<int> fresh_submitted{INT32_MIN};
    char thread[16] = {};
};

void ReleasingCallback(kxQVXTaskHandle, int32_t, void* data) {
    auto* relay = static_cast<CallbackRelay*>(data);
    pthread_getname_np(pthread_self(), relay->thread, sizeof(relay->thread));
    relay->other_released.store(kxQVXReleaseTask(relay->other));
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_1;
    kxQVXTaskHandle h = nullptr;
    qvx::QVXTask::StashOrSyncRun(&h, relay->fresh, "dsp_give_up_test");
    relay->fresh_submitted.store(kxQVXSubmitTask(h, &param));
}

TEST(DspGiveUp, DoneCallbackOnTheWithdrawalThreadReleasesAndSubmits) {
    kx_ipcfhal_sim_behavior_t lost{};
    lost.lost = 1;
    kx_ipcfhal_sim_set_behavior(2209, &lost);
    kx_ipcfhal_sim_behavior_t plain{};
    kx_ipcfhal_sim_set_behavior(2210, &plain);
    auto* first = new HostDspTask(2209, Mode::kPlain);
    auto* second = new HostDspTask(2209, Mode::kPlain);
    auto* fresh = new HostDspTask(2210, Mode::kPlain);
    CallbackRelay relay;
    relay.fresh = fresh;
    kxQVXTaskHandle h1 = nullptr;
    ASSERT_EQ(qvx::QVXTask::StashOrSyncRun(&h1, first, "dsp_give_up_test"), 0);
    ASSERT_EQ(kxQVXSetTaskDoneCb(h1, &ReleasingCallback, &relay), 0);
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_0;
    ASSERT_EQ(kxQVXSubmitTask(h1, &param), 0);
    // The other task's end is seen from its done callback: its handle is
    // gone with the release inside the first one's.
    std::atomic<int32_t> second_ended{INT32_MIN};
    ASSERT_EQ(qvx::QVXTask::StashOrSyncRun(&relay.other, second, "dsp_give_up_test"), 0);
    ASSERT_EQ(kxQVXSetTaskDoneCb(
                  relay.other,
                  [](kxQVXTaskHandle, int32_t code, void* data) { static_cast<std::atomic<int32_t>*>(data)->store(code); },
                  &second_ended),
              0);
    ASSERT_EQ(kxQVXSubmitTask(relay.other, &param), 0);
    ASSERT_TRUE(WaitFor([] { return Counts().slots_used >= 2; }));
    auto released = ReleaseAsync(h1)->get_future();
    ASSERT_EQ(released.wait_for(milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(released.get(), 0);
    ASSERT_TRUE(WaitFor([&] { return relay.fresh_submitted.load() != INT32_MIN; }));
    EXPECT_STREQ(relay.thread, "dsp-withdraw");
    EXPECT_EQ(relay.other_released.load(), 0);
    EXPECT_EQ(relay.fresh_submitted.load(), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(fresh, kWaitMs), 0);
    // The other task's op is withdrawn within the bound, after the callback.
    EXPECT_TRUE(WaitFor([&] { return second_ended.load() != INT32_MIN; },
                        static_cast<int>(qvx::kDspAnswerWaitAfterGiveUp.count()) + 5000));
    EXPECT_EQ(second_ended.load(), KX_QVX_ERR_TASK_TIMEOUT);
    EXPECT_EQ(second->op.completions_.load(), 1);
    EXPECT_EQ(kxQVXReleaseTask(fresh), 0);
    ASSERT_TRUE(WaitFor([] { return Counts().slots_used == 0; }));
    delete first;
    delete second;
    delete fresh;
}

// A raw wait status as the outcomes count it: "exit N" or "signal N".
std::string EndText(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

// How a child ended: "exit N", "signal N" or "hang"; a hung child is said
// with where each of its threads waits, then killed.
std::string Ended(pid_t pid, int bound_ms) {
    const auto until = Clock::now() + milliseconds(bound_ms);
    int status = 0;
    while (Clock::now() < until) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return EndText(status);
        std::this_thread::sleep_for(milliseconds(2));
    }
    std::printf("child %d did not end within %d ms: %s\n", static_cast<int>(pid), bound_ms,
                kx_test::WhereItWaits(pid).c_str());
    std::fflush(stdout);
    if (pid > 0) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "hang";
}

// How a child forked beside a busy thread ended, as Ended says it, looked
// at first at at_once: "held by the sanitizer's runtime" for one that a
// lock of the runtime, copied held at the fork, held then (it is killed,
// and said with the way it was held). A hung child is said with where it
// waits.
std::string EndedBesideABusyThread(pid_t pid, milliseconds at_once, milliseconds bound) {
    const kx_test::ForkedChildEnd end = kx_test::AwaitForkedChild(pid, at_once, bound);
    if (end.held != nullptr) {
        std::printf("not judged: child %d: %s (%s): %s\n", static_cast<int>(pid), end.hold->name, end.hold->what,
                    end.held->why);
        return "held by the sanitizer's runtime";
    }
    if (end.status) return EndText(*end.status);
    std::printf("a child that did not end within %lld ms: %s\n", static_cast<long long>(bound.count()),
                end.where.c_str());
    return "hang";
}

// Runs body(i) in children i = 0..n-1, one at a time, each waited for
// within bound_ms; how they ended, with their counts, printed as the
// outcome.
std::map<std::string, int> ChildOutcomes(int n, const std::function<void(int)>& body, int bound_ms = 20000) {
    std::map<std::string, int> outcomes;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid < 0) {
            ++outcomes["fork failed"];
            continue;
        }
        if (pid == 0) {
            body(i);
            _exit(2);
        }
        ++outcomes[Ended(pid, bound_ms)];
    }
    std::string all;
    for (const auto& [k, v] : outcomes) all += k + ": " + std::to_string(v) + "; ";
    std::printf("outcome: %s\n", all.c_str());
    return outcomes;
}

// The process ends (exit from main's thread) while a release waits on a
// given-up op and the withdrawal thread runs, at offsets around the bound.
TEST(DspGiveUp, ExitWhileAReleaseWaitsForAWithdrawal) {
    const auto outcomes = ChildOutcomes(24, [](int i) {
#if defined(__SANITIZE_ADDRESS__)
        // After everything the child made is torn down, the exit skips the
        // leak check: it would count the thread-exit records of the
        // parent's threads, which a forked child does not have.
        atexit([] { _exit(0); });
#endif
        const int offset_ms = 940 + i * 5;
        kx_ipcfhal_sim_behavior_t lost{};
        lost.lost = 1;
        kx_ipcfhal_sim_set_behavior(2211, &lost);
        auto* task = new HostDspTask(2211, Mode::kPlain);
        kxQVXTaskHandle h = Submit(task, KX_QVX_DSP_CORE_0);
        if (h == nullptr) _exit(3);
        if (!WaitFor([] { return Counts().slots_used >= 1 && kx_ipcfhal_sim_request_count() >= 1; })) _exit(4);
        std::thread([h] { kxQVXReleaseTask(h); }).detach();
        if (!WaitFor([] { return kx_test::CountThreadsNamed("dsp-withdraw", 0, kNameLook) == 1; })) _exit(5);
        std::this_thread::sleep_for(milliseconds(offset_ms));
        exit(0);
        // Two waits, the second's last look, the offset and the exit.
    }, 2 * kWaitMs + static_cast<int>(kNameLook.count()) + 1100 + 5000);
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 24);
}

// The process ends (exit from main's thread) while three host threads make,
// submit, wait for and release DSP tasks on both cores: it ends with the
// exit's code, no thread meeting a static of the library's freed by the
// exit; a call made once the exit began works or is refused.
TEST(DspGiveUp, ExitBesideHostThreadsMakingDspTasks) {
    constexpr int kExitCode = 7;
    const int runs = kx_test::SoakRuns(40);
    const auto outcomes = ChildOutcomes(runs, [](int i) {
#if defined(__SANITIZE_ADDRESS__)
        // As above: the leak check would count the parent's threads' records.
        atexit([] { _exit(kExitCode); });
#endif
        kx_test::StartBusyThreads(
            3,
            [](int t) {
                auto* task = new HostDspTask(1, Mode::kPlain);
                kxQVXTaskHandle h = nullptr;
                if (qvx::QVXTask::StashOrSyncRun(&h, task, "dsp_give_up_test") != 0) return;
                kxQVXSchedParam param{};
                param.backend = (t & 1) != 0 ? KX_QVX_DSP_CORE_1 : KX_QVX_DSP_CORE_0;
                if (kxQVXSubmitTask(h, &param) == 0) (void)kxQVXWaitTaskDone(h, kWaitMs);
                // Refused once the exit began: the task may still be on its
                // way, and its object stays.
                if (kxQVXReleaseTask(h) == 0) delete task;
            },
            kx_test::CallsBeforeExit(i, 50));
        exit(kExitCode);
    });
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.count("exit 7") ? outcomes.at("exit 7") : 0, runs);
}

// A child forked after its parent ran DSP tasks has none of the schedule's
// threads: a task of its own it submits is refused at once (-100002) and
// its release returns; the release of the one its parent had running is
// the parent's, refused at once (-200004), with no wait for a thread that
// is not there. Exit codes of the child: 0 so; 3 the parent's set-up
// failed; 4 a submit was taken; 5 its own release failed; 6 the parent's
// task's release was not refused; 7 something waited.
int ChildOfADspUser(kxQVXTaskHandle parents) {
    const Clock::time_point start = Clock::now();
    HostDspTask task(2216, Mode::kPlain);
    kxQVXTaskHandle h = nullptr;
    if (qvx::QVXTask::StashOrSyncRun(&h, &task, "dsp_give_up_test") != 0) return 3;
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_0;
    if (kxQVXSubmitTask(h, &param) != KX_QVX_ERR_API_USAGE) return 4;
    if (kxQVXReleaseTask(h) != 0) return 5;
    if (kxQVXReleaseTask(parents) != KX_QVX_ERR_TASK_HANDLE) return 6;
    // Far below the task's own bound: nothing was waited out.
    return Clock::now() - start < milliseconds(kWaitMs / 2) ? 0 : 7;
}

TEST(DspGiveUp, ChildForkedAfterDspTasksIsRefusedAtOnceAndItsReleasesWaitForNothing) {
    const auto outcomes = ChildOutcomes(1, [](int) {
        HostDspTask used(2215, Mode::kPlain);
        kx_ipcfhal_sim_behavior_t plain{};
        kx_ipcfhal_sim_set_behavior(2215, &plain);
        kxQVXTaskHandle done = Submit(&used, KX_QVX_DSP_CORE_0);
        if (done == nullptr || kxQVXWaitTaskDone(done, kWaitMs) != 0 || kxQVXReleaseTask(done) != 0) _exit(3);
        // One more, its answer held: running when the child is forked.
        kx_ipcfhal_sim_hold_replies(2215, 1);
        auto* held = new HostDspTask(2215, Mode::kPlain);
        kxQVXTaskHandle running = Submit(held, KX_QVX_DSP_CORE_0);
        if (running == nullptr || !WaitFor([] { return kx_ipcfhal_sim_request_count() >= 2; })) _exit(3);
        const pid_t child = fork();
        if (child == 0) _exit(ChildOfADspUser(running));
        const std::string child_end = child < 0 ? "fork failed" : Ended(child, 20000);
        std::printf("the forked child: %s\n", child_end.c_str());
        kx_ipcfhal_sim_hold_replies(2215, 0);
        _exit(child_end == "exit 0" ? 0 : 8);
    });
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 1);
}

// A host's exit handler that releases a task it never submitted, run after
// the scheduler's own static object is gone.
kxQVXTaskHandle g_idle = nullptr;

void ReleaseIdleAtExit() { std::_Exit(kxQVXReleaseTask(g_idle) == 0 ? 0 : 7); }

TEST(DspGiveUp, ReleaseFromAnExitHandlerAfterTheSchedulerIsGone) {
    const auto outcomes = ChildOutcomes(5, [](int) {
        auto* idle = new HostDspTask(2212, Mode::kPlain);
        if (qvx::QVXTask::StashOrSyncRun(&g_idle, idle, "dsp_give_up_test") != 0) _exit(3);
        atexit(&ReleaseIdleAtExit);
        // The scheduler's static object is made after the handler.
        HostDspTask task(2213, Mode::kPlain);
        kx_ipcfhal_sim_behavior_t plain{};
        kx_ipcfhal_sim_set_behavior(2213, &plain);
        kxQVXTaskHandle h = Submit(&task, KX_QVX_DSP_CORE_0);
        if (h == nullptr || kxQVXWaitTaskDone(h, kWaitMs) != 0 || kxQVXReleaseTask(h) != 0) _exit(4);
        exit(0);
    });
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 5);
}

// The release of a task never submitted, in a process that never ran one:
// it has nothing to stop, and starts no scheduler.
TEST(DspGiveUp, ReleaseOfAnIdleTaskStartsNoScheduler) {
    const auto outcomes = ChildOutcomes(1, [](int) {
        auto* idle = new HostDspTask(2214, Mode::kPlain);
        kxQVXTaskHandle h = nullptr;
        if (qvx::QVXTask::StashOrSyncRun(&h, idle, "dsp_give_up_test") != 0) _exit(3);
        const auto schedulers = [] {
            const int dsp = kx_test::CountThreadsNamed("dsp-scheduler", 0, kNameLook);
            const int workers = kx_test::CountThreadsNamed("Task-LB_Worker", 0, kNameLook);
            return dsp < 0 || workers < 0 ? -1 : dsp + workers;
        };
        const int before = schedulers();
        if (kxQVXReleaseTask(h) != 0) _exit(4);
        const int after = schedulers();
        std::printf("outcome: scheduler threads %d before the release, %d after\n", before, after);
        std::fflush(stdout);
        _exit(before < 0 ? 10 : after == before ? 0 : 9);
        // Four looks by name and the release between them.
    }, 4 * static_cast<int>(kNameLook.count()) + 10000);
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 1);
}

// A grandchild of a process that started the schedule: its submit is
// refused, even as pid 1 of a pid namespace of its own when its parent is
// pid 1 of another. Exit codes: 0 refused; 4 taken and its release
// returned; signal 14 its release never returned.
int GrandchildSubmits() {
    HostDspTask* task = new HostDspTask(2217, Mode::kPlain);
    kxQVXTaskHandle h = nullptr;
    if (qvx::QVXTask::StashOrSyncRun(&h, task, "dsp_give_up_test") != 0) return 3;
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_0;
    const int32_t submitted = kxQVXSubmitTask(h, &param);
    std::printf("grandchild pid %d: submit %d\n", getpid(), submitted);
    if (submitted == KX_QVX_ERR_API_USAGE) return 0;
    const int32_t waited = kxQVXWaitTaskDone(h, 2000);
    std::printf("grandchild: wait %d\n", waited);
    std::fflush(stdout);
    alarm(15);
    const int32_t released = kxQVXReleaseTask(h);
    std::printf("grandchild: release %d\n", released);
    std::fflush(stdout);
    return 4;
}

// A DSP task of a host at its limit of threads, then one after the limit is
// lifted: the first ends at once with an error (no scheduler thread could
// start) and its release returns; the second gets the scheduler thread and
// is served by the DSP. The limit holds for a user other than root only:
// the DSP client is started (its channels, their locks under /var/run, and
// its threads) before the host becomes user 65534, which may not open those
// locks. Exit 0 both as said; 4 the first ran or waited out its bound; 5 the
// second was not served or did not get one scheduler thread; 6 a thread
// never took its own name; signal 14 a release never returned.
struct LimitedTask {
    int32_t submitted;
    int32_t waited;
    int32_t released;
};

LimitedTask OneDspTask(int32_t command) {
    HostDspTask* task = new HostDspTask(command, Mode::kPlain);
    kxQVXTaskHandle h = nullptr;
    if (qvx::QVXTask::StashOrSyncRun(&h, task, "dsp_give_up_test") != 0) _exit(3);
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_0;
    LimitedTask outcome{};
    outcome.submitted = kxQVXSubmitTask(h, &param);
    outcome.waited = outcome.submitted == 0 ? kxQVXWaitTaskDone(h, 3000) : 1;
    alarm(15);
    outcome.released = kxQVXReleaseTask(h);
    alarm(0);
    return outcome;
}

TEST(DspGiveUp, TaskAtTheThreadLimitFailsAtOnceAndALaterOneGetsTheScheduler) {
    const auto outcomes = ChildOutcomes(1, [](int) {
        Engine::GetIns();
        rlimit now{};
        getrlimit(RLIMIT_NPROC, &now);
        const rlimit none{0, now.rlim_max};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(20);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(21);
        kx_ipcfhal_sim_behavior_t plain{};
        kx_ipcfhal_sim_set_behavior(2218, &plain);
        const auto start = Clock::now();
        const LimitedTask first = OneDspTask(2218);
        const auto took = Clock::now() - start;
        std::printf("at the limit: submit %d wait %d release %d\n", first.submitted, first.waited, first.released);
        std::fflush(stdout);
        const rlimit some{now.rlim_max, now.rlim_max};
        if (setrlimit(RLIMIT_NPROC, &some) != 0) _exit(22);
        const int requests_before = kx_ipcfhal_sim_request_count();
        const LimitedTask second = OneDspTask(2218);
        const int requests = kx_ipcfhal_sim_request_count() - requests_before;
        const int schedulers = kx_test::CountThreadsNamed("dsp-scheduler", 0, kNameLook);
        std::printf("limit lifted: submit %d wait %d release %d, calls sent %d, dsp-scheduler threads %d\n",
                    second.submitted, second.waited, second.released, requests, schedulers);
        std::fflush(stdout);
        const bool first_refused = first.submitted == 0 && first.waited == KX_QVX_ERR_TASK_FAILED &&
                                   first.released == 0 && took < milliseconds(2000);
        const bool second_served = second.submitted == 0 && second.waited == 0 && second.released == 0 && requests >= 1;
        _exit(!first_refused ? 4 : schedulers < 0 ? 6 : schedulers != 1 || !second_served ? 5 : 0);
        // Two tasks, each a wait of 3 s and a release the alarm ends at 15 s,
        // and the look by name.
    }, 2 * (3000 + 15000) + static_cast<int>(kNameLook.count()) + 5000);
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 1);
}

// A child forked while its parent's task runs waits for that task with no
// bound: the task is the parent's, refused at once (-200004), for nothing
// here ever ends it. Exit 0 refused at once; 6 another answer; 7 refused
// only after a wait; signal 14 it never returned.
TEST(DspGiveUp, ForkedChildsUnboundedWaitForItsParentsRunningTaskIsRefused) {
    const auto outcomes = ChildOutcomes(1, [](int) {
        kx_ipcfhal_sim_behavior_t plain{};
        kx_ipcfhal_sim_set_behavior(2219, &plain);
        kx_ipcfhal_sim_hold_replies(2219, 1);
        auto* held = new HostDspTask(2219, Mode::kPlain);
        kxQVXTaskHandle running = Submit(held, KX_QVX_DSP_CORE_0);
        if (running == nullptr || !WaitFor([] { return kx_ipcfhal_sim_request_count() >= 1; })) _exit(3);
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            const Clock::time_point start = Clock::now();
            const int32_t waited = kxQVXWaitTaskDone(running, 0);
            const auto took = Clock::now() - start;
            std::printf("child: wait %d\n", waited);
            std::fflush(stdout);
            _exit(waited != KX_QVX_ERR_TASK_HANDLE ? 6 : took < milliseconds(kWaitMs / 2) ? 0 : 7);
        }
        const std::string child_end = child < 0 ? "fork failed" : Ended(child, 20000);
        std::printf("the forked child: %s\n", child_end.c_str());
        std::fflush(stdout);
        kx_ipcfhal_sim_hold_replies(2219, 0);
        _exit(child_end == "exit 0" ? 0 : 8);
    });
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 1);
}

// Children forked while the parent's DSP schedule is busy release a task
// the parent had running: none waits on the schedule's lock, which a
// parent's thread may have held at the fork, and each is refused at once
// (-200004: the task is the parent's). Each child's outcome: exit 0 the
// release was refused; 5 another answer; signal 14 it never returned. A
// child held by a lock of the sanitizer's runtime, copied held from the
// busy thread, is counted apart and not judged. The children's waits share
// a budget, and the wait for the whole is longer than that budget and the
// busy thread's last wait together: a hung child is said, with where it
// waits, before the whole is given up.
constexpr int kBusyScheduleChildren = 40;
// A child's own alarm ends a release that never returns after 5 s; it is
// looked at before that, and given twice that to end.
constexpr milliseconds kBusyChildFirstLook{2000};
constexpr milliseconds kBusyChildBound{10000};
constexpr milliseconds kBusyChildrenBudget{60000};
constexpr int kBusyScheduleBoundMs = static_cast<int>(kBusyChildrenBudget.count()) + kWaitMs + 20000;

TEST(DspGiveUp, ForkedChildrenReleaseTheParentsRunningTaskBesideABusySchedule) {
    const auto outcomes = ChildOutcomes(
        1,
        [](int) {
            kx_ipcfhal_sim_behavior_t plain{};
            kx_ipcfhal_sim_set_behavior(2220, &plain);
            kx_ipcfhal_sim_set_behavior(2221, &plain);
            kx_ipcfhal_sim_hold_replies(2220, 1);
            auto* held = new HostDspTask(2220, Mode::kPlain);
            kxQVXTaskHandle running = Submit(held, KX_QVX_DSP_CORE_0);
            if (running == nullptr) _exit(3);
            std::atomic<bool> stop{false};
            std::thread churn([&stop] {
                while (!stop.load()) {
                    HostDspTask task(2221, Mode::kPlain);
                    kxQVXTaskHandle h = Submit(&task, KX_QVX_DSP_CORE_1);
                    if (h == nullptr) continue;
                    kxQVXWaitTaskDone(h, kWaitMs);
                    kxQVXReleaseTask(h);
                }
            });
            std::map<std::string, int> ends;
            const auto budget_end = Clock::now() + kBusyChildrenBudget;
            for (int i = 0; i < kBusyScheduleChildren; ++i) {
                const auto left = std::chrono::duration_cast<milliseconds>(budget_end - Clock::now());
                if (left <= kBusyChildFirstLook) {
                    std::printf("the children's waits took their budget of %lld ms: %d children not forked\n",
                                static_cast<long long>(kBusyChildrenBudget.count()), kBusyScheduleChildren - i);
                    break;
                }
                const pid_t child = fork();
                if (child == 0) {
                    alarm(5);
                    const int32_t released = kxQVXReleaseTask(running);
                    _exit(released == KX_QVX_ERR_TASK_HANDLE ? 0 : 5);
                }
                ++ends[child < 0 ? "fork failed"
                                 : EndedBesideABusyThread(child, kBusyChildFirstLook, std::min(kBusyChildBound, left))];
            }
            stop.store(true);
            churn.join();
            std::string all;
            for (const auto& [k, v] : ends) all += k + ": " + std::to_string(v) + "; ";
            std::printf("children: %s\n", all.c_str());
            std::fflush(stdout);
            kx_ipcfhal_sim_hold_replies(2220, 0);
            _exit(ends["exit 0"] + ends["held by the sanitizer's runtime"] == kBusyScheduleChildren ? 0 : 8);
        },
        kBusyScheduleBoundMs);
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 1);
}

class PidOneClone : public ::testing::TestWithParam<int> {};

TEST_P(PidOneClone, GrandchildsSubmitIsRefused) {
    const int kind = GetParam();  // 0 raw clone into a new pid namespace; 1 raw SYS_fork
    const auto outcomes = ChildOutcomes(1, [kind](int) {
        if (kind == 0 && unshare(CLONE_NEWPID) != 0) _exit(20);
        const pid_t c = fork();
        if (c < 0) _exit(21);
        if (c == 0) {
            HostDspTask used(2215, Mode::kPlain);
            kx_ipcfhal_sim_behavior_t plain{};
            kx_ipcfhal_sim_set_behavior(2215, &plain);
            kx_ipcfhal_sim_set_behavior(2217, &plain);
            kxQVXTaskHandle done = Submit(&used, KX_QVX_DSP_CORE_0);
            if (done == nullptr || kxQVXWaitTaskDone(done, kWaitMs) != 0 || kxQVXReleaseTask(done) != 0) _exit(3);
            std::printf("child pid %d used the DSP\n", getpid());
            std::fflush(stdout);
            const long g = kind == 0 ? syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr)
                                     : syscall(SYS_fork);
            if (g < 0) _exit(22);
            if (g == 0) _exit(GrandchildSubmits());
            const std::string end = Ended(static_cast<pid_t>(g), 20000);
            std::printf("grandchild ended: %s\n", end.c_str());
            std::fflush(stdout);
            _exit(end == "exit 0" ? 0 : 8);
        }
        const std::string end = Ended(c, 25000);
        std::printf("child ended: %s\n", end.c_str());
        std::fflush(stdout);
        _exit(end == "exit 0" ? 0 : 9);
    });
    EXPECT_EQ(outcomes.count("exit 0") ? outcomes.at("exit 0") : 0, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PidOneClone, ::testing::Values(0, 1), [](const auto& info) {
    return std::string(info.param == 0 ? "RawCloneIntoANewPidNamespace" : "RawFork");
});

}  // namespace
}  // namespace vantor::dsp
