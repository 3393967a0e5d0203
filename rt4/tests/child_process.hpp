// Children that tests fork, so that a hang or a crash is a result.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "child_process.h"

namespace rt4_test {

// A raw wait status as these tests tell it: the exit code, or 100 + the
// signal that ended the child.
inline int EndCode(int status) { return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status); }

// Waits for a child: its exit code, 100 + the signal that ended it, or 90
// (no such child: the fork failed).
inline int Reaped(long pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return 90;
    return EndCode(status);
}

// A body run in a forked child within a bound (past it, SIGALRM: 114); the
// child is killed with whatever it started if even the alarm does not end it.
inline int RunInChild(int (*body)(), int bound_seconds) {
    kx_test::ChildProcess child;
    if (!child.Fork([body, bound_seconds] {
            ::alarm(static_cast<unsigned>(bound_seconds));
            return body();
        }))
        return 90;
    std::optional<int> status = child.Wait(std::chrono::seconds(bound_seconds + 30));
    if (!status) status = child.Kill();
    if (!status) return 90;
    return EndCode(*status);
}

}  // namespace rt4_test
