// The vision library's small routines: region views, debug texts, mask
// readings, and the host-side matrix of the warps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kx_qvx.h"
#include "dspop/dsp_op_table.h"
#include "vp/matrix.h"
#include "vp/vp_util.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::Img;

// The class sits in an unnamed namespace, so another test source linked into the same program may
// define its own Platform.
class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
// Registered during static initialisation and owned by googletest from then on.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Right and bottom edges are inclusive, and a region that sticks out is cut back to the image
// before the plane addresses are moved.
TEST(CropRoi, ClampsTheRoiAndOffsetsThePlanes) {
    struct Case {
        const char* name;
        kxVPImage src;
        kxVPRoi roi;
        int32_t code;
        kxVPRoi clamped;  // when code is 0
        // Byte distances from the source's planes to the view's. For Nv12 the first plane moves 10
        // + 4 * 128 = 522 bytes; the second has half the rows, so it moves 10 + 2 * 112 = 234.
        // With two bytes a pixel, left 10 and top 1 give 20 + 200 = 220.
        int64_t offset, uv_offset;
    } cases[] = {
        {"ClampedLeftAndRight", Img(8, 8), {-5, 0, 10, 3}, 0, {0, 0, 7, 3}, 0, 0},
        {"Inside", Img(100, 50, 0, 0, 128), {10, 4, 19, 9}, 0, {10, 4, 19, 9}, 10 + 4 * 128, 0},
        {"TwoBytesPerPixel", Img(100, 50, 2, 3), {10, 1, 19, 9}, 0, {10, 1, 19, 9}, 20 + 200, 0},
        {"Nv12", Img(100, 50, 1, 0, 128, 112), {10, 4, 19, 9}, 0, {10, 4, 19, 9}, 10 + 4 * 128, 10 + 2 * 112},
        {"LeftAtWidth", Img(8, 8), {8, 0, 9, 3}, KX_QVX_ERR_INVALID_ARGUMENT, {}, 0, 0},
        {"RightBeforeLeft", Img(8, 8), {4, 0, 3, 3}, KX_QVX_ERR_INVALID_ARGUMENT, {}, 0, 0},
        {"BottomAboveImage", Img(8, 8), {0, 0, 3, -1}, KX_QVX_ERR_INVALID_ARGUMENT, {}, 0, 0},
        {"Nv12OddLeft", Img(100, 50, 1), {11, 4, 20, 9}, KX_QVX_ERR_INVALID_ARGUMENT, {}, 0, 0},
        {"Nv12EvenRight", Img(100, 50, 1), {10, 4, 20, 9}, KX_QVX_ERR_INVALID_ARGUMENT, {}, 0, 0},
        {"TypeWithoutBytes", Img(100, 50, 0, 12, 100), {0, 0, 9, 9}, KX_QVX_ERR_INVALID_ARGUMENT, {}, 0, 0},
    };
    for (const Case& c : cases) {
        // crop_roi writes the clamped edges back into the region it is given, so it works on a
        // copy and the const table stays intact.
        kxVPRoi roi = c.roi;
        kxVPImage view{};
        EXPECT_EQ(vp::crop_roi(&view, &c.src, &roi), c.code) << c.name;
        // Refused cases carry an empty clamped region, so there is nothing further to compare.
        if (c.code != 0) continue;
        EXPECT_EQ(roi.left, c.clamped.left) << c.name;
        EXPECT_EQ(roi.right, c.clamped.right) << c.name;
        EXPECT_EQ(roi.top, c.clamped.top) << c.name;
        EXPECT_EQ(roi.bottom, c.clamped.bottom) << c.name;
        EXPECT_EQ(view.width, c.clamped.right - c.clamped.left + 1) << c.name;
        EXPECT_EQ(view.height, c.clamped.bottom - c.clamped.top + 1) << c.name;
        // The view shares the source's rows, so it must keep the source's stride however narrow it
        // is.
        EXPECT_EQ(view.stride, c.src.stride) << c.name;
        EXPECT_EQ(static_cast<uint8_t*>(view.dataVirAddr) - static_cast<uint8_t*>(c.src.dataVirAddr), c.offset)
            << c.name;
        EXPECT_EQ(view.dataPhyAddr - c.src.dataPhyAddr, static_cast<uint64_t>(c.offset)) << c.name;
        if (c.src.imageFormat == 1) {
            EXPECT_EQ(view.uvPhyAddr - c.src.uvPhyAddr, static_cast<uint64_t>(c.uv_offset)) << c.name;
        }
    }
    kxVPRoi roi{0, 0, 1, 1};
    kxVPImage image = Img(8, 8);
    EXPECT_EQ(vp::crop_roi(nullptr, &image, &roi), KX_QVX_ERR_INVALID_ARGUMENT);
    // The descriptor may be its own view.
    EXPECT_EQ(vp::crop_roi(&image, &image, &roi), 0);
    EXPECT_EQ(image.width, 2);
}

TEST(Image2Str, NamesEveryFieldAndTheSecondPlaneOfTwoPlaneFormats) {
    kxVPImage image{};
    image.imageFormat = 0;
    image.width = 640;
    image.height = 480;
    image.stride = 640;
    image.dataPhyAddr = 0xABC0;
    EXPECT_EQ(vp::Image2Str(&image),
              "format:0, type:0, width:640, height:480, stride:640, data vir addr: 0x0, data phy addr: 0xabc0");
    // The descriptor is reused, so the stride of 640 and the first plane's address carry over into
    // the second text. Second-plane sizes round up: width 5 gives 3 and height 3 gives 2.
    image.imageFormat = 11;
    image.width = 5;
    image.height = 3;
    image.uvStride = 8;
    image.uvPhyAddr = 0x1F;
    EXPECT_EQ(vp::Image2Str(&image),
              "format:11, type:0, width:5, height:3, stride:640, data vir addr: 0x0, data phy addr: 0xabc0, uv "
              "width:3, uv height:2, uv stride:8, uv vir addr: 0x0, uv phy addr: 0x1f");
    // The initialiser gives the physical address before the virtual one; the text prints them the
    // other way round.
    kxVPFilterKernel kernel{7, 3, 1, 0x10, nullptr};
    EXPECT_EQ(vp::Kernel2Str(&kernel), "data type:7, width:3, height:1, data vir addr: 0x0, data phy addr: 0x10");
}

// LowBitMask stops growing at eight bits, so 200 gives 255 as 8 does. DSP cores occupy bits 8 to
// 15, and bit 17 is GDC core 1. A mask with no bit in the wanted range gives -1.
TEST(Masks, LowBitsAndCoreIndexes) {
    EXPECT_EQ(vp::LowBitMask(0), 0);
    EXPECT_EQ(vp::LowBitMask(3), 7);
    EXPECT_EQ(vp::LowBitMask(8), 255);
    EXPECT_EQ(vp::LowBitMask(200), 255);
    EXPECT_EQ(vp::GdcCoreIndexOfMask(0x20000), 1);
    EXPECT_EQ(vp::GdcCoreIndexOfMask(0xFFFF), -1);
    EXPECT_EQ(vp::DspCoreIndexOfMask(0x100), 0);
    EXPECT_EQ(vp::DspCoreIndexOfMask(0x8000), 7);
    EXPECT_EQ(vp::DspCoreIndexOfMask(0xFF), -1);
}

TEST(GetSingleOpOfTask, FindsOnlyASingleIspOp) {
    vp::VPTask task;
    task.Reset();
    EXPECT_EQ(vp::GetSingleOpOfTask(&task), nullptr);
    VPFlipDspOp flip;
    task.segments_.push_back({&flip});
    // A DSP op is not the ISP op.
    EXPECT_EQ(vp::GetSingleOpOfTask(&task), nullptr);
    // The one segment now holds two ops, so the task no longer has a single op.
    task.segments_[0].push_back(&flip);
    EXPECT_EQ(vp::GetSingleOpOfTask(&task), nullptr);
    // flip is declared after task and so destroyed before it; clearing the segments keeps task
    // from holding pointers to a dead op.
    task.segments_.clear();
}

TEST(Matrix3f, InverseOfAnAffineMatrix) {
    const vp::Matrix3f matrix({2, 0, 10, 0, 2, 20, 0, 0, 1});
    EXPECT_EQ(matrix.Determinant(), 4.0F);
    const vp::Matrix3f inverse = matrix.Inverse();
    // The offsets are scaled and negated: -10 / 2 = -5 and -20 / 2 = -10. All these values are
    // exact in float, so plain equality is enough.
    const float expected[9] = {0.5F, 0, -5, 0, 0.5F, -10, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(inverse.m[i], expected[i]) << i;
    EXPECT_FALSE(inverse.IsZero());
    // The matrix itself is left as it was.
    EXPECT_EQ(matrix.m[2], 10.0F);
}

TEST(Matrix3f, ASingularMatrixGivesTheIdentity) {
    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0.
    const vp::Matrix3f singular({1, 2, 0, 2, 4, 0, 0, 0, 1});
    EXPECT_EQ(singular.Determinant(), 0.0F);
    const vp::Matrix3f inverse = singular.Inverse();
    const vp::Matrix3f identity;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(inverse.m[i], identity.m[i]) << i;
}

TEST(Matrix3f, NotANumberIsNeitherSingularNorNonZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const vp::Matrix3f matrix({nan, 0, 0, 0, 1, 0, 0, 0, 1});
    // The determinant is not below the limit: the inverse is all not-a-number,
    // which counts as zero.
    EXPECT_TRUE(std::isnan(matrix.Determinant()));
    EXPECT_TRUE(matrix.Inverse().IsZero());
    // The limit applies to magnitudes: -1e-6 still counts as zero, while 2e-6 in the last element
    // alone is enough to make the matrix non-zero.
    EXPECT_TRUE(vp::Matrix3f({1e-7F, 0, 0, 0, -1e-6F, 0, 0, 0, 0}).IsZero());
    EXPECT_FALSE(vp::Matrix3f({0, 0, 0, 0, 0, 0, 0, 0, 2e-6F}).IsZero());
}

TEST(Matrix3f, TheTwoProductDifferencesAreFused) {
    // m4 m8 - m5 m7 with m5 m7 rounded first and m4 m8 kept exact by the
    // fused step: a plain float product would lose the low bits.
    const float a = 1.0F + 0x1p-12F;
    // The first row is 1, 0, 0, so the determinant is just this one difference, a * a - 1.
    // Exactly, that is 2^-11 + 2^-24. Rounding a * a to float first drops the 2^-24 and leaves
    // 2^-11.
    const vp::Matrix3f matrix({1, 0, 0, 0, a, 1, 0, 1, a});
    const float rounded = 1.0F;  // m5 m7
    EXPECT_EQ(matrix.Determinant(), std::fmaf(a, a, -rounded));
    // This relies on a * a being rounded to float before the subtraction; evaluated as one fused
    // step, it would equal the determinant.
    EXPECT_NE(matrix.Determinant(), a * a - rounded);
}

}  // namespace
