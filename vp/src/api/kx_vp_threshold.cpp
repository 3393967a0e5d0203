/*
 * Builds a threshold task for the DSP. The pointers and the task handle are tested first, then a
 * task and an op are taken and the op's record is filled from the caller's arguments. A record
 * that passes the op's check is added to the task, which StashOrSyncRun then takes over together
 * with the caller's handle.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

// The images and the threshold are checked by the op's own check, on the
// record just written.
extern "C" int32_t kxVPThreshold(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                 kxVPThresholdParam* thresholdParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(thresholdParam, "thresholdParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    VPTask* task = nullptr;
    VPThresholdDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        spec->thresh = thresholdParam->thresh;
        spec->maxVal = thresholdParam->maxVal;
        spec->type = thresholdParam->type;
    }
    if (op->check() != 0) {
        VP_LOGE("op check failed.");
        // The op is not yet attached to the task here, so each has to be given back on its own.
        task->Free();
        op->Free();
        return kInvalid;
    }
    task->AddOp(op, true);
    VP_LOGD("Threshold, src: {}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPThreshold");
}
