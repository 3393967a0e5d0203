// kxVPStitch: up to four sources placed into one output image by the
// stitch unit, the overlaps blended through an alpha-blend LUT.
#include <string>

#include "kx_qvx.h"
#include "kx_vp_stitch.h"
#include "qvx/utils/registry.h"
#include "image/op_frame.h"
#include "vp/stitch_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// This bounds strides as well as sides. 2000 is 125 * 16 and the output's 3840 is 240 * 16, so an
// image of the greatest width still has a permitted aligned stride.
constexpr int32_t kMaxSourceSide = 2000;
constexpr int32_t kMaxOutputSide = 3840;
// Shared by the sources and the blend regions: with four sources, 28 places remain for regions.
constexpr int32_t kMaxRecords = 32;

// Rounds up to a multiple of 16: 16 stays 16 and 17 becomes 32. It expects a non-negative value
// well below the int32_t limit, so callers test the width's range first.
int32_t A16(int32_t value) { return (value + 15) / 16 * 16; }
// Compares with 0 and not with 1 because the remainder of a negative odd number is -1 in C++.
bool Odd(int32_t value) { return value % 2 != 0; }

// Checks one source and its position, stopping at the first failure; i serves the messages. It
// also ties the output to the source's format and type, so once one source has passed, the output
// is known to be one-byte Y or NV12, and CheckOutput need not test that again.
int32_t CheckSource(const kxVPImage& src, const kxVPPoint& pos, const kxVPImage& dst, uint32_t i) {
    const std::string name = "srcImgs[" + std::to_string(i) + "]";
    if (CheckImageAddress(src, name.c_str()) != 0) return kInvalid;
    const int format = src.imageFormat;
    if (format > 11) {
        VP_LOGE("&srcImgs[i] imageFormat : {} out of range[{}, {}]", format, 0, 11);
        return kInvalid;
    }
    if (format != KX_VP_IMAGE_FORMAT_Y && format != KX_VP_IMAGE_FORMAT_NV12) {
        VP_LOGE("srcImg imageFormat only supports: {} {}, but got: {}", 0, 1, format);
        return kInvalid;
    }
    if (format != dst.imageFormat) {
        VP_LOGE("{} imageFormat should be the same as {} imageFormat, but {} imageFormat is: {}, {} imageFormat is: {}",
                name, "dstImge", name, format, "dstImge", static_cast<int>(dst.imageFormat));
        return kInvalid;
    }
    const bool nv12 = format == KX_VP_IMAGE_FORMAT_NV12;
    // In NV12 a 2x2 block of luma pixels shares one chroma pair, so an odd position would put the
    // chroma between two blocks.
    if (nv12 && (Odd(pos.x) || Odd(pos.y))) {
        VP_LOGE("When processing nv12 input, the dst poses coordinates should be even. but got x: {}, y: {}", pos.x,
                pos.y);
        return kInvalid;
    }
    const int type = src.imageType;
    if (type > 12) {
        VP_LOGE("&srcImgs[i] imageType : {} out of range[{}, {}]", type, 0, 12);
        return kInvalid;
    }
    if (type != KX_VP_IMAGE_TYPE_U8C1) {
        VP_LOGE("srcImg imageType only supports: {}, but got: {}", 0, type);
        return kInvalid;
    }
    if (dst.imageType != KX_VP_IMAGE_TYPE_U8C1) {
        VP_LOGE("srcImgs[{}] imageType {} should be the same as dstImg {}", i, type, static_cast<int>(dst.imageType));
        return kInvalid;
    }
    if (src.width < 16 || src.width > kMaxSourceSide) {
        VP_LOGE("srcimg id: [{}] width: {} is out of range [16, {}]", i, src.width, kMaxSourceSide);
        return kInvalid;
    }
    if (src.height < 2 || src.height > kMaxSourceSide) {
        VP_LOGE("srcimg id: [{}] height: {} is out of range [{}, {}]", i, src.height, 2, kMaxSourceSide);
        return kInvalid;
    }
    if (nv12) {
        if (Odd(src.width) || Odd(src.height)) {
            VP_LOGE("stitch srcImg width and height should be even when is KX_VP_IMAGE_FORMAT_NV12, but got width: "
                    "{}, height: {}",
                    src.width, src.height);
            return kInvalid;
        }
        if (Odd(dst.width) || Odd(dst.height)) {
            VP_LOGE("stitch dstImg width and height should be even when is KX_VP_IMAGE_FORMAT_NV12, but got width: "
                    "{}, height: {}",
                    dst.width, dst.height);
            return kInvalid;
        }
    }
    if (src.stride % 16 != 0) {
        VP_LOGE("srcWidth_stride {} should be aligned with {}", src.stride, 16);
        return kInvalid;
    }
    // A width of 100 needs a stride from 112 to 2000. The lower bound is the aligned width, not
    // the width itself.
    if (src.stride > kMaxSourceSide || src.stride < A16(src.width)) {
        VP_LOGE("srcImgs [{}] stride {} is out of range [{}, {}] ", i, src.stride, A16(src.width), kMaxSourceSide);
        return kInvalid;
    }
    if (nv12) {
        if (src.uvStride % 16 != 0) {
            VP_LOGE("srcImgs [{}] uvstride {} should be aligned with {}", i, src.uvStride, 16);
            return kInvalid;
        }
        // The chroma plane has half as many pairs across but two bytes in each, so its rows are as
        // long as the luma rows and share the same lower bound.
        if (src.uvStride > kMaxSourceSide || src.uvStride < A16(src.width)) {
            VP_LOGE("srcImgs [{}] uvstride {} is out of range [{}, {}] ", i, src.uvStride, A16(src.width),
                    kMaxSourceSide);
            return kInvalid;
        }
    }
    return 0;
}

// Looks at the output's extent and strides. The luma stride's multiple of 16 is tested by
// kxVPStitch before the sources; the chroma stride is tested here, for NV12 alone.
int32_t CheckOutput(const kxVPImage& dst) {
    if (dst.height < 2 || dst.height > kMaxOutputSide) {
        VP_LOGE("dstImg height: {} out of range [{}, {}]", dst.height, 2, kMaxOutputSide);
        return kInvalid;
    }
    if (dst.width < 16 || dst.width > kMaxOutputSide) {
        VP_LOGE("dstImg width: {} out of range [16, {}]", dst.width, kMaxOutputSide);
        return kInvalid;
    }
    if (dst.stride > kMaxOutputSide || dst.stride < A16(dst.width)) {
        VP_LOGE("dstImg stride should be in range [{}, {}], but got: {}", A16(dst.width), kMaxOutputSide, dst.stride);
        return kInvalid;
    }
    if (dst.imageFormat == KX_VP_IMAGE_FORMAT_NV12) {
        if (dst.uvStride % 16 != 0) {
            VP_LOGE("dstImg uvstride {} should be aligned with {}", dst.uvStride, 16);
            return kInvalid;
        }
        if (dst.uvStride > kMaxOutputSide || dst.uvStride < A16(dst.width)) {
            VP_LOGE("dstImg uvstride should be in range [{}, {}], but got: {}", A16(dst.width), kMaxOutputSide,
                    dst.uvStride);
            return kInvalid;
        }
    }
    return 0;
}

// Checks what depends on both the LUT and this call: the LUT is built without knowing the source
// count or the output format, so these tests cannot be made at creation.
int32_t CheckLutForOutput(const kxStitchLut& lut, const kxVPImage& dst, uint32_t srcImgCount) {
    // Summed in 64 bits so that a large region count cannot wrap around to a small, acceptable
    // total.
    const uint64_t records = uint64_t{srcImgCount} + lut.roiNum;
    if (records < 1 || records > kMaxRecords) {
        VP_LOGE("the sum of blend reg roi and src num: {} out of range (0, {}]", records, kMaxRecords);
        return kInvalid;
    }
    if (dst.imageFormat != KX_VP_IMAGE_FORMAT_NV12) return 0;
    for (uint32_t j = 0; j < lut.roiNum; ++j) {
        // kxVPCreateAlphaBlendLut stores the same region in the entry's three roi slots, so
        // testing this one is enough.
        const kxVPRoi& roi = lut.rois[j].src0Roi;
        if (Odd(roi.left) || Odd(roi.top)) {
            VP_LOGE("the coord of the upper left corner point of roi [{}] need to be even when img format is nv12, but "
                    "get [{}, {}]",
                    j, roi.left, roi.top);
            return kInvalid;
        }
        // right and bottom are inclusive: left 10 and right 19 make a width of 10, while left 0
        // and right 9 also make 10. An even left edge therefore needs an odd right edge.
        const int32_t width = roi.right - roi.left + 1;
        const int32_t height = roi.bottom - roi.top + 1;
        if (Odd(width) || Odd(height)) {
            VP_LOGE("alpha blend region: [{}] roi {} x {} should be even  when img format is nv12", j, width, height);
            return kInvalid;
        }
    }
    return 0;
}

}  // namespace

extern "C" int32_t kxVPStitch(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, const kxVPImage* srcImgs,
                              const kxVPPoint* dstPoses, uint32_t srcImgCount, kxVPAlphaBlendLut_t alphaBlendLut) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImgs, "srcImgs") || IsNull(dstPoses, "dstPoses") ||
        IsNull(alphaBlendLut, "alphaBlendLut")) {
        return kInvalid;
    }
    // The handle is an opaque pointer, so it is looked up in the registry by value before anything
    // reads through it. A LUT that was released is no longer listed.
    if (!Registry<void>::GetIns().IsRegistered(alphaBlendLut)) {
        VP_LOGE("Alpha blend lut is invalid!");
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    // One unsigned comparison covers both ends: a count of 0 wraps to the largest uint32_t and is
    // refused along with counts above the maximum.
    if (srcImgCount - 1 > static_cast<uint32_t>(kMaxStitchSources - 1)) {
        VP_LOGE("srcImgCount is out of range (0, {}]", kMaxStitchSources);
        return kInvalid;
    }
    const kxVPImage& dst = *dstImg;
    if (CheckImageAddress(dst, "dstImg") != 0) return kInvalid;
    if (dst.stride % 16 != 0) {
        VP_LOGE("dstImg stride {} should be aligned with {}", dst.stride, 16);
        return kInvalid;
    }
    // srcImgs and dstPoses run in parallel and must each hold srcImgCount entries.
    for (uint32_t i = 0; i < srcImgCount; ++i) {
        if (CheckSource(srcImgs[i], dstPoses[i], dst, i) != 0) return kInvalid;
    }
    if (CheckOutput(dst) != 0) return kInvalid;
    // Once the output's extent is known good.
    if (CheckCopyPositions(dst, dstPoses, static_cast<int32_t>(srcImgCount)) != 0) return kInvalid;
    // The cast matches what kxVPCreateAlphaBlendLut registers, a kxStitchLut, and relies on the
    // registry lookup above.
    const auto& lut = *static_cast<const kxStitchLut*>(alphaBlendLut);
    if (CheckLutForOutput(lut, dst, srcImgCount) != 0) return kInvalid;

    VPTask* task = nullptr;
    StitchOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // This op is filled through its own InitOp instead of a record. It comes after the last check,
    // so no earlier return has to free the task or the op.
    op->InitOp(dstImg, srcImgs, dstPoses, static_cast<int32_t>(srcImgCount), alphaBlendLut);
    task->AddOp(op, true);
    VP_LOGD("STITCH task creat success");
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPStitch");
}
