// A process's threads as the kernel shows them in /proc/<pid>/task: their
// names, and the signals each blocks. For tests of the threads the libraries
// start.
//
// A thread shows its creator's name until it names itself, as the first
// step of its body (kx_threads/thread_start.h, whose start does not wait for
// it): read at once, a thread a scheduler has just started counts as a
// second scheduler. Every look by name here therefore waits until each
// thread it counts has taken a name of its own. A test program sees that
// step: it defines prctl, which the libraries name their threads through,
// and keeps, for each thread that named itself, its number and the name it
// took until it ends. It also defines the start's seam, told of each start
// until its thread has named itself: a thread that shows a name it did not
// take while no start is under way never takes one (another's helper that
// does not name itself), and is not waited for.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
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

// Bound of a look by name.
inline constexpr std::chrono::milliseconds kThreadNameBound{20000};

// Every thread of process (0: this one) now; one that ends while it is read
// is left out. Its names are as the kernel shows them at once.
std::vector<TaskThread> TaskThreads(pid_t process = 0);

// Whether thread tid of process (0: this one), which shows shown, took that
// name itself. Known only for this process and for processes of the same
// program (a fork of it, or the program started anew); false elsewhere.
bool TookItsOwnName(pid_t tid, const std::string& shown, pid_t process = 0);

// The threads of process (0: this one) named name, once each thread that
// shows the name has taken it itself or no start is under way, within
// bound. Nothing past it, with the thread that still showed a name it had
// not taken said on standard error. A thread still starting, which shows its
// creator's name, is not one of them, nor is one that never names itself.
std::optional<std::vector<TaskThread>> TaskThreadsNamed(const std::string& name, pid_t process = 0,
                                                        std::chrono::milliseconds bound = kThreadNameBound);
// Their number, as TaskThreadsNamed finds them; -1 past the bound.
int CountThreadsNamed(const std::string& name, pid_t process = 0,
                      std::chrono::milliseconds bound = kThreadNameBound);
// The first thread of process (0: this one) named name that took the name
// itself, within bound (20 s), or nothing.
std::optional<TaskThread> AwaitTaskThread(const std::string& name, pid_t process = 0);

// Whether the thread sleeps in the kernel (blocked in a wait), neither
// running nor runnable; false for a thread that has ended.
bool TaskThreadAsleep(pid_t tid);
// Waits within a generous bound (20 s) until the thread sleeps in the kernel.
bool AwaitTaskThreadAsleep(pid_t tid);

}  // namespace kx_test
