// A child forked beside busy threads, judged: it ended with its code, or it
// is held past its bound. A held child's stacks are taken with gdb and
// printed before anything is said of it, and it is the runtime's when a
// sanitizer's limit that the running test is listed for holds it
// (runtime_limits.def), else the code's. It is ended either way.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "process_ending.h"
#include "runtime_limits.h"

namespace fork_verdict {

enum class Verdict { kEnded, kHeldByTheRuntime, kHeld };

struct ChildEnd {
    Verdict verdict = Verdict::kHeld;
    // The exit code of a child that ended (-1 for one a signal ended).
    int code = -1;
};

// Waits up to bound for child (forked by this process) and judges it; what
// of a held one is said goes to the standard error, after its stacks.
inline ChildEnd Judge(pid_t child, const char* what, std::chrono::milliseconds bound) {
    ChildEnd end;
    if (const std::optional<int> status = kx_test::WaitChild(child, bound)) {
        end.verdict = Verdict::kEnded;
        end.code = kx_test::ExitCode(status);
        return end;
    }
    // Asked a few times: a spin on a lock of the runtime's is told by the
    // yields it makes while traced for a moment, which a loaded machine may
    // give it too few of in one look.
    const kx_test::RuntimeLimit* limit = nullptr;
    for (int look = 0; look < 5 && limit == nullptr; ++look) limit = kx_test::HeldByTheRuntime(child);
    std::fprintf(stderr, "HELD %s: pid %d did not end within %lld ms; where it waits:\n%s\nits stacks:\n%s\n", what,
                 child, static_cast<long long>(bound.count()), kx_test::WhereItWaits(child).c_str(),
                 kx_test::StacksOf(child).c_str());
    if (limit != nullptr) {
        std::fprintf(stderr, "HELD %s: pid %d is held by the runtime (%s: %s)\n", what, child, limit->name,
                     limit->why);
        end.verdict = Verdict::kHeldByTheRuntime;
    }
    std::fflush(stderr);
    kx_test::KillChild(child);
    return end;
}

// Whether a child of this threaded process may start threads (the thread
// sanitizer ends such a child, and the test is listed for that limit).
inline bool ChildMayStartThreads() {
    return kx_test::LimitOfThisTest(kx_test::RuntimeLimitId::kThreadAfterThreadedFork) == nullptr;
}

// Copies the lines of the children's output (the run file) that begin with
// prefix to the test's own output, where a run that passes shows them too.
inline void SayOutcomes(const std::string& prefix) {
    const std::string tail = kx_test::RunOutputTail(1 << 20);
    size_t at = 0;
    while (at < tail.size()) {
        size_t end = tail.find('\n', at);
        if (end == std::string::npos) end = tail.size();
        if (tail.compare(at, prefix.size(), prefix) == 0) std::printf("%s\n", tail.substr(at, end - at).c_str());
        at = end + 1;
    }
    std::fflush(stdout);
}

}  // namespace fork_verdict
