/*
 * Checks a request to filter an image with a caller's square kernel and turns it into a task
 * holding one DSP op. Null, handle, image, kernel and border checks all come before a task and op
 * are taken, so a refused argument leaves nothing to give back. The op's spec is then filled from
 * the caller's structures, and the task goes to StashOrSyncRun together with the caller's handle.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// Four-byte coefficients.
constexpr uint8_t kKernelType = 7;

}  // namespace

extern "C" int32_t kxVPFilter2D(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                kxVPFilterKernel* filterKernel, kxVPFilter2DParam* filter2DParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(filterKernel, "filterKernel") ||
        IsNull(filter2DParam, "filter2DParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    const kxVPFilterKernel& kernel = *filterKernel;
    const kxVPFilter2DParam& param = *filter2DParam;
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0 ||
        CheckKernelAddressAndRange(kernel, "filterKernel") != 0 ||
        CheckImageFormatType(src, "srcImg", PlaneSrcLimits()) != 0) {
        return kInvalid;
    }
    // Only one coefficient type is let through because the row size given to KernelImage below is
    // worked out for four-byte coefficients.
    if (kernel.dataType != kKernelType) {
        VP_LOGE("filterKernel dataType only supports: {}, but got: {}", static_cast<unsigned>(kKernelType),
                static_cast<unsigned>(kernel.dataType));
        return kInvalid;
    }
    if (CheckImageSize(src, "srcImg", PlaneSrcLimits()) != 0 || CheckImageSize(dst, "dstImg", AnyDstLimits()) != 0 ||
        CheckImagePair(src, "srcImg", dst, "dstImg", {true, true, true, true}) != 0 ||
        BorderTypeInvalid(param.borderType)) {
        return kInvalid;
    }
    // Equality is settled first, so the range and parity test that follows needs to look at the
    // width alone.
    if (kernel.width != kernel.height) {
        VP_LOGE(
            "filterKernel width should be the same as filterKernel height, but filterKernel width is: {}, filterKernel "
            "height is: {}",
            kernel.width, kernel.height);
        return kInvalid;
    }
    // The unsigned subtraction folds both bounds into one comparison: width 0 wraps to 4294967295
    // and is refused, 9 becomes 8 and passes, 11 becomes 10 and is refused.
    if (static_cast<uint32_t>(kernel.width) - 1U > 8U || kernel.width % 2 == 0) {
        VP_LOGE(
            "filterKernel width and height should be positive odd value in the range of [1,9], but got height: {}, "
            "width: {}",
            kernel.height, kernel.width);
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPFilter2DDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, src);
        // The kernel travels as an image whose rows are tightly packed: a width of 5 gives rows of
        // 5 * 4 = 20 bytes.
        CopyInto(spec->kernel, KernelImage(kernel, kKernelType, kernel.width, kernel.height, kernel.width * 4));
        CopyInto(spec->dst, dst);
        spec->delta = param.delta;
        spec->pointX = param.pointX;
        spec->pointY = param.pointY;
        spec->borderType = param.borderType;
    }
    task->AddOp(op, true);
    VP_LOGD("Filter2D, src: {}, dst: {}, krn: {}, delta: {}, pointX: {}, pointY: {}, borderType: {}", Image2Str(&src),
            Image2Str(&dst), Kernel2Str(&kernel), param.delta, static_cast<int>(param.pointX),
            static_cast<int>(param.pointY), static_cast<int>(param.borderType));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPFilter2D");
}
