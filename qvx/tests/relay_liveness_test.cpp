// Watching client processes through process descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "isolated_run.h"
#include "qvx/relay/fixed_name.h"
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

// The FIFOs' directory /userdata/tmp/pidfd in every form a user who may
// write /userdata/tmp (a tmpfs of mode 1777 here, as a "tmp" is) can give
// it: a link to another directory that holds a file named as the
// process's pid (the FIFO's open followed the link, and its maker replaced
// that file), a directory of another user, one anyone may write, one of
// root's own, or nothing. The FIFO is made only in a directory nobody else
// can change, and nothing elsewhere is touched. The code's bit n is set
// when case n went otherwise.
struct DirectoryCase {
    const char* form;
    bool made;  // the FIFO is made there
};
constexpr DirectoryCase kDirectoryCases[] = {
    {"a link to another directory", false},
    {"a directory of another user", false},
    {"a directory anyone may write", false},
    {"a directory of root's", true},
    {"missing", true},
};

int FifoDirectoryForms() {
    struct stat info {};
    if (stat("/userdata/tmp", &info) != 0 || !S_ISDIR(info.st_mode)) return 200;
    if (mount("tmpfs", "/userdata/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return 201;
    if (mkdir("/run/victim", 0700) != 0) return 202;
    const std::string victim = "/run/victim/" + std::to_string(getpid());
    const int fd = open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, "victim\n", 7) != 7) return 203;
    close(fd);
    const std::string directory = "/userdata/tmp/pidfd";
    int code = 0;
    for (size_t n = 0; n < std::size(kDirectoryCases); ++n) {
        std::error_code error;
        std::filesystem::remove_all(directory, error);
        bool placed = true;
        switch (n) {
            case 0:
                placed = symlink("/run/victim", directory.c_str()) == 0;
                break;
            case 1:
                placed = mkdir(directory.c_str(), 0755) == 0 && chown(directory.c_str(), 65534, 65534) == 0;
                break;
            case 2:
                placed = mkdir(directory.c_str(), 0777) == 0 && chmod(directory.c_str(), 0777) == 0;
                break;
            case 3:
                placed = mkdir(directory.c_str(), 0755) == 0;
                break;
            default:
                break;
        }
        if (!placed) return 204;
        bool made = false;
        {
            FakePidfdFileManager fifo(getpid());
            made = fifo.held_ >= 0 && lstat(fifo.path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        }
        const bool intact = lstat(victim.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 7;
        std::fprintf(stderr, "%s at %s: the FIFO %s; %s is %s\n", kDirectoryCases[n].form, directory.c_str(),
                     made ? "made" : "refused", victim.c_str(), vantor::qvx::WhatIsAt(victim).c_str());
        if (made != kDirectoryCases[n].made || !intact) code |= 1 << n;
    }
    return code;
}

TEST(ClientLiveness, TheFifoIsMadeOnlyInADirectoryNobodyElseCanChange) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(FifoDirectoryForms);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    if (run.code == 200) GTEST_SKIP() << "no /userdata/tmp to mount over";
    ASSERT_LT(run.code, 100) << "the case could not be set up: " << run.code;
    for (size_t n = 0; n < std::size(kDirectoryCases); ++n) {
        EXPECT_EQ((run.code >> n) & 1, 0) << kDirectoryCases[n].form << " at /userdata/tmp/pidfd: the FIFO should be "
                                          << (kDirectoryCases[n].made ? "made" : "refused")
                                          << ", and nothing elsewhere touched";
    }
}

}  // namespace
