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

// Makes this process the reaper of the orphans among its descendants.
// False (errno says why) when the kernel refuses.
bool BecomeChildSubreaper();

// Kills every child of this process and the process group each child
// leads, then reaps them, over and over as their orphans come back, until
// none is left or bound has passed. The number of processes ended.
int EndLeftoverProcesses(std::chrono::milliseconds bound = std::chrono::milliseconds(30000));

// The children of this process now, from every thread's list.
std::vector<pid_t> ChildrenOfThisProcess();

// The descriptor a started child's standard output and error go to, or -1
// for the test's own (outside a test program). Set by the test session.
int RunOutput();
// Starts a new run output (an unlinked temporary file), dropping the last.
void BeginRunOutput();
// What the children wrote to the run output, its last limit bytes.
std::string RunOutputTail(size_t limit);

// Done in a child made by this library before its body runs: a process
// group of its own (so that killing it kills what it started), and its
// output to the run's file. Async-signal-safe.
void EnterChildsOwnGroup();

}  // namespace kx_test
