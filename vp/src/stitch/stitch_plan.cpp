#include <vector>

#include "kx_qvx.h"
#include "vp/stitch_op.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

int32_t StitchCountSrcRoiInfo(std::vector<std::vector<kxVPRoi>>& srcRois, std::vector<std::vector<int32_t>>& srcIds,
                              const kxVPImage* srcs, const kxStitchPoint* poses, int32_t srcCount,
                              const kxVPRoi* regions, uint32_t regionNum) {
    srcRois.assign(regionNum, {});
    srcIds.assign(regionNum, {});
    VP_LOGD("CountSrcRoiInfo need count roi info num:{}", regionNum);
    for (uint32_t i = 0; i < regionNum; ++i) {
        const kxVPRoi& region = regions[i];
        for (int32_t j = 0; j < srcCount; ++j) {
            VP_LOGD("CountSrcRoiInfo pipline i:{},j:{}", i, j);
            const int64_t x = poses[j].x;
            const int64_t y = poses[j].y;
            const int32_t w = srcs[j].width;
            const int32_t h = srcs[j].height;
            // Inclusive rectangles: the last column and row of a source count.
            if (region.left >= x && region.top >= y && region.right < x + w && region.bottom < y + h) {
                const kxVPRoi relative{static_cast<int32_t>(region.left - x), static_cast<int32_t>(region.top - y),
                                       static_cast<int32_t>(region.right - x),
                                       static_cast<int32_t>(region.bottom - y)};
                srcRois[i].push_back(relative);
                srcIds[i].push_back(j);
                VP_LOGD("Blend reg id: {} in srcid: {}, (w, h) is ({}, {}), pos (left,top,right,bottom): "
                        "({},{},{},{})",
                        i, j, w, h, relative.left, relative.top, relative.right, relative.bottom);
            } else {
                VP_LOGD("Blend reg roi id: {} info is out the scope of the srcImgs id: {}, (w, h) is ({}, {}). "
                        "Blend reg roi is ({}, {}, {}, {}).",
                        i, j, w, h, region.left, region.top, region.right, region.bottom);
            }
        }
        if (srcIds[i].size() > 2) {
            VP_LOGE("One blend region only have two src in one call to the api. If you want blend one region by more "
                    "than two pictures, please use multiple api to work.");
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
        if (srcIds[i].size() < 2) {
            VP_LOGE("({}, {}, {}, {}) blend region need two src. There only have one.", region.left, region.top,
                    region.right, region.bottom);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
    }
    VP_LOGD("CountSrcRoiInfo end, all blend reg info check success!");
    return 0;
}

int32_t kxStitchCopyBlend(kxVPImage* dst, kxVPImage* srcs, kxStitchPoint* poses, int32_t srcCount, void* lut) {
    if (lut == nullptr) {
        VP_LOGE("alphaBlendLut is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    auto* table = static_cast<kxStitchLut*>(lut);
    if (int32_t rc = kxQVXMemFlush(&table->blendLutMem, KX_QVX_MEM_CACHE_CLEAN); rc != 0) return rc;
    VP_LOGD("lut info: blend_lut_mem:{}", table->blendLutMem.memSize);
    const int32_t sources = srcCount > 0 ? srcCount : 0;
    std::vector<StitchRoi> records(static_cast<size_t>(sources) + table->roiNum, StitchRoi{});
    for (int32_t i = 0; i < sources; ++i) {
        const int32_t w = srcs[i].width;
        const int32_t h = srcs[i].height;
        const kxVPRoi whole{0, 0, w - 1, h - 1};
        // Positions are the caller's: the sums are taken wide.
        const kxVPRoi placed{poses[i].x, poses[i].y, static_cast<int32_t>(int64_t{poses[i].x} + w - 1),
                             static_cast<int32_t>(int64_t{poses[i].y} + h - 1)};
        records[static_cast<size_t>(i)] = StitchRoi{i, i, whole, whole, placed, kStitchCopy};
    }
    std::vector<kxVPRoi> regions;
    regions.reserve(table->roiNum);
    for (uint32_t j = 0; j < table->roiNum; ++j) regions.push_back(table->rois[j].ochRoi);
    std::vector<std::vector<kxVPRoi>> src_rois;
    std::vector<std::vector<int32_t>> src_ids;
    int32_t rc = StitchCountSrcRoiInfo(src_rois, src_ids, srcs, poses, sources, regions.data(), table->roiNum);
    if (rc != 0) {
        VP_LOGE("Blend region roi info is wrong.");
        return rc;
    }
    for (uint32_t j = 0; j < table->roiNum; ++j) {
        records[sources + j] = StitchRoi{src_ids[j][0], src_ids[j][1], src_rois[j][0], src_rois[j][1], regions[j],
                                         kStitchBlend};
    }
    kxStitchLut plan{records.data(), static_cast<uint32_t>(records.size()), table->blendLutMem};
    rc = kxStitch(dst, srcs, srcCount, &plan);
    if (rc != 0) {
        VP_LOGE("Stitch is fail.");
        return rc;
    }
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
