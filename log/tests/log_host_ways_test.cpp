// Every way a host program embeds the library (host_ways.def), each run in
// processes of its own beside two threads that log, and judged against what
// the library promises there. Each row has a case and a judge below: the
// table is expanded into an array of both, so a row without them does not
// link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core_test_support.h"
#include "counted_allocations.h"
#include "exit_probe.h"
#include "exit_watch.h"
#include "leaks_unchecked.h"
#include "log_context.h"
#include "runtime_limits.h"
#include "sink/fork_hooked_sink.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

extern char** environ;

namespace {

using namespace log_test::exit_names;

constexpr const char* kModule = "HST";
constexpr int kCriticalCode = 7;
constexpr int kOtherCode = 3;
constexpr int kLoggers = 2;
constexpr int kMaxRecords = log_test::kThreadSanitizer ? 300 : 2000;
// How long the host's exit handler saves its state.
constexpr auto kHandlerWork = std::chrono::milliseconds(300);
// A child of a run: how long it may take at most to end.
constexpr auto kChildBound = std::chrono::seconds(20);
// A raw-fork child's critical record ends it at once: well below every
// bound of the exit.
constexpr auto kAtOnce = std::chrono::seconds(5);

// Written by a run's processes, read by the test once the run ended.
struct RunShared {
    std::atomic<int> handler_done;
    std::atomic<int> critical_called;
    std::atomic<int> critical_returned;
    std::atomic<int> exit_function_done;
    // The last record of each logging thread whose call said it was taken,
    // plus one.
    std::atomic<int> logged_by[kLoggers];
    // The children a thread of the run forked while the exit's release
    // ran, for the judge to wait for once the run ended (the test reaps
    // what its runs leave).
    std::atomic<int> release_children_made;
    pid_t release_children[2];
    char wrong[2048];
};

using SharedRuns = log_test::SharedRuns<RunShared>;

// What a run's case and judge see.
struct HostRun {
    int index;
    const TempDir* dir;
    RunShared* shared;
    std::string File(const char* suffix) const {
        return dir->File("run" + std::to_string(index) + suffix);
    }
    std::string Log() const { return File(".log"); }
    std::string Err() const { return File(".err"); }
};

// In a run's process: what went wrong, for its judge.
void Wrong(const HostRun& run, const std::string& text) {
    std::snprintf(run.shared->wrong, sizeof(run.shared->wrong), "%s", text.c_str());
}

// The pid as a record's prefix shows it (its last six digits).
std::string PidField(pid_t pid) {
    const std::string text = std::to_string(pid);
    return "[" + (text.size() > 6 ? text.substr(text.size() - 6) : text) + "] ";
}

bool HasRecord(const std::string& text, pid_t pid, const std::string& record) {
    return text.find(PidField(pid) + record + "\n") != std::string::npos;
}

// Threads that log numbered records (kMaxRecords each), then idle to the
// end, taking no signal; returns once each has logged a hundred. Each
// counts its records in shared.
std::atomic<int> logged{0};
void StartLoggers(RunShared* shared) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (int t = 0; t < kLoggers; ++t) {
        std::thread([t, shared] {
            for (int i = 0; i < kMaxRecords; ++i) {
                if (wrapper::detail::LogFmt(kModule, VNLOG_MODULE_ID(kModule), wrapper::log_info,
                                            __FILE__, __LINE__, VNLOG_POS_ID, "rec {} {}", t, i))
                    shared->logged_by[t].store(i + 1);
                logged.fetch_add(1);
            }
            for (;;) ::pause();
        }).detach();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    WaitFor([] { return logged.load() >= 100 * kLoggers; });
}

void LogInfo(const char* text) {
    VNLOG_FMT(kModule, wrapper::log_info, "{}", text);
}

// In a run's process: standard error to the run's file, the library started
// with the file sink at the run's log (the pid first in each prefix) and
// the exit on a critical record armed; false when a step failed.
bool StartTheLibrary(const HostRun& run) {
    auto* log = VantorLogWrapper::Instance();
    if (!log->SetLogPrefixFormat("[%P]")) return false;
    log->SetLogLevel(kModule, wrapper::log_info);
    if (!log_test::ChildsOwnFileSink(log, run.Log(), 16)) return false;
    VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
    StartLoggers(run.shared);
    return true;
}

// The logging threads' records in the run's files against what they
// logged: each written once, none that a call took missing but those the
// sinks told on standard error they lost. A call under way as the library
// is released writes to standard error.
std::string CountedRecords(const HostRun& run) {
    const std::string text = ReadFile(run.Log()) + ReadFile(run.Log() + ".1") + ReadFile(run.Err());
    std::vector<std::vector<int>> seen(kLoggers, std::vector<int>(kMaxRecords, 0));
    for (size_t at = text.find("] rec "); at != std::string::npos;
         at = text.find("] rec ", at + 1)) {
        int t = -1;
        int i = -1;
        if (std::sscanf(text.c_str() + at, "] rec %d %d", &t, &i) != 2 || t < 0 ||
            t >= kLoggers || i < 0 || i >= kMaxRecords)
            return "a record not as logged: " + text.substr(at, 40) + "; ";
        ++seen[static_cast<size_t>(t)][static_cast<size_t>(i)];
    }
    // What the sinks said they lost: "<n> records were lost".
    const long told_lost = log_test::CountsBefore(ReadFile(run.Err()), " records were lost");
    int twice = 0;
    int missing = 0;
    for (int t = 0; t < kLoggers; ++t) {
        const int logged_by = run.shared->logged_by[t].load();
        for (int i = 0; i < kMaxRecords; ++i) {
            const int n = seen[static_cast<size_t>(t)][static_cast<size_t>(i)];
            if (n > 1) twice += n - 1;
            if (n == 0 && i < logged_by) ++missing;
        }
    }
    if (twice == 0 && missing <= told_lost) return "";
    return std::to_string(twice) + " records written more than once, " + std::to_string(missing) +
           " logged and not written (" + std::to_string(told_lost) + " told lost); ";
}

// The judges' common part: "" when the run ended with code, its records
// counted, else what.
std::string EndedWith(const HostRun& run, const std::optional<int>& status, int code) {
    if (!status) return "no end within the bound";
    std::string wrong;
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != code)
        wrong = "ended with " + kx_test::StatusText(*status) + ", not exit code " +
                std::to_string(code) + "; ";
    else
        wrong = CountedRecords(run);
    if (run.shared->wrong[0] != '\0') wrong += run.shared->wrong + std::string("; ");
    const std::string said = ReadFile(run.Err());
    if (said.find("the exit gave up after") != std::string::npos)
        wrong += "a bound passed: " + said.substr(said.find("the exit gave up after"), 200) + "; ";
    return wrong;
}

std::string Written(const HostRun& run, const std::string& record) {
    const std::string text = ReadFile(run.Log()) + ReadFile(run.Log() + ".1");
    return text.find(record + "\n") != std::string::npos ? "" : "not written: " + record + "; ";
}

// ---------------------------------------------------------------------------
// The cases. Each runs in a run's own process and ends it; its judge, in the
// test's process, says what was wrong ("" for nothing). A known fault's
// judge answers "known (a)" or "known (b)" for the forms it knows.

#define HOST_WAY(id, runs, promise)                   \
    [[noreturn]] void Case##id(const HostRun& run);       \
    std::string Judge##id(const HostRun& run, const std::optional<int>& status);
#define HOST_WAY_KNOWN_FAULT(id, runs, promise, fault, accepted) HOST_WAY(id, runs, promise)
#include "host_ways.def"
#undef HOST_WAY
#undef HOST_WAY_KNOWN_FAULT

void CaseLinked(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    LogInfo("the host's record");
    std::exit(0);
}

std::string JudgeLinked(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "the host's record");
}

void CaseLoadedAndClosed(const HostRun& run) {
    const int out = ::open(run.File(".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) != 1 || ::dup2(out, 2) != 2) std::_Exit(1);
    ::execl(HOST_WAYS_LOADER, HOST_WAYS_LOADER, VNLOG_LIBRARY_PATH, nullptr);
    std::_Exit(2);
}

std::string JudgeLoadedAndClosed(const HostRun& run, const std::optional<int>& status) {
    const std::string said = ReadFile(run.File(".out"));
    std::string wrong = EndedWith(run, status, 0);
    for (const char* record : {"loaded-record round 1", "loaded-record round 2"})
        if (said.find(record) == std::string::npos) wrong += std::string("no ") + record + "; ";
    return wrong.empty() ? "" : wrong + "said: " + said.substr(0, 400);
}

constexpr char kChildWaited[] = "the child did not end within 20 s";
constexpr char kChildInSanitizersLock[] =
    "the child waited for good on the address sanitizer's allocator lock, copied held";
constexpr char kChildInThreadSanitizersLock[] =
    "the child waited for good on a lock of the thread sanitizer's runtime, copied held";
constexpr char kChildInAddressRuntimesLock[] =
    "the child waited or spun for good on another lock of the address sanitizer's runtime, copied held";

// What a run says of a child that a lock of a sanitizer's runtime held.
const char* HeldText(const kx_test::RuntimeLimit& runtime) {
    switch (runtime.id) {
        case kx_test::RuntimeLimitId::kAllocatorLockCopiedHeld:
            return kChildInSanitizersLock;
        case kx_test::RuntimeLimitId::kAddressRuntimeLockCopiedHeld:
            return kChildInAddressRuntimesLock;
        default:
            return kChildInThreadSanitizersLock;
    }
}

constexpr char kChildInCLibrarysLock[] =
    "the child waited for good on a lock of the C library's or its loader's";

// A run whose own thread waited for good on a lock of the C library's:
// one it holds itself, where a signal whose handler forks landed.
constexpr char kRunInCLibrarysLock[] =
    "the run waited for good on a lock of the C library's or its loader's";

// A raw-fork child's known fault: the C library's lock copied held.
bool ChildWaitedForGood(const HostRun& run, const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1 &&
           std::strcmp(run.shared->wrong, kChildInCLibrarysLock) == 0;
}

// A child's standard error, a file of the run's (err: ".child.err" or
// ".grandchild.err"), and a record with its pid in the text (flushed:
// with a marker).
void ChildRecord(const HostRun& run, const char* err_suffix, bool flushed) {
    const int err = ::open(run.File(err_suffix).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) != 2) ::_exit(4);
    const std::string text = "child record " + std::to_string(::getpid());
    LogInfo(text.c_str());
    if (flushed) VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
}

// The child's work in a fork-like case: a record with its pid in the text,
// then (critical) a critical record that ends it.
[[noreturn]] void ChildLogs(const HostRun& run, bool critical,
                            const char* err_suffix = ".child.err") {
    ChildRecord(run, err_suffix, true);
    if (critical) VNLOG_FMT(kModule, wrapper::log_critical, "the child's critical record");
    ::_exit(critical ? 99 : 0);
}

// Set by a case whose child ends with exit(): it ends at once too.
bool child_exits_at_once = false;

// Run once the child ended, before the run's end, or null.
void (*after_the_child)() = nullptr;

// Waits for the child pid within kChildBound; one still there then, or one
// that waits on a lock copied held past kAtOnce, is killed and what it
// waits on is the run's wrong. The status, or none.
std::optional<int> WaitForTheChild(const HostRun& run, kx_test::ChildProcess& child, pid_t pid,
                                   pid_t in_proc) {
    std::optional<int> status = child.Wait(kAtOnce);
    pid = in_proc;
    const kx_test::RuntimeLimit* runtime = kx_test::HeldByTheRuntime(pid);
    const bool copied_held = runtime != nullptr || kx_test::WaitsOnCLibraryLock(pid);
    if (!status && !copied_held) status = child.Wait(kChildBound - kAtOnce);
    if (status) return status;
    runtime = kx_test::HeldByTheRuntime(pid);
    const char* why = runtime != nullptr                 ? HeldText(*runtime)
                      : kx_test::WaitsOnCLibraryLock(pid) ? kChildInCLibrarysLock
                                                          : kChildWaited;
    // Where a child stuck elsewhere waits, for its fault's finding.
    const std::string where = why == kChildWaited ? kx_test::WhereItWaits(pid) : "";
    child.Kill();
    Wrong(run, why + std::string(where.empty() ? "" : ": ") + where);
    return std::nullopt;
}

// The pid that /proc knows the main thread's child by (another than the
// one fork gave where this process is in a pid namespace of its own).
pid_t InProc(pid_t child) {
    char self[32] = {};
    if (::readlink("/proc/self", self, sizeof(self) - 1) <= 0) return child;
    const std::string children =
        ReadFile(std::string("/proc/self/task/") + self + "/children");
    const pid_t seen = static_cast<pid_t>(std::atoi(children.c_str()));
    return seen > 0 ? seen : child;
}

// In the run's process: waits for the child made, judges it, and ends the
// run (0 when all was right).
[[noreturn]] void EndAfterTheChild(const HostRun& run, pid_t pid, bool critical) {
    if (pid <= 0) {
        Wrong(run, "no child");
        std::_Exit(1);
    }
    kx_test::ChildProcess child(pid);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<int> status = WaitForTheChild(run, child, pid, InProc(pid));
    const auto took = std::chrono::steady_clock::now() - start;
    if (after_the_child != nullptr) after_the_child();
    if (!status) std::_Exit(1);
    const int expected = critical ? kCriticalCode : 0;
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != expected) {
        // A child that waited on its own child says where that one waited.
        if (run.shared->wrong[0] == '\0')
            Wrong(run, "the child ended with " + kx_test::StatusText(*status));
        std::_Exit(1);
    }
    if ((critical || child_exits_at_once) && took > kAtOnce) {
        Wrong(run, "the child's end took " +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took)
                                          .count()) +
                       " ms");
        std::_Exit(1);
    }
    const std::string text = "child record " + std::to_string(pid);
    const std::string where = ReadFile(run.Log()) + ReadFile(run.Log() + ".1") +
                              ReadFile(run.File(".child.err")) +
                              ReadFile(run.File(".grandchild.err"));
    if (!HasRecord(where, pid, text)) {
        Wrong(run, where.find(text) == std::string::npos
                       ? "the child's record is nowhere"
                       : "the child's record does not carry its pid");
        std::_Exit(1);
    }
    std::exit(0);
}

void CaseForkWithHandlers(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) ChildLogs(run, false);
    EndAfterTheChild(run, pid, false);
}

std::string JudgeForkWithHandlers(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0);
}

// Odd runs end the child with a critical record.
void CaseRawFork(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    const bool critical = run.index % 2 == 1;
    const pid_t pid = static_cast<pid_t>(::syscall(SYS_fork));
    if (pid == 0) ChildLogs(run, critical);
    EndAfterTheChild(run, pid, critical);
}

std::string JudgeRawFork(const HostRun& run, const std::optional<int>& status) {
    return ChildWaitedForGood(run, status) ? "known (a)" : EndedWith(run, status, 0);
}

void CaseCloneWithoutHandlers(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    const bool critical = run.index % 2 == 1;
    const pid_t pid =
        static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (pid == 0) ChildLogs(run, critical);
    EndAfterTheChild(run, pid, critical);
}

std::string JudgeCloneWithoutHandlers(const HostRun& run, const std::optional<int>& status) {
    return ChildWaitedForGood(run, status) ? "known (a)" : EndedWith(run, status, 0);
}

// A child of a raw fork forks with the fork handlers: its child logs and
// ends, and so does it, with exit().
void CaseRawForkChildForks(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    const pid_t pid = static_cast<pid_t>(::syscall(SYS_fork));
    if (pid == 0) {
        LeaksUnchecked();
        ChildRecord(run, ".child.err", true);
        child_exits_at_once = true;
        const pid_t grandchild = ::fork();
        if (grandchild == 0) ChildLogs(run, false, ".grandchild.err");
        EndAfterTheChild(run, grandchild, false);
    }
    child_exits_at_once = true;
    EndAfterTheChild(run, pid, false);
}

std::string JudgeRawForkChildForks(const HostRun& run, const std::optional<int>& status) {
    return ChildWaitedForGood(run, status) ? "known (a)" : EndedWith(run, status, 0);
}

// A child of a raw fork logs without a flush and ends with exit(): at
// once, its record written, no loss of its parent's records told as its.
void CaseRawForkChildExits(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    const pid_t pid = static_cast<pid_t>(::syscall(SYS_fork));
    if (pid == 0) {
        LeaksUnchecked();
        ChildRecord(run, ".child.err", false);
        std::exit(0);
    }
    child_exits_at_once = true;
    EndAfterTheChild(run, pid, false);
}

std::string JudgeRawForkChildExits(const HostRun& run, const std::optional<int>& status) {
    if (ChildWaitedForGood(run, status)) return "known (a)";
    std::string wrong = EndedWith(run, status, 0);
    const std::string said = ReadFile(run.File(".child.err"));
    if (said.find("lost") != std::string::npos || said.find("missed") != std::string::npos)
        wrong += "the child told of losses: " + said.substr(0, 300) + "; ";
    return wrong;
}

// The run's process makes a pid namespace whose pid 1 is the host; the
// host's child, of a raw clone into a pid namespace of its own, is pid 1
// there too. The child logs and ends with exit(): at once, for the
// executor's threads it copied are its parent's.
void CasePidOneChildOfAPidOneHost(const HostRun& run) {
    if (::unshare(CLONE_NEWPID) != 0) {
        Wrong(run, std::string("no pid namespace: ") + std::strerror(errno));
        std::_Exit(1);
    }
    const pid_t host = ::fork();
    if (host == 0) {
        if (::getpid() != 1) {
            Wrong(run, "the host is not pid 1");
            std::_Exit(1);
        }
        // The leak check finds its threads by its pid in a /proc of another
        // pid namespace, where pid 1 is another process: it would scan
        // none of the host's threads.
        LeaksUnchecked();
        if (!StartTheLibrary(run)) std::_Exit(1);
        const pid_t pid = static_cast<pid_t>(
            ::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
        if (pid == 0) {
            if (::getpid() != 1) ::_exit(5);
            LeaksUnchecked();
            ChildRecord(run, ".child.err", false);
            std::exit(0);
        }
        kx_test::ChildProcess child(pid);
        const auto start = std::chrono::steady_clock::now();
        const std::optional<int> status = WaitForTheChild(run, child, pid, InProc(pid));
        const auto took = std::chrono::steady_clock::now() - start;
        if (!status) std::_Exit(1);
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            Wrong(run, "the pid-1 child ended with " + kx_test::StatusText(*status));
            std::_Exit(1);
        }
        if (took > kAtOnce) {
            Wrong(run, "the pid-1 child's end took " +
                           std::to_string(
                               std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                           " ms");
            std::_Exit(1);
        }
        const std::string where = ReadFile(run.Log()) + ReadFile(run.Log() + ".1") +
                                  ReadFile(run.File(".child.err"));
        if (!HasRecord(where, 1, "child record 1")) {
            Wrong(run, "the pid-1 child's record is nowhere");
            std::_Exit(1);
        }
        std::exit(0);
    }
    kx_test::ChildProcess host_process(host);
    const std::optional<int> status = host_process.Wait(std::chrono::seconds(50));
    if (!status) {
        host_process.Kill();
        Wrong(run, "the pid-1 host did not end");
        std::_Exit(1);
    }
    std::_Exit(WIFEXITED(*status) ? WEXITSTATUS(*status) : 1);
}

std::string JudgePidOneChildOfAPidOneHost(const HostRun& run, const std::optional<int>& status) {
    return ChildWaitedForGood(run, status) ? "known (a)" : EndedWith(run, status, 0);
}

// A child sharing the memory, on a stack of its own, with the parent's
// thread-locals: it logs and returns.
int CloneSharingTheMemoryChild(void*) {
    const std::string text = "clone-vm record " + std::to_string(::getpid());
    LogInfo(text.c_str());
    return 0;
}

void CaseCloneSharingTheMemory(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    constexpr size_t kStack = 1 << 20;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) std::_Exit(1);
    const pid_t pid = ::clone(&CloneSharingTheMemoryChild, static_cast<char*>(stack) + kStack,
                              CLONE_VM | SIGCHLD, nullptr);
    if (pid <= 0) {
        Wrong(run, "no clone");
        std::_Exit(1);
    }
    kx_test::ChildProcess child(pid);
    const std::optional<int> status = child.Wait(kChildBound);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        if (!status) child.Kill();
        Wrong(run, "the clone ended with " +
                       (status ? kx_test::StatusText(*status) : std::string("no end")));
        std::_Exit(1);
    }
    VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    const std::string text = "clone-vm record " + std::to_string(pid);
    const std::string written = ReadFile(run.Log()) + ReadFile(run.Log() + ".1");
    if (!HasRecord(written, ::getpid(), text))
        Wrong(run, written.find(text) == std::string::npos
                       ? "the clone's record is not in the file"
                       : "the clone's record does not carry its parent's pid");
    std::exit(0);
}

std::string JudgeCloneSharingTheMemory(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0);
}

// The host closes every descriptor from 3 up, then opens files of its own
// and writes lines into them while the library's threads log on.
constexpr int kHostFiles = 4;
void CaseClosesItsDescriptors(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    const std::vector<std::string> names = {run.File(".host0"), run.File(".host1"),
                                            run.File(".host2"), run.File(".host3")};
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
        for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    int fds[kHostFiles];
    for (int i = 0; i < kHostFiles; ++i) {
        fds[i] = ::open(names[static_cast<size_t>(i)].c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fds[i] < 0) std::_Exit(1);
    }
    for (int round = 0; round < 100; ++round) {
        LogInfo("after the close");
        for (int fd : fds) {
            if (::write(fd, "host line\n", 10) != 10) std::_Exit(1);
        }
    }
    VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    LogInfo("after the flush");
    std::exit(0);
}

std::string JudgeClosesItsDescriptors(const HostRun& run, const std::optional<int>& status) {
    std::string wrong = EndedWith(run, status, 0);
    for (int i = 0; i < kHostFiles; ++i) {
        const std::string text = ReadFile(run.File((".host" + std::to_string(i)).c_str()));
        std::string lines;
        for (int n = 0; n < 100; ++n) lines += "host line\n";
        if (text != lines) wrong += "the host's file " + std::to_string(i) + " holds: " +
                                    text.substr(0, 120) + "; ";
    }
    const std::string said = ReadFile(run.Err());
    const std::string told = "the file was taken away";
    const size_t first = said.find(told);
    if (first == std::string::npos || said.find(told, first + 1) != std::string::npos)
        wrong += "the taking away was not told once: " + said.substr(0, 300) + "; ";
    return wrong;
}

// The parent's records after a child that ran a program.
[[noreturn]] void EndAfterTheProgram(const HostRun& run, pid_t pid) {
    kx_test::ChildProcess child(pid);
    const std::optional<int> status = child.Wait(kChildBound);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        if (!status) child.Kill();
        Wrong(run, "the program ended with " +
                       (status ? kx_test::StatusText(*status) : std::string("no end")));
        std::_Exit(1);
    }
    LogInfo("after the program");
    std::exit(0);
}

void CaseVfork(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        ::execl("/bin/true", "true", nullptr);
        ::_exit(127);
    }
    EndAfterTheProgram(run, pid);
}

std::string JudgeVfork(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "after the program");
}

void CasePosixSpawn(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    pid_t pid = -1;
    char name[] = "true";
    char* argv[] = {name, nullptr};
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) pid = -1;
    EndAfterTheProgram(run, pid);
}

std::string JudgePosixSpawn(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "after the program");
}

RunShared* this_run = nullptr;

void HandlerLogs() {
    LogInfo("from the host's handler");
}

void CaseHandlerMadeBeforeTheStart(const HostRun& run) {
    std::atexit(&HandlerLogs);
    if (!StartTheLibrary(run)) std::_Exit(1);
    std::exit(0);
}

std::string JudgeHandlerMadeBeforeTheStart(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "from the host's handler");
}

void CaseHandlerMadeAfterTheStart(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    std::atexit(&HandlerLogs);
    std::exit(0);
}

std::string JudgeHandlerMadeAfterTheStart(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "from the host's handler");
}

// A thread that logs a critical record once the host's handler lets it go.
std::atomic<bool> critical_go{false};
void StartCriticalThread() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread([] {
        while (!critical_go.load()) std::this_thread::yield();
        this_run->critical_called.store(1);
        VNLOG_FMT(kModule, wrapper::log_critical, "the critical record beside the handler");
        this_run->critical_returned.store(1);
        for (;;) ::pause();
    }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The host's handler saves its state, a critical record logged meanwhile.
void HandlerSaves() {
    critical_go.store(true);
    std::this_thread::sleep_for(kHandlerWork);
    this_run->handler_done.store(1);
}

void CaseHandlerMadeAfterTheStartBesideACriticalRecord(const HostRun& run) {
    this_run = run.shared;
    if (!StartTheLibrary(run)) std::_Exit(1);
    StartCriticalThread();
    std::atexit(&HandlerSaves);
    std::exit(0);  // as a return from main
}

std::string HandlerFinished(const HostRun& run) {
    std::string wrong;
    if (run.shared->handler_done.load() == 0) wrong += "the host's handler was cut short; ";
    if (run.shared->critical_returned.load() == 0) wrong += "the critical record's call did not return; ";
    return wrong;
}

std::string JudgeHandlerMadeAfterTheStartBesideACriticalRecord(const HostRun& run,
                                                               const std::optional<int>& status) {
    return EndedWith(run, status, 0) + HandlerFinished(run) +
           Written(run, "the critical record beside the handler");
}

void CaseHandlerMadeAfterTheStartBesideAnotherThreadsExit(const HostRun& run) {
    this_run = run.shared;
    // Made before the library starts, and never calls it.
    std::atomic<bool> go{false};
    std::thread exiting([&go] {
        while (!go.load()) std::this_thread::yield();
        std::exit(kOtherCode);
    });
    exiting.detach();
    if (!StartTheLibrary(run)) std::_Exit(1);
    StartCriticalThread();
    std::atexit(&HandlerSaves);
    go.store(true);
    for (;;) ::pause();
}

std::string JudgeHandlerMadeAfterTheStartBesideAnotherThreadsExit(
    const HostRun& run, const std::optional<int>& status) {
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == kCriticalCode &&
        run.shared->critical_called.load() != 0)
        return "known (a)";
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == kOtherCode &&
        run.shared->critical_called.load() != 0 && run.shared->critical_returned.load() == 0)
        return "known (b)";
    return EndedWith(run, status, kOtherCode) + HandlerFinished(run);
}

struct LogsWhenDestroyed {
    const char* text;
    ~LogsWhenDestroyed() { LogInfo(text); }
};

void CaseStaticDestructorMadeBeforeTheStart(const HostRun& run) {
    static LogsWhenDestroyed logs{"from the host's destructor"};
    if (!StartTheLibrary(run)) std::_Exit(1);
    std::exit(0);
}

std::string JudgeStaticDestructorMadeBeforeTheStart(const HostRun& run,
                                                    const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "from the host's destructor");
}

void CaseStaticDestructorMadeAfterTheStart(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    static LogsWhenDestroyed logs{"from the host's destructor"};
    std::exit(0);
}

std::string JudgeStaticDestructorMadeAfterTheStart(const HostRun& run,
                                                   const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "from the host's destructor");
}

// The exit function works past the bound main's wait for it had (shortened
// to 100 ms here) before it answers: yes in even runs, no in odd ones. Main logs a
// critical record meanwhile, and ends with 3 once the function said no.
std::atomic<bool> function_runs{false};
bool function_says_yes = false;
void CaseExitFunction(const HostRun& run) {
    this_run = run.shared;
    function_says_yes = run.index % 2 == 0;
    ExitWatch::ShortenForTests(ExitWaitId::kAnotherExitFunction, 100);
    if (!StartTheLibrary(run)) std::_Exit(1);
    VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, [](const char*, const char*) {
        function_runs.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        this_run->exit_function_done.fetch_add(1);
        return function_says_yes;
    });
    std::thread([] {
        VNLOG_FMT(kModule, wrapper::log_critical, "the first critical record");
        for (;;) ::pause();
    }).detach();
    WaitFor([] { return function_runs.load(); });
    VNLOG_FMT(kModule, wrapper::log_critical, "main's critical record");
    std::exit(kOtherCode);
}

std::string JudgeExitFunction(const HostRun& run, const std::optional<int>& status) {
    std::string wrong = EndedWith(run, status, run.index % 2 == 0 ? kCriticalCode : kOtherCode);
    if (run.shared->exit_function_done.load() == 0) wrong += "the exit function was cut off; ";
    return wrong;
}

pthread_key_t logging_key;
void KeyLogs(void*) {
    LogInfo("from the thread's key");
}

void CaseThreadExitDestructor(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    if (pthread_key_create(&logging_key, &KeyLogs) != 0) std::_Exit(1);
    std::thread([] { pthread_setspecific(logging_key, &logging_key); }).join();
    std::exit(0);
}

std::string JudgeThreadExitDestructor(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "from the thread's key");
}

std::atomic<int> handled{0};
// A handler gives the code it interrupted its errno back, as any must.
void SignalLogs(int) {
    const int saved = errno;
    LogInfo("from the signal handler");
    handled.fetch_add(1);
    errno = saved;
}

void CaseSignalHandlerLogs(const HostRun& run) {
    struct sigaction action {};
    action.sa_handler = &SignalLogs;
    sigaction(SIGUSR1, &action, nullptr);
    if (!StartTheLibrary(run)) std::_Exit(1);
    LogInfo("before the signal");
    // To this thread, a host's thread that logs (a signal for the process
    // may land on any thread, the library's among them).
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), SIGUSR1);
    if (!WaitFor([] { return handled.load() == 1; })) Wrong(run, "the handler did not run");
    LogInfo("after the signal");
    std::exit(0);
}

std::string JudgeSignalHandlerLogs(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "from the signal handler") +
           Written(run, "after the signal");
}

// A handler's records on a thread whose first record is one of them, each
// signal landing amid the thread's allocations and conversions of local
// time (whose locks the C library may hold there), the later ones amid the
// thread's own records as well.
constexpr int kHandlerSignals = 20;
std::atomic<int> handler_records{0};
std::atomic<long> busy_thread{0};
void HandlerRecordLogs(int) {
    const int saved = errno;
    VNLOG_FMT(kModule, wrapper::log_info, "handler record {}", handler_records.load());
    handler_records.fetch_add(1);
    errno = saved;
}

void CaseSignalHandlerFirstRecord(const HostRun& run) {
    struct sigaction action {};
    action.sa_handler = &HandlerRecordLogs;
    sigaction(SIGUSR2, &action, nullptr);
    if (!StartTheLibrary(run)) std::_Exit(1);
    std::thread([] {
        busy_thread.store(::syscall(SYS_gettid));
        int own_records = 0;
        for (unsigned i = 0;; ++i) {
            void* block = std::malloc(16 + i % 4000);
            const time_t at = static_cast<time_t>(i) * 3600;
            struct tm converted {};
            ::localtime_r(&at, &converted);
            std::free(block);
            // A few thousand: the run's file stays small however long it takes.
            if (handler_records.load(std::memory_order_relaxed) > 0 && i % 8 == 0 &&
                own_records < kMaxRecords) {
                VNLOG_FMT(kModule, wrapper::log_info, "busy {}", i);
                ++own_records;
            }
        }
    }).detach();
    if (!WaitFor([] { return busy_thread.load() != 0; })) std::_Exit(1);
    for (int k = 0; k < kHandlerSignals; ++k) {
        ::syscall(SYS_tgkill, ::getpid(), busy_thread.load(), SIGUSR2);
        if (!WaitFor([k] { return handler_records.load() > k; }, std::chrono::seconds(10))) {
            Wrong(run, "the handler's record " + std::to_string(k) + " did not return");
            std::_Exit(1);
        }
    }
    std::exit(0);
}

std::string JudgeSignalHandlerFirstRecord(const HostRun& run, const std::optional<int>& status) {
    std::string wrong = EndedWith(run, status, 0);
    const std::string text = ReadFile(run.Log()) + ReadFile(run.Log() + ".1");
    int written = 0;
    for (int k = 0; k < kHandlerSignals; ++k)
        if (text.find("handler record " + std::to_string(k) + "\n") != std::string::npos) ++written;
    // Refused where the signal landed inside one of the thread's own records.
    const std::string said = ReadFile(run.Err());
    const long refused =
        log_test::CountsBefore(said, " records made inside a record of their thread's own were lost");
    // Told by the dispatcher alone: the call's own report of a failure
    // allocates, in the handler.
    if (said.find("resource is busy") != std::string::npos)
        wrong += "a refused record was reported from its handler; ";
    if (written + refused != kHandlerSignals)
        wrong += std::to_string(written) + " handler records written and " +
                 std::to_string(refused) + " told refused of " + std::to_string(kHandlerSignals) +
                 "; ";
    return wrong;
}

// A handler of a process-directed signal that forks, on threads that log:
// the signal lands anywhere, inside a thread's own record among the places.
// Each child ends at once; the parent's records go on.
constexpr int kForkingLoggers = 4;
constexpr int kHandlerChildren = 100;
constexpr int kForkingLoggerRecords = 50000;
std::atomic<int> handler_forks_taken{0};
std::atomic<int> handler_forks_done{0};
pid_t handler_children[kHandlerChildren];
std::atomic<bool> forking_loggers_stop{false};
// A child whose fork handlers allocated: inside the signal handler.
constexpr int kAllocatedInTheHandler = 3;
// The child's handlers, from this one (registered before the library's) to
// the fork's return, are counted.
void CountTheChildsHandlers() {
    log_test::counted_allocations = 0;
    log_test::counting_allocations = true;
}
void HandlerForks(int) {
    const int saved = errno;
    const int n = handler_forks_taken.fetch_add(1);
    if (n < kHandlerChildren) {
        const pid_t pid = ::fork();
        // The system call itself: the address sanitizer's handling of a
        // function that never returns (_exit) prints a warning in such a
        // child under a lock of its runtime that another thread may hold.
        if (pid == 0)
            ::syscall(SYS_exit_group, log_test::counted_allocations == 0 ? 0 : kAllocatedInTheHandler);
        handler_children[n] = pid;
        handler_forks_done.fetch_add(1);
    }
    errno = saved;
}

// Setting calls the main thread makes with the signal let in, while the
// handler forks: a fork that lands in an allocation of the call's (its
// formatters are made with the C library's allocator) waits for good for
// the allocator's lock its own thread holds. None under a sanitizer, whose
// allocator, far slower, is where most such signals land: 4 of 20 runs
// waited so, each for the whole bound of a run.
constexpr int kForkingSettingCalls = kx_test::kSanitizedBuild ? 0 : 100;

[[noreturn]] void HandlerForksBeside(const HostRun& run, bool net_sink, bool sets_the_prefix = false) {
    struct sigaction action {};
    action.sa_handler = &HandlerForks;
    sigaction(SIGALRM, &action, nullptr);
    ::pthread_atfork(nullptr, nullptr, &CountTheChildsHandlers);
    if (!StartTheLibrary(run)) std::_Exit(1);
    if (net_sink && !VantorLogWrapper::Instance()->ToggleSinkEnable("net", true)) {
        Wrong(run, "the net sink did not start");
        std::_Exit(1);
    }
    std::vector<std::thread> loggers;
    for (int t = 0; t < kForkingLoggers; ++t)
        loggers.emplace_back([t] {
            // A few MiB at most: the run's file keeps every record of the
            // threads that CountedRecords looks for.
            for (int i = 0; !forking_loggers_stop.load(); ++i) {
                if (i < kForkingLoggerRecords)
                    VNLOG_FMT(kModule, wrapper::log_info, "f {} {}", t, i);
                else
                    sched_yield();
            }
        });
    // Taken by the logging threads alone.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    itimerval every{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    for (int i = 0; sets_the_prefix && i < kForkingSettingCalls; ++i) {
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        VantorLogWrapper::Instance()->SetLogPrefixFormat(i % 2 == 0 ? "[%P][%l]" : "[%P]");
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    }
    const bool all = WaitFor([] { return handler_forks_done.load() >= kHandlerChildren; });
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    forking_loggers_stop.store(true);
    for (std::thread& logger : loggers) logger.join();
    if (!all) {
        Wrong(run, std::to_string(handler_forks_done.load()) + " of " +
                       std::to_string(kHandlerChildren) + " forks in the handler returned");
        std::_Exit(1);
    }
    for (const pid_t pid : handler_children) {
        kx_test::ChildProcess child(pid);
        const std::optional<int> status = child.Wait(kChildBound);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            Wrong(run, "a handler's child ended with " +
                           (status ? kx_test::StatusText(*status) : std::string("no end")) +
                           " (" + std::to_string(kAllocatedInTheHandler) +
                           ": its fork handlers allocated)");
            std::_Exit(1);
        }
    }
    LogInfo("after the handler's forks");
    std::exit(0);
}

void CaseSignalHandlerForks(const HostRun& run) {
    HandlerForksBeside(run, false, true);
}

std::string JudgeSignalHandlerForks(const HostRun& run, const std::optional<int>& status) {
    if (!status && std::strcmp(run.shared->wrong, kRunInCLibrarysLock) == 0) return "known (a)";
    return EndedWith(run, status, 0) + Written(run, "after the handler's forks");
}

void CaseSignalHandlerForksBesideTheNetSink(const HostRun& run) {
    HandlerForksBeside(run, true);
}

std::string JudgeSignalHandlerForksBesideTheNetSink(const HostRun& run, const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "after the handler's forks");
}

// A handler that logs and forks on the main thread while its exit releases
// the library: the signal may land where the release holds a sink's lock,
// or where it reports, and its records inside the exit's own calls are
// refused and told by the release. It forks only while the release is under
// way: elsewhere in the exit the signal lands in the C library's own flush
// of its streams, whose lock a fork then waits for on the thread that holds
// it. Each child ends at once; the handler reaps those that ended and forks
// kExitForks times at most, so that a run holds a few processes whatever the
// tree's speed (the run's reaper takes those left at the exit's end).
constexpr int kExitForks = 100;
std::atomic<int> exit_forks{0};
// Whether the handler's fork is due as the signal lands, the case's own.
bool (*fork_due)() = nullptr;
// Whether the handler logs before it forks, the case's own.
bool handler_logs = false;
void ForksAndEnds(int) {
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (handler_logs) VNLOG_FMT(kModule, wrapper::log_info, "the handler's record");
    if (fork_due() && exit_forks.fetch_add(1) < kExitForks && ::fork() == 0) ::syscall(SYS_exit_group, 0);
    errno = saved;
}

// SIGALRM forks from its handler whenever due says.
void AlarmForksWhen(bool (*due)()) {
    fork_due = due;
    struct sigaction action {};
    action.sa_handler = &ForksAndEnds;
    sigaction(SIGALRM, &action, nullptr);
}

void CaseSignalHandlerForksDuringTheExit(const HostRun& run) {
    AlarmForksWhen([] { return VantorLog::Released() && vantor::vnlog::VantorLogInit::ReleaseNotEnded(); });
    handler_logs = true;
    // Taken by the main thread alone: the loggers start with it blocked.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    if (!StartTheLibrary(run)) std::_Exit(1);
    // The loggers go on through the exit, so that the sinks hold records to
    // write and sync as they close.
    static std::atomic<int> made{0};
    for (int t = 0; t < kForkingLoggers; ++t)
        std::thread([t] {
            for (int i = 0;; ++i) {
                if (i < kForkingLoggerRecords) {
                    VNLOG_FMT(kModule, wrapper::log_info, "f {} {}", t, i);
                    made.fetch_add(1);
                } else {
                    sched_yield();
                }
            }
        }).detach();
    WaitFor([] { return made.load() >= 4000; });
    LogInfo("the exit begins");
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    itimerval every{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    // Records of main's own, inside which the handler's are refused: the
    // release tells those of its last second.
    for (int i = 0; i < 2000; ++i) VNLOG_FMT(kModule, wrapper::log_info, "main's record {}", i);
    std::exit(0);
}

std::string JudgeSignalHandlerForksDuringTheExit(const HostRun& run, const std::optional<int>& status) {
    if (!status && std::strcmp(run.shared->wrong, kRunInCLibrarysLock) == 0) return "known (a)";
    // The same hold, ended by the exit's own bound before the test's.
    if (status && ReadFile(run.Err()).find("waiting for a sink to switch off") != std::string::npos)
        return "known (b)";
    return EndedWith(run, status, 0) + Written(run, "the exit begins");
}

// A child forked with the fork handlers writes its records itself, under
// the sinks' locks; its handler forks meanwhile, at most kExitForks times,
// each grandchild ending at once, reaped as it goes.
std::atomic<bool> child_forks_armed{false};

void CaseSignalHandlerForksInAChildThatLogs(const HostRun& run) {
    AlarmForksWhen([] { return child_forks_armed.load(); });
    if (!StartTheLibrary(run)) std::_Exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A timer is not inherited: the child's own signals, on its one thread.
        child_forks_armed.store(true);
        itimerval every{{0, 200}, {0, 200}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        for (int i = 0; i < 3000; ++i) VNLOG_FMT(kModule, wrapper::log_info, "child {}", i);
        child_forks_armed.store(false);
        ::_exit(0);
    }
    if (pid < 0) std::_Exit(1);
    kx_test::ChildProcess child(pid);
    // The child has one thread, the one its signals land on.
    const std::optional<int> status = WaitForTheChild(run, child, pid, pid);
    if (!status) std::_Exit(1);
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        Wrong(run, "the child ended with " + kx_test::StatusText(*status));
        std::_Exit(1);
    }
    LogInfo("after the child");
    std::exit(0);
}

std::string JudgeSignalHandlerForksInAChildThatLogs(const HostRun& run, const std::optional<int>& status) {
    return ChildWaitedForGood(run, status) ? "known (a)"
                                           : EndedWith(run, status, 0) + Written(run, "after the child");
}

// Another thread forks, with the fork handlers, while main's exit releases
// the library; each child ends by exit() at once. Judged once the run has
// ended: no child waits for the release its parent's thread ran.
void CaseAThreadForksDuringTheRelease(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    RunShared* shared = run.shared;
    std::thread([shared] {
        while (!(VantorLog::Released() && vantor::vnlog::VantorLogInit::ReleaseNotEnded())) sched_yield();
        for (pid_t& child : shared->release_children) {
            child = ::fork();
            if (child == 0) {
                LeaksUnchecked();
                std::exit(0);
            }
            shared->release_children_made.fetch_add(1);
        }
    }).detach();
    LogInfo("the exit begins");
    std::exit(0);
}

std::string JudgeAThreadForksDuringTheRelease(const HostRun& run, const std::optional<int>& status) {
    std::string wrong = EndedWith(run, status, 0) + Written(run, "the exit begins");
    const int made = std::min(run.shared->release_children_made.load(), 2);
    bool c_library = false;
    for (int i = 0; i < made; ++i) {
        const pid_t pid = run.shared->release_children[i];
        if (pid <= 0) continue;
        kx_test::ChildProcess child(pid);
        std::optional<int> ended = child.Wait(kAtOnce);
        const bool copied_held = !ended && child.Started() && kx_test::WaitsOnCLibraryLock(pid, pid);
        if (!ended && child.Started() && !copied_held) ended = child.Wait(kChildBound - kAtOnce);
        if (ended || !child.Started()) continue;
        if (const kx_test::RuntimeLimit* runtime = kx_test::HeldByTheRuntime(pid)) {
            Wrong(run, HeldText(*runtime));
        } else if (copied_held) {
            c_library = true;
        } else {
            wrong += "a child forked during the release did not end within 20 s: " + kx_test::WhereItWaits(pid) + "; ";
        }
        child.Kill();
    }
    return wrong.empty() && c_library ? "known (a)" : wrong;
}

// A handler that leaves a record of its thread by a long jump: the record
// waits for the sinks (unbuffered, its console held), the handler jumps out
// of it. The thread's later records are refused and told, the loss line
// naming the jump; the other threads' records go on.
constexpr int kAfterTheJump = 10;
sigjmp_buf jump_back;
std::atomic<bool> console_holds{false};
std::atomic<bool> console_let_go{false};
void JumpsOut(int) {
    siglongjmp(jump_back, 1);
}

void CaseSignalHandlerJumpsOut(const HostRun& run) {
    // The jump leaves the record's frames without their destructors.
    LeaksUnchecked();
    struct sigaction action {};
    action.sa_handler = &JumpsOut;
    sigaction(SIGUSR1, &action, nullptr);
    if (!StartTheLibrary(run)) std::_Exit(1);
    auto* log = VantorLogWrapper::Instance();
    VantorLog::Instance()->SetConsoleLogRedirectFunc(
        [](vantor::vnlog::LogLevel, const char*, const char* text, int length) {
            if (std::string(text, static_cast<size_t>(length)).find("the interrupted record") ==
                std::string::npos)
                return;
            console_holds.store(true);
            while (!console_let_go.load()) std::this_thread::yield();
        },
        nullptr, false);
    if (!log->ToggleSinkEnable("console", true)) std::_Exit(1);
    log->SetUnbufferedLevel(wrapper::log_warn);
    const pid_t main_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> jumped{false};
    std::thread jumper([&] {
        // Once main waits inside its record for the sinks.
        if (WaitFor([&] { return console_holds.load() && log_test::SyscallOf(main_thread) == SYS_futex; }))
            ::syscall(SYS_tgkill, ::getpid(), main_thread, SIGUSR1);
        WaitFor([&] { return jumped.load(); });
        console_let_go.store(true);
    });
    if (sigsetjmp(jump_back, 1) == 0) {
        VNLOG_FMT(kModule, wrapper::log_warn, "the interrupted record");
        Wrong(run, "the record returned: no jump");
        std::_Exit(1);
    }
    jumped.store(true);
    jumper.join();
    for (int i = 0; i < kAfterTheJump; ++i) LogInfo("after the jump");
    std::thread([] {
        LogInfo("another thread's record after the jump");
        VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    }).join();
    const std::string line = " records made inside a record of their thread's own were lost";
    if (!WaitFor([&] { return log_test::CountsBefore(ReadFile(run.Err()), line) >= kAfterTheJump; }))
        Wrong(run, "the refused records were not told");
    std::exit(0);
}

std::string JudgeSignalHandlerJumpsOut(const HostRun& run, const std::optional<int>& status) {
    std::string wrong = EndedWith(run, status, 0) + Written(run, "another thread's record after the jump") +
                        Written(run, "the interrupted record");
    const std::string text = ReadFile(run.Log()) + ReadFile(run.Log() + ".1");
    if (text.find("] after the jump\n") != std::string::npos)
        wrong += "a record after the jump was written; ";
    const std::string said = ReadFile(run.Err());
    if (said.find("long jump") == std::string::npos) wrong += "the loss line does not name the jump; ";
    return wrong;
}

// Threads whose first record of each module of a run of them makes its
// logger, while the handler of a 200 us timer logs the module its thread is
// making: a handler's record that lands while its thread makes that logger
// (holding the module table's lock) is refused and counted, never waits for
// the lock its own thread holds. Each thread's own records are written.
constexpr int kMakingThreads = 4;
constexpr int kModulesAThread = 40;
char making_names[kMakingThreads][kModulesAThread][16];
thread_local std::atomic<const char*> module_being_made{nullptr};
void LogsTheModuleBeingMade(int) {
    const int saved = errno;
    if (const char* name = module_being_made.load(std::memory_order_relaxed))
        wrapper::detail::LogFmt(name, wrapper::detail::get_module_id(name), wrapper::log_info,
                                __FILE__, __LINE__, VNLOG_POS_ID, "handler's record");
    errno = saved;
}

void CaseSignalHandlerLogsTheModuleItsThreadMakes(const HostRun& run) {
    // Taken by the making threads alone: main and the loggers block it.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    if (!StartTheLibrary(run)) std::_Exit(1);
    struct sigaction action {};
    action.sa_handler = &LogsTheModuleBeingMade;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    for (int t = 0; t < kMakingThreads; ++t)
        for (int m = 0; m < kModulesAThread; ++m)
            std::snprintf(making_names[t][m], sizeof(making_names[t][m]), "MK%d_%d", t, m);
    itimerval every{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    std::vector<std::thread> makers;
    for (int t = 0; t < kMakingThreads; ++t)
        makers.emplace_back([t, alarm] {
            pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
            for (int m = 0; m < kModulesAThread; ++m) {
                const char* name = making_names[t][m];
                module_being_made.store(name, std::memory_order_relaxed);
                wrapper::detail::LogFmt(name, wrapper::detail::get_module_id(name),
                                        wrapper::log_info, __FILE__, __LINE__, VNLOG_POS_ID,
                                        "made {} {}", t, m);
            }
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        });
    for (std::thread& maker : makers) maker.join();
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    LogInfo("after the modules");
    std::exit(0);
}

std::string JudgeSignalHandlerLogsTheModuleItsThreadMakes(const HostRun& run,
                                                          const std::optional<int>& status) {
    std::string wrong = EndedWith(run, status, 0) + Written(run, "after the modules");
    if (!status) return wrong;
    const std::string text = ReadFile(run.Log()) + ReadFile(run.Log() + ".1");
    int missing = 0;
    for (int t = 0; t < kMakingThreads; ++t)
        for (int m = 0; m < kModulesAThread; ++m)
            if (text.find("] made " + std::to_string(t) + " " + std::to_string(m) + "\n") ==
                std::string::npos)
                ++missing;
    if (missing > 0)
        wrong += std::to_string(missing) + " of the making threads' records not written; ";
    return wrong;
}

// Threads that make and retire formatters while main forks: modules made
// anew (each a logger and its formatter), the prefix set again and again,
// and a plug-in sink switched off and on, its switch-off holding its own
// lock a while. Each child logs from two threads of its own, sends a flush
// marker, which renders its prefix anew with the child's pid, and ends with
// exit(0): every list it walks without a lock is whole, a push the fork cut
// included.
constexpr int kFormatterChildren = 5;
constexpr int kFormatterChildRecords = 50;
std::atomic<bool> formatters_stop{false};
std::atomic<int> formatter_forks{0};
// The new modules' records around each fork, no more: a loaded machine's
// run lasts long, and a flood of them rotated the loggers' early records
// out of the run's two files (4 of 200 runs at a load of 2 a processor).
constexpr int kModuleRecordsAFork = 2000;

void HoldsItsLock() {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void CaseForkBesideFormattersMadeAndRetired(const HostRun& run) {
    if (!StartTheLibrary(run)) std::_Exit(1);
    static ContractPluginHost host;
    host.under_own_lock = &HoldsItsLock;
    const std::string plugin = log_test::ContractSinkOn(host, *run.dir);
    if (!plugin.empty()) {
        Wrong(run, plugin);
        std::_Exit(1);
    }
    auto* log = VantorLogWrapper::Instance();
    std::vector<std::thread> changers;
    changers.emplace_back([log] {
        for (bool on = false; !formatters_stop.load(); on = !on)
            log->ToggleSinkEnable("appending", on);
    });
    changers.emplace_back([log] {
        char name[32];
        for (int i = 0; !formatters_stop.load(); ++i) {
            while (i >= (formatter_forks.load() + 1) * kModuleRecordsAFork && !formatters_stop.load())
                std::this_thread::yield();
            // Within the module table's limit (256 with the default and the
            // run's own), so that no refusal floods the error output.
            std::snprintf(name, sizeof(name), "NEW%d", i % 200);
            log->SetLogLevel(name, wrapper::log_info);
            wrapper::detail::LogFmt(name, wrapper::detail::get_module_id(name), wrapper::log_info,
                                    __FILE__, __LINE__, VNLOG_POS_ID, "new module {}", i);
        }
    });
    changers.emplace_back([log] {
        for (int i = 0; !formatters_stop.load(); ++i)
            log->SetLogPrefixFormat(i % 2 == 0 ? "[%P]" : "[%P][%l]");
    });
    std::string wrong;
    bool held = false;
    for (int c = 0; c < kFormatterChildren && wrong.empty(); ++c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        formatter_forks.fetch_add(1);
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::thread loggers[2];
            for (int t = 0; t < 2; ++t)
                loggers[t] = std::thread([t] {
                    for (int i = 0; i < kFormatterChildRecords; ++i)
                        VNLOG_FMT(kModule, wrapper::log_info, "child {} {}", t, i);
                });
            for (std::thread& logger : loggers) logger.join();
            VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
            LeaksUnchecked();
            std::exit(0);
        }
        if (pid < 0) {
            wrong = "fork failed";
            break;
        }
        // A child that does not end is the run's wrong, said by the wait (a
        // sanitizer's lock copied held told apart from the library's).
        kx_test::ChildProcess child(pid);
        const std::optional<int> status = WaitForTheChild(run, child, pid, pid);
        if (!status) {
            held = true;
            break;
        }
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            wrong = "child " + std::to_string(c) + " ended with " + kx_test::StatusText(*status);
        }
    }
    formatters_stop.store(true);
    for (std::thread& changer : changers) changer.join();
    if (held) std::_Exit(1);
    if (!wrong.empty()) {
        Wrong(run, wrong);
        std::_Exit(1);
    }
    LogInfo("after the children");
    std::exit(0);
}

std::string JudgeForkBesideFormattersMadeAndRetired(const HostRun& run,
                                                    const std::optional<int>& status) {
    return EndedWith(run, status, 0) + Written(run, "after the children");
}

// A host's fork handlers, each logging a record, registered before the
// library's first call: the library's are registered after them, so that
// the host's prepare handler runs after the library's has taken its locks,
// and its parent and child handlers before the library's let go of them.
// Each child ends with exit(0), which tells its refused record.
constexpr int kHostForks = 5;
void HostPrepareLogs() {
    LogInfo("the host's prepare handler");
}
void HostParentLogs() {
    LogInfo("the host's parent handler");
}
void HostChildLogs() {
    LogInfo("the host's child handler");
}

void CaseHostForkHandlersThatLog(const HostRun& run) {
    ::pthread_atfork(&HostPrepareLogs, &HostParentLogs, &HostChildLogs);
    if (!StartTheLibrary(run)) std::_Exit(1);
    for (int f = 0; f < kHostForks; ++f) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            LeaksUnchecked();
            std::exit(0);
        }
        if (pid < 0) std::_Exit(1);
        kx_test::ChildProcess child(pid);
        const std::optional<int> status = WaitForTheChild(run, child, pid, pid);
        if (!status) std::_Exit(1);
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            Wrong(run, "child " + std::to_string(f) + " ended with " + kx_test::StatusText(*status));
            std::_Exit(1);
        }
    }
    LogInfo("after the forks");
    std::exit(0);
}

std::string JudgeHostForkHandlersThatLog(const HostRun& run, const std::optional<int>& status) {
    std::string wrong = EndedWith(run, status, 0) + Written(run, "after the forks");
    const std::string said = ReadFile(run.Err());
    const long told =
        log_test::CountsBefore(said, " records made inside a record of their thread's own were lost");
    const std::string text = ReadFile(run.Log()) + ReadFile(run.Log() + ".1");
    long written = 0;
    for (const char* record :
         {"the host's prepare handler", "the host's parent handler", "the host's child handler"})
        for (size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) ++written;
    if (written + told != 3 * kHostForks)
        wrong += std::to_string(written) + " of the host's handlers' records written and " + std::to_string(told) +
                 " told refused of " + std::to_string(3 * kHostForks) + "; ";
    if (told > 0 && said.find("a fork handler's") == std::string::npos)
        wrong += "the loss line names no fork handler; ";
    return wrong;
}

// A child of a raw fork made while a parent's thread held the file sink's
// own lock (as the dispatcher does in each write): the child never waits for
// it. Its record goes to the error output with its own pid, and its critical
// record ends it at once.
std::atomic<bool> sink_held{false};
std::atomic<bool> sink_let_go{false};
TEST(RawForkChild, RecordsWhoseSinkLockAParentsThreadHeldGoToTheErrorOutput) {
    TempDir dir;
    SharedRuns shared(2);
    ASSERT_NE(shared[0], nullptr);
    for (int index = 0; index < 2; ++index) {
        const HostRun run{index, &dir, shared[index]};
        const bool critical = index == 1;
        kx_test::ChildProcess process;
        ASSERT_TRUE(process.Fork([run, critical] {
            log_test::CapturedFd captured(2, run.Err());
            auto* log = VantorLogWrapper::Instance();
            if (!log->SetLogPrefixFormat("[%P]")) return 1;
            log->SetLogLevel(kModule, wrapper::log_info);
            if (!log_test::ChildsOwnFileSink(log, run.Log(), 16)) return 1;
            VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
            LogInfo("before the fork");
            log->SendFlushMarker(__FILE__, __LINE__);
            auto* sink = dynamic_cast<vantor::vnlog::ForkHookedSink*>(
                VantorLog::Instance()->GetContext()->FindSink("file"));
            if (sink == nullptr) return 2;
            std::thread([sink] {
                sink->LockForFork();
                sink_held.store(true);
                while (!sink_let_go.load()) std::this_thread::yield();
                sink->UnlockAfterFork();
                for (;;) ::pause();
            }).detach();
            if (!WaitFor([] { return sink_held.load(); })) return 3;
            after_the_child = [] { sink_let_go.store(true); };
            const pid_t pid = static_cast<pid_t>(::syscall(SYS_fork));
            if (pid == 0) ChildLogs(run, critical);
            EndAfterTheChild(run, pid, critical);
        }));
        const std::optional<int> status = process.Wait(std::chrono::seconds(60));
        if (!status) process.Kill();
        EXPECT_EQ(EndedWith(run, status, 0), "") << (critical ? "critical" : "plain");
        const std::string said = ReadFile(run.File(".child.err"));
        EXPECT_NE(said.find("child record"), std::string::npos) << said;
    }
}

// ---------------------------------------------------------------------------
// The table, expanded.

struct HostWay {
    const char* what;
    int runs;
    const char* promise;
    // Null for a row the library keeps.
    const char* known_fault;
    // The most runs of the known fault the row accepts.
    int accepted;
    void (*run)(const HostRun&);
    std::string (*judge)(const HostRun&, const std::optional<int>&);
};

void PrintTo(const HostWay& way, std::ostream* out) {
    *out << way.what;
}

const HostWay kHostWays[] = {
#define HOST_WAY(id, runs, promise) \
    {#id, kx_test::SoakRuns(runs), promise, nullptr, 0, &Case##id, &Judge##id},
#define HOST_WAY_KNOWN_FAULT(id, runs, promise, fault, accepted) \
    {#id, kx_test::SoakRuns(runs), promise, fault, accepted, &Case##id, &Judge##id},
#include "host_ways.def"
#undef HOST_WAY
#undef HOST_WAY_KNOWN_FAULT
};

class HostWays : public ::testing::TestWithParam<HostWay> {};

// Each run's process, kLoopAtOnce at a time, each ended within a minute
// (killed past it); the outcomes counted and printed; every run judged.
TEST_P(HostWays, KeepWhatTheLibraryPromises) {
    const HostWay way = GetParam();
    for (const kx_test::RuntimeLimitId id :
         {kx_test::RuntimeLimitId::kChildSharingTheMemory, kx_test::RuntimeLimitId::kThreadAfterThreadedFork})
        if (const kx_test::RuntimeLimit* limit = kx_test::LimitOfThisTest(id)) GTEST_SKIP() << limit->why;
    TempDir dir;
    SharedRuns shared(way.runs);
    ASSERT_NE(shared[0], nullptr);
    log_test::Endings endings;
    int known_a = 0;
    int known_b = 0;
    int wrong = 0;
    int in_sanitizers_lock = 0;
    int in_thread_sanitizers_lock = 0;
    int in_address_runtimes_lock = 0;
    int ended_by_the_runtime = 0;
    const kx_test::RuntimeCheck* runtimes_check = nullptr;
    std::string failures;
    for (int first = 0; first < way.runs; first += log_test::kLoopAtOnce) {
        const int batch = std::min(log_test::kLoopAtOnce, way.runs - first);
        std::vector<kx_test::ChildProcess> children(static_cast<size_t>(batch));
        std::vector<HostRun> runs;
        for (int i = 0; i < batch; ++i) runs.push_back({first + i, &dir, shared[first + i]});
        for (int i = 0; i < batch; ++i) {
            const HostRun run = runs[static_cast<size_t>(i)];
            ASSERT_TRUE(children[static_cast<size_t>(i)].Fork([&way, run] {
                log_test::CapturedFd captured(2, run.Err());
                way.run(run);
                return 1;
            }));
        }
        for (int i = 0; i < batch; ++i) {
            const HostRun& run = runs[static_cast<size_t>(i)];
            std::optional<int> status = children[static_cast<size_t>(i)].Wait(std::chrono::seconds(60));
            if (!status) {
                // Its main thread's wait alone: the one the signal landed on.
                const pid_t pid = children[static_cast<size_t>(i)].pid();
                if (kx_test::WaitsOnCLibraryLock(pid, pid)) Wrong(run, kRunInCLibrarysLock);
                children[static_cast<size_t>(i)].Kill();
            }
            endings.Count(status);
            const std::string judged = way.judge(run, status);
            if (std::strcmp(run.shared->wrong, kChildInSanitizersLock) == 0) {
                ++in_sanitizers_lock;
            } else if (std::strcmp(run.shared->wrong, kChildInThreadSanitizersLock) == 0) {
                ++in_thread_sanitizers_lock;
            } else if (std::strcmp(run.shared->wrong, kChildInAddressRuntimesLock) == 0) {
                ++in_address_runtimes_lock;
            } else if (!judged.empty() && kx_test::EndedByTheRuntime(ReadFile(run.Err()), &runtimes_check) != nullptr) {
                ++ended_by_the_runtime;
            } else if (way.known_fault != nullptr && judged == "known (a)") {
                ++known_a;
            } else if (way.known_fault != nullptr && judged == "known (b)") {
                ++known_b;
            } else if (!judged.empty() && ++wrong <= 3) {
                failures += "run " + std::to_string(run.index) + ": " + judged +
                            " standard error: " + ReadFile(run.Err()).substr(0, 600) + "\n";
            }
        }
    }
    std::printf("%s: %d runs: %s\n", way.what, way.runs, endings.Text().c_str());
    if (way.known_fault != nullptr)
        std::printf("%s: KNOWN FAULT (a) in %d of %d runs; KNOWN FAULT (b) in %d of %d runs; "
                    "passed in %d; not judged: %s\n",
                    way.what, known_a, way.runs, known_b, way.runs,
                    way.runs - known_a - known_b - wrong - in_sanitizers_lock -
                        in_thread_sanitizers_lock - in_address_runtimes_lock - ended_by_the_runtime,
                    way.known_fault);
    if (in_sanitizers_lock > 0)
        std::printf("%s: the sanitizer's runtime, which takes no lock of its allocator around a "
                    "fork, held a child at its first allocation in %d of %d runs\n",
                    way.what, in_sanitizers_lock, way.runs);
    if (in_thread_sanitizers_lock > 0)
        std::printf("%s: the thread sanitizer's runtime, whose fork handling a raw fork passes "
                    "by, held a child on a lock of its own copied held in %d of %d runs\n",
                    way.what, in_thread_sanitizers_lock, way.runs);
    if (in_address_runtimes_lock > 0)
        std::printf("%s: the address sanitizer's runtime, which takes none of its locks around a fork, "
                    "held a child on another lock of its own copied held in %d of %d runs\n",
                    way.what, in_address_runtimes_lock, way.runs);
    if (ended_by_the_runtime > 0)
        std::printf("%s: the sanitizer's runtime failed its own check in %d of %d runs, not judged: %s\n",
                    way.what, ended_by_the_runtime, way.runs, runtimes_check->what);
    EXPECT_EQ(wrong, 0) << way.promise << "\n" << failures;
    EXPECT_LE(known_a + known_b, way.accepted)
        << "the known fault came more often than the table accepts: " << way.known_fault;
}

INSTANTIATE_TEST_SUITE_P(EachWay, HostWays, ::testing::ValuesIn(kHostWays),
                         log_test::NamedByWhat<HostWay>);

}  // namespace
