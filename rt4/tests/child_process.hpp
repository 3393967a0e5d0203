// Children that tests fork, so that a hang or a crash is a result.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "child_process.h"

namespace rt4_test {

// A raw wait status as these tests tell it: the exit code, or 100 + the
// signal that ended the child.
inline int EndCode(int status) { return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status); }

// What Reaped gives for no child to wait for (the fork failed), and for a
// child that did not end within its bound.
inline constexpr int kNoChild = 90;
inline constexpr int kDidNotEnd = 91;

// Waits up to bound for a child of this process: its exit code, 100 + the
// signal that ended it, kNoChild, or kDidNotEnd once the bound passed (the
// child is killed and reaped then, and standard error says that what, as
// "the grandchild", did not end). Allocates nothing: a forked child of a
// threaded process waits with it too.
inline int Reaped(long pid, std::chrono::milliseconds bound, const char* what) {
    if (pid <= 0) return kNoChild;
    kx_test::ChildProcess child(static_cast<pid_t>(pid));
    const std::optional<int> status = child.Wait(bound);
    if (status) return EndCode(*status);
    if (!child.Started()) return kNoChild;  // no child of this process
    child.Kill();
    char said[256];
    const int length = std::snprintf(said, sizeof said, "%s did not end within %lld ms: killed\n", what,
                                     static_cast<long long>(bound.count()));
    if (length > 0) (void)!::write(STDERR_FILENO, said, std::min(static_cast<size_t>(length), sizeof said - 1));
    return kDidNotEnd;
}

// A body run in a forked child within a bound (past it, SIGALRM: 114); the
// child is killed with whatever it started if even the alarm does not end it.
inline int RunInChild(int (*body)(), int bound_seconds) {
    kx_test::ChildProcess child;
    if (!child.Fork([body, bound_seconds] {
            ::alarm(static_cast<unsigned>(bound_seconds));
            return body();
        }))
        return kNoChild;
    std::optional<int> status = child.Wait(std::chrono::seconds(bound_seconds + 30));
    if (!status) status = child.Kill();
    if (!status) return kNoChild;
    return EndCode(*status);
}

}  // namespace rt4_test
