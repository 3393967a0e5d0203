// The kernel's limit of threads (RLIMIT_NPROC) as a host that is not root's
// meets it, for tests of what a library does when it cannot start a thread.
// Root's processes are never held by the limit: the process's real user
// becomes one no process of the machine runs as, and no other process bound
// at the same time (so that the limit counts this process's threads alone), its effective user stays root (every file
// stays within reach), and the calling thread gives up the two capabilities
// that lift the limit. Only threads the calling thread starts are held. For
// a child of the test's own, which it ends with.
#pragma once

#include <gtest/gtest.h>

namespace kx_test {

class ThreadLimit {
public:
    // Binds the calling thread by the limit, at the threads the process has
    // now: none more starts.
    static ::testing::AssertionResult Bind();
    // Lets the calling thread start `more` threads beyond those the process
    // has now.
    static ::testing::AssertionResult Allow(int more);
    // The limit back at its ceiling: threads start again.
    static ::testing::AssertionResult Lift();
};

}  // namespace kx_test
