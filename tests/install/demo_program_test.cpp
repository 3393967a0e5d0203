// The demonstration program's command line: only --help (or -h) is taken;
// anything else is refused with the same usage and a failure status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "user_support.h"

namespace {

TEST(DemoProgram, HelpPrintsTheUsageAndOtherArgumentsAreRefused) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* error;  // null: the usage alone
    };
    const Case cases[] = {
        {{"--help"}, 0, nullptr},
        {{"-h"}, 0, nullptr},
        {{"--hepl"}, 2, "kx_demo: unknown argument '--hepl'\n"},
        {{"--help", "now"}, 2, "kx_demo: unknown argument 'now'\n"},
        {{"run", "--help"}, 2, "kx_demo: unknown argument 'run'\n"},
    };
    const std::string usage = "Usage: kx_demo [-h | --help]\n";
    for (const Case& c : cases) {
        auto result = qvx_test::RunProcess(KX_TEST_DEMO, c.arguments, {});
        const std::string& label = c.arguments[0];
        EXPECT_EQ(result.exit_code, c.status) << label << ": " << result.output;
        // Nothing ran: no log record, no task.
        EXPECT_EQ(result.output.find("kx_demo started"), std::string::npos) << label;
        EXPECT_EQ(result.output.find("CPU task result"), std::string::npos) << label;
        const std::string expected = std::string(c.error != nullptr ? c.error : "") + usage;
        // After whatever the libraries print while they load.
        size_t at = result.output.find(c.error != nullptr ? c.error : usage.c_str());
        ASSERT_NE(at, std::string::npos) << label << ": " << result.output;
        EXPECT_EQ(result.output.compare(at, expected.size(), expected), 0) << label << ": " << result.output;
        EXPECT_NE(result.output.find("  -h, --help  print this help and exit\n", at), std::string::npos) << label;
    }
}

}  // namespace
