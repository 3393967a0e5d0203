// Watching client processes through process descriptors.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "isolated_run.h"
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

// Codes of the isolated run of the reused-pid case.
enum ReuseOutcome {
    kReuseTold = 0,
    kNotWatched = 30,
    kNotReused,
    kExitNotTaken,
    kOldWatchKept,
    kLiveTakenForExited,
    kStaleExitForgotNewWatch,
    kNewWatchLost,
};

// A child that exits, and a new child given its pid before anyone looked:
// the watch of the first tells it from the second (its descriptor names
// the process, not the number), at once and beside the monitor's pass.
int ReusedPidIsToldFromTheOldProcess() {
    PidfdProcManager monitor(50);
    const pid_t old_client = SleepingChild();
    uint64_t old_watch = 0;
    if (!monitor.CheckProcess(old_client, &old_watch)) return kNotWatched;
    Reap(old_client);
    // The monitor's pass saw the exit; its clearing comes after the new
    // process of the pid is watched.
    const std::vector<PidfdProcManager::ClosedWatch> exited = monitor.WaitForExits();
    if (!kx_test::SetNextPid(old_client)) return kNotReused;
    const pid_t new_client = SleepingChild();
    int outcome = kReuseTold;
    PidfdProcManager::ClosedWatch taken{};
    uint64_t new_watch = 0;
    if (new_client != old_client) {
        outcome = kNotReused;
    } else if (!monitor.TakeExited(old_client, taken) || taken.watch != old_watch) {
        outcome = kExitNotTaken;
    } else if (!monitor.CheckProcess(new_client, &new_watch) || new_watch == old_watch) {
        outcome = kOldWatchKept;
    } else if (monitor.TakeExited(new_client, taken)) {
        outcome = kLiveTakenForExited;
    } else if (exited.size() != 1 || exited[0].watch != old_watch || monitor.Forget(exited[0])) {
        outcome = kStaleExitForgotNewWatch;
    } else if (monitor.watched_.count(new_client) != 1 || monitor.watched_.at(new_client).watch != new_watch) {
        outcome = kNewWatchLost;
    }
    Reap(new_client);
    return outcome;
}

TEST(ClientLiveness, ANewProcessOfAReusedPidIsToldFromTheOldOne) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(ReusedPidIsToldFromTheOldProcess);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, kReuseTold);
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
