// Runs test code where nothing it starts, signals or names reaches the rest
// of the machine: the first process of new PID, IPC and mount namespaces,
// over fresh /proc, message queues (with the machine's limits), /dev/shm,
// /run and /tmp. The project's source and build trees and the running
// program's directory stay in sight at their own paths, wherever they are;
// a TMPDIR that the fresh mounts hide is made afresh, empty, under them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "child_process.h"

namespace kx_test {

struct IsolatedRun {
    // The namespaces could not be made (not root, or a kernel or container
    // that refuses them): why, and body did not run.
    std::string skipped;
    // body's result; -1 when it did not end within the bound (it is
    // killed), or did not run because the namespaces, once made, could not
    // keep the project's files in sight (a test failure with the reason).
    int code = -1;
};

// A kill(-1) inside reaches only the processes of the namespace, and those
// die with body's process.
IsolatedRun RunIsolated(const std::function<int()>& body,
                        std::chrono::milliseconds bound = std::chrono::milliseconds(120000));

// Inside an isolated run: makes pid the number the next process started
// there gets, when it is free (the namespace's counter is set below it).
// False when the counter cannot be set.
bool SetNextPid(pid_t pid);

// Inside an isolated run: the child start() starts, given pid (SetNextPid)
// while beside, the run's other process that may start threads (a service),
// is stopped: a thread it started between the counter's setting and the
// fork would take the number first. Whatever start() gave, or -1 when
// beside could not be stopped.
pid_t StartWithPid(pid_t pid, const ChildProcess& beside, const std::function<pid_t()>& start);

// A child that answers while it lives. A signal takes effect after kill()
// returns: an answer, unlike a look at the process, shows that none came.
class Bystander {
public:
    Bystander() = default;
    ~Bystander();
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    ::testing::AssertionResult Start();
    // True when it answered within bound.
    bool Answers(std::chrono::milliseconds bound = kChildBound);

private:
    ChildProcess child_;
    int socket_ = -1;
};

}  // namespace kx_test
