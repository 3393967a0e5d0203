// A test's child processes: started, waited for within a bound, stopped;
// pids below 1 refused without a system call that could reach another
// process.
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "isolated_run.h"
#include "process_ending.h"
#include "process_look.h"
#include "runtime_limits.h"

namespace {

using namespace std::chrono_literals;
using kx_test::ChildProcess;

int Sleeper() {
    for (;;) pause();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempFile {
public:
    TempFile() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/child_process_XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) close(fd);
        path_ = pattern;
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(ChildProcess, ExitCodeAndSignalAreReported) {
    ChildProcess exits;
    ASSERT_TRUE(exits.Fork([] { return 7; }));
    EXPECT_GT(exits.pid(), 0);
    EXPECT_EQ(exits.WaitExit(), 7);
    EXPECT_FALSE(exits.Started());

    ChildProcess killed;
    ASSERT_TRUE(killed.Fork([] { return raise(SIGKILL); }));
    const std::optional<int> status = killed.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(kx_test::ExitCode(status), -1);
}

TEST(ChildProcess, AWaitPastItsBoundLeavesTheChildRunning) {
    ChildProcess child;
    ASSERT_TRUE(child.Fork(Sleeper));
    EXPECT_FALSE(child.Wait(20ms).has_value());
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(child.Started());
    const std::optional<int> status = child.Kill();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, WaitExitKillsAChildThatOutlivesTheBound) {
    ChildProcess child;
    ASSERT_TRUE(child.Fork(Sleeper));
    const pid_t pid = child.pid();
    EXPECT_EQ(child.WaitExit(20ms), -1);
    EXPECT_FALSE(child.Started());
    // Reaped: no such child any more.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Stop asks first and kills a child that does not listen.
TEST(ChildProcess, StopEndsAChildByTermOrByKill) {
    struct Case {
        bool ignores_term;
        int signal;
    };
    for (const Case& c : {Case{false, SIGTERM}, Case{true, SIGKILL}}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        ChildProcess child;
        ASSERT_TRUE(child.Fork([&] {
            if (c.ignores_term) signal(SIGTERM, SIG_IGN);
            if (write(ready[1], "r", 1) != 1) return 1;
            return Sleeper();
        }));
        close(ready[1]);
        char byte = 0;
        EXPECT_TRUE(kx_test::ReadFromChild(ready[0], &byte, 1, child.pid()));
        close(ready[0]);
        const std::optional<int> status = child.Stop(100ms);
        ASSERT_TRUE(status.has_value()) << c.signal;
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), c.signal);
        EXPECT_FALSE(child.Started());
    }
}

TEST(ChildProcess, TheDestructorStopsAndReapsARunningChild) {
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_TRUE(child.Fork(Sleeper));
        pid = child.pid();
    }
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, SpawnRunsAProgramWithItsEnvironmentAndOutput) {
    TempFile output;
    ChildProcess child;
    kx_test::SpawnOptions options;
    options.output = output.path();
    options.environment = std::vector<std::string>{"SEEN=spawned"};
    ASSERT_TRUE(child.Spawn({"/bin/sh", "-c", "echo \"$SEEN\"; echo error >&2; exit 3"}, options));
    EXPECT_EQ(child.WaitExit(), 3);
    EXPECT_EQ(ReadFile(output.path()), "spawned\nerror\n");
}

TEST(ChildProcess, AProgramThatCannotRunIsAFailureWithItsErrno) {
    ChildProcess child;
    const ::testing::AssertionResult started = child.Spawn({"/nonexistent/kx_test_program"});
    EXPECT_FALSE(started);
    EXPECT_NE(std::string(started.message()).find(std::strerror(ENOENT)), std::string::npos) << started.message();
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.pid(), -1);

    static pid_t spawned = 0;
    EXPECT_NONFATAL_FAILURE(spawned = kx_test::SpawnChild({"/nonexistent/kx_test_program"}),
                            std::strerror(ENOENT));
    EXPECT_EQ(spawned, -1);
}

TEST(ChildProcess, ExecRunsAProgramAfterItsPreparation) {
    TempFile output;
    const int fd = open(output.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ChildProcess child;
    ASSERT_TRUE(child.Exec({"/bin/sh",
                            {"sh", "-c", "echo \"$0 $1 $SEEN\"; exit 3", "named", "first"},
                            std::vector<std::string>{"SEEN=executed"}},
                           [fd] { dup2(fd, STDOUT_FILENO); }));
    close(fd);
    EXPECT_EQ(child.WaitExit(), 3);
    EXPECT_EQ(ReadFile(output.path()), "named first executed\n");

    // A preparation that ends the child is no failure to exec: its code
    // tells.
    ChildProcess prepared;
    ASSERT_TRUE(prepared.Exec({"/bin/true"}, [] { _exit(9); }));
    EXPECT_EQ(prepared.WaitExit(), 9);
}

// The failure comes at once, with the program and exec's errno, instead of
// a child that ends with 127 and a test that waits for what it never does.
TEST(ChildProcess, AProgramThatCannotBeExecutedIsAFailureNamingItAndItsErrno) {
    TempFile unreadable;  // no execute permission
    TempFile not_a_program;
    std::ofstream(not_a_program.path()) << "neither a binary nor a script\n";
    ASSERT_EQ(chmod(not_a_program.path().c_str(), 0700), 0);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/kx_test_program", ENOENT},
        {unreadable.path(), EACCES},
        {"/", EACCES},
        {not_a_program.path(), ENOEXEC},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        const ::testing::AssertionResult started = child.Exec({c.path});
        EXPECT_FALSE(started) << c.path;
        EXPECT_NE(std::string(started.message()).find("could not exec " + c.path + ": " + std::strerror(c.error)),
                  std::string::npos)
            << started.message();
        EXPECT_FALSE(child.Started()) << c.path;
    }

    static pid_t executed = 0;
    EXPECT_NONFATAL_FAILURE(executed = kx_test::ExecChild({"/nonexistent/kx_test_program"}),
                            "could not exec /nonexistent/kx_test_program");
    EXPECT_EQ(executed, -1);
}

// A wait for what a child makes ends with the child: a child that ends
// first is a failure at once that says so and with what status, instead of
// a wait for the whole bound.
TEST(ChildProcess, AwaitReadyEndsWhenTheChildEndsFirstAndGivesItsStatus) {
    TempFile made;
    unlink(made.path().c_str());
    const std::string path = made.path();
    struct Case {
        const char* name;
        std::function<int()> body;
        bool ready;
        const char* said;
    };
    const Case cases[] = {
        {"exits", [] { return 3; }, false, "the child ended before it was ready, with exit code 3"},
        {"killed", [] { return raise(SIGKILL); }, false, "the child ended before it was ready, with signal 9"},
        {"makes it and ends", [path] { return std::ofstream(path) ? 0 : 1; }, true, ""},
        {"makes it and runs on",
         [path] {
             if (!std::ofstream(path)) return 1;
             return Sleeper();
         },
         true, ""},
    };
    for (const Case& c : cases) {
        unlink(path.c_str());
        ChildProcess child;
        ASSERT_TRUE(child.Fork(c.body)) << c.name;
        // The bound is the test's own: a case that waits it out fails.
        const ::testing::AssertionResult ready =
            child.AwaitReady([&] { return access(path.c_str(), F_OK) == 0; }, "the child", kx_test::kChildBound * 3);
        EXPECT_EQ(static_cast<bool>(ready), c.ready) << c.name << ": " << ready.message();
        EXPECT_NE(std::string(ready.message()).find(c.said), std::string::npos) << c.name << ": " << ready.message();
        if (!c.ready) {
            EXPECT_FALSE(child.Started()) << c.name << ": an ended child is reaped";
        }
    }
    unlink(path.c_str());

    ChildProcess slow;
    ASSERT_TRUE(slow.Fork(Sleeper));
    const ::testing::AssertionResult late = slow.AwaitReady([] { return false; }, "the sleeper", 50ms);
    EXPECT_FALSE(late);
    EXPECT_NE(std::string(late.message()).find("the sleeper was not ready within 50 ms"), std::string::npos)
        << late.message();
    EXPECT_TRUE(slow.Running());
    EXPECT_FALSE(ChildProcess().AwaitReady([] { return true; }, "the child"));
}

// A word read from a child: a child that ends before it wrote it is told at
// once with its status, though the test still holds the pipe's write end
// itself (whose read alone would wait for good); what a child wrote before
// it ended is taken; a child that closed its end or wrote nothing is told
// at the bound. The child stays to be reaped by its holder.
TEST(ReadFromChild, AChildThatEndsUnwrittenIsToldAtOnceWithItsStatus) {
    struct Case {
        const char* name;
        std::function<int(int)> body;  // given the write end
        bool kept;                     // the test keeps its own write end
        std::chrono::milliseconds bound;
        const char* said;  // empty: the word came
    };
    const Case cases[] = {
        {"writes it and runs on", [](int end) { return write(end, "word", 4) == 4 ? Sleeper() : 1; }, true, 60s, ""},
        {"writes it and ends", [](int end) { return write(end, "word", 4) == 4 ? 0 : 1; }, true, 60s, ""},
        {"exits", [](int) { return 3; }, true, 60s, ") ended with exit code 3 before it wrote (0 of 4 bytes came)"},
        {"writes a part and is killed", [](int end) { return write(end, "w", 1) == 1 ? raise(SIGKILL) : 1; }, true,
         60s, "ended with signal 9 (Killed) before it wrote (1 of 4 bytes came)"},
        {"closes its end", [](int end) { return close(end) == 0 ? Sleeper() : 1; }, false, 60s,
         "the pipe of the child was closed at every write end, and it still runs (0 of 4"},
        {"writes nothing", [](int) { return Sleeper(); }, true, 200ms,
         "the child wrote nothing more within 200 ms (0 of 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        ChildProcess child;
        ASSERT_TRUE(child.Fork([&] { return c.body(ends[1]); }));
        if (!c.kept) close(ends[1]);
        char word[4] = {};
        const auto start = std::chrono::steady_clock::now();
        const ::testing::AssertionResult read = kx_test::ReadFromChild(ends[0], word, sizeof(word), child.pid(),
                                                                       "the child", c.bound);
        const auto took = std::chrono::steady_clock::now() - start;
        close(ends[0]);
        if (c.kept) close(ends[1]);
        if (std::string(c.said).empty()) {
            EXPECT_TRUE(read) << read.message();
            EXPECT_EQ(std::string(word, sizeof(word)), "word");
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(std::string(read.message()).find(c.said), std::string::npos) << read.message();
        }
        // The bound is the test's own: an end told only at the bound fails.
        if (c.bound == 60s) {
            EXPECT_LT(took, 30s);
        }
        // Reaped by its holder alone: its status is still there.
        const std::optional<int> status = child.Stop();
        if (std::strcmp(c.name, "exits") == 0) {
            EXPECT_EQ(kx_test::ExitCode(status), 3);
        }
    }
}

// Among children that stay once they wrote, one that ends unwritten is told
// at once, by its pid, while the others still hold the pipe.
TEST(ReadFromChild, OneOfSeveralChildrenThatEndsUnwrittenIsTold) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::vector<ChildProcess> children(3);
    for (size_t i = 0; i < children.size(); ++i) {
        ASSERT_TRUE(children[i].Fork([&] { return i == 1 ? 5 : write(ends[1], "r", 1) == 1 ? Sleeper() : 1; }));
    }
    close(ends[1]);
    std::vector<pid_t> pids;
    for (const ChildProcess& child : children) pids.push_back(child.pid());
    char words[3] = {};
    const ::testing::AssertionResult read = kx_test::ReadFromChildren(ends[0], words, sizeof(words), pids, "a client");
    close(ends[0]);
    EXPECT_FALSE(read);
    const std::string said = "a client (pid " + std::to_string(pids[1]) + ") ended with exit code 5 before it wrote";
    EXPECT_NE(std::string(read.message()).find(said), std::string::npos) << read.message();
}

// An output pipe's ends are close-on-exec: a child started while it is
// open does not hold it, and the read ends when its own writer has ended.
TEST(OutputPipe, ItsReadEndsWithItsWriterWhileAnotherChildRuns) {
    kx_test::OutputPipe output;
    ASSERT_TRUE(output.Made());
    ChildProcess bystander;
    ASSERT_TRUE(bystander.Exec({"/bin/sleep", {"sleep", "60"}}));
    ChildProcess writer;
    ASSERT_TRUE(writer.Exec({"/bin/sh", {"sh", "-c", "echo out; echo err >&2"}}, [&output] {
        output.Attach(STDOUT_FILENO);
        output.Attach(STDERR_FILENO);
    }));
    const int fd = output.TakeReadEnd();
    ASSERT_GE(fd, 0);
    const std::optional<std::string> text = kx_test::ReadToEnd(fd, 10s);
    close(fd);
    EXPECT_EQ(text, std::optional<std::string>("out\nerr\n")) << "the pipe stayed open in another child";
    EXPECT_EQ(writer.WaitExit(), 0);
    EXPECT_TRUE(bystander.Running());
}

// Without processes left to start, fork fails: the failure names its errno
// and leaves no pid behind.
TEST(ChildProcess, AFailedForkIsAFailureWithItsErrno) {
    ChildProcess limited;
    ASSERT_TRUE(limited.Fork([] {
        // Root is not held to the limit: the check runs as nobody.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) return 11;
        ChildProcess child;
        const ::testing::AssertionResult started = child.Fork([] { return 0; });
        if (started) return 12;
        if (child.Started() || child.pid() != -1) return 13;
        const std::string message = started.message();
        if (message.find("fork failed") == std::string::npos) return 14;
        if (message.find(std::strerror(EAGAIN)) == std::string::npos) return 15;
        return 0;
    }));
    EXPECT_EQ(limited.WaitExit(), 0);
}

// A waited pid of -1 or 0 would reap any child; none is reaped.
// A pid a process wrote to the pipe, or -1.
pid_t PidFrom(int fd) {
    const std::optional<std::string> text = kx_test::ReadToEnd(fd);
    return text && !text->empty() ? static_cast<pid_t>(std::atoi(text->c_str())) : -1;
}

// Gone: no such process, or a zombie nobody reaps any more.
bool Gone(pid_t pid) {
    for (int i = 0; i < 20000; ++i) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'Z') return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// How a child leaves a process of its own behind.
struct Leaving {
    const char* name;
    // The grandchild leaves the child's group (a daemon's setsid) first.
    bool own_session;
    // The child ends by itself, its grandchild orphaned; otherwise the test
    // kills the child.
    bool child_exits;
};

class LeftBehind : public ::testing::TestWithParam<Leaving> {};

// The test program is a child subreaper: the grandchild comes back to it,
// and is ended with its child (same group) or at the end of the test.
TEST_P(LeftBehind, AChildsChildEndsWithTheTest) {
    const Leaving way = GetParam();
    int subreaper = 0;
    ASSERT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    EXPECT_EQ(subreaper, 1);
    kx_test::CloseOnExecPipe told;
    ASSERT_TRUE(told.Made());
    ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            if (way.own_session) setsid();
            const std::string pid = std::to_string(getpid());
            if (write(told.write_end, pid.data(), pid.size()) < 0) _exit(3);
            close(told.write_end);
            Sleeper();
        }
        close(told.write_end);
        if (way.child_exits) return 0;
        return Sleeper();
    }));
    told.CloseWriteEnd();
    const pid_t grandchild = PidFrom(told.read_end);
    ASSERT_GT(grandchild, 0);
    if (way.child_exits) {
        EXPECT_EQ(child.WaitExit(), 0);
    } else {
        child.Kill();
    }
    if (!way.own_session && !way.child_exits) {
        // Killed with its child's group.
        EXPECT_TRUE(Gone(grandchild));
    }
    EXPECT_GE(kx_test::EndLeftoverProcesses(), 0);
    EXPECT_TRUE(Gone(grandchild));
    EXPECT_TRUE(kx_test::ChildrenOfThisProcess().empty());
}

const Leaving kLeavings[] = {
    {"KilledWithItsChildsGroup", false, false},
    {"OrphanedByItsChildsExit", false, true},
    {"InASessionOfItsOwnWhenItsChildIsKilled", true, false},
    {"InASessionOfItsOwnOrphaned", true, true},
};

INSTANTIATE_TEST_SUITE_P(EachWay, LeftBehind, ::testing::ValuesIn(kLeavings),
                         [](const ::testing::TestParamInfo<Leaving>& info) { return std::string(info.param.name); });

// A started child's output is the test's run output, never the standard
// output CTest reads until its last holder has gone.
TEST(ChildProcess, AChildsOutputGoesToTheRunsFileNotTheTests) {
    struct stat own {};
    ASSERT_EQ(fstat(STDOUT_FILENO, &own), 0);
    ChildProcess forked;
    ASSERT_TRUE(forked.Fork([&] {
        struct stat now {};
        if (fstat(STDOUT_FILENO, &now) != 0) return 2;
        if (now.st_dev == own.st_dev && now.st_ino == own.st_ino) return 3;
        std::printf("the forked child's line\n");
        std::fflush(stdout);
        return getpgrp() == getpid() ? 0 : 4;
    }));
    EXPECT_EQ(forked.WaitExit(), 0) << "2: no output; 3: the test's own; 4: not a group of its own";
    ChildProcess spawned;
    ASSERT_TRUE(spawned.Spawn({"/bin/sh", "-c", "echo the spawned child\\'s line; read -r _ _ _ _ group _ </proc/$$/stat; test \"$group\" = $$"}));
    EXPECT_EQ(spawned.WaitExit(), 0) << "not a group of its own";
    const std::string said = kx_test::RunOutputTail(4096);
    EXPECT_NE(said.find("the forked child's line"), std::string::npos) << said;
    EXPECT_NE(said.find("the spawned child's line"), std::string::npos) << said;
}

// The running test is known by the name the limits' table matches, and a
// test the table does not list has no limit of the runtime to excuse a
// child held, in any build.
TEST(RuntimeLimits, ATestTheTableDoesNotListHasNoExcuse) {
    EXPECT_STREQ(kx_test::CurrentTestName(), "child_process_test/RuntimeLimits.ATestTheTableDoesNotListHasNoExcuse");
    for (const kx_test::RuntimeLimitId id :
         {kx_test::RuntimeLimitId::kAllocatorLockCopiedHeld, kx_test::RuntimeLimitId::kRuntimeLockCopiedHeld,
          kx_test::RuntimeLimitId::kThreadAfterThreadedFork, kx_test::RuntimeLimitId::kChildSharingTheMemory})
        EXPECT_EQ(kx_test::LimitOfThisTest(id), nullptr);
}

// A test that closed the run output's descriptor and opened a file of its
// own under its number: the children's output never lands in that file.
TEST(ChildProcess, AChildsOutputNeverGoesToAFileTheTestOpenedInTheRunFilesPlace) {
    const int run = kx_test::RunOutput();
    ASSERT_GE(run, 0);
    TempFile own;
    ASSERT_EQ(close(run), 0);
    const int fd = open(own.path().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    if (fd != run) {
        ASSERT_EQ(dup2(fd, run), run);
    }
    ChildProcess child;
    ASSERT_TRUE(child.Fork([] {
        std::printf("a line that is not for the test's own file\n");
        std::fflush(stdout);
        return 0;
    }));
    EXPECT_EQ(child.WaitExit(), 0);
    EXPECT_EQ(ReadFile(own.path()), "");
    // Nor the test's own output: nowhere.
    ChildProcess looks;
    ASSERT_TRUE(looks.Fork([] {
        struct stat out {};
        struct stat none {};
        return fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &none) == 0 && out.st_rdev == none.st_rdev ? 0 : 1;
    }));
    EXPECT_EQ(looks.WaitExit(), 0);
    if (fd != run) close(fd);
    close(run);
}

// A paused child is stopped, every thread of it, when Pause returns.
TEST(ChildProcess, APausedChildIsStoppedWhenThePauseReturns) {
    ChildProcess child;
    ASSERT_TRUE(child.Fork([] {
        std::thread([] {
            for (;;) sched_yield();
        }).detach();
        for (;;) sched_yield();
        return 0;
    }));
    ASSERT_TRUE(child.Pause());
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WSTOPPED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, child.pid());
    EXPECT_EQ(info.si_code, CLD_STOPPED);
    EXPECT_TRUE(child.Signal(SIGCONT));
}

// A child the test started inside a child of its own stays in that child's
// group: the child's Kill ends it at once, not at the test's end.
TEST(ChildProcess, AGrandchildStartedInAChildEndsWithItsKill) {
    kx_test::CloseOnExecPipe told;
    ASSERT_TRUE(told.Made());
    ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        ChildProcess grandchild;
        if (!grandchild.Fork([&] {
                close(told.write_end);
                return Sleeper();
            }))
            return 1;
        const std::string pid = std::to_string(grandchild.pid());
        if (write(told.write_end, pid.data(), pid.size()) < 0) return 2;
        close(told.write_end);
        grandchild.Release();
        return Sleeper();
    }));
    told.CloseWriteEnd();
    const pid_t grandchild = PidFrom(told.read_end);
    ASSERT_GT(grandchild, 0);
    child.Kill();
    EXPECT_TRUE(Gone(grandchild));
}

// A child a ChildProcess holds is left by the end of a test (a suite's
// child); one given up is ended.
TEST(ChildProcess, TheEndOfATestLeavesAHeldChild) {
    ChildProcess held;
    ASSERT_TRUE(held.Fork(Sleeper));
    const pid_t given_up = kx_test::ForkChild(Sleeper);
    ASSERT_GT(given_up, 0);
    EXPECT_EQ(kx_test::EndLeftoverProcesses(), 1);
    EXPECT_TRUE(held.Running());
    EXPECT_TRUE(Gone(given_up));
    held.Kill();
}

// A signal that ends the test program from outside ends the groups of its
// children first: the terminal's SIGINT reaches only its own group.
TEST(ChildProcess, ASignalThatEndsTheTestProgramEndsItsChildren) {
    kx_test::CloseOnExecPipe told;
    ASSERT_TRUE(told.Made());
    ChildProcess program;
    ASSERT_TRUE(program.Fork([&] {
        // This child plays the test program.
        kx_test::BecomeTheTestProcess();
        ChildProcess child;
        if (!child.Fork([&] {
                close(told.write_end);
                return Sleeper();
            }))
            return 1;
        const std::string pid = std::to_string(child.pid());
        if (write(told.write_end, pid.data(), pid.size()) < 0) return 2;
        close(told.write_end);
        return Sleeper();
    }));
    told.CloseWriteEnd();
    const pid_t child = PidFrom(told.read_end);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(program.Signal(SIGINT));
    const std::optional<int> status = program.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << kx_test::StatusText(*status);
    EXPECT_TRUE(Gone(child));
}

// A pause of a child whose main thread has ended while another goes on.
TEST(ChildProcess, APauseOfAChildWhoseMainThreadEndedStopsIt) {
    ChildProcess child;
    ASSERT_TRUE(child.Fork([] {
        std::thread([] {
            for (;;) sched_yield();
        }).detach();
        pthread_exit(nullptr);
        return 0;
    }));
    ASSERT_TRUE(child.Pause());
    EXPECT_TRUE(child.Signal(SIGCONT));
}

// The check for a lock of the thread sanitizer's runtime takes neither a
// child's own busy loop for one nor the status of a child that ends while
// it looks.
TEST(ChildProcess, TheRuntimesLockCheckNeitherMistakesABusyLoopNorTakesAnEnd) {
    ChildProcess busy;
    ASSERT_TRUE(busy.Fork([] {
        static volatile unsigned long counter = 0;
        for (;;) counter = counter + 1;
        return 0;
    }));
    for (int look = 0; look < 10; ++look) EXPECT_FALSE(kx_test::WaitsOnThreadSanitizersLock(busy.pid()));
    busy.Kill();
    int lost = 0;
    for (int round = 0; round < 50; ++round) {
        ChildProcess ending;
        ASSERT_TRUE(ending.Fork([round] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100 * (round % 20));
            while (std::chrono::steady_clock::now() < until) {
            }
            return 5;
        }));
        kx_test::WaitsOnThreadSanitizersLock(ending.pid());
        if (ending.WaitExit() != 5) ++lost;
    }
    EXPECT_EQ(lost, 0);
}

#if defined(__x86_64__)
// A thread of a process as its status file gives it.
struct ThreadStatus {
    std::string tid;
    // "R", "S", "T" (stopped with its process), "t" (in a tracer's stop), ...
    char state = '?';
    pid_t tracer = 0;
};

std::vector<ThreadStatus> ThreadsOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<ThreadStatus> threads;
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return threads;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ThreadStatus thread{entry->d_name};
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string field;
        while (status >> field) {
            if (field == "State:") status >> thread.state;
            if (field == "TracerPid:") status >> thread.tracer;
        }
        threads.push_back(thread);
    }
    ::closedir(dir);
    return threads;
}

// The live threads of pid that a tracer holds, "" when none does (one that
// has ended keeps its tracer until it is reaped).
std::string TracedThreads(pid_t pid) {
    std::string traced;
    for (const ThreadStatus& thread : ThreadsOf(pid))
        if (thread.tracer != 0 && thread.state != 'Z')
            traced += thread.tid + " (state " + thread.state + ", tracer " + std::to_string(thread.tracer) + "); ";
    return traced;
}

// Whether every thread of pid is in a stop of the whole process within 20 s.
bool StoppedWhole(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const std::vector<ThreadStatus> threads = ThreadsOf(pid);
        if (!threads.empty() &&
            std::all_of(threads.begin(), threads.end(), [](const ThreadStatus& thread) { return thread.state == 'T'; }))
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

// What befalls a child at the first system call that a look at one of its
// threads meets: the look lets the thread go on every path, delivers what
// was sent, keeps a stop of the child and never reaps the child itself.
TEST(ChildProcess, AFollowedThreadIsLetGoWhateverBefallsItsChild) {
    // What the child's main thread does at the call.
    enum class MainThread { kGoesOn, kEndsTheChild, kEndsAlone };
    struct Case {
        const char* what;
        // The thread followed: the child's second one, or its main one.
        bool second_thread;
        // Sent to the child at the call; 0 for none.
        int signal;
        MainThread main_thread;
        // Whether the look goes on after the call.
        bool goes_on;
    };
    const Case cases[] = {
        {"a second thread followed to the look's bound", true, 0, MainThread::kGoesOn, true},
        {"the child killed, the look going on", true, SIGKILL, MainThread::kGoesOn, true},
        {"the child killed, the look ending there", true, SIGKILL, MainThread::kGoesOn, false},
        {"the child exiting meanwhile", true, 0, MainThread::kEndsTheChild, true},
        {"the child stopped", true, SIGSTOP, MainThread::kGoesOn, true},
        {"the main thread followed to the look's bound", false, 0, MainThread::kGoesOn, true},
        {"the main thread's child killed, the look ending there", false, SIGKILL, MainThread::kGoesOn, false},
        {"the main thread's child signalled", false, SIGUSR1, MainThread::kGoesOn, true},
        {"the main thread's child signalled, the look ending there", false, SIGUSR1, MainThread::kGoesOn, false},
        {"the main thread's child stopped", false, SIGSTOP, MainThread::kGoesOn, true},
        {"the main thread ending beside the second", false, 0, MainThread::kEndsAlone, true},
    };
    auto* end_now = static_cast<int*>(
        ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(end_now, MAP_FAILED);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        __atomic_store_n(end_now, 0, __ATOMIC_RELEASE);
        kx_test::CloseOnExecPipe told;
        ASSERT_TRUE(told.Made());
        ChildProcess child;
        ASSERT_TRUE(child.Fork([&] {
            std::thread([&] {
                // A signal for the child is the main thread's to meet.
                sigset_t user;
                sigemptyset(&user);
                sigaddset(&user, SIGUSR1);
                pthread_sigmask(SIG_BLOCK, &user, nullptr);
                const std::string tid = std::to_string(::syscall(SYS_gettid));
                if (write(told.write_end, tid.data(), tid.size()) < 0) ::syscall(SYS_exit_group, 1);
                close(told.write_end);
                for (;;) ::syscall(c.second_thread ? SYS_getppid : SYS_pause);
            }).detach();
            while (__atomic_load_n(end_now, __ATOMIC_ACQUIRE) == 0)
                ::syscall(c.second_thread ? SYS_sched_yield : SYS_getppid);
            ::syscall(c.main_thread == MainThread::kEndsTheChild ? SYS_exit_group : SYS_exit, 5);
            return 0;
        }));
        told.CloseWriteEnd();
        const pid_t second = PidFrom(told.read_end);
        ASSERT_GT(second, 0);
        const pid_t tid = c.second_thread ? second : child.pid();
        const bool acts = c.signal != 0 || c.main_thread != MainThread::kGoesOn;
        bool acted = false;
        const auto at_a_call = [&](const kx_test::FollowedCall&) {
            if (!acted && c.signal != 0) {
                EXPECT_EQ(kill(child.pid(), c.signal), 0);
            }
            if (!acted && c.main_thread != MainThread::kGoesOn) __atomic_store_n(end_now, 1, __ATOMIC_RELEASE);
            acted = true;
            return c.goes_on;
        };
        // A look that acts ends once the child or the thread ends or stops.
        EXPECT_TRUE(kx_test::FollowSystemCalls(child.pid(), tid, acts ? 20000ms : 100ms, at_a_call));
        if (acts) {
            ASSERT_TRUE(acted) << "no system call met within 20 s";
        }
        if (c.signal == SIGKILL || c.signal == SIGUSR1 || c.main_thread == MainThread::kEndsTheChild) {
            // Reaped by its holder alone, and only once nothing of it is traced.
            const std::optional<int> status = child.Wait();
            ASSERT_TRUE(status.has_value()) << kx_test::WhereItWaits(child.pid()) << TracedThreads(child.pid());
            if (c.signal == 0) {
                EXPECT_EQ(kx_test::ExitCode(status), 5) << kx_test::StatusText(*status);
            } else {
                EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << kx_test::StatusText(*status);
            }
            continue;
        }
        EXPECT_EQ(TracedThreads(child.pid()), "");
        if (c.signal == SIGSTOP) {
            EXPECT_TRUE(StoppedWhole(child.pid())) << kx_test::WhereItWaits(child.pid());
            EXPECT_TRUE(child.Signal(SIGCONT));
        }
        EXPECT_TRUE(child.Running());
        const std::optional<int> status = child.Kill();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << kx_test::StatusText(*status);
    }
    ::munmap(end_now, sizeof(int));
}

// A thread of another process is no thread of the child's: it is never
// seized, whatever the number it is asked by.
// The vfork child: waits for its end of a pipe to close. It runs on the
// memory and thread state of the thread that waits for it, so the
// sanitizers' runtimes are kept out of it.
__attribute__((no_sanitize("address", "thread", "undefined"))) int WaitForTheEnd(void* end) {
    char byte;
    while (syscall(SYS_read, *static_cast<const int*>(end), &byte, 1) < 0) {
    }
    return 0;
}

// A thread in a vfork's wait cannot be stopped by an interrupt: the look
// ends within its bound and a second, and nothing of the child stays traced
// (it was left traced, and then never reaped after its kill).
TEST(ChildProcess, AFollowedThreadInAVforksWaitIsLetGo) {
    kx_test::CloseOnExecPipe hold;
    ASSERT_TRUE(hold.Made());
    ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        close(hold.write_end);
        // Its own stack, in the memory it shares with the waiting thread.
        static char stack[64 * 1024];
        int read_end = hold.read_end;
        const pid_t held = clone(WaitForTheEnd, stack + sizeof(stack), CLONE_VM | CLONE_VFORK | SIGCHLD, &read_end);
        return held > 0 && waitpid(held, nullptr, 0) == held ? 0 : 1;
    }));
    close(hold.read_end);
    hold.read_end = -1;
    // The child's thread waits in clone until the vfork child ends.
    ASSERT_TRUE(child.AwaitReady(
        [&] {
            std::ifstream call("/proc/" + std::to_string(child.pid()) + "/syscall");
            long number = -1;
            return static_cast<bool>(call >> number) && number == SYS_clone;
        },
        "the child in its vfork's wait"));
    const auto began = std::chrono::steady_clock::now();
    kx_test::FollowSystemCalls(child.pid(), child.pid(), 100ms, [](const kx_test::FollowedCall&) { return true; });
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the look outlived its bound";
    EXPECT_EQ(TracedThreads(child.pid()), "");
    hold.CloseWriteEnd();
    EXPECT_EQ(child.WaitExit(), 0);
}

// A process that is not the caller's child is never seized: its end would
// be kept from its own parent by the look.
TEST(ChildProcess, ALookAtAGrandchildSeizesNothing) {
    auto* grandchild = static_cast<pid_t*>(
        ::mmap(nullptr, sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(grandchild, MAP_FAILED);
    *grandchild = 0;
    ChildProcess child;
    ASSERT_TRUE(child.Fork([grandchild] {
        const pid_t pid = fork();
        if (pid == 0) Sleeper();
        __atomic_store_n(grandchild, pid, __ATOMIC_RELEASE);
        return Sleeper();
    }));
    ASSERT_TRUE(child.AwaitReady([&] { return __atomic_load_n(grandchild, __ATOMIC_ACQUIRE) > 0; }, "the grandchild"));
    const pid_t pid = __atomic_load_n(grandchild, __ATOMIC_ACQUIRE);
    bool called = false;
    EXPECT_FALSE(kx_test::FollowSystemCalls(pid, pid, 100ms, [&](const kx_test::FollowedCall&) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
    EXPECT_EQ(TracedThreads(pid), "");
    child.Kill();
    // An orphan now, this process's own to end.
    kx_test::KillChild(pid);
    munmap(grandchild, sizeof(pid_t));
}

TEST(ChildProcess, ALookAtAThreadOfAnotherProcessSeizesNothing) {
    ChildProcess asked;
    ChildProcess other;
    ASSERT_TRUE(asked.Fork(Sleeper));
    ASSERT_TRUE(other.Fork(Sleeper));
    bool called = false;
    EXPECT_FALSE(kx_test::FollowSystemCalls(asked.pid(), other.pid(), 100ms, [&](const kx_test::FollowedCall&) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
    EXPECT_EQ(TracedThreads(other.pid()), "");
    EXPECT_TRUE(other.Running());
}
#endif

TEST(ChildProcess, PidsBelowOneAreNeitherWaitedForNorAsked) {
    ChildProcess ended;
    ASSERT_TRUE(ended.Fork([] { return 5; }));
    // Ended but not reaped.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended.pid()), &info, WEXITED | WNOWAIT), 0);
    for (const pid_t pid : {-1, 0}) {
        EXPECT_FALSE(kx_test::WaitChild(pid, 10ms).has_value()) << pid;
        EXPECT_EQ(kx_test::WaitChildExit(pid, 10ms), -1) << pid;
        EXPECT_FALSE(kx_test::ChildRunning(pid)) << pid;
        // Signal 0 only asks: harmless even where the refusal were missing.
        errno = 0;
        EXPECT_FALSE(kx_test::SignalChild(pid, 0)) << pid;
        EXPECT_EQ(errno, 0) << "no call was made for " << pid;
    }
    EXPECT_EQ(ended.WaitExit(), 5);
}

// kill(-1) and kill(0) would end every process the test may signal: inside
// namespaces of its own, a bystander shows that none is sent.
TEST(ChildProcess, PidsBelowOneAreNeverSignalled) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated([] {
        kx_test::Bystander bystander;
        if (!bystander.Start()) return 20;
        for (const pid_t pid : {-1, 0}) {
            kx_test::SignalChild(pid, SIGKILL);
            kx_test::StopChild(pid, 10ms);
            kx_test::KillChild(pid);
        }
        ChildProcess never_started;
        never_started.Signal(SIGKILL);
        never_started.Stop(10ms);
        never_started.Kill();
        { ChildProcess destroyed; }
        return bystander.Answers() ? 0 : 21;
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, 0);
}

}  // namespace

namespace {

// The start of the dynamic loader's writable data (0 where there is none).
std::uintptr_t LoaderDataWord() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3 && perms[1] == 'w' &&
            line.find("/ld-linux") != std::string::npos)
            return begin;
    }
    return 0;
}

// The start of the C library's zero-filled data, the anonymous mapping
// right after its file's last writable one (0 where there is none).
std::uintptr_t CLibraryDataWord() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::uintptr_t data_end = 0;
    std::uintptr_t next_begin = 0;
    std::vector<std::pair<std::uintptr_t, std::string>> all;
    while (std::getline(maps, line)) {
        unsigned long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
        all.emplace_back(begin, line);
        if (perms[1] == 'w' && line.find("/libc.so.6") != std::string::npos) data_end = end;
    }
    for (const auto& [begin, text] : all)
        if (begin == data_end && text.find('/') == std::string::npos &&
            text.find('[') == std::string::npos) {
            next_begin = begin;
        }
    return next_begin;
}

// A child that waits on a futex at word, its value as it is, for good. The
// word may be a sanitizer's own, which its checks would refuse to read.
__attribute__((no_sanitize_address, no_sanitize_thread)) int WaitOnWord(std::uintptr_t word) {
    auto* at = reinterpret_cast<int*>(word);
    const int value = __atomic_load_n(at, __ATOMIC_RELAXED);
    for (;;) ::syscall(SYS_futex, at, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

TEST(ChildProcess, AWaitOnTheCLibrarysOrItsLoadersDataIsOnOneOfTheirLocks) {
    const std::uintptr_t c_data = CLibraryDataWord();
    if (c_data == 0) GTEST_SKIP() << "no anonymous mapping right after the C library's data";
    const std::uintptr_t loader_data = LoaderDataWord();
    if (loader_data == 0) GTEST_SKIP() << "no writable data of the dynamic loader's";
    void* own = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(own, MAP_FAILED);
    struct Case {
        const char* where;
        std::uintptr_t word;
        bool c_library;
    };
    std::vector<Case> cases = {
        {"the C library's zero-filled data", c_data + 64, true},
        {"the dynamic loader's data", loader_data + 64, true},
        {"a page of the test's own", reinterpret_cast<std::uintptr_t>(own) + 64, false},
    };
    // A thread's first block lies in the first page of its arena's block,
    // whose header names the arena; a large block of the program's own
    // spans such an alignment with nothing there. Kept for the children.
    constexpr std::uintptr_t kArenaBlock = std::uintptr_t{64} << 20;
    void* first_block = nullptr;
    std::thread([&first_block] { first_block = std::malloc(64); }).join();
    void* large = std::malloc(2 * kArenaBlock);
    ASSERT_NE(first_block, nullptr);
    ASSERT_NE(large, nullptr);
    const auto first = reinterpret_cast<std::uintptr_t>(first_block);
    const std::uintptr_t arena_block = first & ~(kArenaBlock - 1);
    // Read by the kernel: under a sanitizer the place may be none of the
    // program's to read.
    std::uintptr_t arena = 0;
    iovec local{&arena, sizeof(arena)};
    iovec remote{reinterpret_cast<void*>(arena_block), sizeof(arena)};
    const bool header_read =
        ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(arena));
    if (header_read && first - arena_block < 4096 && arena - arena_block < 4096) {
        const std::uintptr_t spanned = (reinterpret_cast<std::uintptr_t>(large) + kArenaBlock - 1) & ~(kArenaBlock - 1);
        cases.push_back({"a thread's arena's lock", arena, true});
        cases.push_back({"a block of the program's own in its arena's first page", first, false});
        cases.push_back({"a large block's place where an arena's lock would be", spanned + (arena - arena_block),
                         false});
    } else {
        std::printf("no thread's first block in the first page of an arena's block (a sanitizer's allocator, or "
                    "an arena taken over): no arena rows\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) WaitOnWord(c.word);
        ChildProcess child(pid);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const std::string waiting = "system call 202 (0x" + [&] {
            char hex[32];
            std::snprintf(hex, sizeof(hex), "%lx", static_cast<unsigned long>(c.word));
            return std::string(hex);
        }() + ")";
        while (kx_test::WhereItWaits(pid).find(waiting) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_NE(kx_test::WhereItWaits(pid).find(waiting), std::string::npos)
            << kx_test::WhereItWaits(pid);
        EXPECT_EQ(kx_test::WaitsOnCLibraryLock(pid), c.c_library);
        child.Kill();
    }
    std::free(large);
    std::free(first_block);
    ::munmap(own, 4096);
}

// Asked of one thread, the look takes that thread's wait alone: a child
// whose second thread waits on the C library's data while its main thread
// waits on a page of its own.
TEST(ChildProcess, ALookAtOneThreadTakesThatThreadsWaitAlone) {
    const std::uintptr_t c_data = CLibraryDataWord();
    if (c_data == 0) GTEST_SKIP() << "no anonymous mapping right after the C library's data";
    void* own = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(own, MAP_FAILED);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::thread([c_data] { WaitOnWord(c_data + 64); }).detach();
        WaitOnWord(reinterpret_cast<std::uintptr_t>(own) + 64);
    }
    ChildProcess child(pid);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!kx_test::WaitsOnCLibraryLock(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(kx_test::WaitsOnCLibraryLock(pid)) << kx_test::WhereItWaits(pid);
    EXPECT_FALSE(kx_test::WaitsOnCLibraryLock(pid, pid)) << kx_test::WhereItWaits(pid);
    child.Kill();
    ::munmap(own, 4096);
}

// A child's own futex wait or yield spin, from the program's code, is no
// lock of a sanitizer's runtime, whichever sanitizer the test runs under.
TEST(ChildProcess, AChildsOwnWaitOrSpinIsNoLockOfTheSanitizers) {
    void* own = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(own, MAP_FAILED);
    for (const bool spin : {false, true}) {
        SCOPED_TRACE(spin ? "a spin of yields" : "a futex wait");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!spin) WaitOnWord(reinterpret_cast<std::uintptr_t>(own) + 64);
            for (;;) ::syscall(SYS_sched_yield);
        }
        ChildProcess child(pid);
        const long call = spin ? SYS_sched_yield : SYS_futex;
        const std::string in_call = "system call " + std::to_string(call);
        // A spin is mostly seen running, between its calls ("system call 0").
        const auto there = [&] {
            const std::string where = kx_test::WhereItWaits(pid);
            return where.find(in_call) != std::string::npos || (spin && where.find("system call 0 ") != std::string::npos);
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!there() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_FALSE(kx_test::WaitsOnThreadSanitizersLock(pid));
        EXPECT_FALSE(kx_test::WaitsOnSanitizersAllocatorLock(pid));
        EXPECT_EQ(kx_test::HeldByTheRuntime(pid), nullptr);
        child.Kill();
    }
    ::munmap(own, 4096);
}

// A child forked while another thread of its parent is inside a
// function-local static's initializer, or inside a once-flag's call, finds
// the guard or the flag copied "in progress" and waits for good when it
// goes through it: the program's hang in every build, though the thread
// sanitizer makes that wait in its own code, and a flag on the heap is in
// memory that runtime mapped. A plain mutex copied held is the same.
TEST(ChildProcess, AStaticGuardOrOnceFlagCopiedInProgressIsTheProgramsHang) {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    const auto stay = [&] {
        inside = true;
        while (!release) std::this_thread::sleep_for(1ms);
        return 7;
    };
    auto* const heap_once = new std::once_flag;
    std::mutex mutex;
    struct Case {
        const char* what;
        std::function<void()> enter;
    };
    const Case cases[] = {
        {"a function-local static's guard",
         [&] {
             static const int value = stay();
             (void)value;
         }},
        {"a once-flag on the heap", [&] { std::call_once(*heap_once, stay); }},
        {"a mutex", [&] {
             const std::lock_guard<std::mutex> hold(mutex);
             stay();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inside = false;
        release = false;
        std::thread parent_thread(c.enter);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (!inside) {
            release = true;
            parent_thread.join();
            FAIL() << "the thread never entered";
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            c.enter();
            _exit(0);
        }
        ASSERT_GE(pid, 0);
        ChildProcess child(pid);
        // It waits on the copy, or, where the C library's once-flag knows a
        // fork's child, runs the call anew and stays in it as its parent's
        // thread does.
        const auto waits = [pid] {
            const std::string where = kx_test::WhereItWaits(pid);
            for (const long call : {long{SYS_futex}, long{SYS_clock_nanosleep}})
                if (where.find("system call " + std::to_string(call) + " (") != std::string::npos) return true;
            return false;
        };
        bool waited = false;
        while (!(waited = waits()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(waited) << kx_test::WhereItWaits(pid);
        const kx_test::RuntimeHold* hold = kx_test::RuntimeHoldOf(pid);
        EXPECT_EQ(hold, nullptr) << hold->name << "; " << kx_test::WhereItWaits(pid);
        EXPECT_FALSE(kx_test::WaitsOnThreadSanitizersLock(pid));
        EXPECT_EQ(kx_test::HeldByTheRuntime(pid), nullptr);
        child.Kill();
        release = true;
        parent_thread.join();
    }
    delete heap_once;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kRuntimeImage = "/libasan.so";
#else
constexpr const char* kRuntimeImage = "/libtsan.so";
#endif

// A word in this process's sanitizer runtime's own data: its file's
// writable data (first), or its zero-filled part after it; 0 where there
// is none.
std::uintptr_t RuntimeDataWord(bool zero_filled) {
    const std::vector<kx_test::Mapping> mappings = kx_test::Mappings(getpid());
    for (const kx_test::Mapping* data : kx_test::DataOf(mappings, kRuntimeImage))
        if (data->Anonymous() == zero_filled) return data->begin + 64;
    return 0;
}
#endif

// Where a child waits or spins tells whether the runtime holds it, and
// how: on a word of the runtime's own data (whoever waits there), in the
// runtime's lock functions on a lock elsewhere (a wait from its own code,
// on a page it could have mapped or on a thread's stack, or a spin of
// yields). Each child is one of this process, held for good.
TEST(RuntimeHolds, AWaitOrSpinIsTheRuntimesByWhereItIs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    using kx_test::RuntimeHoldId;
    const std::uintptr_t lock_slow = kx_test::RuntimeLockFunctionAt("__sanitizer::StaticSpinMutex::LockSlow");
    const std::uintptr_t semaphore_wait = kx_test::RuntimeLockFunctionAt("__sanitizer::Semaphore::Wait");
    ASSERT_NE(lock_slow, 0u) << "the runtime's spin lock is not found in its symbols";
    ASSERT_NE(semaphore_wait, 0u) << "the runtime's semaphore is not found in its symbols";
    void* own = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(own, MAP_FAILED);
    const auto own_word = reinterpret_cast<std::uintptr_t>(own) + 64;
    struct Case {
        const char* what;
        std::function<void()> hold;
        RuntimeHoldId held;
    };
    std::vector<Case> cases = {
        {"the runtime's spin lock, held, on a page of the program's",
         [&] {
             *reinterpret_cast<volatile unsigned char*>(own_word) = 1;
             reinterpret_cast<void (*)(void*)>(lock_slow)(reinterpret_cast<void*>(own_word));
         },
         RuntimeHoldId::kSpinInTheRuntimesLockFunctions},
        {"the runtime's semaphore, empty, on a page of the program's",
         [&] { reinterpret_cast<void (*)(void*)>(semaphore_wait)(reinterpret_cast<void*>(own_word)); },
         RuntimeHoldId::kLockTheRuntimeMapped},
        {"the runtime's semaphore, empty, on the thread's stack",
         [&] {
             alignas(8) volatile unsigned char semaphore[8] = {};
             reinterpret_cast<void (*)(volatile void*)>(semaphore_wait)(semaphore);
         },
         RuntimeHoldId::kWaitInTheRuntimesLockFunctions},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The primary allocator's table of its size classes' locks, past its
    // fixed space.
    constexpr std::uintptr_t kClassLock = 0x640000001208;
    const std::vector<kx_test::Mapping> mappings = kx_test::Mappings(getpid());
    if (kx_test::Holding(mappings, kClassLock) != nullptr) {
        cases.push_back({"the program's wait on a lock of the allocator's size classes", [] { WaitOnWord(kClassLock); },
                         RuntimeHoldId::kAllocatorClassLock});
    } else {
        std::printf("no table of the allocator's locks at %#lx: no row of it\n", static_cast<unsigned long>(kClassLock));
    }
#endif
    for (const bool zero_filled : {false, true}) {
        const std::uintptr_t word = RuntimeDataWord(zero_filled);
        if (word == 0) {
            std::printf("no %s of the runtime's: no row of it\n", zero_filled ? "zero-filled data" : "file data");
            continue;
        }
        cases.push_back({zero_filled ? "the program's wait on the runtime's zero-filled data"
                                     : "the program's wait on the runtime's file data",
                         [word] { WaitOnWord(word); }, RuntimeHoldId::kLockInTheRuntimesData});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            c.hold();
            _exit(1);
        }
        ChildProcess child(pid);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const kx_test::RuntimeHold* hold = nullptr;
        while ((hold = kx_test::RuntimeHoldOf(pid)) == nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_NE(hold, nullptr) << kx_test::WhereItWaits(pid);
        EXPECT_EQ(hold->id, c.held) << hold->name << "; " << kx_test::WhereItWaits(pid);
        EXPECT_EQ(kx_test::WaitsOnSanitizersAllocatorLock(pid), c.held == RuntimeHoldId::kAllocatorClassLock);
        // No test of this program is listed for a limit: none excuses it.
        EXPECT_EQ(kx_test::HeldByTheRuntime(pid), nullptr);
        child.Kill();
    }
    ::munmap(own, 4096);
#else
    EXPECT_EQ(kx_test::RuntimeLockFunctionAt("__sanitizer::StaticSpinMutex::LockSlow"), 0u);
    GTEST_SKIP() << "no sanitizer's runtime in this build";
#endif
}

}  // namespace
