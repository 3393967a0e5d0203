/*
 * Forks children that call exit while detached threads are still making calls, and counts the
 * children that end any other way than with the expected code. The row runner supplies the child's
 * body: prepare, start the threads, wait for their shared count, exit. The run loop forks that
 * body once per run and judges the wait status.
 */
#include "busy_threads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "child_process.h"

namespace kx_test {

namespace {

struct Busy {
    // One callable serves every thread at once, so it must bear concurrent calls.
    std::function<void(int)> call;
    std::atomic<int64_t> made{0};
};

}  // namespace

void StartBusyThreads(int count, std::function<void(int)> call, int64_t calls, std::chrono::milliseconds bound) {
    // Never freed: the threads run on through the process's exit.
    auto* busy = new Busy{std::move(call)};
    for (int i = 0; i < count; ++i) {
        std::thread([busy, i] {
            for (;;) {
                busy->call(i);
                // Relaxed is enough: the count publishes no other data.
                busy->made.fetch_add(1, std::memory_order_relaxed);
            }
        }).detach();
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    while (busy->made.load(std::memory_order_relaxed) < calls && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

int RunsNotEndingWith(int runs, int code, const std::function<void(int)>& body, std::chrono::milliseconds bound) {
    int wrong = 0;
    for (int run = 0; run < runs; ++run) {
        ChildProcess child;
        if (!child.Fork([&body, run] {
                body(run);
                // Reached only when body returns instead of ending the process.
                return 1;
            })) {
            ++wrong;
            ADD_FAILURE() << "run " << run << ": no child";
            continue;
        }
        // No status at bound counts as wrong; child's destructor then stops the process before the
        // next run.
        const std::optional<int> status = child.Wait(bound);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == code) continue;
        ++wrong;
        ADD_FAILURE() << "run " << run << ": " << (status ? StatusText(*status) : std::string("did not end"));
    }
    std::printf("%d of %d runs ended otherwise than with the exit's code %d\n", wrong, runs, code);
    return wrong;
}

int ExitRowRunsNotEndingWithItsCode(const ExitRow& row, int runs) {
    std::printf("row %s\n", row.name);
    // A child's exit writes what its copy of the buffer holds.
    std::fflush(stdout);
    return RunsNotEndingWith(runs, kExitRowCode, [&row](int run) {
        if (row.prepare != nullptr) row.prepare();
        // Run 7 with unit 100 waits for 100 * (1 + 7 % 5) = 300 calls, summed over the three
        // threads.
        StartBusyThreads(3, row.call, CallsBeforeExit(run, row.unit));
        std::exit(kExitRowCode);
    });
}

}  // namespace kx_test
