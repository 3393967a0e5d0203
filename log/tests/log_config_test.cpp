// The JSON configuration file, applied through the facade, and the log
// profiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config_manager.h"
#include "log_context.h"
#include "log_prof.h"
#include "module_id.h"
#include "vantor_log.h"
#include "test_support.h"

namespace vantor::vnlog {
namespace {

using log_test::TempDir;

// Collects the error reports made while a configuration text is loaded, so that a test can check
// both the answer of Load and the reason given for it. The fixture works on the process's own
// LogContext, not on one in a child process, so what SetUp changes there outlasts a single test.
class ConfigManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LogContext::Instance()->SetErrorOutputConsoleEnable(false);
        // The function captures this and appends to reports_, so it may stay registered no longer
        // than the fixture lives.
        LogContext::Instance()->SetErrorOutputFunc(
            [this](const char* text, int length) { reports_.emplace_back(text, length); });
    }
    // Without this the shared context would go on calling a lambda whose fixture is gone, at the
    // next error in any later test.
    void TearDown() override { LogContext::Instance()->SetErrorOutputFunc(nullptr); }

    // Writes the text over the same file each time and loads it with the same manager_, so values
    // of an earlier load can still be there. The stream is a temporary that closes at the end of
    // its statement, which puts the whole text on disk before Load opens the file. Clearing the
    // reports in between ties whatever Reported finds to this one load.
    bool LoadText(const std::string& text) {
        std::ofstream(path_, std::ios::binary) << text;
        reports_.clear();
        return manager_.Load(path_);
    }
    // Looks for the text anywhere inside a report, not for an equal one, because a report holds
    // more around the message than the cases below spell out.
    bool Reported(const std::string& text) const {
        for (const auto& r : reports_)
            if (r.find(text) != std::string::npos) return true;
        return false;
    }
    std::string AllReports() const {
        std::string all;
        for (const auto& r : reports_) all += r;
        return all;
    }
    void Params() { manager_.GetConfigParams(levels_, global_, sinks_); }

    // Declared before path_, whose initializer calls dir_.File; members are initialized in the
    // order of declaration, so swapping the two would use a directory not yet made.
    TempDir dir_;
    std::string path_ = dir_.File("log.json");
    ConfigManager manager_;
    std::vector<std::string> reports_;
    std::map<std::string, LogLevel> levels_;
    GlobalJsonOptions global_;
    std::vector<SinkJsonOptions> sinks_;
};

TEST_F(ConfigManagerTest, CompleteFile) {
    ASSERT_TRUE(LoadText(R"({
        "app_name": "demo_app",
        "prefix_format": "[%L][%n]",
        "global_level": "log_never",
        "cmd_control": 1,
        "module_level": {"QVX": "log_warn", "DSP": "log_info"},
        "sink": [
            {"sink_name": "console", "enable": 1},
            {"sink_name": "file", "enable": 1,
             "options": {"file_name": "/tmp/demo/app.log", "max_size": 100, "rotate_number": 5}},
            {"sink_name": "tmg", "enable": 0,
             "options": {"file_name": "tmg.log", "max_size": 2, "rotate_number": 10,
                         "store_path": "/tmp/demo/tmg", "dir_format": "date"}}
        ]})")) << AllReports();
    // The values are read back through GetConfigParams, which fills the three members; before this
    // call they are still empty.
    Params();
    EXPECT_EQ(global_.app_name, "demo_app");
    EXPECT_EQ(global_.prefix_format, "[%L][%n]");
    EXPECT_EQ(global_.global_level, log_never);
    EXPECT_TRUE(manager_.GetCmdControlEnable());
    // The whole map is compared, so a module too many fails as well as a wrong level.
    EXPECT_EQ(levels_, (std::map<std::string, LogLevel>{{"DSP", log_info}, {"QVX", log_warn}}));
    // The sink with enable 0 is listed too: the manager hands over each entry and leaves it to the
    // reader to look at enable. The assertion stops the test before the indexing below could run
    // past the end.
    ASSERT_EQ(sinks_.size(), 3u);
    EXPECT_EQ(sinks_[0].sink_name, "console");
    EXPECT_EQ(sinks_[1].file_name, "/tmp/demo/app.log");
    EXPECT_EQ(sinks_[1].max_size, 100u);
    EXPECT_EQ(sinks_[1].rotate_number, 5u);
    EXPECT_EQ(sinks_[2].enable, 0);
    EXPECT_EQ(sinks_[2].store_path, "/tmp/demo/tmg");
    EXPECT_EQ(sinks_[2].dir_format, "date");
}

// Each text must both be refused and give its own reason. An "open config file:" report stands for
// a value of the wrong JSON type or range in the top-level keys, while the sink entries have
// messages of their own.
TEST_F(ConfigManagerTest, RefusedFiles) {
    struct Case {
        std::string text;
        const char* report;
    };
    // The options cases leave out or spoil one key at a time, in the order file_name, max_size,
    // rotate_number, store_path, so each report names the first key at fault. A console entry is
    // refused for an empty options object although a console without options is accepted.
    // 4294967297 is 2^32 + 1, which would pass for enable 1 if it were cut to 32 bits.
    const Case cases[] = {
        {"", "parse config file: "},
        {"{} {}", "parse config file: "},
        {R"({"global_level": "log_error"})", "global_level is invalid:log_error failed\n"},
        {R"({"cmd_control": "1"})", "open config file:"},
        // Numbers int32 cannot hold, which would otherwise be cut or wrap to 1.
        {R"({"cmd_control": 1e10})", "open config file:"},
        {R"({"cmd_control": -1e300})", "open config file:"},
        {R"({"cmd_control": 4294967297})", "open config file:"},
        {R"({"cmd_control": 18446744073709551615})", "open config file:"},
        {R"({"app_name": 5})", "open config file:"},
        {R"({"module_level": {"A": "log_info", "B": "loud"}})", "module_level is invalid\n"},
        {R"({"module_level": ["log_info"]})", "open config file:"},
        {R"({"sink": [{"sink_name": "console"}]})", "sink must set sink_name and enable\n"},
        {R"({"sink": [{"enable": 1}]})", "sink must set sink_name and enable\n"},
        {R"({"sink": [5]})", "sink must set sink_name and enable\n"},
        {R"({"sink": 5})", "sink must set sink_name and enable\n"},
        {R"({"sink": [{"sink_name": "net", "enable": 1}]})", "sink_name:net is invalid\n"},
        {R"({"sink": [{"sink_name": "file", "enable": true}]})", "enable must set 0 or 1\n"},
        {R"({"sink": [{"sink_name": "file", "enable": 2}]})", "enable must set 0 or 1\n"},
        {R"({"sink": [{"sink_name": "file", "enable": -1}]})", "enable must set 0 or 1\n"},
        {R"({"sink": [{"sink_name": "file", "enable": 4294967297}]})",
         "enable must set 0 or 1\n"},
        {R"({"sink": [{"sink_name": "console", "enable": 1, "options": {}}]})",
         "sink_type console not contains file_name\n"},
        {R"({"sink": [{"sink_name": "file", "enable": 1, "options": {"file_name": "a"}}]})",
         "sink_type file not contains max_size\n"},
        {R"({"sink": [{"sink_name": "file", "enable": 1,
              "options": {"file_name": "a", "max_size": 1.5, "rotate_number": 1}}]})",
         "max_size must set int\n"},
        {R"({"sink": [{"sink_name": "file", "enable": 1,
              "options": {"file_name": "a", "max_size": 1}}]})",
         "sink_type file not contains rotate_number\n"},
        {R"({"sink": [{"sink_name": "file", "enable": 1,
              "options": {"file_name": "a", "max_size": 1, "rotate_number": true}}]})",
         "rotate must set int\n"},
        {R"({"sink": [{"sink_name": "tmg", "enable": 1,
              "options": {"file_name": "a", "max_size": 1, "rotate_number": 1}}]})",
         "sink_type tmg not contains store_path\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(LoadText(c.text)) << c.text;
        // LoadText cleared the reports, so a message left by the case before cannot satisfy this
        // one.
        EXPECT_TRUE(Reported(c.report)) << c.text << " gave " << AllReports();
    }
}

// Texts that load although they look odd. For cmd_control the fraction is cut, so 1.9 counts as 1
// and turns it on, while 2 is a valid number that leaves it off. Empty, null or object-typed sink
// values give no sinks, and a top-level array is taken as a file that sets nothing.
TEST_F(ConfigManagerTest, AcceptedVariants) {
    struct Case {
        std::string text;
        bool cmd;
        size_t sinks;
    };
    // The order of the cases matters: the checks after the loop read sinks_ as the last case left
    // it, so the case with one sink has to stay last.
    const Case cases[] = {
        {R"({"cmd_control": true})", true, 0},
        {R"({"cmd_control": 1.9})", true, 0},
        {R"({"cmd_control": 2})", false, 0},
        {R"({"cmd_control": false})", false, 0},
        {R"({"sink": []})", false, 0},
        {R"({"sink": {}})", false, 0},
        {R"({"sink": null, "module_level": null})", false, 0},
        {R"([1, 2])", false, 0},
        {R"({"sink": [{"sink_name": "file", "enable": 0,
              "options": {"file_name": "a", "max_size": -1, "rotate_number": 4294967298}}]})",
         false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(LoadText(c.text)) << c.text << AllReports();
        Params();
        EXPECT_EQ(manager_.GetCmdControlEnable(), c.cmd) << c.text;
        EXPECT_EQ(sinks_.size(), c.sinks) << c.text;
    }
    // The sizes are converted without a range check: -1 becomes the largest 64-bit value, and
    // 4294967298, which is 2^32 + 2, keeps its low 32 bits and becomes 2.
    EXPECT_EQ(sinks_[0].max_size, UINT64_MAX);
    EXPECT_EQ(sinks_[0].rotate_number, 2u);
}

// A missing file is reported but does not count as a failure of Load. Of two loads in a row, the
// second keeps the global values it does not mention, adds its module levels to the earlier ones,
// and starts its list of sinks afresh.
TEST_F(ConfigManagerTest, MissingFileAndLaterLoadsKeepValues) {
    reports_.clear();
    std::string missing = dir_.File("none.json");
    EXPECT_TRUE(manager_.Load(missing));
    EXPECT_TRUE(Reported("open file: " + missing + " failed\n"));
    ASSERT_TRUE(LoadText(R"({"global_level": "log_err", "app_name": "one",
        "module_level": {"A": "log_info"},
        "sink": [{"sink_name": "console", "enable": 1}]})"));
    ASSERT_TRUE(LoadText(R"({"module_level": {"B": "log_debug"}})"));
    Params();
    EXPECT_EQ(global_.global_level, log_err);
    EXPECT_EQ(global_.app_name, "one");
    // Module A comes from the first file and B from the second, whereas the console sink of the
    // first file is gone because the second has no sink entry.
    EXPECT_EQ(levels_.size(), 2u);
    EXPECT_TRUE(sinks_.empty());
    // A report longer than 255 characters is cut.
    reports_.clear();
    // A name of 300 characters is longer than the 255 bytes a Linux file system commonly allows,
    // and no such file exists anyway, so the load is certain to report a failed open.
    std::string long_path = dir_.File(std::string(300, 'p'));
    manager_.Load(long_path);
    ASSERT_EQ(reports_.size(), 1u);
    std::string cut = "open file: " + long_path;
    // The limit counts from the start of the message, "open file: " and its 11 characters
    // included: the first 255 characters are found in the report and the first 256 are not.
    EXPECT_NE(reports_[0].find(cut.substr(0, 255)), std::string::npos);
    EXPECT_EQ(reports_[0].find(cut.substr(0, 256)), std::string::npos);
}

// The facade is a single object for the process, so the body runs in a child process and hands
// back its failures as text; an empty string means that all checks held.
TEST(ConfigFromFileTest, SendsLogsToARotatingFile) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  TempDir dir;
                  log_test::Checks checks;
                  std::string json = dir.File("log.json");
                  // The raw string is broken off around the log path because the directory's name
                  // is known only at run time. The temporary stream closes with the statement,
                  // before SetConfigFromFile reads the file.
                  std::ofstream(json) << R"({
                      "app_name": "cfgapp",
                      "prefix_format": "[%n]",
                      "module_level": {"CFG": "log_info"},
                      "sink": [{"sink_name": "file", "enable": 1,
                                "options": {"file_name": ")" +
                                                 dir.File("logs/app.log") +
                                                 R"(", "max_size": 4, "rotate_number": 3}}]})";
                  VantorLog* log = VantorLog::Instance();
                  log->SetErrorOutputConsoleEnable(false);
                  checks.Expect(log->SetConfigFromFile(json), "applied: " + log->GetErrorMsg());
                  checks.ExpectEq(log->GetLogLevel("CFG"), log_info, "module level");
                  checks.ExpectEq(log->GetLogPrefixFormat(), std::string("[%n]"), "prefix");
                  checks.Expect(log->IsSinkEnabled("file"), "file sink enabled");
                  std::string file;
                  uint64_t size = 0;
                  uint32_t rotate = 0;
                  checks.Expect(log->GetFileSinkConfig(file, size, rotate, nullptr), "config");
                  checks.ExpectEq(file, dir.File("logs/app.log"), "file name");
                  checks.ExpectEq(size, 4u, "size");
                  checks.ExpectEq(rotate, 3u, "rotate");
                  // A named variable, since make_format_args keeps a reference to its argument and
                  // does not copy it.
                  int n = 7;
                  log->LogFmtInternal("CFG", ModuleId("CFG"), log_warn, __FILE__, __LINE__, 0,
                                      "value {}", fmt::make_format_args(n));
                  // Returns once the records put before it are written, so the file can be read on
                  // the next line.
                  log->SendFlushMarker(__FILE__, __LINE__);
                  std::string text = log_test::ReadFile(dir.File("logs/app.log"));
                  checks.Expect(text.find("value 7") != std::string::npos, "logged: " + text);
                  return checks.failures;
              }),
              "");
}

TEST(ConfigFromFileTest, SdAndTmgSinksAndRefusedEntries) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  TempDir dir;
                  log_test::Checks checks;
                  std::string json = dir.File("log.json");
                  std::ofstream(json) << R"({"sink": [
                      {"sink_name": "sd", "enable": 1,
                       "options": {"file_name": ")" + dir.File("sd/app") +
                                                 R"(", "max_size": 4, "rotate_number": 3}},
                      {"sink_name": "tmg", "enable": 1,
                       "options": {"file_name": ")" + dir.File("live/main") +
                                                 R"(", "max_size": 2, "rotate_number": 1,
                                   "store_path": ")" + dir.File("store") +
                                                 R"(", "dir_format": "date"}},
                      {"sink_name": "console", "enable": 0}]})";
                  VantorLog* log = VantorLog::Instance();
                  log->SetErrorOutputConsoleEnable(false);
                  checks.Expect(log->SetConfigFromFile(json), "applied: " + log->GetErrorMsg());
                  checks.Expect(log->IsSinkEnabled("sd"), "sd enabled");
                  checks.Expect(log->IsSinkEnabled("tmg"), "tmg enabled");
                  checks.Expect(!log->IsSinkEnabled("console"), "console disabled");
                  SinkConfig tmg = log->GetSinkConfig("tmg");
                  // The store path was given without a slash at its end; the sink keeps it with
                  // one.
                  checks.ExpectEq(tmg["StoreRoot"], dir.File("store") + "/", "store root");
                  checks.ExpectEq(tmg["DirFormat"], std::string("date"), "dir format");
                  // The sd sink opens its file when it is enabled, not at its first record: none
                  // has been logged here, yet a file whose name starts with "app.0.0." must exist.
                  // The search rfind(text, 0) == 0 tests for a beginning.
                  bool sd_file = false;
                  for (const auto& entry : std::filesystem::directory_iterator(dir.File("sd")))
                      sd_file = sd_file || entry.path().filename().string().rfind("app.0.0.", 0) == 0;
                  checks.Expect(sd_file, "sd file opened");
                  // An enabled sink whose configuration the sink refuses stops the rest.
                  std::ofstream(json) << R"({"sink": [{"sink_name": "file", "enable": 1,
                      "options": {"file_name": "", "max_size": 4, "rotate_number": 3}},
                      {"sink_name": "console", "enable": 1}]})";
                  // The second file holds an empty file_name, which passes the parser and is
                  // refused only when the sink is configured. Entries are applied in their order,
                  // so the console after it stays as the first file left it, disabled.
                  checks.Expect(!log->SetConfigFromFile(json), "refused file sink");
                  checks.Expect(!log->IsSinkEnabled("console"), "later entries not applied");
                  // The two sinks are switched off while the directory that holds their files is
                  // still there.
                  log->ToggleSinkEnable("sd", false);
                  log->ToggleSinkEnable("tmg", false);
                  return checks.failures;
              }),
              "");
}

// --- Profiler -----------------------------------------------------------------

LogProf Stamps(long create, long format, long enqueue, long dequeue, long sink) {
    // Turns durations into the absolute stamps a record would carry, each stage starting where the
    // one before it ended. Stamps(2100, 650, 950, 550, 750) gives 1000, 3100, 3750, 4700, 4705,
    // 5255 and 6005.
    LogProf prof{};
    prof.log_started_ts = 1000;
    prof.msg_created_ts = prof.log_started_ts + create;
    prof.msg_enqueue_start_ts = prof.msg_created_ts + format;
    prof.msg_enqueue_done_ts = prof.msg_enqueue_start_ts + enqueue;
    // The wait in the queue is no parameter; it is fixed at 5.
    prof.msg_dequeue_start_ts = prof.msg_enqueue_done_ts + 5;
    prof.msg_dequeue_done_ts = prof.msg_dequeue_start_ts + dequeue;
    prof.msg_done_ts = prof.msg_dequeue_done_ts + sink;
    return prof;
}

// A bucket includes its lower bound and excludes its upper one: 2199 falls in bucket 0 and 2200 in
// bucket 1. The last bucket has no upper end, and a negative duration, as from clocks out of step,
// counts in the first. The first argument picks the stage, and each stage may have its own bounds:
// 1300 is already in the last bucket of stage 4.
TEST(LogProfilerTest, BucketBounds) {
    const std::pair<long, int> cases[] = {{2199, 0}, {2200, 1}, {5999, 6}, {6000, 7},
                                          {100000, 7}, {-5, 0}};
    for (const auto& [duration, bucket] : cases)
        EXPECT_EQ(LogProfiler::BucketOf(0, duration), bucket) << duration;
    EXPECT_EQ(LogProfiler::BucketOf(4, 1300), 7);
    EXPECT_EQ(LogProfiler::BucketOf(4, 1299), 6);
}

// The shared profiler skips the first 1000 records and then counts 10000. The numbers hold only
// while nothing else in this process has fed the profiler.
TEST(LogProfilerTest, SingletonSamplesItsWindow) {
    LogProfiler& profiler = LogProfiler::Instance();
    LogProf prof = Stamps(100, 100, 100, 100, 100);
    auto total = [&] {
        long sum = 0;
        for (int b = 0; b < 8; ++b) sum += profiler.BucketCount(0, b);
        return sum;
    };
    for (int i = 0; i < 1000; ++i) profiler.UpdateData(prof);
    EXPECT_EQ(total(), 0);
    profiler.UpdateData(prof);
    EXPECT_EQ(total(), 1);
    // One of the window's records has been counted already, so these 10000 offer one more than
    // there is room for, and the total stops at 10000.
    for (int i = 0; i < 10000; ++i) profiler.UpdateData(prof);
    EXPECT_EQ(total(), 10000);
}

TEST(LogProfilerTest, Report) {
    TempDir dir;
    // A profiler of the test's own with nothing to skip and a window of 100, so the 12 records
    // below are all counted.
    LogProfiler profiler(0, 100);
    {
        log_test::CapturedFd err(2, dir.File("empty"));
        profiler.DumpStats();
        EXPECT_EQ(err.Text(), "total stats: 0 logs\n");
    }
    // Three creation times of 2100 fall in bucket 0 and nine of 2300 in bucket 1. The mean is (3 *
    // 2100 + 9 * 2300) / 12 = 2250, and the first bucket's share is 3 of 12, 25.00 percent.
    for (int i = 0; i < 3; ++i) profiler.UpdateData(Stamps(2100, 650, 950, 550, 750));
    for (int i = 0; i < 9; ++i) profiler.UpdateData(Stamps(2300, 650, 950, 550, 750));
    log_test::CapturedFd err(2, dir.File("report"));
    profiler.DumpStats();
    std::string text = err.Text();
    EXPECT_EQ(text.rfind("total stats: 12 logs\n", 0), 0u) << text;
    EXPECT_NE(text.find("create log message: 2250\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0: [0-2200] count 3(25.00) avg 2100 max 2100 min 2100\n"),
              std::string::npos)
        << text;
    // An empty bucket prints the start values of its maximum and minimum, -1 and 2^30, and the
    // open upper end of the last bucket is printed as 0.
    EXPECT_NE(text.find("7: [6000-0] count 0(0.00) avg 0 max -1 min 1073741824\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("********** bucket stats **************\n"), std::string::npos);
    EXPECT_EQ(text.find("COUNT MISMATCH"), std::string::npos);
}

}  // namespace
}  // namespace vantor::vnlog
