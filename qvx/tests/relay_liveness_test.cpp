// Watching client processes through process descriptors.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "qvx/relay/pidfd_proc_manager.h"

namespace {

using vantor::qvx::FakePidfdFileManager;
using vantor::qvx::PidfdProcManager;

pid_t SleepingChild() {
    return kx_test::ForkChild([] {
        pause();
        return 0;
    });
}

void Reap(pid_t pid) { kx_test::KillChild(pid); }

TEST(ClientLiveness, LiveProcessIsWatchedOnceAndAGoneOneIsNot) {
    PidfdProcManager monitor(50);
    pid_t child = SleepingChild();
    EXPECT_TRUE(monitor.CheckProcess(child));
    EXPECT_TRUE(monitor.CheckProcess(child));
    EXPECT_EQ(monitor.watched_.size(), 1U);
    pid_t gone = SleepingChild();
    Reap(gone);
    EXPECT_FALSE(monitor.CheckProcess(gone));
    EXPECT_EQ(monitor.watched_.size(), 1U);
    Reap(child);
}

// A pass with no exit takes the whole period, watched clients or not, so that
// the service's loop around it never spins.
TEST(ClientLiveness, APassWithoutExitsWaitsThePeriod) {
    PidfdProcManager monitor(20);
    const auto elapsed = [&monitor] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(monitor.GetClosedProcesses().empty());
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_GE(elapsed(), std::chrono::milliseconds(20));
    pid_t staying = SleepingChild();
    ASSERT_TRUE(monitor.CheckProcess(staying));
    EXPECT_GE(elapsed(), std::chrono::milliseconds(20));
    Reap(staying);
}

TEST(ClientLiveness, AnExitedClientIsReportedExactlyOnce) {
    PidfdProcManager monitor(50);
    pid_t staying = SleepingChild();
    pid_t leaving = SleepingChild();
    ASSERT_TRUE(monitor.CheckProcess(staying));
    ASSERT_TRUE(monitor.CheckProcess(leaving));
    ASSERT_GT(leaving, 0);
    kx_test::SignalChild(leaving, SIGKILL);
    std::vector<int32_t> closed;
    // Exit is asynchronous: look period by period, within a bound.
    for (int pass = 0; pass < 400 && closed.empty(); ++pass) closed = monitor.GetClosedProcesses();
    EXPECT_EQ(closed, std::vector<int32_t>{leaving});
    EXPECT_TRUE(monitor.GetClosedProcesses().empty());
    EXPECT_EQ(monitor.watched_.count(staying), 1U);
    EXPECT_EQ(monitor.watched_.count(leaving), 0U);
    kx_test::WaitChild(leaving);
    Reap(staying);
}

TEST(ClientLiveness, FakePidfdFifoLivesWithItsObject) {
    const std::string path = FakePidfdFileManager::GetFakePidfdPath(getpid());
    EXPECT_EQ(FakePidfdFileManager::GetFakePidfdPath(42), "/userdata/tmp/pidfd/42");
    {
        FakePidfdFileManager fifo(getpid());
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
