#include "child_process.h"

#include "process_ending.h"
#include "process_look.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace kx_test {
namespace {

::testing::AssertionResult StartFailure(const char* call, int error) {
    return ::testing::AssertionFailure() << call << " failed: " << std::strerror(error) << " (errno " << error
                                         << ")";
}

// The null-terminated array of pointers that exec takes, into strings that
// outlive it.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The same for an environment; empty when none is given.
std::vector<char*> EnvironmentPointers(const std::optional<std::vector<std::string>>& environment) {
    return environment ? Pointers(*environment) : std::vector<char*>{};
}

// One read of fd once it is readable before deadline: the bytes read (0
// at its end) or -1 on an error (errno says which); nothing when the
// deadline passed first.
std::optional<ssize_t> ReadBefore(int fd, void* buffer, size_t size, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int polled = poll(&readable, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return -1;
        if (polled == 0) return std::nullopt;
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

::testing::AssertionResult CouldNot(const char* what, const std::string& program, int error) {
    return ::testing::AssertionFailure() << "could not " << what << " " << program << ": " << std::strerror(error)
                                         << " (errno " << error << ")";
}

// Reaps pid if it has ended (or, without WNOHANG, once it ends); its status
// then. gone tells that pid is reaped or no child of this process.
std::optional<int> Reaped(pid_t pid, int flags, bool* gone = nullptr) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, flags);
    } while (got < 0 && errno == EINTR);
    if (gone != nullptr) *gone = got == pid || (got < 0 && errno == ECHILD);
    if (got == pid) {
        NoteReaped(pid);
        return status;
    }
    return std::nullopt;
}

// The state letter of the thread whose /proc directory is task ("R",
// "S", "T", "Z", ...); '?' when it cannot be read.
char StateOf(const std::string& task) {
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which may hold ')'.
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// Whether tid is a thread of the process pid: the kernel lists a process's
// own threads alone in its task directory.
bool ThreadOf(pid_t pid, pid_t tid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    return ::access(task.c_str(), F_OK) == 0;
}

// Waits up to bound for pid to end; gone once it is reaped or is no child of
// this process (then there is nothing to wait for).
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds bound, bool* gone) {
    *gone = pid <= 0;
    if (*gone) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        const std::optional<int> status = Reaped(pid, WNOHANG, gone);
        if (*gone) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (overrides.count(std::string(text.substr(0, text.find('=')))) == 0) variables.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) variables.push_back(name + "=" + value);
    return variables;
}

ChildProcess::ChildProcess(pid_t child) : pid_(child > 0 ? child : -1) { NoteHeld(pid_, true); }

ChildProcess::~ChildProcess() { Stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

::testing::AssertionResult ChildProcess::Fork(const std::function<int()>& body) {
    Stop();
    // Buffered output would be written twice, by the child as well.
    std::fflush(nullptr);
    const bool own_group = IsTheTestProcess();
    const pid_t pid = fork();
    if (pid < 0) return StartFailure("fork", errno);
    if (pid == 0) {
        EnterChildsOwnGroup(own_group);
        // An exception must not unwind into the test program's copy.
        try {
            _exit(body());
        } catch (...) {
            _exit(126);
        }
    }
    if (own_group) {
        // Also here, so that the group exists before any signal is sent to it.
        setpgid(pid, pid);
        NoteGroupLeader(pid, true);
    }
    pid_ = pid;
    return ::testing::AssertionSuccess();
}

CloseOnExecPipe::CloseOnExecPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return;
    }
    read_end = ends[0];
    write_end = ends[1];
}

CloseOnExecPipe::~CloseOnExecPipe() {
    if (read_end >= 0) close(read_end);
    CloseWriteEnd();
}

void CloseOnExecPipe::CloseWriteEnd() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
}

::testing::AssertionResult CloseOnExecPipe::Made() const {
    if (error != 0) return StartFailure("pipe2", error);
    return ::testing::AssertionSuccess();
}

void ExecReport::Exec(const char* path, char* const argv[], char* const envp[]) const {
    execve(path, argv, envp != nullptr ? envp : environ);
    // The write end closes at a successful exec: the parent reads either
    // this errno or nothing.
    const int error = errno;
    if (pipe_.write_end >= 0 && write(pipe_.write_end, &error, sizeof(error)) < 0) {
        // The exit code is all that is left to tell.
    }
    _exit(kExecFailed);
}

::testing::AssertionResult ExecReport::Result(const std::string& program, std::chrono::milliseconds bound) {
    if (const ::testing::AssertionResult made = pipe_.Made(); !made) return made;
    pipe_.CloseWriteEnd();
    int error = 0;
    const std::optional<ssize_t> got =
        ReadBefore(pipe_.read_end, &error, sizeof(error), std::chrono::steady_clock::now() + bound);
    if (!got) {
        return ::testing::AssertionFailure()
               << "no word within " << bound.count() << " ms whether " << program << " could be executed";
    }
    if (*got < 0) return StartFailure("read", errno);
    // The end closed unwritten: the exec succeeded. A report is written at
    // once and is smaller than a pipe's atomic size: it came whole.
    if (*got == 0) return ::testing::AssertionSuccess();
    return CouldNot("exec", program, error);
}

void OutputPipe::Attach(int fd) const {
    if (pipe_.write_end < 0) return;
    // dup2 onto itself would keep the end close-on-exec.
    if (pipe_.write_end == fd) {
        fcntl(fd, F_SETFD, 0);
    } else {
        dup2(pipe_.write_end, fd);
    }
}

int OutputPipe::TakeReadEnd() {
    pipe_.CloseWriteEnd();
    return std::exchange(pipe_.read_end, -1);
}

std::optional<std::string> ReadToEnd(int fd, std::chrono::milliseconds bound) {
    if (fd < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string text;
    char chunk[4096];
    for (;;) {
        const std::optional<ssize_t> got = ReadBefore(fd, chunk, sizeof(chunk), deadline);
        if (!got || *got < 0) return std::nullopt;
        if (*got == 0) return text;
        text.append(chunk, static_cast<size_t>(*got));
    }
}

namespace {

// The raw wait status of a child that has ended, which stays to be reaped;
// nothing while it runs. gone tells that pid is no child of this process.
std::optional<int> EndedStatus(pid_t pid, bool* gone) {
    siginfo_t info{};
    int rc;
    do {
        rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    *gone = rc != 0;
    if (rc != 0 || info.si_pid != pid) return std::nullopt;
    if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
    return info.si_status | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}

}  // namespace

::testing::AssertionResult ReadFromChildren(int fd, void* buffer, size_t size, const std::vector<pid_t>& children,
                                            const std::string& name, std::chrono::milliseconds bound) {
    constexpr int kLookMs = 10;
    // A pipe closed at every write end is a child's end soon after, told
    // with its status; one that still runs by then is the failure.
    constexpr std::chrono::seconds kEndAfterClose{1};
    auto* const into = static_cast<char*>(buffer);
    size_t got = 0;
    bool closed = false;
    // A bound of "for good" must not wrap the clock.
    const auto deadline =
        std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(bound, std::chrono::hours(24));
    auto end_by = deadline;
    const auto came = [&] { return " (" + std::to_string(got) + " of " + std::to_string(size) + " bytes came)"; };
    for (;;) {
        if (got == size) return ::testing::AssertionSuccess();
        if (!closed) {
            pollfd readable{fd, POLLIN, 0};
            const int polled = poll(&readable, 1, kLookMs);
            if (polled < 0 && errno != EINTR) return StartFailure("poll", errno);
            if (polled > 0) {
                const ssize_t n = read(fd, into + got, size - got);
                if (n < 0 && errno != EINTR && errno != EAGAIN) return StartFailure("read", errno);
                if (n > 0) got += static_cast<size_t>(n);
                // Every write end closed: a child that ended, seen next.
                closed = n == 0;
                if (closed) end_by = std::min(deadline, std::chrono::steady_clock::now() + kEndAfterClose);
                continue;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
        }
        pid_t ended = 0;
        std::optional<int> status;
        for (const pid_t child : children) {
            bool gone = child <= 0;
            status = gone ? std::nullopt : EndedStatus(child, &gone);
            if (gone) {
                return ::testing::AssertionFailure() << name << " (pid " << child << ") is no child of this process"
                                                     << came();
            }
            if (status) {
                ended = child;
                break;
            }
        }
        if (ended > 0) {
            // What it wrote before it ended may have come since the look.
            pollfd readable{fd, POLLIN, 0};
            if (!closed && poll(&readable, 1, 0) > 0) continue;
            return ::testing::AssertionFailure() << name << " (pid " << ended << ") ended with " << StatusText(*status)
                                                 << " before it wrote" << came();
        }
        if (std::chrono::steady_clock::now() >= end_by) {
            if (closed) {
                return ::testing::AssertionFailure()
                       << "the pipe of " << name << " was closed at every write end, and it still runs" << came();
            }
            return ::testing::AssertionFailure() << name << " wrote nothing more within " << bound.count() << " ms"
                                                 << came();
        }
    }
}

std::string FileText(int fd, size_t most) {
    std::string text;
    char chunk[4096];
    for (off_t at = 0; text.size() < most;) {
        const ssize_t got = ::pread(fd, chunk, std::min(sizeof(chunk), most - text.size()), at);
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
        at += got;
    }
    return text;
}

std::string StatusText(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        return "signal " + std::to_string(signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
    }
    return "wait status " + std::to_string(status);
}

::testing::AssertionResult ChildProcess::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    Stop();
    if (argv.empty()) return ::testing::AssertionFailure() << "no program to start";
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> variables = EnvironmentPointers(options.environment);
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) return StartFailure("posix_spawn_file_actions_init", error);
    if (!options.output.empty()) {
        error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (RunOutput() >= 0) {
        error = posix_spawn_file_actions_adddup2(&actions, RunOutput(), STDOUT_FILENO);
        if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, RunOutput(), STDERR_FILENO);
    }
    // A process group of its own, as a forked child's.
    const bool own_group = IsTheTestProcess();
    posix_spawnattr_t attributes;
    if (error == 0) error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return StartFailure("posix_spawn_file_actions", error);
    }
    if (own_group) {
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::fflush(nullptr);
    pid_t pid = -1;
    if (error == 0) {
        error = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(),
                            variables.empty() ? environ : variables.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return CouldNot("spawn", argv[0], error);
    if (own_group) NoteGroupLeader(pid, true);
    pid_ = pid;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ChildProcess::Exec(const ExecProgram& program, const std::function<void()>& prepare) {
    Stop();
    const std::vector<std::string> argv = program.argv.empty() ? std::vector<std::string>{program.path} : program.argv;
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> variables = EnvironmentPointers(program.environment);
    ExecReport report;
    ::testing::AssertionResult started = Fork([&]() -> int {
        if (prepare) prepare();
        report.Exec(program.path.c_str(), args.data(), variables.empty() ? nullptr : variables.data());
    });
    if (!started) return started;
    started = report.Result(program.path);
    // Its child has ended, or ends now.
    if (!started) Kill();
    return started;
}

bool ChildProcess::Running() const { return ChildRunning(pid_); }

bool ChildProcess::Signal(int signal) const { return SignalChild(pid_, signal); }

bool ChildProcess::Pause(std::chrono::milliseconds bound) const {
    if (!Signal(SIGSTOP)) return false;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        bool all_stopped = true;
        DIR* dir = ::opendir(tasks.c_str());
        if (dir == nullptr) return false;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const char state = StateOf(tasks + "/" + entry->d_name);
            // A thread that has ended (the main one of a process whose other
            // threads go on) runs no more either.
            if (state != 'T' && state != 't' && state != 'Z' && state != 'X') all_stopped = false;
        }
        ::closedir(dir);
        if (all_stopped) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds bound) {
    bool gone = false;
    const std::optional<int> status = WaitFor(pid_, bound, &gone);
    if (gone) pid_ = -1;
    return status;
}

::testing::AssertionResult ChildProcess::AwaitReady(const std::function<bool()>& ready, const std::string& name,
                                                    std::chrono::milliseconds bound) {
    if (!Started()) return ::testing::AssertionFailure() << "no " << name << " to wait for";
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (ready()) return ::testing::AssertionSuccess();
        if (!Running()) {
            // It may have got ready just before it ended.
            if (ready()) return ::testing::AssertionSuccess();
            const std::optional<int> status = Wait(std::chrono::milliseconds(0));
            return ::testing::AssertionFailure() << name << " ended before it was ready, with "
                                                 << (status ? StatusText(*status) : "a status not known");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure() << name << " was not ready within " << bound.count() << " ms";
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

int ChildProcess::WaitExit(std::chrono::milliseconds bound) {
    const int code = WaitChildExit(pid_, bound);
    pid_ = -1;
    return code;
}

std::optional<int> ChildProcess::Stop(std::chrono::milliseconds grace) {
    const std::optional<int> status = StopChild(pid_, grace);
    pid_ = -1;
    return status;
}

pid_t ChildProcess::Release() {
    NoteHeld(pid_, false);
    return std::exchange(pid_, -1);
}

pid_t ForkChild(const std::function<int()>& body) {
    ChildProcess child;
    const ::testing::AssertionResult started = child.Fork(body);
    if (!started) ADD_FAILURE() << started.message();
    return child.Release();
}

pid_t SpawnChild(const std::vector<std::string>& argv, const SpawnOptions& options) {
    ChildProcess child;
    const ::testing::AssertionResult started = child.Spawn(argv, options);
    if (!started) ADD_FAILURE() << started.message();
    return child.Release();
}

pid_t ExecChild(const ExecProgram& program, const std::function<void()>& prepare) {
    ChildProcess child;
    const ::testing::AssertionResult started = child.Exec(program, prepare);
    if (!started) ADD_FAILURE() << started.message();
    return child.Release();
}

bool SignalChild(pid_t pid, int signal) { return pid > 0 && kill(pid, signal) == 0; }

bool ChildRunning(pid_t pid) {
    if (pid <= 0) return false;
    siginfo_t info{};
    int rc;
    do {
        rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    // A zero pid in the answer: the child has not changed state yet.
    return rc == 0 && info.si_pid == 0;
}

std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds bound) {
    bool gone = false;
    return WaitFor(pid, bound, &gone);
}

int WaitChildExit(pid_t pid, std::chrono::milliseconds bound) {
    bool gone = false;
    const std::optional<int> status = WaitFor(pid, bound, &gone);
    if (!gone) {
        KillChild(pid);
        return -1;
    }
    return ExitCode(status);
}

std::optional<int> StopChild(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return std::nullopt;
    if (grace.count() > 0 && SignalChild(pid, SIGTERM)) {
        bool gone = false;
        const std::optional<int> status = WaitFor(pid, grace, &gone);
        if (gone) return status;
    }
    // What a child started in its own group goes with it; a child in this
    // process's group (a raw fork of a test's) is killed alone.
    if (getpgid(pid) == pid && pid != getpgrp()) kill(-pid, SIGKILL);
    if (!SignalChild(pid, SIGKILL)) return Reaped(pid, WNOHANG);
    // Bounded all the same: a thread of it that ended traced and was never
    // reaped by its tracer would keep it from being reaped for good.
    bool gone = false;
    const std::optional<int> status = WaitFor(pid, kChildBound, &gone);
    if (!gone)
        ADD_FAILURE() << "child " << pid << " did not end within " << kChildBound.count()
                      << " ms of SIGKILL: " << WhereItWaits(pid);
    return status;
}

int ExitCode(const std::optional<int>& status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

namespace {

// The first executable file named name in PATH's directories; name itself
// when there is none, so that the exec names it in its failure.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (;;) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return name;
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

ProgramOutput RunForOutput(const ExecProgram& program, std::chrono::milliseconds bound) {
    ProgramOutput result;
    OutputPipe output;
    if (const ::testing::AssertionResult made = output.Made(); !made) {
        ADD_FAILURE() << made.message();
        return result;
    }
    ExecProgram found = program;
    if (found.path.find('/') == std::string::npos) found.path = OnPath(found.path);
    if (found.argv.empty()) found.argv = {program.path};
    ChildProcess child;
    const ::testing::AssertionResult started = child.Exec(found, [&output] {
        output.Attach(STDOUT_FILENO);
        output.Attach(STDERR_FILENO);
    });
    const int read_end = output.TakeReadEnd();
    if (!started) {
        ADD_FAILURE() << started.message();
        close(read_end);
        return result;
    }
    const std::optional<std::string> text = ReadToEnd(read_end, bound);
    close(read_end);
    if (!text) {
        ADD_FAILURE() << program.path << " did not close its output within " << bound.count() << " ms";
        child.Kill();
        return result;
    }
    result.output = *text;
    result.code = ExitCode(child.Wait(bound));
    return result;
}

namespace {

#if defined(__x86_64__)
// Where a traced thread stands.
enum class Traced {
    // In a stop its tracer has taken: it stays there until let go.
    kStopped,
    // Running; it stops when it next meets a system call, a signal or an
    // interrupt.
    kRunning,
    // Left a stop without its tracer (only SIGKILL does that): it ends.
    kEnding,
    // Ended (its exit looked at, not reaped), or no longer this tracer's.
    kGone,
};

// Whether the main thread tid of a process whose other threads go on has
// ended: such an end is not reported until they have ended too.
bool MainThreadEnded(pid_t tid) {
    const char state = StateOf("/proc/" + std::to_string(tid) + "/task/" + std::to_string(tid));
    return state == 'Z' || state == 'X' || state == '?';
}

// Waits until deadline for the traced thread tid of the process pid to stop,
// and takes that stop: *stop is its signal, with the ptrace event above it.
// An exit is only looked at, never reaped: the main thread's is the child's
// own and its holder's to reap.
Traced AwaitStop(pid_t tid, pid_t pid, std::chrono::steady_clock::time_point deadline, int* stop) {
    for (;;) {
        siginfo_t info{};
        int got = ::waitid(P_PID, static_cast<id_t>(tid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT | __WALL);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Traced::kGone;
        if (info.si_pid == tid && info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED) return Traced::kGone;
        if (info.si_pid == tid) {
            // The stop alone is taken: an exit that came meanwhile stays.
            do {
                info = siginfo_t{};
                got = ::waitid(P_PID, static_cast<id_t>(tid), &info, WSTOPPED | WNOHANG | __WALL);
            } while (got < 0 && errno == EINTR);
            if (got == 0 && info.si_pid == tid) {
                *stop = info.si_status;
                return Traced::kStopped;
            }
        }
        if (tid == pid && MainThreadEnded(tid)) return Traced::kGone;
        if (std::chrono::steady_clock::now() >= deadline) return Traced::kRunning;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// A thread seized through ptrace, let go when this ends, on every path:
// detached from a stop (a signal it met passed on), or, once ended, reaped
// when it is not the main thread. An ended thread traced is its tracer's
// alone to reap, and until then its process cannot be reaped: its holder's
// wait would last for good.
class Seized {
public:
    // on_own_thread: traced from a thread that ends after the look, whose
    // end lets go whatever it still traces.
    Seized(pid_t tid, pid_t pid, bool on_own_thread) : tid_(tid), pid_(pid), on_own_thread_(on_own_thread) {}
    ~Seized() { LetGo(); }
    Seized(const Seized&) = delete;
    Seized& operator=(const Seized&) = delete;

    Traced state = Traced::kRunning;
    // The signal of the signal-delivery stop it is in, to pass on; 0 in
    // any other stop.
    long deliver = 0;

    // A stop taken (stop as AwaitStop gives it): whether it is a system
    // call's, of a signal (kept in deliver) or of ptrace's own or the
    // group's (neither delivers one).
    void Took(int stop) {
        state = Traced::kStopped;
        const int signal = stop & 0xff;
        deliver = signal == (SIGTRAP | 0x80) || (stop >> 8) != 0 ? 0 : signal;
    }

    // Resumes the thread with PTRACE_SYSCALL, passing on deliver.
    void Resume() {
        if (::ptrace(PTRACE_SYSCALL, tid_, nullptr, reinterpret_cast<void*>(deliver)) != 0) {
            state = Traced::kEnding;
            return;
        }
        deliver = 0;
        state = Traced::kRunning;
    }

private:
    void LetGo() {
        // Generous: a thread stops at its next step in its own code. One an
        // interrupt cannot stop (in a vfork's wait, or the kernel's own) is
        // let go by its tracer thread's end, soon.
        const auto deadline =
            std::chrono::steady_clock::now() + (on_own_thread_ ? std::chrono::milliseconds(1000) : kChildBound);
        bool interrupted = false;
        for (;;) {
            if (state == Traced::kStopped) {
                if (::ptrace(PTRACE_DETACH, tid_, nullptr, reinterpret_cast<void*>(deliver)) == 0) return;
                state = Traced::kEnding;
            }
            if (state == Traced::kRunning && !interrupted) {
                interrupted = true;
                // Refused only for a thread no longer this tracer's.
                if (::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) return;
            }
            if (state != Traced::kGone) {
                int stop = 0;
                const Traced now = AwaitStop(tid_, pid_, deadline, &stop);
                if (now == Traced::kStopped) {
                    Took(stop);
                    continue;
                }
                if (now == Traced::kRunning) {
                    if (!on_own_thread_)
                        ADD_FAILURE() << "thread " << tid_ << " of child " << pid_ << " was not let go within "
                                      << kChildBound.count() << " ms: " << WhereItWaits(pid_);
                    return;
                }
            }
            if (tid_ != pid_) {
                siginfo_t info{};
                while (::waitid(P_PID, static_cast<id_t>(tid_), &info, WEXITED | WNOHANG | __WALL) < 0 &&
                       errno == EINTR) {
                }
            }
            return;
        }
    }

    pid_t tid_;
    pid_t pid_;
    bool on_own_thread_;
};

// Whether pid is a child of this process's (its parent's number, from its
// status, is this process's).
bool ChildOfThisProcess(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("PPid:", 0) == 0) return std::atol(line.c_str() + 5) == static_cast<long>(::getpid());
    return false;
}
#endif

}  // namespace

#if defined(__x86_64__)
namespace {
bool FollowOnThisThread(pid_t pid, pid_t tid, std::chrono::milliseconds bound,
                        const std::function<bool(const FollowedCall&)>& on_call, bool on_own_thread) {
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0) return false;
    Seized thread(tid, pid, on_own_thread);
    // The thread may have ended and its number gone to another process's
    // between the look at the list and the seizure; seized, it keeps it.
    if (!ThreadOf(pid, tid)) return false;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int stop = 0;
        thread.state = AwaitStop(tid, pid, deadline, &stop);
        if (thread.state != Traced::kStopped) return true;
        thread.Took(stop);
        const int signal = stop & 0xff;
        if (signal == (SIGTRAP | 0x80)) {
            user_regs_struct registers{};
            if (::ptrace(PTRACE_GETREGS, tid, nullptr, &registers) != 0) {
                thread.state = Traced::kEnding;
                return true;
            }
            if (!on_call({static_cast<long>(registers.orig_rax), static_cast<std::uintptr_t>(registers.rip),
                          static_cast<std::uintptr_t>(registers.rsp)}))
                return true;
        } else if ((stop >> 8) == PTRACE_EVENT_STOP && signal != SIGTRAP) {
            // A stop of the whole child: it holds once the thread is let go.
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return true;
        thread.Resume();
        if (thread.state != Traced::kRunning) return true;
    }
}
}  // namespace

bool FollowSystemCalls(pid_t pid, pid_t tid, std::chrono::milliseconds bound,
                       const std::function<bool(const FollowedCall&)>& on_call) {
    if (pid <= 0 || tid <= 0 || !ChildOfThisProcess(pid) || !ThreadOf(pid, tid)) return false;
    // Traced from a thread of its own: what the look could not let go (a
    // thread an interrupt cannot stop; one that became another program by
    // an exec, under the child's number) the kernel lets go as that thread
    // ends, and a traced thread that ended is reaped with it.
    bool followed = false;
    try {
        std::thread tracer([&] { followed = FollowOnThisThread(pid, tid, bound, on_call, true); });
        tracer.join();
    } catch (const std::system_error&) {
        // No thread to be had (a thread limit): traced from this one.
        followed = FollowOnThisThread(pid, tid, bound, on_call, false);
    }
    return followed;
}
#endif

// True when word is the lock of an allocator arena other than the first
// in the process pid: such an arena starts a block aligned to the largest
// size the block may grow to, whose header begins with the arena's address,
// and the arena's first member is its lock. A lock of the program's own
// that merely lies near such a start (its first blocks) is none.
bool IsArenasLock(pid_t pid, std::uintptr_t word) {
    constexpr std::uintptr_t kArenaBlock = std::uintptr_t{64} << 20;
    const std::uintptr_t block = word & ~(kArenaBlock - 1);
    if (word - block >= 4096) return false;
    std::uintptr_t arena = 0;
    iovec local{&arena, sizeof(arena)};
    iovec remote{reinterpret_cast<void*>(block), sizeof(arena)};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(arena)) &&
           arena == word;
}

bool WaitsOnCLibraryLock(pid_t pid, pid_t thread) {
    // The files whose writable data holds such locks: the C library's (its
    // time zone's and its streams' among them) and its dynamic loader's
    // (the lock of the list of loaded objects, which dlopen, dlsym, a
    // thread_local's destructor's registration and the exit take).
    static constexpr const char* kLockHolders[] = {"/libc.so.6", "/ld-linux"};
    std::vector<ThreadCall> waits = FutexWaits(pid);
    if (thread > 0)
        waits.erase(std::remove_if(waits.begin(), waits.end(),
                                   [thread](const ThreadCall& wait) { return wait.thread != thread; }),
                    waits.end());
    if (waits.empty()) return false;
    const std::vector<Mapping> mappings = Mappings(pid);
    for (const char* file : kLockHolders)
        for (const Mapping* data : DataOf(mappings, file))
            for (const ThreadCall& wait : waits)
                if (data->Holds(wait.word)) return true;
    for (const Mapping& mapping : mappings)
        for (const ThreadCall& wait : waits)
            if (mapping.Writable() && mapping.Anonymous() && mapping.Holds(wait.word) && IsArenasLock(pid, wait.word))
                return true;
    return false;
}

std::string WhereItWaits(pid_t pid) {
    if (pid <= 0) return "";
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::vector<Mapping> maps = Mappings(pid);
    std::string where;
    DIR* dir = ::opendir((proc + "/task").c_str());
    if (dir == nullptr) return "no such process";
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = proc + "/task/" + entry->d_name;
        std::ifstream syscall(task + "/syscall");
        std::ifstream wchan(task + "/wchan");
        long number = -1;
        std::string argument;
        std::string channel;
        syscall >> number >> argument;
        wchan >> channel;
        where += std::string("task ") + entry->d_name + ": system call " + std::to_string(number) +
                 " (" + argument + ") wait channel " + channel;
        const std::uintptr_t at = static_cast<std::uintptr_t>(std::strtoull(argument.c_str(), nullptr, 16));
        if (const Mapping* mapping = Holding(maps, at)) where += " in " + mapping->line;
        where += "; ";
    }
    ::closedir(dir);
    return where;
}

std::string StacksOf(pid_t pid) {
    const ProgramOutput gdb =
        RunForOutput({"gdb", {"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"}},
                     std::chrono::seconds(60));
    return gdb.output.empty() ? "(gdb gave nothing, exit code " + std::to_string(gdb.code) + ")" : gdb.output;
}

}  // namespace kx_test
