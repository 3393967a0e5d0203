// A host at its limit of threads that lifts it: the workers of a queue that
// could not start then are started by a later post, and work goes to them
// again instead of running on the posting thread for the life of the
// process. Each row runs in a fresh copy of the program (the limit and the
// schedule are the process's).
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_backend_ops.h"
#include "kx_qvx.h"
#include "kx_threads/thread_start.h"
#include "qvx/utils/message_queue.h"
#include "thread_limit.h"

namespace {

using namespace host_ops;

std::string ThisThreadsName() {
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// The kernel's 15 bytes of the CPU workers' name.
const std::string kCpuWorker = std::string(kx_threads::ThreadName(kx_threads::ThreadRow::kCpuWorker)).substr(0, 15);

// A CPU op that records the thread it ran on.
class WhereItRanOp : public HostSyncOp {
public:
    using HostSyncOp::HostSyncOp;
    int Infer() override {
        ran_on = ThisThreadsName();
        return 0;
    }
    std::string ran_on;
};

// The thread one CPU task ran on, through the task interface; nothing when
// it failed.
std::optional<std::string> RanOn() {
    HostTask<WhereItRanOp> task(KX_QVX_DSP_CORE_ANY, CPU);
    task.Reset();
    kxQVXTaskHandle handle = nullptr;
    if (QVXTask::StashOrSyncRun(&handle, &task, "qvx_thread_limit_test") != 0) return std::nullopt;
    kxQVXSchedParam param{};
    const bool ran = kxQVXSubmitTask(handle, &param) == 0 && kxQVXWaitTaskDone(handle, 10000) == 0;
    const bool released = kxQVXReleaseTask(handle) == 0;
    if (!ran || !released) return std::nullopt;
    return task.op.ran_on;
}

// A queue of two workers, each item recording the thread it was handled on.
struct RecordingQueue {
    std::mutex mutex;
    std::vector<std::string> handled_on;
    BaseMessageQueue<int> queue{[this](int&) {
        std::lock_guard<std::mutex> lock(mutex);
        handled_on.push_back(ThisThreadsName());
    }};
};

// The name a bare queue's workers are started under.
constexpr const char* kQueueWorker = "Probe-Queue";

std::optional<std::string> HandledOn(RecordingQueue& recording) {
    int item = 0;
    const size_t before = [&] {
        std::lock_guard<std::mutex> lock(recording.mutex);
        return recording.handled_on.size();
    }();
    recording.queue.Post(item);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(recording.mutex);
            if (recording.handled_on.size() > before) return recording.handled_on.back();
        }
        std::this_thread::yield();
    }
    return std::nullopt;
}

struct Row {
    const char* name;
    // The worker's name, as the kernel keeps it.
    std::string worker;
    // Sets up what the row posts to (at the limit), and gives the thread
    // each post ran on.
    std::function<std::function<std::optional<std::string>()>()> set_up;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"TheCpuSchedulesWorkers", kCpuWorker, [] { return std::function<std::optional<std::string>()>(RanOn); }},
        {"AQueuesWorkers", kQueueWorker,
         [] {
             auto* recording = new RecordingQueue;  // lives as long as the child
             recording->queue.Start(2, kQueueWorker, 0, SCHED_OTHER, std::nullopt);
             return std::function<std::optional<std::string>()>([recording] { return HandledOn(*recording); });
         }},
    };
    return rows;
}

// In the child: at the limit, the row's work runs on the posting thread;
// once the limit is lifted, a later post runs on a worker. 0, or the step
// that went wrong (said on the error output).
int LaterPostStartsTheWorkers(const Row& row) {
    if (!kx_test::ThreadLimit::Bind()) return 10;
    const auto post = row.set_up();
    const std::string here = ThisThreadsName();
    const std::optional<std::string> at_the_limit = post();
    std::fprintf(stderr, "at the limit: ran on %s (the posting thread is %s)\n",
                 at_the_limit ? at_the_limit->c_str() : "nothing", here.c_str());
    if (at_the_limit != here) return 11;
    if (!kx_test::ThreadLimit::Lift()) return 12;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int posts = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ++posts;
        const std::optional<std::string> ran_on = post();
        if (!ran_on) return 13;
        if (*ran_on == row.worker) {
            std::fprintf(stderr, "limit lifted: post %d ran on %s\n", posts, ran_on->c_str());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "limit lifted: %d posts in 10 s, none ran on %s\n", posts, row.worker.c_str());
    return 14;
}

class ThreadLimitLifted : public ::testing::TestWithParam<Row> {};

TEST_P(ThreadLimitLifted, ALaterPostStartsTheWorkersThatCouldNotStart) {
    // A fresh copy of the program: the limit is the process's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(LaterPostStartsTheWorkers(GetParam())), ::testing::ExitedWithCode(0), "limit lifted: post")
        << "10-12 the limit could not be set or lifted, 11 at the limit the work ran elsewhere, 13 a post failed, "
           "14 no later post ran on a worker";
}

INSTANTIATE_TEST_SUITE_P(Queues, ThreadLimitLifted, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
