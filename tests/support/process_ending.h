// Every process a test makes ends with the test. A test program is a
// child subreaper, so that whatever its children leave behind (a child's
// own children, a daemon's double fork) comes back to it instead of to the
// machine's init; after each test it kills and reaps whatever is left, and
// the output of the children it started goes to a file of the test's own,
// never to the test's standard output, which CTest reads until the last
// process holding it has gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kx_test {

// Called once by the test session in the test program's own process: it
// becomes the reaper of the orphans among its descendants, and a signal
// that ends it from the terminal or from outside (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, where the program left them as they were) ends the process
// groups of its children first. False (errno says why) when the kernel
// refuses the reaper.
bool BecomeTheTestProcess();

// Whether this is the test program's own process, not a child of it.
bool IsTheTestProcess();

// Kills every child of this process that no ChildProcess holds (with
// also_held, every child), and the process group each leads, then reaps
// them, over and over as their orphans come back, until none is left or
// bound has passed. The number of processes ended.
int EndLeftoverProcesses(bool also_held = false, std::chrono::milliseconds bound = std::chrono::milliseconds(30000));

// The children of this process now, from every thread's list.
std::vector<pid_t> ChildrenOfThisProcess();

// A child of the test process that leads a group of its own, as long as it
// is not reaped (so that a signal that ends the test ends its group), and
// whether a ChildProcess holds it (so that the end of a test leaves it).
void NoteGroupLeader(pid_t pid, bool held);
void NoteHeld(pid_t pid, bool held);
void NoteReaped(pid_t pid);

// The descriptor a started child's standard output and error go to, or -1
// for the test's own (outside a test program). Set by the test session.
int RunOutput();
// Starts a new run output (an unlinked temporary file), dropping the last.
void BeginRunOutput();
// What the children wrote to the run output, its last limit bytes.
std::string RunOutputTail(size_t limit);

// Done in a child made by this library before its body runs: a child of
// the test process (own_group, asked by the parent before the fork) leads
// a process group of its own, so that killing it kills what it started
// (its own children stay in it); the signals the test process ends its
// groups on are as they were; its output goes to the run's file (to
// /dev/null once that descriptor is no longer the run's).
// Async-signal-safe.
void EnterChildsOwnGroup(bool own_group);

}  // namespace kx_test
