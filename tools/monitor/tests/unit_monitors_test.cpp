// The sampling monitors: busy-share loads, the NMU cores through the
// driver, the units' loading files, and the DDR tool's output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ddr_monitor.h"
#include "file_monitor.h"
#include "kx_nmu.h"
#include "monitor_base.h"
#include "monitor_test_util.h"
#include "nmu_monitor.h"
#include "watch_task_runner.h"

namespace vantor::qvx {
namespace {

using test::FakeRoot;

// The monitors publish from threads of their own, so the tests poll for a result instead of
// expecting it right after Start.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + test::kGenerous;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

MonitorConfig Config(const std::string& name, uint32_t freq, uint32_t time) {
    MonitorConfig config;
    config.name = name;
    config.sample_freq = freq;
    config.sample_time = time;
    return config;
}

// Busy on every fourth sample of core 0, never on core 1.
class PatternMonitor : public StatusMonitor {
public:
    // `make_ready` sets the flag that Start checks, so a test can build a monitor that refuses to
    // start.
    explicit PatternMonitor(const MonitorConfig& config, bool make_ready = true)
        : StatusMonitor(config, nullptr) {
        SetCoreNum(2);
        SetSamplingTasks({[this] { Run(); }});
        ready.store(make_ready);
    }
    // The sampling thread calls the overrides and uses the members of this class, so it has to end
    // before they are destroyed; the base destructor would be too late.
    ~PatternMonitor() override { Join(); }
    // The counter moves only when core 0 is asked, because && stops early for core 1. Core 0 is
    // therefore busy on its samples 1, 5, 9 and so on.
    bool IsCoreBusy(uint32_t core) override { return core == 0 && calls_++ % 4 == 0; }
    void Publish(uint32_t core, float value) { SetLoading(core, value); }
    uint32_t Period() const { return sample_period_ms; }
    uint32_t Window() const { return samples_per_update; }
    // Time passes only when the test says so.
    void Advance(std::chrono::milliseconds by) { now_ += by; }

private:
    // Replaces the clock by which the base class ends its windows, so the tests need no sleeps.
    std::chrono::steady_clock::time_point Now() const override { return now_; }

    uint32_t calls_ = 0;
    std::chrono::steady_clock::time_point now_{};
};

// 500 samples a second make a period of 1000 / 500 = 2 ms, and 1000 ms hold 1000 / 2 = 500
// samples. The clock stands still here, so the window closes by its sample count; 125 busy samples
// of 500 are 25 %.
TEST(StatusMonitorTest, LoadIsTheBusyShareOfEachWindow) {
    PatternMonitor monitor(Config("DSP", 500, 1000));
    EXPECT_EQ(monitor.Period(), 2u);
    EXPECT_EQ(monitor.Window(), 500u);
    monitor.InitStatus();
    for (int i = 0; i < 499; ++i) monitor.SampleOnce();
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{0.0f, 0.0f}));  // not yet published
    monitor.SampleOnce();
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{25.0f, 0.0f}));
}

// Samples that come late (the sleeps between them overslept) close the
// window when its time has passed, with the share of the samples it had.
TEST(StatusMonitorTest, WindowEndsWithItsTimeWhenSamplesComeLate) {
    PatternMonitor monitor(Config("DSP", 500, 1000));
    monitor.InitStatus();
    // Samples at 100 to 700 ms, far fewer than the 500 that would fill the window.
    for (int i = 0; i < 7; ++i) {
        monitor.Advance(std::chrono::milliseconds(100));
        monitor.SampleOnce();
    }
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{0.0f, 0.0f}));  // 700 ms: still open
    monitor.Advance(std::chrono::milliseconds(300));
    monitor.SampleOnce();  // the 8th sample, at 1000 ms: busy on the 1st and 5th
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{25.0f, 0.0f}));
    // The next window counts from there: its time again, not its samples.
    monitor.Advance(std::chrono::milliseconds(999));
    // One millisecond short of the window, so the old load stays, although the new window already
    // holds a busy sample.
    monitor.SampleOnce();
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{25.0f, 0.0f}));
    monitor.Advance(std::chrono::milliseconds(1));
    monitor.SampleOnce();  // 2 samples, the 9th (busy) and the 10th
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{50.0f, 0.0f}));
}

// Both divisions drop the remainder: 1000 / 300 gives 3 ms, and 1000 / 3 gives 333 samples. A
// frequency of 0 gives 0 for both instead of dividing by zero.
TEST(StatusMonitorTest, WindowFollowsTheFrequencyAndTheDelay) {
    struct Case {
        uint32_t freq, time, period, window;
    };
    for (const Case& c : {Case{300, 1000, 3, 333}, Case{1000, 100, 1, 100}, Case{0, 100, 0, 0}}) {
        PatternMonitor monitor(Config("NMU", c.freq, c.time));
        EXPECT_EQ(monitor.Period(), c.period) << c.freq;
        EXPECT_EQ(monitor.Window(), c.window) << c.freq;
    }
}

// A monitor that isn't ready gets no thread, and a second Start adds none to the first.
TEST(StatusMonitorTest, StartRunsOnceAndOnlyWhenReady) {
    PatternMonitor idle(Config("NMU", 1000, 100), false);
    idle.Start();
    EXPECT_EQ(idle.ThreadCount(), 0u);

    PatternMonitor monitor(Config("NMU", 1000, 100));
    monitor.Start();
    monitor.Start();
    EXPECT_EQ(monitor.ThreadCount(), 1u);
    monitor.Stop();
    monitor.Join();  // ends within a sample period
    EXPECT_EQ(monitor.ThreadCount(), 0u);
}

// With two cores the valid ids are 0 and 1. Id 2 is the first one out of range: it's reported and
// leaves the list as it was.
TEST(StatusMonitorTest, LoadOfACoreBeyondTheListIsRefused) {
    PatternMonitor monitor(Config("NMU", 1000, 100));
    testing::internal::CaptureStderr();
    monitor.Publish(2, 50.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "core id 2 over the loading num 2\n");
    EXPECT_EQ(monitor.Loading(), (std::vector<float>{0.0f, 0.0f}));
}

// The test driver keeps its state outside the fixture, so it's reset both before and after each
// test to keep settings from leaking into the next.
class NmuMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx_nmu_test_reset();
        kx_nmu_test_set_core_num(4);
    }
    void TearDown() override { kx_nmu_test_reset(); }
    std::shared_ptr<monitor::WatchTaskRunner> runner = std::make_shared<monitor::WatchTaskRunner>();
};

// The values 63 and 64 sit on either side of the limit: 63 makes core 2 busy on each sample, 64
// leaves core 3 idle.
TEST_F(NmuMonitorTest, CoreReportingBelowTheIdleValueIsBusy) {
    kx_nmu_test_set_core_cap(2, 63);
    kx_nmu_test_set_core_cap(3, 64);
    auto monitor = CreateMonitor(Config("NMU", 1000, 100), runner);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(kx_nmu_test_open_cores(), 4u);
    monitor->Start();
    EXPECT_TRUE(WaitUntil([&] { return monitor->Loading()[2] == 100.0f; }));
    EXPECT_EQ(monitor->Loading(), (std::vector<float>{0.0f, 0.0f, 100.0f, 0.0f}));
    monitor->Stop();
    // Destroying the monitor, not stopping it, is what has to give the four cores back.
    monitor.reset();
    EXPECT_EQ(kx_nmu_test_open_cores(), 0u);
}

// Core 0 opens before core 1 fails, so this covers the clean-up of a monitor that is only partly
// built.
TEST_F(NmuMonitorTest, CoreThatDoesNotOpenMakesNoMonitor) {
    kx_nmu_test_fail_core_open(1, -5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateMonitor(Config("NMU", 1000, 100), runner), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open NMU core:1 failed, return -5\n");
    // The core opened before it is closed again with the dropped monitor.
    EXPECT_EQ(kx_nmu_test_open_cores(), 0u);
}

TEST_F(NmuMonitorTest, NoCoresMakesNoMonitor) {
    kx_nmu_test_set_core_num(0);
    EXPECT_EQ(CreateMonitor(Config("NMU", 1000, 100), runner), nullptr);
}

class FileMonitorTest : public ::testing::Test {
protected:
    // Creates the node under the fake root and returns its full path, the form the configuration's
    // node list takes.
    std::string Node(const std::string& name, const std::string& text) {
        root.Write("/nodes/" + name, text);
        return root.Path("/nodes/" + name);
    }
    FakeRoot root;
    std::shared_ptr<monitor::WatchTaskRunner> runner = std::make_shared<monitor::WatchTaskRunner>();
};

// The requested 5000 ms become 3000, both in the period the monitor reports and in what it writes
// to the nodes.
TEST_F(FileMonitorTest, SampleTimeIsWrittenAndCappedAtThreeSeconds) {
    MonitorConfig config = Config("GDC", 500, 5000);
    config.task_per_node = config.write_sample_time = true;
    config.nodes = {Node("gdc0", "load 37.5 %"), Node("gdc1", "load 37.5 %")};
    FileMonitor monitor(config, runner, ParseLoadingField);
    ASSERT_TRUE(monitor.Ready());
    EXPECT_EQ(monitor.GetSamplePeriod(), 3000u);
    // The number overwrites the four characters of "load" in place and the rest stays, because a
    // plain file keeps what isn't written over. The load is still the second field.
    EXPECT_EQ(root.Read("/nodes/gdc0"), "3000 37.5 %");
    EXPECT_EQ(root.Read("/nodes/gdc1"), "3000 37.5 %");
}

// A node that doesn't open keeps its place in the list and stays at 0, so the loads still line up
// with the configured nodes.
TEST_F(FileMonitorTest, OneTaskReadsAllNodesAndUnopenedOnesReadZero) {
    MonitorConfig config = Config("VPU", 500, 100);
    config.nodes = {Node("vpu", "37.5\n"), root.Path("/nodes/missing")};
    auto monitor = CreateMonitor(config, runner);
    ASSERT_NE(monitor, nullptr);
    monitor->Start();
    EXPECT_EQ(monitor->ThreadCount(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return monitor->Loading()[0] == 37.5f; }));
    EXPECT_EQ(monitor->Loading()[1], 0.0f);
    monitor->Stop();
}

// Two nodes are configured but only one opens, hence one thread. Its load must appear at index 1,
// its place in the configuration, and not at index 0.
TEST_F(FileMonitorTest, TaskPerOpenedNodeOnly) {
    MonitorConfig config = Config("GDC", 500, 100);
    config.task_per_node = config.write_sample_time = true;
    config.nodes = {root.Path("/nodes/missing"), Node("gdc1", "load 37.5 %")};
    auto monitor = CreateMonitor(config, runner);
    ASSERT_NE(monitor, nullptr);
    monitor->Start();
    EXPECT_EQ(monitor->ThreadCount(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return monitor->Loading()[1] == 37.5f; }));
    EXPECT_EQ(monitor->Loading()[0], 0.0f);
    monitor->Stop();
}

// Covers a missing path, an empty path and a list with no nodes at all.
TEST_F(FileMonitorTest, NoNodeThatOpensMakesNoMonitor) {
    MonitorConfig config = Config("ISP", 500, 100);
    config.nodes = {root.Path("/nodes/missing"), ""};
    EXPECT_EQ(CreateMonitor(config, runner), nullptr);
    config.nodes.clear();
    EXPECT_EQ(CreateMonitor(config, runner), nullptr);
}

// The figure is the last field, with or without borders around the row, and the fields between
// aren't checked, so "x" does no harm. A row needs more than two fields, the label must match in
// case, and a figure that is fractional, negative or empty leaves the bandwidth at 0.
TEST(DdrMonitorTest, ToolLinesSetTheBandwidth) {
    struct Case {
        const char* line;
        uint64_t read, write;
    };
    const Case cases[] = {
        {" Read | 1 | 2 | 1534 \r\n", 1534, 0},
        {"| Read | 1 | 2 | 1534 |\r\n", 1534, 0},
        {"Write | x | 200\n", 0, 200},
        {"| Write | x | 200 |\n", 0, 200},
        {"Read | 1534\n", 0, 0},
        {"read | 1 | 1534\n", 0, 0},
        {"------------------\n", 0, 0},
        {"\n", 0, 0},
        {"Read | 1 | 15.3\n", 0, 0},
        {"Write | x |\n", 0, 0},
        {"Write | 1 | -3 |\n", 0, 0},
    };
    for (const Case& c : cases) {
        // A new monitor for each line, so a figure left over from the line before can't satisfy
        // the check.
        DDRMonitor monitor(Config("DDR", 0, 1000));
        monitor.ParseLine(c.line);
        EXPECT_EQ(monitor.ReadBandwidth(), c.read) << testing::PrintToString(c.line);
        EXPECT_EQ(monitor.WriteBandwidth(), c.write) << testing::PrintToString(c.line);
    }
}

// The reported line still carries its own newline, hence the two at the end of the message.
// `g_verbose` is global and has to be put back for the tests that follow.
TEST(DdrMonitorTest, InvalidFigureIsReportedInBatchVerboseMode) {
    MonitorConfig config = Config("DDR", 0, 1000);
    config.batch = true;
    g_verbose = true;
    DDRMonitor monitor(config);
    testing::internal::CaptureStderr();
    monitor.ParseLine("Read | 1 | 15.3\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid data format, get: Read | 1 | 15.3\n\n");
    g_verbose = false;
}

// The name decides when its file exists, whatever its case: "zarn6p" wins over a core count of 2,
// and "Zarn6" is refused despite 4 cores. Only without a name does the count decide, with 4
// meaning yes.
TEST(DdrMonitorTest, BoardDecidesTheToolTarget) {
    struct Case {
        const char* soc_name;  // null: no file
        const char* core_num;
        bool zarn6p;
    };
    const Case cases[] = {
        {"Zarn6P-A\n", nullptr, true}, {"zarn6p\n", "2\n", true},  {"Zarn6\n", "4\n", false},
        {nullptr, "4\n", true},        {nullptr, "2\n", false},    {nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so that files of the previous one can't be found.
        FakeRoot root;
        if (c.soc_name) root.Write("/sys/class/boardinfo/soc_name", c.soc_name);
        if (c.core_num) root.Write("/sys/devices/system/nmu/core_num", c.core_num);
        EXPECT_EQ(DetectZarn6P(false), c.zarn6p)
            << (c.soc_name ? c.soc_name : "-") << (c.core_num ? c.core_num : "-");
    }
}

TEST(DdrMonitorTest, ReadsTheToolUntilStopped) {
    FakeRoot root;
    root.InstallDdrTool();
    // The monitor runs in this process here, so the tool's PATH and log variable have to be set in
    // its own environment.
    for (const auto& [name, value] : root.Environment()) setenv(name.c_str(), value.c_str(), 1);
    auto monitor = std::make_unique<DDRMonitor>(Config("DDR", 0, 1000));
    EXPECT_EQ(monitor->Command(), "zrut_ddr -t nmu -p 100000 -n 2 ");
    monitor->Start();
    EXPECT_TRUE(WaitUntil([&] { return monitor->ReadBandwidth() == 1534; }));
    // The two figures come from separate lines of the tool, so seeing the first doesn't mean the
    // second has been read.
    EXPECT_TRUE(WaitUntil([&] { return monitor->WriteBandwidth() == 200; }));
    // The command's trailing space is gone because the shell splits it into words before the
    // script logs them.
    EXPECT_EQ(root.DdrToolArguments(), "-t nmu -p 100000 -n 2\n");
    monitor->Stop();
    monitor.reset();  // the tool is hung up and waited for
}

TEST(DdrMonitorTest, FailingToolClearsReady) {
    FakeRoot root;
    root.InstallDdrTool(3);
    for (const auto& [name, value] : root.Environment()) setenv(name.c_str(), value.c_str(), 1);
    DDRMonitor monitor(Config("DDR", 0, 1000));
    ASSERT_TRUE(monitor.Ready());
    monitor.Start();
    // The script ends at once with status 3, which the monitor notices on its own thread, so the
    // flag changes some time after Start.
    EXPECT_TRUE(WaitUntil([&] { return !monitor.Ready(); }));
    monitor.Stop();
}

}  // namespace
}  // namespace vantor::qvx
