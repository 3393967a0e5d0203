// The test programs' own child processes: started by fork, exec or
// posix_spawn, waited for within a bound and stopped. Nothing here signals
// or waits for a pid below 1: kill(-1) reaches every process the caller may
// signal, kill(0) its whole process group, and waitpid(-1) reaps any child,
// another test's among them.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx_test {

// Bound of a wait on a child unless the caller gives another.
inline constexpr std::chrono::milliseconds kChildBound{20000};
// Time a child has to end after SIGTERM before it is killed.
inline constexpr std::chrono::milliseconds kStopGrace{5000};

// How posix_spawn starts a program.
struct SpawnOptions {
    // Standard output and error both go to this file (created, truncated)
    // when it is not empty.
    std::string output;
    // The only variables the program sees ("NAME=value"); unset keeps the
    // test's own environment.
    std::optional<std::vector<std::string>> environment;
};

// Exit code of a forked child whose exec failed, as a shell gives.
inline constexpr int kExecFailed = 127;

// A program that a forked child execs.
struct ExecProgram {
    ExecProgram(std::string program_path, std::vector<std::string> arguments = {},
                std::optional<std::vector<std::string>> variables = std::nullopt)
        : path(std::move(program_path)), argv(std::move(arguments)), environment(std::move(variables)) {}

    std::string path;
    // Its arguments, argv[0] first; empty gives {path}.
    std::vector<std::string> argv;
    // The only variables it sees ("NAME=value"); unset keeps the child's
    // environment as it is at the exec.
    std::optional<std::vector<std::string>> environment;
};

// This process's environment with each of overrides set ("NAME=value"
// strings for ExecProgram::environment), made before a fork so that the
// child only execs.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides);

// A pipe whose two ends close at exec and with the object.
struct CloseOnExecPipe {
    CloseOnExecPipe();
    ~CloseOnExecPipe();
    CloseOnExecPipe(const CloseOnExecPipe&) = delete;
    CloseOnExecPipe& operator=(const CloseOnExecPipe&) = delete;

    // pipe2's errno when the pipe could not be made, the ends -1 then.
    int error = 0;
    int read_end = -1;
    int write_end = -1;
    // The parent's, once its child holds the write end.
    void CloseWriteEnd();
    // A failure naming pipe2's errno when the pipe was not made.
    ::testing::AssertionResult Made() const;
};

// Tells a parent whether its forked child could exec its program, so that a
// program that cannot run is a failure at once instead of an exit code
// found later, or a wait for something it never does. Made before the fork;
// the child ends in Exec, the parent asks Result once. ChildProcess::Exec
// uses it; a fork of another kind (forkpty) uses it directly.
class ExecReport {
public:
    // In the child: execs path with argv and envp (its environment when
    // null); when that fails, tells the parent exec's errno and ends with
    // kExecFailed. Async-signal-safe.
    [[noreturn]] void Exec(const char* path, char* const argv[], char* const envp[]) const;
    // In the parent, after the fork: success once the child has exec'd; a
    // failure naming program and exec's errno when it could not, or when no
    // word came within bound.
    ::testing::AssertionResult Result(const std::string& program, std::chrono::milliseconds bound = kChildBound);

private:
    CloseOnExecPipe pipe_;
};

// A pipe that carries a child's output to the test, close-on-exec at both
// ends: no other child the test starts meanwhile holds it open, which
// would keep the test's read from ending until that child ends too. Made
// before the fork; the child attaches its descriptors, the parent takes
// the read end.
class OutputPipe {
public:
    // A failure naming pipe2's errno when the pipe could not be made.
    ::testing::AssertionResult Made() const { return pipe_.Made(); }
    // In the child: fd (its standard output or error) writes into the pipe
    // and stays open across exec. Async-signal-safe.
    void Attach(int fd) const;
    // In the parent, after the fork: closes the write end and gives the
    // read end, which the caller closes; -1 when the pipe was not made.
    int TakeReadEnd();

private:
    CloseOnExecPipe pipe_;
};

// What fd gives until its writers have all closed it, within bound;
// nothing when it was still open then or reading failed.
std::optional<std::string> ReadToEnd(int fd, std::chrono::milliseconds bound = kChildBound);

// Reads size bytes into buffer from fd, the read end of a pipe that the
// caller's children write into, within bound, watching them while it
// waits: a child that ends before every byte came is a failure at once,
// naming it (name, as "the client", and its pid) and its status, as is a
// pipe whose every write end closed first, or no word within bound. What a
// child wrote before it ended is taken first; a child is only looked at,
// its reaping left to its holder. For children that stay once they wrote,
// until they are let go; the caller closes its own copy of the write end
// after the fork, and so does a child its copy of another's pipe.
::testing::AssertionResult ReadFromChildren(int fd, void* buffer, size_t size, const std::vector<pid_t>& children,
                                            const std::string& name, std::chrono::milliseconds bound = kChildBound);
inline ::testing::AssertionResult ReadFromChild(int fd, void* buffer, size_t size, pid_t child,
                                                const std::string& name = "the child",
                                                std::chrono::milliseconds bound = kChildBound) {
    return ReadFromChildren(fd, buffer, size, {child}, name, bound);
}

// What the file fd holds from its start (a child's error output in a file
// of no name), up to most bytes; read without moving its offset.
std::string FileText(int fd, size_t most = size_t{1} << 20);

// A raw wait status in words: "exit code 3", "signal 9 (Killed)".
std::string StatusText(int status);

// A child of the test process. The pid is -1 until a start succeeds and
// again once the child is reaped; the destructor stops a child still
// running, so that a fixture whose SetUp stopped early has nothing to do.
class ChildProcess {
public:
    ChildProcess() = default;
    // Takes over a child started by ForkChild, SpawnChild or ExecChild; a
    // pid below 1 gives one without a child.
    explicit ChildProcess(pid_t child);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Forks a child that ends with _exit(body()). In a threaded program the
    // child may only do async-signal-safe work: keep body minimal there.
    // A failure names fork's errno; a child already held is stopped first.
    ::testing::AssertionResult Fork(const std::function<int()>& body);
    // Starts argv[0] (a path) with argv; a failure names the program and
    // posix_spawn's error, that of a program that cannot be executed among
    // them.
    ::testing::AssertionResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    // Forks a child that runs prepare, when given (its descriptors and
    // environment; it may end the child itself), then execs program. A
    // program that cannot be executed is a failure naming it and exec's
    // errno, its child reaped. All that exec needs is made before the fork:
    // the child of a threaded program does nothing else when prepare is
    // empty.
    ::testing::AssertionResult Exec(const ExecProgram& program, const std::function<void()>& prepare = {});

    pid_t pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // True while the child has not ended (it is not reaped by asking).
    bool Running() const;
    // Sends signal to the child; false, sending nothing, without one.
    bool Signal(int signal) const;
    // Stops the child (SIGSTOP) and waits, within bound, until every thread
    // of it is stopped: the signal alone takes effect later. False when it
    // did not stop in time or there is no child.
    bool Pause(std::chrono::milliseconds bound = kChildBound) const;
    // The raw wait status once the child ended within bound (it is reaped);
    // nothing when it did not, or without a child.
    std::optional<int> Wait(std::chrono::milliseconds bound = kChildBound);
    // Waits up to bound for ready() while the child runs. A child that ends
    // first is a failure at once, naming it (name, as "the service") and
    // its status (it is reaped); one that is not ready in time, or no
    // child, a failure too.
    ::testing::AssertionResult AwaitReady(const std::function<bool()>& ready, const std::string& name,
                                          std::chrono::milliseconds bound = kChildBound);
    // The child's exit code within bound; -1 when it ended by a signal, did
    // not end in time (it is killed then) or there was none.
    int WaitExit(std::chrono::milliseconds bound = kChildBound);
    // SIGTERM, then SIGKILL after grace; reaps. The raw status, nothing
    // without a child.
    std::optional<int> Stop(std::chrono::milliseconds grace = kStopGrace);
    // SIGKILL and reap.
    std::optional<int> Kill() { return Stop(std::chrono::milliseconds(0)); }
    // Gives the pid up to the caller, who waits for it with the functions
    // below.
    pid_t Release();

private:
    pid_t pid_ = -1;
};

// The same for code that holds plain pids. A start that fails is a test
// failure (with its errno) and gives -1, which every function below refuses
// without a system call.
pid_t ForkChild(const std::function<int()>& body);
pid_t SpawnChild(const std::vector<std::string>& argv, const SpawnOptions& options = {});
pid_t ExecChild(const ExecProgram& program, const std::function<void()>& prepare = {});
bool SignalChild(pid_t pid, int signal);
bool ChildRunning(pid_t pid);
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds bound = kChildBound);
int WaitChildExit(pid_t pid, std::chrono::milliseconds bound = kChildBound);
std::optional<int> StopChild(pid_t pid, std::chrono::milliseconds grace = kStopGrace);
inline std::optional<int> KillChild(pid_t pid) { return StopChild(pid, std::chrono::milliseconds(0)); }

// True when a thread of the child pid (still running) waits on a lock of
// the address sanitizer's allocator. This toolchain's sanitizer runtime
// takes none of its allocator's locks around a fork, so a child forked
// while another thread refilled its allocation cache copies that lock held
// and waits for it at its first allocation: a fault of the runtime, not of
// the code under test. Always false outside that sanitizer.
bool WaitsOnSanitizersAllocatorLock(pid_t pid);

// True when a thread of the child pid (still running) waits or spins on a
// lock of the thread sanitizer's runtime, as the runtime-limits table tells
// them (RuntimeHoldOf, runtime_limits.h). A child of a raw fork, for which
// the runtime's fork handling did not run, may have copied one held by
// another thread (the runtime takes them in the program's atomic
// operations, among others). Only the caller may wait for pid meanwhile,
// and an exit or a signal then is left to its holder. Always false outside
// that sanitizer.
bool WaitsOnThreadSanitizersLock(pid_t pid);

#if defined(__x86_64__)
// A system call of a thread followed through ptrace, met as it enters it
// or as it leaves it.
struct FollowedCall {
    long number;
    // Where the call was made, and the thread's stack pointer then.
    std::uintptr_t pc;
    std::uintptr_t sp;
};

// Follows the thread tid of the child pid (the caller's, still running)
// through ptrace for up to bound: each system call it enters or leaves is
// given to on_call, which ends the look by returning false. A signal for
// it meanwhile is delivered on; a stop of the whole child ends the look and
// holds after it. However the look ends, the thread is let go: detached,
// or, once it has ended, reaped when it is not the main thread (only its
// tracer may, and until then the child cannot be reaped). The child's own
// end is left to its holder; only the caller may wait for pid meanwhile.
// False, with nothing done, for a pid that is not the caller's child, no
// thread of pid's, or one that cannot be traced (ended, or traced by
// another). The tracing is done from a thread of its own, whose end lets go
// whatever the look could not (a thread in a vfork's wait, which no
// interrupt stops; a thread that became another program by an exec).
bool FollowSystemCalls(pid_t pid, pid_t tid, std::chrono::milliseconds bound,
                       const std::function<bool(const FollowedCall&)>& on_call);
#endif

// True when a thread of the child pid (still running) waits on a lock of
// the C library's own or of its dynamic loader's: one in either's data (the
// zero-filled part right after its file among it), or an allocator arena's
// at the head of its block. A child of a raw fork, for which the C
// library's fork handling did not run, may have copied such a lock held
// (the loader's by a thread that registered a thread_local's destructor or
// called dlopen, dlsym or dladdr, which the child's exit then waits for).
// Only the thread numbered thread is looked at when it is above 0.
bool WaitsOnCLibraryLock(pid_t pid, pid_t thread = 0);

// Where each thread of the child pid (still running) waits: its system
// call's number and first argument, the mapping that argument falls in,
// and the kernel's wait channel. For a child that waits elsewhere.
std::string WhereItWaits(pid_t pid);

// Every thread's stack of the running process pid, as gdb shows them.
std::string StacksOf(pid_t pid);

// The exit code in a raw wait status; -1 for a child that ended otherwise
// or for no status.
int ExitCode(const std::optional<int>& status);

// What a program wrote on its standard output and error together, in the
// order it wrote them, and its exit code (-1 when it ended otherwise, could
// not start or did not end within the bound).
struct ProgramOutput {
    int code = -1;
    std::string output;
};

// Runs program through no shell, so that each argument stays whole, blanks
// and all; a path without a slash is looked up on PATH, as a shell does.
// Standard input is the test's. A program that cannot start, or whose
// output does not end within bound, is a test failure (it is killed then).
ProgramOutput RunForOutput(const ExecProgram& program, std::chrono::milliseconds bound = kChildBound);

}  // namespace kx_test
