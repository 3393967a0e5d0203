// A signal handler's record where its thread holds the library's own state
// mid-change: while the thread gives its store back at its end, and while
// the fork's handlers hold the library's locks on that thread. Each record
// there is refused and counted, never a crash or a wait for good. A payload
// size no record block can hold is refused by its setter. And a known fault:
// a clone(CLONE_VM) child logging beside the thread that made it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <regex>
#include <sstream>
#include <vector>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "core_test_support.h"
#include "counted_allocations.h"
#include "exit_watch.h"
#include "inside_the_library.h"
#include "log_error_no.h"
#include "log_msg.h"
#include "log_report.h"
#include "logger.h"
#include "record_block_pool.h"
#include "runtime_limits.h"
#include "soak.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace wrapper = ::vantor::qvx::vnlog_wrapper;
using log_test::ReadFile;
using log_test::RunInChildProcess;
using log_test::TempDir;
using log_test::WaitFor;

constexpr const char* kModule = "EDGE";

std::atomic<int> handler_records{0};

void HandlerLogs(int) {
    const int saved = errno;
    VNLOG_FMT(kModule, wrapper::log_info, "handler record {}", handler_records.load());
    handler_records.fetch_add(1);
    errno = saved;
}

bool StartLibrary(const std::string& path) {
    auto* log = wrapper::VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, wrapper::log_info);
    return log_test::ChildsOwnFileSink(log, path, 1024);
}

void Flush() { wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__); }

void LogInHandlerOf(int signal) {
    struct sigaction action {};
    action.sa_handler = &HandlerLogs;
    sigaction(signal, &action, nullptr);
}

// Threads that log once and end, each signalled again and again until it
// is gone: a handler's record may land inside the thread's giving back of
// its store.
TEST(HandlerRecordEdges, WhileItsThreadEnds) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            LogInHandlerOf(SIGUSR2);
            const pid_t process = ::getpid();
            for (int round = 0; round < kx_test::SoakRuns(200); ++round) {
                std::atomic<pid_t> tid{0};
                std::thread worker([&tid] {
                    tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
                    VNLOG_FMT(kModule, wrapper::log_info, "worker's record");
                });
                while (tid.load() == 0) sched_yield();
                // Until the thread is gone: its end runs among the signals.
                // Each signal once the one before was handled (or the thread
                // is gone), so that the thread gets its steps done between
                // the handlers rather than behind a flood of them.
                for (int sent = handler_records.load();
                     ::syscall(SYS_tgkill, process, tid.load(), SIGUSR2) == 0;) {
                    ++sent;
                    while (handler_records.load() < sent &&
                           ::syscall(SYS_tgkill, process, tid.load(), 0) == 0)
                        sched_yield();
                }
                worker.join();
            }
            Flush();
            const std::string text = ReadFile(dir.File("a.log"));
            return text.find("worker's record") == std::string::npos ? std::string("no worker's record")
                                                                    : std::string();
        },
        std::chrono::seconds(90));
    EXPECT_EQ(wrong, "");
}

// A thread that forks again and again (with the fork handlers), flooded with
// signals: a handler's record may land while the handlers hold the
// library's locks on that very thread.
TEST(HandlerRecordEdges, WhileItsThreadForks) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            LogInHandlerOf(SIGUSR2);
            std::atomic<bool> done{false};
            int failed = 0;
            std::thread forker([&] {
                for (int i = 0; i < kx_test::SoakRuns(300); ++i) {
                    kx_test::ChildProcess child;
                    if (!child.Fork([] { return 0; }) || child.WaitExit() != 0) ++failed;
                }
                done.store(true);
            });
            const pthread_t handle = forker.native_handle();
            // Paced, so that the thread gets its forks done between the
            // handlers.
            while (!done.load()) {
                pthread_kill(handle, SIGUSR2);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            forker.join();
            VNLOG_FMT(kModule, wrapper::log_info, "after the forks");
            Flush();
            if (failed != 0) return std::to_string(failed) + " children did not end with 0";
            return ReadFile(dir.File("a.log")).find("after the forks") == std::string::npos
                       ? std::string("the record after the forks is missing")
                       : std::string();
        },
        std::chrono::seconds(90));
    EXPECT_EQ(wrong, "");
}

// A thread's failed setting calls, each read back at once, flooded with
// signals whose handler logs: the handler's record, refused inside the call
// or written around it, leaves the thread the call's own error: its failure
// line is always the call's own, and each read is the call's error whole, or
// none where the handler's record came between the call and the read.
std::atomic<long> handler_calls{0};

void HandlerLogsAndCounts(int) {
    const int saved = errno;
    VNLOG_FMT(kModule, wrapper::log_info, "handler record");
    handler_calls.fetch_add(1);
    errno = saved;
}

TEST(HandlerRecordEdges, LeaveTheInterruptedCallsLastError) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            log_test::CapturedFd said(2, dir.File("said.err"));
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            auto* log = wrapper::VantorLogWrapper::Instance();
            const std::string refused_pattern = "[%l][%t][%D][%T][%f:%n][%p][%m]";
            if (log->SetLogPrefixFormat(refused_pattern)) return std::string("pattern taken");
            const uint32_t own_number = log->GetErrorNo();
            const std::string own = log->GetErrorMsg();
            const std::string none = "error: :0 0 [no error] \n";
            if (own_number != ::vantor::vnlog::KX_EINVAL || own.find(" 2 [invalid arguments]") == std::string::npos)
                return "the call's own error: " + std::to_string(own_number) + " | " + own;
            // The dispatcher starts with the first record, out of any handler.
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            struct sigaction action {};
            action.sa_handler = &HandlerLogsAndCounts;
            sigaction(SIGUSR1, &action, nullptr);
            // Calls until this many handler records landed on the thread.
            const long records = kx_test::SoakRuns(2000);
            std::atomic<bool> done{false};
            long calls = 0;
            std::map<std::string, long> other;
            long cleared = 0;
            std::thread setter([&] {
                const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
                for (; handler_calls.load() < records && std::chrono::steady_clock::now() < bound; ++calls) {
                    if (log->SetLogPrefixFormat(refused_pattern)) {
                        ++other["taken"];
                        continue;
                    }
                    const uint32_t number = log->GetErrorNo();
                    const std::string text = log->GetErrorMsg();
                    if (number == own_number && text == own) continue;
                    // A record between the reads, or before them, clears the
                    // error as any record call does.
                    if ((number == 0 || number == own_number) && text == none) {
                        ++cleared;
                        continue;
                    }
                    ++other[std::to_string(number) + " | " + text];
                }
                done.store(true);
            });
            const pthread_t handle = setter.native_handle();
            // Each signal once the handler of the one before has run: as many
            // as the setter takes, none lost to a pending one. The wait spins,
            // for a yield beside busy processes waits out their time slices.
            while (!done.load()) {
                const long before = handler_calls.load();
                pthread_kill(handle, SIGUSR1);
                const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!done.load() && handler_calls.load() == before &&
                       std::chrono::steady_clock::now() < bound) {
                }
            }
            setter.join();
            signal(SIGUSR1, SIG_IGN);
            Flush();
            std::string result;
            for (const auto& [read, count] : other) result += std::to_string(count) + " read " + read + "; ";
            // The failure lines the calls printed, their texts cut at the line end.
            const std::string own_line = own.substr(0, own.size() - 1);
            std::istringstream lines(said.Text());
            long own_lines = 0, mixed_lines = 0;
            std::string first_mixed;
            for (std::string line; std::getline(lines, line);) {
                if (line.find("error: ") == std::string::npos) continue;
                if (line.size() >= own_line.size() && line.compare(line.size() - own_line.size(), own_line.size(), own_line) == 0) {
                    ++own_lines;
                } else if (mixed_lines++ == 0) {
                    first_mixed = line;
                }
            }
            if (mixed_lines != 0)
                result += std::to_string(mixed_lines) + " failure lines not the call's own, the first: " + first_mixed + "; ";
            if (own_lines == 0) result += "no failure line of the calls; ";
            if (handler_calls.load() < records)
                result += "only " + std::to_string(handler_calls.load()) + " handler records in 90 s; ";
            if (!result.empty())
                result += "(" + std::to_string(calls) + " calls, " + std::to_string(cleared) + " read none, " +
                          std::to_string(handler_calls.load()) + " handler records)";
            return result;
        },
        std::chrono::seconds(150));
    EXPECT_EQ(wrong, "");
}

// Each kind of record call, as a signal handler's would make it inside one
// of its thread's calls: one that takes no fork's lock (its record taken),
// and one that does (its record refused). Either leaves the thread's last
// error as the call holds it, where the same record outside any call clears
// or changes it.
TEST(HandlerRecordEdges, RecordsInsideACallKeepItsLastError) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            log_test::CapturedFd said(2, dir.File("said.err"));
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            ::vantor::vnlog::VantorLog::Instance()->SetLogRateLimit("LIMITED", 1, 60000, 0);
            int made = 0;
            struct Case {
                const char* name;
                std::function<void()> record;
            };
            const std::vector<Case> cases = {
                {"a record", [] { wrapper::detail::LogFmt(kModule, VNLOG_MODULE_ID(kModule), wrapper::log_info,
                                                          __FILE__, __LINE__, 0, "taken"); }},
                {"a record of a module not made yet",
                 [&made] {
                     const std::string name = "NEW" + std::to_string(made++);
                     wrapper::detail::LogFmt(name.c_str(), wrapper::detail::get_module_id(name.c_str()),
                                             wrapper::log_err, __FILE__, __LINE__, 0, "new");
                 }},
                {"a level check of a module not made yet",
                 [&made] {
                     const std::string name = "CHECKED" + std::to_string(made++);
                     wrapper::detail::LogLevelEnabled(name.c_str(), wrapper::detail::get_module_id(name.c_str()),
                                                      wrapper::log_err);
                 }},
                {"a printf record its arguments do not match",
                 [] { wrapper::detail::LogPrintf(kModule, VNLOG_MODULE_ID(kModule), wrapper::log_info, __FILE__,
                                                 __LINE__, 0, "%d", "text"); }},
                {"a binary record without data",
                 [] { wrapper::detail::LogBinary(kModule, VNLOG_MODULE_ID(kModule), wrapper::log_info, __FILE__,
                                                 __LINE__, 0, "none", nullptr, 0); }},
                {"a record over its module's rate",
                 [] {
                     for (int i = 0; i < 2; ++i)
                         wrapper::detail::LogFmt("LIMITED", VNLOG_MODULE_ID("LIMITED"), wrapper::log_err,
                                                 __FILE__, __LINE__, 77, "limited");
                 }},
            };
            auto hold = [] {
                ::vantor::vnlog::ResetErrorNo();
                ::vantor::vnlog::SetLastErrorNoWithPos("a/b/held.cpp", 7, ::vantor::vnlog::KX_EPERM);
                ::vantor::vnlog::SetLastErrorMsg("held");
            };
            hold();
            const std::string held = ::vantor::vnlog::GetLastErrorMsg();
            std::string result;
            for (const Case& c : cases) {
                hold();
                c.record();
                if (::vantor::vnlog::GetLastErrorMsg() == held)
                    result += std::string(c.name) + " outside a call leaves the error; ";
                hold();
                {
                    const ::vantor::vnlog::InsideACall inside;
                    c.record();
                }
                if (::vantor::vnlog::GetLastErrorMsg() != held)
                    result += std::string(c.name) + " inside a call: " + ::vantor::vnlog::GetLastErrorMsg();
                hold();
                {
                    const ::vantor::vnlog::InsideTheLibrary inside;
                    c.record();
                }
                if (::vantor::vnlog::GetLastErrorMsg() != held)
                    result += std::string(c.name) + " inside a locking call: " + ::vantor::vnlog::GetLastErrorMsg();
            }
            return result;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(wrong, "");
}

// A handler's record that waits for room in the full queue, on a thread
// that never waited before: the wait's bookkeeping, like the thread's
// store, comes from the library's own pages, not from the allocator whose
// lock the interrupted code may hold.
std::atomic<bool> console_held{false};
std::atomic<int> console_records{0};
long handler_allocations = -1;
void HandlerCountsItsAllocations(int) {
    const int saved = errno;
    log_test::counting_allocations = true;
    log_test::counted_allocations = 0;
    VNLOG_FMT(kModule, wrapper::log_info, "the handler's record");
    log_test::counting_allocations = false;
    // The first one's: a later signal only wakes the thread.
    if (handler_records.fetch_add(1) == 0) handler_allocations = log_test::counted_allocations;
    errno = saved;
}

TEST(HandlerRecordEdges, AFirstWaitForRoomAllocatesNothing) {
    const std::string wrong = RunInChildProcess(
        [] {
            auto* core = ::vantor::vnlog::VantorLog::Instance();
            wrapper::VantorLogWrapper::Instance()->SetLogLevel(kModule, wrapper::log_info);
            // The console holds its records until let go: the queue fills.
            core->SetConsoleLogRedirectFunc(
                [](::vantor::vnlog::LogLevel, const char*, const char*, int) {
                    console_records.fetch_add(1);
                    while (console_held.load()) std::this_thread::yield();
                },
                nullptr, false);
            constexpr uint32_t kLimit = 64;
            if (!core->SetBufferedLogLimit(kLimit)) return std::string("no limit");
            struct sigaction action {};
            action.sa_handler = &HandlerCountsItsAllocations;
            sigaction(SIGUSR2, &action, nullptr);
            // Main's record starts the dispatcher: the thread's first wait is
            // its handler's.
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            if (!WaitFor([] { return console_records.load() >= 1; })) return std::string("no record");
            std::atomic<pid_t> tid{0};
            std::atomic<bool> done{false};
            std::thread waiter([&] {
                VNLOG_FMT(kModule, wrapper::log_info, "the thread's own record");
                tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
                while (!done.load()) ::pause();
            });
            if (!WaitFor([] { return console_records.load() >= 2; })) return std::string("no record");
            console_held.store(true);
            VNLOG_FMT(kModule, wrapper::log_info, "held in the console");
            if (!WaitFor([] { return console_records.load() >= 3; })) return std::string("not held");
            for (uint32_t i = 0; i < kLimit; ++i) VNLOG_FMT(kModule, wrapper::log_info, "filler {}", i);
            if (!WaitFor([&] { return tid.load() != 0; })) return std::string("no thread");
            ::syscall(SYS_tgkill, ::getpid(), tid.load(), SIGUSR2);
            // Let go once the handler's record waits for room.
            const bool waits = WaitFor([&] {
                return log_test::SyscallOf(tid.load()) == SYS_futex && handler_records.load() == 0;
            });
            console_held.store(false);
            const bool handled = WaitFor([] { return handler_records.load() == 1; });
            done.store(true);
            ::syscall(SYS_tgkill, ::getpid(), tid.load(), SIGUSR2);
            waiter.join();
            if (!waits || !handled) return std::string("the handler's record did not wait and return");
            return handler_allocations == 0
                       ? std::string()
                       : std::to_string(handler_allocations) + " allocations in the handler's record";
        },
        std::chrono::seconds(60));
    EXPECT_EQ(wrong, "");
}

// The loss line of records refused inside their thread's own: the records
// are made while the thread is marked inside one, as a signal handler's that
// interrupted it are.
constexpr const char* kRefusedLine = " records made inside a record of their thread's own were lost";

// One record refused as made inside another of its thread's.
void RefusedRecord() {
    if (!::vantor::vnlog::Logger::BeginForkMark()) return;
    VNLOG_FMT(kModule, wrapper::log_info, "refused");
    ::vantor::vnlog::Logger::EndForkMark();
}

// Refusals at some 10 kHz for three seconds, among records that keep the
// dispatcher busy: the loss is told when it starts and then at most once a
// second, every refusal counted once.
TEST(HandlerRecordLosses, AreToldWhenTheyStartAndThenAtMostOnceASecond) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            log_test::CapturedFd said(2, dir.File("said.err"));
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            const auto began = std::chrono::steady_clock::now();
            long refused = 0;
            while (std::chrono::steady_clock::now() - began < std::chrono::seconds(3)) {
                RefusedRecord();
                ++refused;
                VNLOG_FMT(kModule, wrapper::log_info, "written {}", refused);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            Flush();
            const bool all = WaitFor([&] { return log_test::CountsBefore(said.Text(), kRefusedLine) >= refused; });
            const long seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
            const std::string text = said.Text();
            int lines = 0;
            for (size_t at = text.find(kRefusedLine); at != std::string::npos; at = text.find(kRefusedLine, at + 1))
                ++lines;
            std::string result;
            if (!all || log_test::CountsBefore(text, kRefusedLine) != refused)
                result += std::to_string(log_test::CountsBefore(text, kRefusedLine)) + " of " +
                          std::to_string(refused) + " refused records told; ";
            if (lines > 2 + seconds)
                result += std::to_string(lines) + " loss lines in " + std::to_string(seconds) + " s; ";
            return result;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(wrong, "");
}

// Threads whose every record is refused (as after a long jump out of a
// handler, their mark left set) go on logging while the process ends: each
// refusal the library counted is told, whichever way the process ends: by
// its exit, or where a wait of the exit passes its bound (shortened here)
// before the release tells its last.
struct RefusalsEnd {
    const char* what;
    bool bound_passes;
};
constexpr int kRefusedThreads = 8;
TEST(HandlerRecordLosses, AreAllToldBesideThreadsThatGoOnLoggingToTheEnd) {
    for (const RefusalsEnd end :
         {RefusalsEnd{"an exit", false}, RefusalsEnd{"a passed bound", true}}) {
        const int runs = kx_test::SoakRuns(20);
        log_test::SharedRuns<std::atomic<long>> counted(runs);
        ASSERT_NE(counted[0], nullptr);
        TempDir dir;
        int wrong_runs = 0;
        std::string first;
        for (int run = 0; run < runs; ++run) {
            const std::string err = dir.File("run" + std::to_string(run) + ".err");
            std::atomic<long>* refused = counted[run];
            kx_test::ChildProcess child;
            ASSERT_TRUE(child.Fork([&] {
                static log_test::CapturedFd* said = new log_test::CapturedFd(2, err);
                (void)said;
                if (end.bound_passes)
                    ::vantor::vnlog::ExitWatch::StallForTests(::vantor::vnlog::ExitWaitId::kDrain,
                                                              300);
                if (!StartLibrary(dir.File("run" + std::to_string(run) + ".log"))) return 1;
                for (int t = 0; t < kRefusedThreads; ++t)
                    std::thread([refused] {
                        ::vantor::vnlog::Logger::BeginForkMark();
                        // Each refused: false, the thread's last error left
                        // as it was (none).
                        for (;;) {
                            if (!wrapper::detail::LogFmt(kModule, VNLOG_MODULE_ID(kModule),
                                                         wrapper::log_info, __FILE__, __LINE__,
                                                         VNLOG_POS_ID, "refused") &&
                                wrapper::VantorLogWrapper::Instance()->GetErrorNo() ==
                                    ::vantor::vnlog::KX_ENOERROR)
                                refused->fetch_add(1);
                        }
                    }).detach();
                WaitFor([refused] { return refused->load() > 1000; });
                std::exit(0);
            }));
            const std::optional<int> status = child.Wait(std::chrono::seconds(60));
            if (!status) child.Kill();
            const long told = log_test::CountsBefore(ReadFile(err), kRefusedLine);
            if (!status || told < refused->load()) {
                if (wrong_runs++ == 0)
                    first = "run " + std::to_string(run) + ": " + std::to_string(told) + " of " +
                            std::to_string(refused->load()) + " refusals told" +
                            (status ? "" : ", no end within 60 s");
            }
        }
        EXPECT_EQ(wrong_runs, 0) << end.what << ": " << first;
    }
}

// Children forked with the fork handlers while a thread of the parent has
// its records refused: the loss a child tells as its use of the library
// ends is its own (none), not the parent's it copied.
TEST(HandlerRecordLosses, AForkedChildTellsNoneOfItsParents) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            log_test::CapturedFd said(2, dir.File("parent.err"));
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            std::atomic<bool> stop{false};
            std::atomic<long> refused{0};
            std::thread refusing([&] {
                while (!stop.load()) {
                    RefusedRecord();
                    refused.fetch_add(1);
                }
            });
            if (!WaitFor([&] { return refused.load() > 1000; })) return std::string("no refusals");
            constexpr int kChildren = 50;
            long told_by_children = 0;
            int ended_wrong = 0;
            for (int i = 0; i < kChildren; ++i) {
                const std::string err = dir.File("child" + std::to_string(i) + ".err");
                kx_test::ChildProcess child;
                if (!child.Fork([&err] {
                        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                        if (fd < 0 || ::dup2(fd, 2) != 2) return 2;
                        VNLOG_FMT(kModule, wrapper::log_info, "the child's record");
                        // The end of its use of the library, as at its exit,
                        // which would start a thread after a threaded fork.
                        ::vantor::vnlog::VantorLog::Release();
                        return 0;
                    }))
                    return std::string("no child");
                if (kx_test::ExitCode(child.Wait()) != 0) ++ended_wrong;
                told_by_children += log_test::CountsBefore(ReadFile(err), kRefusedLine);
            }
            stop.store(true);
            refusing.join();
            std::string result;
            if (ended_wrong > 0) result += std::to_string(ended_wrong) + " children did not end with 0; ";
            if (told_by_children > 0)
                result += "the children told " + std::to_string(told_by_children) + " refused records; ";
            if (!WaitFor([&] { return log_test::CountsBefore(said.Text(), kRefusedLine) > 0; }))
                result += "the parent told none of its refused records; ";
            return result;
        },
        std::chrono::seconds(120));
    EXPECT_EQ(wrong, "");
}

// A child forked inside a record of its forking thread's (a signal
// handler's fork where the signal landed in one: here the record's mark
// taken by hand, which is the state such a fork finds) does without the fork
// handlers and keeps the mark: its records in that handler are refused.
// None is lost untold: the child tells its own at its end, and none of its
// parent's.
TEST(HandlerRecordLosses, AChildForkedInsideARecordTellsItsOwnAtItsEnd) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            log_test::CapturedFd said(2, dir.File("parent.err"));
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            // The parent's own refusals, which its dispatcher tells.
            for (int i = 0; i < 5; ++i) RefusedRecord();
            constexpr int kChildRecords = 7;
            const std::string err = dir.File("child.err");
            if (!::vantor::vnlog::Logger::BeginForkMark()) return std::string("no mark");
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(2);
                for (int i = 0; i < kChildRecords; ++i)
                    VNLOG_FMT(kModule, wrapper::log_info, "the child's record {}", i);
                // The end of its use of the library, as at its exit, which
                // would start a thread after a threaded fork.
                ::vantor::vnlog::VantorLog::Release();
                ::_exit(0);
            }
            ::vantor::vnlog::Logger::EndForkMark();
            if (pid < 0) return std::string("no child");
            kx_test::ChildProcess child(pid);
            std::string result;
            if (kx_test::ExitCode(child.Wait()) != 0) result += "the child did not end with 0; ";
            Flush();
            const std::string text = ReadFile(dir.File("a.log"));
            long written = 0;
            for (size_t at = text.find("the child's record"); at != std::string::npos;
                 at = text.find("the child's record", at + 1))
                ++written;
            const long told = log_test::CountsBefore(ReadFile(err), kRefusedLine);
            if (written + told != kChildRecords)
                result += std::to_string(written) + " of the child's " + std::to_string(kChildRecords) +
                          " records written and " + std::to_string(told) + " told refused; ";
            if (!WaitFor([&] { return log_test::CountsBefore(said.Text(), kRefusedLine) >= 5; }))
                result += "the parent told not all of its refused records; ";
            return result;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(wrong, "");
}

// A handler's record on an alternate stack (sigaltstack) of the size the
// library's README gives, the kernel's frame of the signal on it too: each
// record is written, the thread's first among them, and none reaches the
// guard page below the stack. The sanitizers' frames are larger.
constexpr size_t kAlternateStack = kx_test::kSanitizedBuild ? 256 * 1024 : 16 * 1024;
constexpr int kAlternateRecords = 200;
std::atomic<int> alternate_records{0};
void HandlerLogsItsFields(int) {
    const int saved = errno;
    const int n = alternate_records.fetch_add(1);
    VNLOG_FMT(kModule, wrapper::log_info, "on the alternate stack {} {} {}", n, -1234567890123LL,
              "and a text of some length, cut nowhere");
    errno = saved;
}

TEST(HandlerRecordEdges, OnAnAlternateStackOfTheSizeTheReadmeGives) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            const long page = ::sysconf(_SC_PAGESIZE);
            std::string result;
            std::thread([&] {
                // A guard page below the stack: an overflow ends the run.
                const size_t size = kAlternateStack + static_cast<size_t>(page);
                char* area = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
                if (area == MAP_FAILED ||
                    ::mprotect(area, static_cast<size_t>(page), PROT_NONE) != 0) {
                    result = "no stack";
                    return;
                }
                stack_t stack{};
                stack.ss_sp = area + page;
                stack.ss_size = kAlternateStack;
                if (::sigaltstack(&stack, nullptr) != 0) {
                    result = "no alternate stack";
                    return;
                }
                struct sigaction action {};
                action.sa_handler = &HandlerLogsItsFields;
                action.sa_flags = SA_ONSTACK;
                sigaction(SIGUSR2, &action, nullptr);
                // The thread's first record is the handler's.
                for (int i = 0; i < kAlternateRecords; ++i) ::raise(SIGUSR2);
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                ::sigaltstack(&off, nullptr);
            }).join();
            if (!result.empty()) return result;
            Flush();
            const std::string text = ReadFile(dir.File("a.log"));
            int written = 0;
            for (size_t at = text.find("on the alternate stack "); at != std::string::npos;
                 at = text.find("on the alternate stack ", at + 1))
                ++written;
            return written == kAlternateRecords
                       ? std::string()
                       : std::to_string(written) + " of " + std::to_string(kAlternateRecords) +
                             " written";
        },
        std::chrono::seconds(60));
    EXPECT_EQ(wrong, "");
}

// What the way out writes once the library is released, where a signal
// handler's fork on the same thread would wait for good on an allocator's
// lock the interrupted code holds: the release's report lines (its last
// loss line among them) and the last error of a call made after the
// release. Each is made without the allocator.
struct WayOutStep {
    const char* what;
    void (*step)();
};

const WayOutStep kWayOutSteps[] = {
    {"a report line of the release",
     [] {
         ::vantor::vnlog::ReportError(__FILE__, __LINE__,
                                      "%llu records made inside a record of their thread's own "
                                      "were lost since the line before, a line of some length",
                                      42ull);
     }},
    {"the last error of a call after the release",
     [] { ::vantor::vnlog::VantorLog::SetReleasedError(); }},
};

TEST(TheWayOut, WritesWithoutTheAllocator) {
    for (const WayOutStep& row : kWayOutSteps) {
        const std::string wrong = RunInChildProcess(
            [row] {
                TempDir dir;
                // Its reports to standard error are the run's own.
                log_test::CapturedFd captured(2, dir.File("err"));
                if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
                row.step();  // what a first use makes once
                log_test::counted_allocations = 0;
                log_test::counting_allocations = true;
                row.step();
                log_test::counting_allocations = false;
                return log_test::counted_allocations == 0
                           ? std::string()
                           : std::to_string(log_test::counted_allocations) + " allocations";
            },
            std::chrono::seconds(60));
        EXPECT_EQ(wrong, "") << row.what;
    }
}

// A payload size is taken only where a record block holds it: past that,
// the setter refuses it and names the bound, and records keep the size
// they had.
TEST(PayloadSize, OnlyASizeABlockHoldsIsTaken) {
    const int64_t most = static_cast<int64_t>(::vantor::vnlog::RecordBlockPool::kMaxBlockSize) - 128 -
                         static_cast<int64_t>(sizeof(::vantor::vnlog::LogMsg));
    struct Case {
        int64_t payload;
        bool taken;
    };
    for (const Case& row : {Case{1 << 20, true}, Case{most, true}, Case{most + 1, false}, Case{64 << 20, false}}) {
        const std::string wrong = RunInChildProcess(
            [row] {
                TempDir dir;
                const bool taken = wrapper::VantorLogWrapper::SetMaxPayloadSize(static_cast<int>(row.payload));
                if (taken != row.taken) return std::string(taken ? "taken" : "refused");
                if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
                VNLOG_FMT(kModule, wrapper::log_info, "small record");
                Flush();
                return ReadFile(dir.File("a.log")).find("small record") == std::string::npos
                           ? std::string("the small record is missing")
                           : std::string();
            },
            std::chrono::seconds(60));
        EXPECT_EQ(wrong, "") << "payload " << row.payload;
    }
}

// Once the library has started, its record blocks are made: a payload size
// they hold is taken (records are cut at it), a larger one is refused with
// its reason, and records keep the size they had.
TEST(PayloadSize, ALargerSizeOnceTheLibraryStartedIsRefusedWithItsReason) {
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "the first record");
            log_test::Checks checks;
            checks.Expect(!wrapper::VantorLogWrapper::SetMaxPayloadSize(4096), "a larger size refused");
            checks.Expect(wrapper::VantorLogWrapper::Instance()->GetErrorMsg().find("at most 1024") !=
                              std::string::npos,
                          "the refusal names the size the blocks hold: " +
                              wrapper::VantorLogWrapper::Instance()->GetErrorMsg());
            VNLOG_FMT(kModule, wrapper::log_info, "long {}", std::string(3000, 'x'));
            checks.Expect(wrapper::VantorLogWrapper::SetMaxPayloadSize(100), "a smaller size taken");
            VNLOG_FMT(kModule, wrapper::log_info, "short {}", std::string(3000, 'y'));
            Flush();
            const std::string text = ReadFile(dir.File("a.log"));
            checks.Expect(text.find(std::string(1000, 'x')) != std::string::npos &&
                              text.find(std::string(1200, 'x')) == std::string::npos,
                          "the record before is cut at the blocks' size");
            checks.Expect(text.find(std::string(90, 'y')) != std::string::npos &&
                              text.find(std::string(110, 'y')) == std::string::npos,
                          "the record after is cut at the smaller size");
            return checks.failures;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(wrong, "");
}

// Known fault: a child of clone(CLONE_VM) without CLONE_THREAD keeps the
// thread-local block of the thread that made it, so the two share one
// record state: a record either makes while the other is inside one is
// refused, counted and told in the loss line. The row counts each side's
// distinct records, fails on a record written twice, on a line that is no
// whole record and on a loss that was not told, and prints what was written;
// none lost in every round means the fault is mended (make this a plain row).
std::atomic<int> clone_ready{0};
std::atomic<int> clone_go{0};
constexpr int kCloneRecords = 20000;
constexpr int kCloneRounds = 5;

int CloneLogs(void* round) {
    clone_ready.store(1);
    while (clone_go.load() == 0) {
    }
    const int of = *static_cast<int*>(round);
    for (int i = 0; i < kCloneRecords; ++i) VNLOG_FMT(kModule, wrapper::log_info, "clone {} {}", of, i);
    return 0;
}

// What a round left in the file: each side's records by number, and the
// lines that are no whole record of this row's.
struct CloneRound {
    std::vector<int> seen[2];  // [0] parent, [1] clone
    int broken = 0;
    std::string first_broken;
};

CloneRound ReadRound(const std::string& text, int round) {
    CloneRound result;
    for (auto& side : result.seen) side.assign(kCloneRecords, 0);
    // One prefix (level, thread, date, time, place, program, module), then
    // the payload of one of the row's records.
    static const std::regex whole(
        R"(^\[[A-Z]\]\[\d+\]\[\d\d-\d\d\]\[\d\d:\d\d:\d\d:\d{3}\]\[[^\[\]]+:\d+\]\[[^\[\]]+\]\[[^\[\]]+\] )"
        R"(((parent|clone) (\d+) (\d+)|main's record|flush marker)$)");
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, match, whole)) {
            if (++result.broken == 1) result.first_broken = line.substr(0, 200);
            continue;
        }
        if (!match[2].matched || std::stoi(match[3].str()) != round) continue;
        const int i = std::stoi(match[4].str());
        if (i < kCloneRecords) ++result.seen[match[2].str() == "clone" ? 1 : 0][static_cast<size_t>(i)];
    }
    return result;
}

// The stack of a clone that shares the memory, mapped once for every round.
struct CloneStack {
    static constexpr size_t kSize = 1 << 20;
    void* base = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ~CloneStack() {
        if (base != MAP_FAILED) ::munmap(base, kSize);
    }
};

// One round: a clone of the memory and this thread log their records of the
// round from the same moment on; "" once the clone ended with 0, or what
// went wrong.
std::string LogBesideAClone(CloneStack& stack, int round) {
    if (stack.base == MAP_FAILED) return "no stack";
    clone_ready.store(0);
    clone_go.store(0);
    const pid_t pid = ::clone(&CloneLogs, static_cast<char*>(stack.base) + CloneStack::kSize,
                              CLONE_VM | SIGCHLD, &round);
    if (pid <= 0) return "no clone";
    kx_test::ChildProcess child(pid);
    while (clone_ready.load() == 0) {
    }
    clone_go.store(1);
    for (int i = 0; i < kCloneRecords; ++i)
        VNLOG_FMT(kModule, wrapper::log_info, "parent {} {}", round, i);
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return "the clone did not end with 0";
    return "";
}

// The records the loss lines on standard error told refused.
long ToldRefused(const std::string& said) {
    return log_test::CountsBefore(said, " records made inside a record of their thread's own were lost");
}

// A clone sharing the memory and its thread log at once, round after round:
// a record refused while the other side is inside one is told in the loss
// lines alone; standard error gets no failure line for it, nor one read
// from a last error the other side changed meanwhile.
TEST(ACloneSharingTheMemory, AndItsThreadLogAtOnceWithoutFailureLines) {
    if (const kx_test::RuntimeLimit* limit =
            kx_test::LimitOfThisTest(kx_test::RuntimeLimitId::kChildSharingTheMemory))
        GTEST_SKIP() << limit->why;
    const std::string wrong = RunInChildProcess(
        [] {
            TempDir dir;
            log_test::CapturedFd said(2, dir.File("said.err"));
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            CloneStack stack;
            for (int round = 0; round < kCloneRounds; ++round) {
                const std::string wrong = LogBesideAClone(stack, round);
                if (!wrong.empty()) return wrong;
            }
            Flush();
            const std::string text = said.Text();
            const size_t at = text.find(" error: ");
            return at == std::string::npos
                       ? std::string()
                       : "a failure line: " + text.substr(at > 60 ? at - 60 : 0, 180);
        },
        std::chrono::seconds(100));
    EXPECT_EQ(wrong, "");
}

TEST(KnownFault, ACloneSharingTheMemoryAndItsThreadLogAtOnce) {
    if (const kx_test::RuntimeLimit* limit =
            kx_test::LimitOfThisTest(kx_test::RuntimeLimitId::kChildSharingTheMemory))
        GTEST_SKIP() << limit->why;
    // Rounds until the two overlapped and lost records: each logs from the
    // same moment on, but a busy machine may run one after the other.
    const std::string outcome = RunInChildProcess(
        [] {
            TempDir dir;
            log_test::CapturedFd said(2, dir.File("said.err"));
            if (!StartLibrary(dir.File("a.log"))) return std::string("no sink");
            VNLOG_FMT(kModule, wrapper::log_info, "main's record");
            CloneStack stack;
            long lost_before = 0;
            for (int round = 0; round < kCloneRounds; ++round) {
                const std::string wrong = LogBesideAClone(stack, round);
                if (!wrong.empty()) return wrong;
                Flush();
                const CloneRound read = ReadRound(ReadFile(dir.File("a.log")), round);
                int written[2] = {0, 0};
                int twice = 0;
                for (int side = 0; side < 2; ++side)
                    for (const int n : read.seen[side]) {
                        written[side] += n > 0 ? 1 : 0;
                        twice += n > 1 ? n - 1 : 0;
                    }
                const long lost = 2L * kCloneRecords - written[0] - written[1];
                // The dispatcher tells the loss between its passes.
                WaitFor([&] { return ToldRefused(said.Text()) - lost_before >= lost; });
                const long told = ToldRefused(said.Text()) - lost_before;
                lost_before += told;
                const std::string counts =
                    std::to_string(written[0]) + " of " + std::to_string(kCloneRecords) + " parent and " +
                    std::to_string(written[1]) + " clone records written in round " + std::to_string(round + 1) +
                    ", " + std::to_string(told) + " told refused";
                if (twice > 0) return std::to_string(twice) + " records written twice; " + counts;
                if (read.broken > 0)
                    return std::to_string(read.broken) + " lines that are no whole record (the first: " +
                           read.first_broken + "); " + counts;
                if (lost > told) return std::to_string(lost - told) + " records lost untold; " + counts;
                if (told > lost) return std::to_string(told - lost) + " told refused beyond those lost; " + counts;
                if (lost > 0) return "known: " + counts;
            }
            return "none lost in " + std::to_string(kCloneRounds) + " rounds";
        },
        std::chrono::seconds(100));
    std::printf("%s\n", outcome.c_str());
    EXPECT_EQ(outcome.rfind("known: ", 0), 0u) << outcome << " (none lost: the fault is mended, make this a plain row)";
}

}  // namespace
