// The DSP client configuration: its environment table, the start-up line on
// standard output and the driver sessions it opens and closes. Each case
// builds its record in a fresh copy of the test program, with its own
// environment (the log library's threads do not survive a plain fork).
#include "config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "busy_threads.h"
#include "dsp_test_util.h"
#include "kx_static/process_static.h"
#include "qvx/utils/configuration.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::dsp {
namespace {

const char* const kVariables[] = {"KX_DSP_LOG_LEVEL", "KX_DSP_VDSP_LOG_LEVEL",
                                  "KX_DSP_WRITE_VDSP_LOG_TO_ARM", "KX_DSP_ENABLE_CONFIG_VDSP",
                                  "KX_DSP_ENABLE_MONITOR"};

struct EnvCase {
    std::vector<std::pair<const char*, const char*>> env;
    int32_t log_level;
    int32_t vdsp_log_level;
    bool write_to_arm;
    bool config_vdsp;
    bool monitor;
};

// 0 when a record built under the case's environment holds what it expects.
int CheckCase(const EnvCase& c) {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    Config config;
    int bad = 0;
    if (config.log_level_ != c.log_level) bad |= 1;
    if (config.vdsp_log_level_ != c.vdsp_log_level) bad |= 2;
    if (config.write_vdsp_log_to_arm_ != c.write_to_arm) bad |= 4;
    if (config.enable_config_vdsp_ != c.config_vdsp) bad |= 8;
    if (config.enable_monitor_ != c.monitor) bad |= 16;
    if (config.timeout_ms_ != 500) bad |= 32;
    if (config.pid_ != getpid()) bad |= 64;
    if (qvx::vnlog_wrapper::VantorLogWrapper::Instance()->GetLogLevel("DSP") != config.log_level_) {
        bad |= 128;
    }
    return bad;
}

class DspConfig : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DspConfig, EnvironmentTable) {
    const EnvCase cases[] = {
        {{}, 3, 4, true, false, true},
        {{{"KX_DSP_VDSP_LOG_LEVEL", "0"}}, 3, 4, true, false, true},
        {{{"KX_DSP_VDSP_LOG_LEVEL", "-2"}}, 3, 4, true, false, true},
        {{{"KX_DSP_VDSP_LOG_LEVEL", "2"}}, 3, 2, true, false, true},
        {{{"KX_DSP_VDSP_LOG_LEVEL", "2x"}}, 3, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", " 5abc"}}, 3, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", " 5 "}}, 5, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", "+1"}}, 1, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", "0"}}, 0, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", "6"}}, 6, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", "7"}}, 3, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", "-1"}}, 3, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", "abc"}}, 3, 4, true, false, true},
        {{{"KX_DSP_LOG_LEVEL", "99999999999"}}, 3, 4, true, false, true},
        {{{"KX_DSP_ENABLE_MONITOR", "1"}}, 3, 4, true, false, false},
        {{{"KX_DSP_ENABLE_MONITOR", "TRUE"}}, 3, 4, true, false, false},
        {{{"KX_DSP_ENABLE_MONITOR", "true"}}, 3, 4, true, false, true},
        {{{"KX_DSP_WRITE_VDSP_LOG_TO_ARM", "false"}}, 3, 4, false, false, true},
        {{{"KX_DSP_ENABLE_CONFIG_VDSP", "true"}}, 3, 4, true, true, true},
        {{{"KX_DSP_ENABLE_CONFIG_VDSP", "yes"}}, 3, 4, true, false, true},
    };
    for (const EnvCase& c : cases) {
        EXPECT_EXIT(_exit(CheckCase(c)), ::testing::ExitedWithCode(0), "")
            << "case with " << c.env.size() << " variables, first "
            << (c.env.empty() ? "-" : c.env[0].first) << "="
            << (c.env.empty() ? "-" : c.env[0].second);
    }
}

int BuildWithStdoutOnStderr() {
    for (const char* name : kVariables) unsetenv(name);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    Config config;
    return 0;
}

TEST_F(DspConfig, PrintsTheLogLevelOnStandardOutput) {
    EXPECT_EXIT(_exit(BuildWithStdoutOnStderr()), ::testing::ExitedWithCode(0),
                "\\[DSP\\]: log level = 3\n");
}

int BuildWithUnreadableLevel() {
    for (const char* name : kVariables) unsetenv(name);
    setenv("KX_DSP_LOG_LEVEL", "abc", 1);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    Config config;
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return config.log_level_ == 3 ? 0 : 1;
}

// Warned about as the platform core warns about its own variables, and
// written: DSP is at its default level before the variable is read.
TEST_F(DspConfig, UnreadableLevelIsWarnedAbout) {
    EXPECT_EXIT(_exit(BuildWithUnreadableLevel()), ::testing::ExitedWithCode(0),
                "Env KX_DSP_LOG_LEVEL has invalid value \"abc\", here it is treated as unset");
}

struct LevelWarningCase {
    const char* value;
    const char* warning;
};

int BuildWithLevel(const char* value) {
    for (const char* name : kVariables) unsetenv(name);
    setenv("KX_DSP_LOG_LEVEL", value, 1);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    Config config;
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return config.log_level_ == 3 ? 0 : 1;
}

// A level the log library would refuse, or a number with text after it, is
// warned about as the platform core warns about its own modules' levels, and
// the level printed is the one kept.
TEST_F(DspConfig, LevelThatCannotBeUsedIsWarnedAboutAndTheDefaultPrinted) {
    const LevelWarningCase cases[] = {
        {"9", "Env KX_DSP_LOG_LEVEL is \"9\", but a log level is 0 (trace) to 6 (never): the module DSP gets "
              "the default level 3"},
        {"-1", "Env KX_DSP_LOG_LEVEL is \"-1\", but a log level is 0 (trace) to 6 (never): the module DSP gets "
               "the default level 3"},
        {"2x", "Env KX_DSP_LOG_LEVEL has invalid value \"2x\", here it is treated as unset"},
    };
    for (const LevelWarningCase& c : cases) {
        EXPECT_EXIT(_exit(BuildWithLevel(c.value)), ::testing::ExitedWithCode(0),
                    ::testing::AllOf(::testing::HasSubstr(c.warning),
                                     ::testing::HasSubstr("[DSP]: log level = 3\n"),
                                     ::testing::Not(::testing::HasSubstr(std::string("[DSP]: log level = ") +
                                                                         c.value + "\n"))))
            << "KX_DSP_LOG_LEVEL=" << c.value;
    }
}

int BuildWithPlatformCoreSilenced(const char* name, const char* value) {
    for (const char* variable : kVariables) unsetenv(variable);
    setenv(name, value, 1);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // As a program does that silences the platform core around its DSP calls.
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SetLogLevel("QVX", qvx::vnlog_wrapper::log_never);
    Config config;
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return 0;
}

struct SettingWarningCase {
    const char* name;
    const char* value;
    const char* warning;
};

// The warnings about the DSP client's settings are the DSP module's records:
// a program that silences the platform core still sees them.
TEST_F(DspConfig, SettingWarningsAreTheDspModulesRecords) {
    const SettingWarningCase cases[] = {
        {"KX_DSP_LOG_LEVEL", "9",
         "[DSP] Env KX_DSP_LOG_LEVEL is \"9\", but a log level is 0 (trace) to 6 (never): the module DSP gets "
         "the default level 3"},
        {"KX_DSP_LOG_LEVEL", "abc", "[DSP] Env KX_DSP_LOG_LEVEL has invalid value \"abc\", here it is treated as unset"},
        {"KX_DSP_VDSP_LOG_LEVEL", "2x",
         "[DSP] Env KX_DSP_VDSP_LOG_LEVEL has invalid value \"2x\", here it is treated as unset"},
    };
    for (const SettingWarningCase& c : cases) {
        EXPECT_EXIT(_exit(BuildWithPlatformCoreSilenced(c.name, c.value)), ::testing::ExitedWithCode(0),
                    ::testing::HasSubstr(c.warning))
            << c.name << "=" << c.value;
    }
}

int OpenAndClose() {
    test::ResetPlatform();
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 2);
    Config config;
    if (config.core_num_ != 2) return 1;
    if (kx_vdsp_test_sessions(0) != 1 || kx_vdsp_test_sessions(1) != 1) return 2;
    if (DeinitCores(config.core_num_) != 0) return 3;
    if (kx_vdsp_test_sessions(0) != 0 || kx_vdsp_test_sessions(1) != 0) return 4;
    return 0;
}

TEST_F(DspConfig, OpensEveryCoreAndClosesThem) {
    EXPECT_EXIT(_exit(OpenAndClose()), ::testing::ExitedWithCode(0), "");
}

// The process-wide record's de-initialiser closes the sessions at exit.
bool g_report_sessions = false;

// Runs after every static object of the program has been destroyed.
__attribute__((destructor)) void ReportSessions() {
    if (!g_report_sessions) return;
    std::fprintf(stderr, "sessions at exit: %d %d\n", kx_vdsp_test_sessions(0),
                 kx_vdsp_test_sessions(1));
}

int OpenThenExit() {
    test::ResetPlatform();
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 2);
    Config::GetIns();
    if (kx_vdsp_test_sessions(0) != 1) return 1;
    g_report_sessions = true;
    return 0;
}

TEST_F(DspConfig, DeinitializerClosesTheSessionsAtExit) {
    EXPECT_EXIT(std::exit(OpenThenExit()), ::testing::ExitedWithCode(0), "sessions at exit: 0 0");
}

// A host thread makes the process's first DSP call, and with it the
// record and its driver sessions, while main ends the process by exit(),
// the exit a little later each run: whichever ends first, the sessions are
// closed by the process's end (the host's call having returned), and the
// exit action reads no action half installed (under the thread sanitizer a
// report ends the run otherwise).
std::atomic<bool> g_host_call_returned{false};
bool g_check_host_sessions = false;

__attribute__((destructor)) void CheckHostSessions() {
    if (!g_check_host_sessions) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_host_call_returned.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (!g_host_call_returned.load()) _exit(8);
    if (kx_vdsp_test_sessions(0) != 0 || kx_vdsp_test_sessions(1) != 0) {
        std::fprintf(stderr, "sessions left open at exit: %d %d\n", kx_vdsp_test_sessions(0), kx_vdsp_test_sessions(1));
        _exit(9);
    }
}

TEST_F(DspConfig, FirstCallOnAHostThreadBesideTheExitLeavesNoSessionOpen) {
    constexpr int kExitCode = 7;
    const int wrong = kx_test::RunsNotEndingWith(60, kExitCode, [](int run) {
        test::ResetPlatform();
        qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 2);
        g_check_host_sessions = true;
        std::atomic<bool> go{false};
        std::thread([&go] {
            while (!go.load()) std::this_thread::yield();
            Config::GetIns();
            g_host_call_returned = true;
        }).detach();
        go = true;
        // The exit begins 0 to 2 ms after the call did.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50 * (run % 40));
        while (std::chrono::steady_clock::now() < until) {
        }
        std::exit(kExitCode);
    });
    EXPECT_EQ(wrong, 0);
}

TEST_F(DspConfig, DeinitializerRunsTheInstalledActionOnce) {
    int runs = 0;
    {
        // Kept as the library keeps it: its end runs the exit action.
        kx_static::ProcessStatic<DspDeInitializer> deinitializer;
        deinitializer.Get().Install([&] { ++runs; });
        deinitializer.Get().Install([&] { runs += 10; });  // replaces the first
    }
    EXPECT_EQ(runs, 10);
    kx_static::ProcessStatic<DspDeInitializer> empty;  // nothing installed: nothing runs
}

int FirstFailureStops() {
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the console records, for the matcher
    test::ResetPlatform();
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 2);
    kx_vdsp_test_fail_call(KX_VDSP_CALL_INIT, 0, -5, 1);
    Config config;
    if (kx_vdsp_test_calls(KX_VDSP_CALL_INIT, 0) != 1) return 1;
    if (kx_vdsp_test_calls(KX_VDSP_CALL_INIT, 1) != 0) return 2;
    kx_vdsp_test_fail_call(KX_VDSP_CALL_INIT, 0, -5, 1);
    if (config.DspInit() != -5) return 3;
    kx_vdsp_test_fail_call(KX_VDSP_CALL_DEINIT, 0, -7, 1);
    if (config.DspDeinit() != -7) return 4;
    if (kx_vdsp_test_calls(KX_VDSP_CALL_DEINIT, 1) != 0) return 5;
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return 0;
}

TEST_F(DspConfig, FirstFailingCoreStopsTheOpening) {
    EXPECT_EXIT(_exit(FirstFailureStops()), ::testing::ExitedWithCode(0),
                "Init vdsp core 0 smmu failed, return -5");
}

int NoCores() {
    test::ResetPlatform();
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 0);
    Config config;
    if (config.core_num_ != 0) return 1;
    if (config.DspInit() != 0 || config.DspDeinit() != 0) return 2;
    return static_cast<int>(kx_vdsp_test_calls(KX_VDSP_CALL_INIT, 0) +
                            kx_vdsp_test_calls(KX_VDSP_CALL_DEINIT, 0));
}

TEST_F(DspConfig, NoCoresOpensNothing) {
    EXPECT_EXIT(_exit(NoCores()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor::dsp
