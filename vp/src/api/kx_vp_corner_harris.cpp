/*
 * Checks a corner response request and submits it as one op. The image checks are spelled out here
 * one by one, because their order decides which failure ends the chain first. The parameters
 * follow, and a task and op are taken once nothing is left to reject. Source, destination and
 * parameters then go into the op's spec.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// The source may have format 0 or 1 with type 0, while the response has type 6, so the pair check
// below leaves format and type uncompared and holds the two images to the same size.
constexpr ImageLimits kSrcLimits = Limits({0, 1}, {0}, 32, 4096, 16, 2160);
// The response is written in four bytes per pixel.
constexpr ImageLimits kDstLimits = Limits({0}, {6}, 32, 4096, 16, 2160);

}  // namespace

extern "C" int32_t kxVPCornerHarris(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                    kxVPCornerHarrisParam* cornerHarrisParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(cornerHarrisParam, "cornerHarrisParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    // Both formats are judged before either type.
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0 ||
        CheckFormat(src, "srcImg", kSrcLimits.formats) != 0 || CheckFormat(dst, "dstImg", kDstLimits.formats) != 0 ||
        CheckType(src, "srcImg", kSrcLimits.types) != 0 || CheckType(dst, "dstImg", kDstLimits.types) != 0 ||
        CheckImageSize(src, "srcImg", kSrcLimits) != 0 || CheckImageSize(dst, "dstImg", kDstLimits) != 0 ||
        CheckImagePair(src, "srcImg", dst, "dstImg", {false, false, true, true}) != 0) {
        return kInvalid;
    }
    const kxVPCornerHarrisParam& param = *cornerHarrisParam;
    if (BorderTypeInvalid(param.borderType)) return kInvalid;
    if (param.kernelSize != 3 && param.kernelSize != 5 && param.kernelSize != 7) {
        VP_LOGE("kernelSize only supports: 3 5 7, but got: {}", static_cast<int>(param.kernelSize));
        return kInvalid;
    }
    // One unsigned comparison covers both ends: 2 - 3 wraps to 4294967295 and fails, as a negative
    // size does, 27 gives 24 and passes, and 28 gives 25 and fails. Even sizes inside the range,
    // such as 4, are left to the next test.
    if (static_cast<uint32_t>(param.blocksize) - 3U > 24U) {
        VP_LOGE("cornerharrisParam blocksize: {} out of range [3, 27]", param.blocksize);
        return kInvalid;
    }
    if (param.blocksize % 2 == 0) {
        VP_LOGE("cornerharrisParam blocksize should be odd, but got: {}", param.blocksize);
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPCornerHarrisDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // The fields are copied one by one below, so a new field that enlarges the struct stops the
    // build here until its copy is added.
    static_assert(sizeof(kxVPCornerHarrisParam) == 12);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, src);
        CopyInto(spec->dst, dst);
        spec->borderType = param.borderType;
        spec->kernelSize = param.kernelSize;
        spec->blocksize = param.blocksize;
        spec->k = param.k;
    }
    task->AddOp(op, true);
    VP_LOGD("CornerHarris, src: {}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPCornerHarris");
}
