// A host's tasks and ops live on its own stack: submitted, waited for,
// released and gone at once. Once the wait and the release have returned,
// no backend may still run or touch the op, whatever the backend, and
// whether the unit's answer comes inside the op's run or after it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "busy_threads.h"
#include "host_backend_ops.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "soak.h"
#include "test_util.h"

namespace {

using namespace vantor::qvx;
using namespace host_ops;

constexpr int32_t kWaitMs = 10000;

// A done callback given to the uses below made on this thread, or none,
// and whether it ends the process.
thread_local kxQVXTaskDoneCb done_callback = nullptr;
thread_local bool done_callback_exits = false;

// One use from the host's stack: submitted, waited for, released, gone.
template <typename Op, typename... Args>
::testing::AssertionResult RunOnce(uint64_t backends, uint64_t mask, Args&&... args) {
    HostTask<Op> task(backends, std::forward<Args>(args)...);
    task.Reset();
    task.op.Reset();
    kxQVXTaskHandle handle = nullptr;
    if (QVXTask::StashOrSyncRun(&handle, &task, "qvx_op_lifetime_test") != 0) {
        return ::testing::AssertionFailure() << "not registered";
    }
    if (done_callback != nullptr && kxQVXSetTaskDoneCb(handle, done_callback, nullptr) != 0) {
        return ::testing::AssertionFailure() << "no done callback";
    }
    kxQVXSchedParam param{};
    param.backend = mask;
    const int32_t submitted = kxQVXSubmitTask(handle, &param);
    if (submitted == 0 && done_callback_exits) {
        // Outside the library until its callback ends the process: its
        // statics go at that exit, and no call of this thread may be in them.
        std::promise<void> never;
        never.get_future().wait_for(std::chrono::milliseconds(kWaitMs));
        return ::testing::AssertionFailure() << "the callback did not end the process";
    }
    const int32_t waited = submitted == 0 ? kxQVXWaitTaskDone(handle, kWaitMs) : submitted;
    const int32_t released = kxQVXReleaseTask(handle);
    if (waited != 0 || released != 0) {
        return ::testing::AssertionFailure() << "wait " << waited << ", release " << released;
    }
    return ::testing::AssertionSuccess();
}

enum class Backend { kDsp, kNmu, kCpu, kCodec, kIsp };

struct Row {
    const char* name;
    Backend backend;
    int tasks;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// 300,000 tasks in all.
const Row kRows[] = {
    {"Dsp", Backend::kDsp, 100000},  {"Nmu", Backend::kNmu, 100000}, {"Cpu", Backend::kCpu, 40000},
    {"Codec", Backend::kCodec, 30000}, {"Isp", Backend::kIsp, 30000},
};

// Runs tasks tasks of the row's backend, each from the host's stack; the
// failures, each added.
int RunTasks(const Row& row, int tasks) {
    Configuration& config = Configuration::GetInstance();
    // Before the scheduler exists, which makes the schedules of these.
    config.SetDeviceCoreNum(DSP, 2);
    config.SetDeviceCoreNum(VPU, 1);
    config.SetDeviceCoreNum(ISP, 1);
    config.SetDeviceCoreNum(NMU, 2);
    TaskSchedule* scheduler = TaskSchedule::GetIns();
    if (row.backend == Backend::kNmu && scheduler->CreateBackendSchedule(NMU) != 0) {
        ADD_FAILURE() << "no NMU schedule";
        return 1;
    }

    Unit unit;
    ISPScheduleContext context;
    auto* isp = dynamic_cast<ISPBackendSchedule*>(scheduler->GetBackendSchedule(ISP));
    if (row.backend == Backend::kIsp) {
        if (isp == nullptr) {
            ADD_FAILURE() << "no ISP schedule";
            return 1;
        }
        context.op_queue_ = std::make_shared<OpQueue>([isp](QVXOp*& op) { isp->InferOp(op); });
        context.op_queue_->Start(1, "ISP-Scheduler-core_id:0-slot_id:0", std::nullopt, 0, std::nullopt);
    }

    int failures = 0;
    for (int i = 0; i < tasks && failures < 10; ++i) {
        const bool inside = (i & 1) != 0;
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        switch (row.backend) {
            case Backend::kDsp:
                result = RunOnce<HostCallBackOp>(KX_QVX_DSP_CORE_0 | KX_QVX_DSP_CORE_1, 0, DSP, &unit, inside);
                break;
            case Backend::kNmu:
                result = RunOnce<HostCallBackOp>(KX_QVX_NMU_CORE_0 | KX_QVX_NMU_CORE_1, 0, NMU, &unit, inside);
                break;
            case Backend::kCpu:
                result = RunOnce<HostSyncOp>(KX_QVX_DSP_CORE_ANY, 0, CPU);
                break;
            case Backend::kCodec:
                result = RunOnce<HostWaitOp>(KX_QVX_VPU_CORE_0, 0, VPU);
                break;
            case Backend::kIsp:
                result = RunOnce<HostIspOp>(KX_QVX_ISP_CORE_0, KX_QVX_ISP_CORE_0, ISP, &context);
                break;
        }
        if (!result) {
            ++failures;
            ADD_FAILURE() << "task " << i << ": " << result.message();
        }
    }
    if (context.op_queue_) context.op_queue_.reset();
    return failures;
}

class OpLifetime : public ::testing::TestWithParam<Row> {};

TEST_P(OpLifetime, NoOpIsStillInUseOnceItsTaskIsReleased) {
    const Row& row = GetParam();
    RunTasks(row, row.tasks);
    EXPECT_EQ(destroyed_in_use.load(), 0u) << "of " << row.tasks << " ops";
}

INSTANTIATE_TEST_SUITE_P(Backends, OpLifetime, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A host's done callback that ends the process by exit(): the process ends
// with its code, on the thread of each backend that runs callbacks, whose
// statics' destructors join their threads, that one among them. Played by
// this program started anew.
constexpr const char* kExitingChild = "QVX_EXIT_IN_CALLBACK_CHILD";
constexpr int kCallbacksCode = 7;

class ExitInsideADoneCallback : public ::testing::TestWithParam<Row> {};

TEST_P(ExitInsideADoneCallback, EndsTheProcessWithItsCode) {
    const Row& row = GetParam();
    if (std::getenv(kExitingChild) != nullptr) {
        done_callback = [](kxQVXTaskHandle, int32_t, void*) { std::exit(kCallbacksCode); };
        done_callback_exits = true;
        RunTasks(row, 1);
        std::_Exit(1);
    }
    const std::string self = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto result = qvx_test::RunProcess("/proc/self/exe", {self}, {{kExitingChild, "1"}});
    EXPECT_EQ(result.exit_code, kCallbacksCode) << qvx_test::FailureText(result.output);
}

INSTANTIATE_TEST_SUITE_P(Backends, ExitInsideADoneCallback, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The same exit while other threads of the host call the task interface:
// from a done callback, or from main. The process ends with the exit's
// code: no thread meets an object of the library's freed by the exit, and
// a call made once the exit began either works or is refused. Each run is
// a process of its own, its exit after a few hundred of the busy threads'
// calls. The rows: tasks made, submitted, waited for and released; the
// library's version and device strings asked for, the device's name also
// one too long for the string's own buffer.
enum class ExitFrom { kDoneCallback, kMain };

struct ExitWay {
    const char* name;
    ExitFrom from;
    void (*call)(int thread);
    // Whether the child runs where the device's name is a long text (one
    // the string holds on the heap): in a mount namespace of its own.
    bool long_device_name = false;
};

void PrintTo(const ExitWay& way, std::ostream* os) { *os << way.name; }

constexpr const char* kBusyExitChild = "QVX_EXIT_BESIDE_BUSY_THREADS_CHILD";
constexpr int kBusyThreads = 3;

// Made, submitted and released at once, not waited for: the release
// cancels a task still on its way.
void MakeSubmitRelease(int) {
    HostTask<HostSyncOp> task(KX_QVX_DSP_CORE_ANY, CPU);
    task.Reset();
    task.op.Reset();
    kxQVXTaskHandle handle = nullptr;
    if (QVXTask::StashOrSyncRun(&handle, &task, "qvx_op_lifetime_test") != 0) return;
    kxQVXSchedParam param{};
    (void)kxQVXSubmitTask(handle, &param);
    // Refused once the exit began: the task may still be on its way, and
    // its object stays.
    if (kxQVXReleaseTask(handle) != 0) {
        std::promise<void> never;
        never.get_future().wait();
    }
}

// The version and the device's name as the child read them before its
// threads started: plain characters, which the exit destroys nothing of.
char version_at_start[64];
char device_at_start[256];

// The strings a host reads at any time, kept for the whole process: each
// read whole.
void ReadVersionAndDevice(int) {
    const char* version = kxQVXGetVersion();
    const char* device = kxQVXGetSocName();
    if (version == nullptr || device == nullptr || std::strcmp(version, version_at_start) != 0 ||
        std::strcmp(device, device_at_start) != 0)
        std::abort();
}

const ExitWay kExitWays[] = {
    {"FromADoneCallback", ExitFrom::kDoneCallback, &MakeSubmitRelease},
    {"FromMain", ExitFrom::kMain, &MakeSubmitRelease},
    {"VersionAndDeviceFromMain", ExitFrom::kMain, &ReadVersionAndDevice},
    {"VersionAndALongDeviceNameFromMain", ExitFrom::kMain, &ReadVersionAndDevice, true},
};

constexpr const char* kLongDeviceNameSet = "QVX_EXIT_LONG_DEVICE_NAME_SET";
constexpr const char* kLongDeviceName = "Vantor evaluation board, two DSP cores and a vision unit";
// The child's end where its mount namespace could not be made.
constexpr int kNoMountNamespace = 77;

// Runs the program again as the child, in a mount namespace of its own
// whose device tree says a long model name, which the library reads as it
// loads. Returns only where the namespace could not be made.
void AgainWithALongDeviceName(const std::string& filter) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/sys/firmware", "tmpfs", 0, nullptr) != 0 ||
        mkdir("/sys/firmware/devicetree", 0755) != 0 || mkdir("/sys/firmware/devicetree/base", 0755) != 0)
        std::_Exit(kNoMountNamespace);
    FILE* model = std::fopen("/sys/firmware/devicetree/base/model", "w");
    if (model == nullptr || std::fprintf(model, "%s\n", kLongDeviceName) < 0 || std::fclose(model) != 0)
        std::_Exit(kNoMountNamespace);
    setenv(kLongDeviceNameSet, "1", 1);
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    std::_Exit(kNoMountNamespace);
}

void ExitBesideBusyThreads(const ExitWay& way, int run) {
    std::snprintf(version_at_start, sizeof(version_at_start), "%s", kxQVXGetVersion());
    std::snprintf(device_at_start, sizeof(device_at_start), "%s", kxQVXGetSocName());
    if (way.long_device_name && std::strcmp(device_at_start, kLongDeviceName) != 0) std::_Exit(2);
    kx_test::StartBusyThreads(kBusyThreads, way.call, kx_test::CallsBeforeExit(run, 100));
    if (way.from == ExitFrom::kMain) std::exit(kCallbacksCode);
    done_callback = [](kxQVXTaskHandle, int32_t, void*) { std::exit(kCallbacksCode); };
    done_callback_exits = true;
    (void)RunOnce<HostSyncOp>(KX_QVX_DSP_CORE_ANY, 0, CPU);
}

class ExitBesideBusyHostThreads : public ::testing::TestWithParam<ExitWay> {};

TEST_P(ExitBesideBusyHostThreads, EndsTheProcessWithItsCode) {
    const ExitWay way = GetParam();
    const std::string self = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (const char* run = std::getenv(kBusyExitChild)) {
        if (way.long_device_name && std::getenv(kLongDeviceNameSet) == nullptr) AgainWithALongDeviceName(self);
        ExitBesideBusyThreads(way, std::atoi(run));
        std::_Exit(1);
    }
    const int runs = kx_test::SoakRuns(60);
    int wrong = 0;
    int tried = 0;
    for (int run = 0; run < runs && wrong < 3; ++run, ++tried) {
        const auto result = qvx_test::RunProcess("/proc/self/exe", {self}, {{kBusyExitChild, std::to_string(run)}});
        if (result.exit_code == kCallbacksCode) continue;
        if (way.long_device_name && result.exit_code == kNoMountNamespace)
            GTEST_SKIP() << "no mount namespace of the child's own here (it needs root)";
        ++wrong;
        ADD_FAILURE() << "run " << run << " ended with " << result.exit_code << ": "
                      << qvx_test::FailureText(result.output);
    }
    std::printf("%s: %d of %d runs ended otherwise than with the exit's code\n", way.name, wrong, tried);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitBesideBusyHostThreads, ::testing::ValuesIn(kExitWays),
                         [](const ::testing::TestParamInfo<ExitWay>& info) { return info.param.name; });

}  // namespace
