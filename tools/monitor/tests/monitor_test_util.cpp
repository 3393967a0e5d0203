/*
 * Builds the surroundings a monitor program needs in a test and runs that program against them. A
 * FakeRoot makes a temporary tree and exports its path and a shared-memory prefix; the DSP tables,
 * the event sender and the DDR script then put their data where those names lead, so the root is
 * built first. RunMonitor gathers both outputs through pipes until they end, while PtyMonitor
 * keeps one growing transcript of a pseudo-terminal that its waits search. The read loops work
 * against a steady-clock deadline fixed on entry, so a stream of small reads can't extend them.
 */
#include "monitor_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace vantor::qvx::test {

namespace {

// Shared by all roots of this process, so that two roots never get the same shared-memory prefix.
std::atomic<int> g_root_counter{0};

// Parent directories are made first because opening a stream doesn't create them; an existing file
// is replaced, not appended to.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// The returned pointers refer to the strings in `storage`, so the caller must keep it alive and
// unchanged for as long as the array is used. The array ends with the null pointer that exec
// expects.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Taken only once `storage` has its final size: a later reallocation would move the strings
    // and leave these pointers dangling.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// The two environment variables belong to the whole process, so the root built last is the one in
// effect and the destructor of any root clears them. Use one root at a time.
FakeRoot::FakeRoot() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kx_monitor_root_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The pid separates test processes running side by side, the counter separates roots within
    // one: pid 4321 gives "kxmon4321_1_", then "kxmon4321_2_".
    shm_prefix_ = "kxmon" + std::to_string(getpid()) + "_" + std::to_string(++g_root_counter) + "_";
    for (const char* d : {"/dev", "/sys/kernel/debug", "/sys/devices/virtual/vps/flow", "/proc",
                          "/var/run", "/bin"})
        MkDir(d);
    setenv("KX_MONITOR_ROOT", dir_.c_str(), 1);
    setenv("KX_MONITOR_SHM_PREFIX", shm_prefix_.c_str(), 1);
}

FakeRoot::~FakeRoot() {
    // Shared-memory objects aren't part of the directory tree, so removing the tree would leave
    // them behind; they go by the names noted earlier.
    for (const std::string& name : shm_names_) shm_unlink(name.c_str());
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    unsetenv("KX_MONITOR_ROOT");
    unsetenv("KX_MONITOR_SHM_PREFIX");
}

// `rel` starts with a slash and is joined as plain text. Joining with the path operator / would
// drop the root, because an absolute right side replaces the left.
void FakeRoot::MkDir(const std::string& rel) const {
    std::filesystem::create_directories(dir_ + rel);
}

void FakeRoot::Write(const std::string& rel, const std::string& text) const {
    WriteFile(dir_ + rel, text);
}

// A missing file reads as an empty string, the same as an empty one; use Exists to tell them
// apart.
std::string FakeRoot::Read(const std::string& rel) const {
    std::ifstream file(dir_ + rel, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// lstat doesn't follow links, so a symbolic link counts as existing even when its target doesn't.
bool FakeRoot::Exists(const std::string& rel) const {
    struct stat st {};
    return lstat((dir_ + rel).c_str(), &st) == 0;
}

void FakeRoot::InstallDdrTool(int exit_status, bool until_stopped) const {
    // The script logs its arguments before it prints anything, so once a reader has seen output
    // the log is already written.
    std::string script =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$*\" > \"$ZRUT_DDR_LOG\"\n";
    // With status 3 and no `until_stopped` the tool prints one line that is no table row and ends
    // with 3. Status 0 always takes the endless form below.
    if (exit_status != 0 && !until_stopped) {
        script += "echo 'no counters'\nexit " + std::to_string(exit_status) + "\n";
    } else {
        // Repeats a small table every 0.1 s until the stop file appears, which StopDdrTool creates
        // next to the log. A hang-up ends it with 0 whatever `exit_status` says; the shell runs
        // the trap once the current sleep is over.
        script +=
            "trap 'exit 0' HUP\n"
            "while [ ! -e \"$ZRUT_DDR_LOG.stop\" ]; do\n"
            "  echo '------------------------------'\n"
            "  echo '| Read | 1 | 2 | 1534 |'\n"
            "  echo '| Write | x | 200 |'\n"
            "  sleep 0.1\n"
            "done\n"
            "exit " + std::to_string(exit_status) + "\n";
    }
    Write("/bin/zrut_ddr", script);
    // A file made by a stream has no execute permission, and without it the tool can't be started
    // through PATH.
    chmod(Path("/bin/zrut_ddr").c_str(), 0755);
}

// The fake bin directory comes first in PATH, so its zrut_ddr is found before an installed one,
// while the system directories still supply commands such as sleep.
std::map<std::string, std::string> FakeRoot::Environment() const {
    return {
        {"KX_MONITOR_ROOT", dir_},
        {"KX_MONITOR_SHM_PREFIX", shm_prefix_},
        {"PATH", dir_ + "/bin:/usr/bin:/bin"},
        {"ZRUT_DDR_LOG", dir_ + "/ddr_tool"},
    };
}

// The byte layout of the shared memory: 8 + 4 * 4 + 32 * 4 = 152 bytes without padding. Bit n of
// the masks and pids[n] belong to slot n, and a set bit in `free_mask` means a free slot.
struct FakeDspTable::Layout {
    uint64_t magic;
    uint32_t version;
    uint32_t slot_count;
    uint32_t free_mask;
    std::atomic<uint32_t> busy_mask;
    int32_t pids[32];
};
static_assert(sizeof(FakeDspTable::Layout) == 152);

// The name is noted with the root before the object exists, so it's unlinked even when a later
// step here throws.
FakeDspTable::FakeDspTable(FakeRoot& root, uint32_t core, uint64_t magic) {
    const std::string name = root.ShmName("/dsp_loading_node_1_" + std::to_string(core));
    root.NoteShm(name);
    root.Write("/var/run/dsp_loading_flock_" + std::to_string(core), "");
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, 152) != 0) throw std::runtime_error("shm failed");
    void* map = mmap(nullptr, 152, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the memory reachable without the descriptor.
    close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    table = static_cast<Layout*>(map);
    // O_CREAT also opens an object that already exists, so what an earlier table for the same core
    // and root left there is cleared.
    std::memset(map, 0, 152);
    table->magic = magic;
    table->version = 1;
    table->slot_count = 32;
    // All 32 slots start free.
    table->free_mask = 0xFFFFFFFFu;
}

// Only this process's mapping goes; the object keeps its name until the root is destroyed, so
// others can still open it.
FakeDspTable::~FakeDspTable() {
    if (table != nullptr) munmap(table, 152);
}

// `slot` must be below 32. Claiming slot 3 in a fresh table turns the free mask from 0xFFFFFFFF
// into 0xFFFFFFF7.
void FakeDspTable::Claim(uint32_t slot, int32_t pid) {
    table->pids[slot] = pid;
    table->free_mask &= ~(1u << slot);
}

void FakeDspTable::SetBusy(uint32_t mask) { table->busy_mask.store(mask); }
// The field is a plain integer in memory that other processes can change, so it's read with an
// atomic builtin; an ordinary load could be cached by the compiler.
uint32_t FakeDspTable::FreeMask() const {
    return __atomic_load_n(&table->free_mask, __ATOMIC_ACQUIRE);
}
int32_t FakeDspTable::Pid(uint32_t slot) const { return table->pids[slot]; }
uint32_t FakeDspTable::BusyMask() const { return table->busy_mask.load(); }

ChildProcess::ChildProcess() {
    int fds[2];
    // Close-on-exec keeps the write end out of programs started later, which would otherwise hold
    // the pipe open after this process has gone.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = kx_test::ForkChild([&] {
        // The child must drop its own copy of the write end, or its read would never see the end
        // of the pipe.
        close(fds[1]);
        char byte;
        // Ends when the parent goes, or when killed.
        while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        return 0;
    });
    close(fds[0]);
    // The write end stays open in this process until it exits.
    (void)fds[1];
}

// Once reaped, the pid may belong to an unrelated process, so it's signalled only while `reaped_`
// is false.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kx_test::SignalChild(pid_, SIGKILL);
        Reap();
    }
}

void ChildProcess::KillKeepZombie() {
    if (!kx_test::SignalChild(pid_, SIGKILL)) return;
    siginfo_t info{};
    // WNOWAIT reports the end but leaves the child waitable, so its pid stays taken until Reap
    // collects it.
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

// Can be called repeatedly, but blocks until the child has ended. The child waits on a pipe this
// process holds open, so kill it first.
void ChildProcess::Reap() {
    if (reaped_ || pid_ <= 0) return;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

// The message is the pid followed by the slot, 4 bytes each in native byte order. With O_NONBLOCK,
// opening a FIFO that nobody reads fails at once instead of blocking, and the result is false.
bool SendDspEvent(const FakeRoot& root, int32_t pid, uint32_t slot) {
    const int fd = open(root.Path("/var/run/dsp_event").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char bytes[8];
    std::memcpy(bytes, &pid, 4);
    std::memcpy(bytes + 4, &slot, 4);
    const bool ok = write(fd, bytes, 8) == 8;
    close(fd);
    return ok;
}

RunResult RunMonitor(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::function<bool()>& child_setup) {
    RunResult result;
    kx_test::OutputPipe out, err;
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!out.Made() || !err.Made() || null_fd < 0) {
        if (null_fd >= 0) close(null_fd);
        return result;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = kx_test::ExecChild({program, argv, kx_test::EnvironmentWith(env)}, [&] {
        // The copy made by dup2 doesn't inherit close-on-exec, so descriptor 0 survives into the
        // program while `null_fd` itself doesn't.
        dup2(null_fd, 0);
        out.Attach(1);
        err.Attach(2);
        // _exit ends the child without running the exit handlers or flushing the stream buffers
        // copied from the test process.
        if (child_setup && !child_setup()) _exit(kSetupFailed);
    });
    close(null_fd);
    const int out_fd = out.TakeReadEnd();
    const int err_fd = err.TakeReadEnd();
    if (pid <= 0) {
        close(out_fd);
        close(err_fd);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    // Both pipes are watched together: reading one to its end first could hang if the program
    // filled the other and blocked on it.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timed_out = true;
            // Killed but not yet collected; the wait after the loop takes its status.
            kx_test::SignalChild(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other pipe can go on
                // alone.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    // Both outputs ended: the program has ended or soon does.
    std::optional<int> status = kx_test::WaitChild(pid, kGenerous);
    // A program may close its outputs and keep running, so the wait has a bound of its own, after
    // which the program is killed and the run counts as timed out.
    if (!status) {
        result.timed_out = true;
        status = kx_test::KillChild(pid);
    }
    if (status) result.status = *status;
    return result;
}

PtyMonitor::PtyMonitor(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, unsigned short rows,
                       unsigned short cols) {
    // The argument and environment arrays are built before the fork, so the child has nothing to
    // allocate and goes straight to exec.
    std::vector<std::string> storage;
    std::vector<char*> argv = Argv(program, args, storage);
    const std::vector<std::string> variables = kx_test::EnvironmentWith(env);
    std::vector<char*> envp;
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    kx_test::ExecReport report;
    // The child gets the terminal as its standard streams and controlling terminal, with the size
    // already set when the program first asks for it.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        report.Exec(program.c_str(), argv.data(), envp.data());
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "forkpty failed: " << std::strerror(errno) << " (errno " << errno << ")";
        return;
    }
    // Keeps the master side out of programs started later, which could otherwise hold this
    // terminal open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    const ::testing::AssertionResult started = report.Result(program);
    if (!started) {
        ADD_FAILURE() << started.message();
        kx_test::KillChild(pid_);
        pid_ = -1;
    }
}

PtyMonitor::~PtyMonitor() {
    // After WaitExit has collected the program, its pid may be reused and must not be signalled.
    if (!exited_) kx_test::KillChild(pid_);
    if (master_ >= 0) close(master_);
}

// Does one poll and at most one read. True means the caller should look again, also after an
// interrupted poll that added nothing; false means the time ran out or the terminal gave no more.
bool PtyMonitor::ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // A negative timeout would make poll wait forever. Less than a whole millisecond left also
    // counts as expired.
    if (left <= 0) return false;
    pollfd fd{master_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program and its children are gone
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

// Searches the whole transcript, so text that came before the call matches at once. To wait for
// new output, pass the output size taken before the action.
bool PtyMonitor::WaitFor(const std::string& text, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (output_.find(text, from) == std::string::npos) {
        if (!ReadSome(deadline)) return false;
    }
    return true;
}

// `count` is the total since the program started, not the number of new occurrences.
bool PtyMonitor::WaitForCount(const std::string& text, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (CountOf(output_, text) < count) {
        if (!ReadSome(deadline)) return false;
    }
    return true;
}

void PtyMonitor::Send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) < 0) {
    }
}

void PtyMonitor::Signal(int signal_number) { kx_test::SignalChild(pid_, signal_number); }

// Reading goes on between the checks because a program blocked on a full terminal buffer could
// never exit.
int PtyMonitor::WaitExit() {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    int status = 0;
    // Without a program (forkpty failed) there is nothing to wait for:
    // waitpid(-1) would take any child.
    if (pid_ <= 0) return -1;
    while (true) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            // Collect what is still buffered in the terminal.
            while (ReadSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) {
            }
            return status;
        }
        // The program is left running here; the destructor kills it, since `exited_` is still
        // false.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        if (!ReadSome(std::min(deadline, std::chrono::steady_clock::now() +
                                             std::chrono::milliseconds(50)))) {
            // Nothing to read: the program may be ending; poll its state again.
        }
    }
}

termios PtyMonitor::Terminal() const {
    termios settings{};
    tcgetattr(master_, &settings);
    return settings;
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

// Takes borders in pairs, top and bottom, so a frame must have none inside. Border, A, border,
// border, B, border gives two frames; if the last border is missing, the second frame runs to the
// end of the output. Text before a top border is dropped.
std::vector<std::string> BatchFrames(const std::string& out) {
    const std::string border = "+------------------------------------------------+\n";
    std::vector<std::string> frames;
    size_t pos = 0;
    while ((pos = out.find(border, pos)) != std::string::npos) {
        const size_t end = out.find(border, pos + border.size());
        // A frame ends with a border too: its next border starts the next frame.
        size_t next = end == std::string::npos ? std::string::npos : end + border.size();
        frames.push_back(out.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next;
    }
    return frames;
}

}  // namespace vantor::qvx::test
