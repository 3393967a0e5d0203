#include "isolated_run.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"

namespace kx_test {
namespace {

// Exit codes of a child that could not make its namespaces (the run is
// skipped), and of one that made them but could not keep the project's
// files in sight there (the run fails); the reason is in the pipe.
constexpr int kRefused = 77;
constexpr int kNotKept = 78;

int Tell(int fd, const std::string& reason, int code) {
    if (write(fd, reason.data(), reason.size()) < 0) {
        // Nothing more to tell.
    }
    return code;
}

int Refuse(int fd, const std::string& what) { return Tell(fd, what + ": " + std::strerror(errno), kRefused); }

bool IsDirectory(const char* path) {
    struct stat info{};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Message-queue limits are the IPC namespace's own: a new one starts at the
// kernel's defaults, below what the relay needs. The machine's are copied.
constexpr const char* kQueueLimits[] = {"/proc/sys/fs/mqueue/msg_max", "/proc/sys/fs/mqueue/msgsize_max",
                                        "/proc/sys/fs/mqueue/queues_max"};

std::vector<std::string> ReadQueueLimits() {
    std::vector<std::string> values;
    for (const char* path : kQueueLimits) {
        std::ifstream in(path);
        std::string value;
        in >> value;
        values.push_back(value);
    }
    return values;
}

bool WriteQueueLimits(const std::vector<std::string>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].empty()) continue;
        std::ofstream out(kQueueLimits[i]);
        out << values[i] << '\n';
        out.flush();
        if (!out) return false;
    }
    return true;
}

// Whether path lies below dir.
bool Below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// An absolute path without . or .. steps, doubled or trailing slashes.
std::string Normal(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : "";
}

// The directories an isolated run keeps in sight as they are, wherever they
// are: the project's source and build trees (the programs a test runs,
// their libraries, their data) and the running program's own. Each by the
// path given and by its real one, which a link may make differ.
std::vector<std::string> KeptDirectories() {
    std::vector<std::string> kept;
    const auto keep = [&](const std::string& dir) {
        if (dir.empty() || dir[0] != '/') return;
        const std::string given = Normal(dir);
        kept.push_back(given);
        const std::string real = RealPath(given);
        if (!real.empty()) kept.push_back(real);
    };
    keep(KX_PROJECT_SOURCE_DIR);
    keep(KX_PROJECT_BINARY_DIR);
    keep(std::filesystem::path(RealPath("/proc/self/exe")).parent_path().string());
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

// Makes path and the directories above it that are missing.
bool MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// The first process of the new PID namespace: its own mounts, then body.
int FirstProcess(int reasons, const std::vector<std::string>& queue_limits, const std::vector<std::string>& kept,
                 const std::function<int()>& body) {
    // Ends with the process that waits for it, and with it the namespace.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A group of its own: kill(0) from inside reaches no process outside.
    // A child started by ChildProcess already leads one, where setsid fails.
    if (setsid() < 0 && getpgrp() != getpid()) return Refuse(reasons, "setsid");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return Refuse(reasons, "mount /proc");
    }
    if (!WriteQueueLimits(queue_limits)) return Refuse(reasons, "message-queue limits");
    if (IsDirectory("/dev/mqueue") && mount("mqueue", "/dev/mqueue", "mqueue", 0, nullptr) != 0) {
        return Refuse(reasons, "mount /dev/mqueue");
    }
    // The service's lock file and the DSP client's lock files live under
    // /var/run, shared memory under /dev/shm.
    std::vector<std::string> hidden;
    const std::string var_run = RealPath("/var/run");
    for (const std::string& dir : {std::string("/dev/shm"), var_run.empty() ? "/run" : var_run, std::string("/tmp")}) {
        const std::string real = RealPath(dir);
        if (IsDirectory(real.c_str())) hidden.push_back(real);
    }
    const auto is_hidden = [&](const std::string& path) {
        return std::any_of(hidden.begin(), hidden.end(), [&](const std::string& dir) { return Below(path, dir); });
    };
    // A kept directory that the fresh mounts would hide is held open here
    // and bound again at its own path above them. One of those directories
    // itself (a program run from /tmp) is made private all the same.
    std::vector<std::pair<std::string, int>> rebound;
    for (const std::string& dir : kept) {
        const bool inside_kept = std::any_of(rebound.begin(), rebound.end(),
                                             [&](const auto& outer) { return Below(dir, outer.first); });
        if (!is_hidden(dir) || inside_kept) continue;
        const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) rebound.emplace_back(dir, fd);
    }
    // A temporary directory that the fresh mounts hide is made afresh
    // there, empty: what is written in it stays inside.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string tmpdir_given = tmpdir != nullptr && tmpdir[0] == '/' ? Normal(tmpdir) : "";
    const std::string tmpdir_real = RealPath(tmpdir_given);
    const bool tmpdir_seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& dir) {
        return tmpdir_given == dir || tmpdir_real == dir || Below(tmpdir_given, dir) || Below(tmpdir_real, dir);
    });
    const bool remake_tmpdir = !tmpdir_seen && (is_hidden(tmpdir_given) || is_hidden(tmpdir_real));
    for (const std::string& dir : hidden) {
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            return Refuse(reasons, "mount " + dir);
        }
    }
    for (const auto& [dir, fd] : rebound) {
        const std::string source = "/proc/self/fd/" + std::to_string(fd);
        if (!MakeDirectories(dir) || mount(source.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return Tell(reasons, "could not keep " + dir + " in sight: " + std::strerror(errno), kNotKept);
        }
        close(fd);
    }
    if (remake_tmpdir && (!MakeDirectories(tmpdir_given) || chmod(tmpdir_given.c_str(), 01777) != 0)) {
        return Tell(reasons, "could not make TMPDIR " + tmpdir_given + ": " + std::strerror(errno), kNotKept);
    }
    close(reasons);
    return body();
}

}  // namespace

IsolatedRun RunIsolated(const std::function<int()>& body, std::chrono::milliseconds bound) {
    IsolatedRun run;
    if (geteuid() != 0) {
        run.skipped = "new PID, IPC and mount namespaces need root";
        return run;
    }
    const std::vector<std::string> queue_limits = ReadQueueLimits();
    const std::vector<std::string> kept = KeptDirectories();
    int reasons[2];
    if (pipe2(reasons, O_CLOEXEC) != 0) {
        run.skipped = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    ChildProcess outer;
    const ::testing::AssertionResult started = outer.Fork([&] {
        close(reasons[0]);
        if (unshare(CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNS) != 0) return Refuse(reasons[1], "unshare");
        // Mounts made inside stay inside.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return Refuse(reasons[1], "make / private");
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        ChildProcess first;
        if (!first.Fork([&] { return FirstProcess(reasons[1], queue_limits, kept, body); })) return Refuse(reasons[1], "fork");
        close(reasons[1]);
        const std::optional<int> status = first.Wait(std::chrono::hours(1));
        return ExitCode(status);
    });
    close(reasons[1]);
    if (!started) {
        close(reasons[0]);
        run.skipped = started.message();
        return run;
    }
    const std::optional<int> status = outer.Wait(bound);
    if (!status) outer.Kill();
    char reason[512];
    const int flags = fcntl(reasons[0], F_GETFL);
    fcntl(reasons[0], F_SETFL, flags | O_NONBLOCK);
    const ssize_t got = read(reasons[0], reason, sizeof(reason));
    close(reasons[0]);
    if (got > 0 && ExitCode(status) == kNotKept) {
        ADD_FAILURE() << std::string(reason, static_cast<size_t>(got));
        return run;
    }
    if (got > 0) {
        run.skipped.assign(reason, static_cast<size_t>(got));
        return run;
    }
    run.code = ExitCode(status);
    return run;
}

bool SetNextPid(pid_t pid) {
    if (pid <= 1) return false;
    // The last pid given out; the kernel gives the next free one above it.
    std::ofstream counter("/proc/sys/kernel/ns_last_pid");
    counter << (pid - 1) << '\n';
    counter.flush();
    return static_cast<bool>(counter);
}

pid_t StartWithPid(pid_t pid, const ChildProcess& beside, const std::function<pid_t()>& start) {
    if (!beside.Pause()) return -1;
    const pid_t started = SetNextPid(pid) ? start() : -1;
    beside.Signal(SIGCONT);
    return started;
}

Bystander::~Bystander() {
    if (socket_ >= 0) close(socket_);
}

::testing::AssertionResult Bystander::Start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return ::testing::AssertionFailure() << "socketpair failed: " << std::strerror(errno);
    }
    ::testing::AssertionResult started = child_.Fork([&] {
        close(ends[0]);
        char byte = 0;
        while (read(ends[1], &byte, 1) == 1) {
            if (send(ends[1], &byte, 1, MSG_NOSIGNAL) != 1) return 1;
        }
        return 0;
    });
    close(ends[1]);
    if (!started) {
        close(ends[0]);
        return started;
    }
    socket_ = ends[0];
    return started;
}

bool Bystander::Answers(std::chrono::milliseconds bound) {
    if (socket_ < 0) return false;
    const char ask = 'a';
    if (send(socket_, &ask, 1, MSG_NOSIGNAL) != 1) return false;
    pollfd ready{socket_, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, static_cast<int>(bound.count()));
    } while (polled < 0 && errno == EINTR);
    char answer = 0;
    // A bystander that died closes its end: the read ends without an answer.
    return polled == 1 && read(socket_, &answer, 1) == 1 && answer == ask;
}

}  // namespace kx_test
