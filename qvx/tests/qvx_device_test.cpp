#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "qvx/utils/device_util.h"
#include "test_util.h"

using namespace vantor::qvx;

namespace {

void Touch(const std::string& path) { std::ofstream(path).put('x'); }

TEST(QvxDeviceNum, CountsMatchesAndEmptyStar) {
    qvx_test::TempDir dir;
    EXPECT_EQ(GetDeviceNum((dir.path() + "/vdsp*").c_str()), 0);
    Touch(dir.File("vdsp0"));
    Touch(dir.File("vdsp1"));
    // The star may match nothing, so "vdsp" counts beside "vdsp0" and "vdsp1" and the total is 3.
    Touch(dir.File("vdsp"));
    EXPECT_EQ(GetDeviceNum((dir.path() + "/vdsp*").c_str()), 3);
    EXPECT_EQ(GetDeviceNum(nullptr), 0);
}

TEST(QvxDeviceNum, UnitCountsAreCachedFromFixedPatterns) {
    // No unit device nodes exist on a build machine; the counts stay fixed.
    EXPECT_EQ(GetDspDeviceNum(), GetDeviceNum("/dev/vdsp*"));
    EXPECT_EQ(GetPymDeviceNum(), GetDeviceNum("/dev/pym*_cap"));
    EXPECT_EQ(GetDspDeviceNum(), GetDspDeviceNum());
}

// The count is the length of the list, not its highest index: {0, 1, 3} gives 3. The override
// outlasts the test, and ending on {} leaves a count of 0, which still agrees with the /dev
// pattern on a machine without such nodes.
TEST(QvxDeviceNum, ATestBuildStandsInForThePyramidNodes) {
    const std::vector<std::vector<uint32_t>> fixtures = {{0, 1}, {2}, {0, 1, 3}, {}};
    for (const auto& nodes : fixtures) {
        SetPymDeviceIdxForTest(nodes);
        EXPECT_EQ(GetPymDeviceNum(), static_cast<int32_t>(nodes.size()));
        EXPECT_EQ(GetPymDeviceIdx(), nodes);
    }
}

TEST(QvxCoreIdx, SortedIndicesOfMatchingNodes) {
    qvx_test::TempDir dir;
    Touch(dir.File("pym2_cap"));
    Touch(dir.File("pym0_cap"));
    Touch(dir.File("pym10_cap"));
    Touch(dir.File("pymx_cap"));  // names no core
    Touch(dir.File("pym_cap"));   // names no core
    // The order is numeric: as text, 10 would come before 2.
    auto idx = GetCoreIdx((dir.path() + "/pym*_cap").c_str());
    EXPECT_EQ(idx, (std::vector<uint32_t>{0, 2, 10}));
    // The file exists, but a pattern without a star yields no index.
    EXPECT_TRUE(GetCoreIdx((dir.path() + "/pym0_cap").c_str()).empty());
    EXPECT_TRUE(GetCoreIdx((dir.path() + "/none*").c_str()).empty());
}

struct ParamCase {
    const char* name;
    int32_t priority;
    uint64_t backend;
    int32_t expect;
};

class QvxSchedParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(QvxSchedParam, Validation) {
    kxQVXSchedParam p{};
    p.priority = GetParam().priority;
    p.backend = GetParam().backend;
    // These two hold odd values in every case, so the accepted rows also show that neither is
    // refused.
    p.customId = -77;
    p.deviceId = -1;
    EXPECT_EQ(ValidSchedParam(&p), GetParam().expect);
}

// One accepted bit is enough: 0x40 alone is refused, while 0x40 | 0x100 passes. A backend of 0
// passes too, and priority is valid from 0 to 255 inclusive.
INSTANTIATE_TEST_SUITE_P(QvxCases, QvxSchedParam,
                         ::testing::Values(ParamCase{"Max", 255, 0, 0}, ParamCase{"Zero", 0, 0, 0},
                                           ParamCase{"TooHigh", 256, 0, -100001},
                                           ParamCase{"Negative", -1, 0, -100001},
                                           ParamCase{"UnusedBitAccepted", 5, 0x1000000, 0},
                                           ParamCase{"NoValidBit", 5, 0x40, -100001},
                                           ParamCase{"MixedBits", 5, 0x40 | 0x100, 0},
                                           ParamCase{"HighInvalid", 5, 0x8000000000000000ULL, -100001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QvxSchedParamNull, IsRefused) { EXPECT_EQ(ValidSchedParam(nullptr), -100001); }

// A zero second argument accepts any first one. Otherwise the two must share a bit: 0x300 & 0x200
// is 0x200, but 0x100 & 0x200 is 0.
TEST(QvxSchedBackend, RequestedZeroOrSharedBit) {
    EXPECT_TRUE(ValidSchedBackend(0, 0));
    EXPECT_TRUE(ValidSchedBackend(0x100, 0));
    EXPECT_FALSE(ValidSchedBackend(0x100, 0x200));
    EXPECT_TRUE(ValidSchedBackend(0x300, 0x200));
    EXPECT_FALSE(ValidSchedBackend(0, 0x200));
}

TEST(QvxAbsPath, RelativeJoinsWorkingDirectory) {
    EXPECT_EQ(GetAbsPath("/a/b"), "/a/b");
    qvx_test::TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string abs = GetAbsPath("x");
    // Read while still inside the directory, and used instead of dir.path(), which may go through
    // a symbolic link that the working directory shows resolved.
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(abs, cwd + "/x");
    EXPECT_THROW(GetAbsPath(""), std::out_of_range);
}

TEST(QvxDigFromFile, NumberOrZero) {
    qvx_test::TempDir dir;
    std::ofstream(dir.File("n")) << "  1234 tail";
    std::ofstream(dir.File("t")) << "abc";
    // Leading blanks are skipped and reading stops after the digits. A result of 0 can also mean
    // no number or no file.
    EXPECT_EQ(GetDigFromFile(dir.File("n").c_str()), 1234u);
    EXPECT_EQ(GetDigFromFile(dir.File("t").c_str()), 0u);
    EXPECT_EQ(GetDigFromFile(dir.File("missing").c_str()), 0u);
}

}  // namespace
