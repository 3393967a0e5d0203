/*
 * Checks how OperationTimer turns named time samples into reports, and how the reporting period is
 * read from the environment. Samples go in through UpdateTimerMap and come out divided by 1000.
 * JsonStr returns the JSON report and also adds a table to profiler.csv, while Profile adds the
 * report to profiler.log. Timer and configuration are process-wide and the fixture clears no
 * samples, so tests that expect exact totals need a timer without samples from another test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "profiler/profile_period.h"
#include "qvx/profiler/operation_timer.h"
#include "qvx/utils/configuration.h"
#include "test_util.h"

using namespace vantor::qvx;
using nlohmann::json;

namespace {

class QvxProfiler : public ::testing::Test {
protected:
    // Every test gets its own directory, so the files it reads hold only its own reports.
    void SetUp() override {
        Configuration& c = Configuration::GetInstance();
        c.enable_profiler_ = true;
        c.profiler_log_path_ = dir_.path();
    }
    // Warm-up is the one flag that a single test turns on; left on, it would drop first samples in
    // the tests after it.
    void TearDown() override { Configuration::GetInstance().enable_warm_up_ = false; }
    json Report() { return json::parse(OperationTimer::GetInstance().JsonStr()); }
    // The table is written by JsonStr, so a report must have been made before this is called.
    std::string Csv() { return qvx_test::ReadFile(dir_.File("profiler.csv")); }

    qvx_test::TempDir dir_;
};

json Values(double avg, double max, double min) { return {{"avg_time", avg}, {"max_time", max}, {"min_time", min}}; }

TEST_F(QvxProfiler, NoSampleReport) {
    // Called once and kept as text: a second call would add another table and break the exact
    // comparison of the CSV, and the indentation can be checked only before parsing.
    std::string text = OperationTimer::GetInstance().JsonStr();
    json report = json::parse(text);
    EXPECT_TRUE(report["model_latency"].is_null());
    EXPECT_EQ(report["processor_latency"]["NMU_inference_time_cost"], Values(0, 0, 0));
    EXPECT_EQ(report["processor_latency"]["CPU_inference_time_cost"], Values(0, 0, 0));
    // Without samples the processor totals are zeros, but the task times are null.
    EXPECT_EQ(report["task_latency"]["TaskRunningTime"], json({{"avg_time", nullptr}, {"max_time", nullptr},
                                                                {"min_time", nullptr}}));
    EXPECT_EQ(Csv(),
              "processor_latency, avg_time, max_time, min_time\n"
              "NMU_inference_time_cost,0.0,0.0,0.0,\n"
              "CPU_inference_time_cost,0.0,0.0,0.0,\n"
              "\n"
              "task_latency, avg_time, max_time, min_time\n"
              "TaskRunningTime,null,null,null,\n"
              "\n"
              "model nodes, avg_time, max_time, min_time\n");
    // Keys are sorted and indented by two spaces.
    EXPECT_EQ(text.rfind("{\n  \"model_latency\": null,\n  \"processor_latency\": {", 0), 0u) << text;
}

TEST_F(QvxProfiler, CpuOpStatistics) {
    OperationTimer& t = OperationTimer::GetInstance();
    t.UpdateTimerMap("resize", 1000);
    t.UpdateTimerMap("resize", 3000);
    t.UpdateTimerMap("resize", 2000);
    t.UpdateTimerMap("TaskRunningTime", 500);
    // A sample with an empty name is not lost but listed as "Unknown".
    t.UpdateTimerMap("", 4000);
    json report = Report();
    // The samples 1000, 3000 and 2000 add up to 6000, so the average is 2.0, with 3.0 and 1.0 as
    // the extremes.
    EXPECT_EQ(report["model_latency"]["resize"], Values(2.0, 3.0, 1.0));
    EXPECT_EQ(report["model_latency"]["Unknown"], Values(4.0, 4.0, 4.0));
    // The CPU line adds up the figures of the names: average 2 + 4 = 6, maximum 3 + 4 = 7, minimum
    // 1 + 4 = 5. TaskRunningTime has its own section and is not counted in.
    EXPECT_EQ(report["processor_latency"]["CPU_inference_time_cost"], Values(6.0, 7.0, 5.0));
    EXPECT_EQ(report["task_latency"]["TaskRunningTime"], Values(0.5, 0.5, 0.5));
    std::string csv = Csv();
    EXPECT_NE(csv.find("TaskRunningTime,0.5,0.5,0.5,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("model nodes, avg_time, max_time, min_time\n\"Unknown\",4.0,4.0,4.0\n\"resize\",2.0,3.0,1.0\n"),
              std::string::npos)
        << csv;
}

TEST_F(QvxProfiler, NmuNamesGroupByModel) {
    OperationTimer& t = OperationTimer::GetInstance();
    // The text before the separator ^*^ names the model group and the text after it the node: here
    // "m-NMU-x" and "conv1".
    t.UpdateTimerMap("m-NMU-x^*^conv1", 2000);
    // Nothing follows the separator, so the sample is the model's "Total".
    t.UpdateTimerMap("m-NMU-x^*^", 5000);
    // With two separators the last one splits off the node "c", and the earlier one is dropped
    // from the model name, giving "ab-NMU-".
    t.UpdateTimerMap("a^*^b-NMU-^*^c", 1000);
    t.UpdateTimerMap("x-NMU-y", 1000);  // no separator: left out
    json report = Report();
    EXPECT_EQ(report["model_latency"]["m-NMU-x"]["conv1"], Values(2.0, 2.0, 2.0));
    EXPECT_EQ(report["model_latency"]["m-NMU-x"]["Total"], Values(5.0, 5.0, 5.0));
    EXPECT_EQ(report["model_latency"]["ab-NMU-"]["c"], Values(1.0, 1.0, 1.0));
    EXPECT_FALSE(report["model_latency"].contains("x-NMU-y"));
    // Only the Total row counts towards the NMU figure. Adding conv1 or c as well would give more
    // than 5.0.
    EXPECT_EQ(report["processor_latency"]["NMU_inference_time_cost"], Values(5.0, 5.0, 5.0));
    EXPECT_EQ(report["processor_latency"]["CPU_inference_time_cost"], Values(0, 0, 0));
    std::string csv = Csv();
    EXPECT_NE(csv.find("\"ab-NMU-\"\n\"c\",1.0,1.0,1.0\n\"m-NMU-x\"\n\"Total\",5.0,5.0,5.0\n\"conv1\",2.0,2.0,2.0\n"),
              std::string::npos)
        << csv;
}

// The drop is counted per name: the only sample of "once" goes, so the name is absent, while
// "twice" loses 1000 and keeps 7000.
TEST_F(QvxProfiler, WarmUpDropsFirstSampleOfEachName) {
    Configuration::GetInstance().enable_warm_up_ = true;
    OperationTimer& t = OperationTimer::GetInstance();
    t.UpdateTimerMap("once", 1000);
    t.UpdateTimerMap("twice", 1000);
    t.UpdateTimerMap("twice", 7000);
    json report = Report();
    EXPECT_FALSE(report["model_latency"].contains("once"));
    EXPECT_EQ(report["model_latency"]["twice"], Values(7.0, 7.0, 7.0));
}

TEST_F(QvxProfiler, ReportsFollowOneAnotherWithoutSeparator) {
    OperationTimer& t = OperationTimer::GetInstance();
    t.UpdateTimerMap("op", 1000);
    t.Profile();
    t.Profile();
    std::string log = qvx_test::ReadFile(dir_.File("profiler.log"));
    std::string one = OperationTimer::GetInstance().JsonStr();
    // Both logged reports equal one made later, which shows that reporting does not use up the
    // samples.
    EXPECT_EQ(log, one + one);
    // Two tables come from the Profile calls and the third from the direct JsonStr call.
    EXPECT_EQ(qvx_test::CountOccurrences(Csv(), "processor_latency, avg_time"), 3);
}

// Profile must carry on without a usable directory, and must not create the missing one.
TEST_F(QvxProfiler, UnwritableDirectoryIsSkipped) {
    Configuration::GetInstance().profiler_log_path_ = dir_.File("missing/dir");
    OperationTimer::GetInstance().UpdateTimerMap("op", 1);
    OperationTimer::GetInstance().Profile();
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

struct PeriodCase {
    const char* value;
    int32_t period;
};

class QvxProfilePeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(QvxProfilePeriod, NonPositiveOrUnreadableUsesDefault) {
    // A null value stands for a variable that is not set at all, which differs from one set to
    // unreadable text.
    if (GetParam().value == nullptr) {
        unsetenv("_KX_QVX_PROFILE_PERIOD_");
    } else {
        setenv("_KX_QVX_PROFILE_PERIOD_", GetParam().value, 1);
    }
    EXPECT_EQ(ReadProfilePeriod(), GetParam().period);
    // Removed again, so that the value does not reach a later test in the same process.
    unsetenv("_KX_QVX_PROFILE_PERIOD_");
}

// Zero and negative numbers fall back to 3. So does "5s": a number followed by other text is
// refused as a whole and not read as 5.
INSTANTIATE_TEST_SUITE_P(QvxValues, QvxProfilePeriod,
                         ::testing::Values(PeriodCase{nullptr, 3}, PeriodCase{"10", 10}, PeriodCase{"0", 3},
                                           PeriodCase{"-2", 3}, PeriodCase{"abc", 3}, PeriodCase{"5s", 3}),
                         [](const auto& info) {
                             // Test names may not contain a minus sign, so it is spelled out: "-2"
                             // becomes "ValueMinus2".
                             if (info.param.value == nullptr) return std::string("Unset");
                             std::string name = "Value";
                             for (const char* c = info.param.value; *c != '\0'; ++c)
                                 name += *c == '-' ? std::string("Minus") : std::string(1, *c);
                             return name;
                         });

}  // namespace

namespace {

TEST(QvxProfilerService, WritesPeriodicReports) {
    // Outlives the profiler singleton, whose thread writes until exit.
    static qvx_test::TempDir dir;
    // Period, service flag and directory are all set before this test first asks for the timer, so
    // that its writing thread can start with them.
    setenv("_KX_QVX_PROFILE_PERIOD_", "1", 1);
    Configuration& c = Configuration::GetInstance();
    c.enable_profiler_ = true;
    c.is_service_ = true;
    c.profiler_log_path_ = dir.path();
    OperationTimer::GetInstance().UpdateTimerMap("op", 10);
    // Bounded wait for the first periodic report.
    for (int i = 0; i < 1000 && qvx_test::ReadFile(dir.File("profiler.log")).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Profile is never called here, so a report in the log can only come from the periodic thread.
    // The loop above gives it 1000 waits of 10 ms, about ten seconds.
    EXPECT_NE(qvx_test::ReadFile(dir.File("profiler.log")).find("\"op\""), std::string::npos);
    unsetenv("_KX_QVX_PROFILE_PERIOD_");
}

}  // namespace
