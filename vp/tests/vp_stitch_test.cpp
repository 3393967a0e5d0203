// Stitch: the argument rules of kxVPStitch, the blend plan (a copy record
// per source, a blend record per LUT region in the two sources that hold
// it), the unit's attribute record and its one handle, the op's relay
// data, and stitches run on the unit stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "kx_vp_stitch.h"
#include "qvx/utils/configuration.h"
#include "test_util.h"
#include "vp/kx_vp_task.h"
#include "vp/stitch_op.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using vantor::qvx::vp::kxStitchLut;
using vantor::qvx::vp::kxStitchPoint;
using vantor::qvx::vp::sthAttr;
using vantor::qvx::vp::StitchOp;
using vantor::qvx::vp::StitchRoi;

constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;
// Read in two places of a child process: the environment below makes the unit fail to open, and
// the child's test then expects its runs to be refused.
constexpr const char* kInitFailsChild = "VP_STH_INIT_FAILS";

// The machine has no stitch device node: one core is configured. A child
// started with kInitFailsChild finds a unit that does not open.
class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        Configuration::GetInstance().SetDeviceCoreNum(STITCH, 1);
        // Has to be set before the first stitch, because the unit is opened once per process and
        // the result is kept.
        if (std::getenv(kInitFailsChild) != nullptr) kx_vmfhl_test_sth_init_result(-4);
    }
};
// The initialiser's side effect is what counts: it registers the environment with GoogleTest,
// which owns it from then on. The pointer is not used again.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Rounds a non-negative value up to a multiple of 16, the stride alignment of the stitch: 100
// gives 112, and 64 stays 64.
int32_t A16(int32_t value) { return (value + 15) / 16 * 16; }

// An image the stitch accepts, with addresses that are only checked.
kxVPImage Img(int32_t width, int32_t height, uint8_t format = KX_VP_IMAGE_FORMAT_Y) {
    // Both strides are the aligned width, so an odd-sized image such as 15 x 64 has a valid stride
    // of 16 and can only be refused for its width.
    return dsp_test::Img(width, height, format, 0, A16(width), A16(width));
}

// A LUT of the given regions, released with the object.
class Lut {
public:
    // Fills the plane of region i with i + 1 and keeps the create result for the test to assert,
    // since a constructor cannot return it. Regions must be well formed, as their inclusive sizes
    // go straight into allocations.
    explicit Lut(const std::vector<kxVPRoi>& regions) {
        std::vector<uint8_t*> planes;
        for (size_t i = 0; i < regions.size(); ++i) {
            const kxVPRoi& r = regions[i];
            data_.emplace_back(static_cast<size_t>(r.right - r.left + 1) * static_cast<size_t>(r.bottom - r.top + 1),
                               static_cast<uint8_t>(i + 1));
            planes.push_back(data_.back().data());
        }
        // A local copy gives the create call a non-const array without touching the caller's.
        std::vector<kxVPRoi> copy = regions;
        result_ = kxVPCreateAlphaBlendLut(&lut_, planes.data(), copy.data(), static_cast<int32_t>(copy.size()));
    }
    ~Lut() {
        if (lut_ != nullptr) kxVPReleaseAlphaBlendLut(lut_);
    }
    // A copy would hold the same handle, and both destructors would release it.
    Lut(const Lut&) = delete;
    Lut& operator=(const Lut&) = delete;
    int32_t result() const { return result_; }
    kxVPAlphaBlendLut_t get() const { return lut_; }
    // Opens the opaque handle so that tests can compare an op or a record with the LUT's own
    // fields.
    kxStitchLut* record() const { return static_cast<kxStitchLut*>(lut_); }

private:
    std::vector<std::vector<uint8_t>> data_;
    kxVPAlphaBlendLut_t lut_ = nullptr;
    // Stays -1 if the create call was never reached, which no test takes for success.
    int32_t result_ = -1;
};

// Gives count squares of 2 x 2 pixels side by side: region 3 is {6, 0, 7, 1}. They are well formed
// and do not overlap, so a test can vary the number of regions alone.
std::vector<kxVPRoi> Regions(size_t count) {
    std::vector<kxVPRoi> regions;
    for (size_t i = 0; i < count; ++i) regions.push_back({2 * static_cast<int32_t>(i), 0, 2 * static_cast<int32_t>(i) + 1, 1});
    return regions;
}

// Works on its by-value parameter, so a shared base image keeps its fields from one case to the
// next.
kxVPImage With(kxVPImage image, const std::function<void(kxVPImage&)>& change) {
    change(image);
    return image;
}

// --- kxVPStitch's argument rules ---

class StitchRules : public ::testing::Test {
protected:
    // The LUT is held by pointer and has to outlive Run. There must be a position for each source,
    // because the count passed to the call is taken from the sources alone.
    struct Case {
        std::string name;
        kxVPImage dst;
        std::vector<kxVPImage> srcs;
        std::vector<kxVPPoint> poses;
        const Lut* lut;
        int32_t code;
    };

    // A refusal leaves the handle null; an accepted call holds one stitch
    // op on the stitch backend.
    static void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            kxVPImage dst = c.dst;
            kxQVXTaskHandle handle = nullptr;
            EXPECT_EQ(kxVPStitch(&handle, &dst, c.srcs.data(), c.poses.data(), static_cast<uint32_t>(c.srcs.size()),
                                 c.lut->get()),
                      c.code)
                << c.name;
            if (c.code != 0) {
                EXPECT_EQ(handle, nullptr) << c.name;
                continue;
            }
            ASSERT_NE(handle, nullptr) << c.name;
            // The handle is untyped and is first read as the task base class, then cast down.
            // Going to the derived type in one step would skip the pointer adjustment that
            // inheritance may need.
            auto* task = static_cast<vp::VPTask*>(static_cast<QVXTask*>(handle));
            ASSERT_EQ(task->segments_.size(), 1U) << c.name;
            ASSERT_EQ(task->segments_[0].size(), 1U) << c.name;
            auto* op = dynamic_cast<StitchOp*>(task->segments_[0][0]);
            ASSERT_NE(op, nullptr) << c.name;
            EXPECT_EQ(op->srcImgCount, static_cast<int32_t>(c.srcs.size())) << c.name;
            // The op points at the LUT's own region array and has not copied it, so the LUT must
            // stay alive until the task is done.
            EXPECT_EQ(op->alphaBlendLut.rois, c.lut->record()->rois) << c.name;
            // The supported backends are a bit mask, so just the stitch core's bit is tested and
            // other bits are left open.
            EXPECT_EQ(task->GetSupportBackend() & KX_QVX_STITCH_CORE_0, KX_QVX_STITCH_CORE_0) << c.name;
            // The task is released without having been submitted. Run therefore tests what the
            // call accepts and not what the unit can blend.
            EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
        }
    }
};

// The LUT's region {0, 0, 1, 1} lies in the first source only, and the valid calls still pass:
// whether regions can be blended is checked when the task runs, not here.
TEST_F(StitchRules, TheCallsChecksInOrder) {
    Lut one(Regions(1));
    ASSERT_EQ(one.result(), 0);
    const kxVPImage dst = Img(256, 64);
    const kxVPImage src = Img(64, 64);
    const std::vector<kxVPImage> two = {src, src};
    // Sources of 64 columns placed 48 apart overlap by 16. There are five positions so that the
    // case with five sources is refused for its count.
    const std::vector<kxVPPoint> at = {{0, 0}, {48, 0}, {96, 0}, {144, 0}, {192, 0}};
    const std::vector<kxVPPoint> two_at = {at[0], at[1]};
    // Puts the altered image second, behind a valid one, so the case fails if only the first
    // source is checked.
    auto srcs = [&](const kxVPImage& second) { return std::vector<kxVPImage>{src, second}; };
    const kxVPImage nv12_dst = Img(256, 64, 1);
    const kxVPImage nv12 = Img(64, 64, 1);
    // Most cases sit on one side of a limit, with one thing wrong. Strides must be multiples of
    // 16, at least the width and, for a source, at most 2000: width 1990 gets stride 2000 and
    // passes, while 2016 is aligned but too long. Stride 64 for 70 columns is aligned but short. A
    // position may be the last pixel, {255, 63} in 256 x 64, but not column 256 or row 64.
    const std::vector<Case> cases = {
        {"TwoSources", dst, two, two_at, &one, 0},
        {"FourSources", dst, {src, src, src, src}, {at[0], at[1], at[2], at[3]}, &one, 0},
        {"FiveSources", dst, {src, src, src, src, src}, at, &one, kBad},
        {"NoSource", dst, {}, {}, &one, kBad},
        {"DstWithoutData", With(dst, [](kxVPImage& i) { i.dataVirAddr = nullptr; }), two, two_at, &one, kBad},
        {"DstStrideUnaligned", With(dst, [](kxVPImage& i) { i.stride = 264; }), two, two_at, &one, kBad},
        {"SourceWithoutPhysical", dst, srcs(With(src, [](kxVPImage& i) { i.dataPhyAddr = 0; })), two_at, &one,
         kBad},
        {"SourceFormat12", dst, srcs(With(src, [](kxVPImage& i) { i.imageFormat = 12; })), two_at, &one, kBad},
        {"SourceFormat2", dst, srcs(With(src, [](kxVPImage& i) { i.imageFormat = 2; })), two_at, &one, kBad},
        {"YSourceNv12Output", nv12_dst, two, two_at, &one, kBad},
        {"Nv12", nv12_dst, {nv12, nv12}, two_at, &one, 0},
        {"Nv12OddPosition", nv12_dst, {nv12, nv12}, {{0, 0}, {48, 1}}, &one, kBad},
        {"YOddPosition", dst, two, {{0, 0}, {47, 1}}, &one, 0},
        // A copy that starts outside the output has nothing to copy; one
        // that only overhangs it is clipped.
        {"PositionPastTheRight", dst, two, {{0, 0}, {5000, 0}}, &one, kBad},
        {"PositionAboveTheLeft", dst, two, {{-300, -50}, {48, 0}}, &one, kBad},
        {"PositionAtTheWidth", dst, two, {{0, 0}, {256, 0}}, &one, kBad},
        {"PositionAtTheHeight", dst, two, {{0, 64}, {48, 0}}, &one, kBad},
        {"PositionAtTheLastPixel", dst, two, {{0, 0}, {255, 63}}, &one, 0},
        {"SourceType1", dst, srcs(With(src, [](kxVPImage& i) { i.imageType = 1; })), two_at, &one, kBad},
        {"SourceType13", dst, srcs(With(src, [](kxVPImage& i) { i.imageType = 13; })), two_at, &one, kBad},
        {"DstType1", With(dst, [](kxVPImage& i) { i.imageType = 1; }), two, two_at, &one, kBad},
        {"SourceWidth16", dst, srcs(Img(16, 64)), two_at, &one, 0},
        {"SourceWidth15", dst, srcs(Img(15, 64)), two_at, &one, kBad},
        {"SourceWidth2001", Img(3840, 64), srcs(Img(2001, 64)), two_at, &one, kBad},
        {"SourceHeight2", dst, srcs(Img(64, 2)), two_at, &one, 0},
        {"SourceHeight1", dst, srcs(Img(64, 1)), two_at, &one, kBad},
        {"SourceHeight2001", Img(256, 2048), srcs(Img(64, 2001)), two_at, &one, kBad},
        {"Nv12OddSourceWidth", nv12_dst, {nv12, Img(63, 64, 1)}, two_at, &one, kBad},
        {"Nv12OddDstHeight", Img(256, 63, 1), {nv12, nv12}, two_at, &one, kBad},
        {"SourceStrideUnaligned", dst, srcs(With(src, [](kxVPImage& i) { i.stride = 72; })), two_at, &one, kBad},
        {"SourceStrideShort", dst, srcs(With(Img(70, 64), [](kxVPImage& i) { i.stride = 64; })), two_at, &one,
         kBad},
        {"SourceStride2000", Img(3840, 64), srcs(Img(1990, 64)), two_at, &one, 0},
        {"SourceStride2016", Img(3840, 64), srcs(With(Img(1990, 64), [](kxVPImage& i) { i.stride = 2016; })),
         two_at, &one, kBad},
        {"Nv12UvStrideUnaligned", nv12_dst, {nv12, With(nv12, [](kxVPImage& i) { i.uvStride = 72; })}, two_at,
         &one, kBad},
        {"Nv12UvStrideShort", nv12_dst, {nv12, With(Img(70, 64, 1), [](kxVPImage& i) { i.uvStride = 64; })},
         two_at, &one, kBad},
        {"DstHeight1", Img(256, 1), two, two_at, &one, kBad},
        {"DstHeight3841", Img(256, 3841), two, two_at, &one, kBad},
        {"DstWidth15", With(Img(15, 64), [](kxVPImage& i) { i.stride = 16; }), two, two_at, &one, kBad},
        {"DstWidth3841", Img(3841, 64), two, two_at, &one, kBad},
        {"DstStrideShort", With(dst, [](kxVPImage& i) { i.stride = 240; }), two, two_at, &one, kBad},
        {"DstStride3856", With(dst, [](kxVPImage& i) { i.stride = 3856; }), two, two_at, &one, kBad},
        {"DstUvStrideUnaligned", With(nv12_dst, [](kxVPImage& i) { i.uvStride = 264; }), {nv12, nv12}, two_at,
         &one, kBad},
        {"DstUvStrideShort", With(nv12_dst, [](kxVPImage& i) { i.uvStride = 240; }), {nv12, nv12}, two_at, &one,
         kBad},
    };
    Run(cases);

    kxVPImage d = dst;
    kxQVXTaskHandle handle = nullptr;
    EXPECT_EQ(kxVPStitch(&handle, nullptr, two.data(), two_at.data(), 2, one.get()), kBad);
    EXPECT_EQ(kxVPStitch(&handle, &d, nullptr, two_at.data(), 2, one.get()), kBad);
    EXPECT_EQ(kxVPStitch(&handle, &d, two.data(), nullptr, 2, one.get()), kBad);
    EXPECT_EQ(kxVPStitch(&handle, &d, two.data(), two_at.data(), 2, nullptr), kBad);
    // Its type is right, but the create call never made it. The refusal shows that a LUT has to be
    // known to the library and not merely be non-null.
    kxStitchLut unregistered{};
    EXPECT_EQ(kxVPStitch(&handle, &d, two.data(), two_at.data(), 2, &unregistered), kBad);
    kxQVXTaskHandle held = &unregistered;
    // The other arguments are valid, so the handle rule decides, and the next line checks that the
    // caller's value was not overwritten.
    EXPECT_EQ(kxVPStitch(&held, &d, two.data(), two_at.data(), 2, one.get()), KX_QVX_ERR_TASK_HANDLE);
    EXPECT_EQ(held, static_cast<kxQVXTaskHandle>(&unregistered));
    // One handle served the refused calls before this, and none of them may have stored a task in
    // it.
    EXPECT_EQ(handle, nullptr);
}

TEST_F(StitchRules, SourcesAndRegionsTogetherAreAtMost32AndNv12RegionsEven) {
    // The sum is what counts: 4 sources with 28 regions make 32 and pass, 4 with 29 make 33 and
    // fail, and 3 with 29 pass again. A limit on the regions alone could not explain the last two.
    Lut one(Regions(1)), twenty_eight(Regions(28)), twenty_nine(Regions(29));
    // Even left, top and size; odd width; odd left.
    Lut even({{2, 2, 17, 9}}), odd_width({{2, 2, 16, 9}}), odd_left({{1, 2, 16, 9}});
    // A LUT that could not be created would hold a null handle, and the cases expecting kBad would
    // then pass for the wrong reason.
    for (const Lut* lut : {&one, &twenty_eight, &twenty_nine, &even, &odd_width, &odd_left}) {
        ASSERT_EQ(lut->result(), 0);
    }
    const kxVPImage src = Img(64, 64);
    const std::vector<kxVPImage> four = {src, src, src, src};
    const std::vector<kxVPPoint> at = {{0, 0}, {48, 0}, {96, 0}, {144, 0}};
    const kxVPImage nv12 = Img(64, 64, 1);
    // The odd width is 15 columns, 2 to 16, and the odd left edge has an even width of 16, so the
    // two rules are tested apart. Y output takes the odd region, because it has no chroma plane at
    // half resolution.
    const std::vector<Case> cases = {
        {"FourAndOne", Img(256, 64), four, at, &one, 0},
        {"FourAndTwentyEight", Img(256, 64), four, at, &twenty_eight, 0},
        {"FourAndTwentyNine", Img(256, 64), four, at, &twenty_nine, kBad},
        {"ThreeAndTwentyNine", Img(256, 64), {src, src, src}, {at[0], at[1], at[2]}, &twenty_nine, 0},
        {"Nv12EvenRegion", Img(256, 64, 1), {nv12, nv12}, {at[0], at[1]}, &even, 0},
        {"Nv12OddWidthRegion", Img(256, 64, 1), {nv12, nv12}, {at[0], at[1]}, &odd_width, kBad},
        {"YOddWidthRegion", Img(256, 64), {src, src}, {at[0], at[1]}, &odd_width, 0},
        {"Nv12OddLeftRegion", Img(256, 64, 1), {nv12, nv12}, {at[0], at[1]}, &odd_left, kBad},
    };
    Run(cases);
}

// --- the blend plan ---

// Stitches the plan functions hand to the stand-in, over images whose
// output planes are real.
class Frames {
public:
    // Both planes are allocated at the aligned stride times the full height, whatever the format;
    // only NV12 attaches the second one to the image.
    Frames(int32_t dst_width, int32_t dst_height, uint8_t format)
        : y_(static_cast<uint64_t>(A16(dst_width)) * dst_height), uv_(static_cast<uint64_t>(A16(dst_width)) * dst_height) {
        dst = Img(dst_width, dst_height, format);
        dst.dataVirAddr = y_.data();
        dst.dataPhyAddr = y_.phy();
        if (format == KX_VP_IMAGE_FORMAT_NV12) {
            dst.uvVirAddr = uv_.data();
            dst.uvPhyAddr = uv_.phy();
        }
        // Marked reads the first byte of the Y plane, so that byte needs a known value before the
        // first run.
        Clear();
    }
    void Clear() {
        *static_cast<uint8_t*>(y_.data()) = 0;
        *static_cast<uint8_t*>(uv_.data()) = 0;
    }
    // Tells whether a run reached the output. Call Clear before each run, or the mark of an
    // earlier one is still there.
    bool Marked() const { return *static_cast<const uint8_t*>(dst.dataVirAddr) == KX_VMFHL_DST_MARK; }
    kxVPImage dst{};

private:
    dsp_test::SharedBuffer y_;
    dsp_test::SharedBuffer uv_;
};

// Compares the five fields as one vector, so a mismatch prints the whole entry. An entry is a
// rectangle given by its corner and size, unlike the inclusive edges of kxVPRoi.
void ExpectEntry(const vp::StitchRoiEntry& entry, std::vector<int32_t> values, const std::string& what) {
    EXPECT_EQ((std::vector<int32_t>{entry.id, entry.x, entry.y, entry.width, entry.height}), values) << what;
}

TEST(StitchPlan, TwoSourcesSideBySideWithTheirOverlapBlended) {
    // Two 64 x 32 sources, the second at column 48; the region is the 16
    // overlapping columns. The output is 100 wide: the second copy reaches
    // past it.
    Lut overlap({{48, 0, 63, 31}});
    ASSERT_EQ(overlap.result(), 0);
    Frames frames(100, 32, KX_VP_IMAGE_FORMAT_Y);
    std::vector<kxVPImage> srcs = {Img(64, 32), Img(64, 32)};
    std::vector<kxStitchPoint> poses = {{0, 0}, {48, 0}};
    const int32_t calls = kx_vmfhl_test_sth_process_calls();
    ASSERT_EQ(vp::kxStitchCopyBlend(&frames.dst, srcs.data(), poses.data(), 2, overlap.get()), 0);
    ASSERT_EQ(kx_vmfhl_test_sth_process_calls(), calls + 1);
    kx_vmfhl_sth_run run{};
    ASSERT_EQ(kx_vmfhl_test_sth_last_process(&run), 0);
    EXPECT_EQ(run.handle, KX_VMFHL_STH_HANDLE);
    sthAttr attr;
    std::memcpy(&attr, run.attr, sizeof(attr));
    // Two copy records, one per source, plus one blend record for the LUT's single region.
    EXPECT_EQ(attr.roi_num, 3);
    EXPECT_EQ(attr.srcNum, 2);
    EXPECT_EQ(attr.alphaAddr, reinterpret_cast<uint64_t>(overlap.record()->blendLutMem.virAddr));
    // 16 columns by 32 rows of overlap, one alpha byte per pixel.
    EXPECT_EQ(attr.alphaSize, 16U * 32U);
    // The columns are id, mode, reserved0, uvEnable, src0Idx and src1Idx. The copies have mode 3
    // and name their one source twice; the blend has mode 1 and names sources 0 and 1.
    const int32_t blocks[3][6] = {{0, 3, 0, 0, 0, 0}, {1, 3, 0, 0, 1, 1}, {2, 1, 0, 0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        const vp::StitchRoiBlock& block = attr.rois[i];
        EXPECT_EQ((std::vector<int32_t>{block.id, block.mode, block.reserved0, block.uvEnable, block.src0Idx,
                                        block.src1Idx}),
                  std::vector<int32_t>(blocks[i], blocks[i] + 6))
            << i;
        for (int32_t gain : block.gains) EXPECT_EQ(gain, 256) << i;
    }
    EXPECT_EQ((std::vector<int32_t>{attr.srcs[0].width, attr.srcs[0].height, attr.srcs[0].stride,
                                    attr.srcs[0].uvStride}),
              (std::vector<int32_t>{64, 32, 64, 64}));
    EXPECT_EQ((std::vector<int32_t>{attr.och.width, attr.och.height, attr.och.stride, attr.och.uvStride}),
              (std::vector<int32_t>{100, 32, 112, 112}));
    // Entries are indexed by record id within each source and the output, so record 2 is found at
    // index 2 in both sources it blends and in the output.
    ExpectEntry(attr.srcs[0].entries[0], {0, 0, 0, 64, 32}, "copy 0 in source 0");
    ExpectEntry(attr.srcs[1].entries[1], {1, 0, 0, 64, 32}, "copy 1 in source 1");
    ExpectEntry(attr.srcs[0].entries[2], {2, 48, 0, 16, 32}, "blend in source 0");
    // The region starts at output column 48 and source 1 is placed at 48, so within that source it
    // starts at 48 - 48 = 0.
    ExpectEntry(attr.srcs[1].entries[2], {2, 0, 0, 16, 32}, "blend from column 0 of source 1");
    ExpectEntry(attr.och.entries[0], {0, 0, 0, 64, 32}, "copy 0 in the output");
    // The output ends at column 100, so 100 - 48 = 52 of the source's 64 columns remain.
    ExpectEntry(attr.och.entries[1], {1, 48, 0, 52, 32}, "copy 1 clipped to the output");
    ExpectEntry(attr.och.entries[2], {2, 48, 0, 16, 32}, "blend in the output");
    // A source that has no part in a record keeps an all-zero entry, id included.
    ExpectEntry(attr.srcs[1].entries[0], {0, 0, 0, 0, 0}, "nothing of copy 0 in source 1");
    EXPECT_EQ(run.srcY[0], srcs[0].dataVirAddr);
    // Source slots beyond the two in use are passed as null, and so are the uv planes of Y images.
    EXPECT_EQ(run.srcY[2], nullptr);
    EXPECT_EQ(run.srcUV[0], nullptr);
    EXPECT_EQ(run.dstY, frames.dst.dataVirAddr);
    EXPECT_EQ(run.dstUV, nullptr);
    EXPECT_TRUE(frames.Marked());

    // NV12: the planes of both kinds reach the unit, and the uv enable.
    Lut even({{48, 0, 63, 31}});
    // With 112 columns the second copy, 48 + 64, ends exactly at the edge and is not clipped.
    Frames nv12(112, 32, KX_VP_IMAGE_FORMAT_NV12);
    srcs = {Img(64, 32, 1), Img(64, 32, 1)};
    // Differs from the Y stride of 64, so the check below would notice if the unit were given the
    // Y stride for both planes.
    srcs[1].uvStride = 80;
    ASSERT_EQ(vp::kxStitchCopyBlend(&nv12.dst, srcs.data(), poses.data(), 2, even.get()), 0);
    ASSERT_EQ(kx_vmfhl_test_sth_last_process(&run), 0);
    std::memcpy(&attr, run.attr, sizeof(attr));
    EXPECT_EQ(attr.rois[0].uvEnable, 1);
    EXPECT_EQ(attr.srcs[1].uvStride, 80);
    EXPECT_EQ(run.srcUV[1], srcs[1].uvVirAddr);
    EXPECT_EQ(run.dstUV, nv12.dst.uvVirAddr);
    ExpectEntry(attr.och.entries[1], {1, 48, 0, 64, 32}, "copy 1 inside the output");
}

// Calls the counting step by itself. For each region it lists the sources that contain it whole
// and the region's place in each; any number of sources other than two is refused.
TEST(StitchPlan, EachRegionLiesWhollyInExactlyTwoSources) {
    const std::vector<kxVPImage> srcs = {Img(64, 32), Img(64, 32), Img(64, 32)};
    const std::vector<kxStitchPoint> side_by_side = {{0, 0}, {48, 0}, {200, 0}};
    // The third source covers columns 40 to 103 and therefore also contains the overlap 48 to 63,
    // which makes three sources for one region.
    const std::vector<kxStitchPoint> three_deep = {{0, 0}, {48, 0}, {40, 0}};
    // The edges are tested one pixel apart. Source 0 covers columns 0 to 63 and source 1 columns
    // 48 to 111: a region ending at 64 leaves source 0, one starting at 47 is outside source 1,
    // and row 32 is below both.
    struct Case {
        const char* name;
        kxVPRoi region;
        std::vector<kxStitchPoint> poses;
        int32_t sources;
        int32_t code;
        std::vector<int32_t> ids;
    } cases[] = {
        {"TouchesTheLastColumnOfTheFirst", {48, 0, 63, 31}, side_by_side, 3, 0, {0, 1}},
        {"OneColumnPastTheFirst", {48, 0, 64, 31}, side_by_side, 3, kBad, {1}},
        {"OneRowPastBoth", {48, 0, 63, 32}, side_by_side, 3, kBad, {}},
        {"BeforeTheSecond", {47, 0, 63, 31}, side_by_side, 3, kBad, {0}},
        {"InThree", {48, 0, 63, 31}, three_deep, 3, kBad, {0, 1, 2}},
        {"OneSource", {0, 0, 15, 15}, side_by_side, 1, kBad, {0}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<kxVPRoi>> rois;
        std::vector<std::vector<int32_t>> ids;
        EXPECT_EQ(vp::StitchCountSrcRoiInfo(rois, ids, srcs.data(), c.poses.data(), c.sources, &c.region, 1), c.code)
            << c.name;
        ASSERT_EQ(ids.size(), 1U) << c.name;
        // The list is filled in even when the region is refused, so it shows which sources were
        // counted.
        EXPECT_EQ(ids[0], c.ids) << c.name;
        if (c.code == 0) {
            ASSERT_EQ(rois[0].size(), 2U);
            // In source 1 the region 48 to 63 becomes 0 to 15, after subtracting the position 48.
            EXPECT_EQ(rois[0][1].left, 0) << c.name;
            EXPECT_EQ(rois[0][1].right, 15) << c.name;
        }
    }
    // The first region that fails ends the count.
    const kxVPRoi regions[3] = {{48, 0, 63, 31}, {0, 0, 3, 3}, {48, 0, 63, 31}};
    std::vector<std::vector<kxVPRoi>> rois;
    std::vector<std::vector<int32_t>> ids;
    // Region 1 lies in source 0 alone and ends the count. Region 0 keeps its two sources, and
    // region 2, though it equals region 0, has an empty list: the lists exist for all regions but
    // are filled in order.
    EXPECT_EQ(vp::StitchCountSrcRoiInfo(rois, ids, srcs.data(), side_by_side.data(), 3, regions, 3), kBad);
    EXPECT_EQ(ids[0].size(), 2U);
    EXPECT_TRUE(ids[2].empty());
}

// --- the unit ---

// A plan of copy records over the given sources, with room for extra
// records naming sources 0 and 1.
struct Plan {
    // The first records copy one source each, with mode 3 and the same index twice. The rest are
    // blends of mode 1 that swap sources 0 and 1 in turn: with two sources, record 2 names 0 and
    // 1, record 3 names 1 and 0. Asking for more records than sources needs at least two sources.
    Plan(int32_t sources, int32_t records) : srcs(static_cast<size_t>(sources), Img(64, 32)) {
        for (int32_t i = 0; i < records; ++i) {
            const int32_t s = i < sources ? i : i % 2;
            const kxVPRoi roi{0, 0, 15, 1};
            rois.push_back(StitchRoi{s, i < sources ? s : 1 - s, roi, roi, roi, i < sources ? 3 : 1});
        }
        // Set up after the loop, because push_back may move the records and leave the LUT with a
        // stale pointer. Copying a Plan would have the same effect, as the copy's LUT would still
        // point at the first object's records.
        lut = kxStitchLut{rois.data(), static_cast<uint32_t>(rois.size()), alpha.mem()};
    }
    std::vector<kxVPImage> srcs;
    std::vector<StitchRoi> rois;
    dsp_test::SharedBuffer alpha{64};
    kxStitchLut lut{};
};

TEST(StitchUnit, TwelveRecordsRunAndAnyFailureOfTheUnitIsInvalidArgument) {
    Frames frames(256, 32, KX_VP_IMAGE_FORMAT_Y);
    struct Case {
        const char* name;
        int32_t sources;
        int32_t records;
        int32_t unit_code;
        int32_t code;
        // Separates a refusal by the plan checks from a failure inside the unit, since both end in
        // the same code.
        bool unit_called;
    } cases[] = {
        {"FourSourcesTwelveRecords", 4, 12, 0, 0, true},
        {"FourSourcesThirteenRecords", 4, 13, 0, kBad, false},
        {"OneSource", 1, 1, 0, 0, true},
        {"DmaResetFailed", 2, 3, -8011, kBad, true},
        {"OtherFailure", 2, 3, -5, kBad, true},
    };
    // Thirteen records are stopped before the unit is called; with twelve or fewer the unit runs
    // and its result decides. Both of its failure codes become kBad.
    for (const Case& c : cases) {
        Plan plan(c.sources, c.records);
        kx_vmfhl_test_sth_fail_process(c.unit_code);
        // Needed because all cases share one output: the mark of a successful case would otherwise
        // make a later failure look like a success.
        frames.Clear();
        const int32_t calls = kx_vmfhl_test_sth_process_calls();
        EXPECT_EQ(vp::kxStitch(&frames.dst, plan.srcs.data(), c.sources, &plan.lut), c.code) << c.name;
        EXPECT_EQ(kx_vmfhl_test_sth_process_calls(), calls + (c.unit_called ? 1 : 0)) << c.name;
        EXPECT_EQ(frames.Marked(), c.code == 0) << c.name;
    }
    kx_vmfhl_test_sth_fail_process(0);
    EXPECT_EQ(vp::kxStitch(&frames.dst, nullptr, 1, nullptr), kBad);
    // The record has four source blocks and each plan record names two of
    // the sources given.
    Plan plan(2, 3);
    // With two sources the valid indices are 0 and 1, so 2 is the first one too high; -1 then
    // tests the other end.
    plan.rois[2].src1Idx = 2;
    const int32_t calls = kx_vmfhl_test_sth_process_calls();
    EXPECT_EQ(vp::kxStitch(&frames.dst, plan.srcs.data(), 2, &plan.lut), kBad);
    plan.rois[2].src1Idx = -1;
    EXPECT_EQ(vp::kxStitch(&frames.dst, plan.srcs.data(), 2, &plan.lut), kBad);
    plan.rois[2].src1Idx = 1;
    // The plan holds two images while the call claims five. It has to be refused by the count,
    // before a third image is read.
    EXPECT_EQ(vp::kxStitch(&frames.dst, plan.srcs.data(), 5, &plan.lut), kBad);
    // None of the refusals above may have reached the unit.
    EXPECT_EQ(kx_vmfhl_test_sth_process_calls(), calls);
    // The unit was opened once, without the dump flag.
    int32_t dump = -1;
    // The count covers the whole process, so it also shows that the runs of earlier tests did not
    // open the unit again.
    EXPECT_EQ(kx_vmfhl_test_sth_init_calls(&dump), 1);
    EXPECT_EQ(dump, 0);
}

// --- the op's relay data ---

// Images over shared buffers, as the relay wrappers need.
class SharedImage {
public:
    SharedImage(int32_t width, int32_t height) : plane_(static_cast<uint64_t>(A16(width)) * height) {
        image = Img(width, height);
        // The wrappers accept only memory known to the allocator, so the addresses Img supplies
        // would make SerializeData fail.
        image.dataVirAddr = plane_.data();
        image.dataPhyAddr = plane_.phy();
    }
    kxVPImage image{};

private:
    dsp_test::SharedBuffer plane_;
};

// Copies instead of casting the address, because fields of the relay data need not be aligned: the
// 64-bit alpha size lies at 564, which is not a multiple of 8.
template <typename V>
V At(const uint8_t* bytes, size_t offset) {
    V value;
    std::memcpy(&value, bytes + offset, sizeof(V));
    return value;
}

// The layout is packed: output image 120 bytes, source count 4, sources 2 x 120, positions 2 x 8,
// region count 4, regions 3 x 60 and the alpha memory 56, together 620. The region count's offset
// therefore depends on the number of sources.
TEST(StitchOpRelay, TwoSourcesAndThreeRegionsTake620BytesAndReadBack) {
    Lut three({{48, 0, 63, 31}, {0, 40, 9, 41}, {2, 2, 3, 3}});
    ASSERT_EQ(three.result(), 0);
    SharedImage out(112, 48), first(64, 48), second(64, 48);
    const kxVPImage srcs[2] = {first.image, second.image};
    const kxVPPoint poses[2] = {{0, 0}, {48, 0}};
    StitchOp op;
    op.Reset();
    op.InitOp(&out.image, srcs, poses, 2, three.get());
    ASSERT_EQ(op.GetSerializeDataSize(), 620U);
    dsp_test::SharedBuffer data(620);
    // Any byte the op leaves unwritten keeps the fill and would fail the comparisons below.
    std::memset(data.data(), 0xEE, 620);
    ASSERT_EQ(op.SerializeData(reinterpret_cast<uint64_t>(data.data())), 0);
    const auto* bytes = static_cast<const uint8_t*>(data.data());
    EXPECT_EQ(At<int32_t>(bytes, 4), 112);
    EXPECT_EQ(At<int32_t>(bytes, 120), 2);
    EXPECT_EQ(At<int32_t>(bytes, 124 + 4), 64);
    EXPECT_EQ(At<int32_t>(bytes, 244 + 8), 48);
    EXPECT_EQ(At<int32_t>(bytes, 364), 0);
    EXPECT_EQ(At<int32_t>(bytes, 372), 48);
    EXPECT_EQ(At<uint32_t>(bytes, 380), 3U);
    EXPECT_EQ(std::memcmp(bytes + 384, three.record()->rois, 180), 0);
    EXPECT_EQ(At<uint64_t>(bytes, 564), three.record()->blendLutMem.memSize);
    // The alpha planes of the three regions: 16 x 32, 10 x 2 and 2 x 2, 536 bytes in all.
    EXPECT_EQ(At<uint64_t>(bytes, 564), 16U * 32 + 10 * 2 + 2 * 2);

    StitchOp rebuilt;
    rebuilt.Reset();
    // A reset op has neither sources nor regions, which leaves the fixed parts: 120 + 4 + 4 + 56.
    // The full size is known only after the counts have been read.
    ASSERT_EQ(rebuilt.GetSerializeDataSize(), 184U);
    ASSERT_EQ(rebuilt.DeSerializeData(reinterpret_cast<uint64_t>(data.data()), 0), 0);
    EXPECT_EQ(rebuilt.srcImgCount, 2);
    EXPECT_EQ(rebuilt.dstImg.width, 112);
    EXPECT_EQ(rebuilt.srcImgs[1].height, 48);
    EXPECT_NE(rebuilt.srcImgs[1].dataVirAddr, nullptr);
    EXPECT_EQ(rebuilt.dstPoses[1].x, 48);
    EXPECT_EQ(rebuilt.alphaBlendLut.roiNum, 3U);
    // The regions are read where they lie in the relayed data.
    EXPECT_EQ(static_cast<const void*>(rebuilt.alphaBlendLut.rois), static_cast<const void*>(bytes + 384));
    // Reads through that pointer, so the relayed data must stay in place for as long as the
    // rebuilt op is used.
    EXPECT_EQ(rebuilt.alphaBlendLut.rois[1].ochRoi.top, 40);
    EXPECT_EQ(rebuilt.alphaBlendLut.blendLutMem.memSize, three.record()->blendLutMem.memSize);
    // The rebuilt op reports the full size again, now that it holds both counts.
    EXPECT_EQ(rebuilt.GetSerializeDataSize(), 620U);
    rebuilt.Release();
}

TEST(StitchOpRelay, APeersCountsRegionsAndAlphaMustFitWhatTheOpAndTheBufferHold) {
    Lut three({{48, 0, 63, 31}, {0, 40, 9, 41}, {2, 2, 3, 3}});
    ASSERT_EQ(three.result(), 0);
    SharedImage out(112, 48), first(64, 48), second(64, 48);
    const kxVPImage srcs[2] = {first.image, second.image};
    const kxVPPoint poses[2] = {{0, 0}, {48, 0}};
    StitchOp op;
    op.Reset();
    op.InitOp(&out.image, srcs, poses, 2, three.get());
    dsp_test::SharedBuffer written(620);
    ASSERT_EQ(op.SerializeData(reinterpret_cast<uint64_t>(written.data())), 0);
    // Overwrites one 32-bit field at a byte offset; the offsets in the table follow the packed
    // layout for two sources and three regions.
    auto put = [](uint8_t* at, size_t offset, int32_t value) { std::memcpy(at + offset, &value, 4); };
    // A region is 60 bytes with its output rectangle at 40, so 384 + 2 * 60 + 40 + 8 is the right
    // edge of region 2. Setting it from 3 to 8 makes the plane 7 x 2 = 14 bytes instead of 4, and
    // the total 546 against the 536 that exist. Setting region 1's bottom to 39, with its top at
    // 40, leaves no rows. A region count of -1 reads as 4294967295 when unsigned.
    struct Case {
        const char* name;
        std::function<void(uint8_t*)> change;
        uint64_t room;  // bytes from the data to the end of its buffer
        bool accepted;
    } cases[] = {
        {"AsWritten", [](uint8_t*) {}, 620, true},
        {"ShortByOne", [](uint8_t*) {}, 619, false},
        {"NoSource", [&](uint8_t* at) { put(at, 120, 0); }, 620, false},
        {"FiveSources", [&](uint8_t* at) { put(at, 120, 5); }, 620, false},
        {"NegativeSources", [&](uint8_t* at) { put(at, 120, -1); }, 620, false},
        // Three sources would put the region count where the regions are.
        {"ThreeSources", [&](uint8_t* at) { put(at, 120, 3); }, 620, false},
        {"AllTheRegions", [&](uint8_t* at) { put(at, 380, -1); }, 620, false},
        {"FourRegions", [&](uint8_t* at) { put(at, 380, 4); }, 620, false},
        // Region 2's alpha plane grows past the alpha memory.
        {"RegionLargerThanItsAlpha", [&](uint8_t* at) { put(at, 384 + 2 * 60 + 40 + 8, 3 + 5); }, 620, false},
        {"EmptyRegion", [&](uint8_t* at) { put(at, 384 + 60 + 40 + 12, 39); }, 620, false},
        // The output is 112 x 48: a copy may overhang it, not start outside.
        {"PositionPastTheRight", [&](uint8_t* at) { put(at, 372, 5000); }, 620, false},
        {"NegativePosition", [&](uint8_t* at) { put(at, 364, -300); }, 620, false},
        {"PositionBelow", [&](uint8_t* at) { put(at, 376, 48); }, 620, false},
        {"OverhangingPosition", [&](uint8_t* at) { put(at, 372, 100); }, 620, true},
        // A forged output geometry is refused before anything is imported.
        {"OutputStrideNegative", [&](uint8_t* at) { put(at, 12, -112); }, 620, false},
        {"OutputRowsWrap", [&](uint8_t* at) { put(at, 8, 65537); put(at, 12, 32768); }, 620, false},
    };
    constexpr uint64_t kBufferSize = 2048;
    for (const Case& c : cases) {
        dsp_test::SharedBuffer buffer(kBufferSize);
        // Places the data so that it ends exactly with its buffer: 620 bytes start at 1428, 619 at
        // 1429. Leaving spare bytes behind it would hide a missing size check.
        auto* at = static_cast<uint8_t*>(buffer.data()) + (kBufferSize - c.room);
        std::memcpy(at, written.data(), c.room);
        // Applied to the copy, so the data written once by the op stays intact for the next case.
        c.change(at);
        StitchOp rebuilt;
        rebuilt.Reset();
        const int rc = rebuilt.DeSerializeData(reinterpret_cast<uint64_t>(at), 0);
        EXPECT_EQ(rc == 0, c.accepted) << c.name << " " << rc;
        if (!c.accepted) {
            // Whatever the peer got wrong, the code is the same; a memory error here would mean
            // that the check came too late.
            EXPECT_EQ(rc, kBad) << c.name;
        }
        // Also done after a refusal, since an op may have taken over part of the data before it
        // stopped.
        rebuilt.Release();
    }
}

// --- stitches run to their end ---

TEST(StitchRun, AStitchRunsOnTheUnitAndAPlanThatCannotBeBlendedFailsItsTask) {
    Lut overlap({{48, 0, 63, 31}});
    // Lies in source 0 only, because source 1 starts at column 48. The call accepts it, and the
    // task then fails when the plan is made.
    Lut outside({{0, 0, 15, 15}});
    ASSERT_EQ(overlap.result(), 0);
    ASSERT_EQ(outside.result(), 0);
    Frames frames(112, 32, KX_VP_IMAGE_FORMAT_Y);
    const std::vector<kxVPImage> srcs = {Img(64, 32), Img(64, 32)};
    const std::vector<kxVPPoint> poses = {{0, 0}, {48, 0}};
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPStitch(&handle, &frames.dst, srcs.data(), poses.data(), 2, overlap.get()), 0);
    kxQVXSchedParam sched{};
    // Names the stitch core explicitly; it exists only because the environment configured one.
    sched.backend = KX_QVX_STITCH_CORE_0;
    ASSERT_EQ(kxQVXSubmitTask(handle, &sched), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    // Looked at after the wait, since until then the task may not have written its output.
    EXPECT_TRUE(frames.Marked());

    struct Case {
        const char* name;
        const Lut* lut;
        int32_t unit_code;
        int32_t code;
        bool unit_called;
    } cases[] = {
        {"Blended", &overlap, 0, 0, true},
        {"RegionInOneSource", &outside, 0, kBad, false},
        {"UnitFails", &overlap, -8011, kBad, true},
    };
    for (const Case& c : cases) {
        frames.Clear();
        kx_vmfhl_test_sth_fail_process(c.unit_code);
        const int32_t calls = kx_vmfhl_test_sth_process_calls();
        // Without a handle the call runs the task and gives its result.
        EXPECT_EQ(kxVPStitch(nullptr, &frames.dst, srcs.data(), poses.data(), 2, c.lut->get()), c.code) << c.name;
        // The region in one source must fail without a unit call, whereas the injected failure
        // needs one. The returned code alone cannot tell them apart.
        EXPECT_EQ(kx_vmfhl_test_sth_process_calls(), calls + (c.unit_called ? 1 : 0)) << c.name;
        EXPECT_EQ(frames.Marked(), c.code == 0) << c.name;
    }
    // The injected result belongs to the process and would make stitches in later tests fail.
    kx_vmfhl_test_sth_fail_process(0);
}

// --- a unit that does not open, the dump flag, and the messages ---

TEST(StitchUnitChild, RunTwice) {
    // Skipped in an ordinary run. The parents below start it in a process of its own, because
    // opening the unit happens once per process and its outcome cannot be tried again here.
    if (std::getenv("VP_STH_CHILD") == nullptr) GTEST_SKIP();
    Frames frames(256, 32, KX_VP_IMAGE_FORMAT_Y);
    Plan plan(2, 3);
    const int32_t expected = std::getenv(kInitFailsChild) != nullptr ? kBad : 0;
    // The second run shows that the first opening is final: a good one is reused, and a failed one
    // is not attempted again.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(vp::kxStitch(&frames.dst, plan.srcs.data(), 2, &plan.lut), expected);
    }
    // If the unit did not open, neither run may reach it.
    EXPECT_EQ(kx_vmfhl_test_sth_process_calls(), expected == 0 ? 2 : 0);
    int32_t dump = -1;
    EXPECT_EQ(kx_vmfhl_test_sth_init_calls(&dump), 1);
    // Printed for the parent, which can see the child's output but not its variables.
    std::printf("dump flag %d\n", dump);
}

TEST(StitchUnitInit, AUnitThatDidNotOpenIsNeverGivenARun) {
    // Starts this same test binary again with a filter that leaves just the child test. The first
    // variable keeps that test from skipping itself, the second makes the opening fail.
    const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=StitchUnitChild.RunTwice"},
                                             {{"VP_STH_CHILD", "1"}, {kInitFailsChild, "1"}, {"KX_VP_LOG_LEVEL", "2"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, "stitch sthInit failed"), 1) << result.output;
    // The opening is reported once, but each of the two runs reports its own failure.
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, "Failed to run stitch"), 2) << result.output;
    // Nor is it closed at exit.
    EXPECT_EQ(result.output.find("deinit"), std::string::npos) << result.output;
}

// The dump flag is handed over when the unit is opened, so it can only be tested in a fresh
// process with the variable already set.
TEST(StitchUnitInit, AnEmptyDumpVariableSetsTheDumpFlag) {
    const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=StitchUnitChild.RunTwice"},
                                             {{"VP_STH_CHILD", "1"}, {"KX_VP_DUMP_LUT", ""}, {"KX_VP_LOG_LEVEL", "2"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("dump flag 1"), std::string::npos) << result.output;
    // The unit opened once is closed at exit.
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, "stitch sthInit success"), 1) << result.output;
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, "stitch kx_videostitch_deinit success"), 1) << result.output;
}

// Makes four calls that fail at different stages: the count check, the format check, the record
// limit and the unit itself. It asserts nothing; the parent looks for the messages in the output.
TEST(StitchMessagesChild, MakeTheCalls) {
    if (std::getenv("VP_STH_MESSAGES_CHILD") == nullptr) GTEST_SKIP();
    Lut one(Regions(1));
    kxVPImage dst = Img(256, 64, 1);
    const std::vector<kxVPImage> srcs = {Img(64, 64), Img(64, 64)};
    const std::vector<kxVPPoint> poses = {{0, 0}, {48, 0}};
    // A count of 0 is refused before the formats are compared, so this call and the next give
    // different messages.
    kxVPStitch(nullptr, &dst, srcs.data(), poses.data(), 0, one.get());
    kxVPStitch(nullptr, &dst, srcs.data(), poses.data(), 2, one.get());
    Frames frames(256, 32, KX_VP_IMAGE_FORMAT_Y);
    // Four copies and nine blends make 13 records, one more than a run may have.
    Plan plan(4, 13);
    vp::kxStitch(&frames.dst, plan.srcs.data(), 4, &plan.lut);
    // A plan within the limits is needed here, or the call would end before the injected failure
    // could show.
    Plan two(2, 3);
    // Not set back, as this process ends after the test.
    kx_vmfhl_test_sth_fail_process(-8011);
    vp::kxStitch(&frames.dst, two.srcs.data(), 2, &two.lut);
}

TEST(StitchMessages, NameTheLimitsAndTheUnitsFailure) {
    const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=StitchMessagesChild.MakeTheCalls"},
                                             {{"VP_STH_MESSAGES_CHILD", "1"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // One line per call of the child, in the same order. In the second, 0 is the Y format of the
    // sources and 1 the NV12 format of the output.
    for (const char* line : {
             "srcImgCount is out of range (0, 4]",
             "srcImgs[0] imageFormat should be the same as dstImge imageFormat, but srcImgs[0] imageFormat is: 0, "
             "dstImge imageFormat is: 1",
             "roi_num : 13 out of range[0, 12]",
             "Stitch ip need use dma, but dma reset fail, please reboot linux.",
         }) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    }
}

}  // namespace
