// The benchmarks' waits on the children they fork, each within a bound: a
// child that outlives it is said on standard error, killed and reaped, so
// that a smoke test ends with a message instead of a wait for good.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace kx_bench {

inline constexpr std::chrono::seconds kChildBound{30};

// The raw status of child pid once it ended within bound (reaped); nothing
// otherwise, what (the case or side it runs) and the bound said first.
inline std::optional<int> WaitForChild(pid_t pid, const char* what, std::chrono::milliseconds bound = kChildBound) {
    if (pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // A descriptor of the child wakes the wait as it ends, so that a timed
    // end is read as promptly as a plain waitpid reads it; without one, a
    // look every millisecond.
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) break;
        if (reaped < 0 && errno != EINTR) {
            if (child >= 0) ::close(child);
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::fprintf(stderr, "%s: child %d did not end within %lld s; it is killed\n", what, static_cast<int>(pid),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            if (child >= 0) ::close(child);
            return std::nullopt;
        }
        if (child >= 0) {
            pollfd ended{child, POLLIN, 0};
            ::poll(&ended, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (child >= 0) ::close(child);
    return status;
}

// Whether fd has something to read within bound; false, what said on
// standard error, when the child that writes it said nothing by then.
inline bool ReadableWithin(int fd, const char* what, std::chrono::milliseconds bound = kChildBound) {
    pollfd ready{fd, POLLIN, 0};
    int got = 0;
    do {
        got = ::poll(&ready, 1, static_cast<int>(bound.count()));
    } while (got < 0 && errno == EINTR);
    if (got == 1) return true;
    std::fprintf(stderr, "%s: no word from the child within %lld s\n", what,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    return false;
}

}  // namespace kx_bench
