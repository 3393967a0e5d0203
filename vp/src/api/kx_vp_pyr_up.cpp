/*
 * Checks that a source and destination image pair fits a doubling of width and height, then hands
 * both to the shared two-image helper with the DSP op type. A failed check returns before that
 * helper is reached.
 */
#include "image/two_image_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPPyrUp(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    if (CheckImagesInOrder(src, Limits({0, 1}, {0}, 32, 2048, 16, 1080), dst, Limits({}, {}, 32, 4096, 16, 2160),
                           {true, true, false, false}) != 0) {
        return kInvalid;
    }
    // The doubling is exact: a 640x360 source needs a 1280x720 destination, so an odd destination
    // side is refused.
    if (dst.width != 2 * src.width || dst.height != 2 * src.height) {
        VP_LOGE(
            "srcImg width and height should be half of dstImg width and height, but got dstImg width: {}, height: {}, "
            "srcImg width: {}, height: {}",
            dst.width, dst.height, src.width, src.height);
        return kInvalid;
    }
    return RunTwoImageOp<VPPyrUpDspOp>(taskHandle, src, dst, "PyrUp, src: ", "kxVPPyrUp");
}
