/*
 * Checks a Gaussian blur request and queues it as a task with one DSP op. The border type and
 * kernel size are tested here, while the two sigma values are passed on as the caller gave them.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPGaussianBlur(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                    kxVPGaussianBlurParam* gaussianParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(gaussianParam, "gaussianParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    if (CheckImagesInOrder(*srcImg, PlaneSrcLimits(), *dstImg, AnyDstLimits(), {true, true, true, true}) != 0) {
        return kInvalid;
    }
    const kxVPGaussianBlurParam& param = *gaussianParam;
    if (BorderTypeInvalid(param.borderType)) return kInvalid;
    const auto size = static_cast<uint8_t>(param.kernelSize);
    if (size != 3 && size != 5) {
        // The doubled braces are format escapes, so the message shows {3, 5} literally and only
        // the last pair takes an argument.
        VP_LOGE("kernelSize only supports: {{3, 5}}, but got: {}", static_cast<int>(param.kernelSize));
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPGaussianBlurDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // The parameter struct goes into the spec as one block, so a change of its size must stop the
    // build here rather than shift what the DSP reads.
    static_assert(sizeof(kxVPGaussianBlurParam) == 24);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("GaussianBlur, src: {}, dst: {}, sigmaX: {}, sigmaY: {}, kernelSize: {}, borderType: {}",
            Image2Str(srcImg), Image2Str(dstImg), param.sigmaX, param.sigmaY, static_cast<int>(param.kernelSize),
            static_cast<int>(param.borderType));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPGaussianBlur");
}
