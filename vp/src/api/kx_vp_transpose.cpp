/*
 * Checks a source and destination image pair for a transpose and hands it to the shared two-image
 * path, which builds the DSP task. The limits on each image are tested before the relation between
 * the two sizes.
 */
#include "image/two_image_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPTranspose(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    if (CheckImagesInOrder(src, Limits({0, 1}, {0}, 32, 4096, 16, 2160), dst, Limits({}, {}, 32, 4096, 16, 2160),
                           {true, true, false, false}) != 0) {
        return kInvalid;
    }
    // Transposing swaps the sides, so a 1920x1080 source needs a destination 1080 wide and 1920
    // high.
    if (src.width != dst.height || src.height != dst.width) {
        VP_LOGE(
            "dstImg width and height should be the same as srcImg height and width, but got srcImg height: {}, width: "
            "{}, dstImg height: {}, width: {}",
            src.height, src.width, dst.height, dst.width);
        return kInvalid;
    }
    return RunTwoImageOp<VPTransposeDspOp>(taskHandle, src, dst, "Transpose, src: ", "kxVPTranspose");
}
