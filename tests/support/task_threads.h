// This process's threads as the kernel shows them in /proc/self/task: their
// names, and the signals each blocks. For tests of the threads the libraries
// start.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx_test {

struct TaskThread {
    pid_t tid = 0;
    std::string name;
    // Bit n-1 for signal n, as "SigBlk" gives it.
    uint64_t blocked = 0;
    bool Blocks(int signal) const { return (blocked >> (signal - 1)) & 1u; }
};

// Every thread of the process now; one that ends while it is read is left out.
std::vector<TaskThread> TaskThreads();
// The threads whose name is name.
std::vector<TaskThread> TaskThreadsNamed(const std::string& name);
// Whether the thread sleeps in the kernel (blocked in a wait), neither
// running nor runnable; false for a thread that has ended.
bool TaskThreadAsleep(pid_t tid);
// Waits within a generous bound (20 s) until the thread sleeps in the kernel.
bool AwaitTaskThreadAsleep(pid_t tid);
// The first thread named name within bound (20 s), or nothing.
std::optional<TaskThread> AwaitTaskThread(const std::string& name);

}  // namespace kx_test
