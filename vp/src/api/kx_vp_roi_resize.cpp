/*
 * Queues a resize of one region of a source image into a destination, keeping the region's aspect
 * and padding the rest. The entry point validates the images, the padding values and the region in
 * turn, and crops the source to get the image whose scale is judged. A task and op are taken after
 * the last check, so a rejected call has nothing to give back. The record then receives the whole
 * source plus the region, while the crop serves the checks and the log.
 */
#include <cmath>

#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// Both bounds are accepted and are exact in binary: 0.03125 is 1/32, so a shrink by exactly 32
// passes the comparison without rounding trouble.
constexpr double kMinScale = 0.03125;
constexpr double kMaxScale = 32.0;

constexpr ImageLimits kSrcLimits = Limits({}, {}, 2, 4096, 2, 2160);
constexpr ImageLimits kDstLimits = Limits({}, {}, 2, 4096, 2, 2160);

// True when rows follow each other without gaps: at two bytes per pixel a width of 640 needs a
// stride of exactly 1280. The product is formed in 64 bits so that a large width cannot overflow
// it.
bool IsDense(const kxVPImage& image) {
    return static_cast<int64_t>(image.stride) ==
           static_cast<int64_t>(image.width) * GetBytesPerPixel(image.imageType);
}

}  // namespace

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// Both bounds are inclusive and the first bad channel ends the check. The array must hold at least
// count values; entries past count are not looked at, so a one-channel image may carry anything in
// the others.
int32_t CheckPaddingValues(uint32_t minimum, uint32_t maximum, uint32_t count, const uint32_t* values) {
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i] < minimum || values[i] > maximum) {
            VP_LOGE("padding value out of range [{}, {}] in channel {}, given padding value: {}", minimum, maximum, i,
                    values[i]);
            return kInvalid;
        }
    }
    return 0;
}

// The region scaled by the smaller ratio keeps its aspect; the rest of the
// destination is padding along the other axis, which must split evenly.
int32_t CheckValidScale(const kxVPImage* src, const kxVPImage* dst) {
    // These divisions need nonzero source sides, which is why the caller puts the crop through
    // CheckImageSize before coming here.
    const double w_scale = static_cast<double>(dst->width) / src->width;
    const double h_scale = static_cast<double>(dst->height) / src->height;
    VP_LOGD("w_scale: {}, h_scale: {}", w_scale, h_scale);
    const bool use_w_scale = w_scale <= h_scale;
    const double scale = use_w_scale ? w_scale : h_scale;
    // u / v is the chosen ratio kept as two whole numbers. Multiplying by u before dividing by v
    // makes the limiting axis come out exact, so its padding is 0.
    const double u = use_w_scale ? dst->width : dst->height;
    const double v = use_w_scale ? src->width : src->height;
    // Adding 0.5 before trunc rounds to the nearest pixel. A 100x50 region into 200x200 has ratios
    // 2 and 4, so width decides: the scaled size is 200x100, padding_w is 0 and padding_h is 100.
    const auto padding_w = static_cast<int32_t>(dst->width - std::trunc(src->width * u / v + 0.5));
    const auto padding_h = static_cast<int32_t>(dst->height - std::trunc(src->height * u / v + 0.5));
    VP_LOGD("srcImg height: {}, scale: {}, multi: {}", src->height, scale, src->height * u / v);
    VP_LOGD("scale: {}, use_w_scale: {}, padding_w: {}, padding_h: {}", scale, use_w_scale ? 1 : 0, padding_w,
            padding_h);
    // Catches a very flat or narrow region that rounds away to nothing. For 4096x2 into 128x64 the
    // scaled height is 0.0625, which rounds to 0, so padding_h is 64, the full destination height.
    if (padding_w >= dst->width || padding_h >= dst->height) {
        VP_LOGE(
            "The width and height of the roi region should not be zero after resize, padding width: {}, padding "
            "height: {}, dst width: {}, dst height: {}",
            padding_w, padding_h, dst->width, dst->height);
        return kInvalid;
    }
    const bool nv12 = src->imageFormat == KX_VP_IMAGE_FORMAT_NV12;
    // When width limits the scale, the padding lies above and below, so padding_h is the one
    // tested; past this branch height limits and padding_w takes its place. The range test covers
    // the smaller ratio, and the larger one may exceed 32.
    if (use_w_scale) {
        if (scale < kMinScale || scale > kMaxScale) {
            VP_LOGE(
                "width scale ratio(dstImg.width/srcImg.width) out of range [{}, {}], given scale ratio: {}, srcImg "
                "width: {}, dstImg width: {}",
                kMinScale, kMaxScale, scale, src->width, dst->width);
            return kInvalid;
        }
        // NV12 has one chroma row for two luma rows, so each half of the padding must itself be
        // even: 4 rows split into 2 and 2, while 6 would give 3 and 3.
        if (nv12 && padding_h % 4 != 0) {
            VP_LOGE("dstImg padding height(include top and bottom) should be multiple of 4, given padding height: {}",
                    padding_h);
            return kInvalid;
        }
        if (padding_h % 2 != 0) {
            VP_LOGE("dstImg padding height(include top and bottom) should be multiple of 2, given padding height: {}",
                    padding_h);
            return kInvalid;
        }
        return 0;
    }
    if (scale < kMinScale || scale > kMaxScale) {
        VP_LOGE(
            "height scale ratio(dstImg.height/srcImg.height) out of range [{}, {}], given scale ratio: {}, srcImg "
            "height: {}, dstImg height: {}",
            kMinScale, kMaxScale, scale, src->height, dst->height);
        return kInvalid;
    }
    if (nv12 && padding_w % 4 != 0) {
        VP_LOGE("dstImg padding width(include left and right) should be multiple of 4, given padding width: {}",
                padding_w);
        return kInvalid;
    }
    if (padding_w % 2 != 0) {
        VP_LOGE("dstImg padding width (include left and right) should be multiple of 2, given padding width: {}",
                padding_w);
        return kInvalid;
    }
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

extern "C" int32_t kxVPRoiResize(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg, kxVPRoi* roi,
                                 kxVPRoiResizeParam* roiResizeParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(roi, "roi") ||
        IsNull(roiResizeParam, "roiResizeParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0) return kInvalid;
    // Values outside the enumeration get their own message here, ahead of the narrower test for
    // what this operation supports.
    if (src.imageFormat > 11) {
        VP_LOGE("srcImg imageFormat : {} out of range[{}, {}]", static_cast<unsigned>(src.imageFormat), 0, 11);
        return kInvalid;
    }
    if (src.imageType > 12) {
        VP_LOGE("srcImg imageType : {} out of range[{}, {}]", static_cast<unsigned>(src.imageType), 0, 12);
        return kInvalid;
    }
    if (src.imageType != 0 && src.imageType != 3) {
        VP_LOGE("srcImg imageType only supports: {} {}, but got: {}", 0, 3, static_cast<unsigned>(src.imageType));
        return kInvalid;
    }
    // The formats a source may have depend on its type.
    const uint8_t first_format = src.imageType == 0 ? 0 : 2;
    // Type 0 pairs with formats 0 and 1, and type 3 with formats 2 and 4; other combinations are
    // refused below.
    const uint8_t second_format = src.imageType == 0 ? 1 : 4;
    if (src.imageFormat != first_format && src.imageFormat != second_format) {
        VP_LOGE("srcImg imageFormat only supports: {} {} when imageType is: {}, but got: {}",
                static_cast<unsigned>(first_format), static_cast<unsigned>(second_format),
                static_cast<unsigned>(src.imageType), static_cast<unsigned>(src.imageFormat));
        return kInvalid;
    }
    if (CheckImageSize(src, "srcImg", kSrcLimits) != 0 || CheckImageSize(dst, "dstImg", kDstLimits) != 0) {
        return kInvalid;
    }
    if (!IsDense(src)) {
        VP_LOGE("srcImg should no be roi, stride should be equal to width*byte_num_per_pixel");
        return kInvalid;
    }
    if (!IsDense(dst)) {
        VP_LOGE("dstImg should no be roi, stride should be equal to width*byte_num_per_pixel");
        return kInvalid;
    }
    if (CheckImagePair(src, "srcImg", dst, "dstImg", {true, true, false, false}) != 0) return kInvalid;
    // One channel for a Y source, three for NV12 and the two-byte formats.
    const uint32_t channels = src.imageType == 3 || src.imageFormat == KX_VP_IMAGE_FORMAT_NV12 ? 3 : 1;
    const uint32_t largest = src.imageType == 3 ? 32767 : 255;
    if (CheckPaddingValues(0, largest, channels, roiResizeParam->paddingValue) != 0) {
        VP_LOGE("padding value is invalid");
        return kInvalid;
    }
    // crop_roi works on a local copy, so whatever it adjusts stays out of the caller's roi. The
    // same copy goes into the record later, which keeps the region checked and the region executed
    // identical.
    kxVPRoi clamped = *roi;
    kxVPImage cropped{};
    if (crop_roi(&cropped, &src, &clamped) != 0) {
        VP_LOGE("srcImg crop roi failed");
        return kInvalid;
    }
    // A large source can still yield a tiny region, so the crop has to meet the same size limits
    // as the source itself.
    if (CheckImageSize(cropped, "croppedImg", kSrcLimits) != 0) return kInvalid;
    if (roiResizeParam->interpolation > KX_VP_INTER_LINEAR) {
        VP_LOGE("interpolation only supports: {} {}, but got: {}", 0, 1,
                static_cast<int>(static_cast<int8_t>(roiResizeParam->interpolation)));
        return kInvalid;
    }
    if (CheckValidScale(&cropped, &dst) != 0) {
        VP_LOGE("roi scale is invalid");
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPRoiResizeDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // Both structs are copied whole into the op's record, so a change in their size stops the
    // build here.
    static_assert(sizeof(kxVPRoiResizeParam) == 20 && sizeof(kxVPRoi) == 16);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, src);
        CopyInto(spec->dst, dst);
        CopyInto(spec->roi, clamped);
        CopyInto(spec->params, *roiResizeParam);
    }
    task->AddOp(op, true);
    VP_LOGD("RoiResize, src: {}, dst: {}, roi_img: {}, interpolation: {}, paddingValue: {} {} {} {}",
            Image2Str(&src), Image2Str(&dst), Image2Str(&cropped),
            static_cast<int>(static_cast<int8_t>(roiResizeParam->interpolation)), roiResizeParam->paddingValue[0],
            roiResizeParam->paddingValue[1], roiResizeParam->paddingValue[2], roiResizeParam->paddingValue[3]);
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPRoiResize");
}
