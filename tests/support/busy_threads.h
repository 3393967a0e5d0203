// Host threads that call a library over and over beside another thread's
// end of the process (an exit from main or from a done callback, as a
// service stops or a fatal error ends it): each library's exit rows start
// them, then end the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kx_test {

// Starts count threads, each running call(its index) over and over until
// the process ends; returns once they have made at least calls calls in
// all, or bound has passed. What a call makes lives on its thread's stack.
void StartBusyThreads(int count, std::function<void(int)> call, int64_t calls,
                      std::chrono::milliseconds bound = std::chrono::seconds(10));

// The calls a run's busy threads make before its exit: unit times one to
// five, so that the exits of a row's runs land at different points.
inline int64_t CallsBeforeExit(int run, int64_t unit) { return unit * (1 + run % 5); }

// Runs body(run) in a forked child for each of runs runs, body ending the
// process; each run that did not end with code within bound is a test
// failure. The count of those runs, printed with runs.
int RunsNotEndingWith(int runs, int code, const std::function<void(int)>& body,
                      std::chrono::milliseconds bound = std::chrono::seconds(30));

// One row of a library's exit rows: the calls its host threads make over
// and over, each reading what the library keeps for the process (its
// settings, its tables, its limits), while main ends the process by
// exit(). Each library's rows are a table of these.
struct ExitRow {
    const char* name;
    // Run in the child before its threads start; may be null.
    void (*prepare)();
    void (*call)(int thread);
    // The calls before the exit: unit times one to five (CallsBeforeExit).
    int64_t unit;
};

// The exit code of every row's runs.
inline constexpr int kExitRowCode = 7;

// Runs row in runs forked children, each starting three threads of
// row.call and exiting from main with kExitRowCode once they made the
// row's calls: the count of runs that ended otherwise (a read of memory
// the exit freed, under the address sanitizer, among them), printed.
int ExitRowRunsNotEndingWithItsCode(const ExitRow& row, int runs);

}  // namespace kx_test
