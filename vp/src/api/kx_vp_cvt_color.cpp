/*
 * Validates a colour conversion between two images of the same size and different formats, then
 * leaves the task and op work to the shared two-image template. The op has no parameters of its
 * own: the formats of the two images select the conversion.
 */
#include "image/two_image_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// These limits judge each image alone, so an unsupported pairing of two accepted formats needs its
// own test in the function below.
constexpr ImageLimits kSrcLimits = Limits({3, 5}, {1}, 32, 4096, 16, 2160);
constexpr ImageLimits kDstLimits = Limits({0, 1}, {0}, 32, 4096, 16, 2160);

}  // namespace

extern "C" int32_t kxVPCvtColor(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0 ||
        CheckImageFormatType(src, "srcImg", kSrcLimits) != 0 || CheckImageFormatType(dst, "dstImg", kDstLimits) != 0) {
        return kInvalid;
    }
    // The conversion is chosen by the pair of formats.
    if (src.imageFormat == 5 && dst.imageFormat == KX_VP_IMAGE_FORMAT_Y) {
        VP_LOGE("BGR2GRAY is not supported");
        return kInvalid;
    }
    // Sizes are judged after the pairing, so an unsupported conversion is reported as such even
    // when the sizes are wrong too.
    if (CheckImageSize(src, "srcImg", kSrcLimits) != 0 || CheckImageSize(dst, "dstImg", kDstLimits) != 0 ||
        CheckImagePair(src, "srcImg", dst, "dstImg", {false, false, true, true}) != 0) {
        return kInvalid;
    }
    return RunTwoImageOp<VPCvtColorDspOp>(taskHandle, src, dst, "CvtColor, src: ", "kxVPCvtColor");
}
