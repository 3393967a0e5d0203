// Releases of DSP tasks from done callbacks: on the DSP client's receive
// thread, the one thread that delivers the answers of that core, on a
// thread of another unit, where the DSP answer can still come, and on the
// sweep that fails the ops of a DSP core gone offline.
// The case runs in a child process that is killed when it outlasts its
// bound, so a release that waits for ever fails the case instead of
// hanging the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "busy_threads.h"
#include "dsp_test_util.h"
#include "identity_map_wrap.h"
#include "kx_qvx.h"
#include "kx_vp_imgproc.h"
#include "kx_vp_remap.h"
#include "soak.h"
#include "test_ops.h"
#include "test_util.h"

namespace {

using qvx_test::Counter;
using qvx_test::SegTask;
using qvx_test::TestOp;

constexpr const char* kChildEnv = "VP_DSP_RELEASE_CHILD";
constexpr const char* kSweepActionEnv = "VP_DSP_SWEEP_ACTION";
// The op the callback waits for: "flip", or "remap" (run by its DSP member).
constexpr const char* kWaitedOpEnv = "VP_DSP_WAITED_OP";
constexpr int kChildBoundMs = 60000;
constexpr uint16_t kTranspose = 2061;
constexpr uint16_t kFlip = 2065;
constexpr uint16_t kRotate = 2069;
// The DSP member of a remap.
constexpr uint16_t kRemap = 2072;

int32_t Submit(kxQVXTaskHandle handle, uint64_t backend = KX_QVX_DSP_CORE_0) {
    kxQVXSchedParam param{};
    param.priority = 1;
    param.backend = backend;
    return kxQVXSubmitTask(handle, &param);
}

// Two transposes on the one DSP core, both sent to it; the first one's
// callback releases the second, whose answer only this thread delivers.
// The release returns at once; the second task ends afterwards, when its
// answer comes, as a cancelled task.
TEST(DspReleaseChild, CallbackReleasesATaskWhoseCallIsOut) {
    if (std::getenv(kChildEnv) == nullptr) GTEST_SKIP();
    dsp_test::RemoveDspFixedNames();
    kx_ipcfhal_sim_reset();
    kx_vdsp_test_reset_cores();
    dsp_test::ConfigureDspCores(1);
    // Both answers come late enough that the second call is out when the
    // first one's callback runs.
    kx_ipcfhal_sim_behavior_t behavior{};
    behavior.delay_ms = 100;
    kx_ipcfhal_sim_set_behavior(kTranspose, &behavior);

    // Images of their own: a buffer is mapped for one call at a time.
    dsp_test::TestImage sources[2] = {{64, 32}, {64, 32}};
    dsp_test::TestImage results[2] = {{32, 64}, {32, 64}};
    kxVPImage src[2] = {sources[0].image(), sources[1].image()};
    kxVPImage dst[2] = {results[0].image(), results[1].image()};
    kxQVXTaskHandle first = nullptr;
    kxQVXTaskHandle second = nullptr;
    ASSERT_EQ(kxVPTranspose(&first, &dst[0], &src[0]), 0);
    ASSERT_EQ(kxVPTranspose(&second, &dst[1], &src[1]), 0);

    struct Release {
        kxQVXTaskHandle target;
        std::atomic<bool> both_sent{false};
        std::atomic<int32_t> code{1};
        std::atomic<bool> returned{false};
        // The second task's end: its code, and whether the release had
        // returned by then.
        std::atomic<int32_t> second_code{1};
        std::atomic<bool> ended_after_return{false};
        Counter ended;
    } release{second, {false}, {1}, {false}, {1}, {false}, {}};
    auto releases = [](kxQVXTaskHandle, int32_t, void* data) {
        auto* r = static_cast<Release*>(data);
        r->both_sent = kx_ipcfhal_sim_wait_requests(2, dsp_test::kWaitMs) != 0;
        r->code = kxQVXReleaseTask(r->target);
        r->returned = true;
    };
    auto records = [](kxQVXTaskHandle, int32_t code, void* data) {
        auto* r = static_cast<Release*>(data);
        r->second_code = code;
        r->ended_after_return = r->returned.load();
        r->ended.Add();
    };
    ASSERT_EQ(kxQVXSetTaskDoneCb(first, releases, &release), 0);
    ASSERT_EQ(kxQVXSetTaskDoneCb(second, records, &release), 0);
    ASSERT_EQ(Submit(first), 0);
    ASSERT_EQ(Submit(second), 0);
    if (!release.ended.WaitFor(1)) {
        ADD_FAILURE() << "the released task never ended";
        std::_Exit(3);
    }
    EXPECT_TRUE(release.both_sent.load());
    EXPECT_EQ(release.code.load(), 0);
    EXPECT_TRUE(release.ended_after_return.load())
        << "the release waited inside the callback for the answer of the task it released";
    EXPECT_EQ(release.second_code.load(), KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(kxQVXWaitTaskDone(first, dsp_test::kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(first), 0);
    dsp_test::RemoveDspFixedNames();
}

// A transpose and a flip on the one DSP core, both sent; the transpose's
// callback, on the thread that takes that core's answers, waits for the
// flip, whose answer never comes: only this thread could take it, so the
// wait is refused at once (-100002). The flip's release from another
// thread then withdraws its call within the bound and returns, the flip
// ending as timed out. So too for a remap on the DSP core in place of the
// flip, whose op hands its run to its DSP member.
TEST(DspReleaseChild, CallbackWaitForATaskOfItsCoreIsRefusedAndItsReleaseWithdrawsIt) {
    if (std::getenv(kChildEnv) == nullptr) GTEST_SKIP();
    const char* const waited = std::getenv(kWaitedOpEnv);
    const bool remap = waited != nullptr && std::string(waited) == "remap";
    const char* const second_name = remap ? "remap" : "flip";
    {
        dsp_test::RemoveDspFixedNames();
        kx_ipcfhal_sim_reset();
        kx_vdsp_test_reset_cores();
        dsp_test::ConfigureDspCores(1);
        kx_ipcfhal_sim_behavior_t late{};
        late.delay_ms = 100;
        kx_ipcfhal_sim_set_behavior(kTranspose, &late);
        kx_ipcfhal_sim_behavior_t lost{};
        lost.lost = 1;
        kx_ipcfhal_sim_set_behavior(remap ? kRemap : kFlip, &lost);

        dsp_test::TestImage sources[2] = {{64, 32}, {64, 32}};
        dsp_test::TestImage results[2] = {{32, 64}, {64, 32}};
        kxVPImage src[2] = {sources[0].image(), sources[1].image()};
        kxVPImage dst[2] = {results[0].image(), results[1].image()};
        dsp_test::IdentityMapWrap wrap(64, 32, KX_QVX_DSP_CORE_ANY);
        ASSERT_NE(wrap.get(), nullptr);
        kxQVXTaskHandle first = nullptr;
        kxQVXTaskHandle second = nullptr;
        ASSERT_EQ(kxVPTranspose(&first, &dst[0], &src[0]), 0);
        if (remap) {
            ASSERT_EQ(kxVPRemap(&second, &dst[1], &src[1], wrap.get()), 0);
        } else {
            ASSERT_EQ(kxVPFlip(&second, &dst[1], &src[1], 0), 0);
        }
        struct Wait {
            kxQVXTaskHandle target = nullptr;
            std::atomic<bool> both_sent{false};
            std::atomic<int32_t> code{1};
            std::atomic<int64_t> took_ms{-1};
            Counter ended;
            std::atomic<int32_t> second_code{1};
            Counter second_ended;
        } wait;
        wait.target = second;
        auto waits = [](kxQVXTaskHandle, int32_t, void* data) {
            auto* w = static_cast<Wait*>(data);
            w->both_sent = kx_ipcfhal_sim_wait_requests(2, dsp_test::kWaitMs) != 0;
            const auto start = std::chrono::steady_clock::now();
            w->code = kxQVXWaitTaskDone(w->target, 0);
            w->took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               start)
                             .count();
            w->ended.Add();
        };
        auto records = [](kxQVXTaskHandle, int32_t code, void* data) {
            auto* w = static_cast<Wait*>(data);
            w->second_code = code;
            w->second_ended.Add();
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(first, waits, &wait), 0);
        ASSERT_EQ(kxQVXSetTaskDoneCb(second, records, &wait), 0);
        ASSERT_EQ(Submit(first), 0);
        ASSERT_EQ(Submit(second), 0);
        if (!wait.ended.WaitFor(1)) {
            ADD_FAILURE() << "the callback's wait for a " << second_name << " of its own core never returned";
            std::_Exit(3);
        }
        EXPECT_TRUE(wait.both_sent.load()) << second_name;
        EXPECT_EQ(wait.code.load(), KX_QVX_ERR_API_USAGE) << second_name;
        EXPECT_LT(wait.took_ms.load(), 1000) << second_name;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kxQVXReleaseTask(second), 0) << second_name;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(3000)) << "the release outlasted the bound of its withdrawal";
        EXPECT_TRUE(wait.second_ended.WaitFor(1)) << second_name;
        EXPECT_EQ(wait.second_code.load(), KX_QVX_ERR_TASK_TIMEOUT) << second_name;
        EXPECT_EQ(kxQVXWaitTaskDone(first, dsp_test::kWaitMs), 0) << second_name;
        EXPECT_EQ(kxQVXReleaseTask(first), 0);
        dsp_test::RemoveDspFixedNames();
    }
}

// A CPU task's callback releases a DSP task whose answer never comes. That
// thread delivers no DSP answer: the release waits for it only the bounded
// time, then withdraws the call, and the DSP task ends as timed out instead
// of holding its buffers for ever.
TEST(DspReleaseChild, CallbackOfAnotherUnitReleasesATaskWhoseAnswerNeverComes) {
    if (std::getenv(kChildEnv) == nullptr) GTEST_SKIP();
    dsp_test::RemoveDspFixedNames();
    kx_ipcfhal_sim_reset();
    kx_vdsp_test_reset_cores();
    dsp_test::ConfigureDspCores(1);
    kx_ipcfhal_sim_behavior_t lost{};
    lost.lost = 1;
    kx_ipcfhal_sim_set_behavior(kTranspose, &lost);

    dsp_test::TestImage source{64, 32};
    dsp_test::TestImage result{32, 64};
    kxVPImage src = source.image();
    kxVPImage dst = result.image();
    kxQVXTaskHandle dsp_task = nullptr;
    ASSERT_EQ(kxVPTranspose(&dsp_task, &dst, &src), 0);

    TestOp cpu_op;
    cpu_op.Reset();
    SegTask cpu_task;
    SegTask::Prepare(cpu_task);
    cpu_task.segments = {{&cpu_op}};
    kxQVXTaskHandle cpu_handle = nullptr;
    ASSERT_EQ(vantor::qvx::QVXTask::StashOrSyncRun(&cpu_handle, &cpu_task, "CpuJob"), 0);

    struct Release {
        kxQVXTaskHandle target;
        std::atomic<int32_t> code{1};
        std::atomic<int32_t> target_code{1};
        Counter ended;
        Counter returned;
    } release{dsp_task, {1}, {1}, {}, {}};
    auto releases = [](kxQVXTaskHandle, int32_t, void* data) {
        auto* r = static_cast<Release*>(data);
        r->code = kxQVXReleaseTask(r->target);
        r->returned.Add();
    };
    auto records = [](kxQVXTaskHandle, int32_t code, void* data) {
        auto* r = static_cast<Release*>(data);
        r->target_code = code;
        r->ended.Add();
    };
    ASSERT_EQ(kxQVXSetTaskDoneCb(cpu_handle, releases, &release), 0);
    ASSERT_EQ(kxQVXSetTaskDoneCb(dsp_task, records, &release), 0);
    ASSERT_EQ(Submit(dsp_task), 0);
    // The DSP call is out before the CPU task runs.
    ASSERT_NE(kx_ipcfhal_sim_wait_requests(1, dsp_test::kWaitMs), 0);
    kxQVXSchedParam cpu_param{};
    ASSERT_EQ(kxQVXSubmitTask(cpu_handle, &cpu_param), 0);
    if (!release.ended.WaitFor(1)) {
        ADD_FAILURE() << "the released DSP task never ended";
        std::_Exit(3);
    }
    EXPECT_EQ(release.target_code.load(), KX_QVX_ERR_TASK_TIMEOUT);
    ASSERT_TRUE(release.returned.WaitFor(1));
    EXPECT_EQ(release.code.load(), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(cpu_handle, dsp_test::kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(cpu_handle), 0);
    EXPECT_TRUE(qvx_test::WaitFor([&] { return cpu_task.frees.load() > 0; }));
    dsp_test::RemoveDspFixedNames();
}

// Task A on DSP core 1, whose answer never comes; B and C on core 0,
// answered after 300 and 400 ms. Core 1 goes offline: the DSP client's
// sweep ends A with -200003 and runs A's callback, which releases B or
// waits for it, then waits for C. Both need core 0's answers to come while
// the sweep's callback runs.
TEST(DspReleaseChild, CallbackOnTheFailedCoreSweepUsesAnotherCore) {
    const char* action = std::getenv(kSweepActionEnv);
    if (std::getenv(kChildEnv) == nullptr || action == nullptr) GTEST_SKIP();
    const bool releases = std::string(action) == "release";
    dsp_test::RemoveDspFixedNames();
    kx_ipcfhal_sim_reset();
    kx_vdsp_test_reset_cores();
    dsp_test::ConfigureDspCores(2);
    kx_ipcfhal_sim_behavior_t lost{};
    lost.lost = 1;
    kx_ipcfhal_sim_set_behavior(kTranspose, &lost);
    kx_ipcfhal_sim_behavior_t after_300{};
    after_300.delay_ms = 300;
    kx_ipcfhal_sim_set_behavior(kFlip, &after_300);
    kx_ipcfhal_sim_behavior_t after_400{};
    after_400.delay_ms = 400;
    kx_ipcfhal_sim_set_behavior(kRotate, &after_400);

    dsp_test::TestImage sources[3] = {{64, 32}, {64, 32}, {64, 32}};
    dsp_test::TestImage results[3] = {{32, 64}, {64, 32}, {64, 32}};
    kxVPImage src[3] = {sources[0].image(), sources[1].image(), sources[2].image()};
    kxVPImage dst[3] = {results[0].image(), results[1].image(), results[2].image()};
    kxQVXTaskHandle a = nullptr;
    kxQVXTaskHandle b = nullptr;
    kxQVXTaskHandle c = nullptr;
    ASSERT_EQ(kxVPTranspose(&a, &dst[0], &src[0]), 0);
    ASSERT_EQ(kxVPFlip(&b, &dst[1], &src[1], 0), 0);
    ASSERT_EQ(kxVPRotate(&c, &dst[2], &src[2], 1), 0);

    struct Sweep {
        kxQVXTaskHandle b = nullptr;
        bool releases = false;
        std::atomic<int32_t> a_code{1};
        std::atomic<int32_t> action_code{1};
        std::atomic<bool> c_seen_inside{false};
        std::atomic<int32_t> b_code{1};
        std::atomic<int32_t> c_code{1};
        Counter a_done;
        Counter b_ended;
        Counter c_ended;
    } sweep;
    sweep.b = b;
    sweep.releases = releases;
    auto on_a = [](kxQVXTaskHandle, int32_t code, void* data) {
        auto* s = static_cast<Sweep*>(data);
        s->a_code = code;
        s->action_code = s->releases ? kxQVXReleaseTask(s->b) : kxQVXWaitTaskDone(s->b, dsp_test::kWaitMs);
        s->c_seen_inside = s->c_ended.WaitFor(1);
        s->a_done.Add();
    };
    auto on_b = [](kxQVXTaskHandle, int32_t code, void* data) {
        auto* s = static_cast<Sweep*>(data);
        s->b_code = code;
        s->b_ended.Add();
    };
    auto on_c = [](kxQVXTaskHandle, int32_t code, void* data) {
        auto* s = static_cast<Sweep*>(data);
        s->c_code = code;
        s->c_ended.Add();
    };
    ASSERT_EQ(kxQVXSetTaskDoneCb(a, on_a, &sweep), 0);
    ASSERT_EQ(kxQVXSetTaskDoneCb(b, on_b, &sweep), 0);
    ASSERT_EQ(kxQVXSetTaskDoneCb(c, on_c, &sweep), 0);
    ASSERT_EQ(Submit(a, KX_QVX_DSP_CORE_1), 0);
    ASSERT_EQ(Submit(b, KX_QVX_DSP_CORE_0), 0);
    ASSERT_EQ(Submit(c, KX_QVX_DSP_CORE_0), 0);
    ASSERT_NE(kx_ipcfhal_sim_wait_requests(3, dsp_test::kWaitMs), 0);
    // The monitor opens its state descriptors on its own thread: a state
    // written before that reaches no one.
    ASSERT_TRUE(qvx_test::WaitFor([] { return kx_vdsp_test_open_fds(1) == 1; }));
    kx_vdsp_test_set_state(1, KX_VDSP_STATE_OFFLINE);

    if (!sweep.a_done.WaitFor(1)) {
        ADD_FAILURE() << "the callback on the failed-core sweep never returned";
        std::_Exit(3);
    }
    EXPECT_EQ(sweep.a_code.load(), KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(sweep.action_code.load(), 0);
    EXPECT_TRUE(sweep.c_seen_inside.load()) << "core 0's answers waited for the sweep of core 1";
    ASSERT_TRUE(sweep.b_ended.WaitFor(1));
    if (releases) {
        // Cancelled; withdrawn instead if its answer outlasted the release's
        // bounded wait.
        EXPECT_TRUE(sweep.b_code.load() == KX_QVX_ERR_TASK_FAILED || sweep.b_code.load() == KX_QVX_ERR_TASK_TIMEOUT)
            << sweep.b_code.load();
    } else {
        EXPECT_EQ(sweep.b_code.load(), 0);
        EXPECT_EQ(kxQVXReleaseTask(b), 0);
    }
    EXPECT_EQ(sweep.c_code.load(), 0);
    EXPECT_EQ(kxQVXReleaseTask(c), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(a, dsp_test::kWaitMs), KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(kxQVXReleaseTask(a), 0);
    dsp_test::RemoveDspFixedNames();
}

TEST(DspRelease, ReleaseFromACallbackOfTheCoreReturnsAtOnce) {
    auto result = qvx_test::RunProcess(
        "/proc/self/exe", {"--gtest_filter=DspReleaseChild.CallbackReleasesATaskWhoseCallIsOut"}, {{kChildEnv, "1"}},
        kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
}

TEST(DspRelease, CallbackWaitForATaskOfItsCoreIsRefusedAndItsReleaseEndsWithinTheBound) {
    // Each in a process of its own: the core's channel is set up once.
    for (const char* waited : {"flip", "remap"}) {
        auto result = qvx_test::RunProcess(
            "/proc/self/exe",
            {"--gtest_filter=DspReleaseChild.CallbackWaitForATaskOfItsCoreIsRefusedAndItsReleaseWithdrawsIt"},
            {{kChildEnv, "1"}, {kWaitedOpEnv, waited}}, kChildBoundMs);
        EXPECT_EQ(result.exit_code, 0) << waited << ": " << qvx_test::FailureText(result.output);
    }
}

TEST(DspRelease, ReleaseFromACallbackOfAnotherUnitEndsWithinTheBound) {
    auto result = qvx_test::RunProcess(
        "/proc/self/exe", {"--gtest_filter=DspReleaseChild.CallbackOfAnotherUnitReleasesATaskWhoseAnswerNeverComes"},
        {{kChildEnv, "1"}}, kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
}

// The exit rows: the process ends (exit from main) while three host
// threads make, submit, wait for and release vision tasks on the DSP, each
// row one operation: each run, a process of its own, ends with the exit's
// code, no thread meeting an object of the libraries' that the exit
// destroyed (the operations' checks read their limits as the exit runs).
constexpr const char* kBusyExitRowEnv = "VP_DSP_EXIT_BESIDE_BUSY_THREADS_ROW";
constexpr const char* kBusyExitRunEnv = "VP_DSP_EXIT_BESIDE_BUSY_THREADS_RUN";
constexpr int kBusyExitCode = 7;

// The task one of a row's calls makes, from images of the calling thread's
// own (a buffer is mapped for one call at a time).
using MakeVisionTask = int32_t (*)(kxQVXTaskHandle* handle);

int32_t MakeTranspose(kxQVXTaskHandle* handle) {
    thread_local dsp_test::TestImage source{64, 32};
    thread_local dsp_test::TestImage result{32, 64};
    kxVPImage src = source.image();
    kxVPImage dst = result.image();
    return kxVPTranspose(handle, &dst, &src);
}

int32_t MakeResize(kxQVXTaskHandle* handle) {
    thread_local dsp_test::TestImage source{64, 32};
    thread_local dsp_test::TestImage result{32, 16};
    kxVPImage src = source.image();
    kxVPImage dst = result.image();
    return kxVPResize(handle, &dst, &src, KX_VP_INTER_LINEAR);
}

int32_t MakeThreshold(kxQVXTaskHandle* handle) {
    thread_local dsp_test::TestImage source{64, 32};
    thread_local dsp_test::TestImage result{64, 32};
    kxVPImage src = source.image();
    kxVPImage dst = result.image();
    kxVPThresholdParam param{100.0, 200.0, 0};
    return kxVPThreshold(handle, &dst, &src, &param);
}

struct VisionExitRow {
    const char* name;
    MakeVisionTask make;
};

void PrintTo(const VisionExitRow& row, std::ostream* os) { *os << row.name; }

const VisionExitRow kVisionExitRows[] = {
    {"Transposes", &MakeTranspose},
    {"Resizes", &MakeResize},
    {"Thresholds", &MakeThreshold},
};

MakeVisionTask row_make = nullptr;

[[noreturn]] void ExitBesideHostThreadsMakingVisionTasks(MakeVisionTask make, int run) {
    dsp_test::RemoveDspFixedNames();
    kx_ipcfhal_sim_reset();
    kx_vdsp_test_reset_cores();
    dsp_test::ConfigureDspCores(2);
    row_make = make;
    kx_test::StartBusyThreads(
        3,
        [](int t) {
            kxQVXTaskHandle handle = nullptr;
            if (row_make(&handle) != 0) return;
            if (Submit(handle, (t & 1) != 0 ? KX_QVX_DSP_CORE_1 : KX_QVX_DSP_CORE_0) == 0)
                (void)kxQVXWaitTaskDone(handle, dsp_test::kWaitMs);
            (void)kxQVXReleaseTask(handle);
        },
        kx_test::CallsBeforeExit(run, 50));
    std::exit(kBusyExitCode);
}

class DspExitBesideHostThreads : public ::testing::TestWithParam<VisionExitRow> {};

TEST_P(DspExitBesideHostThreads, EveryRunEndsWithTheExitsCode) {
    const VisionExitRow row = GetParam();
    if (const char* run = std::getenv(kBusyExitRunEnv); run != nullptr && std::getenv(kBusyExitRowEnv) != nullptr &&
                                                         std::string(std::getenv(kBusyExitRowEnv)) == row.name)
        ExitBesideHostThreadsMakingVisionTasks(row.make, std::atoi(run));
    const std::string self = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const int runs = kx_test::SoakRuns(40);
    int wrong = 0;
    int tried = 0;
    for (int run = 0; run < runs && wrong < 3; ++run, ++tried) {
        const auto result = qvx_test::RunProcess(
            "/proc/self/exe", {self}, {{kBusyExitRowEnv, row.name}, {kBusyExitRunEnv, std::to_string(run)}},
            kChildBoundMs);
        if (result.exit_code == kBusyExitCode) continue;
        ++wrong;
        ADD_FAILURE() << "run " << run << " ended with " << result.exit_code << ": "
                      << qvx_test::FailureText(result.output);
    }
    std::printf("%s: %d of %d runs ended otherwise than with the exit's code\n", row.name, wrong, tried);
}

INSTANTIATE_TEST_SUITE_P(Rows, DspExitBesideHostThreads, ::testing::ValuesIn(kVisionExitRows),
                         [](const ::testing::TestParamInfo<VisionExitRow>& info) { return info.param.name; });

// Two DSP cores. A flip on core 0, answered after 3 s, and a transpose on
// core 1 whose done callback, on core 1's receive thread, waits for the
// flip without a bound (allowed: another thread takes core 0's answers).
// While it waits, the process exits, from main or from the callback of a
// third task on core 0. The exit stops core 0's receive thread first, so
// the flip's answer is never taken: the exit's wait for core 1's thread
// passes its bound, says so on the error output, and the process ends with
// the exit's code.
constexpr const char* kExitWayEnv = "VP_DSP_EXIT_WHILE_A_CALLBACK_WAITS";

[[noreturn]] void ExitWhileACallbackWaitsForAnotherCore(const std::string& way) {
    dsp_test::RemoveDspFixedNames();
    kx_ipcfhal_sim_reset();
    kx_vdsp_test_reset_cores();
    dsp_test::ConfigureDspCores(2);
    kx_ipcfhal_sim_behavior_t late{};
    late.delay_ms = 3000;
    kx_ipcfhal_sim_set_behavior(kFlip, &late);
    kx_ipcfhal_sim_behavior_t soon{};
    soon.delay_ms = 50;
    kx_ipcfhal_sim_set_behavior(kTranspose, &soon);
    // Kept to the process's end: the waiting callback still reads them.
    static dsp_test::TestImage sources[3] = {{64, 32}, {64, 32}, {64, 32}};
    static dsp_test::TestImage results[3] = {{64, 32}, {32, 64}, {32, 64}};
    static kxVPImage src[3] = {sources[0].image(), sources[1].image(), sources[2].image()};
    static kxVPImage dst[3] = {results[0].image(), results[1].image(), results[2].image()};
    static kxQVXTaskHandle flip = nullptr;
    static Counter waiting;
    kxQVXTaskHandle transpose = nullptr;
    if (kxVPFlip(&flip, &dst[0], &src[0], 0) != 0 || kxVPTranspose(&transpose, &dst[1], &src[1]) != 0) std::_Exit(2);
    auto waits = [](kxQVXTaskHandle, int32_t, void*) {
        waiting.Add();
        (void)kxQVXWaitTaskDone(flip, 0);
    };
    if (kxQVXSetTaskDoneCb(transpose, waits, nullptr) != 0) std::_Exit(2);
    if (Submit(flip, KX_QVX_DSP_CORE_0) != 0 || Submit(transpose, KX_QVX_DSP_CORE_1) != 0) std::_Exit(3);
    if (!waiting.WaitFor(1)) std::_Exit(4);
    if (way == "main") std::exit(kBusyExitCode);
    kxQVXTaskHandle exits = nullptr;
    if (kxVPTranspose(&exits, &dst[2], &src[2]) != 0) std::_Exit(2);
    if (kxQVXSetTaskDoneCb(exits, [](kxQVXTaskHandle, int32_t, void*) { std::exit(kBusyExitCode); }, nullptr) != 0)
        std::_Exit(2);
    if (Submit(exits, KX_QVX_DSP_CORE_0) != 0) std::_Exit(3);
    // The callback's exit ends the process.
    for (;;) pause();
}

class DspExitWhileACallbackWaits : public ::testing::TestWithParam<const char*> {};

TEST_P(DspExitWhileACallbackWaits, EndsWithItsCodeAndSaysWhichWaitPassedItsBound) {
    if (const char* way = std::getenv(kExitWayEnv)) ExitWhileACallbackWaitsForAnotherCore(way);
    const auto start = std::chrono::steady_clock::now();
    const auto result = qvx_test::RunProcess(
        "/proc/self/exe",
        {std::string("--gtest_filter=Way/DspExitWhileACallbackWaits.EndsWithItsCodeAndSaysWhichWaitPassedItsBound/") +
         GetParam()},
        {{kExitWayEnv, GetParam()}}, kChildBoundMs);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("the exit from %s ended with %d after %lld ms\n", GetParam(), result.exit_code,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(result.exit_code, kBusyExitCode) << qvx_test::FailureText(result.output);
    EXPECT_NE(result.output.find("core 1's receive thread did not end within"), std::string::npos) << result.output;
    // The wait's bound and the process's own start, far below the child's.
    EXPECT_LT(took, std::chrono::seconds(15));
}

INSTANTIATE_TEST_SUITE_P(Way, DspExitWhileACallbackWaits, ::testing::Values("main", "core0_callback"),
                         [](const auto& info) { return std::string(info.param); });

class DspSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(DspSweep, CallbackOnTheFailedCoreSweepHoldsBackNoOtherCore) {
    auto result = qvx_test::RunProcess(
        "/proc/self/exe", {"--gtest_filter=DspReleaseChild.CallbackOnTheFailedCoreSweepUsesAnotherCore"},
        {{kChildEnv, "1"}, {kSweepActionEnv, GetParam()}}, kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
}

// The callback releases B, or waits for it.
INSTANTIATE_TEST_SUITE_P(Action, DspSweep, ::testing::Values("release", "wait"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
