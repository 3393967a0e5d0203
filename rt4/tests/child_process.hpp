// Children that tests fork, so that a hang or a crash is a result.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace rt4_test {

// Waits for a child: its exit code, 100 + the signal that ended it, or 90
// (no such child: the fork failed).
inline int Reaped(long pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return 90;
    if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// A body run in a forked child within a bound (past it, SIGALRM: 114).
inline int RunInChild(int (*body)(), int bound_seconds) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(bound_seconds));
        ::_exit(body());
    }
    return Reaped(pid);
}

}  // namespace rt4_test
