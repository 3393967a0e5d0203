// The configuration is read while the library loads: every case runs the
// helper program in its own process with its own environment.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "test_util.h"

using qvx_test::CountOccurrences;
using qvx_test::ProbePath;
using qvx_test::RunProcess;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::map<std::string, std::string> Fields(const std::string& output) {
    std::map<std::string, std::string> fields;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || line.find(' ') < eq) continue;
        fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// No unit device nodes exist here, so every unit counts 0 devices.
constexpr const char* kNoUnitsCores = "0,0,0,0,0,0,0,0,6,0";

struct ConfigCase {
    const char* name;
    Env env;
    std::map<std::string, std::string> expect;
    std::vector<std::string> lines;  // texts that must appear in the output
};

class QvxConfigTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(QvxConfigTable, FieldsFollowEnvironment) {
    const ConfigCase& c = GetParam();
    auto result = RunProcess(ProbePath(), {"config"}, c.env);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    auto fields = Fields(result.output);
    for (const auto& [key, value] : c.expect) {
        EXPECT_EQ(fields[key], value) << "field " << key << "\n" << result.output;
    }
    for (const auto& line : c.lines) EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

const ConfigCase kConfigCases[] = {
    {"Defaults",
     {},
     {{"relay", "0"},
      {"cores", kNoUnitsCores},
      {"categories", "0,0,0,0,0,0,0,0,0,0"},
      {"sched_prio", "1"},
      {"cpu_prio", "0"},
      {"client_threads", "1"},
      {"server_threads", "1"},
      {"lb_threads", "0"},
      {"common_threads", "0"},
      {"sched_affinity", ""},
      {"max_task", "32"},
      {"dispatch", "3"},
      {"statistics", "0"},
      {"cache", "1"},
      {"mem_init", "0"},
      {"trace_type", "2"},
      {"track_id_zero", "0"},
      {"kxmem_open", "1"},
      {"kxmem_open_calls", "1"}},
     {}},
    {"AllBackendsDisabled", {{"KX_QVX_ALL_BACKENDS_DEFAULT_DISABLE", "1"}},
     {{"all_disable", "1"}, {"cores", "0,0,0,0,0,0,0,0,-1,0"}}, {}},
    {"CpuZeroMeansNoCpuBackend", {{"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "0"}},
     {{"cores", "0,0,0,0,0,0,0,0,-1,0"}}, {}},
    {"CpuAboveMaxIsClamped", {{"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "200"}},
     {{"cores", "0,0,0,0,0,0,0,0,127,0"}},
     {"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM is invalid, max is 127, but get 200, here instead of using the max value"}},
    {"CpuNegativeIsClampedThenNone", {{"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "-5"}},
     {{"cores", "0,0,0,0,0,0,0,0,-1,0"}},
     {"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM is invalid, min is 0, but get -5, here instead of using the min value"}},
    {"DspCannotExceedDevices", {{"KX_QVX_ENABLE_DSP_BACKEND_CORE_NUM", "5"}},
     {{"cores", kNoUnitsCores}},
     {"KX_QVX_ENABLE_DSP_BACKEND_CORE_NUM is invalid, max is 0, but get 5, here instead of using the max value"}},
    {"CustomPresetOne",
     {{"KX_QVX_CUSTOM_SCHEDULE_CONFIG", "1"}, {"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "4"}},
     {{"cores", "0,0,0,0,0,0,0,0,0,0"}, {"categories", "1,0,0,0,0,0,0,0,0,0"}}, {}},
    {"CustomPresetTwoUnsupported",
     {{"KX_QVX_CUSTOM_SCHEDULE_CONFIG", "2"}, {"KX_QVX_LOG_LEVEL", "1"}},
     {{"cores", kNoUnitsCores}, {"categories", "0,0,0,0,0,0,0,0,0,0"}},
     {"Unsupport custom schedule config set 2", "Custom schedule config set 2"}},
    {"MaxTaskNumNegative", {{"KX_QVX_MAX_TASK_NUM", "-4"}}, {{"max_task", "32"}},
     {"Max task num -4 is set in env is invalid, here replace with default value 32"}},
    {"MaxTaskNumSet", {{"KX_QVX_MAX_TASK_NUM", "64"}}, {{"max_task", "64"}}, {}},
    {"RelaySwitchIsExact", {{"KX_QVX_ENABLE_RELAY_MODE", "TRUE"}}, {{"relay", "0"}, {"common_threads", "0"}}, {}},
    {"RelayModeDefaultsOneCommonWorker", {{"KX_QVX_ENABLE_RELAY_MODE", "true"}},
     {{"relay", "1"}, {"common_threads", "1"}, {"track_id_zero", "1"}}, {}},
    {"CacheSwitchIsExact", {{"_KX_QVX_ENABLE_CACHE_", "False"}}, {{"cache", "1"}}, {}},
    {"CacheOff", {{"_KX_QVX_ENABLE_CACHE_", "false"}}, {{"cache", "0"}}, {}},
    {"MemInitOn", {{"_KX_QVX_ENABLE_MEM_INIT_", "true"}}, {{"mem_init", "1"}}, {}},
    {"MemInitNotExact", {{"_KX_QVX_ENABLE_MEM_INIT_", "true "}}, {{"mem_init", "0"}}, {}},
    {"AffinityListSkipsNegatives", {{"KX_QVX_SCHEDULE_THREAD_SET_AFFINITY", "0:2:-1:3"}},
     {{"sched_affinity", "0,2,3"}}, {"Invalid affinity core id -1 in env 0:2:-1:3"}},
    {"AffinityListKeepsDuplicates", {{"KX_QVX_CPU_PROCESS_THREAD_SET_AFFINITY", "1:1:4"}},
     {{"cpu_affinity", "1,1,4"}}, {}},
    {"IntegerWithTrailingTextCountsAsUnset", {{"KX_QVX_SCHEDULE_PRIORITY", " -3abc"}, {"KX_QVX_LOG_LEVEL", "2x"}},
     {{"sched_prio", "1"}},
     {"[QVX]: log level = 3\n", "Env KX_QVX_LOG_LEVEL has invalid value \"2x\", here it is treated as unset",
      "Env KX_QVX_SCHEDULE_PRIORITY has invalid value \" -3abc\", here it is treated as unset"}},
    {"IntegerBetweenBlanksIsRead", {{"KX_QVX_SCHEDULE_PRIORITY", " 4 "}, {"KX_QVX_LOG_LEVEL", "2\t"}},
     {{"sched_prio", "4"}}, {"[QVX]: log level = 2\n"}},
    {"IntegerWithoutNumberCountsAsUnset", {{"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", "abc"}},
     {{"lb_threads", "0"}}, {"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM"}},
    {"ThreadCounts",
     {{"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", "2"},
      {"KX_QVX_TASK_SCHEDULE_COMMON_PROCESS_THREAD_NUM", "3"},
      {"KX_QVX_SERVER_SESSION_RECV_THREAD_NUM", "4"},
      {"KX_QVX_CLIENT_SESSION_THREAD_NUM", "5"},
      {"KX_QVX_CPU_PROCESS_THREAD_PRIORITY", "7"}},
     {{"lb_threads", "2"}, {"common_threads", "3"}, {"server_threads", "4"}, {"client_threads", "5"}, {"cpu_prio", "7"}},
     {}},
    {"NegativeLbThreadCountKeepsTheDefault", {{"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", "-1"}}, {{"lb_threads", "0"}},
     {"Env KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM is \"-1\", but it takes no negative number: here it is treated as "
      "unset"}},
    // The relay mode's default of one common worker is kept too.
    {"NegativeCountsKeepTheirDefaults",
     {{"KX_QVX_ENABLE_RELAY_MODE", "true"},
      {"KX_QVX_TASK_SCHEDULE_COMMON_PROCESS_THREAD_NUM", "-1"},
      {"KX_QVX_SERVER_SESSION_RECV_THREAD_NUM", " -2 "},
      {"KX_QVX_CLIENT_SESSION_THREAD_NUM", "-3"},
      {"_KX_QVX_NMU_SCHEDULE_MAX_DISPATCH_CNT_", "-4"}},
     {{"common_threads", "1"}, {"server_threads", "1"}, {"client_threads", "1"}, {"dispatch", "3"}},
     {"Env KX_QVX_TASK_SCHEDULE_COMMON_PROCESS_THREAD_NUM is \"-1\", but it takes no negative number",
      "Env KX_QVX_SERVER_SESSION_RECV_THREAD_NUM is \" -2 \", but it takes no negative number",
      "Env KX_QVX_CLIENT_SESSION_THREAD_NUM is \"-3\", but it takes no negative number",
      "Env _KX_QVX_NMU_SCHEDULE_MAX_DISPATCH_CNT_ is \"-4\", but it takes no negative number"}},
    {"DispatchCount", {{"_KX_QVX_NMU_SCHEDULE_MAX_DISPATCH_CNT_", "9"}}, {{"dispatch", "9"}}, {}},
    // 0 receive threads would answer no client, 0 places no NMU op; 0 of
    // the others runs their jobs in the posting thread, or is unused.
    {"ZeroCountsThatLeaveWorkWithoutAThreadKeepTheirDefaults",
     {{"KX_QVX_SERVER_SESSION_RECV_THREAD_NUM", "0"}, {"_KX_QVX_NMU_SCHEDULE_MAX_DISPATCH_CNT_", " 0"}},
     {{"server_threads", "1"}, {"dispatch", "3"}},
     {"Env KX_QVX_SERVER_SESSION_RECV_THREAD_NUM is \"0\", but it takes no 0: here it is treated as unset",
      "Env _KX_QVX_NMU_SCHEDULE_MAX_DISPATCH_CNT_ is \" 0\", but it takes no 0: here it is treated as unset"}},
    {"ZeroCountsWithAMeaningAreKept",
     {{"KX_QVX_ENABLE_RELAY_MODE", "true"},
      {"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", "0"},
      {"KX_QVX_TASK_SCHEDULE_COMMON_PROCESS_THREAD_NUM", "0"},
      {"KX_QVX_CLIENT_SESSION_THREAD_NUM", "0"}},
     {{"lb_threads", "0"}, {"common_threads", "0"}, {"client_threads", "0"}}, {}},
    {"AllocatorOpenFailureIsLogged", {{"KXMEM_STUB_FAIL", "module_open=-5"}}, {{"kxmem_open", "0"}},
     {"Init memory module failed, return -5"}},
    {"AllocatorCloseFailureIsReported", {{"KXMEM_STUB_FAIL", "module_close=-7"}}, {}, {"ret -7\n"}},
    {"StatisticsOnWithPath",
     {{"_KX_QVX_MEM_STATISTICS_SAVE_PATH_", "/nonexistent-qvx-dir/stats"}, {"KX_QVX_LOG_LEVEL", "1"}},
     {{"statistics", "1"}},
     {"Memory statistics save path: /nonexistent-qvx-dir/stats, print interval: 1000 ms"}},
    {"StatisticsZeroIntervalUsesDefault",
     {{"_KX_QVX_MEM_STATISTICS_SAVE_PATH_", "/nonexistent-qvx-dir/stats"},
      {"_KX_QVX_MEM_STATISTICS_PRINT_INTERVAL_", "0"}},
     {{"statistics", "1"}}, {"Memory statistics print interval 0 is invalid"}},
    {"StatisticsNegativeIntervalKeepsTheDefault",
     {{"_KX_QVX_MEM_STATISTICS_SAVE_PATH_", "/nonexistent-qvx-dir/stats"},
      {"_KX_QVX_MEM_STATISTICS_PRINT_INTERVAL_", "-5"}},
     {{"statistics", "1"}, {"statistics_interval", "1000"}},
     {"Env _KX_QVX_MEM_STATISTICS_PRINT_INTERVAL_ is \"-5\", but it takes no negative number: here it is treated "
      "as unset"}},
    {"StatisticsMinusOneKeepsTheDefault",
     {{"_KX_QVX_MEM_STATISTICS_SAVE_PATH_", "/nonexistent-qvx-dir/stats"},
      {"_KX_QVX_MEM_STATISTICS_PRINT_INTERVAL_", " -1 "}},
     {{"statistics", "1"}, {"statistics_interval", "1000"}},
     {"Env _KX_QVX_MEM_STATISTICS_PRINT_INTERVAL_ is \" -1 \", but it takes no negative number"}},
    {"PayloadSizeRefused", {{"_KX_VNLOG_MAX_PAYLOAD_SIZE_", "0"}}, {{"max_task", "32"}},
     {"Env _KX_VNLOG_MAX_PAYLOAD_SIZE_ is \"0\", but a log record's payload is at least 1 byte: records keep a "
      "payload of 1024 bytes\n"}},
    {"PayloadSizeTooLarge", {{"_KX_VNLOG_MAX_PAYLOAD_SIZE_", "2147483647"}}, {{"max_task", "32"}},
     {"Env _KX_VNLOG_MAX_PAYLOAD_SIZE_ is \"2147483647\", but a log record of that payload would not fit in 32 "
      "bits: records keep a payload of 1024 bytes\n"}},
    {"ModuleLevelOutOfRangeTakesTheDefault", {{"KX_QVX_LOG_LEVEL", "-1"}, {"KX_VP_LOG_LEVEL", "7"}}, {},
     {"Env KX_QVX_LOG_LEVEL is \"-1\", but a log level is 0 (trace) to 6 (never): the module QVX gets the default "
      "level 3",
      "[QVX]: log level = 3\n",
      "Env KX_VP_LOG_LEVEL is \"7\", but a log level is 0 (trace) to 6 (never): the module VP gets the default level "
      "3",
      "[VP]: log level = 3\n"}},
    // A module's level warning is that module's record: silencing QVX hides
    // it no more.
    {"ModuleLevelWarningIsTheModulesRecord", {{"KX_QVX_LOG_LEVEL", "6"}, {"KX_VP_LOG_LEVEL", "9"}, {"KX_HPL_LOG_LEVEL", "x"}},
     {},
     {"[VP] Env KX_VP_LOG_LEVEL is \"9\", but a log level is 0 (trace) to 6 (never): the module VP gets the default "
      "level 3",
      "[HPL] Env KX_HPL_LOG_LEVEL has invalid value \"x\", here it is treated as unset"}},
    {"UnbufferedLevelOutOfRangeIsNamed", {{"_KX_VNLOG_UNBUFFERED_LEVEL_", "-7"}}, {},
     {"Env _KX_VNLOG_UNBUFFERED_LEVEL_ is \"-7\", but a log level is 0 (trace) to 6 (never): records stay buffered "
      "below level 6 (never)"}},
    {"TraceLevelWithoutNumberIsUnset", {{"KX_QVX_TRACE_LOG_LEVEL", "abc"}}, {{"trace_type", "2"}},
     {"[QVXT]: log level = 6", "KX_QVX_TRACE_LOG_LEVEL"}},
    {"TraceLevelAboveNeverTakesTheDefault", {{"KX_QVX_TRACE_LOG_LEVEL", "9"}}, {{"trace_type", "2"}},
     {"Env KX_QVX_TRACE_LOG_LEVEL is \"9\", but a log level is 0 (trace) to 6 (never): the module QVXT gets the "
      "default level 6",
      "[QVXT]: log level = 6\n"}},
    {"TraceLevelSevenTakesTheDefault", {{"KX_QVX_TRACE_LOG_LEVEL", "7"}}, {{"trace_type", "2"}},
     {"Env KX_QVX_TRACE_LOG_LEVEL is \"7\", but a log level is 0 (trace) to 6 (never): the module QVXT gets the "
      "default level 6",
      "[QVXT]: log level = 6\n"}},
    {"TraceLevelNegativeTakesTheDefault", {{"KX_QVX_TRACE_LOG_LEVEL", "-1"}}, {{"trace_type", "2"}},
     {"Env KX_QVX_TRACE_LOG_LEVEL is \"-1\", but a log level is 0 (trace) to 6 (never): the module QVXT gets the "
      "default level 6",
      "[QVXT]: log level = 6\n"}},
    {"TraceLevelZeroSelectsJson", {{"KX_QVX_TRACE_LOG_LEVEL", "0"}}, {{"trace_type", "1"}},
     {"[QVXT]: log level = 0", "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":"}},
    {"PerfettoRequestWithoutSdkTracesNothing",
     {{"KX_QVX_TRACE_LOG_LEVEL", "0"}, {"KX_QVX_ENABLE_PERFETTO", "true"}},
     {{"trace_type", "2"}}, {"[QVXT]: log level = 0"}},
};

INSTANTIATE_TEST_SUITE_P(QvxEnv, QvxConfigTable, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QvxConfigLoad, PrintsSixStartupLinesInOrder) {
    auto result = RunProcess(ProbePath(), {"config"}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string expected =
        "[QVX]: log level = 3\n"
        "[QVX]: QVX version = 3.13.6\n"
        "[VP]: log level = 3\n"
        "[DNN]: log level = 3\n"
        "[HPL]: log level = 3\n"
        "[QVXT]: log level = 6\n";
    EXPECT_EQ(result.output.rfind(expected, 0), 0u) << result.output;
}

TEST(QvxConfigLoad, LevelsAreReportedAsRead) {
    auto result = RunProcess(ProbePath(), {"config"},
                             {{"KX_QVX_LOG_LEVEL", "4"}, {"KX_VP_LOG_LEVEL", "1"}, {"KX_NN_LOG_LEVEL", "5"},
                              {"KX_HPL_LOG_LEVEL", "0"}, {"KX_QVX_TRACE_LOG_LEVEL", "2"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    for (const char* line : {"[QVX]: log level = 4\n", "[VP]: log level = 1\n", "[DNN]: log level = 5\n",
                             "[HPL]: log level = 0\n", "[QVXT]: log level = 2\n"}) {
        EXPECT_EQ(CountOccurrences(result.output, line), 1) << line << result.output;
    }
}

// Every module's level variable warns alike about a value without a number,
// the platform core's own included, and so does the payload size, which is
// read before any level is set.
TEST(QvxConfigLoad, UnreadableLogSettingsAreWarnedAbout) {
    for (const char* name : {"KX_QVX_LOG_LEVEL", "KX_VP_LOG_LEVEL", "KX_NN_LOG_LEVEL", "KX_HPL_LOG_LEVEL",
                             "_KX_VNLOG_MAX_PAYLOAD_SIZE_"}) {
        auto result = RunProcess(ProbePath(), {"config"}, {{name, "abc"}});
        ASSERT_EQ(result.exit_code, 0) << result.output;
        const std::string warning = std::string("Env ") + name + " has invalid value \"abc\", here it is treated as unset";
        EXPECT_EQ(CountOccurrences(result.output, warning), 1) << name << "\n" << result.output;
    }
}

// A log file that cannot be made is warned about, with the log library's
// reason, and the process goes on logging to the console.
TEST(QvxConfigLoad, UnusableLogPathIsWarnedAboutWithItsCause) {
    auto result = RunProcess(ProbePath(), {"config"}, {{"KX_QVX_LOG_PATH", "/dev/null/qvx.log"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string warning = "Env KX_QVX_LOG_PATH is \"/dev/null/qvx.log\", but no log file is written there: error: ";
    ASSERT_EQ(CountOccurrences(result.output, warning), 1) << result.output;
    const size_t at = result.output.find(warning);
    const std::string line = result.output.substr(at, result.output.find('\n', at) - at);
    EXPECT_NE(line.find(" 5 [resource is denied to access] /dev/null/qvx.log"), std::string::npos) << line;
}

// A log size or count the log library refuses is named with its range, and
// the file is written with the default for it, the warning in it too.
TEST(QvxConfigLoad, RefusedLogFileSettingKeepsItsDefault) {
    struct Case {
        const char* name;
        const char* value;
        const char* warning;
    };
    const std::string size_warning = "but the log files' size budget is 1 to 8192 MiB: the log file keeps the default "
                                     "of 1024 MiB";
    const std::string count_warning = "but the number of rotated log files is 1 to 2048: the log file keeps the "
                                      "default of 16";
    const Case cases[] = {
        {"KX_QVX_LOG_ROTATE_NUM", "0", count_warning.c_str()},
        {"KX_QVX_LOG_ROTATE_NUM", "-1", count_warning.c_str()},
        {"KX_QVX_LOG_ROTATE_NUM", "100000", count_warning.c_str()},
        {"KX_QVX_LOG_MAX_SIZE", "0", size_warning.c_str()},
        {"KX_QVX_LOG_MAX_SIZE", "-1", size_warning.c_str()},
        {"KX_QVX_LOG_MAX_SIZE", "99999999", size_warning.c_str()},
    };
    for (const auto& c : cases) {
        qvx_test::TempDir dir;
        const std::string path = dir.File("logs/q.log");
        auto result = RunProcess(ProbePath(), {"config"}, {{"KX_QVX_LOG_PATH", path}, {c.name, c.value}});
        ASSERT_EQ(result.exit_code, 0) << result.output;
        const std::string warning = std::string("Env ") + c.name + " is \"" + c.value + "\", " + c.warning;
        EXPECT_EQ(CountOccurrences(result.output, warning), 1) << c.name << "=" << c.value << "\n" << result.output;
        EXPECT_EQ(result.output.find("no log file is written there"), std::string::npos) << result.output;
        EXPECT_EQ(CountOccurrences(qvx_test::ReadFile(path), warning), 1) << c.name << "=" << c.value;
    }
}

// A size or count with a unit or other text after the number is no number:
// "1G" is not read as 1 MiB. It is warned about and the file keeps the
// default.
TEST(QvxConfigLoad, LogFileSettingWithTrailingTextCountsAsUnset) {
    const std::pair<const char*, const char*> cases[] = {
        {"KX_QVX_LOG_MAX_SIZE", "5MB"},
        {"KX_QVX_LOG_MAX_SIZE", "1G"},
        {"KX_QVX_LOG_ROTATE_NUM", "4 files"},
    };
    for (const auto& [name, value] : cases) {
        qvx_test::TempDir dir;
        const std::string path = dir.File("logs/q.log");
        auto result = RunProcess(ProbePath(), {"config"}, {{"KX_QVX_LOG_PATH", path}, {name, value}});
        ASSERT_EQ(result.exit_code, 0) << result.output;
        const std::string warning =
            std::string("Env ") + name + " has invalid value \"" + value + "\", here it is treated as unset";
        EXPECT_EQ(CountOccurrences(result.output, warning), 1) << name << "=" << value << "\n" << result.output;
        EXPECT_EQ(result.output.find("no log file is written there"), std::string::npos) << result.output;
    }
}

TEST(QvxTimer, LogsCostAtDebugLevelOnly) {
    auto debug = RunProcess(ProbePath(), {"timer"}, {{"KX_QVX_LOG_LEVEL", "1"}});
    ASSERT_EQ(debug.exit_code, 0) << debug.output;
    size_t pos = debug.output.find("ProbeTimer::Scope cost ");
    ASSERT_NE(pos, std::string::npos) << debug.output;
    long us = std::stol(debug.output.substr(pos + std::string("ProbeTimer::Scope cost ").size()));
    EXPECT_GE(us, 2500);
    EXPECT_LT(us, 2500000);
    EXPECT_NE(debug.output.find(" us", pos), std::string::npos);
    auto quiet = RunProcess(ProbePath(), {"timer"}, {});
    EXPECT_EQ(quiet.output.find("ProbeTimer::Scope cost"), std::string::npos) << quiet.output;
}

struct CoreCase {
    const char* name;
    Env env;
    std::vector<std::string> args;
    std::string cores;
    const char* warning = nullptr;  // a text the output must hold
};

class QvxSetDeviceCoreNumTable : public ::testing::TestWithParam<CoreCase> {};

TEST_P(QvxSetDeviceCoreNumTable, StoresClampedCount) {
    const CoreCase& c = GetParam();
    auto result = RunProcess(ProbePath(), c.args, c.env);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(Fields(result.output)["cores"], c.cores) << result.output;
    if (c.warning != nullptr) {
        EXPECT_EQ(CountOccurrences(result.output, c.warning), 1) << result.output;
    }
}

const CoreCase kCoreCases[] = {
    {"NmuCount", {}, {"set-core", "0", "4"}, "4,0,0,0,0,0,0,0,6,0"},
    {"NmuVariableLowers", {{"KX_QVX_ENABLE_NMU_BACKEND_CORE_NUM", "2"}}, {"set-core", "0", "4"}, "2,0,0,0,0,0,0,0,6,0"},
    {"NmuUnreadableIsWarnedAboutAndUnset", {{"KX_QVX_ENABLE_NMU_BACKEND_CORE_NUM", "abc"}}, {"set-core", "0", "4"},
     "4,0,0,0,0,0,0,0,6,0",
     "Env KX_QVX_ENABLE_NMU_BACKEND_CORE_NUM has invalid value \"abc\", here it is treated as unset"},
    {"NmuDisabledByDefault", {{"KX_QVX_ALL_BACKENDS_DEFAULT_DISABLE", "1"}}, {"set-core", "0", "4"},
     "0,0,0,0,0,0,0,0,-1,0"},
    {"GpuReadsNoVariable", {{"KX_QVX_ENABLE_GPU_BACKEND_CORE_NUM", "1"}}, {"set-core", "9", "3"},
     "0,0,0,0,0,0,0,0,6,3"},
    {"InvalidTypeChangesNothing", {}, {"set-core", "10", "3"}, kNoUnitsCores},
};

INSTANTIATE_TEST_SUITE_P(QvxCore, QvxSetDeviceCoreNumTable, ::testing::ValuesIn(kCoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QvxConfigSetDeviceCoreNum, InvalidTypeIsLogged) {
    auto result = RunProcess(ProbePath(), {"set-core", "12", "1"}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("SetDeviceCoreNum failed, invalid backend type: 12"), std::string::npos)
        << result.output;
}

struct ProfileCase {
    const char* name;
    Env env;
    std::vector<std::string> args;
    std::map<std::string, std::string> expect;
};

class QvxProfileManageTable : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(QvxProfileManageTable, SetsProfilerFields) {
    const ProfileCase& c = GetParam();
    auto result = RunProcess(ProbePath(), c.args, c.env);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    auto fields = Fields(result.output);
    for (const auto& [key, value] : c.expect) EXPECT_EQ(fields[key], value) << key << "\n" << result.output;
}

const ProfileCase kProfileCases[] = {
    {"Unset", {}, {"profile"}, {{"profiler", "0"}, {"dump", "0"}, {"warm_up", "0"}}},
    {"PlainProcess", {{"_KX_QVX_PROFILER_LOG_PATH_", "/nonexistent/p"}}, {"profile"},
     {{"profiler", "1"}, {"profiler_path", "/nonexistent/p"}}},
    {"RelayClientStaysOff", {{"_KX_QVX_PROFILER_LOG_PATH_", "/nonexistent/p"}, {"KX_QVX_ENABLE_RELAY_MODE", "true"}},
     {"profile"}, {{"profiler", "0"}}},
    {"ServiceTurnsOn", {{"_KX_QVX_PROFILER_LOG_PATH_", "/nonexistent/p"}, {"KX_QVX_ENABLE_RELAY_MODE", "true"}},
     {"profile", "service"}, {{"profiler", "1"}}},
    {"DumpPathGetsSlash", {{"_KX_QVX_DUMP_INTERMEDIATE_", "1"}, {"_KX_QVX_DUMP_INTERMEDIATE_PATH_", "/d"}},
     {"profile"}, {{"dump", "1"}, {"dump_path", "/d/"}}},
    {"DumpPathDefault", {{"_KX_QVX_DUMP_INTERMEDIATE_", "1"}}, {"profile"}, {{"dump", "1"}, {"dump_path", "./"}}},
    {"WarmUp", {{"_KX_QVX_ENABLE_WARM_UP_", "true"}}, {"profile"}, {{"warm_up", "1"}}},
};

INSTANTIATE_TEST_SUITE_P(QvxProfile, QvxProfileManageTable, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
