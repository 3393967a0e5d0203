// A lock that every run of the tests on one machine shares, for a test that
// must use a name or a port the system's own programs use (a user's build
// has no prefix and no port of its own), which another run's test may use
// at the same moment: a CTest resource lock holds within one ctest only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kx_test {

// The directory of the locks' files, which every run on the machine agrees
// on: /run/lock, or /tmp on a machine without it. An isolated run has a
// /run and a /tmp of its own, so a lock is taken outside one.
inline constexpr const char* kMachineLockDirectory = "/run/lock";
inline constexpr const char* kMachineLockFallback = "/tmp";

class MachineLock {
public:
    // name: a word of the lock's own ("vnlog_cmd_port_8888"), its file
    // kx_test_<name>.lock in the locks' directory.
    explicit MachineLock(std::string name);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Takes the lock, waiting for another run's holder at most bound (said
    // once on standard output when it waits); a failure names the file and
    // why when it was not taken. The bound is within a test's own (120 s),
    // so that a held lock is told as such, not as the test's timeout.
    ::testing::AssertionResult Take(std::chrono::milliseconds bound = std::chrono::seconds(90));
    // Lets it go (the destructor does too).
    void Release();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int descriptor_ = -1;
};

}  // namespace kx_test
