// How a process knows itself for the one that started the
// library: its token across every kind of child, where the page that holds
// the token cannot be had, a raw-fork child's own forks and exit beside its
// parent's threads, and its conversion to local time without the lock.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "runtime_limits.h"
#include "core_test_support.h"
#include "leaks_unchecked.h"
#include "log_context.h"
#include "os_utils.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

extern char** environ;

// The seams for a kernel that empties no page in a child: with
// LOG_OWNER_TEST_NO_WIPE set, the advice to do so is refused, as a kernel
// before it knew of it refuses it; LOG_OWNER_TEST_DONTFORK_FAILS=<n> has
// the first n advices to give a child no copy of a page refused for a
// moment (EAGAIN, as at the limit of the map count), and
// LOG_OWNER_TEST_NO_DONTFORK refuses that advice for good (as a seccomp
// profile does). The calls to mincore and getpid are counted.
std::atomic<int> dontfork_refused{0};
std::atomic<long> mincore_calls{0};
extern "C" int madvise(void* address, size_t length, int advice) {
    static const bool refuse = std::getenv("LOG_OWNER_TEST_NO_WIPE") != nullptr;
    static const bool no_dontfork = std::getenv("LOG_OWNER_TEST_NO_DONTFORK") != nullptr;
    static const int dontfork_fails = [] {
        const char* text = std::getenv("LOG_OWNER_TEST_DONTFORK_FAILS");
        return text != nullptr ? std::atoi(text) : 0;
    }();
    if (refuse && advice == MADV_WIPEONFORK) {
        errno = EINVAL;
        return -1;
    }
    if (advice == MADV_DONTFORK && no_dontfork) {
        errno = EPERM;
        return -1;
    }
    if (advice == MADV_DONTFORK && dontfork_refused.load() < dontfork_fails) {
        dontfork_refused.fetch_add(1);
        errno = EAGAIN;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_madvise, address, length, advice));
}

thread_local long getpid_calls = 0;  // the calling thread's
extern "C" pid_t getpid() {
    ++getpid_calls;
    return static_cast<pid_t>(::syscall(SYS_getpid));
}

extern "C" int mincore(void* address, size_t length, unsigned char* vec) {
    mincore_calls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_mincore, address, length, vec));
}

namespace {

using log_test::ReadFile;
using log_test::TempDir;
using log_test::WaitFor;
using vantor::vnlog::LogContext;
using vantor::vnlog::VantorLog;
namespace os_utils = vantor::vnlog::os::utils;
using namespace ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "OWN";
constexpr auto kAtOnce = std::chrono::seconds(5);
constexpr auto kBound = std::chrono::seconds(20);

// An exec'd copy of this program with this variable set prints its token
// and its pid and ends.
__attribute__((constructor)) void PrintTokenIfAsked() {
    if (std::getenv("LOG_OWNER_TEST_PRINT_TOKEN") == nullptr) return;
    std::printf("%llu\n", static_cast<unsigned long long>(os_utils::process_token()));
    std::fflush(stdout);
    ::_exit(0);
}

// Threads that log for ever beside the probe, taking no signal; returns once
// each has logged a hundred records.
std::atomic<int> logged{0};
void StartLoggers(int threads) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (int t = 0; t < threads; ++t) {
        std::thread([t] {
            for (int i = 0;; ++i) {
                VNLOG_FMT(kModule, log_info, "rec {} {}", t, i);
                logged.fetch_add(1);
                if (i > 2000) ::pause();
            }
        }).detach();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    WaitFor([threads] { return logged.load() >= 100 * threads; });
}

bool StartTheLibrary(const std::string& path, int loggers) {
    auto* log = VantorLogWrapper::Instance();
    if (!log->SetLogPrefixFormat("[%P] [%t]")) return false;
    log->SetLogLevel(kModule, log_info);
    if (!log_test::ChildsOwnFileSink(log, path, 64)) return false;
    VantorLog::Instance()->EnableExitOnCritical(7, nullptr);
    if (loggers > 0) StartLoggers(loggers);
    return true;
}

std::string CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return std::to_string(n);
}

bool Owner() {
    return VantorLog::Instance()->GetContext()->InOwnProcess();
}

// A token and the owner check, as a child tells them through a pipe.
struct Told {
    unsigned long long token = 0;
    int owner = -1;
    bool said = false;
};

void Tell(int fd) {
    char line[64];
    const int n = std::snprintf(line, sizeof(line), "%llu %d\n",
                                static_cast<unsigned long long>(os_utils::process_token()),
                                Owner() ? 1 : 0);
    [[maybe_unused]] ssize_t w = ::write(fd, line, static_cast<size_t>(n));
}

// One line, read a byte at a time: a child's line and its own child's may
// both be in the pipe, and the next line is the next Hear's.
Told Hear(int fd) {
    char line[64] = {};
    Told told;
    for (size_t got = 0; got < sizeof(line) - 1; ++got)
        if (::read(fd, line + got, 1) != 1 || line[got] == '\n') break;
    told.said = std::sscanf(line, "%llu %d", &told.token, &told.owner) == 2;
    return told;
}

// Each kind of child's token against its parent's: strictly new along each
// line of descent, and the owner check what the fork made of it.
TEST(LogOwner, TokenOfEachKindOfChild) {
    const std::string result = log_test::RunInChildProcess([] {
        TempDir dir;
        std::string wrong;
        if (!StartTheLibrary(dir.File("token.log"), 0)) return std::string("no library");
        const unsigned long long parent = os_utils::process_token();
        auto child_told = [](pid_t (*make)(), bool grandchild) {
            int fds[2];
            if (::pipe(fds) != 0) return std::vector<Told>{};
            const pid_t pid = make();
            if (pid == 0) {
                Tell(fds[1]);
                if (grandchild) {
                    const pid_t g = ::fork();
                    if (g == 0) {
                        Tell(fds[1]);
                        ::_exit(0);
                    }
                    int st = 0;
                    ::waitpid(g, &st, 0);
                }
                ::_exit(0);
            }
            ::close(fds[1]);
            std::vector<Told> told{Hear(fds[0])};
            if (grandchild) told.push_back(Hear(fds[0]));
            kx_test::ChildProcess child(pid);
            child.Wait(std::chrono::seconds(20));
            ::close(fds[0]);
            return told;
        };
        const auto handled_a = child_told([] { return ::fork(); }, true);
        const auto handled_b = child_told([] { return ::fork(); }, false);
        const auto raw = child_told([] { return static_cast<pid_t>(::syscall(SYS_fork)); }, true);
        if (handled_a.size() != 2 || handled_b.size() != 1 || raw.size() != 2)
            return std::string("a child told nothing");
        std::printf("[ owner ] parent %llu; handled child %llu (owner %d), its child %llu "
                    "(owner %d); second handled child %llu (owner %d); raw child %llu "
                    "(owner %d), its handled child %llu (owner %d)\n",
                    parent, handled_a[0].token, handled_a[0].owner, handled_a[1].token,
                    handled_a[1].owner, handled_b[0].token, handled_b[0].owner, raw[0].token,
                    raw[0].owner, raw[1].token, raw[1].owner);
        if (!(handled_a[0].token > parent && handled_a[1].token > handled_a[0].token))
            wrong += "the handled line's tokens are not new; ";
        if (!(handled_b[0].token > parent)) wrong += "the second child's token is not new; ";
        if (!(raw[0].token > parent && raw[1].token > raw[0].token))
            wrong += "the raw line's tokens are not new; ";
        if (handled_a[0].owner != 1 || handled_a[1].owner != 1 || handled_b[0].owner != 1)
            wrong += "a handled child is not its own owner; ";
        if (raw[0].owner != 0 || raw[1].owner != 0)
            wrong += "a raw child or its child takes itself for the owner; ";
        if (handled_a[0].token == handled_b[0].token)
            std::printf("[ owner ] two children of one parent share token %llu\n",
                        handled_a[0].token);
        // A child of vfork shares the parent's memory, its page among it.
        {
            int fds[2];
            if (::pipe(fds) != 0) return std::string("pipe");
            const pid_t pid = ::vfork();
            if (pid == 0) {
                char line[32];
                const int n = std::snprintf(line, sizeof(line), "%llu 0\n",
                                            static_cast<unsigned long long>(os_utils::process_token()));
                [[maybe_unused]] ssize_t w = ::write(fds[1], line, static_cast<size_t>(n));
                ::_exit(0);
            }
            ::close(fds[1]);
            const Told told = Hear(fds[0]);
            ::close(fds[0]);
            int st = 0;
            ::waitpid(pid, &st, 0);
            std::printf("[ owner ] vfork child's token %llu (parent's %llu)\n", told.token, parent);
        }
        // An exec'd program has a page of its own and draws from 1 again.
        {
            int fds[2];
            if (::pipe(fds) != 0) return std::string("pipe");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            std::vector<std::string> env_text;
            for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
            env_text.emplace_back("LOG_OWNER_TEST_PRINT_TOKEN=1");
            std::vector<char*> env;
            for (auto& e : env_text) env.push_back(e.data());
            env.push_back(nullptr);
            char self[] = "/proc/self/exe";
            char* argv[] = {self, nullptr};
            pid_t pid = -1;
            const int error = ::posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
            posix_spawn_file_actions_destroy(&actions);
            ::close(fds[1]);
            char line[32] = {};
            if (error == 0) {
                [[maybe_unused]] ssize_t r = ::read(fds[0], line, sizeof(line) - 1);
                kx_test::ChildProcess child(pid);
                child.Wait(std::chrono::seconds(20));
            }
            ::close(fds[0]);
            std::printf("[ owner ] exec'd program's token %s", line);
        }
        std::fflush(stdout);
        return wrong;
    });
    EXPECT_EQ(result, "");
}

// A child that never ends, held on a lock a raw fork copied held: one of
// the C library's (its known fault (a)), or one of the address or thread
// sanitizer's runtime, which takes none of its locks around a raw fork.
constexpr const char* kCLibrarysLock = "known (a)";
constexpr const char* kSanitizersLock = "held on a lock of the sanitizer's runtime";
// The raw child's exit codes for a handled child that did not end.
constexpr int kChildNotEnded = 42;
constexpr int kChildHeldOnCLibrary = 43;
constexpr int kChildHeldOnSanitizer = 45;

// Which of those holds the child pid, or "" for neither.
std::string HeldOn(pid_t pid) {
    if (kx_test::HeldByTheRuntime(pid) != nullptr) return kSanitizersLock;
    return kx_test::WaitsOnCLibraryLock(pid) ? kCLibrarysLock : "";
}

// ---------------------------------------------------------------------------
// A host that is pid 1 of its pid namespace, its raw-clone child pid 1 of
// another: the child logs and ends with exit(). Returns "ok", "stuck" (not
// ended at kAtOnce, not on a lock of the C library's), "known (a)" (held
// on one of the C library's), or what else was wrong.
// The pid of this process's only child as /proc gives it (0 if none): in a
// pid namespace of its own, the pid its parent's namespace knows it by.
pid_t OnlyChildAsTheTestSeesIt() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + entry->d_name + "/children");
        long pid = 0;
        if (children >> pid && pid > 0) found = static_cast<pid_t>(pid);
    }
    ::closedir(tasks);
    return found;
}

std::string PidOneRun(const TempDir& dir, int index) {
    if (::unshare(CLONE_NEWPID) != 0) return std::string("no pid namespace: ") + std::strerror(errno);
    const std::string log_path = dir.File("pid1." + std::to_string(index) + ".log");
    const std::string err_path = dir.File("pid1." + std::to_string(index) + ".err");
    const pid_t host = ::fork();
    if (host == 0) {
        if (::getpid() != 1) ::_exit(10);
        // The child ends through exit() with its parent's threads' blocks.
        LeaksUnchecked();
        if (!StartTheLibrary(log_path, 2)) ::_exit(11);
        const pid_t pid = static_cast<pid_t>(
            ::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
        if (pid == 0) {
            if (::getpid() != 1) ::_exit(5);
            // A record lock a parent's thread held sends the record here.
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || ::dup2(err, 2) != 2) ::_exit(6);
            VNLOG_FMT(kModule, log_info, "pid-1 child record");
            std::exit(Owner() ? 21 : 0);
        }
        kx_test::ChildProcess child(pid);
        std::optional<int> status = child.Wait(kAtOnce);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
            // Its record, written by itself, once.
            VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
            const std::string text =
                ReadFile(log_path) + ReadFile(log_path + ".1") + ReadFile(err_path);
            ::_exit(CountLines(text, "[1] [1] pid-1 child record") == "1" ? 0 : 24);
        }
        if (status) ::_exit(WIFEXITED(*status) ? WEXITSTATUS(*status) : 30);
        // The /proc mounted is the test's namespace's: there the child has
        // another pid, its host's only child's.
        const std::string held = HeldOn(OnlyChildAsTheTestSeesIt());
        child.Kill();
        ::_exit(held == kSanitizersLock ? 22 : held == kCLibrarysLock ? 23 : 20);
    }
    kx_test::ChildProcess host_process(host);
    const std::optional<int> status = host_process.Wait(std::chrono::seconds(50));
    if (!status) {
        host_process.Kill();
        return "the host did not end";
    }
    if (!WIFEXITED(*status)) return "host " + kx_test::StatusText(*status);
    switch (WEXITSTATUS(*status)) {
        case 0:
            return "ok";
        case 20:
            return "stuck";
        case 21:
            return "ended, but took itself for the owner";
        case 22:
            return kSanitizersLock;
        case 23:
            return kCLibrarysLock;
        case 24:
            return "the child's record is not written once";
        default:
            return "host exit " + std::to_string(WEXITSTATUS(*status));
    }
}

// The inner half: runs only in a copy of this program that the outer test
// started, with the page's advice refused or not.
TEST(LogOwner, PidOneChildInner) {
    const char* runs_text = std::getenv("LOG_OWNER_TEST_PID1_RUNS");
    if (runs_text == nullptr) GTEST_SKIP() << "run by PidOneChildOfAPidOneHost";
    const bool no_wipe = std::getenv("LOG_OWNER_TEST_NO_WIPE") != nullptr;
    const bool no_page = std::getenv("LOG_OWNER_TEST_NO_DONTFORK") != nullptr;
    const int runs = std::atoi(runs_text);
    // Without any page, the token is the pid's (its top bit set).
    if (no_page) {
        ASSERT_NE(os_utils::process_token() >> 63, 0u);
    }
    if (no_wipe) {
        // The seam took: the advice to empty a page in a child is refused.
        const std::string told = log_test::RunInChildProcess([] {
            void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED) return std::string("no page");
            const bool refused = ::madvise(page, 4096, MADV_WIPEONFORK) != 0 && errno == EINVAL;
            ::munmap(page, 4096);
            return refused ? std::string() : std::string("the advice was taken");
        });
        ASSERT_EQ(told, "");
    }
    std::map<std::string, int> seen;
    for (int i = 0; i < runs; ++i) {
        std::string outcome;
        const std::string result = log_test::RunInChildProcess([&] {
            TempDir dir;
            const std::string o = PidOneRun(dir, i);
            return o == "ok" ? std::string() : o;
        });
        ++seen[result.empty() ? "ok" : result];
    }
    std::string text;
    for (auto& [what, count] : seen) text += what + ": " + std::to_string(count) + "; ";
    std::printf("[ owner ] %s pid-1 child of a pid-1 host, %d runs: %s\n",
                no_page ? "without any page" : no_wipe ? "without the page" : "with the page", runs,
                text.c_str());
    std::fflush(stdout);
    EXPECT_EQ(seen["ok"] + seen[kSanitizersLock] + seen[kCLibrarysLock], runs) << text;
}

// Runs an inner test in a copy of this program with the variables given
// added to its environment; its exit code.
int RunInnerTest(const char* name, const std::vector<std::string>& added) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    for (const std::string& variable : added) env_text.push_back(variable);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=LogOwner.") + name;
    char* argv[] = {self, filter.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()) != 0) return -1;
    kx_test::ChildProcess child(pid);
    return child.WaitExit(std::chrono::seconds(500));
}

int RunInner(bool no_wipe, int runs, bool no_dontfork = false) {
    std::vector<std::string> added{"LOG_OWNER_TEST_PID1_RUNS=" + std::to_string(runs)};
    if (no_wipe) added.emplace_back("LOG_OWNER_TEST_NO_WIPE=1");
    if (no_dontfork) added.emplace_back("LOG_OWNER_TEST_NO_DONTFORK=1");
    return RunInnerTest("PidOneChildInner", added);
}

TEST(LogOwner, PidOneChildOfAPidOneHost) {
    if (::geteuid() != 0) GTEST_SKIP() << "pid namespaces need root";
    const int runs = log_test::kThreadSanitizer ? 5 : 10;
    EXPECT_EQ(RunInner(false, runs), 0) << "with the page that every child gets empty";
    EXPECT_EQ(RunInner(true, runs), 0) << "where that page cannot be had";
    EXPECT_EQ(RunInner(true, runs, true), 0) << "where no page at all can be had";
}

// The inner half: in a copy of this program whose first advices to keep a
// page from children fail, the owner logs from two threads and stays the
// owner throughout; its records all reach the file, and the token is looked
// up without asking whether its page is there.
constexpr int kKeptRecords = 20000;
TEST(LogOwner, TokenKeptInner) {
    if (std::getenv("LOG_OWNER_TEST_TOKEN_KEPT") == nullptr)
        GTEST_SKIP() << "run by TokenDecidedOnceWhereTheAdvicesFailAtFirst";
    const std::string result = log_test::RunInChildProcess([] {
        TempDir dir;
        const std::string path = dir.File("kept.log");
        log_test::CapturedFd captured(2, dir.File("kept.err"));
        if (!StartTheLibrary(path, 0)) return std::string("no library");
        const uint64_t token = os_utils::process_token();
        const long mincore_before = mincore_calls.load();
        std::atomic<int> not_owner{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([t, &not_owner] {
                for (int i = 0; i < kKeptRecords / 2; ++i) {
                    VNLOG_FMT(kModule, log_info, "kept {} {}", t, i);
                    if (!Owner()) not_owner.fetch_add(1);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        const long looks = mincore_calls.load() - mincore_before;
        // Without the emptied page a look at the token asks for the pid:
        // one a record on the calling thread.
        constexpr int kCounted = 1000;
        const long getpid_before = getpid_calls;
        for (int i = 0; i < kCounted; ++i) VNLOG_FMT(kModule, log_info, "kept {} {}", 2, i);
        const long pids = getpid_calls - getpid_before;
        VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        std::string wrong;
        if (os_utils::process_token() != token) wrong += "the token changed; ";
        if (not_owner.load() != 0)
            wrong += std::to_string(not_owner.load()) + " looks took the owner for a child; ";
        const std::string text = ReadFile(path) + ReadFile(path + ".1");
        const std::string written = CountLines(text, "] kept ");
        if (written != std::to_string(kKeptRecords + kCounted))
            wrong += written + " of " + std::to_string(kKeptRecords + kCounted) +
                     " records in the file; ";
        if (pids > kCounted + 10)
            wrong += std::to_string(pids) + " calls to getpid for " + std::to_string(kCounted) +
                     " records; ";
        const std::string said = ReadFile(dir.File("kept.err"));
        if (said.find("] kept ") != std::string::npos)
            wrong += "records went to standard error; ";
        if (looks > 100) wrong += std::to_string(looks) + " calls to mincore; ";
        std::printf("[ owner ] %d records, %ld calls to mincore, token %llu; %ld calls to getpid "
                    "for %d records\n",
                    kKeptRecords, looks, static_cast<unsigned long long>(token), pids, kCounted);
        std::fflush(stdout);
        return wrong;
    });
    EXPECT_EQ(result, "");
}

// The emptied page refused, and the first advices to keep a page from
// children refused for a moment: fewer of them than are asked again as the
// library loads (the page is had), and more (the pid is the token, kept).
TEST(LogOwner, TokenDecidedOnceWhereTheAdvicesFailAtFirst) {
    for (const char* fails : {"3", "20"}) {
        EXPECT_EQ(RunInnerTest("TokenKeptInner", {"LOG_OWNER_TEST_TOKEN_KEPT=1",
                                                   "LOG_OWNER_TEST_NO_WIPE=1",
                                                   std::string("LOG_OWNER_TEST_DONTFORK_FAILS=") +
                                                       fails}),
                  0)
            << fails << " advices refused at first";
    }
}

// ---------------------------------------------------------------------------
// A raw-fork child beside its parent's two logging threads: it logs
// (unflushed), forks with the handlers twice (each child logs a thousand and
// ends with exit()), logs a thousand itself and ends with exit(). Each ends
// at once, each record is somewhere with its own pid and its own thread's
// id, and none tells of losses.
constexpr int kChainRecords = 1000;


// One run in a process of its own: "" or what was wrong (kCLibrarysLock or
// kSanitizersLock for a child held on such a lock).
std::string ChainRun(int index) {
    TempDir dir;
    const std::string log_path = dir.File("chain.log");
    const std::string err_path = dir.File("chain.err");
    if (!StartTheLibrary(log_path, 2)) return "no library";
    const pid_t run_pid = ::getpid();
    const pid_t c = static_cast<pid_t>(::syscall(SYS_fork));
    if (c == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err < 0 || ::dup2(err, 2) != 2) ::_exit(40);
        VNLOG_FMT(kModule, log_info, "C first {}", ::getpid());
        for (int g = 0; g < 2; ++g) {
            const pid_t gp = ::fork();
            if (gp == 0) {
                for (int i = 0; i < kChainRecords; ++i)
                    VNLOG_FMT(kModule, log_info, "G{} {} rec {}", g, ::getpid(), i);
                std::exit(0);
            }
            if (gp < 0) ::_exit(41);
            kx_test::ChildProcess gchild(gp);
            const std::optional<int> st = gchild.Wait(kAtOnce);
            if (!st) {
                const std::string held = HeldOn(gp);
                const int code = held == kCLibrarysLock    ? kChildHeldOnCLibrary
                                 : held == kSanitizersLock ? kChildHeldOnSanitizer
                                                           : kChildNotEnded;
                gchild.Kill();
                ::_exit(code);
            }
            if (!WIFEXITED(*st) || WEXITSTATUS(*st) != 0) ::_exit(44);
        }
        for (int i = 0; i < kChainRecords; ++i) VNLOG_FMT(kModule, log_info, "C {} rec {}", ::getpid(), i);
        std::exit(0);
    }
    if (c < 0) return "no raw fork";
    kx_test::ChildProcess child(c);
    const auto start = std::chrono::steady_clock::now();
    std::optional<int> status = child.Wait(kAtOnce);
    if (!status) {
        const std::string held = HeldOn(c);
        const std::string where = held.empty() ? kx_test::WhereItWaits(c) : "";
        status = child.Wait(kBound - kAtOnce);
        if (!status) {
            child.Kill();
            return held.empty() ? "the raw child did not end: " + where : held;
        }
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) == 0)
            return "the raw child's end took " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count()) +
                   " ms" + (where.empty() ? "" : " (" + where + ")") + "; it said: \"" +
                   ReadFile(err_path).substr(0, 300) + "\"";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        if (code == kChildHeldOnCLibrary) return kCLibrarysLock;
        if (code == kChildHeldOnSanitizer) return kSanitizersLock;
        return "the raw child ended with " + kx_test::StatusText(*status) +
               (code == kChildNotEnded ? " (its handled child did not end within 5 s)" : "");
    }
    // Let the parent's dispatcher write what it was given.
    VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    const std::string text = ReadFile(log_path) + ReadFile(log_path + ".1") + ReadFile(err_path);
    std::string wrong;
    const std::string cp = std::to_string(c);
    if (CountLines(text, "C " + cp + " rec ") != std::to_string(kChainRecords))
        wrong += "the raw child's records: " + CountLines(text, "C " + cp + " rec ") + " of " +
                 std::to_string(kChainRecords) + "; ";
    for (int g = 0; g < 2; ++g) {
        const std::string tag = "G" + std::to_string(g) + " ";
        if (CountLines(text, tag) != std::to_string(kChainRecords))
            wrong += "handled child " + std::to_string(g) + "'s records: " + CountLines(text, tag) +
                     "; ";
    }
    // The raw child's only thread is its main thread: its id is the pid.
    const size_t first = text.find("C first " + cp);
    if (first == std::string::npos) {
        wrong += "the raw child's first record is nowhere; ";
    } else {
        const size_t line = text.rfind('\n', first);
        const std::string head = text.substr(line == std::string::npos ? 0 : line + 1,
                                             first - (line == std::string::npos ? 0 : line + 1));
        const std::string tid_field = "[" + cp + "]";
        if (head.find("[" + cp + "] [") == std::string::npos ||
            head.rfind(tid_field) == head.find(tid_field))
            wrong += "the raw child's record carries another thread id: \"" + head +
                     "\" (the parent is " + std::to_string(run_pid) + "); ";
    }
    const std::string said = ReadFile(err_path);
    if (said.find("lost") != std::string::npos || said.find("missed") != std::string::npos ||
        said.find("dropped") != std::string::npos)
        wrong += "a child told of losses: " + said.substr(0, 300) + "; ";
    (void)index;
    return wrong;
}

TEST(LogOwner, RawForkChildForksTwiceLogsAndExits) {
    const int runs = log_test::kThreadSanitizer ? 20 : 50;
    std::map<std::string, int> seen;
    for (int i = 0; i < runs; ++i) {
        const std::string result = log_test::RunInChildProcess([i] {
            LeaksUnchecked();
            return ChainRun(i);
        });
        ++seen[result.empty() ? "ok" : result.substr(0, 300)];
    }
    std::string text;
    for (auto& [what, count] : seen) text += "\n  " + std::to_string(count) + " x " + what;
    std::printf("[ owner ] raw child's chain, %d runs:%s\n", runs, text.c_str());
    std::fflush(stdout);
    EXPECT_EQ(seen["ok"] + seen[kCLibrarysLock] + seen[kSanitizersLock], runs) << text;
}

// ---------------------------------------------------------------------------
// The conversion a raw-fork child makes while the library's time lock is
// held by a thread it lacks: it must give what the C library gives.
struct TimeCase {
    const char* name;
    const char* zone;
    // The parent's last conversion, and the child's.
    time_t before;
    time_t after;
};

TEST(LogOwner, TimeWithoutTheLockAgainstTheCLibrary) {
    const std::vector<TimeCase> cases = {
        // 2024-01-01 04:59:59 UTC, 23:59:59 on New Year's Eve in New York.
        {"across midnight and the year", "EST5EDT,M3.2.0,M11.1.0", 1704085199, 1704085201},
        // 2024-02-29 across its midnight, Tokyo.
        {"onto a leap day", "JST-9", 1709132399, 1709132401},
        // 2024-03-10 06:59:59 UTC: 01:59:59 EST, then 03:00:01 EDT.
        {"across the start of summer time", "EST5EDT,M3.2.0,M11.1.0", 1710053999, 1710054001},
        // 2024-11-03 05:59:59 UTC: 01:59:59 EDT, then 01:00:01 EST.
        {"across the end of summer time", "EST5EDT,M3.2.0,M11.1.0", 1730613599, 1730613601},
        // A day after the parent's last record, over the change.
        {"a day later over the change", "EST5EDT,M3.2.0,M11.1.0", 1710000000, 1710086400},
        // 2024-03-01, then 2024-03-15: the change nine days after the last record.
        {"two weeks later over the change", "EST5EDT,M3.2.0,M11.1.0", 1709300000, 1710500000},
        // 2024-03-09, then 2024-11-04 06:00 UTC: past the change back as well.
        {"past the change and the change back", "EST5EDT,M3.2.0,M11.1.0", 1710000000, 1730700000},
        // 2024-03-21, then 2024-04-01: Berlin's change ten days on.
        {"Berlin, ten days later over the change", "CET-1CEST,M3.5.0,M10.5.0/3", 1711000000,
         1712000000},
    };
    int wrong_cases = 0;
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = log_test::RunInChildProcess([&c] {
            ::setenv("TZ", c.zone, 1);
            ::tzset();
            struct tm parent_tm{};
            os_utils::local_time(c.before, &parent_tm, true);
            std::atomic<int> phase{0};
            std::thread holder([&] {
                os_utils::lock_time_for_fork();
                phase.store(1);
                WaitFor([&] { return phase.load() == 2; });
                os_utils::unlock_time_after_fork();
            });
            WaitFor([&] { return phase.load() == 1; });
            struct tm got{};
            os_utils::local_time(c.after, &got, false);
            phase.store(2);
            holder.join();
            struct tm want{};
            ::localtime_r(&c.after, &want);
            char g[80], w[80];
            std::strftime(g, sizeof(g), "%F %T %z yday %j wday %w", &got);
            std::strftime(w, sizeof(w), "%F %T %z yday %j wday %w", &want);
            if (std::strcmp(g, w) == 0 && got.tm_isdst == want.tm_isdst) return std::string();
            return std::string("gave ") + g + " dst " + std::to_string(got.tm_isdst) + ", the C library " +
                   w + " dst " + std::to_string(want.tm_isdst);
        });
        if (!result.empty()) ++wrong_cases;
        std::printf("[ owner ] %s: %s\n", c.name, result.empty() ? "as the C library" : result.c_str());
        EXPECT_EQ(result, "");
    }
    std::printf("[ owner ] time without the lock: %d of %zu cases wrong\n", wrong_cases, cases.size());
    std::fflush(stdout);
}

// A raw-fork child that ends with 0 where check holds in it: "" for that,
// else what went wrong (what: what the check looks at).
std::string RawChildHolds(bool (*check)(), const std::string& what) {
    const pid_t c = static_cast<pid_t>(::syscall(SYS_fork));
    if (c == 0) ::_exit(check() ? 0 : 1);
    if (c < 0) return "no raw fork";
    kx_test::ChildProcess child(c);
    const std::optional<int> status = child.Wait(kBound);
    if (!status) {
        child.Kill();
        return "the child did not end";
    }
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? ""
                                                           : what + ": " + kx_test::StatusText(*status);
}

// The inner half: in a copy of this program started in a zone of its own, a
// raw-fork child made once the library started, before any record, gives
// the local time the C library gives.
TEST(LogOwner, RawChildBeforeTheFirstRecordInner) {
    if (std::getenv("LOG_OWNER_TEST_ZONE") == nullptr)
        GTEST_SKIP() << "run by RawChildBeforeTheFirstRecordKnowsTheZone";
    const std::string result = log_test::RunInChildProcess([] {
        LogContext::Instance();
        return RawChildHolds(
            [] {
                const time_t now = ::time(nullptr);
                struct tm got {};
                os_utils::local_time(now, &got, false);
                struct tm want {};
                ::localtime_r(&now, &want);
                return got.tm_gmtoff == want.tm_gmtoff && got.tm_hour == want.tm_hour;
            },
            "the child's time is not the zone's");
    });
    EXPECT_EQ(result, "");
}

TEST(LogOwner, RawChildBeforeTheFirstRecordKnowsTheZone) {
    for (const char* zone : {"TZ=CET-1CEST,M3.5.0,M10.5.0/3", "TZ=JST-9", "TZ=EST5EDT,M3.2.0,M11.1.0"})
        EXPECT_EQ(RunInnerTest("RawChildBeforeTheFirstRecordInner",
                               {"LOG_OWNER_TEST_ZONE=1", zone}),
                  0)
            << zone;
}

// A thread's store of record blocks comes from a page of its own, never
// from the C library's allocator, whose lock may be held for good: by a
// parent's thread at a raw fork, or by the code a signal handler
// interrupted (the thread's first record made in the handler).
TEST(LogOwner, RawChildTakesItsStoreFromAPage) {
    const std::string result = log_test::RunInChildProcess([] {
        LogContext* context = LogContext::Instance();
        vantor::vnlog::BlockStore* own = context->CreateNewStore(64);
        const bool owner_in_page = own->in_page;
        vantor::vnlog::BlockStore::Destroy(own);
        if (!owner_in_page) return std::string("the owner's store is not in a page");
        return RawChildHolds(
            [] {
                vantor::vnlog::BlockStore* store = LogContext::Instance()->CreateNewStore(64);
                const bool ok = store->in_page && store->capacity == 64 && store->Push(nullptr) &&
                                store->Pop() == nullptr && store->Empty();
                vantor::vnlog::BlockStore::Destroy(store);
                return ok;
            },
            "the raw child's store");
    });
    EXPECT_EQ(result, "");
}

// A raw-fork child's first record beside a host thread of its parent's that
// converts times itself: the library's own lock is free then, and the
// child's conversion is the C library's, under its lock, which that thread
// may have held at the fork.
TEST(LogOwner, RawForkChildBesideTheHostsOwnConversions) {
    const int runs = log_test::kThreadSanitizer ? 20 : 50;
    std::map<std::string, int> seen;
    for (int i = 0; i < runs; ++i) {
        const std::string result = log_test::RunInChildProcess([] {
            LeaksUnchecked();
            TempDir dir;
            ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
            ::tzset();
            if (!StartTheLibrary(dir.File("tz.log"), 0)) return std::string("no library");
            // Outlives the body: the thread below never ends, and a flag on
            // the body's stack would be written over what its caller puts there.
            static std::atomic<bool> converting{false};
            sigset_t all, previous;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &previous);
            std::thread([] {
                for (time_t t = 0;; t += 3600) {
                    struct tm out{};
                    ::localtime_r(&t, &out);
                    converting.store(true);
                }
            }).detach();
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            WaitFor([] { return converting.load(); });
            const pid_t c = static_cast<pid_t>(::syscall(SYS_fork));
            if (c == 0) {
                VNLOG_FMT(kModule, log_info, "child's record");
                ::_exit(0);
            }
            kx_test::ChildProcess child(c);
            std::optional<int> status = child.Wait(kAtOnce);
            if (status) return WIFEXITED(*status) && WEXITSTATUS(*status) == 0
                                   ? std::string()
                                   : "ended " + kx_test::StatusText(*status);
            const std::string held = HeldOn(c);
            const std::string where = kx_test::WhereItWaits(c);
            child.Kill();
            if (held == kSanitizersLock) return held;
            return std::string(held == kCLibrarysLock ? "held on a lock of the C library's or its loader's"
                                                      : "stuck") +
                   ": " + where.substr(0, 200);
        });
        ++seen[result.empty() ? "ok" : result];
    }
    std::string text;
    for (auto& [what, count] : seen) text += "\n  " + std::to_string(count) + " x " + what;
    std::printf("[ owner ] raw child beside the host's conversions, %d runs:%s\n", runs,
                text.c_str());
    std::fflush(stdout);
    EXPECT_EQ(seen["ok"] + seen[kSanitizersLock], runs) << text;
}

}  // namespace
