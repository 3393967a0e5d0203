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

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace kx_test {
namespace {

// Exit code of a child that could not make its namespaces; the reason is in
// the pipe.
constexpr int kRefused = 77;

int Refuse(int fd, const char* what) {
    const std::string reason = std::string(what) + ": " + std::strerror(errno);
    if (write(fd, reason.data(), reason.size()) < 0) {
        // Nothing more to tell.
    }
    return kRefused;
}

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

// The first process of the new PID namespace: its own mounts, then body.
int FirstProcess(int reasons, const std::vector<std::string>& queue_limits, const std::function<int()>& body) {
    // Ends with the process that waits for it, and with it the namespace.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A group of its own: kill(0) from inside reaches no process outside.
    if (setsid() < 0) return Refuse(reasons, "setsid");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return Refuse(reasons, "mount /proc");
    }
    if (!WriteQueueLimits(queue_limits)) return Refuse(reasons, "message-queue limits");
    if (IsDirectory("/dev/mqueue") && mount("mqueue", "/dev/mqueue", "mqueue", 0, nullptr) != 0) {
        return Refuse(reasons, "mount /dev/mqueue");
    }
    // The service's lock file and the DSP client's lock files live under
    // /var/run, shared memory under /dev/shm.
    char run[PATH_MAX];
    const char* run_dir = realpath("/var/run", run) != nullptr ? run : "/run";
    for (const char* dir : {"/dev/shm", run_dir, "/tmp"}) {
        if (!IsDirectory(dir)) continue;
        if (mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return Refuse(reasons, dir);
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
        if (!first.Fork([&] { return FirstProcess(reasons[1], queue_limits, body); })) return Refuse(reasons[1], "fork");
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
    if (got > 0) {
        run.skipped.assign(reason, static_cast<size_t>(got));
        return run;
    }
    run.code = ExitCode(status);
    return run;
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
