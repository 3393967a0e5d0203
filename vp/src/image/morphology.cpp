/*
 * Decides whether the images, kernel and border type of an erosion or dilation can be run, before
 * RunMorphology takes a task or op from the pools. The checks stop at the first failure, so their
 * order decides which message is logged. The names passed in only change the wording.
 */
#include "morphology.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

int32_t CheckMorphology(const kxVPImage& src, const kxVPImage& dst, const kxVPFilterKernel& kernel,
                        const kxVPErodeParam& param, const MorphologyNames& names) {
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0) return kInvalid;
    if (kernel.dataVirAddr == nullptr) {
        VP_LOGE("{} dataVirAddr is nullptr", names.kernel);
        return kInvalid;
    }
    if (kernel.dataPhyAddr == 0) {
        VP_LOGE("{} dataPhyAddr is invalid", names.kernel);
        return kInvalid;
    }
    if (kernel.dataType > 9) {
        VP_LOGE("kernel dataType: {} out of range[{}, {}]", static_cast<unsigned>(kernel.dataType), 0, 9);
        return kInvalid;
    }
    if (CheckImageFormatType(src, "srcImg", PlaneSrcLimits()) != 0 ||
        CheckImageSize(src, "srcImg", PlaneSrcLimits()) != 0 || CheckImageSize(dst, "dstImg", AnyDstLimits()) != 0 ||
        CheckImagePair(src, "srcImg", dst, "dstImg", {true, true, false, false}) != 0) {
        return kInvalid;
    }
    // The cells are compared with pixels of the source's type.
    if (kernel.dataType != src.imageType) {
        // The message is chosen at run time, hence fmt::runtime; any text put in names.kernel_type
        // must accept two values, the source type and then the kernel type.
        VP_LOGE(fmt::runtime(names.kernel_type), static_cast<unsigned>(src.imageType),
                static_cast<unsigned>(kernel.dataType));
        return kInvalid;
    }
    // The last two comparisons wait until here, so a kernel of the wrong type is reported before
    // they are made.
    if (CheckImagePair(src, "srcImg", dst, "dstImg", {false, false, true, true}) != 0 ||
        BorderTypeInvalid(param.borderType)) {
        return kInvalid;
    }
    if (!OddUpToNine(kernel.width) || !OddUpToNine(kernel.height)) {
        VP_LOGE(fmt::runtime(names.kernel_size), kernel.height, kernel.width);
        return kInvalid;
    }
    // One byte per cell is right because the source was held to 8-bit pixels and the kernel type
    // equals the source type. Rows follow without a gap, so a 3x5 kernel is 15 bytes, and at most
    // 81 are read. One nonzero cell is enough to pass.
    const auto* cells = static_cast<const uint8_t*>(kernel.dataVirAddr);
    const int32_t count = kernel.width * kernel.height;
    for (int32_t i = 0; i < count; ++i) {
        if (cells[i] != 0) return 0;
    }
    VP_LOGE("{}", names.all_zero);
    return kInvalid;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
