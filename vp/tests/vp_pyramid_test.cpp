// Pyramid down: the argument rules of kxVPPyrDown on the unit (on both
// pyramid platforms) and on a DSP core, the DSP record, the pyramid op and
// its relay data, the unit's attribute record, and pyramids run on the
// unit stand-in and the simulated DSP firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx_ipcfhal_sim.h"
#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "kx_vp_pyramid.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/device_util.h"
#include "test_util.h"
#include "vp/kx_vp_task.h"
#include "vp/pyramid_op.h"
#include "vp/serialize_wrapper.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using vantor::qvx::vp::PyramidOp;
using vantor::qvx::vp::pymAttr;

// Every argument refusal in this file is compared with this one code. Two refusals have codes of
// their own: a handle already in use gives KX_QVX_ERR_TASK_HANDLE, and relay data that ends too
// early gives KX_QVX_ERR_MEM_INVALID.
constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;

// Three pyramid cores on devices 4, 6 and 9; device 9 does not open. Three
// nodes are not the two-device platform.
const std::vector<uint32_t> kDevices = {4, 6, 9};

// Process-wide setup that googletest runs once before the first test. It has to come before any
// pyramid runs, because the cores are opened on first use with whatever device list and init
// results are set at that moment.
class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        dsp_test::ConfigureDspCores();
        // The count matches the length of kDevices: core i is expected on kDevices[i], so core 0
        // uses device 4, core 1 device 6 and core 2 device 9.
        Configuration::GetInstance().SetDeviceCoreNum(PYM, 3);
        SetPymDeviceIdxForTest(kDevices);
        // Makes opening device 9 fail with -2, which leaves core 2 configured but without a
        // handle. The tests of a core that did not open depend on it.
        kx_vmfhl_test_pym_init_result(9, -2);
    }
};
// Registration happens during static initialization, ahead of the test run, so no custom main is
// needed. Googletest owns the object from here on and it must not be deleted. Child processes
// started from this same binary get the same setup.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Rounds a non-negative value up to a multiple of 16: 1000 gives 1015 / 16 = 63, then 1008, while
// 1920 stays 1920.
int32_t A16(int32_t value) { return (value + 15) / 16 * 16; }

// An image whose strides the unit accepts: 16-bit pixels for type 12.
kxVPImage UnitImage(int32_t width, int32_t height, uint8_t format = KX_VP_IMAGE_FORMAT_NV12,
                    uint8_t type = KX_VP_IMAGE_TYPE_U8C1) {
    // The stride is in bytes, so a 1920 wide image of 16-bit pixels gets 3840. Other types, type 3
    // included, count as one byte here, so a case that needs a wider stride must set it itself.
    const int32_t bytes = type == KX_VP_IMAGE_TYPE_U16C1 ? 2 : 1;
    return dsp_test::Img(width, height, format, type, A16(width) * bytes, A16(width));
}

// The levels of a source as the unit halves them (down to even) or as the
// DSP does (up).
std::vector<kxVPImage> UnitLevels(const kxVPImage& src, int levels) {
    // Each level is halved from the level before it after rounding, not from the source. 1080
    // gives 540, 270, then 135 rounded down to 134, then 67 rounded down to 66, then 33 rounded
    // down to 32.
    std::vector<kxVPImage> out;
    int32_t w = src.width;
    int32_t h = src.height;
    for (int i = 0; i < levels; ++i) {
        w = w / 2 / 2 * 2;
        h = h / 2 / 2 * 2;
        out.push_back(UnitImage(w, h, src.imageFormat, src.imageType));
    }
    return out;
}

// Rounds up at each step, so 1080 gives 540, 270, 135, 68 and 34. From the third level on, the
// heights differ from those of UnitLevels, and a list made for one way is refused by the other
// there.
std::vector<kxVPImage> DspLevels(const kxVPImage& src, int levels) {
    std::vector<kxVPImage> out;
    int32_t w = src.width;
    int32_t h = src.height;
    for (int i = 0; i < levels; ++i) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        // The UV stride is the level's width rounded up to even, so a level 65 wide gets 66. This
        // keeps an odd width from also breaking the UV stride rule and hiding the check under
        // test.
        out.push_back(dsp_test::Img(w, h, src.imageFormat, src.imageType, -1, (w + 1) / 2 * 2));
    }
    return out;
}

// The handle is an untyped pointer, so it goes back to QVXTask first and then down to VPTask; a
// direct cast to VPTask would skip any pointer adjustment between the two. Null means the task
// does not hold exactly one segment with one op.
QVXOp* OnlyOp(kxQVXTaskHandle handle) {
    auto* task = static_cast<vp::VPTask*>(static_cast<QVXTask*>(handle));
    if (task->segments_.size() != 1 || task->segments_[0].size() != 1) return nullptr;
    return task->segments_[0][0];
}

// One call and the code it must give, where 0 means accepted. The list may hold more images than
// the level count, and the extra ones must not matter. It may also hold fewer, as in the six-level
// cases with five images, so such a count has to be refused before the sixth image is read.
struct Case {
    std::string name;
    kxVPImage src;
    std::vector<kxVPImage> dsts;
    int8_t levels;
    int32_t code;
};

// Each case runs asynchronously: a refusal leaves the handle null; an
// accepted call holds one op of the way's type, on the way's backend.
void RunCases(const std::vector<Case>& cases, int8_t interpolation) {
    for (const Case& c : cases) {
        // The call takes the levels through a non-const pointer, so each case works on its own
        // copy and the shared table stays as written.
        std::vector<kxVPImage> dsts = c.dsts;
        kxVPPymParam param{c.levels, interpolation};
        // Must be null on entry, since a handle that already holds a value is refused with another
        // code. Passing its address makes the call build the task and return; nothing is submitted
        // here, so these cases test the checks and the choice of op without running a pyramid.
        kxQVXTaskHandle handle = nullptr;
        EXPECT_EQ(kxVPPyrDown(&handle, dsts.data(), &c.src, &param), c.code) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(handle, nullptr) << c.name;
            continue;
        }
        // A fatal failure returns from this helper alone: the remaining cases of the table are
        // skipped, but the calling test carries on after RunCases.
        ASSERT_NE(handle, nullptr) << c.name;
        QVXOp* op = OnlyOp(handle);
        ASSERT_NE(op, nullptr) << c.name;
        // Interpolation 1 selects the unit, whose PyramidOp has type id 71. The tables that expect
        // acceptance otherwise use 2, the DSP way, whose id 2062 is also the command number the
        // firmware receives.
        EXPECT_EQ(op->GetTypeId(), interpolation == 1 ? 71 : 2062) << c.name;
        EXPECT_EQ(op->GetSupportBackends(), (std::vector<uint8_t>{interpolation == 1 ? PYM : DSP})) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
    }
}

// Works on a copy, so the caller's image is unchanged. Nothing is recomputed: a case that changes
// the type or the width keeps the old strides, which is how a table breaks one rule at a time.
kxVPImage With(kxVPImage image, const std::function<void(kxVPImage&)>& change) {
    change(image);
    return image;
}

// The index counts from zero and is not range checked, so it must be below the size of the list.
std::vector<kxVPImage> WithLevel(std::vector<kxVPImage> levels, size_t i,
                                 const std::function<void(kxVPImage&)>& change) {
    change(levels[i]);
    return levels;
}

class PyrDownRules : public ::testing::Test {
protected:
    // Tests of this fixture replace the device list to switch platforms. It is put back even after
    // a failed assertion, because the later unit tests expect devices 4, 6 and 9 when the cores
    // are first opened.
    void TearDown() override { SetPymDeviceIdxForTest(kDevices); }
};

// --- the checks of both ways ---

TEST_F(PyrDownRules, TheFirstChecksComeBeforeTheWayIsChosen) {
    const kxVPImage src = UnitImage(256, 128);
    std::vector<kxVPImage> dsts = UnitLevels(src, 2);
    kxVPPymParam unit{2, 1};
    // The three calls leave out the levels, the source and the parameters in turn. With a null
    // handle an accepted call would run at once, so these also show that the refusal comes before
    // any work.
    EXPECT_EQ(kxVPPyrDown(nullptr, nullptr, &src, &unit), kBad);
    EXPECT_EQ(kxVPPyrDown(nullptr, dsts.data(), nullptr, &unit), kBad);
    EXPECT_EQ(kxVPPyrDown(nullptr, dsts.data(), &src, nullptr), kBad);
    // Any non-null value counts as a handle in use. This one points at a vector and not at a task,
    // so the call has to refuse it without using it as a task, and must leave the value as it was.
    kxQVXTaskHandle held = &dsts;
    EXPECT_EQ(kxVPPyrDown(&held, dsts.data(), &src, &unit), KX_QVX_ERR_TASK_HANDLE);
    EXPECT_EQ(held, static_cast<kxQVXTaskHandle>(&dsts));
    // Level 0's buffers are checked here; a later level's only inside
    // each way's loop.
    const std::vector<Case> cases = {
        {"Accepted", src, dsts, 2, 0},
        {"SourceFormat12", With(src, [](kxVPImage& i) { i.imageFormat = 12; }), dsts, 2, kBad},
        {"SourceType13", With(src, [](kxVPImage& i) { i.imageType = 13; }), dsts, 2, kBad},
        {"SourceWithoutData", With(src, [](kxVPImage& i) { i.dataVirAddr = nullptr; }), dsts, 2, kBad},
        {"SourceWithoutUvPhysical", With(src, [](kxVPImage& i) { i.uvPhyAddr = 0; }), dsts, 2, kBad},
        {"LevelZeroWithoutUv", src, WithLevel(dsts, 0, [](kxVPImage& i) { i.uvVirAddr = nullptr; }), 2, kBad},
        {"LevelOneWithoutData", src, WithLevel(dsts, 1, [](kxVPImage& i) { i.dataPhyAddr = 0; }), 2, kBad},
        {"LevelOneBeyondLevels", src, WithLevel(dsts, 1, [](kxVPImage& i) { i.dataPhyAddr = 0; }), 1, 0},
    };
    // The last two cases differ in the level count alone: level 1 without a physical address is
    // refused with two levels and accepted with one, because images past the count are not looked
    // at.
    RunCases(cases, 1);
    // Only 1 and 2 name a way. The images are valid for the unit, so the refusal can come from the
    // interpolation value alone.
    for (int8_t type : {0, 3, -1}) {
        kxVPPymParam param{2, type};
        EXPECT_EQ(kxVPPyrDown(nullptr, dsts.data(), &src, &param), kBad) << static_cast<int>(type);
    }
}

// --- the unit way ---

TEST_F(PyrDownRules, TheUnitOfTheOtherPlatformsTakesNv12OfBytesUpToFiveLevels) {
    const kxVPImage src = UnitImage(1920, 1080);
    const std::vector<kxVPImage> five = UnitLevels(src, 5);
    // Pins the rounding that the table relies on: LevelTwoRoundedUp changes 134 to 135, and the
    // short level stride of 112 is measured against a width of 120.
    ASSERT_EQ(five[2].height, 134);
    ASSERT_EQ(five[3].width, 120);
    ASSERT_EQ(five[3].height, 66);
    // Strides are chosen to break one rule each. 1904 is 119 * 16, aligned but below 1920; 4112 is
    // 257 * 16, aligned but above 4096; 1928 is wide enough but no multiple of 16. The levels
    // follow the same pattern: 112 is aligned but below 120, and 968 is above 960 but unaligned. A
    // width of 482 is even, so it fails just for not being 480.
    const std::vector<Case> cases = {
        {"FiveLevels", src, five, 5, 0},
        {"OneLevel", src, five, 1, 0},
        {"SixLevels", src, five, 6, kBad},
        {"ZeroLevels", src, five, 0, kBad},
        {"MinusOneLevels", src, five, -1, kBad},
        {"TenBit", UnitImage(1920, 1080, 10, 12), UnitLevels(UnitImage(1920, 1080, 10, 12), 2), 2, kBad},
        {"YFormat", With(src, [](kxVPImage& i) { i.imageFormat = 0; }), five, 2, kBad},
        {"Nv12Of16Bit", With(src, [](kxVPImage& i) { i.imageType = 12; }), five, 2, kBad},
        {"LevelTwoRoundedUp", src, WithLevel(five, 2, [](kxVPImage& i) { i.height = 135; }), 3, kBad},
        {"LevelOneWide", src, WithLevel(five, 1, [](kxVPImage& i) { i.width = 482; }), 2, kBad},
        {"SourceWidth62", UnitImage(62, 64), UnitLevels(UnitImage(64, 64), 1), 1, kBad},
        {"SourceHeight4098", UnitImage(64, 4098), UnitLevels(UnitImage(64, 4098), 1), 1, kBad},
        {"SourceOddWidth", UnitImage(1921, 1080), five, 1, kBad},
        {"SourceOddHeight", UnitImage(1920, 1081), five, 1, kBad},
        {"SourceStrideShort", With(src, [](kxVPImage& i) { i.stride = 1904; }), five, 1, kBad},
        {"SourceStrideAbove4096", With(src, [](kxVPImage& i) { i.stride = 4112; }), five, 1, kBad},
        {"SourceStrideUnaligned", With(src, [](kxVPImage& i) { i.stride = 1928; }), five, 1, kBad},
        {"SourceUvStrideShort", With(src, [](kxVPImage& i) { i.uvStride = 1904; }), five, 1, kBad},
        {"SourceUvStrideUnaligned", With(src, [](kxVPImage& i) { i.uvStride = 1928; }), five, 1, kBad},
        {"SourceWidthNotMultipleOf16",
         UnitImage(1000, 1080), UnitLevels(UnitImage(1000, 1080), 1), 1, 0},
        {"LevelFormatDiffers", src, WithLevel(five, 0, [](kxVPImage& i) { i.imageFormat = 0; }), 1, kBad},
        {"LevelTypeDiffers", src, WithLevel(five, 1, [](kxVPImage& i) { i.imageType = 3; }), 2, kBad},
        {"LevelStrideShort", src, WithLevel(five, 3, [](kxVPImage& i) { i.stride = 112; }), 4, kBad},
        {"LevelStrideUnaligned", src, WithLevel(five, 0, [](kxVPImage& i) { i.stride = 968; }), 1, kBad},
        {"LevelUvStrideAbove4096", src, WithLevel(five, 0, [](kxVPImage& i) { i.uvStride = 4112; }), 1, kBad},
        {"LevelUvStrideUnaligned", src, WithLevel(five, 0, [](kxVPImage& i) { i.uvStride = 968; }), 1, kBad},
        // Level 4 of 120 x 64 would be 60 x 32; of 64 x 64, 32 x 32 is the
        // smallest output.
        {"SmallestOutput", UnitImage(64, 64), UnitLevels(UnitImage(64, 64), 1), 1, 0},
        {"OutputBelow32", UnitImage(64, 64), UnitLevels(UnitImage(64, 64), 2), 2, kBad},
    };
    // Lists of no, one and three nodes must all give the same answers. The two-device rules apply
    // to exactly two nodes, not to two or more.
    for (const std::vector<uint32_t>& nodes : {std::vector<uint32_t>{}, std::vector<uint32_t>{0},
                                               std::vector<uint32_t>{0, 1, 2}}) {
        SetPymDeviceIdxForTest(nodes);
        RunCases(cases, 1);
    }
}

TEST_F(PyrDownRules, TheUnitOfTheTwoDevicePlatformTakesTenAndTwelveBitsUpToThreeLevels) {
    // Two nodes switch the checks to the other platform: the level limit falls from five to three,
    // and formats 10 and 11 with 16-bit pixels become acceptable next to NV12 of bytes.
    SetPymDeviceIdxForTest({0, 1});
    const kxVPImage nv12 = UnitImage(1920, 1080);
    const kxVPImage ten = UnitImage(1920, 1080, 10, 12);
    const kxVPImage twelve = UnitImage(1920, 1080, 11, 12);
    ASSERT_EQ(ten.stride, 3840);
    // The stride rules of the byte formats are doubled here. 3856 is 3840 + 16, a multiple of 16
    // but not of 32, so it is refused; 8192 is 2 * 4096 and still accepted; 8224 is 257 * 32,
    // aligned but past the limit. For the level 480 wide, 976 exceeds the 960 bytes needed but is
    // no multiple of 32.
    const std::vector<Case> cases = {
        {"Nv12ThreeLevels", nv12, UnitLevels(nv12, 3), 3, 0},
        {"Nv12FourLevels", nv12, UnitLevels(nv12, 4), 4, kBad},
        {"TenBit", ten, UnitLevels(ten, 3), 3, 0},
        {"TwelveBit", twelve, UnitLevels(twelve, 2), 2, 0},
        {"TenBitOfBytes", With(ten, [](kxVPImage& i) { i.imageType = 0; }), UnitLevels(ten, 1), 1, kBad},
        {"TwelveBitOfType3", With(twelve, [](kxVPImage& i) { i.imageType = 3; }), UnitLevels(twelve, 1), 1, kBad},
        {"YFormat", UnitImage(1920, 1080, 0), UnitLevels(UnitImage(1920, 1080, 0), 1), 1, kBad},
        // Two bytes a pixel: the stride holds 16 pixels' alignment, up to
        // 8192 bytes.
        {"TenBitStrideOfBytes", With(ten, [](kxVPImage& i) { i.stride = 1920; }), UnitLevels(ten, 1), 1, kBad},
        {"TenBitStrideUnaligned", With(ten, [](kxVPImage& i) { i.stride = 3856; }), UnitLevels(ten, 1), 1, kBad},
        {"TenBitStride8192", With(ten, [](kxVPImage& i) { i.stride = 8192; }), UnitLevels(ten, 1), 1, 0},
        {"TenBitStride8224", With(ten, [](kxVPImage& i) { i.stride = 8224; }), UnitLevels(ten, 1), 1, kBad},
        {"TenBitLevelStrideUnaligned", ten, WithLevel(UnitLevels(ten, 2), 1, [](kxVPImage& i) { i.stride = 976; }),
         2, kBad},
        {"TenBitLevelOfTwelve", ten, UnitLevels(twelve, 1), 1, kBad},
    };
    RunCases(cases, 1);
}

// --- the DSP way ---

TEST_F(PyrDownRules, TheDspHalvesRoundingUpForYAndEvenNv12) {
    const kxVPImage y = dsp_test::Img(1920, 1080);
    const std::vector<kxVPImage> five = DspLevels(y, 5);
    // The heights 135 and 68 are where this way parts from the unit, which has 134 and 66 for the
    // same source.
    ASSERT_EQ(five[2].height, 135);
    ASSERT_EQ(five[3].height, 68);
    const kxVPImage nv12 = dsp_test::Img(1920, 1080, 1);
    // LevelHeightRoundedDown offers the unit's 134 where 135 is due. LevelOfType3 also widens the
    // stride to 1920, two bytes for each of 960 pixels, so that the stride check passes and the
    // type itself is what gets refused. LevelWithoutData breaks the last of five levels to show
    // that the checks reach it. 64 x 32 may be halved once, to 32 x 16, but not again to 16 x 8.
    const std::vector<Case> cases = {
        {"YFiveLevels", y, five, 5, 0},
        {"YSixLevels", y, five, 6, kBad},
        {"YZeroLevels", y, five, 0, kBad},
        {"YMinusOneLevels", y, five, -1, kBad},
        {"Nv12TwoLevels", nv12, DspLevels(nv12, 2), 2, 0},
        // 270 halves to 135: odd, which NV12 cannot have.
        {"Nv12ThreeLevels", nv12, DspLevels(nv12, 3), 3, kBad},
        {"TenBitSource", dsp_test::Img(1920, 1080, 10, 12), DspLevels(dsp_test::Img(1920, 1080, 10, 12), 1), 1, kBad},
        {"SourceOf16Bit", With(y, [](kxVPImage& i) { i.imageType = 3; }), five, 1, kBad},
        {"SourceWidth63", dsp_test::Img(63, 64), DspLevels(dsp_test::Img(63, 64), 1), 1, kBad},
        {"SourceHeight2161", dsp_test::Img(64, 2161), DspLevels(dsp_test::Img(64, 2161), 1), 1, kBad},
        {"SourceHeight31", dsp_test::Img(64, 31), DspLevels(dsp_test::Img(64, 31), 1), 1, kBad},
        {"Nv12OddSourceWidth", dsp_test::Img(127, 64, 1, 0, 127, 128), DspLevels(dsp_test::Img(127, 64, 1), 1), 1,
         kBad},
        {"OddYSource", dsp_test::Img(129, 65), DspLevels(dsp_test::Img(129, 65), 1), 1, 0},
        {"SourceStrideShort", With(y, [](kxVPImage& i) { i.stride = 1919; }), five, 1, kBad},
        {"SourceStrideAbove4096", With(y, [](kxVPImage& i) { i.stride = 4097; }), five, 1, kBad},
        {"Nv12UvStrideOdd", With(nv12, [](kxVPImage& i) { i.uvStride = 1921; }), DspLevels(nv12, 1), 1, kBad},
        {"LevelHeightRoundedDown", y, WithLevel(five, 2, [](kxVPImage& i) { i.height = 134; }), 3, kBad},
        {"LevelFormatDiffers", y, WithLevel(five, 0, [](kxVPImage& i) { i.imageFormat = 1; }), 1, kBad},
        {"LevelOfType12", y, WithLevel(five, 0, [](kxVPImage& i) { i.imageType = 12; }), 1, kBad},
        {"LevelOfType3", y, WithLevel(five, 0, [](kxVPImage& i) { i.imageType = 3; i.stride = 1920; }), 1, kBad},
        {"LevelWithoutData", y, WithLevel(five, 4, [](kxVPImage& i) { i.dataVirAddr = nullptr; }), 5, kBad},
        {"LevelStrideShort", y, WithLevel(five, 1, [](kxVPImage& i) { i.stride = 479; }), 2, kBad},
        {"SmallestLevel", dsp_test::Img(64, 32), DspLevels(dsp_test::Img(64, 32), 1), 1, 0},
        {"LevelBelow16High", dsp_test::Img(64, 32), DspLevels(dsp_test::Img(64, 32), 2), 2, kBad},
    };
    RunCases(cases, 2);
}

// The record is 56 bytes for the source, then five slots of 56 bytes for the levels, which ends at
// 336, then the level count and the interpolation type. The offsets are written out as numbers
// because the receiving side reads this layout, so a changed struct must fail here.
TEST(PyrDownRecord, TheDspRecordHoldsTheImagesAndBothParameterBytes) {
    const kxVPImage src = dsp_test::Img(1920, 1080);
    std::vector<kxVPImage> dsts = DspLevels(src, 3);
    kxVPPymParam param{3, 2};
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPPyrDown(&handle, dsts.data(), &src, &param), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(dsp_test::SameImage(record, 56 + 56 * i, dsts[i])) << i;
    // Entries past the levels are left zero.
    const std::vector<uint8_t> zero(112, 0);
    // With three levels the slots 3 and 4 are unused: they start at 56 + 3 * 56 = 224 and take 2 *
    // 56 = 112 bytes, up to the level count at 336.
    EXPECT_EQ(std::memcmp(record + 56 + 3 * 56, zero.data(), zero.size()), 0);
    EXPECT_EQ(record[336], 3);
    EXPECT_EQ(record[337], 2);
    auto* task = static_cast<vp::VPTask*>(static_cast<QVXTask*>(handle));
    // The DSP cores' bits only, and the PYM cores' bits only.
    constexpr uint64_t kDspBits = 0xFF00ULL;
    // Bits 35 to 40, as the DSP mask above covers bits 8 to 15. And-ing with the complement of a
    // mask must give zero, which proves that the task offers no backend of another kind.
    constexpr uint64_t kPymBits = 0x1F800000000ULL;
    EXPECT_NE(task->GetSupportBackend() & KX_QVX_DSP_CORE_0, 0U);
    EXPECT_EQ(task->GetSupportBackend() & ~kDspBits, 0U);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);

    const kxVPImage nv12 = UnitImage(256, 128);
    dsts = UnitLevels(nv12, 2);
    kxVPPymParam unit{2, 1};
    // Releasing takes the handle by value, so the variable still holds the old task. Without this
    // reset the next call would be refused as a handle in use.
    handle = nullptr;
    ASSERT_EQ(kxVPPyrDown(&handle, dsts.data(), &nv12, &unit), 0);
    task = static_cast<vp::VPTask*>(static_cast<QVXTask*>(handle));
    EXPECT_NE(task->GetSupportBackend() & KX_QVX_PYM_CORE_0, 0U);
    EXPECT_EQ(task->GetSupportBackend() & ~kPymBits, 0U);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

// --- the pyramid op ---

TEST(PyramidOpTest, InitOpCopiesTheLevelsItIsGiven) {
    const kxVPImage src = UnitImage(256, 128);
    std::vector<kxVPImage> dsts = UnitLevels(src, 5);
    // InitOp does no checking of its own: zero levels are taken as they are, and the fourth and
    // fifth levels here, 16 x 8 and 8 x 4, are smaller than kxVPPyrDown would accept.
    for (int8_t levels : {0, 2, 5}) {
        PyramidOp op;
        op.Reset();
        kxVPPymParam param{levels, 1};
        op.InitOp(dsts.data(), &src, &param);
        EXPECT_EQ(op.pymParam.levels, levels);
        EXPECT_EQ(op.srcImage.width, 256);
        for (int i = 0; i < 5; ++i) {
            // Slots at or past the level count keep the zero width that Reset gave them, though
            // the caller's list has five filled images.
            EXPECT_EQ(op.dstImages[i].width, i < levels ? dsts[static_cast<size_t>(i)].width : 0)
                << static_cast<int>(levels) << " " << i;
        }
    }
    PyramidOp op;
    EXPECT_EQ(op.GetTypeId(), 71);
    EXPECT_STREQ(op.GetType(), "PyramidOp");
    EXPECT_EQ(op.CheckBackend(PYM), 100);
    EXPECT_EQ(op.CheckBackend(DSP), -1);
    EXPECT_EQ(op.GetSupportBackends(), (std::vector<uint8_t>{PYM}));
    // The size is for the largest case whatever the level count: 2 parameter bytes and six image
    // wrappers of 120 bytes, 2 + 6 * 120 = 722.
    EXPECT_EQ(op.GetSerializeDataSize(), 722U);
}

// Images over shared buffers, as the relay wrappers need.
class SharedImages {
public:
    // Halves like UnitLevels, so the images pass the unit's checks. Unlike those of UnitLevels,
    // each plane here has its own shared buffer, which lets a pyramid really run on them.
    SharedImages(int32_t width, int32_t height, int levels) {
        src = Make(width, height);
        for (int i = 0; i < levels; ++i) {
            width = width / 2 / 2 * 2;
            height = height / 2 / 2 * 2;
            dsts.push_back(Make(width, height));
        }
    }
    kxVPImage src{};
    std::vector<kxVPImage> dsts;

    bool Marked(size_t level) const {
        return *static_cast<const uint8_t*>(dsts[level].dataVirAddr) == KX_VMFHL_DST_MARK &&
               *static_cast<const uint8_t*>(dsts[level].uvVirAddr) == KX_VMFHL_DST_MARK;
    }
    // Must be called between runs on the same images; otherwise a mark left by an earlier run
    // would pass for output of the next one.
    void Clear() {
        for (const kxVPImage& d : dsts) {
            *static_cast<uint8_t*>(d.dataVirAddr) = 0;
            *static_cast<uint8_t*>(d.uvVirAddr) = 0;
        }
    }

private:
    kxVPImage Make(int32_t width, int32_t height) {
        kxVPImage image = UnitImage(width, height);
        // The Y plane takes stride * height bytes and the UV plane half as many rows: 256 x 128
        // needs 32768 and 16384 bytes.
        planes_.push_back(std::make_unique<dsp_test::SharedBuffer>(static_cast<uint64_t>(image.stride) * height));
        image.dataVirAddr = planes_.back()->data();
        image.dataPhyAddr = planes_.back()->phy();
        planes_.push_back(std::make_unique<dsp_test::SharedBuffer>(static_cast<uint64_t>(image.uvStride) * height / 2));
        image.uvVirAddr = planes_.back()->data();
        image.uvPhyAddr = planes_.back()->phy();
        Clear(image);
        return image;
    }
    static void Clear(const kxVPImage& image) {
        *static_cast<uint8_t*>(image.dataVirAddr) = 0;
        *static_cast<uint8_t*>(image.uvVirAddr) = 0;
    }
    // Owns the memory behind the images, which hold plain addresses, so this object must outlive
    // every task that uses them. The vector stores pointers so that growing it does not move the
    // buffers.
    std::vector<std::unique_ptr<dsp_test::SharedBuffer>> planes_;
};

// Copies the bytes instead of casting the pointer, since fields in the relay data can sit at
// unaligned offsets such as 2 + 4 = 6. There is no bounds check, and V must be trivially copyable.
template <typename V>
V At(const uint8_t* bytes, size_t offset) {
    V value;
    std::memcpy(&value, bytes + offset, sizeof(V));
    return value;
}

TEST(PyramidOpTest, TheRelayDataOfTwoLevelsFills362BytesAndReadsBack) {
    SharedImages images(256, 128, 2);
    PyramidOp op;
    op.Reset();
    kxVPPymParam param{2, 1};
    op.InitOp(images.dsts.data(), &images.src, &param);
    dsp_test::SharedBuffer data(722);
    // A fill other than zero makes writes visible: a byte that still reads 0xEE afterwards was
    // left alone, while zeros written past the used part would show.
    std::memset(data.data(), 0xEE, 722);
    ASSERT_EQ(op.SerializeData(reinterpret_cast<uint64_t>(data.data())), 0);
    const auto* bytes = static_cast<const uint8_t*>(data.data());
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[1], 1);
    const int32_t widths[3] = {256, 128, 64};
    for (int i = 0; i < 3; ++i) {
        // Wrapper 0 is the source and wrapper i is level i - 1. They start at 2, 122 and 242, so
        // the last one ends at 362, where the untouched part begins.
        const size_t at = 2 + 120 * static_cast<size_t>(i);
        EXPECT_EQ(bytes[at], KX_VP_IMAGE_FORMAT_NV12) << i;
        EXPECT_EQ(At<int32_t>(bytes, at + 4), widths[i]) << i;
    }
    for (size_t at = 362; at < 722; ++at) ASSERT_EQ(bytes[at], 0xEE) << at;

    PyramidOp rebuilt;
    rebuilt.Reset();
    ASSERT_EQ(rebuilt.DeSerializeData(reinterpret_cast<uint64_t>(data.data()), 0), 0);
    EXPECT_EQ(rebuilt.pymParam.levels, 2);
    EXPECT_EQ(rebuilt.srcImage.width, 256);
    EXPECT_EQ(rebuilt.dstImages[1].height, 32);
    EXPECT_EQ(rebuilt.dstImages[1].uvStride, 64);
    EXPECT_NE(rebuilt.dstImages[1].uvVirAddr, nullptr);
    // The data holds two levels, so the third slot must stay as Reset left it and not pick up the
    // 0xEE bytes that follow.
    EXPECT_EQ(rebuilt.dstImages[2].width, 0);
    rebuilt.Release();
}

TEST(PyramidOpTest, APeersLevelsMustBeOneToFiveAndItsDataComplete) {
    SharedImages images(256, 128, 2);
    PyramidOp op;
    op.Reset();
    kxVPPymParam param{2, 1};
    op.InitOp(images.dsts.data(), &images.src, &param);
    dsp_test::SharedBuffer written(722);
    // Valid data for two levels is the starting point of every case. Each case then changes the
    // level byte, the room behind the data, or both.
    ASSERT_EQ(op.SerializeData(reinterpret_cast<uint64_t>(written.data())), 0);
    struct Case {
        const char* name;
        int8_t levels;
        uint64_t room;  // bytes from the data to the end of its buffer
        int32_t code;
    } cases[] = {
        {"TwoLevels", 2, 362, 0},
        {"ZeroLevels", 0, 722, kBad},
        {"MinusOne", -1, 722, kBad},
        {"SixLevels", 6, 722, kBad},
        {"Levels127", 127, 722, kBad},
        // Three levels need four wrappers; the buffer ends after three.
        {"ThreeLevelsShort", 3, 362, KX_QVX_ERR_MEM_INVALID},
        {"TwoLevelsShortByOne", 2, 361, KX_QVX_ERR_MEM_INVALID},
    };
    constexpr uint64_t kBufferSize = 1024;
    for (const Case& c : cases) {
        dsp_test::SharedBuffer buffer(kBufferSize);
        // Puts the data flush against the end of the buffer, so exactly room bytes remain: 362
        // starts at offset 662 and just fits two levels, 2 + 3 * 120. With 361 the last wrapper is
        // one byte short, and three levels would need 2 + 4 * 120 = 482.
        auto* at = static_cast<uint8_t*>(buffer.data()) + (kBufferSize - c.room);
        std::memcpy(at, written.data(), c.room);
        // Has to follow the copy, which would otherwise put the valid count of 2 back.
        at[0] = static_cast<uint8_t>(c.levels);
        PyramidOp rebuilt;
        rebuilt.Reset();
        EXPECT_EQ(rebuilt.DeSerializeData(reinterpret_cast<uint64_t>(at), 0), c.code) << c.name;
        if (c.code != 0) {
            // A refused count must not stay in the op, where later code could use it as a loop
            // bound over the five level slots.
            EXPECT_EQ(rebuilt.pymParam.levels, 0) << c.name;
        }
        rebuilt.Release();
    }
}

// --- the unit's record and its cores ---

TEST(PymUnit, TheAttributeRecordOfThreeLevels) {
    // The format decides one byte of the record. Format 1 is tried with byte pixels and the other
    // two with 16-bit pixels, so the source stride at offset 8 is 1920 in the first case and 3840
    // in the others, while the word at offset 12 stays 1920.
    struct Case {
        uint8_t format;
        uint8_t bit_width_byte;
    } cases[] = {{1, 5}, {10, 21}, {11, 37}};
    for (const Case& c : cases) {
        const uint8_t type = c.format == 1 ? 0 : 12;
        const kxVPImage src = UnitImage(1920, 1080, c.format, type);
        std::vector<kxVPImage> dsts = UnitLevels(src, 3);
        pymAttr attr;
        // The checks below compare whole ranges with zero, so the record has to start out cleared
        // for unused entries to be predictable.
        std::memset(&attr, 0, sizeof(attr));
        ASSERT_EQ(vp::kxPymInitAttr(&attr, &src, dsts.data(), 3), 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&attr);
        EXPECT_EQ(At<int32_t>(bytes, 0), 1920);
        EXPECT_EQ(At<int32_t>(bytes, 4), 1080);
        EXPECT_EQ(At<int32_t>(bytes, 8), src.stride);
        EXPECT_EQ(At<int32_t>(bytes, 12), 1920);
        EXPECT_EQ(bytes[16], c.bit_width_byte) << static_cast<int>(c.format);
        // One bit for each level from bit 0 up: three levels give 1 + 2 + 4 = 7, and a run with
        // two levels gives 3.
        EXPECT_EQ(bytes[17], 7);
        EXPECT_EQ(bytes[18], 0);
        const uint8_t sel[6] = {1, 1, 1, 0, 0, 0};
        const uint8_t layer[6] = {0, 1, 2, 0, 0, 0};
        EXPECT_EQ(std::memcmp(bytes + 19, sel, 6), 0);
        EXPECT_EQ(std::memcmp(bytes + 25, layer, 6), 0);
        for (size_t i = 0; i < 3; ++i) {
            const size_t region = 32 + 52 * i;
            // A level's region is 13 words, 52 bytes. The UV stride comes before the Y stride, and
            // the level's width and height appear twice, at words 2 and 3 and again at 9 and 10;
            // swapping any of these would fail the comparison.
            const int32_t words[13] = {0, 0, dsts[i].width, dsts[i].height, dsts[i].uvStride, dsts[i].stride, 0, 0, 0,
                                       dsts[i].width, dsts[i].height, 0, 0};
            EXPECT_EQ(std::memcmp(bytes + region, words, sizeof(words)), 0) << i;
        }
        const std::vector<uint8_t> zero(3 * 52, 0);
        EXPECT_EQ(std::memcmp(bytes + 32 + 3 * 52, zero.data(), zero.size()), 0);
    }
    // The record has six levels' room.
    pymAttr attr{};
    const kxVPImage src = UnitImage(1920, 1080);
    std::vector<kxVPImage> dsts = UnitLevels(src, 5);
    // Seven is past both the record's room and the five images supplied, so it must be refused
    // before any level is read. The next check shows that no level was enabled on the way out.
    EXPECT_EQ(vp::kxPymInitAttr(&attr, &src, dsts.data(), 7), kBad);
    EXPECT_EQ(attr.dsRoiEn, 0);
}

TEST(PymUnit, EachCoreRunsOnItsDevicesHandleAndOnlyAnOpenHandleReachesTheUnit) {
    SharedImages images(256, 128, 2);
    kxVPPymParam param{2, 1};
    // Calls the unit directly with a core index, without a task or the scheduler. No earlier test
    // in this file submits a pyramid, so this is the first use that the device checks below look
    // at.
    ASSERT_EQ(vp::kxPyramid(images.dsts.data(), &images.src, &param, 0), 0);
    // Every configured core was opened on first use, in order.
    int32_t devices[8] = {};
    // The result counts attempts, so the failed device 9 is included. It failing must not keep the
    // cores before it from working.
    ASSERT_EQ(kx_vmfhl_test_pym_init_devices(devices, 8), 3);
    EXPECT_EQ(devices[0], 4);
    EXPECT_EQ(devices[1], 6);
    EXPECT_EQ(devices[2], 9);
    kx_vmfhl_pym_run run{};
    ASSERT_EQ(kx_vmfhl_test_pym_last_process(&run), 0);
    EXPECT_EQ(run.handle, KX_VMFHL_PYM_HANDLE_BASE + 4);
    EXPECT_EQ(run.srcY, images.src.dataVirAddr);
    EXPECT_EQ(run.srcUV, images.src.uvVirAddr);
    // The unit takes six output slots, one more than the five levels allowed. Slots past the level
    // count must be null so that the unit has nowhere to write.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(run.dstY[i], i < 2 ? images.dsts[static_cast<size_t>(i)].dataVirAddr : nullptr) << i;
        EXPECT_EQ(run.dstUV[i], i < 2 ? images.dsts[static_cast<size_t>(i)].uvVirAddr : nullptr) << i;
    }
    EXPECT_EQ(run.attr[17], 3);
    EXPECT_TRUE(images.Marked(0) && images.Marked(1));

    struct Case {
        const char* name;
        int32_t core;
        int32_t unit_code;
        int32_t code;
        int64_t handle;  // the handle the unit got, 0 when it was not called
    } cases[] = {
        {"SecondCore", 1, 0, 0, KX_VMFHL_PYM_HANDLE_BASE + 6},
        {"UnitFails", 0, -8011, -8011, KX_VMFHL_PYM_HANDLE_BASE + 4},
        {"CoreThatDidNotOpen", 2, 0, -1, 0},
        {"NoCore", -1, 0, -1, 0},
        {"CoreBeyondTheConfiguration", 3, 0, -1, 0},
    };
    for (const Case& c : cases) {
        images.Clear();
        kx_vmfhl_test_pym_fail_process(c.unit_code);
        // The counter runs for the whole process, so the check is on the difference. A core index
        // that is negative, too large or not opened must leave it unchanged, which means the
        // refusal came before the unit was called.
        const int32_t calls = kx_vmfhl_test_pym_process_calls();
        EXPECT_EQ(vp::kxPyramid(images.dsts.data(), &images.src, &param, c.core), c.code) << c.name;
        EXPECT_EQ(kx_vmfhl_test_pym_process_calls(), calls + (c.handle != 0 ? 1 : 0)) << c.name;
        if (c.handle != 0) {
            ASSERT_EQ(kx_vmfhl_test_pym_last_process(&run), 0);
            EXPECT_EQ(run.handle, c.handle) << c.name;
        }
        // A successful run leaves marks; a failing unit or a refused core leaves the cleared bytes
        // as they were.
        EXPECT_EQ(images.Marked(0), c.code == 0) << c.name;
    }
    // The forced result stays set across tests, so it is cleared here or later pyramids would fail
    // too.
    kx_vmfhl_test_pym_fail_process(0);
}

// --- pyramids run to their end ---

TEST(PyrDownRun, TheUnitWayRunsOnTheChosenCoreAndTheDspWayOnTheFirmware) {
    SharedImages images(256, 128, 2);
    kxVPPymParam unit{2, 1};
    struct Case {
        const char* name;
        uint64_t backend;
        int64_t handle;
        int32_t code;
    } cases[] = {
        {"Core0", KX_QVX_PYM_CORE_0, KX_VMFHL_PYM_HANDLE_BASE + 4, 0},
        {"Core1", KX_QVX_PYM_CORE_1, KX_VMFHL_PYM_HANDLE_BASE + 6, 0},
        // Its device did not open: the task fails (the op's -1 reaches the
        // caller as the platform's unknown error), the unit is not called.
        {"Core2", KX_QVX_PYM_CORE_2, 0, KX_QVX_ERR_UNKNOWN},
    };
    for (const Case& c : cases) {
        images.Clear();
        const int32_t calls = kx_vmfhl_test_pym_process_calls();
        kxQVXTaskHandle handle = nullptr;
        // Building the task succeeds even in the Core2 case: the arguments are fine, and the
        // missing device shows up only when the task runs, as the result of the wait.
        ASSERT_EQ(kxVPPyrDown(&handle, images.dsts.data(), &images.src, &unit), 0) << c.name;
        kxQVXSchedParam sched{};
        // Pins the task to a single core, so the handle that reaches the unit tells which core ran
        // it.
        sched.backend = c.backend;
        ASSERT_EQ(kxQVXSubmitTask(handle, &sched), 0) << c.name;
        EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), c.code) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
        EXPECT_EQ(kx_vmfhl_test_pym_process_calls(), calls + (c.handle != 0 ? 1 : 0)) << c.name;
        if (c.handle != 0) {
            kx_vmfhl_pym_run run{};
            ASSERT_EQ(kx_vmfhl_test_pym_last_process(&run), 0);
            EXPECT_EQ(run.handle, c.handle) << c.name;
            EXPECT_TRUE(images.Marked(0) && images.Marked(1)) << c.name;
        }
    }
    // Without a handle the call runs the task and gives its result.
    images.Clear();
    EXPECT_EQ(kxVPPyrDown(nullptr, images.dsts.data(), &images.src, &unit), 0);
    EXPECT_TRUE(images.Marked(1));
    // The unit's own code comes back to the caller unchanged, unlike the -1 of a core that did not
    // open, which turns into the unknown error above.
    kx_vmfhl_test_pym_fail_process(-8011);
    EXPECT_EQ(kxVPPyrDown(nullptr, images.dsts.data(), &images.src, &unit), -8011);
    kx_vmfhl_test_pym_fail_process(0);

    // Y images have one plane, so width * height bytes each are enough: 32768 for the source, 8192
    // and 2048 for the levels.
    dsp_test::SharedBuffer y(256 * 128), level0(128 * 64), level1(64 * 32);
    kxVPImage src = dsp_test::Img(256, 128);
    src.dataVirAddr = y.data();
    src.dataPhyAddr = y.phy();
    std::vector<kxVPImage> dsts = {dsp_test::Img(128, 64), dsp_test::Img(64, 32)};
    dsts[0].dataVirAddr = level0.data();
    dsts[0].dataPhyAddr = level0.phy();
    dsts[1].dataVirAddr = level1.data();
    dsts[1].dataPhyAddr = level1.phy();
    kxVPPymParam dsp{2, 2};
    // The count before the call is also the index of the next request, which is how GetRequest
    // finds it below. The pyramid counter is kept as well, to show that interpolation 2 does not
    // touch the unit.
    const int32_t requests = kx_ipcfhal_sim_request_count();
    const int32_t pym_calls = kx_vmfhl_test_pym_process_calls();
    EXPECT_EQ(kxVPPyrDown(nullptr, dsts.data(), &src, &dsp), 0);
    ASSERT_EQ(kx_ipcfhal_sim_request_count(), requests + 1);
    EXPECT_EQ(kx_vmfhl_test_pym_process_calls(), pym_calls);
    dsp_test::SentRequest sent;
    ASSERT_TRUE(dsp_test::GetRequest(requests, &sent));
    EXPECT_EQ(sent.command, 2062);
    // The record sent is 344 bytes: 336 for the six images, then the tail that starts with the
    // level count and the interpolation type.
    EXPECT_EQ(sent.spec_size, 344U);
}

// --- what the refusals and the runs log ---

TEST(PyrDownMessagesChild, MakeTheCalls) {
    // Does its work only when the parent test sets the variable. The return values are ignored on
    // purpose, since the parent judges the calls by the log. Their order matters, as the device
    // list and the levels are changed between them.
    if (std::getenv("VP_PYM_MESSAGES_CHILD") == nullptr) GTEST_SKIP();
    const kxVPImage nv12 = UnitImage(1920, 1080);
    std::vector<kxVPImage> levels = UnitLevels(nv12, 4);
    // With two nodes the limit is three levels, so asking for four produces the message that names
    // 3 as the limit.
    SetPymDeviceIdxForTest({0, 1});
    kxVPPymParam four{4, 1};
    kxVPPyrDown(nullptr, levels.data(), &nv12, &four);
    SetPymDeviceIdxForTest({0});
    const kxVPImage ten = UnitImage(1920, 1080, 10, 12);
    // Breaks two rules at once, the format and the level count. The parent expects the format
    // message and no message about -1, which fixes the order of the checks.
    kxVPPymParam bad_levels{-1, 1};
    kxVPPyrDown(nullptr, levels.data(), &ten, &bad_levels);
    kxVPImage no_data = With(nv12, [](kxVPImage& i) { i.dataVirAddr = nullptr; });
    // The interpolation type is wrong too, but the missing data has to be reported first.
    kxVPPymParam type3{2, 3};
    kxVPPyrDown(nullptr, levels.data(), &no_data, &type3);
    // 134 is due for this level, as 270 halves to 135 and is rounded down to even. The list is
    // changed in place, so this call must stay after those that use it intact.
    levels[2].height = 135;
    kxVPPymParam three{3, 1};
    kxVPPyrDown(nullptr, levels.data(), &nv12, &three);
    const kxVPImage y = dsp_test::Img(1920, 1080);
    std::vector<kxVPImage> dsp_levels = DspLevels(y, 1);
    // Type 3 takes two bytes a pixel, so 960 pixels need a stride of 1920, while the level keeps
    // 960. The stride message therefore comes before the one about differing types.
    dsp_levels[0].imageType = 3;
    kxVPPymParam dsp{1, 2};
    kxVPPyrDown(nullptr, dsp_levels.data(), &y, &dsp);
    SetPymDeviceIdxForTest(kDevices);
    SharedImages images(256, 128, 1);
    kxVPPymParam one{1, 1};
    // Core 7 is outside the three configured. All the calls before it are refused on their
    // arguments, so this is the one that gets the cores opened, and without it there would be none
    // to close at exit.
    vp::kxPyramid(images.dsts.data(), &images.src, &one, 7);
}

TEST(PyrDownMessages, NameTheLimitsAndTheFirstFailingCheck) {
    // A separate process is needed because the closing messages are written at exit, after the
    // tests have ended, and because its device list and log level must not affect this process.
    const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=PyrDownMessagesChild.MakeTheCalls"},
                                             {{"VP_PYM_MESSAGES_CHILD", "1"}, {"KX_VP_LOG_LEVEL", "2"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    for (const char* line : {
             "The value of levels should be between 1 and 3, but got: 4",
             "The current computing platform only support KX_VP_IMAGE_FORMAT_NV12 format on pym.",
             "srcImg dataVirAddr is nullptr",
             "level 2 output image height should be 134, but got: 135",
             // Two bytes a pixel for type 3: the stride is measured in them
             // before the types are compared.
             "dstImg stride(in bytes) out of range: [byte_per_pixel*width, byte_per_pixel*4096], but got "
             "byte_per_pixel(number of bytes for one pixel): 2, width: 960, stride (in bytes): 960",
         }) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    }
    // These three messages belong to the second rule broken in a call. Finding one would mean that
    // the checks ran in another order or went on after the first failure.
    EXPECT_EQ(result.output.find("pyramid interpolation type only supports"), std::string::npos);
    EXPECT_EQ(result.output.find("srcImg imageType should be the same as dstImg imageType"), std::string::npos);
    EXPECT_EQ(result.output.find("The value of levels should be between 1 and 5, but got: -1"), std::string::npos);
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, "Invalid pym backend."), 2) << result.output;
    // At exit the cores that opened are closed; the one that did not is
    // not the unit's to close.
    EXPECT_NE(result.output.find("pyramid core 0 deinit success."), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("pyramid core 1 deinit success."), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("pyramid core 2 deinit"), std::string::npos) << result.output;
}

}  // namespace
