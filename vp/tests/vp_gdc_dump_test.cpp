// With KX_DUMP_GDC_MAP and KX_DUMP_GDC_BIN present (empty: only presence
// counts), making a GDC configuration writes the map and the binary to the
// current directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kx_vp_remap.h"
#include "kx_warpbin.h"
#include "vp/map_wrap.h"
#include "dsp_test_util.h"

namespace {

using vantor::qvx::vp::kxVPMapWrapImpl;

// Returns the whole file, or an empty string if it cannot be opened; the comparisons in the test
// then fail. Binary mode keeps the configuration's bytes unchanged.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test works in a directory of its own and leaves nothing behind.
class DumpDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // The old directory is saved before the change, because TearDown needs it to get back.
        ASSERT_NE(getcwd(previous_, sizeof(previous_)), nullptr);
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/vp_gdc_dump_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_EQ(chdir(directory_.c_str()), 0);
    }
    // The dumps are removed by relative name while still inside the directory. It has to be empty
    // before rmdir can succeed.
    void TearDown() override {
        std::remove("custom_points.txt");
        std::remove("gdc_cfg.bin");
        EXPECT_EQ(chdir(previous_), 0);
        rmdir(directory_.c_str());
    }

    char previous_[4096] = {};
    std::string directory_;
};

TEST_F(DumpDirectory, TheMapAndTheBinaryAreDumped) {
    ASSERT_NE(std::getenv("KX_DUMP_GDC_MAP"), nullptr);
    dsp_test::ConfigureDspCores();
    const int32_t width = 32;
    const int32_t height = 16;
    // A point is two doubles, x then y, hence 16 bytes.
    dsp_test::SharedBuffer buffer(static_cast<uint64_t>(width) * height * 16);
    auto* points = static_cast<double*>(buffer.data());
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t column = 0; column < width; ++column) {
            // x is the column plus 0.25 and y is twice the row, so swapped coordinates or rows
            // show up in the text.
            points[2 * (row * width + column)] = column + 0.25;
            points[2 * (row * width + column) + 1] = 2.0 * row;
        }
    }
    kxVPRemapParam param{buffer.phy(), buffer.data(), 96, 96, width, height, 1, 0, 0, KX_VP_IMAGE_TYPE_F64C2};
    kxVPMapWrap_t wrap = nullptr;
    ASSERT_EQ(kxVPCreateMapWrap(&wrap, &param, KX_QVX_GDC_CORE_ANY), 0);

    const std::string text = ReadFile("custom_points.txt");
    // The third line holds height before width.
    const std::string head = "1\n50 50\n16 32\n7.00 15.00\n";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 200);
    std::istringstream lines(text.substr(head.size()));
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        // y:x for every point of the row, each followed by a blank.
        char expected[64];
        // Row 3 must begin with "6.00:0.25 6.00:1.25 ", y before x.
        std::snprintf(expected, sizeof(expected), "%d.00:0.25 %d.00:1.25 ", 2 * rows, 2 * rows);
        EXPECT_EQ(line.rfind(expected, 0), 0U) << rows << ": " << line;
        // The last of 32 columns is 31, so the line ends with x 31.25 and a blank.
        std::snprintf(expected, sizeof(expected), "%d.00:31.25 ", 2 * rows);
        EXPECT_EQ(line.substr(line.size() - std::string(expected).size()), expected) << rows;
        ++rows;
    }
    EXPECT_EQ(rows, height);

    const std::string binary = ReadFile("gdc_cfg.bin");
    const kxQVXSysMem* config = static_cast<const kxVPMapWrapImpl*>(wrap)->gdcConfig;
    // Equal sizes are required first, so that memcmp stays inside both buffers.
    ASSERT_EQ(binary.size(), config->memSize);
    EXPECT_EQ(std::memcmp(binary.data(), config->virAddr, binary.size()), 0);
    EXPECT_EQ(binary.compare(0, 8, "KXGDCCFG"), 0);
    EXPECT_EQ(kxVPReleaseMapWrap(wrap), 0);
}

}  // namespace
