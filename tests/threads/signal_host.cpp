// A host that handles its signals as POSIX advises a threaded program to:
// main blocks them as its first statement, so that every thread inherits
// the mask, then takes them itself, by sigwait or through a signalfd. It is
// linked with one of the runtime's libraries, and logs through the log
// library before it signals itself. Exit codes: 0 every signal reached main;
// 2 a wrong argument; 3 a system call failed; 4 a signal never came; 5 a
// child did not end within its bound.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "child_process.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace wrapper = vantor::qvx::vnlog_wrapper;

// Process-directed, as a shell's kill or a service manager's stop is.
bool SignalSelf(int signal) { return ::kill(::getpid(), signal) == 0; }

int BySigwait() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return 3;
    VNLOG_FMT("HOST", wrapper::log_warn, "host waits for its stop");
    wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    if (!SignalSelf(SIGTERM)) return 3;
    int taken = 0;
    if (sigwait(&set, &taken) != 0) return 3;
    std::printf("stopped in order by signal %d\n", taken);
    return taken == SIGTERM ? 0 : 4;
}

// The next signal the descriptor gives within 10 s, or 0.
int NextSignal(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return 0;
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) return 0;
    return static_cast<int>(info.ssi_signo);
}

int BySignalfd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGCHLD);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return 3;
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0) return 3;
    VNLOG_FMT("HOST", wrapper::log_warn, "host reads its signals from a descriptor");
    wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    if (!SignalSelf(SIGUSR1)) return 3;
    if (NextSignal(fd) != SIGUSR1) {
        std::printf("SIGUSR1 never reached the descriptor\n");
        return 4;
    }
    // Each child's end, one at a time: a SIGCHLD another thread took is lost.
    for (int child = 0; child < 20; ++child) {
        const pid_t pid = ::fork();
        if (pid < 0) return 3;
        if (pid == 0) ::_exit(0);
        const int signal = NextSignal(fd);
        kx_test::ChildProcess ending(pid);
        if (!ending.Wait()) {
            std::printf("child %d did not end within %lld ms: killed\n", child,
                        static_cast<long long>(kx_test::kChildBound.count()));
            return 5;
        }
        if (signal != SIGCHLD) {
            std::printf("child %d's SIGCHLD never reached the descriptor\n", child);
            return 4;
        }
    }
    std::printf("every signal read from the descriptor\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "sigwait") == 0) return BySigwait();
    if (argc == 2 && std::strcmp(argv[1], "signalfd") == 0) return BySignalfd();
    std::fprintf(stderr, "usage: %s sigwait|signalfd\n", argv[0]);
    return 2;
}
