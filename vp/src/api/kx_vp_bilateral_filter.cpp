/*
 * Validates a bilateral filter request and hands it on as one op of a task. Pointers, task handle,
 * images and parameters are checked before a task and an op are taken, so a rejected call has
 * nothing to give back. The images and parameters are then copied into the op's spec, and the task
 * goes to StashOrSyncRun with the caller's handle.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPBilateralFilter(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                       kxVPBilateralFilterParam* bilateralParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(bilateralParam, "bilateralParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    if (CheckImagesInOrder(*srcImg, PlaneSrcLimits(), *dstImg, AnyDstLimits(), {true, true, true, true}) != 0) {
        return kInvalid;
    }
    const kxVPBilateralFilterParam& param = *bilateralParam;
    if (BorderTypeInvalid(param.borderType)) return kInvalid;
    const auto size = static_cast<uint8_t>(param.kernelSize);
    if (size != 5 && size != 9) {
        VP_LOGE("kernelSize only supports: 5 9, but got: {}", static_cast<int>(param.kernelSize));
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPBilateralFilterDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // The parameter struct is copied whole, so a change of its size from 24 bytes stops the build
    // here.
    static_assert(sizeof(kxVPBilateralFilterParam) == 24);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("BilateralFilter, src: {}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPBilateralFilter");
}
