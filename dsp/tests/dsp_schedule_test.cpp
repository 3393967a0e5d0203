// The road of one DSP op: a task submitted through the platform core, its op
// dispatched by the DSP schedule, its remote call sent with DSPRpc to the
// simulated firmware, and the answer completing the op and its task on the
// DSP client's own threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dsp_test_util.h"
#include "engine.h"
#include "kx_arm_rpc/kx_arm_rpc.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"

namespace vantor::dsp {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kCores = 2;

std::string ThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// A DSP op whose Infer only sends its call: the answer arrives later, on the
// DSP client's thread, through CallBack.
class RemoteOp : public qvx::QVXASyncCallBackOp {
public:
    int Infer() override {
        {
            std::lock_guard lock(mutex_);
            infer_thread_ = ThreadName();
        }
        int32_t ctrl[4] = {running_core_, command_, priority_, 0};
        return DSPRpc(nullptr, nullptr, this, ctrl);
    }
    void CallBack() override {
        {
            std::lock_guard lock(mutex_);
            callback_thread_ = ThreadName();
        }
        qvx::QVXASyncCallBackOp::CallBack();
    }
    const char* GetType() override { return "RemoteOp"; }
    int64_t CheckBackend(qvx::BackendType type) override { return type == qvx::DSP ? 100 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {qvx::DSP}; }

    std::string InferThread() {
        std::lock_guard lock(mutex_);
        return infer_thread_;
    }
    std::string CallBackThread() {
        std::lock_guard lock(mutex_);
        return callback_thread_;
    }

    int32_t command_ = 0;

private:
    std::mutex mutex_;
    std::string infer_thread_;
    std::string callback_thread_;
};

// A task of one segment holding one op.
template <typename Op>
class OneOpTask : public qvx::QVXTask {
public:
    const char* GetType() override { return "RemoteTask"; }
    uint64_t GetSupportBackend() override { return KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1; }
    std::vector<qvx::QVXOp*> GetNextSeg() override {
        if (taken_) return {};
        taken_ = true;
        return {&op};
    }

    Op op;

private:
    bool taken_ = false;
};

using RemoteTask = OneOpTask<RemoteOp>;

// The engine and the scheduler are process-wide: the platform is prepared
// once, before either starts, and every case uses an op id of its own so
// that one firmware behaviour never leaks into another case.
class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        test::RemoveFixedNames();
        test::ResetPlatform();
        // The monitor is what notices a core going offline.
        setenv("KX_DSP_ENABLE_MONITOR", "true", 1);
        qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, kCores);
    }
    void TearDown() override { test::RemoveFixedNames(); }
};

[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// The monitor opens its state descriptors on its own thread: a state change
// written before that would reach no one.
bool WaitMonitorReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        bool ready = true;
        for (uint32_t core = 0; core < kCores; ++core) ready = ready && kx_vdsp_test_open_fds(core) >= 1;
        if (ready) return true;
        std::this_thread::yield();
    }
    return false;
}

struct Case {
    const char* name;
    int32_t command;        // op id, one per case
    uint64_t core_mask;     // where the task is submitted
    int32_t expected_core;  // the core that gets the request
    int32_t reply_code;     // what the firmware answers
    bool core_goes_offline; // no answer: the core goes offline instead
    int32_t expected_result;
    const char* completing_thread;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DspSchedule : public ::testing::TestWithParam<Case> {};

TEST_P(DspSchedule, OpCompletesThroughTheRemoteCall) {
    const Case& c = GetParam();
    qvx::TaskSchedule* scheduler = qvx::TaskSchedule::GetIns();
    ASSERT_NE(dynamic_cast<qvx::DspBackendSchedule*>(scheduler->GetBackendSchedule(qvx::DSP)), nullptr);

    kx_ipcfhal_sim_behavior_t behavior{};
    behavior.code = c.reply_code;
    behavior.lost = c.core_goes_offline ? 1 : 0;
    kx_ipcfhal_sim_set_behavior(static_cast<uint16_t>(c.command), &behavior);
    const int32_t requests_before = kx_ipcfhal_sim_request_count();

    RemoteTask task;
    task.Reset();
    task.op.Reset();
    task.op.command_ = c.command;
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(qvx::QVXTask::StashOrSyncRun(&handle, &task, "dsp_schedule_test"), 0);
    kxQVXSchedParam param{};
    param.priority = 7;
    param.backend = c.core_mask;
    ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0);

    ASSERT_NE(kx_ipcfhal_sim_wait_requests(requests_before + 1, kWaitMs), 0);
    if (c.core_goes_offline) {
        ASSERT_TRUE(WaitMonitorReady());
        kx_ipcfhal_sim_set_core_online(c.expected_core, 0);
        kx_vdsp_test_set_state(static_cast<uint32_t>(c.expected_core), KX_VDSP_STATE_OFFLINE);
    }
    EXPECT_EQ(kxQVXWaitTaskDone(handle, kWaitMs), c.expected_result);
    if (c.core_goes_offline) {
        kx_vdsp_test_set_state(static_cast<uint32_t>(c.expected_core), KX_VDSP_STATE_RUNNING);
        kx_ipcfhal_sim_set_core_online(c.expected_core, 1);
    }

    // The request the firmware got is this op's call, on the chosen core.
    kx_ipcfhal_sim_request_t seen{};
    ASSERT_EQ(kx_ipcfhal_sim_get_request(requests_before, &seen), 0);
    EXPECT_EQ(seen.core, c.expected_core);
    uint64_t sent_op = 0;
    uint16_t sent_command = 0;
    std::memcpy(&sent_op, seen.bytes + 16, sizeof(sent_op));
    std::memcpy(&sent_command, seen.bytes + 32, sizeof(sent_command));
    EXPECT_NE(sent_op, 0u);
    EXPECT_EQ(sent_command, static_cast<uint16_t>(c.command));
    EXPECT_EQ(task.op.running_core_, c.expected_core);
    EXPECT_EQ(task.op.error_code_, c.expected_result);
    EXPECT_EQ(task.op.InferThread(), "dsp-scheduler");
    EXPECT_EQ(task.op.CallBackThread(), c.completing_thread);

    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DspSchedule,
    ::testing::Values(
        Case{"Success", 2101, KX_QVX_DSP_CORE_0, 0, 0, false, 0, "DSP-Recv"},
        Case{"SuccessOnSecondCore", 2102, KX_QVX_DSP_CORE_1, 1, 0, false, 0, "DSP-Recv"},
        Case{"InvalidArgument", 2103, KX_QVX_DSP_CORE_0, 0, -7000001, false, KX_QVX_ERR_INVALID_ARGUMENT,
             "DSP-Recv"},
        Case{"Scaling", 2104, KX_QVX_DSP_CORE_0, 0, -7000014, false, KX_QVX_ERR_DSP_SCALING, "DSP-Recv"},
        Case{"UnknownDspError", 2105, KX_QVX_DSP_CORE_1, 1, -7000099, false, KX_QVX_ERR_TASK_FAILED,
             "DSP-Recv"},
        Case{"CoreOffline", 2106, KX_QVX_DSP_CORE_0, 0, 0, true, KX_QVX_ERR_TASK_FAILED, "DSP-Monitor"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A host's own op that sends its call with DSPRpc, on the host's stack with
// its task, gone at once after the release; nothing in its destructor
// waits for the scheduler's run of it.
std::atomic<uint64_t> destroyed_in_use{0};

class StackOp : public qvx::QVXASyncCallBackOp {
public:
    ~StackOp() override {
        if (in_process_.load()) destroyed_in_use.fetch_add(1);
    }
    int Infer() override {
        int32_t ctrl[4] = {running_core_, command_, priority_, 0};
        return DSPRpc(nullptr, nullptr, this, ctrl);
    }
    const char* GetType() override { return "StackOp"; }
    int64_t CheckBackend(qvx::BackendType type) override { return type == qvx::DSP ? 100 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {qvx::DSP}; }

    int32_t command_ = 0;
};

bool RunOnStack(int32_t command) {
    OneOpTask<StackOp> task;
    task.Reset();
    task.op.Reset();
    task.op.command_ = command;
    kxQVXTaskHandle handle = nullptr;
    if (qvx::QVXTask::StashOrSyncRun(&handle, &task, "dsp_schedule_test") != 0) return false;
    kxQVXSchedParam param{};
    const bool ran = kxQVXSubmitTask(handle, &param) == 0 && kxQVXWaitTaskDone(handle, kWaitMs) == 0;
    return kxQVXReleaseTask(handle) == 0 && ran;
}

TEST(DspStackOps, NoOpIsStillInUseOnceItsTaskIsReleased) {
    constexpr int kTasks = 20000;
    kx_ipcfhal_sim_behavior_t behavior{};
    kx_ipcfhal_sim_set_behavior(2120, &behavior);
    int failed = 0;
    for (int i = 0; i < kTasks && failed < 10; ++i) {
        if (!RunOnStack(2120)) ++failed;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(destroyed_in_use.load(), 0u) << "of " << kTasks << " ops";
}

// A host's op on a DSP core whose task is released while its call is out:
// an answer that comes within the bound ends it; one that never comes does
// not hold the release longer than the bound.
struct GiveUpCase {
    const char* name;
    int32_t command;      // op id, one per case
    int32_t delay_ms;     // when the firmware answers
    bool lost;            // the firmware never answers
    int32_t wait_ms;      // the host's wait before its release; 0: none
    int32_t op_code;      // the op's code once released
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }

class DspGiveUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(DspGiveUp, ReleaseReturnsWithinTheAnswerBound) {
    const GiveUpCase& c = GetParam();
    ASSERT_NE(dynamic_cast<qvx::DspBackendSchedule*>(qvx::TaskSchedule::GetIns()->GetBackendSchedule(qvx::DSP)),
              nullptr);
    kx_ipcfhal_sim_behavior_t behavior{};
    behavior.delay_ms = c.delay_ms;
    behavior.lost = c.lost ? 1 : 0;
    kx_ipcfhal_sim_set_behavior(static_cast<uint16_t>(c.command), &behavior);
    const int32_t requests_before = kx_ipcfhal_sim_request_count();

    // Left to a release that does not return: then it is still in use.
    auto* task = new RemoteTask;
    task->Reset();
    task->op.Reset();
    task->op.command_ = c.command;
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(qvx::QVXTask::StashOrSyncRun(&handle, task, "dsp_schedule_test"), 0);
    kxQVXSchedParam param{};
    param.backend = KX_QVX_DSP_CORE_0;
    ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0);
    ASSERT_NE(kx_ipcfhal_sim_wait_requests(requests_before + 1, kWaitMs), 0);
    if (c.wait_ms > 0) {
        EXPECT_EQ(kxQVXWaitTaskDone(handle, c.wait_ms), KX_QVX_ERR_TASK_TIMEOUT);
    }

    std::promise<int32_t> released;
    std::future<int32_t> result = released.get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread([handle, &released] { released.set_value(kxQVXReleaseTask(handle)); }).detach();
    // Bound plus a generous margin for a loaded machine; the release that
    // waits without bound never returns.
    ASSERT_EQ(result.wait_for(qvx::kDspAnswerWaitAfterGiveUp + std::chrono::milliseconds(kWaitMs)),
              std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.get(), 0);
    EXPECT_LT(took, qvx::kDspAnswerWaitAfterGiveUp + std::chrono::milliseconds(kWaitMs));
    if (c.lost) {
        EXPECT_GE(took, qvx::kDspAnswerWaitAfterGiveUp);
    }
    EXPECT_EQ(task->op.error_code_, c.op_code);
    EXPECT_EQ(Engine::GetIns().in_flight(0), 0u);
    delete task;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DspGiveUp,
    ::testing::Values(GiveUpCase{"NeverAnsweredIsWithdrawn", 2111, 0, true, 300, KX_QVX_ERR_TASK_TIMEOUT},
                      GiveUpCase{"NeverAnsweredReleasedAtOnce", 2112, 0, true, 0, KX_QVX_ERR_TASK_TIMEOUT},
                      GiveUpCase{"AnsweredWithinTheBoundEndsByItsAnswer", 2113, 300, false, 0, 0}),
    [](const ::testing::TestParamInfo<GiveUpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor::dsp
