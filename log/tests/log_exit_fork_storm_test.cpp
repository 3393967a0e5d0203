// An exit beside a signal handler's fork storm: threads that only log, a
// timer's signal whose handler forks every fourth time (each child logs ten
// records and ends), and an exit on the main thread. Each fork takes the
// library's locks, the producers' and the sinks' among them, as the
// dispatcher needs them for its records, so a storm keeps the exit's drain
// off them; the window is widened here by forks that hold them longer (a
// host whose fork copies a large address space). The exit ends, or its
// bound passes and is said at once, not once the forks let go, and the
// process ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core_test_support.h"
#include "exit_watch.h"
#include "soak.h"
#include "test_support.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace wrapper = ::vantor::qvx::vnlog_wrapper;
using log_test::TempDir;
using vantor::vnlog::ExitWaitId;
using vantor::vnlog::ExitWatch;
using wrapper::VantorLogWrapper;

constexpr const char* kModule = "FORKSTORM";
constexpr const char* kGaveUp = "the exit gave up after";

// The wait the storm starves, the release's for the dispatcher, with a
// bound shortened from 30 s so that a run is short.
constexpr int32_t kJoinBoundMs = 1000;
// How long a fork during the exit holds the library's locks, and how many
// threads of the host's take the timer's signal (the logging threads and
// the main thread block it).
constexpr auto kForkHolds = std::chrono::milliseconds(300);
constexpr int kForkingThreads = 6;
// The line of a passed bound is due this long after it: the hook's
// allowance, and some slack for a loaded machine. Once said, the process
// ends at once; an exit that passes no bound ends well within the longest.
constexpr int64_t kLineDueMs =
    ExitWatch::kHookAllowanceMs + (kx_test::kSanitizedBuild ? 4000 : 1000);
constexpr int64_t kEndAfterTheLineMs = 2000;
constexpr int64_t kExitBoundMs = 60000;

std::atomic<long> signals{0};
std::atomic<long> forks{0};
std::atomic<bool> exiting{false};

void HandlerForks(int) {
    const int saved = errno;
    if (signals.fetch_add(1, std::memory_order_relaxed) % 4 == 3) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int n = 0; n < 10; ++n)
                VNLOG_FMT(kModule, wrapper::log_info, "child record {}", n);
            ::_exit(0);
        }
        if (pid > 0) forks.fetch_add(1, std::memory_order_relaxed);
    }
    errno = saved;
}

// The host's own prepare handler, registered before the library's and so
// run after it, while the library's locks are held.
void ForkHoldsTheLocks() {
    if (!exiting.load()) return;
    const auto nanoseconds = std::chrono::nanoseconds(kForkHolds).count();
    const timespec pause{static_cast<time_t>(nanoseconds / 1000000000),
                         static_cast<long>(nanoseconds % 1000000000)};
    nanosleep(&pause, nullptr);
}

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The host: records from four threads, the storm from threads of its own,
// then exit(0) on the main thread after storm_ms, the moment told on
// report.
[[noreturn]] void Host(const TempDir& dir, int report, int storm_ms) {
    pthread_atfork(&ForkHoldsTheLocks, nullptr, nullptr);
    ExitWatch::ShortenForTests(ExitWaitId::kLibraryThreadJoin, kJoinBoundMs);
    VantorLogWrapper* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, wrapper::log_info);
    if (!log_test::ChildsOwnFileSink(log, dir.File("app.log"), 16)) std::_Exit(3);
    // The children end by themselves, reaped by the system.
    struct sigaction reap {};
    reap.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &reap, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (long n = 0;; ++n)
                VNLOG_FMT(kModule, wrapper::log_info, "logger {} record {}", t, n);
        });
    for (int t = 0; t < kForkingThreads; ++t)
        threads.emplace_back([alarm] {
            pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
            for (;;) ::pause();
        });
    for (std::thread& thread : threads) thread.detach();
    struct sigaction action {};
    action.sa_handler = &HandlerForks;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    itimerval every{{0, 150}, {0, 150}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(storm_ms));
    exiting.store(true);
    const int64_t began = NowMs();
    [[maybe_unused]] ssize_t n = ::write(report, &began, sizeof(began));
    std::exit(0);
}

// Whether text says the exit's bound passed.
bool BoundSaid(const std::string& text) {
    return text.find(kGaveUp) != std::string::npos;
}

// The host's exit beside the storm: it ends with 0; where the release's
// wait for the dispatcher passes its bound, the line that says so comes
// within the hook's allowance of the bound, and the process ends. A host
// held past that has its stacks printed.
TEST(ExitBesideAHandlersForkStorm, EndsOrSaysItsBoundWithinIt) {
    const int runs = kx_test::SoakRuns(5);
    std::mt19937 random(std::random_device{}());
    int bounds_said = 0;
    int64_t latest_line_ms = 0;
    constexpr uint64_t kJoinBit = uint64_t{1} << static_cast<int>(ExitWaitId::kLibraryThreadJoin);
    for (int run = 0; run < runs; ++run) {
        const TempDir dir;
        kx_test::CloseOnExecPipe report;
        ASSERT_TRUE(report.Made());
        // The rows the host's exit enters, seen from here as they are.
        void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        auto* entered = new (shared) std::atomic<uint64_t>(0);
        const int storm_ms = 100 + static_cast<int>(random() % 400);
        const std::string err = dir.File("err");
        kx_test::ChildProcess host;
        ASSERT_TRUE(host.Fork([&] {
            ::close(report.read_end);
            const int file = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
            ::dup2(file, 2);
            ExitWatch::entered_for_tests = entered;
            Host(dir, report.write_end, storm_ms);
            return 0;
        }));
        report.CloseWriteEnd();
        int64_t began = 0;
        pollfd ready{report.read_end, POLLIN, 0};
        const bool reached =
            ::poll(&ready, 1, 60000) == 1 &&
            ::read(report.read_end, &began, sizeof(began)) == static_cast<ssize_t>(sizeof(began));
        ::close(report.read_end);
        ASSERT_TRUE(reached) << "run " << run << ": the host did not reach its exit";
        // The wait's bound counts from its start, seen within a few
        // milliseconds; the line is due within the allowance after it.
        std::optional<int> status;
        int64_t joined = 0;
        int64_t said = 0;
        std::string why;
        for (;;) {
            status = host.Wait(std::chrono::milliseconds(5));
            const int64_t now = NowMs();
            if (joined == 0 && (entered->load() & kJoinBit) != 0) joined = now;
            if (said == 0 && BoundSaid(log_test::ReadFile(err))) said = now;
            if (status) break;
            if (said != 0 && now - said > kEndAfterTheLineMs) {
                why = "said its bound, then did not end";
                break;
            }
            if (said == 0 && joined != 0 && now - joined > kJoinBoundMs + kLineDueMs) {
                why =
                    "its wait for the dispatcher passed its bound, and it neither ended nor said "
                    "so";
                break;
            }
            if (now - began > kExitBoundMs) {
                why = "neither ended nor said a bound";
                break;
            }
        }
        const std::string text = log_test::ReadFile(err);
        ::munmap(shared, sizeof(std::atomic<uint64_t>));
        if (!status) {
            const std::string where = kx_test::WhereItWaits(host.pid());
            const std::string stacks = kx_test::StacksOf(host.pid());
            host.Kill();
            FAIL() << "run " << run << " (" << storm_ms << " ms of storm, " << NowMs() - began
                   << " ms after the exit began): " << why << "; it wrote: " << text.substr(0, 2000)
                   << "\nwhere it waits: " << where << "\nits stacks:\n"
                   << stacks;
        }
        EXPECT_EQ(kx_test::StatusText(*status), kx_test::StatusText(0))
            << "run " << run << ": " << text.substr(0, 2000);
        if (said != 0) {
            ++bounds_said;
            if (joined != 0)
                latest_line_ms = std::max(latest_line_ms, said - joined - kJoinBoundMs);
        }
        std::printf("run %d: %d ms of storm; the exit %s %lld ms after it began\n", run, storm_ms,
                    said != 0 ? "said its bound" : "ended",
                    static_cast<long long>((said != 0 ? said : NowMs()) - began));
    }
    std::printf("%d of %d exits passed their bound and said so, the latest %lld ms after it\n",
                bounds_said, runs, static_cast<long long>(latest_line_ms));
}

}  // namespace
