// A file sink built from the sinks and the rooms below them alone, without
// the log context: its records reach its file, and its reports reach the
// report channel installed, with the identity installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "log_error_output.h"
#include "log_report.h"
#include "sink/file_base_sink.h"
#include "sink_test_support.h"
#include "test_support.h"

namespace vantor::vnlog {
namespace {

TEST(SinkAlone, WritesAndReportsThroughTheRoomBelowIt) {
    log_test::TempDir dir;
    std::mutex guard;
    ProcessIdentity identity(guard, 4242, "alone_app");
    LogErrorOutput output(&identity, nullptr);
    output.SetConsoleOutputEnable(false);
    std::vector<std::string> reports;
    output.SetOutputFunc([&](const char* text, int length) { reports.emplace_back(text, length); });
    InstallReportRoom(&output, &identity);

    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 1));
    ASSERT_TRUE(sink.OnSinkEnable());
    auto record = log_test::MakeRecord("[p]", "alone\n");
    EXPECT_TRUE(sink.Save(record));
    EXPECT_TRUE(sink.OnSinkDisable());
    EXPECT_EQ(log_test::ReadFile(dir.File("app.log")), "[p]alone\n");

    // A file that cannot be opened is told through the installed channel.
    FileSink other("file");
    ASSERT_TRUE(other.SetFileParameters(dir.File("dir.log"), 16, 1));
    ASSERT_EQ(::mkdir(dir.File("dir.log").c_str(), 0755), 0);
    EXPECT_FALSE(other.OnSinkEnable());
    RemoveReportRoom(&output);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("[4242:alone_app "), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("cannot open file: " + dir.File("dir.log")), std::string::npos)
        << reports[0];
    EXPECT_EQ(ProcessAppName().empty(), false);
}

}  // namespace
}  // namespace vantor::vnlog
