/*
 * Supplies the argument checks and record helpers that the image operations call around their own
 * work. The checks log the reason and report failure by a nonzero code, or by true for the two
 * yes-or-no ones, and callers return at once. RecordOf and KernelImage serve the later step, when
 * the op's record is filled in place.
 */
#include "op_frame.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

bool IsNull(const void* pointer, const char* name) {
    if (pointer != nullptr) return false;
    VP_LOGE("{} is null pointer", name);
    return true;
}

// A null taskHandle passes, as does one pointing at a null handle. Only a handle already in use is
// refused, so an existing task is not overwritten.
int32_t CheckTaskHandle(const kxQVXTaskHandle* taskHandle) {
    if (taskHandle != nullptr && *taskHandle != nullptr) {
        VP_LOGE("taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    return 0;
}

bool BorderTypeInvalid(int8_t borderType) {
    // The unsigned cast turns negative values into large ones, -1 into 255, so one comparison
    // rejects both sides of the range.
    if (static_cast<uint8_t>(borderType) <= 1) return false;
    VP_LOGE("borderType only supports: {} {}, but got: {}", 0, 1, static_cast<int>(borderType));
    return true;
}

uint8_t* RecordOf(DspBaseOp* op) {
    if (!op->OwnsSpec() || op->mem_.virAddr == nullptr) {
        VP_LOGE("dsp op init spec failed.");
        return nullptr;
    }
    return static_cast<uint8_t*>(op->mem_.virAddr);
}

int32_t CheckImagesInOrder(const kxVPImage& src, const ImageLimits& src_limits, const kxVPImage& dst,
                           const ImageLimits& dst_limits, PairChecks pair) {
    // The chain stops at the first nonzero result, so sizes are looked at only once both addresses
    // and both format and type lists have passed.
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0 ||
        CheckImageFormatType(src, "srcImg", src_limits) != 0 || CheckImageFormatType(dst, "dstImg", dst_limits) != 0 ||
        CheckImageSize(src, "srcImg", src_limits) != 0 || CheckImageSize(dst, "dstImg", dst_limits) != 0 ||
        CheckImagePair(src, "srcImg", dst, "dstImg", pair) != 0) {
        return kInvalid;
    }
    return 0;
}

int32_t CheckKernelAddressAndRange(const kxVPFilterKernel& kernel, const char* name) {
    if (kernel.dataVirAddr == nullptr) {
        VP_LOGE("{} dataVirAddr is nullptr", name);
        return kInvalid;
    }
    if (kernel.dataPhyAddr == 0) {
        VP_LOGE("{} dataPhyAddr is invalid", name);
        return kInvalid;
    }
    // Only the range is tested here; whether the type suits the image is left to the caller, as
    // CheckMorphology does for its own kernel.
    if (kernel.dataType > 9) {
        VP_LOGE("kernel dataType: {} out of range[{}, {}]", static_cast<unsigned>(kernel.dataType), 0, 9);
        return kInvalid;
    }
    return 0;
}

const ImageLimits& YOrNv12SrcLimits() {
    static constexpr ImageLimits limits = Limits({0, 1}, {0}, 32, 4096, 16, 2160);
    return limits;
}

kxVPImage KernelImage(const kxVPFilterKernel& kernel, uint8_t type, int32_t width, int32_t height, int32_t stride) {
    kxVPImage image;
    // Clears what is not set below, the second plane's fields included, so no stale stack bytes
    // reach the DSP's record. The addresses are the kernel's own; no cells are copied.
    std::memset(&image, 0, sizeof(image));
    image.imageType = type;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.dataVirAddr = kernel.dataVirAddr;
    image.dataPhyAddr = kernel.dataPhyAddr;
    return image;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
