// The demonstration program's command line: only --help (or -h) is taken;
// anything else is refused with the same usage and a failure status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_paths.h"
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

// What a new user sees: the task's sum, the kernels' inputs and results, the
// resize announced with the reason it is refused before it is tried, and no
// record that misleads (a warning that is no warning, the flush marker, the
// libraries' error records about the refusal the demo announced).
TEST(DemoProgram, ShowsTheSystemAtWork) {
    auto result = qvx_test::RunProcess(KX_TEST_DEMO, {}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string& out = result.output;
    std::vector<std::string> lines = {"kx_demo started: log library ready",
                                      "4 ways of logging shown",
                                      "kx_demo: CPU task result 0 (",
                                      "sum of 1..10 = 55"};
#ifdef KX_TEST_HAVE_KXTL
    lines.insert(lines.end(), {"kx_demo: native::Conv2dNHWC\n  input  [1x3x3x1] {1, 2, 3, 4, 5, 6, 7, 8, 9}\n"
                               "  filter [1x2x2x1] {1, 2, 3, 4}, bias 0.5\n  output [1x2x2x1] {37.5, 47.5, 67.5, 77.5}\n",
                               "kx_demo: native::Softmax over the last axis\n  input  [1x4] {1, 2, 3, 4}\n"
                               "  output [1x4] {0.0320586, 0.0871443, 0.236883, 0.643914}\n"});
#endif
#ifdef KX_TEST_HAVE_KXVP
    lines.insert(lines.end(), {"kx_demo: vision resize of a 1280x720 NV12 frame to 640x360 with kxVPResize on a DSP core\n"
                               "kx_demo: this machine has no DSP core (no /dev/vdsp*): the resize has none to run on and "
                               "is refused with -100001 (",
                               "); the DSP client's error records below say why\n",
                               "[DSP] unsupported map kxQVXSysMem less than 1 cores, please check if /dev/vdsp* exists",
                               "kx_demo: vision resize result -100001 ("});
#endif
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << out;
        at = found + line.size();
    }
    // Error records come from the DSP client alone, after the announcement.
    for (const char* unwanted : {"flush marker", "[W]", "][QVX] ", "][VP] ", "logs at level 2 and above\n"})
        EXPECT_EQ(out.find(unwanted), std::string::npos) << unwanted << "\n" << out;
}

}  // namespace
