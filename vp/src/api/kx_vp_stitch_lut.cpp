/*
 * Creates and releases the lookup table that holds the alpha values for blended regions. Creation
 * checks the regions, packs their alpha bytes into one device buffer, builds an entry for each
 * region and registers the table. The registry is what marks a handle as live: release looks the
 * handle up there before touching it, and takes it out before the memory goes.
 */
#include <cstring>

#include "kx_qvx.h"
#include "kx_vp_stitch.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/registry.h"
#include "vp/stitch_lut.h"
#include "vp_log.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
constexpr int32_t kMaxRegionSide = 2000;

// Both edges belong to the region, hence the + 1: left 0 and right 0 is one pixel wide.
int32_t Width(const kxVPRoi& roi) { return roi.right - roi.left + 1; }
int32_t Height(const kxVPRoi& roi) { return roi.bottom - roi.top + 1; }

}  // namespace

extern "C" int32_t kxVPCreateAlphaBlendLut(kxVPAlphaBlendLut_t* alphaBlendLut, uint8_t** alphaDatas,
                                           kxVPRoi* alphaBlendRegions, int32_t alphaBlendRegionNum) {
    if (alphaBlendLut == nullptr) {
        VP_LOGE("alphaBlendLut is null pointer");
        return kInvalid;
    }
    if (alphaDatas == nullptr) {
        VP_LOGE("alphaDatas is null pointer");
        return kInvalid;
    }
    if (alphaBlendRegions == nullptr) {
        VP_LOGE("alphaBlendRegions is null pointer");
        return kInvalid;
    }
    if (alphaBlendRegionNum < 1) {
        VP_LOGE("alphaBlendRegionNum need be larger than 0, but got: {}", alphaBlendRegionNum);
        return kInvalid;
    }
    // The caller must set the handle to null before creating, so that a live table is not
    // overwritten and lost. Release takes the handle by value and cannot reset it, so the caller
    // has to do so before reusing the variable.
    if (*alphaBlendLut != nullptr) {
        VP_LOGE(
            "AlphaBlendLut has been registered, a new alphaBlendLut or a released alphaBlendLut is required for "
            "creating alphaBlendLut.");
        return kInvalid;
    }
    if (Configuration::GetInstance().backend_core_num_[STITCH] == 0) {
        VP_LOGE("can not create Alpha Blend Lut when stitch backend is disable");
        return kInvalid;
    }
    // One byte per pixel, summed in 64 bits: a region of 2000x2000 takes 4,000,000 bytes, and 537
    // of those already exceed an int32_t.
    uint64_t total = 0;
    for (int32_t i = 0; i < alphaBlendRegionNum; ++i) {
        const kxVPRoi& roi = alphaBlendRegions[i];
        if (roi.left < 0 || roi.top < 0) {
            VP_LOGE("the coord of the upper left corner point need to be within the image, but get [{}, {}]", roi.left,
                    roi.top);
            return kInvalid;
        }
        const int32_t width = Width(roi);
        const int32_t height = Height(roi);
        if (width < 1 || width > kMaxRegionSide) {
            VP_LOGE("alpha blend region: [{}] roi_w: {} is out of range (0,{}]", i, width, kMaxRegionSide);
            return kInvalid;
        }
        if (height < 1 || height > kMaxRegionSide) {
            VP_LOGE("alpha blend region: [{}] roi_h: {} is out of range (0,{}]", i, height, kMaxRegionSide);
            return kInvalid;
        }
        total += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    }
    auto* lut = new kxStitchLut{nullptr, 0, {}};
    int32_t rc = kxQVXMallocMem(&lut->blendLutMem, total, true, KX_QVX_MEM_USAGE_STITCH, 0, "Others",
                                static_cast<kxQvxMemDetailUsage>(5), static_cast<kxQVXMemLocation>(0));
    if (rc != 0) {
        delete lut;
        return rc;
    }
    auto* alpha = static_cast<uint8_t*>(lut->blendLutMem.virAddr);
    uint64_t offset = 0;
    // Regions are packed back to back in index order. A 10x4 region followed by an 8x8 one puts
    // the second at offset 40, for a total of 104 bytes. A null entry leaves through rc, so the
    // shared cleanup below frees the buffer.
    for (int32_t i = 0; i < alphaBlendRegionNum && rc == 0; ++i) {
        const uint64_t area = static_cast<uint64_t>(Width(alphaBlendRegions[i])) * Height(alphaBlendRegions[i]);
        if (alphaDatas[i] == nullptr) {
            VP_LOGE("alphaDatas[{}] is null pointer", i);
            rc = kInvalid;
            break;
        }
        std::memcpy(alpha + offset, alphaDatas[i], area);
        offset += area;
    }
    // The alpha bytes were written by the CPU and may still sit in its cache; cleaning it writes
    // them back to memory for the device to read.
    if (rc == 0) rc = kxQVXMemFlush(&lut->blendLutMem, KX_QVX_MEM_CACHE_CLEAN);
    if (rc != 0) {
        kxQVXFree(&lut->blendLutMem);
        delete lut;
        return rc;
    }
    // Allocated after the last step that can return an error, so the cleanup above has no region
    // array to delete.
    lut->rois = new StitchRoi[static_cast<size_t>(alphaBlendRegionNum)];
    for (int32_t i = 0; i < alphaBlendRegionNum; ++i) {
        const kxVPRoi& roi = alphaBlendRegions[i];
        lut->rois[i] = StitchRoi{i, i, roi, roi, roi, kStitchBlend};
    }
    lut->roiNum = static_cast<uint32_t>(alphaBlendRegionNum);
    *alphaBlendLut = lut;
    Registry<void>::GetIns().Register(lut);
    return 0;
}

extern "C" int32_t kxVPReleaseAlphaBlendLut(kxVPAlphaBlendLut_t alphaBlendLut) {
    if (alphaBlendLut == nullptr) {
        VP_LOGE("alphaBlendLut is null pointer");
        return kInvalid;
    }
    if (!Registry<void>::GetIns().IsRegistered(alphaBlendLut)) {
        VP_LOGE("Alpha blend lut is invalid!");
        return kInvalid;
    }
    auto* lut = static_cast<kxStitchLut*>(alphaBlendLut);
    // The buffer goes first because this is the step that can fail. On failure the table stays
    // whole and registered, and the caller can try the release again.
    if (kxQVXFree(&lut->blendLutMem) != 0) {
        VP_LOGE("Free lut buff fail.");
        return KX_QVX_ERR_MEM_FREE;
    }
    delete[] lut->rois;
    // Unregistered before the delete, so the registry does not list an address whose object is
    // already gone.
    Registry<void>::GetIns().Unregister(lut);
    delete lut;
    return 0;
}
