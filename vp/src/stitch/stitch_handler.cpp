#include <cstdlib>
#include <cstring>

#include "kx_qvx.h"
#include "kx_vmfhl.h"
#include "qvx/utils/process_static.h"
#include "vp/stitch_op.h"
#include "vp_log.h"

#define VP_LOGI(...) VNLOG_FMT("VP", ::vantor::qvx::vnlog_wrapper::log_info, __VA_ARGS__)

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

static_assert(KX_VMFHL_STH_ATTR_LEN == sizeof(sthAttr) && KX_VMFHL_STH_SOURCES == kMaxStitchSources);

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
constexpr int32_t kUnitGain = 256;
constexpr int32_t kDmaResetFailed = -8011;

// The process's stitch unit, opened on the first run, closed at exit; and
// whether the unit dumps its LUT (only presence of the variable counts).
class StitchConfiguration {
public:
    static StitchConfiguration& GetInstance() {
        static ProcessStatic<StitchConfiguration> configuration;
        return configuration.Get();
    }

    bool dump;
    int64_t handle;

private:
    friend ProcessStatic<StitchConfiguration>;
    StitchConfiguration() : dump(std::getenv("KX_VP_DUMP_LUT") != nullptr), handle(sthInit(0, dump ? 1 : 0)) {
        if (handle <= 0) {
            VP_LOGE("stitch sthInit failed");
        } else {
            VP_LOGI("stitch sthInit success");
        }
    }
    // At the process's exit; kept, for a host's call still on its way.
    void EndAtExit() {
        // A handle that never opened is not the unit's to close.
        if (handle <= 0) return;
        const int32_t rc = sthDeinit(handle);
        if (rc != 0) {
            VP_LOGE("stitch deinit failed, err: {}", rc);
        } else {
            VP_LOGI("stitch kx_videostitch_deinit success");
        }
    }
};

void FillBlockHeader(StitchImageBlock& block, const kxVPImage& image) {
    block.width = image.width;
    block.height = image.height;
    block.stride = image.stride;
    block.uvStride = image.imageFormat == KX_VP_IMAGE_FORMAT_Y ? image.stride : image.uvStride;
}

StitchRoiEntry Entry(int32_t id, const kxVPRoi& roi) {
    return StitchRoiEntry{id, roi.left, roi.top, roi.right - roi.left + 1, roi.bottom - roi.top + 1};
}

}  // namespace

int32_t StitchHandler::sthInitAttr(sthAttr* attr, int32_t srcCount, kxVPImage* srcs, kxVPImage* dst,
                                   kxStitchLut* lut) {
    // The record has four source blocks; every plan record must name two
    // of the given sources.
    if (srcCount < 1 || srcCount > kMaxStitchSources) {
        VP_LOGE("stitch source number : {} out of range[{}, {}]", srcCount, 1, kMaxStitchSources);
        return kInvalid;
    }
    attr->srcNum = srcCount;
    for (int32_t k = 0; k < srcCount; ++k) FillBlockHeader(attr->srcs[k], srcs[k]);
    FillBlockHeader(attr->och, *dst);
    attr->alphaAddr = reinterpret_cast<uint64_t>(lut->blendLutMem.virAddr);
    attr->alphaSize = lut->blendLutMem.memSize;
    if (lut->roiNum > static_cast<uint32_t>(kMaxStitchRois)) {
        VP_LOGE("roi_num : {} out of range[{}, {}]", lut->roiNum, 0, kMaxStitchRois);
        return kInvalid;
    }
    attr->roi_num = static_cast<int32_t>(lut->roiNum);
    const int32_t uv_enable = srcs[0].imageFormat != KX_VP_IMAGE_FORMAT_Y ? 1 : 0;
    for (int32_t i = 0; i < attr->roi_num; ++i) {
        const StitchRoi& record = lut->rois[i];
        if (record.src0Idx < 0 || record.src0Idx >= srcCount || record.src1Idx < 0 || record.src1Idx >= srcCount) {
            VP_LOGE("stitch roi[{}] names sources {} and {}, but there are {}", i, record.src0Idx, record.src1Idx,
                    srcCount);
            return kInvalid;
        }
        StitchRoiBlock& block = attr->rois[i];
        block.id = i;
        block.mode = record.mode;
        block.uvEnable = uv_enable;
        block.src0Idx = record.src0Idx;
        block.src1Idx = record.src1Idx;
        for (int32_t& gain : block.gains) gain = kUnitGain;
        const StitchRoiEntry src0 = Entry(i, record.src0Roi);
        const StitchRoiEntry src1 = Entry(i, record.src1Roi);
        StitchRoiEntry och = Entry(i, record.ochRoi);
        // A copied source may reach past the output: the unit writes only
        // what lies inside it.
        if (record.mode == kStitchCopy) {
            if (int64_t{och.x} + och.width > dst->width) och.width = dst->width - och.x;
            if (int64_t{och.y} + och.height > dst->height) och.height = dst->height - och.y;
        }
        attr->srcs[record.src0Idx].entries[i] = src0;
        attr->srcs[record.src1Idx].entries[i] = src1;
        attr->och.entries[i] = och;
        VP_LOGD("stitch roi[{}]: mode: {}, uven: {}, src0_idx: {} in src0 roi (x,y,w,h): ({}, {}, {}, {}); src1_idx: "
                "{} in src1 roi (x,y,w,h): ({}, {}, {}, {}); och_roi: (x,y,w,h): ({}, {}, {}, {})",
                i, block.mode, block.uvEnable, block.src0Idx, src0.x, src0.y, src0.width, src0.height, block.src1Idx,
                src1.x, src1.y, src1.width, src1.height, och.x, och.y, och.width, och.height);
    }
    return 0;
}

int32_t StitchHandler::RunStitch(kxVPImage* dst, kxVPImage* srcs, int32_t srcCount, kxStitchLut* lut) {
    sthAttr attr;
    std::memset(&attr, 0, sizeof(attr));
    if (int32_t rc = sthInitAttr(&attr, srcCount, srcs, dst, lut); rc != 0) return rc;
    const StitchConfiguration& unit = StitchConfiguration::GetInstance();
    void* luma[kMaxStitchSources] = {};
    void* chroma[kMaxStitchSources] = {};
    for (int32_t k = 0; k < srcCount; ++k) {
        luma[k] = srcs[k].dataVirAddr;
        chroma[k] = srcs[k].imageFormat == KX_VP_IMAGE_FORMAT_NV12 ? srcs[k].uvVirAddr : nullptr;
    }
    VP_LOGD("srcNum:{}, roiNum:{}", attr.srcNum, attr.roi_num);
    for (int32_t k = 0; k < srcCount; ++k) {
        VP_LOGD("imageFormat:{}, height:{}, width:{}, y_addr:{}, uv_addr:{}, ", static_cast<int>(srcs[k].imageFormat),
                srcs[k].height, srcs[k].width, luma[k], chroma[k]);
    }
    // A unit that did not open has no handle to take the run.
    if (unit.handle <= 0) {
        VP_LOGE("stitch unit is not open ({}), the image is not run", unit.handle);
        VP_LOGE("Failed to run stitch");
        return kInvalid;
    }
    VP_LOGD("stitch run sthProcessImage...");
    const int32_t rc = sthProcessImage(unit.handle, luma, chroma, &attr, dst->dataVirAddr,
                                       dst->imageFormat != KX_VP_IMAGE_FORMAT_Y ? dst->uvVirAddr : nullptr);
    if (rc == 0) {
        VP_LOGD("stitch kx_videostitch_process success");
        return 0;
    }
    if (rc == kDmaResetFailed) VP_LOGE("Stitch ip need use dma, but dma reset fail, please reboot linux.");
    VP_LOGE("Failed to run stitch");
    return kInvalid;
}

int32_t kxStitch(kxVPImage* dst, kxVPImage* srcs, int32_t srcCount, void* lut) {
    if (lut == nullptr) {
        VP_LOGE("lutHandle is null pointer");
        return kInvalid;
    }
    StitchHandler handler;
    const int32_t rc = handler.RunStitch(dst, srcs, srcCount, static_cast<kxStitchLut*>(lut));
    if (rc != 0) VP_LOGE("stitch handle run failed,ret {}", rc);
    return rc;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
