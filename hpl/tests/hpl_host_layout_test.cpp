// Hosts built against headers of another layout of the platform core that
// make a class the vision and signal libraries derive from its task and
// op classes outside its tagged namespace: each is refused by the dynamic
// loader, as a host of the platform core's own classes is, never run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compiled_paths.h"
#include "test_util.h"

namespace {

struct OutsideCase {
    const char* layout;  // "other" (another tag) or "untagged" (before the tag)
    const char* program;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.layout << " " << c.program; }

class HostOfAnotherLayoutOutsideTheTag : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(HostOfAnotherLayoutOutsideTheTag, IsRefusedByTheLoader) {
    const OutsideCase& c = GetParam();
    const std::string program = std::string(HPL_HOST_LAYOUT_DIR) + "/" + c.layout + "/" + c.program;
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    const auto result = qvx_test::RunProcess(program, {}, {});
    EXPECT_NE(result.exit_code, 0) << program << " ran:\n" << result.output;
    EXPECT_NE(result.output.find(": symbol lookup error: "), std::string::npos)
        << program << " (exit " << result.exit_code << ") was not refused by the loader:\n"
        << result.output;
}

const OutsideCase kCases[] = {
    {"other", "HPLTask"},           {"untagged", "HPLTask"},
    {"other", "JEncCreateCtxTask"}, {"untagged", "JEncCreateCtxTask"},
    {"other", "ISPOp"},             {"untagged", "ISPOp"},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostOfAnotherLayoutOutsideTheTag, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OutsideCase>& info) {
                             return std::string(info.param.layout) + "_" + info.param.program;
                         });

}  // namespace
