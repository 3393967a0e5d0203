// Resize, ROI resize and threshold: their argument rules and codes, and the
// records they write for the DSP.
#include <gtest/gtest.h>

#include <cmath>

#include "dspop/dsp_op_table.h"
#include "vp/vp_util.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::CallCase;
using dsp_test::Img;
using dsp_test::With;

class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registration happens while this object is initialised, before any test runs, and GoogleTest
// takes ownership of the environment. The pointer itself is never read, so removing the variable
// as unused would also remove the core configuration.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;

// Packs one call and its expected code into a CallCase. The lambda captures the images by value
// and passes the addresses of its own copies, so the temporaries in the case table may be gone by
// the time it runs; mutable leaves those copies non-const.
CallCase Resize(std::string name, kxVPImage dst, kxVPImage src, uint8_t interp, int32_t code) {
    return {std::move(name),
            [=](kxQVXTaskHandle* h) mutable { return kxVPResize(h, &dst, &src, interp); }, code};
}

TEST(Resize, ArgumentRules) {
    const kxVPImage y = Img(640, 480);
    const kxVPImage nv12 = Img(640, 480, 1);
    // Both axes scale independently, so 640 x 480 to 640 x 120 is accepted. The lower width limit
    // is exact: 4096 / 32 = 128, so a destination width of 128 passes and 127 is refused.
    std::vector<CallCase> cases = {
        Resize("YDown", Img(320, 240), y, 1, 0),
        Resize("Nv12Up", Img(1280, 960, 1), nv12, 0, 0),
        Resize("AspectChanges", Img(640, 120), y, 0, 0),
        Resize("WidthRatioBelowOneThirtySecond", Img(127, 480), Img(4096, 480), 0, kBad),
        Resize("WidthRatioOneThirtySecond", Img(128, 480), Img(4096, 480), 0, 0),
        Resize("HeightRatioAbove32", Img(640, 16), Img(640, 16), 0, 0),
        Resize("InterpolationTwo", Img(320, 240), y, 2, kBad),
        Resize("SourceType1", Img(320, 240), Img(640, 480, 0, 1), 2, kBad),
        Resize("Nv12ToY", Img(320, 240), nv12, 0, kBad),
        Resize("SourceFormat2", Img(320, 240, 2), Img(640, 480, 2), 0, kBad),
        Resize("DstPhysicalZero", With(Img(320, 240), [](kxVPImage& i) { i.dataPhyAddr = 0; }), y, 0, kBad),
        Resize("SrcNarrow", Img(320, 240), Img(31, 480), 0, kBad),
        Resize("DstTooHigh", Img(320, 2161), y, 0, kBad),
        Resize("DstTypeDiffers", Img(320, 240, 0, 3), y, 0, kBad),
    };
    dsp_test::RunCases(cases, 2048);
}

// The order of the checks shows in the code returned: null image pointers give kBad even with a
// held handle, then the held handle is refused, and the contents of the images come last.
TEST(Resize, NullPointersComeBeforeTheHandleRule) {
    kxVPImage dst = Img(320, 240);
    kxVPImage src = Img(640, 480);
    // The value only has to be non-null to count as a held handle, so the address of a local does.
    kxQVXTaskHandle held = reinterpret_cast<kxQVXTaskHandle>(&dst);
    EXPECT_EQ(kxVPResize(&held, nullptr, &src, 0), kBad);
    EXPECT_EQ(kxVPResize(&held, &dst, nullptr, 0), kBad);
    // A held handle is refused before any image is looked at.
    kxVPImage broken{};
    // The zeroed images and interpolation 7 would give kBad by themselves; the handle code proves
    // that neither was reached.
    EXPECT_EQ(kxVPResize(&held, &broken, &broken, 7), KX_QVX_ERR_TASK_HANDLE);
}

// The expected record is the source descriptor at byte 0, the destination at 56 and the
// interpolation byte at 112, that is after two descriptors of 56 bytes. A change in the
// descriptor's layout moves these offsets.
TEST(Resize, TheRecordHoldsBothImagesWholeAndTheInterpolationByte) {
    kxVPImage src = Img(640, 480, 1);
    kxVPImage dst = Img(320, 240, 1);
    std::memset(reinterpret_cast<uint8_t*>(&src) + 52, 0xA5, 4);  // padding, sent as 0
    kxQVXTaskHandle handle = nullptr;
    // Passing a handle address leaves the task unsubmitted, so its record can be read before
    // anything runs.
    ASSERT_EQ(kxVPResize(&handle, &dst, &src, 1), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    EXPECT_TRUE(dsp_test::SameImage(record, 56, dst));
    // These are the source's last four bytes, filled with 0xA5 above. A plain copy of the
    // descriptor would carry them into the record.
    EXPECT_EQ(dsp_test::RecordAt<uint32_t>(record, 52), 0u);
    EXPECT_EQ(record[112], 1);
    // Later changes of the caller's descriptors do not reach the task.
    src.width = 9;
    EXPECT_EQ(dsp_test::RecordAt<int32_t>(record, 4), 640);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

CallCase RoiResize(std::string name, kxVPImage dst, kxVPImage src, kxVPRoi roi, kxVPRoiResizeParam param,
                   int32_t code) {
    return {std::move(name),
            [=](kxQVXTaskHandle* h) mutable { return kxVPRoiResize(h, &dst, &src, &roi, &param); }, code};
}

TEST(RoiResize, ArgumentRules) {
    const kxVPImage y = Img(640, 480);
    const kxVPImage nv12 = Img(640, 480, 1);
    // Right and bottom are inclusive: 199 - 100 + 1 = 100 columns and 149 - 100 + 1 = 50 rows.
    const kxVPRoi roi100x50{100, 100, 199, 149};
    const kxVPRoiResizeParam linear{1, {0, 0, 0, 0}};
    // The region is clamped first, then scaled by one factor for both axes, and the rest of the
    // destination is padding. {600, 400, 900, 900} becomes 40 x 80, scales by 2.5 to 100 x 200 and
    // leaves 100 columns, so it passes. {640, 0, 700, 10} starts one column past the last, 639,
    // and is refused. In the view cases the stride exceeds the width, 700 against 640 or 256
    // against 200.
    std::vector<CallCase> cases = {
        RoiResize("PaddingHeight100", Img(200, 200), y, roi100x50, linear, 0),
        RoiResize("PaddingHeight100Nv12", Img(200, 200, 1), nv12, roi100x50, linear, 0),
        RoiResize("PaddingHeight98", Img(196, 196), y, roi100x50, linear, 0),
        RoiResize("PaddingHeight98Nv12", Img(196, 196, 1), nv12, roi100x50, linear, kBad),
        RoiResize("PaddingWidthOdd", Img(201, 100), y, {0, 0, 99, 99}, linear, kBad),
        RoiResize("RoiBeyondSource", Img(200, 200), y, {600, 400, 900, 900}, linear, 0),
        RoiResize("RoiOutsideSource", Img(200, 200), y, {640, 0, 700, 10}, linear, kBad),
        RoiResize("Nv12OddLeft", Img(200, 200, 1), nv12, {101, 100, 200, 149}, linear, kBad),
        RoiResize("SourceIsAView", Img(200, 200), Img(640, 480, 0, 0, 700), roi100x50, linear, kBad),
        RoiResize("DestinationIsAView", Img(200, 200, 0, 0, 256), y, roi100x50, linear, kBad),
        RoiResize("YPadding256", Img(200, 200), y, roi100x50, {1, {256, 0, 0, 0}}, kBad),
        RoiResize("YSecondChannelUnchecked", Img(200, 200), y, roi100x50, {1, {255, 256, 256, 256}}, 0),
        RoiResize("Nv12ThirdChannel256", Img(200, 200, 1), nv12, roi100x50, {1, {0, 0, 256, 0}}, kBad),
        RoiResize("TwoByteFormat2", Img(200, 200, 2, 3), Img(640, 480, 2, 3), roi100x50, {0, {32767, 0, 0}}, 0),
        RoiResize("TwoBytePadding32768", Img(200, 200, 4, 3), Img(640, 480, 4, 3), roi100x50, {0, {32768, 0, 0}},
                  kBad),
        RoiResize("Type0Format2", Img(200, 200, 2), Img(640, 480, 2), roi100x50, linear, kBad),
        RoiResize("Type3Format0", Img(200, 200, 0, 3), Img(640, 480, 0, 3), roi100x50, linear, kBad),
        RoiResize("Type1", Img(200, 200, 0, 1), Img(640, 480, 0, 1), roi100x50, linear, kBad),
        RoiResize("Interpolation2", Img(200, 200), y, roi100x50, {2, {0, 0, 0, 0}}, kBad),
        RoiResize("ScaleAbove32", Img(200, 200), y, {0, 0, 4, 4}, linear, kBad),
        RoiResize("CroppedTooSmall", Img(200, 200), y, {0, 0, 0, 0}, linear, kBad),
        RoiResize("DstFormatDiffers", Img(200, 200, 1), y, roi100x50, linear, kBad),
    };
    dsp_test::RunCases(cases, 2071);
    kxVPImage dst = Img(200, 200);
    kxVPImage src = y;
    kxVPRoi roi = roi100x50;
    kxVPRoiResizeParam param = linear;
    // The roi and the parameters are pointers of their own and must be refused when null, here
    // also without a handle address.
    EXPECT_EQ(kxVPRoiResize(nullptr, &dst, &src, nullptr, &param), kBad);
    EXPECT_EQ(kxVPRoiResize(nullptr, &dst, &src, &roi, nullptr), kBad);
}

TEST(RoiResize, TheRecordHoldsTheWholeSourceTheClampedRoiAndTheCallersParameters) {
    kxVPImage src = Img(640, 480);
    // The height 201 makes the padding even. The clamped region is 300 x 80, the factor is 200 /
    // 300, and 80 rows become 53; 201 - 53 = 148 rows remain. A height of 200 would leave 147 and
    // be refused.
    kxVPImage dst = Img(200, 201);
    kxVPRoi roi{-20, 400, 299, 900};
    kxVPRoiResizeParam param{};
    std::memset(&param, 0x7E, sizeof(param));  // the three bytes after interpolation travel as they are
    param.interpolation = 0;
    param.paddingValue[0] = 12;
    // A Y image has only its first padding value checked, so this one is accepted and still
    // reaches the record unchanged.
    param.paddingValue[1] = 0xFFFFFFFF;
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPRoiResize(&handle, &dst, &src, &roi, &param), 0);
    // The caller's roi keeps its values.
    EXPECT_EQ(roi.left, -20);
    EXPECT_EQ(roi.bottom, 900);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    EXPECT_TRUE(dsp_test::SameImage(record, 56, dst));
    // The region follows the two descriptors at 112 and takes 16 bytes, which puts the parameters
    // at 128.
    const kxVPRoi clamped = dsp_test::RecordAt<kxVPRoi>(record, 112);
    EXPECT_EQ(clamped.left, 0);
    EXPECT_EQ(clamped.top, 400);
    EXPECT_EQ(clamped.right, 299);
    EXPECT_EQ(clamped.bottom, 479);
    const kxVPRoiResizeParam sent = dsp_test::WithoutPadding(param);
    EXPECT_EQ(std::memcmp(record + 128, &sent, sizeof(sent)), 0);
    // The bytes between the interpolation and the first padding value are 0 in the record,
    // although the caller's copy held 0x7E there.
    EXPECT_EQ(record[129] | record[130] | record[131], 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

// Calls the scale check directly, with the source image in the place of the cropped region. For Y
// the leftover must be even; for NV12 its half must be even too. 100 x 50 into 196 x 196 scales to
// 196 x 98 and leaves 98 rows, 49 on either side: fine for Y, refused for NV12. 1000 x 2 into 64 x
// 2 is within the ratio limit, but 2 rows times 0.064 leaves none.
TEST(RoiResize, TheScaledRegionLeavesAnEvenPaddingAlongTheOtherAxis) {
    struct Case {
        const char* name;
        int32_t src_w, src_h, dst_w, dst_h;
        uint8_t format;
        int32_t code;
    } cases[] = {
        {"PaddingHeight100", 100, 50, 200, 200, 0, 0},
        {"PaddingHeight98", 100, 50, 196, 196, 0, 0},
        {"PaddingHeight98Nv12", 100, 50, 196, 196, 1, kBad},
        {"PaddingWidth100", 50, 100, 200, 200, 0, 0},
        {"PaddingWidth101", 50, 100, 201, 200, 0, kBad},
        {"PaddingWidth102", 50, 100, 202, 200, 0, 0},
        {"PaddingWidth102Nv12", 50, 100, 202, 200, 1, kBad},
        {"ScaleAbove32", 1, 1, 64, 64, 0, kBad},
        {"ScaleBelowOneThirtySecond", 4096, 100, 100, 100, 0, kBad},
        {"NothingLeftAfterScaling", 1000, 2, 64, 2, 0, kBad},
    };
    for (const Case& c : cases) {
        const kxVPImage src = Img(c.src_w, c.src_h, c.format);
        const kxVPImage dst = Img(c.dst_w, c.dst_h, c.format);
        EXPECT_EQ(vp::CheckValidScale(&src, &dst), c.code) << c.name;
    }
}

// The arguments are the lowest and highest allowed value, the channel count and the values. With a
// count of 2 the 256 in third place is not looked at; with 3 it is, and exceeds 255. In the third
// call the first value, 0, lies below the minimum of 1.
TEST(RoiResize, PaddingValuesAreCheckedPerChannelUpToTheCount) {
    const uint32_t values[4] = {0, 255, 256, 7};
    EXPECT_EQ(vp::CheckPaddingValues(0, 255, 2, values), 0);
    EXPECT_EQ(vp::CheckPaddingValues(0, 255, 3, values), kBad);
    EXPECT_EQ(vp::CheckPaddingValues(1, 300, 1, values), kBad);
    EXPECT_EQ(vp::CheckPaddingValues(0, 32767, 4, values), 0);
}

CallCase Threshold(std::string name, kxVPImage dst, kxVPImage src, double thresh, int32_t code) {
    return {std::move(name),
            [=](kxQVXTaskHandle* h) mutable {
                // Built anew in the lambda, since the call takes a pointer. Only the threshold
                // varies; the other two values stay fixed so that they cannot decide a case.
                kxVPThresholdParam param{thresh, 200.0, 3};
                return kxVPThreshold(h, &dst, &src, &param);
            },
            code};
}

TEST(Threshold, ArgumentRules) {
    const kxVPImage y = Img(640, 480);
    // The threshold range includes both 0 and 255 and is tested on the double: 255.5 and -0.5 are
    // refused and not first cut to 255 and 0. Source and destination must agree in size to the
    // pixel, as 639 against 640 shows.
    std::vector<CallCase> cases = {
        Threshold("Thresh255", y, y, 255, 0),
        Threshold("Thresh0", y, y, 0, 0),
        Threshold("Thresh255.5", y, y, 255.5, kBad),
        Threshold("ThreshMinusHalf", y, y, -0.5, kBad),
        Threshold("ThreshNotANumber", y, y, std::nan(""), 0),
        Threshold("DstNv12", Img(640, 480, 1), y, 10, kBad),
        Threshold("DstOnePixelNarrower", Img(639, 480), y, 10, kBad),
        Threshold("SrcNv12", Img(640, 480, 1), Img(640, 480, 1), 10, kBad),
        Threshold("SrcTooSmall", Img(32, 15), Img(32, 15), 10, kBad),
        Threshold("SrcWithoutPlane", y, With(y, [](kxVPImage& i) { i.dataVirAddr = nullptr; }), 10, kBad),
    };
    dsp_test::RunCases(cases, 2050);
    kxVPImage image = y;
    EXPECT_EQ(kxVPThreshold(nullptr, &image, &image, nullptr), kBad);
}

// The parameters lie at 112: two doubles, the type byte at 128 and seven bytes of padding, 24
// bytes in all.
TEST(Threshold, TheRecordHoldsTheCallersParametersAndZeroPadding) {
    kxVPImage src = Img(640, 480);
    kxVPImage dst = Img(640, 480);
    kxVPThresholdParam param;
    std::memset(&param, 0x5C, sizeof(param));
    param.thresh = 127.5;
    param.maxVal = -3.25;  // not checked
    param.type = 9;        // not checked
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(kxVPThreshold(&handle, &dst, &src, &param), 0);
    const uint8_t* record = dsp_test::RecordBytes(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(dsp_test::SameImage(record, 0, src));
    EXPECT_TRUE(dsp_test::SameImage(record, 56, dst));
    const kxVPThresholdParam sent = dsp_test::WithoutPadding(param);
    EXPECT_EQ(std::memcmp(record + 112, &sent, 24), 0);
    // On a little-endian machine the type is the lowest byte of this word. Shifting it out leaves
    // the seven padding bytes, which were 0x5C in the caller's struct.
    EXPECT_EQ(dsp_test::RecordAt<uint64_t>(record, 128) >> 8, 0u);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

}  // namespace
