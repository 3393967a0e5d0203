// The threads of the table (threads.def), started by the libraries in a host
// that leaves every signal open: each blocks the asynchronous signals and
// leaves the fault signals open, carries its row's name, and no handler of
// a process-directed signal ever runs on one. A host at its limit of
// threads goes on: its records are written by the threads that log them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kx_arm_rpc/kx_arm_rpc.h"
#include "kx_threads/thread_start.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"
#include "task_threads.h"
#include "vnlog_wrapper/vnlog_wrapper.h"
#ifndef KX_THREADS_TABLE_VPU_LANES
#define KX_THREADS_TABLE_VPU_LANES 0
#endif
#if KX_THREADS_TABLE_VPU_LANES
#include "vpu/runtime.h"
#endif

namespace {

namespace wrapper = vantor::qvx::vnlog_wrapper;
using kx_threads::ThreadRow;

// Starts what a host's first calls start: the log dispatcher (the first
// record), the task schedule's workers, the backends' schedulers (two DSP
// cores), and the DSP client's receivers and monitor (its first call).
void StartTheLibrariesThreads() {
    wrapper::VantorLogWrapper::Instance()->SetLogLevel("THREADS", wrapper::log_info);
    VNLOG_FMT("THREADS", wrapper::log_info, "the host's first record");
    wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    vantor::qvx::Configuration::GetInstance().SetDeviceCoreNum(vantor::qvx::BackendType::DSP, 2);
    vantor::qvx::TaskSchedule::GetIns();
    static char page[4096];
    uint64_t dsp_address = 0;
    if (DSPMap(page, sizeof(page), &dsp_address, 0) == 0) DSPUnmap(page, 0);
    // A call without an op, refused, starts the DSP client's engine.
    int32_t call[4] = {0, 2048, 1, 0};
    DSPRpc(nullptr, nullptr, nullptr, call);
}

// Lanes of a vector-unit launch, held running while the object lives (the
// tensor library's threads, when it is built); none otherwise.
class RunningLanes {
  public:
    RunningLanes() {
#if KX_THREADS_TABLE_VPU_LANES
        launcher_ = std::thread([held = let_go_.get_future().share()] {
            vpu::launch<vpu::_Impl>(2, [held](vpu::_Impl&) { held.wait(); });
        });
        running_ = kx_test::AwaitTaskThread(kx_threads::ThreadName(ThreadRow::kVpuLane)).has_value();
#endif
    }
    ~RunningLanes() {
#if KX_THREADS_TABLE_VPU_LANES
        let_go_.set_value();
        launcher_.join();
#endif
    }
    RunningLanes(const RunningLanes&) = delete;
    RunningLanes& operator=(const RunningLanes&) = delete;
    // Whether lanes run, or none are built.
    bool Ready() const { return running_; }
    static bool Built() { return KX_THREADS_TABLE_VPU_LANES != 0; }

  private:
    bool running_ = true;
#if KX_THREADS_TABLE_VPU_LANES
    std::promise<void> let_go_;
    std::thread launcher_;
#endif
};

std::vector<kx_test::TaskThread> TableThreads() {
    std::vector<kx_test::TaskThread> found;
    for (const kx_test::TaskThread& thread : kx_test::TaskThreads())
        if (kx_threads::RowNamed(thread.name.c_str())) found.push_back(thread);
    return found;
}

void OpenEverySignal() {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

TEST(ThreadTable, EachThreadBlocksTheAsynchronousSignalsAndLeavesTheFaultsOpen) {
    OpenEverySignal();
    StartTheLibrariesThreads();
    const RunningLanes lanes;
    ASSERT_TRUE(lanes.Ready()) << "no lane of a launch ever ran";
    // Each read once it waits for work: the address sanitizer starts a
    // thread with every signal blocked, and gives it its mask as it starts.
    for (const kx_test::TaskThread& thread : TableThreads())
        EXPECT_TRUE(kx_test::AwaitTaskThreadAsleep(thread.tid)) << thread.name << " never waits";
    const std::vector<kx_test::TaskThread> threads = TableThreads();
    std::set<std::string> names;
    for (const kx_test::TaskThread& thread : threads) {
        names.insert(thread.name);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGCONT,
                           SIGTSTP, SIGXCPU, SIGWINCH, SIGIO, SIGRTMIN + 2, SIGRTMAX})
            EXPECT_TRUE(thread.Blocks(signal)) << thread.name << " leaves signal " << signal << " open";
        for (int signal : kx_threads::kFaultSignals)
            EXPECT_FALSE(thread.Blocks(signal)) << thread.name << " blocks fault signal " << signal;
    }
    std::string seen;
    for (const std::string& name : names) seen += " " + name;
    std::printf("table threads looked at:%s\n", seen.c_str());
    EXPECT_TRUE(names.count(kx_threads::ThreadName(ThreadRow::kLogDispatcher)));
    for (ThreadRow row : {ThreadRow::kDspRecv, ThreadRow::kDspMonitor})
        EXPECT_TRUE(names.count(kx_threads::ThreadName(row))) << kx_threads::ThreadName(row);
    if (RunningLanes::Built()) {
        EXPECT_TRUE(names.count(kx_threads::ThreadName(ThreadRow::kVpuLane)));
    }
    EXPECT_GE(names.size(), 3u) << "too few of the table's threads started to look at";
}

// The kernel keeps 15 bytes of a name: each row is told apart by them.
TEST(ThreadTable, EachRowIsFoundByTheNameTheKernelKeeps) {
    for (size_t n = 0; n < std::size(kx_threads::kThreadRows); ++n) {
        const std::string kept = std::string(kx_threads::kThreadRows[n].name).substr(0, 15);
        const std::optional<ThreadRow> row = kx_threads::RowNamed(kept.c_str());
        ASSERT_TRUE(row.has_value()) << kept;
        EXPECT_EQ(static_cast<size_t>(*row), n) << kept << " is taken for another row";
    }
}

// The threads each handler ran on.
constexpr int kSignals = 2000;
std::atomic<int> handled{0};
std::atomic<pid_t> handled_on[kSignals];

void RecordWhereItRan(int) {
    const int n = handled.fetch_add(1);
    if (n < kSignals) handled_on[n].store(static_cast<pid_t>(::syscall(SYS_gettid)));
}

TEST(ThreadTable, NoHandlerOfAProcessDirectedSignalRunsOnATableThread) {
    OpenEverySignal();
    struct sigaction action {};
    action.sa_handler = &RecordWhereItRan;
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    StartTheLibrariesThreads();
    const RunningLanes lanes;
    ASSERT_TRUE(lanes.Ready()) << "no lane of a launch ever ran";
    // Two host threads log meanwhile, with the signal open as main has it.
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 2; ++i)
        loggers.emplace_back([&stop] {
            while (!stop.load()) VNLOG_FMT("THREADS", wrapper::log_info, "a host thread's record");
        });
    for (int sent = 0; sent < kSignals; ++sent) {
        ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
        // Standard signals merge while pending: the next goes once this ran.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (handled.load() <= sent) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "signal " << sent << " was never handled";
            std::this_thread::yield();
        }
    }
    stop.store(true);
    for (std::thread& logger : loggers) logger.join();
    std::set<pid_t> table;
    for (const kx_test::TaskThread& thread : TableThreads()) table.insert(thread.tid);
    int on_table = 0;
    for (int n = 0; n < kSignals; ++n) on_table += table.count(handled_on[n].load()) ? 1 : 0;
    EXPECT_EQ(on_table, 0) << "of " << kSignals << " handlers";
}

// A host that may start no thread: its first record and its schedule's
// start do not end it; the record is written by the host's own thread.
TEST(ThreadTable, AHostAtItsLimitOfThreadsGoesOnWithoutThem) {
    kx_test::OutputPipe output;
    ASSERT_TRUE(output.Made());
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&output] {
        output.Attach(1);
        output.Attach(2);
        // The limit binds no process of root's: the child is nobody's.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 3;
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 3;
        StartTheLibrariesThreads();
#if KX_THREADS_TABLE_VPU_LANES
        // A launch whose lanes cannot start is refused.
        if (vpu::launch<vpu::_Impl>(2, [](vpu::_Impl&) {})) return 4;
#endif
        VNLOG_FMT("THREADS", wrapper::log_warn, "written at the limit");
        wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        return 0;
    }));
    const int read_end = output.TakeReadEnd();
    const std::optional<std::string> said = kx_test::ReadToEnd(read_end);
    ::close(read_end);
    const std::optional<int> status = child.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(kx_test::StatusText(*status), "exit code 0") << said.value_or("");
    EXPECT_NE(said.value_or("").find("written at the limit"), std::string::npos) << said.value_or("");
}

}  // namespace
