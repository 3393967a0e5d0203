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
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"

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
    ChildResult r;
    kx_test::ChildProcess child;
    if (!child.Fork([&body] {
            const int rc = body();
            std::fflush(nullptr);
            return rc;
        }))
        return r;
    std::optional<int> status = child.Wait(bound);
    if (!status) {
        // Killed with whatever it started.
        child.Kill();
        r.hung = true;
        return r;
    }
    if (WIFEXITED(*status)) {
        r.exited = true;
        r.code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        r.signal = WTERMSIG(*status);
    }
    return r;
}

}  // namespace kxrt4_cmd::testing
