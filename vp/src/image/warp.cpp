/*
 * Validates the images and interpolation mode of a warp, returning at the first failure with its
 * reason logged. The source must be 8-bit Y or NV12, and the destination is then held to limits of
 * its own and compared with the source.
 */
#include "warp.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

int32_t CheckWarp(const kxVPImage& src, const kxVPImage& dst, int8_t interpolation, bool same_size) {
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0) return kInvalid;
    // A code outside the known range gets a different message from a known but unsupported one, so
    // this test precedes the narrower one; the type below is handled alike.
    if (src.imageFormat > 11) {
        VP_LOGE("srcImg imageFormat : {} out of range[{}, {}]", static_cast<unsigned>(src.imageFormat), 0, 11);
        return kInvalid;
    }
    if (src.imageFormat != KX_VP_IMAGE_FORMAT_Y && src.imageFormat != KX_VP_IMAGE_FORMAT_NV12) {
        VP_LOGE("srcImg imageFormat only supports: KX_VP_IMAGE_FORMAT_Y(0), KX_VP_IMAGE_FORMAT_NV12(1), but got: {}.",
                static_cast<unsigned>(src.imageFormat));
        return kInvalid;
    }
    if (src.imageType > 12) {
        VP_LOGE("srcImg imageType : {} out of range[{}, {}]", static_cast<unsigned>(src.imageType), 0, 12);
        return kInvalid;
    }
    if (src.imageType != KX_VP_IMAGE_TYPE_U8C1) {
        VP_LOGE("srcImg imageType only supports: KX_VP_IMAGE_TYPE_U8C1(0), but got: {}.",
                static_cast<unsigned>(src.imageType));
        return kInvalid;
    }
    // With same_size false the last two comparisons are skipped, and the destination may be any
    // size from 32x16 to 4096x2160.
    if (CheckImageSize(src, "srcImg", YOrNv12SrcLimits()) != 0 || CheckImageSize(dst, "dstImg", AnyDstLimits()) != 0 ||
        CheckImagePair(src, "srcImg", dst, "dstImg", {true, true, same_size, same_size}) != 0) {
        return kInvalid;
    }
    // As unsigned, a negative mode such as -1 becomes 255 and fails too.
    if (static_cast<uint8_t>(interpolation) > KX_VP_INTER_LINEAR) {
        VP_LOGE("interpolation only supports: KX_VP_INTER_NEAREST(0), KX_VP_INTER_LINEAR(1), but got: {}",
                static_cast<int>(interpolation));
        return kInvalid;
    }
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
