#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "foundation/any_error.hpp"
#include "foundation/handle.hpp"
#include "foundation/log.hpp"
#include "foundation/logger.hpp"
#include "foundation/panic.hpp"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_logger.h"
#include "test_support.hpp"

namespace {

using kxrt4::LogFilter;
using rt4_test::LogCapture;

// "[HHh:MMm:SSs:NNNNNNNNNns " at position `at`.
bool stamp_at(const std::string& s, size_t at) {
    const std::string shape = "[00h:00m:00s:000000000ns ";
    if (s.size() < at + shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = s[at + i];
        if (shape[i] == '0' ? !(c >= '0' && c <= '9') : c != shape[i]) return false;
    }
    return true;
}

TEST(Rt4Logger, CreateChecksLevelAndOutPointer) {
    Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_WARN, nullptr, nullptr};
    EXPECT_EQ(kxrt4LoggerCreate(&config, nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    for (uint32_t level : {5u, 7u, 100u}) {
        config.level = level;
        Kxrt4ObjectHandle h{1, 1};
        EXPECT_EQ(kxrt4LoggerCreate(&config, &h), KXRT4_STATUS_INVALID_ARGUMENT) << level;
        EXPECT_EQ(h.object, 0u);
        EXPECT_EQ(h.owner, 0u);
    }
    for (uint32_t level : {0u, 1u, 2u, 3u, 4u, 6u}) {
        config.level = level;
        Kxrt4ObjectHandle h{};
        ASSERT_EQ(kxrt4LoggerCreate(&config, &h), KXRT4_STATUS_OK);
        EXPECT_NE(h.object, 0u);
        EXPECT_EQ(h.owner & 7, 3u);
        EXPECT_EQ(kxrt4LoggerDestroy(&h), KXRT4_STATUS_OK);
        EXPECT_EQ(h.object, 0u);
        EXPECT_EQ(kxrt4LoggerDestroy(&h), KXRT4_STATUS_OK);
    }
    EXPECT_EQ(kxrt4LoggerDestroy(nullptr), KXRT4_STATUS_OK);
}

TEST(Rt4Logger, LineFormatPerLevel) {
    LogCapture capture(LogFilter::Warn);
    capture.install();
    KXRT4_LOG_WARN("kxrt4_log::logger", "hello {}", 7);
    KXRT4_LOG_ERROR("kxrt4_test::target", "broken");
    KXRT4_LOG_INFO("kxrt4_test::target", "dropped by the level");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    const std::string& line = records[0].line;
    ASSERT_TRUE(stamp_at(line, 0)) << line;
    const std::string rest = line.substr(std::string("[00h:00m:00s:000000000ns ").size());
    const std::string head = "WARN kxrt4_log::logger] pid:" + std::to_string(::getpid()) + " tid:";
    ASSERT_EQ(rest.rfind(head, 0), 0u) << line;
    EXPECT_NE(rest.find(" " __FILE__ ":"), std::string::npos) << line;
    EXPECT_EQ(rest.substr(rest.size() - 9), ": hello 7") << line;
    EXPECT_EQ(records[0].level, KXRT4_LOG_LEVEL_WARN);
    EXPECT_EQ(records[0].module, "kxrt4_log::logger");
    EXPECT_EQ(records[1].line.rfind("4.8.0: [", 0), 0u) << records[1].line;
    EXPECT_NE(records[1].line.find(" ERROR kxrt4_test::target] "), std::string::npos);
    EXPECT_EQ(records[1].level, KXRT4_LOG_LEVEL_ERROR);
    // Sequence numbers start at 1 and count delivered records only.
    EXPECT_EQ(records[0].sequence, 1u);
    EXPECT_EQ(records[1].sequence, 2u);
}

// An error made through the helper names the line that made it, under the
// path relative to the repository, not the build machine's.
TEST(Rt4Logger, LoggedErrorNamesItsCaller) {
    LogCapture capture(LogFilter::Warn);
    capture.install();
    const uint32_t line = __LINE__ + 1;
    const auto error = kxrt4::make_logged_error(kxrt4::Status::InvalidArgument, "kxrt4_test::target", "refused");
    EXPECT_EQ(error.status(), kxrt4::Status::InvalidArgument);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    const std::string where = " rt4/tests/logger_test.cpp:" + std::to_string(line) + ": refused";
    EXPECT_NE(records[0].line.find(where), std::string::npos) << records[0].line;
    EXPECT_EQ(records[0].line.find(" /"), std::string::npos) << records[0].line;
}

TEST(Rt4Logger, ModuleNamesAndMissingSource) {
    LogCapture capture(LogFilter::Info);
    capture.install();
    capture.clear();
    kxrt4_log::log(LogFilter::Warn, "t", std::nullopt, nullptr, 9, "no module");
    kxrt4_log::log(LogFilter::Warn, "t", std::string(255, 'm'), "f.cpp", 1, "long");
    kxrt4_log::log(LogFilter::Warn, "t", std::string(256, 'm'), "f.cpp", 1, "too long");
    kxrt4_log::log(LogFilter::Warn, "t", std::string("a\0b", 3), "f.cpp", 1, "nul");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].module, "unknown_module");
    EXPECT_NE(records[0].line.find(" unknown_file:0: no module"), std::string::npos)
        << records[0].line;
    EXPECT_EQ(records[1].module, std::string(255, 'm'));
    EXPECT_EQ(records[2].module, "module_name_too_long");
    EXPECT_EQ(records[3].module, "module_name_has_nul");
}

TEST(Rt4Logger, LongLinesAreDeliveredWhole) {
    LogCapture capture(LogFilter::Warn);
    capture.install();
    const std::string big(10000, 'x');
    KXRT4_LOG_WARN("t", "{}", big);
    KXRT4_LOG_WARN("t", "after");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].line.substr(records[0].line.size() - big.size()), big);
    EXPECT_EQ(records[1].line.substr(records[1].line.size() - 7), ": after");
    EXPECT_LT(records[1].line.size(), 200u);
}

TEST(Rt4Logger, OffDeliversNothing) {
    LogCapture capture(LogFilter::Off);
    capture.install();
    KXRT4_LOG_ERROR("t", "nothing");
    EXPECT_TRUE(capture.records().empty());
    EXPECT_FALSE(kxrt4_log::enabled(LogFilter::Error));
}

TEST(Rt4Logger, EnvironmentLevelOverridesTheLoggerAndAnnouncesItself) {
    ASSERT_EQ(::setenv("KXRT4_LOG_LEVEL", "info", 1), 0);
    LogCapture capture(LogFilter::Warn);
    capture.install();
    KXRT4_LOG_INFO("t", "an info record");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].line.find("INFO kxrt4_log::logger] "), std::string::npos);
    EXPECT_NE(records[0].line.find(": Logger of KXRT4 initialized, version = 4.8.0"),
              std::string::npos)
        << records[0].line;
    EXPECT_NE(records[1].line.find("an info record"), std::string::npos);
}

TEST(Rt4Logger, DetailedLevelIsCappedWithAWarning) {
    ASSERT_EQ(::setenv("KXRT4_LOG_LEVEL", "trace", 1), 0);
    LogCapture capture(LogFilter::Error);
    capture.install();
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].line.find("Logger of KXRT4 initialized"), std::string::npos);
    EXPECT_NE(records[1].line.find("WARN kxrt4_log::logger] "), std::string::npos);
    EXPECT_NE(records[1].line.find(": The current level is TRACE, but the max level that can be "
                                   "set is INFO, and more detailed information will not be printed"),
              std::string::npos)
        << records[1].line;
}

TEST(Rt4Logger, LogDestinationGetsTheDumpAndEveryLine) {
    rt4_test::TempDir dir;
    const std::string path = (dir.path() / "rt4_%p.log").string();
    ASSERT_EQ(::setenv("KXRT4_LOG_DEST", path.c_str(), 1), 0);
    ASSERT_EQ(::setenv("KXRT4_ENABLE_CRC_CHECK", "on", 1), 0);
    LogCapture capture(LogFilter::Warn);
    capture.install();
    KXRT4_LOG_WARN("t", "to both");
    const std::string file = (dir.path() / ("rt4_" + std::to_string(::getpid()) + ".log")).string();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    EXPECT_EQ(content.rfind("KXRT4 env values: ", 0), 0u) << content;
    EXPECT_NE(content.find("KXRT4_ENABLE_CRC_CHECK=on\n"), std::string::npos);
    EXPECT_NE(content.find("KXRT4_LOG_DEST=" + path + "\n"), std::string::npos);
    EXPECT_NE(content.find("Current log dest: " + file + "\n"), std::string::npos);
    EXPECT_NE(content.find("Enable crc check for kxm: true\nEnable flush value shape cache: false\n"),
              std::string::npos)
        << content;
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(content.find(records[0].line + "\n"), std::string::npos);
    EXPECT_EQ(records[0].line.find('\n'), std::string::npos);
}

TEST(Rt4Logger, StandardErrorDestinationAndCallbackGetTheSameLine) {
    ASSERT_EQ(::setenv("KXRT4_LOG_DEST", "stderr", 1), 0);
    LogCapture capture(LogFilter::Warn);
    testing::internal::CaptureStderr();
    capture.install();
    KXRT4_LOG_WARN("t", "twice");
    const std::string err = testing::internal::GetCapturedStderr();
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line.find('\n'), std::string::npos);
    // The settings dump goes first, then the line with its newline.
    EXPECT_EQ(err.rfind("KXRT4 env values: ", 0), 0u) << err;
    EXPECT_NE(err.find("KXRT4_LOG_DEST=stderr\n"), std::string::npos);
    EXPECT_EQ(err.substr(err.size() - records[0].line.size() - 1), records[0].line + "\n");
}

// The default logger writes to standard error itself; a host's
// pre-initialisation and instance install a logger each.
TEST(Rt4Logger, StandardErrorDestinationWithTheDefaultLoggerPrintsEachLineAndTheDumpOnce) {
    ASSERT_EQ(::setenv("KXRT4_LOG_DEST", "stderr", 1), 0);
    testing::internal::CaptureStderr();
    kxrt4::Kxrt4Logger::InstallDefault();
    kxrt4::Kxrt4Logger::InstallDefault();
    KXRT4_LOG_WARN("t", "once on standard error");
    const std::string err = testing::internal::GetCapturedStderr();
    auto count = [&err](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("KXRT4 env values: "), 1u) << err;
    EXPECT_EQ(count("Logger of KXRT4 initialized"), 2u) << err;
    EXPECT_EQ(count(": once on standard error\n"), 1u) << err;
    EXPECT_EQ(err.substr(err.size() - 1), "\n");
}

// A callback that logs through the runtime must not deadlock on the logger's
// lock: its records are delivered after it returns.
struct ReentrantState {
    std::vector<std::string> lines;
    int depth = 0;
};
int64_t reentrant_callback(const char* line, size_t length, const char*, uint32_t, uint64_t,
                           uint64_t, uint64_t, void* user) {
    auto* state = static_cast<ReentrantState*>(user);
    state->lines.emplace_back(line, length);
    if (state->lines.size() == 1) KXRT4_LOG_WARN("t", "logged from the callback");
    return 0;
}

TEST(Rt4Logger, CallbackThatLogsIsNotADeadlock) {
    ReentrantState state;
    kxrt4::Kxrt4Logger logger(LogFilter::Warn, &reentrant_callback, &state);
    kxrt4::Kxrt4Logger::Install(logger);
    KXRT4_LOG_WARN("t", "outer");
    KXRT4_LOG_WARN("t", "next");
    ASSERT_EQ(state.lines.size(), 3u);
    EXPECT_NE(state.lines[0].find("outer"), std::string::npos);
    EXPECT_NE(state.lines[1].find("logged from the callback"), std::string::npos);
    EXPECT_NE(state.lines[2].find("next"), std::string::npos);
}

TEST(Rt4Logger, ReinstallSwitchesCallbackAndReportsAPanicOnce) {
    LogCapture first(LogFilter::Warn);
    LogCapture second(LogFilter::Warn);
    first.install();
    second.install();
    KXRT4_LOG_WARN("t", "to the second");
    EXPECT_TRUE(first.records().empty());
    EXPECT_EQ(kxrt4::guard([]() -> Kxrt4Status { kxrt4::panic("boom"); }), KXRT4_STATUS_PANIC);
    EXPECT_TRUE(first.records().empty());
    EXPECT_EQ(second.count("FATAL_ERROR: Panic occurs at location "), 1u);
    auto records = second.records();
    ASSERT_EQ(records.size(), 2u);
    const std::string& report = records[1].line;
    EXPECT_NE(report.find(" ERROR kxrt4_log::panic] "), std::string::npos);
    EXPECT_NE(report.find("FATAL_ERROR: Panic occurs at location file '"), std::string::npos);
    EXPECT_NE(report.find("logger_test.cpp' at line '"), std::string::npos);
    EXPECT_NE(report.find("' at column '"), std::string::npos);
    EXPECT_NE(report.find("': boom\nBacktrace:\n"), std::string::npos) << report;
}

TEST(Rt4Logger, EmptyPanicMessage) {
    LogCapture capture(LogFilter::Error);
    capture.install();
    EXPECT_EQ(kxrt4::guard([]() -> Kxrt4Status { kxrt4::panic(""); }), KXRT4_STATUS_PANIC);
    EXPECT_EQ(capture.count("': NO PANIC MESSAGE\nBacktrace:\n"), 1u);
}

TEST(Rt4Logger, DefaultLoggerWritesToStandardError) {
    testing::internal::CaptureStderr();
    kxrt4::Kxrt4Logger::InstallDefault();
    KXRT4_LOG_WARN("t", "to stderr");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("INFO kxrt4_log::logger] "), std::string::npos) << err;
    EXPECT_NE(err.find(": to stderr\n"), std::string::npos) << err;
}

TEST(Rt4Logger, RecordsFromManyThreadsAreSerialised) {
    LogCapture capture(LogFilter::Warn);
    capture.install();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) KXRT4_LOG_WARN("t", "record {}", i);
        });
    for (auto& t : threads) t.join();
    auto records = capture.records();
    ASSERT_EQ(records.size(), 200u);
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].sequence, i + 1);
}

}  // namespace
