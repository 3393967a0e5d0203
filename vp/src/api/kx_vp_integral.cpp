/*
 * Checks an integral-image request and runs it through the shared two-image path. The destination
 * must be exactly one column wider and one row taller than the source, which is why source and
 * destination have separate limits.
 */
#include "image/two_image_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// Each source bound is one below its destination bound, so the extra row and column fit: 4095 x
// 2159 needs 4096 x 2160, and 32 x 16 needs 33 x 17.
constexpr ImageLimits kSrcLimits = Limits({0}, {0}, 32, 4095, 16, 2159);
constexpr ImageLimits kDstLimits = Limits({}, {6}, 33, 4096, 17, 2160);

}  // namespace

extern "C" int32_t kxVPIntegral(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0 ||
        CheckImageFormatType(src, "srcImg", kSrcLimits) != 0 || CheckImageFormatType(dst, "dstImg", kDstLimits) != 0 ||
        CheckImageSize(src, "srcImg", kSrcLimits) != 0 || CheckImageSize(dst, "dstImg", kDstLimits) != 0) {
        return kInvalid;
    }
    // The sums take one more row and column than the source.
    if (dst.width != src.width + 1 || dst.height != src.height + 1) {
        VP_LOGE(
            "dstImg width and height should be srcImg width + 1 and height + 1, but got dstImg width: {}, height: {}, "
            "srcImg width: {}, height: {}",
            dst.width, dst.height, src.width, src.height);
        return kInvalid;
    }
    // Only the first relation is asked for, since the sizes differ by one and the two images have
    // different type lists.
    if (CheckImagePair(src, "srcImg", dst, "dstImg", {true, false, false, false}) != 0) return kInvalid;
    return RunTwoImageOp<VPIntegralDspOp>(taskHandle, src, dst, "Integral, src: ", "kxVPIntegral");
}
