// Which cores and nodes each unit gets from the fake tree, the generator
// order, the creators' checks and the loading-file parsers.
#include "monitor_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "monitor_base.h"
#include "monitor_test_util.h"
#include "watch_task_runner.h"

namespace vantor::qvx {
namespace {

using test::FakeRoot;

MonitorOption Options(std::vector<std::string> units = {}) {
    MonitorOption option;
    option.delay = 700;
    option.sample_freq = 300;
    option.batch = true;
    option.units = std::move(units);
    return option;
}

TEST(NodeDiscoveryTest, NodesFollowTheEntriesOfEachUnit) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;  // created under the root
        std::function<MonitorConfig(const MonitorOption&)> generate;
        std::string name;
        std::vector<std::string> nodes;  // under the root, or shared-memory names
    };
    const std::string flow = "/sys/devices/virtual/vps/flow/";
    const auto flow_gen = [](const char* unit, const char* suffix) {
        return [=](const MonitorOption& o) { return GenFlowConfig(o, unit, suffix); };
    };
    const auto dev_gen = [](const char* unit) {
        return [=](const MonitorOption& o) { return GenDevNodeConfig(o, unit); };
    };
    const Case cases[] = {
        {"vpu0 and vpu1: core 0 is the bare name",
         {"/dev/vpu0", "/dev/vpu1"},
         dev_gen("VPU"),
         "VPU",
         {"/sys/kernel/debug/vpu/loading", "/sys/kernel/debug/vpu1/loading"}},
        {"a single jpu", {"/dev/jpu"}, dev_gen("JPU"), "JPU", {"/sys/kernel/debug/jpu/loading"}},
        {"vpu_ctl counts as a core",
         {"/dev/vpu0", "/dev/vpu_ctl"},
         dev_gen("VPU"),
         "VPU",
         {"/sys/kernel/debug/vpu/loading", "/sys/kernel/debug/vpu1/loading"}},
        {"no vpu entry: empty configuration", {"/dev/jpu"}, dev_gen("VPU"), "", {}},
        {"isp entries with the src suffix only",
         {flow + "isp0_src/x", flow + "isp1_src/x", flow + "isp0_other/x"},
         flow_gen("ISP", "src"),
         "ISP",
         {flow + "isp0_src/loading", flow + "isp1_src/loading"}},
        {"three pyramid units: the third is instance 4",
         {flow + "pym0_src/x", flow + "pym1_src/x", flow + "pym4_src/x"},
         flow_gen("PYM", "src"),
         "PYM",
         {flow + "pym0_src/loading", flow + "pym1_src/loading", flow + "pym4_src/loading"}},
        {"four pyramid units are 0 to 3",
         {flow + "pym0_src/x", flow + "pym1_src/x", flow + "pym2_src/x", flow + "pym3_src/x"},
         flow_gen("PYM", "src"),
         "PYM",
         {flow + "pym0_src/loading", flow + "pym1_src/loading", flow + "pym2_src/loading",
          flow + "pym3_src/loading"}},
        {"stitch counts its ich0 inputs",
         {flow + "stitch0_ich0/x", flow + "stitch0_ich1/x"},
         flow_gen("STITCH", "ich0"),
         "STITCH",
         {flow + "stitch0_ich0/loading"}},
        {"hidden entries never count",
         {flow + ".gdc9_src/x", flow + "gdc0_src/x"},
         flow_gen("GDC", "src"),
         "GDC",
         {flow + "gdc0_src/loading"}},
        {"no gdc entry: named, without nodes", {flow + "isp0_src/x"}, flow_gen("GDC", "src"), "GDC",
         {}},
        {"two vdsp devices: two table names",
         {"/dev/vdsp0", "/dev/vdsp1"},
         GenDSPConfig,
         "DSP",
         {"/dsp_loading_node_1_0", "/dsp_loading_node_1_1"}},
    };
    for (const Case& c : cases) {
        FakeRoot root;
        for (const std::string& entry : c.entries) root.Write(entry, "");
        const MonitorConfig config = c.generate(Options());
        EXPECT_EQ(config.name, c.name) << c.what;
        std::vector<std::string> expected;
        for (const std::string& node : c.nodes)
            expected.push_back(node[1] == 'd' && node.rfind("/dsp", 0) == 0 ? node
                                                                             : root.Path(node));
        EXPECT_EQ(config.nodes, expected) << c.what;
        if (!c.name.empty()) {
            EXPECT_EQ(config.sample_time, 700u) << c.what;
            EXPECT_EQ(config.sample_freq, 300u) << c.what;
            EXPECT_TRUE(config.batch) << c.what;
        }
    }
}

TEST(NodeDiscoveryTest, UnreadableFlowDirectoryGivesEmptyConfigurationAndOneMessage) {
    FakeRoot root;
    std::filesystem::remove_all(root.Path("/sys/devices/virtual/vps/flow"));
    testing::internal::CaptureStderr();
    const MonitorConfig config = GenFlowConfig(Options(), "GDC", "src");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open directory " + root.Path("/sys/devices/virtual/vps/flow/") + "\n");
    EXPECT_EQ(config.name, "");
    EXPECT_TRUE(config.nodes.empty());
}

TEST(MonitorConfigTest, GeneratorsRunInTableOrderOrInListOrder) {
    FakeRoot root;
    std::vector<MonitorConfig> all;
    ASSERT_TRUE(GenMonitorConfigs(all, Options()));
    ASSERT_EQ(all.size(), 8u);
    // Device-node units without devices give empty configurations.
    const std::vector<std::string> names = {"NMU", "DSP", "GDC", "ISP", "", "PYM", "STITCH", ""};
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(all[i].name, names[i]) << i;
    EXPECT_TRUE(all[2].task_per_node && all[2].write_sample_time);

    std::vector<MonitorConfig> listed;
    ASSERT_TRUE(GenMonitorConfigs(listed, Options({"Stitch", "gdc", "GDC"})));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "STITCH");
    EXPECT_EQ(listed[1].name, "GDC");
    EXPECT_EQ(listed[2].name, "GDC");
}

TEST(MonitorConfigTest, CreatorsCheckTheSampleParameters) {
    FakeRoot root;
    auto runner = std::make_shared<monitor::WatchTaskRunner>();
    struct Case {
        std::string name;
        uint32_t freq;
        uint32_t time;
        std::string message;
    };
    const Case cases[] = {
        {"GDC", 500, 0, "sample time is 0 for GDC\n"},
        {"NMU", 0, 1000, "sample frequency is 0 for NMU\n"},
        {"DSP", 0, 1000, "sample frequency is 0 for DSP\n"},
    };
    for (const Case& c : cases) {
        MonitorConfig config;
        config.name = c.name;
        config.sample_freq = c.freq;
        config.sample_time = c.time;
        testing::internal::CaptureStderr();
        EXPECT_EQ(CreateMonitor(config, runner), nullptr) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    MonitorConfig gdc;
    gdc.name = "GDC";
    gdc.sample_time = 1000;
    EXPECT_TRUE(CheckSampleParam(gdc));  // no frequency needed for a file unit

    MonitorConfig ddr;
    ASSERT_TRUE(GenDDRConfig(ddr, Options()));
    EXPECT_EQ(ddr.name, "DDR");
    EXPECT_EQ(ddr.sample_freq, 0u);
    EXPECT_EQ(CreateMonitor(ddr, runner), nullptr);
    EXPECT_EQ(CreateMonitor(MonitorConfig{}, runner), nullptr);
}

TEST(MonitorConfigTest, LoadingParsers) {
    struct Case {
        bool field;  // ParseLoadingField, else ParseLoadingValue
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {true, "load 37.5 %", true},
        {true, "37.5\n", false},
        {false, "37.5\n", true},
        {false, "busy", false},
    };
    for (const Case& c : cases) {
        float value = -1.0f;
        const long result = c.field ? ParseLoadingField(value, c.text) : ParseLoadingValue(value, c.text);
        EXPECT_EQ(result == 1, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, 37.5f) << c.text;
        }
    }
}

}  // namespace
}  // namespace vantor::qvx
