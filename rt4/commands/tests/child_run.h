// A probe run in a forked child, so that a crash or a hang is its result,
// not the test program's end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace kxrt4_cmd::testing {

struct ChildResult {
    bool exited = false;
    int code = -1;    // exit code when exited
    int signal = 0;   // terminating signal otherwise
    bool hung = false;
    std::string Describe() const {
        if (hung) return "hung (killed after the bound)";
        if (exited) return "exit " + std::to_string(code);
        return std::string("killed by signal ") + strsignal(signal);
    }
};

inline ChildResult RunInChild(const std::function<int()>& body, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int rc = body();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    ChildResult r;
    if (pid < 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.hung = true;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

}  // namespace kxrt4_cmd::testing
