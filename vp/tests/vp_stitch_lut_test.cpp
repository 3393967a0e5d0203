// Alpha-blend LUTs of the stitch unit: their argument rules, the regions
// and alpha planes they hold, and their release.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kx_mem_stub.h"
#include "kx_qvx.h"
#include "kx_vp_stitch.h"
#include "qvx/utils/configuration.h"
#include "vp/stitch_lut.h"

namespace {

using namespace vantor::qvx;
using vantor::qvx::vp::kxStitchLut;

constexpr int32_t kBad = KX_QVX_ERR_INVALID_ARGUMENT;

// The machine has no stitch device node: one core is configured.
class StitchLut : public ::testing::Test {
protected:
    // The configuration is one shared instance, so the core count set here would outlive the test;
    // TearDown puts it back to 0.
    void SetUp() override { Configuration::GetInstance().SetDeviceCoreNum(STITCH, 1); }
    void TearDown() override { Configuration::GetInstance().SetDeviceCoreNum(STITCH, 0); }
};

// One alpha plane per region, filled with a value of its own.
struct Planes {
    // Builds the parallel arrays that the create call takes: regions[i] belongs to pointers[i],
    // whose plane is filled with 10 + i so that mixed-up planes can be told apart.
    explicit Planes(const std::vector<kxVPRoi>& rois) : regions(rois) {
        for (size_t i = 0; i < rois.size(); ++i) {
            const size_t area = static_cast<size_t>(rois[i].right - rois[i].left + 1) *
                                static_cast<size_t>(rois[i].bottom - rois[i].top + 1);
            // A region with right before left or bottom before top gets an empty plane. Without
            // this test a negative extent, converted to size_t, could ask for a huge allocation.
            data.emplace_back(rois[i].right >= rois[i].left && rois[i].bottom >= rois[i].top ? area : 0,
                              static_cast<uint8_t>(10 + i));
            // The pointer stays good while data grows, because moving the inner vectors keeps
            // their heap blocks in place.
            pointers.push_back(data.back().data());
        }
    }
    std::vector<kxVPRoi> regions;
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint8_t*> pointers;
};

// A side may be 2000 pixels at most, counted inclusively: 0 to 1999 passes and 0 to 2000 is 2001.
// Negative corners and reversed edges are refused, also when only a later region is at fault.
TEST_F(StitchLut, ArgumentRules) {
    struct Case {
        const char* name;
        std::vector<kxVPRoi> regions;
        int32_t code;
    } cases[] = {
        {"OneRegion", {{0, 0, 63, 31}}, 0},
        {"Side2000", {{0, 0, 1999, 9}}, 0},
        {"Side2001", {{0, 0, 2000, 9}}, kBad},
        {"Height2001", {{0, 0, 9, 2000}}, kBad},
        {"NegativeLeft", {{-1, 0, 9, 9}}, kBad},
        {"NegativeTop", {{0, -2, 9, 9}}, kBad},
        {"RightBeforeLeft", {{10, 0, 9, 9}}, kBad},
        {"SecondRegionTooHigh", {{0, 0, 9, 9}, {100, 0, 109, 2100}}, kBad},
        {"FourRegions", {{0, 0, 9, 9}, {20, 0, 29, 9}, {0, 20, 9, 29}, {20, 20, 29, 29}}, 0},
    };
    const uint64_t live = kxmem_stub_live_buffers();
    for (const Case& c : cases) {
        Planes planes(c.regions);
        kxVPAlphaBlendLut_t lut = nullptr;
        EXPECT_EQ(kxVPCreateAlphaBlendLut(&lut, planes.pointers.data(), planes.regions.data(),
                                          static_cast<int32_t>(planes.regions.size())),
                  c.code)
            << c.name;
        EXPECT_EQ(lut != nullptr, c.code == 0) << c.name;
        if (lut != nullptr) {
            EXPECT_EQ(kxVPReleaseAlphaBlendLut(lut), 0) << c.name;
        }
        // Compared after a refusal as well as after a release, so a leak on either path shows in
        // the case that caused it.
        EXPECT_EQ(kxmem_stub_live_buffers(), live) << c.name;
    }
    Planes planes({{0, 0, 9, 9}});
    kxVPAlphaBlendLut_t lut = nullptr;
    EXPECT_EQ(kxVPCreateAlphaBlendLut(nullptr, planes.pointers.data(), planes.regions.data(), 1), kBad);
    EXPECT_EQ(kxVPCreateAlphaBlendLut(&lut, nullptr, planes.regions.data(), 1), kBad);
    EXPECT_EQ(kxVPCreateAlphaBlendLut(&lut, planes.pointers.data(), nullptr, 1), kBad);
    EXPECT_EQ(kxVPCreateAlphaBlendLut(&lut, planes.pointers.data(), planes.regions.data(), 0), kBad);
    // Any non-null value stands for a handle in use; the create call wants an empty one, so that
    // it does not overwrite a live LUT.
    kxVPAlphaBlendLut_t held = &planes;
    EXPECT_EQ(kxVPCreateAlphaBlendLut(&held, planes.pointers.data(), planes.regions.data(), 1), kBad);
    // A missing plane is found while copying: nothing stays allocated.
    Planes two({{0, 0, 9, 9}, {20, 0, 29, 9}});
    two.pointers[1] = nullptr;
    EXPECT_EQ(kxVPCreateAlphaBlendLut(&lut, two.pointers.data(), two.regions.data(), 2), kBad);
    EXPECT_EQ(lut, nullptr);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
    // Without a stitch core no LUT is made.
    Configuration::GetInstance().SetDeviceCoreNum(STITCH, 0);
    // The arguments are the valid ones of one region, so the missing core alone decides the
    // refusal.
    EXPECT_EQ(kxVPCreateAlphaBlendLut(&lut, planes.pointers.data(), planes.regions.data(), 1), kBad);
}

TEST_F(StitchLut, TheLutHoldsItsRegionsAndTheirPlanesInOrder) {
    Planes planes({{100, 4, 103, 5}, {0, 0, 2, 0}});
    kxVPAlphaBlendLut_t handle = nullptr;
    ASSERT_EQ(kxVPCreateAlphaBlendLut(&handle, planes.pointers.data(), planes.regions.data(), 2), 0);
    // The opaque handle points straight at the LUT record, which lets the test read its fields.
    const auto* lut = static_cast<const kxStitchLut*>(handle);
    ASSERT_EQ(lut->roiNum, 2U);
    for (int i = 0; i < 2; ++i) {
        // Creation sees no images. Record i therefore names i as both sources and holds the same
        // output region in its three rectangles; which sources contain the region is worked out
        // when a stitch is planned.
        const auto& roi = lut->rois[i];
        EXPECT_EQ(roi.src0Idx, i);
        EXPECT_EQ(roi.src1Idx, i);
        EXPECT_EQ(roi.mode, vp::kStitchBlend);
        for (const kxVPRoi* r : {&roi.src0Roi, &roi.src1Roi, &roi.ochRoi}) {
            EXPECT_EQ(std::memcmp(r, &planes.regions[i], sizeof(kxVPRoi)), 0) << i;
        }
    }
    // 4 x 2 alpha values of region 0, then 3 x 1 of region 1.
    ASSERT_EQ(lut->blendLutMem.memSize, 11U);
    // The planes lie back to back without padding, so a region's values start where the areas of
    // those before it end: region 1 begins at byte 8.
    const auto* alpha = static_cast<const uint8_t*>(lut->blendLutMem.virAddr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(alpha[i], 10) << i;
    for (int i = 8; i < 11; ++i) EXPECT_EQ(alpha[i], 11) << i;
    EXPECT_EQ(kxVPReleaseAlphaBlendLut(handle), 0);
    // A released handle is no longer known and is refused in the same way as a null one.
    EXPECT_EQ(kxVPReleaseAlphaBlendLut(handle), kBad);
    EXPECT_EQ(kxVPReleaseAlphaBlendLut(nullptr), kBad);
}

// Makes the allocator's free fail once and expects the release to keep the LUT, so that the caller
// can try again with the same handle.
TEST_F(StitchLut, AFailedFreeKeepsTheLutUsable) {
    Planes planes({{0, 0, 9, 9}});
    kxVPAlphaBlendLut_t handle = nullptr;
    ASSERT_EQ(kxVPCreateAlphaBlendLut(&handle, planes.pointers.data(), planes.regions.data(), 1), 0);
    kxmem_stub_fail(KXMEM_CALL_FREE, -5);
    EXPECT_EQ(kxVPReleaseAlphaBlendLut(handle), KX_QVX_ERR_MEM_FREE);
    // The injected failure stays in force until it is set back to 0; without this line the second
    // release would fail as well.
    kxmem_stub_fail(KXMEM_CALL_FREE, 0);
    // Succeeds only if the failed attempt left the handle registered.
    EXPECT_EQ(kxVPReleaseAlphaBlendLut(handle), 0);
}

}  // namespace
