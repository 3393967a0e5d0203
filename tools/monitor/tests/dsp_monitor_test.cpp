// The DSP monitor over fake client tables: load from the busy masks, and
// which slots a client's exit frees. Anyone may write the event FIFO, so a
// message must free nothing that its sender does not hold.
#include "dsp_monitor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "monitor_test_util.h"
#include "watch_task_runner.h"

namespace vantor::qvx {
namespace {

using test::ChildProcess;
using test::FakeDspTable;
using test::FakeRoot;

class DspMonitorTest : public ::testing::Test {
protected:
    DspMonitorTest() {
        config.name = "DSP";
        config.sample_freq = 500;
        config.sample_time = 100;
        config.nodes = {"/dsp_loading_node_1_0", "/dsp_loading_node_1_1"};
        table0 = std::make_unique<FakeDspTable>(root, 0);
        table1 = std::make_unique<FakeDspTable>(root, 1);
    }
    ~DspMonitorTest() override {
        if (pass_fds[0] >= 0) close(pass_fds[0]);
        if (pass_fds[1] >= 0) close(pass_fds[1]);
    }

    // Runs the event loop for `passes` passes; `at_pass` runs on the loop's
    // thread at the start of each pass's handling, after the earlier passes.
    void RunPasses(int passes, std::function<void(int)> at_pass = {}) {
        ASSERT_EQ(pipe(pass_fds), 0);
        ASSERT_EQ(write(pass_fds[1], "x", 1), 1);  // never drained: every pass sees it
        int count = 0;
        runner->AddTask(pass_fds[0], [&](int) {
            ++count;
            if (at_pass) at_pass(count);
            if (count >= passes) runner->Stop();
        });
        runner->Run();
    }

    static bool WaitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + test::kGenerous;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    FakeRoot root;
    MonitorConfig config;
    std::shared_ptr<monitor::WatchTaskRunner> runner = std::make_shared<monitor::WatchTaskRunner>();
    std::unique_ptr<FakeDspTable> table0;
    std::unique_ptr<FakeDspTable> table1;
    int pass_fds[2] = {-1, -1};
};

TEST_F(DspMonitorTest, NoClientShowsIdleCoresWithoutSampling) {
    g_verbose = true;
    testing::internal::CaptureStderr();
    DSPMonitor monitor(config, runner);
    g_verbose = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No dsp node found, not start dsp monitor\n");
    EXPECT_TRUE(monitor.Ready());
    monitor.Start();
    EXPECT_EQ(monitor.ThreadCount(), 0u);
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(root.Exists("/var/run/dsp_event"));
}

TEST_F(DspMonitorTest, BusyMaskGivesTheCoreItsLoad) {
    ChildProcess client;
    table0->Claim(2, client.Pid());
    table1->Claim(0, client.Pid());
    table0->SetBusy(1u << 2);
    DSPMonitor monitor(config, runner);
    monitor.Start();
    ASSERT_EQ(monitor.ThreadCount(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return monitor.Loading()[0] == 100.0f; }));
    EXPECT_EQ(monitor.Loading()[1], 0.0f);
    monitor.Stop();
}

// A exits holding slot 3 of core 0 while B holds slot 3 of core 1; C, a
// live process holding nothing, announces slot 3 and exits; a message names
// a slot beyond the table.
TEST_F(DspMonitorTest, ExitFreesOnlyTheSlotsItsProcessHolds) {
    ChildProcess a, b, c;
    table0->Claim(3, a.Pid());
    table1->Claim(3, b.Pid());
    table0->SetBusy(1u << 3);
    table1->SetBusy(1u << 3);
    DSPMonitor monitor(config, runner);
    monitor.Start();
    ASSERT_TRUE(test::SendDspEvent(root, c.Pid(), 3));
    ASSERT_TRUE(test::SendDspEvent(root, c.Pid(), 40));
    ASSERT_TRUE(test::SendDspEvent(root, -1, 3));
    c.KillKeepZombie();
    a.KillKeepZombie();
    RunPasses(8);
    monitor.Stop();

    EXPECT_EQ(table0->FreeMask(), 0xFFFFFFFFu);
    EXPECT_EQ(table0->BusyMask(), 0u);
    EXPECT_EQ(table1->FreeMask(), ~(1u << 3));
    EXPECT_EQ(table1->BusyMask(), 1u << 3);
    EXPECT_EQ(table1->Pid(3), b.Pid());
}

// A client holds a different slot on each core; both are its own and go
// with it, and it is watched once.
TEST_F(DspMonitorTest, ExitFreesEachSlotTheProcessHeld) {
    ChildProcess a, b;
    table0->Claim(2, a.Pid());
    table1->Claim(5, a.Pid());
    table1->Claim(2, b.Pid());
    DSPMonitor monitor(config, runner);
    monitor.Start();
    a.KillKeepZombie();
    RunPasses(4);
    monitor.Stop();
    EXPECT_EQ(table0->FreeMask(), 0xFFFFFFFFu);
    EXPECT_EQ(table1->FreeMask(), ~(1u << 2));
    EXPECT_EQ(table1->Pid(2), b.Pid());
}

TEST_F(DspMonitorTest, LastExitStopsSamplingAndANewClientRestartsIt) {
    ChildProcess a;
    ChildProcess d;
    table0->Claim(0, a.Pid());
    table0->SetBusy(1);
    DSPMonitor monitor(config, runner);
    monitor.Start();
    ASSERT_EQ(monitor.ThreadCount(), 1u);
    a.KillKeepZombie();
    bool stopped_after_exit = false;
    RunPasses(6, [&](int pass) {
        if (pass != 3) return;
        // A's exit was handled in the first pass.
        stopped_after_exit = monitor.Stopped() && monitor.ThreadCount() == 0;
        table0->Claim(1, d.Pid());
        ASSERT_TRUE(test::SendDspEvent(root, d.Pid(), 1));
    });
    EXPECT_TRUE(stopped_after_exit);
    EXPECT_EQ(monitor.Loading()[0], 0.0f);
    EXPECT_EQ(table0->FreeMask(), ~(1u << 1));
    EXPECT_FALSE(monitor.Stopped());
    EXPECT_EQ(monitor.ThreadCount(), 1u);
    monitor.Stop();
}

TEST_F(DspMonitorTest, EndedSenderIsNotWatched) {
    ChildProcess a;
    table0->Claim(0, a.Pid());
    DSPMonitor monitor(config, runner);
    monitor.Start();
    pid_t gone = 0;
    {
        ChildProcess ended;
        gone = ended.Pid();
    }  // reaped: no process has this id any more
    ASSERT_TRUE(test::SendDspEvent(root, gone, 5));
    RunPasses(4);
    EXPECT_EQ(table0->FreeMask(), ~1u);
    EXPECT_FALSE(monitor.Stopped());
    monitor.Stop();
}

TEST_F(DspMonitorTest, TableOfAnotherVersionIsNotRead) {
    ChildProcess a;
    table0.reset();
    table0 = std::make_unique<FakeDspTable>(root, 0, 0x1234);
    table0->Claim(0, a.Pid());
    table0->SetBusy(1);
    config.batch = true;
    testing::internal::CaptureStderr();
    DSPMonitor monitor(config, runner);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wrong dsp node, please check whether monitor version match qvx version\n");
    monitor.Start();
    EXPECT_EQ(monitor.ThreadCount(), 0u);
}

// An object shorter than a table (not laid out by a client) would fault
// when read past its end.
TEST_F(DspMonitorTest, ShortObjectIsNotMapped) {
    table0.reset();
    const std::string name = root.ShmName("/dsp_loading_node_1_0");
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    config.batch = true;
    testing::internal::CaptureStderr();
    DSPMonitor monitor(config, runner);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mmap node addr failed\n");
    EXPECT_TRUE(monitor.Ready());
}


// A lock file or a table refused (a directory in its place): the
// messages as they are known, with the system's error text, and after each
// a line of its own with the path and what was found there.
TEST_F(DspMonitorTest, ARefusedLockFileOrTableIsToldByItsKnownMessageAndWhatWasFound) {
    const std::string lock = root.Path("/var/run/dsp_loading_flock_0");
    const std::string table = "/dev/shm/" + root.ShmName("/dsp_loading_node_1_0").substr(1);
    struct Case {
        std::string path;
        std::string said;
    };
    const Case cases[] = {
        {lock, "dsp0 loading flock open failed, " + std::string(std::strerror(EISDIR)) + "\ndsp0 loading lock file " +
                   lock + " is not a regular file but a directory\n"},
        {table, "shm open failed\ndsp0 loading table " + table +
                    " is not a shared-memory object but a directory\n"},
    };
    config.batch = true;
    g_verbose = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string kept = c.path + ".kept";
        ASSERT_EQ(rename(c.path.c_str(), kept.c_str()), 0);
        ASSERT_EQ(mkdir(c.path.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((c.path + "/inside").c_str(), 0700), 0);
        testing::internal::CaptureStderr();
        { DSPMonitor monitor(config, runner); }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        struct stat info {};
        EXPECT_EQ(lstat((c.path + "/inside").c_str(), &info), 0) << "the directory was changed";
        rmdir((c.path + "/inside").c_str());
        rmdir(c.path.c_str());
        ASSERT_EQ(rename(kept.c_str(), c.path.c_str()), 0);
    }
    g_verbose = false;
}

}  // namespace
}  // namespace vantor::qvx
