// A signal handler that forks on a thread inside one of the exported calls
// that take a lock a fork's prepare handler takes (locking_calls.def), beside
// threads that log: no fork waits for a lock its own thread holds, every
// child ends at once and the call goes on answering as it should. And a
// handler that logs on that thread while another thread forks: the record
// is taken or refused and counted, never left waiting on a lock its own
// thread holds while the fork waits for that thread. And the call uses the
// heap only where such a record is refused. One case of each per row of the
// table; a row without its case does not link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core_test_support.h"
#include "counted_allocations.h"
#include "logger.h"
#include "soak.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace wrapper = ::vantor::qvx::vnlog_wrapper;
using log_test::TempDir;
using vantor::vnlog::VantorLog;
using wrapper::VantorLogWrapper;

constexpr const char* kModule = "FORKCALL";
constexpr int kLoggers = 4;

// What a case's call works with; i counts the calls made.
struct CallState {
    std::string log_path;
    long i = 0;
    std::string path;
    uint64_t size = 0;
    uint32_t rotate = 0;
    char module[32] = {};
};

// Each case makes its call once and says whether it answered as it should.
#define LOCKING_CALL(id, takes, where) bool Call##id(CallState& state);
#include "locking_calls.def"
#undef LOCKING_CALL

// A name made of a prefix and the call's number, a module not seen before:
// made without allocating, so that the handler's forks meet the library's
// allocations rather than the test's.
const char* NewModule(CallState& state, const char* prefix) {
    std::snprintf(state.module, sizeof(state.module), "%s%ld", prefix, state.i);
    return state.module;
}

bool CallSetLogLevel(CallState& state) {
    // Every fourth call a new module (its logger made, while the table has
    // room), the rest one module's level switched.
    if (state.i % 4 == 0) {
        VantorLogWrapper::Instance()->SetLogLevel(NewModule(state, "L"), wrapper::log_info);
        return true;
    }
    return VantorLogWrapper::Instance()->SetLogLevel(
        kModule, state.i % 2 == 0 ? wrapper::log_info : wrapper::log_debug);
}

bool CallLogLevelEnabled(CallState& state) {
    const char* name = NewModule(state, "E");
    // Level info by default: an error passes it, a debug record does not,
    // once the module's logger is made (or the table is full: neither).
    const uint64_t id = wrapper::detail::get_module_id(name);
    const bool err = wrapper::detail::LogLevelEnabled(name, id, wrapper::log_err);
    const bool debug = wrapper::detail::LogLevelEnabled(name, id, wrapper::log_debug);
    return !debug || err;
}

bool CallRecordOfANewModule(CallState& state) {
    // Each record call in turn; beyond the table's last module each record
    // is refused, its reason reported.
    namespace detail = wrapper::detail;
    const char* module = NewModule(state, "R");
    const uint64_t id = detail::get_module_id(module);
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    const long i = state.i;
    switch (i % 5) {
        case 0: detail::LogFmt(module, id, wrapper::log_err, __FILE__, __LINE__, 0, "r {}", i); break;
        case 1: detail::LogPrintfC(module, id, wrapper::log_err, __FILE__, __LINE__, 0, "r %ld", i); break;
        case 2: detail::LogPrintf(module, id, wrapper::log_err, __FILE__, __LINE__, 0, "r %d", 1); break;
        case 3: detail::LogBinary(module, id, wrapper::log_err, __FILE__, __LINE__, 0, "r", bytes, 4); break;
        default:
            detail::StreamLogWrapper(module, id, wrapper::log_err, __FILE__, __LINE__, 0).stream() << "r " << i;
            break;
    }
    return true;
}

bool CallSetLogPrefixFormat(CallState& state) {
    // Every other pattern refused, its reason reported.
    const bool good = state.i % 2 == 0;
    return VantorLogWrapper::Instance()->SetLogPrefixFormat(good ? "[%P]" : "[%") == good;
}

bool CallGetLogPrefixFormat(CallState&) {
    return VantorLogWrapper::Instance()->GetLogPrefixFormat() == "[%P]";
}

bool CallSetFileSinkConfig(CallState& state) {
    return VantorLogWrapper::Instance()->SetFileSinkConfig(state.log_path, 16, 2, nullptr, true);
}

bool CallGetFileSinkConfig(CallState& state) {
    return VantorLogWrapper::Instance()->GetFileSinkConfig(state.path, state.size, state.rotate,
                                                          nullptr) &&
           state.path == state.log_path;
}

bool CallToggleSinkEnable(CallState& state) {
    return VantorLogWrapper::Instance()->ToggleSinkEnable("file", state.i % 2 != 0);
}

bool CallIsSinkEnabled(CallState&) {
    return VantorLogWrapper::Instance()->IsSinkEnabled("file");
}

struct CallRow {
    const char* id;
    bool (*call)(CallState&);
};

const CallRow kCalls[] = {
#define LOCKING_CALL(id, takes, where) {#id, &Call##id},
#include "locking_calls.def"
#undef LOCKING_CALL
};

// The handler's children, reaped once the forks are done.
constexpr int kMaxChildren = 1 << 12;
pid_t children[kMaxChildren];
std::atomic<int> forks_done{0};
std::atomic<int> forks_failed{0};
// The run's: how many forks it wants, and where each is told.
int forks_wanted = 0;
int progress_fd = -1;

void HandlerForks(int) {
    const int saved = errno;
    if (forks_done.load() < forks_wanted) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        if (pid < 0) {
            forks_failed.fetch_add(1);
        } else {
            const int n = forks_done.load(std::memory_order_relaxed);
            if (n < kMaxChildren) children[n] = pid;
            forks_done.store(n + 1);
            // Told from here: the loop may wait behind the handlers.
            [[maybe_unused]] ssize_t written = ::write(progress_fd, ".", 1);
        }
    }
    errno = saved;
}

// The timer's period: a sanitizer's fork takes a few milliseconds, and
// the handlers would leave the call no time.
constexpr long kPeriodUs = kx_test::kSanitizedBuild ? 10000 : 1000;

// The handler of the runs where another thread forks: a record of a module
// made long before, counted.
constexpr const char* kHandlerModule = "FORKCALLH";
std::atomic<long> handler_records{0};
void HandlerLogs(int) {
    const int saved = errno;
    VNLOG_FMT(kHandlerModule, wrapper::log_info, "handler record {}",
              handler_records.fetch_add(1, std::memory_order_relaxed));
    errno = saved;
}

// Who forks in a run: the main thread's handler, inside the call, or a
// thread of its own beside the main thread, whose handler logs.
enum class Forker { kTheHandler, kAnotherThread };

// How often the thread that forks does, beside the handler's records.
constexpr auto kForkEvery = std::chrono::microseconds(500);

// The library as a run's calls find it, logging to a file of dir's.
bool StartTheLibrary(const TempDir& dir, CallState& state) {
    state.log_path = dir.File("app.log");
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, wrapper::log_info);
    log->SetLogLevel(kHandlerModule, wrapper::log_info);
    return log_test::ChildsOwnFileSink(log, state.log_path, 16) && log->SetLogPrefixFormat("[%P]");
}

// One run: the row's call in a loop on the main thread until wanted forks
// were made, beside threads that log, its files in dir. A byte on progress
// for each fork, then what went wrong after a newline.
std::string ForkBesideTheCall(const CallRow& row, Forker forker, int wanted, int progress,
                              const TempDir& dir) {
    forks_wanted = wanted;
    progress_fd = progress;
    // Refusals are reported on standard error: kept in the run's own.
    log_test::CapturedFd captured(2, dir.File("err"));
    CallState state;
    if (!StartTheLibrary(dir, state)) return "the library did not start";
    // The signal reaches this thread alone: the loggers and the forking
    // thread block it.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kLoggers; ++t)
        loggers.emplace_back([&stop, t] {
            for (long n = 0; !stop.load(std::memory_order_relaxed); ++n)
                VNLOG_FMT(kModule, wrapper::log_info, "logger {} record {}", t, n);
        });
    if (forker == Forker::kAnotherThread)
        loggers.emplace_back([wanted] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            while (forks_done.load() < wanted) {
                const pid_t pid = ::fork();
                if (pid == 0) ::_exit(0);
                if (pid < 0) {
                    forks_failed.fetch_add(1);
                    return;
                }
                const int n = forks_done.load();
                if (n < kMaxChildren) children[n] = pid;
                forks_done.store(n + 1);
                [[maybe_unused]] ssize_t written = ::write(progress_fd, ".", 1);
                std::this_thread::sleep_for(kForkEvery);
            }
        });
    struct sigaction action {};
    action.sa_handler = forker == Forker::kTheHandler ? &HandlerForks : &HandlerLogs;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    itimerval every{{0, kPeriodUs}, {0, kPeriodUs}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    long wrong_answers = 0;
    for (; forks_done.load() < wanted && forks_failed.load() == 0; ++state.i)
        if (!row.call(state)) ++wrong_answers;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    stop.store(true);
    for (std::thread& logger : loggers) logger.join();
    std::string said;
    if (forker == Forker::kAnotherThread) {
        // Each of the handler's records was taken or refused and counted
        // among its logger's dropped ones.
        vantor::vnlog::LogStats stats;
        const long made = handler_records.load();
        if (!VantorLog::Instance()->GetLogStats(kHandlerModule, stats))
            said += "no statistics of the handler's module; ";
        else if (static_cast<long>(stats.saved.load() + stats.dropped.load()) != made)
            said += "of the handler's " + std::to_string(made) + " records " +
                    std::to_string(stats.saved.load()) + " were taken and " +
                    std::to_string(stats.dropped.load()) + " refused; ";
    }
    int bad = 0;
    std::string first_bad;
    const int made = std::min(forks_done.load(), kMaxChildren);
    for (int n = 0; n < made; ++n) {
        kx_test::ChildProcess child(children[n]);
        const std::optional<int> status = child.Wait(std::chrono::seconds(10));
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) continue;
        if (!status) child.Kill();
        if (bad++ == 0) first_bad = status ? kx_test::StatusText(*status) : std::string("no end");
    }
    // A sanitizer's report on a child (a free inside the handler, where
    // the fork handlers of its child ran) is in the run's standard error.
    if (bad > 0)
        said += std::to_string(bad) + " children did not end with 0 (first: " + first_bad +
                "; what the run wrote: " + log_test::ReadFile(dir.File("err")).substr(0, 2000) + "); ";
    if (wrong_answers > 0)
        said += std::to_string(wrong_answers) + " of " + std::to_string(state.i) +
                " calls answered wrong; ";
    if (forks_failed.load() > 0) said += std::to_string(forks_failed.load()) + " forks failed; ";
    return said;
}

enum class RunEnd { kDone, kHeldByTheCLibrary, kWrong };

// How long a run may go without a fork before it is held, looked at every
// kLookMs. A run held by the C library's fork is held for good (its thread
// waits for itself): it is known as such once it has gone kCLibraryHoldMs
// without a fork, and a held run costs the row that long rather than the
// whole bound, which only a run held elsewhere waits out.
constexpr int kStallBoundMs = kx_test::kSanitizedBuild ? 20000 : 5000;
constexpr int kCLibraryHoldMs = kx_test::kSanitizedBuild ? 6000 : 3000;
constexpr int kLookMs = 1000;

// A run in a child of its own. One that makes no progress for a while is
// held: by the C library's fork, waiting for its allocator's lock that the
// interrupted code of its own thread holds (the C library's fault, as for
// any host code a handler's fork interrupts in an allocation), or wrongly.
RunEnd OneRun(const CallRow& row, Forker forker, int wanted, std::string& said) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        said = "no pipe";
        return RunEnd::kWrong;
    }
    // The parent's: a held run's child is killed, and its files go all the same.
    const TempDir dir;
    kx_test::ChildProcess child;
    const ::testing::AssertionResult started = child.Fork([&] {
        ::close(fds[0]);
        const std::string result = "\n" + ForkBesideTheCall(row, forker, wanted, fds[1], dir);
        [[maybe_unused]] ssize_t n = ::write(fds[1], result.data(), result.size());
        return 0;
    });
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        said = started.message();
        return RunEnd::kWrong;
    }
    std::string text;
    bool held = false;
    bool c_library = false;
    for (int idle_ms = 0;;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, kLookMs) <= 0) {
            idle_ms += kLookMs;
            c_library = idle_ms >= kCLibraryHoldMs && kx_test::WaitsOnCLibraryLock(child.pid());
            held = c_library || idle_ms >= kStallBoundMs;
            if (held) break;
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        idle_ms = 0;
    }
    ::close(fds[0]);
    if (held) {
        said = "held after " + std::to_string(std::count(text.begin(), text.end(), '.')) +
               " forks: " + kx_test::WhereItWaits(child.pid());
        child.Kill();
        return c_library ? RunEnd::kHeldByTheCLibrary : RunEnd::kWrong;
    }
    const std::optional<int> status = child.Wait(std::chrono::seconds(30));
    const size_t line = text.find('\n');
    said = line == std::string::npos ? "no answer; " : text.substr(line + 1);
    if (!status) {
        child.Kill();
        said += "did not end; ";
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        said += "ended with " + kx_test::StatusText(*status) + "; ";
    }
    return said.empty() ? RunEnd::kDone : RunEnd::kWrong;
}

class HandlerForksInside : public ::testing::TestWithParam<CallRow> {};

// A known fault, the C library's: a handler's fork that interrupts an
// allocation of its own thread waits for good in the C library's fork for
// the allocator's lock that thread holds (0-12 of 20 runs a row beside a
// build, as the call allocates more or less); counted and printed, a run
// held anywhere else fails, and so does a row with every run held. Where
// the signal landed outside the library the fork handlers run, in the
// child too, inside the signal handler: they free nothing there (the
// sanitizers end a child that does, and it fails the row).
TEST_P(HandlerForksInside, ACallThatTakesAForksLock) {
    const CallRow row = GetParam();
    const int runs = kx_test::SoakRuns(20);
    constexpr int kForksARun = kx_test::kSanitizedBuild ? 50 : 100;
    int held_by_the_c_library = 0;
    for (int run = 0; run < runs; ++run) {
        std::string said;
        const RunEnd end = OneRun(row, Forker::kTheHandler, kForksARun, said);
        if (end == RunEnd::kHeldByTheCLibrary) {
            ++held_by_the_c_library;
            continue;
        }
        ASSERT_EQ(end, RunEnd::kDone) << row.id << " run " << run << ": " << said;
    }
    std::printf("%s: %d of %d runs held by the C library's fork on its allocator's lock\n", row.id,
                held_by_the_c_library, runs);
    EXPECT_LT(held_by_the_c_library, runs) << row.id;
}

// Another thread forks every half millisecond while the handler logs on the
// thread inside the call: the handler's record, which that thread's locks
// could hold up while the fork waits for one of them, is refused and
// counted, and the fork goes on. No run may be held. The handler allocates
// nothing, and the call's own allocations are inside the library, where the
// record is refused (the case below): the C library's fork waits for the
// allocator's lock, which an allocation the handler interrupted may hold.
TEST_P(HandlerForksInside, AHandlersRecordBesideAnotherThreadsFork) {
    const CallRow row = GetParam();
    const int runs = kx_test::SoakRuns(20);
    constexpr int kForksARun = kx_test::kSanitizedBuild ? 50 : 100;
    for (int run = 0; run < runs; ++run) {
        std::string said;
        const RunEnd end = OneRun(row, Forker::kAnotherThread, kForksARun, said);
        ASSERT_EQ(end, RunEnd::kDone) << row.id << " run " << run << ": " << said;
    }
}

// Whether a record made now on the calling thread is refused.
bool RecordsTaken() {
    return !vantor::vnlog::Logger::RecordsRefusedOnThisThread();
}

// The row's call made again and again, past the last module the table has
// room for: every block the thread takes from the heap or gives back in it
// is taken or given where a signal handler's record is refused. The C
// library's fork takes the allocator's lock after the library's prepare
// handler took the library's locks: a handler's record that interrupted the
// allocation would wait for one of those while the fork waits for it.
TEST_P(HandlerForksInside, UsesTheHeapOnlyWhereAHandlersRecordIsRefused) {
    const CallRow row = GetParam();
    constexpr long kCalls = 400;
    const std::string wrong = log_test::RunInChildProcess([&row] {
        TempDir dir;
        log_test::CapturedFd captured(2, dir.File("err"));
        CallState state;
        if (!StartTheLibrary(dir, state)) return std::string("the library did not start");
        long uses = 0;
        long first = -1;
        for (; state.i < kCalls; ++state.i) {
            log_test::counted_heap_uses = 0;
            log_test::heap_uses_counted_where = &RecordsTaken;
            row.call(state);
            log_test::heap_uses_counted_where = nullptr;
            if (log_test::counted_heap_uses > 0 && first < 0) first = state.i;
            uses += log_test::counted_heap_uses;
        }
        if (uses == 0) return std::string();
        return std::to_string(uses) + " of the heap's uses in " + std::to_string(kCalls) +
               " calls where a handler's record is taken, the first in call " +
               std::to_string(first);
    });
    EXPECT_EQ(wrong, "") << row.id;
}

INSTANTIATE_TEST_SUITE_P(EachCall, HandlerForksInside, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CallRow>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace
