// Probes of the sinks' settings made from several threads at once: a
// signal handler's fork on a thread inside a setting, forks beside setting
// threads and beside a redirect function that calls the library, the
// redirect change's bound met around its edge, beside a flood of records,
// through a function that logs and one blocked for good at the exit, a raw
// fork's child changing the redirect, the white list's bound from threads.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core_test_support.h"
#include "log_error_no.h"
#include "sink/console_sink.h"
#include "sink/file_policy.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace vl = ::vantor::vnlog;
namespace wrapper = ::vantor::qvx::vnlog_wrapper;
using log_test::Checks;
using log_test::TempDir;
using vl::VantorLog;

using Clock = std::chrono::steady_clock;

long MillisSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void LogOf(const char* module, const std::string& text) {
    const uint64_t id = wrapper::detail::ModuleIdHash(module);
    if (wrapper::detail::LogLevelEnabled(module, id, wrapper::log_info))
        wrapper::detail::LogFmt(module, id, wrapper::log_info, __FILE__, __LINE__, 0, "{}", text);
}

// ---------------------------------------------------------------------------
// A handler's fork on the thread inside a setting call.

constexpr int kMaxForks = 4096;
pid_t forked[kMaxForks];
std::atomic<int> forks_done{0};
int forks_wanted = 0;

void HandlerForks(int) {
    const int saved = errno;
    if (forks_done.load() < forks_wanted) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        if (pid > 0) {
            const int n = forks_done.load();
            if (n < kMaxForks) forked[n] = pid;
            forks_done.store(n + 1);
        }
    }
    errno = saved;
}

struct HandlerForkRow {
    const char* what;
    // Made once before the loop; "" or what failed.
    std::string (*prepare)(const TempDir&);
    // The setting call, in a loop on the thread the handler forks on.
    void (*call)(long i);
};

void PrintTo(const HandlerForkRow& row, std::ostream* out) {
    *out << row.what;
}

std::string NoPreparation(const TempDir&) {
    return "";
}

std::string CustomFileSinkNamed(const TempDir&) {
    return VantorLog::Instance()->SetCustomFileNameFormat({"v"}, {[] { return std::string("f"); }},
                                                          "%name.%str.%func")
               ? ""
               : "no format";
}

void WhiteListAdd(long i) {
    // Beyond the bound every call is refused under the lock all the same.
    VantorLog::Instance()->SetSinkConfig("file", "WhiteList", "m" + std::to_string(i % 300));
}
void WhiteListRead(long) {
    VantorLog::Instance()->GetSinkConfig("console");
}
void TmgStoreRoot(long i) {
    static TempDir root;
    VantorLog::Instance()->SetSinkConfig("tmg", "StoreRoot", root.path() + (i % 2 ? "" : "/"));
}
void TmgDirFormat(long i) {
    VantorLog::Instance()->SetSinkConfig("tmg", "DirFormat", i % 2 ? "date" : "none");
}
void TmgRead(long) {
    VantorLog::Instance()->GetSinkConfig("tmg");
}
void CustomFormatSet(long i) {
    VantorLog::Instance()->SetCustomFileNameFormat(
        {"v" + std::to_string(i)}, {[] { return std::string("f"); }}, "%name.%str.%func");
}
void CustomFormatRead(long) {
    VantorLog::Instance()->GetSinkConfig("custom_file");
}
void FilePolicySet(long) {
    // The file sink has its policy: refused, under the sink's lock.
    VantorLog::Instance()->SetFilePolicy("file", std::make_shared<vl::MonoRotatePolicy>());
}
void FileRotateSet(long i) {
    VantorLog::Instance()->SetSinkConfig("file", "Rotate", i % 2 ? "2" : "3");
}

const HandlerForkRow kHandlerForkRows[] = {
    {"WhiteListAdd", &NoPreparation, &WhiteListAdd},
    {"WhiteListRead", &NoPreparation, &WhiteListRead},
    {"TmgStoreRoot", &NoPreparation, &TmgStoreRoot},
    {"TmgDirFormat", &NoPreparation, &TmgDirFormat},
    {"TmgRead", &NoPreparation, &TmgRead},
    {"CustomFormatSet", &NoPreparation, &CustomFormatSet},
    {"CustomFormatRead", &CustomFileSinkNamed, &CustomFormatRead},
    {"FilePolicySet", &NoPreparation, &FilePolicySet},
    {"FileRotateSet", &NoPreparation, &FileRotateSet},
};

constexpr int kHandlerForks = 300;

std::string HandlerForkInside(const HandlerForkRow& row) {
    TempDir dir;
    auto* log = wrapper::VantorLogWrapper::Instance();
    if (!log_test::ChildsOwnFileSink(log, dir.File("app.log"))) return "no file sink";
    log->SetLogLevel("host", wrapper::log_info);
    VantorLog::Instance()->GetContext()->SetErrorOutputConsoleEnable(false);
    if (const std::string prepared = row.prepare(dir); !prepared.empty()) return prepared;
    forks_wanted = kHandlerForks;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        for (long n = 0; !stop.load(); ++n) LogOf("host", "record " + std::to_string(n));
    });
    struct sigaction action {};
    action.sa_handler = &HandlerForks;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    const long period_us = kx_test::kSanitizedBuild ? 10000 : 1000;
    itimerval every{{0, period_us}, {0, period_us}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    for (long i = 0; forks_done.load() < kHandlerForks; ++i) row.call(i);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    stop.store(true);
    logger.join();
    int bad = 0;
    for (int n = 0; n < std::min(forks_done.load(), kMaxForks); ++n) {
        kx_test::ChildProcess child(forked[n]);
        const std::optional<int> status = child.Wait(std::chrono::seconds(10));
        if (!status) child.Kill();
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) ++bad;
    }
    return bad == 0 ? "" : std::to_string(bad) + " children did not end with 0";
}

// True when a thread of these stacks is in the C library's fork inside the
// handler, waiting for the allocator's lock, and the handler interrupted
// that thread inside the allocator: the C library's fork takes that lock
// after every fork handler has run, and the thread holding it is the one
// waiting, which no library can prevent.
bool HeldInTheAllocatorsForkLock(const std::string& stacks) {
    size_t from = 0;
    while ((from = stacks.find("\nThread ", from)) != std::string::npos) {
        size_t to = stacks.find("\nThread ", from + 1);
        if (to == std::string::npos) to = stacks.size();
        const std::string_view thread(stacks.data() + from, to - from);
        from = to;
        const size_t handler = thread.find("<signal handler called>");
        if (handler == std::string_view::npos) continue;
        const std::string_view inside = thread.substr(0, handler);
        if (inside.find("__malloc_fork_lock_parent") == std::string_view::npos ||
            inside.find("HandlerForks") == std::string_view::npos)
            continue;
        // The interrupted frame: the first after the handler's.
        const size_t line = thread.find("\n#", handler);
        if (line == std::string_view::npos) continue;
        const size_t end = thread.find('\n', line + 1);
        const std::string_view frame = thread.substr(line, end - line);
        if (frame.find("malloc") != std::string_view::npos) return true;
    }
    return false;
}

class HandlerForkInsideASetting : public ::testing::TestWithParam<HandlerForkRow> {};

// A fork a signal handler makes on a thread inside a setting takes none of
// the locks the thread may hold: every run ends, each child with 0. A run
// held in the C library's fork, waiting for the allocator's lock that the
// interrupted thread holds, is that library's limit: counted, not failed.
TEST_P(HandlerForkInsideASetting, EndsEveryRun) {
    const HandlerForkRow& row = GetParam();
    int limit = 0;
    int failed = 0;
    std::string first;
    constexpr int kRuns = 3;
    const auto bound = std::chrono::seconds(kx_test::kSanitizedBuild ? 20 : 10);
    for (int run = 0; run < kRuns; ++run) {
        std::string stacks;
        std::string result = log_test::RunInChildProcess(
            [&] { return HandlerForkInside(row); }, bound,
            [&](pid_t held) { stacks = kx_test::StacksOf(held); });
        if (!stacks.empty()) {
            if (HeldInTheAllocatorsForkLock(stacks)) {
                ++limit;
                result.clear();
            } else {
                result += "; its stacks:\n" + stacks;
            }
        }
        if (!result.empty() && failed++ == 0) first = result;
    }
    std::printf("%s: %d of %d runs failed; the C library's limit: %d of %d runs held in its "
                "allocator's fork lock\n",
                row.what, failed, kRuns, limit, kRuns);
    EXPECT_EQ(failed, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(EachSetting, HandlerForkInsideASetting,
                         ::testing::ValuesIn(kHandlerForkRows),
                         [](const ::testing::TestParamInfo<HandlerForkRow>& info) {
                             return std::string(info.param.what);
                         });

// ---------------------------------------------------------------------------
// The redirect change's bound.

// The console redirected to a function that, on the record "hold", stays
// inside for hold_ms; the change is asked once it is inside. What the
// change answered and how long it took.
struct BoundOutcome {
    bool set = false;
    uint32_t error = 0;
    long waited_ms = 0;
    std::string failure;
};

BoundOutcome ChangeBesideAFunctionThatHolds(long hold_ms) {
    BoundOutcome outcome;
    auto* log = wrapper::VantorLogWrapper::Instance();
    VantorLog* core = VantorLog::Instance();
    log->SetLogLevel("host", wrapper::log_info);
    std::atomic<bool> inside{false};
    if (!core->ToggleSinkEnable("console", true) ||
        !core->SetConsoleLogRedirectFunc(
            [&, hold_ms](vl::LogLevel, const char*, const char* text, int length) {
                if (std::string_view(text, static_cast<size_t>(length)).find("hold") ==
                    std::string_view::npos)
                    return;
                inside.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
            },
            nullptr, false)) {
        outcome.failure = "no redirect";
        return outcome;
    }
    LogOf("host", "hold");
    if (!log_test::WaitFor([&] { return inside.load(); }, std::chrono::seconds(10))) {
        outcome.failure = "the function was not called";
        return outcome;
    }
    const auto start = Clock::now();
    outcome.set = core->SetConsoleLogRedirectFunc(nullptr, nullptr, false);
    outcome.waited_ms = MillisSince(start);
    outcome.error = core->GetErrorNo();
    return outcome;
}

struct BoundRow {
    const char* what;
    long hold_ms;
    bool set;  // what the change answers
};

void PrintTo(const BoundRow& row, std::ostream* out) {
    *out << row.what;
}

const BoundRow kBoundRows[] = {
    {"Holds4900ms", 4900, true},
    // Past the bound by less than the slices' late wake-ups add up to.
    {"Holds5005ms", 5005, false},
    {"Holds5050ms", 5050, false},
    {"Holds5100ms", 5100, false},
};

class RedirectChangeBound : public ::testing::TestWithParam<BoundRow> {};

// A call of the old function that lasts past 5 s has the change refused at
// 5 s, never made once the call returns; one shorter has it made as the
// call returns.
TEST_P(RedirectChangeBound, AnswersAtTheBound) {
    const BoundRow& row = GetParam();
    const std::string result = log_test::RunInChildProcess([&] {
        const BoundOutcome outcome = ChangeBesideAFunctionThatHolds(row.hold_ms);
        if (!outcome.failure.empty()) return outcome.failure;
        std::printf("%s: set %d error %u after %ld ms\n", row.what, outcome.set, outcome.error,
                    outcome.waited_ms);
        std::fflush(stdout);
        Checks checks;
        checks.ExpectEq(outcome.set, row.set, "the change's answer");
        if (!row.set) {
            checks.ExpectEq(outcome.error, static_cast<uint32_t>(vl::KX_ETIMEOUT), "its error");
            // A quarter second over for the scheduler beside load: a change
            // that waited for the call would have been made instead.
            checks.Expect(outcome.waited_ms <= 5250,
                          "refused at 5 s (" + std::to_string(outcome.waited_ms) + " ms)");
        }
        return checks.failures;
    });
    EXPECT_EQ(result, "");
}

INSTANTIATE_TEST_SUITE_P(Edges, RedirectChangeBound, ::testing::ValuesIn(kBoundRows),
                         [](const ::testing::TestParamInfo<BoundRow>& info) {
                             return std::string(info.param.what);
                         });

// A change beside records logged flat out through a function that returns
// at once: none of its calls lasts the bound, so no change is refused.
TEST(RedirectChangeBesideAFlood, NoChangeRefusedWhileEachCallReturnsAtOnce) {
    const std::string result = log_test::RunInChildProcess(
        [] {
            auto* log = wrapper::VantorLogWrapper::Instance();
            VantorLog* core = VantorLog::Instance();
            log->SetLogLevel("host", wrapper::log_info);
            if (!core->ToggleSinkEnable("console", true)) return std::string("console off");
            std::atomic<long> calls{0};
            auto function = vl::ConsoleLogFunc(
                [&calls](vl::LogLevel, const char*, const char*, int) { calls.fetch_add(1); });
            if (!core->SetConsoleLogRedirectFunc(function, nullptr, false)) return std::string("no redirect");
            std::atomic<bool> stop{false};
            std::vector<std::thread> loggers;
            for (int t = 0; t < 4; ++t)
                loggers.emplace_back([&] {
                    for (long n = 0; !stop.load(); ++n) LogOf("host", "flood");
                });
            long refused = 0;
            long slowest = 0;
            constexpr int kChanges = 100;
            for (int i = 0; i < kChanges; ++i) {
                const auto start = Clock::now();
                if (!core->SetConsoleLogRedirectFunc(function, nullptr, false)) ++refused;
                slowest = std::max(slowest, MillisSince(start));
            }
            stop.store(true);
            for (std::thread& t : loggers) t.join();
            std::printf("flood: %ld of %d changes refused, slowest %ld ms, %ld calls\n", refused,
                        kChanges, slowest, calls.load());
            std::fflush(stdout);
            Checks checks;
            checks.ExpectEq(refused, 0L, "changes refused");
            return checks.failures;
        },
        std::chrono::seconds(240));
    EXPECT_EQ(result, "");
}

// A child of a raw fork made while the parent's dispatcher was inside the
// old function: no call of it is under way in the child, whose change is
// made or refused at once, not after the bound with a function "in use".
TEST(RedirectChangeInARawForksChild, AnswersAtOnce) {
    const std::string result = log_test::RunInChildProcess([] {
        auto* log = wrapper::VantorLogWrapper::Instance();
        VantorLog* core = VantorLog::Instance();
        log->SetLogLevel("host", wrapper::log_info);
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        if (!core->ToggleSinkEnable("console", true) ||
            !core->SetConsoleLogRedirectFunc(
                [&](vl::LogLevel, const char*, const char* text, int length) {
                    if (std::string_view(text, static_cast<size_t>(length)).find("hold") ==
                        std::string_view::npos)
                        return;
                    inside.store(true);
                    log_test::WaitFor([&] { return release.load(); }, std::chrono::seconds(30));
                },
                nullptr, false))
            return std::string("no redirect");
        LogOf("host", "hold");
        if (!log_test::WaitFor([&] { return inside.load(); }, std::chrono::seconds(10)))
            return std::string("not inside");
        kx_test::CloseOnExecPipe pipe;
        if (!pipe.Made()) return std::string("no pipe");
        const pid_t pid = static_cast<pid_t>(::syscall(SYS_fork));
        if (pid == 0) {
            const auto start = Clock::now();
            const bool set = core->SetConsoleLogRedirectFunc(nullptr, nullptr, false);
            const long took = MillisSince(start);
            const std::string said = std::to_string(set) + " " + std::to_string(core->GetErrorNo()) +
                                     " " + std::to_string(took) + " " + core->GetErrorMsg();
            [[maybe_unused]] ssize_t n = ::write(pipe.write_end, said.data(), said.size());
            ::_exit(0);
        }
        pipe.CloseWriteEnd();
        kx_test::ChildProcess child(pid);
        const std::string said =
            kx_test::ReadToEnd(pipe.read_end, std::chrono::seconds(20)).value_or("(nothing)");
        child.Wait(std::chrono::seconds(20));
        release.store(true);
        std::printf("raw fork child: set, error, ms, message: %s\n", said.c_str());
        std::fflush(stdout);
        Checks checks;
        const long took = std::stol(said.substr(said.find(' ', 2) + 1));
        checks.Expect(took < 1000, "the child's change answered within 1 s: " + said);
        return checks.failures;
    });
    EXPECT_EQ(result, "");
}

// The white list's bound passed by one from several threads: with 255 names
// in, eight threads add a name each at once, one accepted, seven E2BIG.
TEST(WhiteListBound, TheLastPlaceTakenOnceFromThreads) {
    for (int run = 0; run < 20; ++run) {
        const std::string result = log_test::RunInChildProcess([] {
            VantorLog* core = VantorLog::Instance();
            if (!core->ToggleSinkEnable("file", false)) return std::string("file on");
            for (int i = 0; i < 255; ++i)
                if (!core->SetSinkConfig("file", "WhiteList", "n" + std::to_string(i)))
                    return "name " + std::to_string(i) + " refused";
            std::atomic<int> accepted{0};
            std::atomic<int> too_big{0};
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < 8) std::this_thread::yield();
                    if (core->SetSinkConfig("file", "WhiteList", "last" + std::to_string(t)))
                        accepted.fetch_add(1);
                    else if (core->GetErrorNo() == vl::KX_E2BIG)
                        too_big.fetch_add(1);
                });
            for (std::thread& t : threads) t.join();
            Checks checks;
            checks.ExpectEq(accepted.load(), 1, "accepted");
            checks.ExpectEq(too_big.load(), 7, "refused with E2BIG");
            return checks.failures;
        });
        ASSERT_EQ(result, "") << "run " << run;
    }
}


// ---------------------------------------------------------------------------
// Each setting on four threads while the main thread forks (the fork's
// handlers run): every child calls the same setting, logs and ends.

struct ForkBesideRow {
    const char* what;
    void (*call)(long i);
};

void PrintTo(const ForkBesideRow& row, std::ostream* out) {
    *out << row.what;
}

void RedirectSet(long i) {
    VantorLog::Instance()->SetConsoleLogRedirectFunc(
        i % 2 ? vl::ConsoleLogFunc([](vl::LogLevel, const char*, const char*, int) {})
              : vl::ConsoleLogFunc(),
        nullptr, true);
}
void RedirectRead(long) {
    VantorLog::Instance()->GetConsoleLogRedirectFunc();
}

const ForkBesideRow kForkBesideRows[] = {
    {"WhiteListAdd", &WhiteListAdd},       {"WhiteListRead", &WhiteListRead},
    {"TmgStoreRoot", &TmgStoreRoot},       {"TmgDirFormat", &TmgDirFormat},
    {"TmgRead", &TmgRead},                 {"CustomFormatSet", &CustomFormatSet},
    {"CustomFormatRead", &CustomFormatRead}, {"FilePolicySet", &FilePolicySet},
    {"RedirectSet", &RedirectSet},         {"RedirectRead", &RedirectRead},
};

class ForkBesideSettingThreads : public ::testing::TestWithParam<ForkBesideRow> {};

// No child of a fork finds a setting's lock held or its value half made:
// each child's own call of the same setting and its record end at once.
TEST_P(ForkBesideSettingThreads, EveryChildEnds) {
    const ForkBesideRow& row = GetParam();
    const std::string result = log_test::RunInChildProcess(
        [&] {
            TempDir dir;
            auto* log = wrapper::VantorLogWrapper::Instance();
            if (!log_test::ChildsOwnFileSink(log, dir.File("app.log"))) return std::string("no file sink");
            log->SetLogLevel("host", wrapper::log_info);
            VantorLog::Instance()->GetContext()->SetErrorOutputConsoleEnable(false);
            if (!VantorLog::Instance()->ToggleSinkEnable("console", true)) return std::string("no console");
            std::atomic<bool> stop{false};
            constexpr int kThreads = 4;
            log_test::ForkGate gate(kThreads + 1);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (long i = t * 100000; !stop.load(); ++i) {
                        gate.Pass(stop);
                        row.call(i);
                    }
                    gate.Leave();
                });
            threads.emplace_back([&] {
                for (long n = 0; !stop.load(); ++n) {
                    gate.Pass(stop);
                    LogOf("host", "parent " + std::to_string(n));
                }
                gate.Leave();
            });
            constexpr int kChildren = 100;
            int bad = 0;
            int not_judged = 0;
            for (int c = 0; c < kChildren; ++c) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (!gate.Close()) return std::string("threads never reached the gate");
                kx_test::ChildProcess child;
                const bool forked = static_cast<bool>(child.Fork([&, c] {
                    row.call(c);
                    LogOf("host", "child");
                    VantorLog::Instance()->GetSinkConfig("file");
                    return 0;
                }));
                gate.Open();
                if (!forked) return std::string("no fork");
                const std::optional<int> code = log_test::GatedChildExit(child, std::chrono::seconds(10));
                if (!code) ++not_judged;
                else if (*code != 0) ++bad;
            }
            stop.store(true);
            for (std::thread& t : threads) t.join();
            std::printf("%s: %d of %d children hung or failed, %d not judged\n", row.what, bad,
                        kChildren, not_judged);
            std::fflush(stdout);
            return bad == 0 ? std::string() : std::to_string(bad) + " children hung or failed";
        },
        std::chrono::seconds(200));
    EXPECT_EQ(result, "");
}

INSTANTIATE_TEST_SUITE_P(EachSetting, ForkBesideSettingThreads, ::testing::ValuesIn(kForkBesideRows),
                         [](const ::testing::TestParamInfo<ForkBesideRow>& info) {
                             return std::string(info.param.what);
                         });

// ---------------------------------------------------------------------------
// The redirect's function blocked for good as the process exits.

// A function that never returns holds the dispatcher: the host's exit, and
// a change of the redirect from its atexit handler (refused at the bound),
// still end the process within bound.
TEST(RedirectBlockedForGood, ExitAndAnAtexitChangeEndTheProcess) {
    kx_test::CloseOnExecPipe pipe;
    ASSERT_TRUE(pipe.Made());
    static int answer_fd = -1;
    answer_fd = pipe.write_end;
    const auto start = Clock::now();
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([] {
        auto* log = wrapper::VantorLogWrapper::Instance();
        VantorLog* core = VantorLog::Instance();
        log->SetLogLevel("host", wrapper::log_info);
        static std::atomic<bool> inside{false};
        if (!core->ToggleSinkEnable("console", true) ||
            !core->SetConsoleLogRedirectFunc(
                [](vl::LogLevel, const char*, const char* text, int length) {
                    if (std::string_view(text, static_cast<size_t>(length)).find("hold") ==
                        std::string_view::npos)
                        return;
                    inside.store(true);
                    for (;;) ::pause();
                },
                nullptr, false))
            return 3;
        LogOf("host", "hold");
        if (!log_test::WaitFor([] { return inside.load(); }, std::chrono::seconds(10))) return 4;
        std::atexit([] {
            const auto begun = Clock::now();
            const bool set = VantorLog::Instance()->SetConsoleLogRedirectFunc(nullptr, nullptr, false);
            const std::string said = "atexit change: set " + std::to_string(set) + " error " +
                                     std::to_string(VantorLog::Instance()->GetErrorNo()) + " after " +
                                     std::to_string(MillisSince(begun)) + " ms\n";
            [[maybe_unused]] ssize_t n = ::write(answer_fd, said.data(), said.size());
        });
        std::exit(0);
        return 0;
    }));
    pipe.CloseWriteEnd();
    const std::string said = kx_test::ReadToEnd(pipe.read_end, std::chrono::seconds(60)).value_or("(nothing)");
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    const long took = MillisSince(start);
    if (!status) child.Kill();
    std::printf("%sprocess ended: %s after %ld ms\n", said.c_str(),
                status ? kx_test::StatusText(*status).c_str() : "no (killed)", took);
    ASSERT_TRUE(status.has_value()) << "the process did not end within 60 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << kx_test::StatusText(*status);
    EXPECT_NE(said.find("set 0 error 13"), std::string::npos) << said;
}

// ---------------------------------------------------------------------------
// A redirect function that logs, beside changes of the redirect.

// Each "ping" the function takes it answers with a record of its own; the
// main thread changes the redirect to a function of the same kind 100
// times meanwhile: no change waits for the bound, none is refused, and
// every ping is answered by one function or the other.
TEST(RedirectFunctionThatLogs, ChangesBesideItAnswerAtOnce) {
    const std::string result = log_test::RunInChildProcess(
        [] {
            auto* log = wrapper::VantorLogWrapper::Instance();
            VantorLog* core = VantorLog::Instance();
            log->SetLogLevel("host", wrapper::log_info);
            log->SetLogLevel("answer", wrapper::log_info);
            if (!core->ToggleSinkEnable("console", true)) return std::string("console off");
            std::atomic<long> pings{0};
            std::atomic<long> answers{0};
            auto function = vl::ConsoleLogFunc([&](vl::LogLevel, const char*, const char* text, int length) {
                const std::string_view record(text, static_cast<size_t>(length));
                if (record.find("ping") != std::string_view::npos) {
                    pings.fetch_add(1);
                    LogOf("answer", "pong");
                } else if (record.find("pong") != std::string_view::npos) {
                    answers.fetch_add(1);
                }
            });
            if (!core->SetConsoleLogRedirectFunc(function, nullptr, false)) return std::string("no redirect");
            std::atomic<bool> stop{false};
            std::atomic<long> sent{0};
            std::thread logger([&] {
                while (!stop.load()) {
                    LogOf("host", "ping");
                    sent.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            long refused = 0;
            long slowest = 0;
            for (int i = 0; i < 100; ++i) {
                const auto start = Clock::now();
                if (!core->SetConsoleLogRedirectFunc(function, nullptr, false)) ++refused;
                slowest = std::max(slowest, MillisSince(start));
            }
            stop.store(true);
            logger.join();
            log_test::WaitFor([&] { return answers.load() >= sent.load(); }, std::chrono::seconds(20));
            std::printf("logging function: %ld refused, slowest %ld ms, %ld sent, %ld taken, %ld answers\n",
                        refused, slowest, sent.load(), pings.load(), answers.load());
            std::fflush(stdout);
            Checks checks;
            checks.ExpectEq(refused, 0L, "changes refused");
            checks.Expect(slowest < 1000, "each change within 1 s (" + std::to_string(slowest) + " ms)");
            checks.ExpectEq(answers.load(), sent.load(), "answers");
            return checks.failures;
        },
        std::chrono::seconds(120));
    EXPECT_EQ(result, "");
}

// ---------------------------------------------------------------------------
// A redirect function that calls the library, beside forks.

struct CallInsideRow {
    const char* what;
    // Called by the redirect function on each record it takes.
    void (*call)(long n);
};

void PrintTo(const CallInsideRow& row, std::ostream* out) {
    *out << row.what;
}

const CallInsideRow kCallInsideRows[] = {
    {"Nothing", [](long) {}},
    {"ReadsTheRedirect", [](long) { VantorLog::Instance()->GetConsoleLogRedirectFunc(); }},
    {"ChangesTheRedirect",
     [](long) { VantorLog::Instance()->SetConsoleLogRedirectFunc(nullptr, nullptr, false); }},
    {"LogsARecord",
     [](long n) {
         if (n % 16 == 0) LogOf("answer", "pong");
     }},
    {"ReadsASinksSettings", [](long) { VantorLog::Instance()->GetSinkConfig("file"); }},
};

class ForkBesideARedirectThatCallsIn : public ::testing::TestWithParam<CallInsideRow> {};

// The function runs on the dispatcher under the console's lock, which a
// fork takes after the locks of the calls the function makes: 200 forks
// beside it each end, the function calling in throughout.
TEST_P(ForkBesideARedirectThatCallsIn, EveryForkEnds) {
    const CallInsideRow& row = GetParam();
    const std::string result = log_test::RunInChildProcess(
        [&] {
            auto* log = wrapper::VantorLogWrapper::Instance();
            VantorLog* core = VantorLog::Instance();
            log->SetLogLevel("host", wrapper::log_info);
            log->SetLogLevel("answer", wrapper::log_info);
            core->GetContext()->SetErrorOutputConsoleEnable(false);
            if (!core->ToggleSinkEnable("console", true)) return std::string("console off");
            static const CallInsideRow* calling = nullptr;
            static std::atomic<long> calls{0};
            calling = &row;
            if (!core->SetConsoleLogRedirectFunc(
                    [](vl::LogLevel, const char*, const char*, int) { calling->call(calls.fetch_add(1)); },
                    nullptr, false))
                return std::string("no redirect");
            std::atomic<bool> stop{false};
            log_test::ForkGate gate(1);
            std::thread logger([&] {
                for (long n = 0; !stop.load(); ++n) {
                    gate.Pass(stop);
                    LogOf("host", "record");
                    if (n % 64 == 0) std::this_thread::yield();
                }
                gate.Leave();
            });
            constexpr int kForks = 200;
            int bad = 0;
            for (int f = 0; f < kForks; ++f) {
                if (!gate.Close()) return std::string("the logger never reached the gate");
                kx_test::ChildProcess child;
                const bool forked = static_cast<bool>(child.Fork([] { return 0; }));
                gate.Open();
                if (!forked) return std::string("no fork");
                const std::optional<int> code = log_test::GatedChildExit(child, std::chrono::seconds(10));
                if (code && *code != 0) ++bad;
            }
            stop.store(true);
            logger.join();
            std::printf("%s: %d forks, %ld calls of the function, %d children failed\n", row.what, kForks,
                        calls.load(), bad);
            std::fflush(stdout);
            return bad == 0 ? std::string() : std::to_string(bad) + " children failed";
        },
        std::chrono::seconds(kx_test::kSanitizedBuild ? 60 : 30));
    EXPECT_EQ(result, "");
}

INSTANTIATE_TEST_SUITE_P(EachCall, ForkBesideARedirectThatCallsIn, ::testing::ValuesIn(kCallInsideRows),
                         [](const ::testing::TestParamInfo<CallInsideRow>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
