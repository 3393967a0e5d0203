/*
 * Checks a source and destination image and queues a task with one DSP flip op, whose spec carries
 * both images and the mode byte.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

// Every mode byte reaches the DSP: what it mirrors is the firmware's.
extern "C" int32_t kxVPFlip(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg, uint8_t flipMode) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    // This runs before a task is taken, so a bad image needs no cleanup. The source goes by
    // YOrNv12SrcLimits here, not by the PlaneSrcLimits that the blur and filter functions use.
    if (CheckImagesInOrder(*srcImg, YOrNv12SrcLimits(), *dstImg, AnyDstLimits(), {true, true, true, true}) != 0) {
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPFlipDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, flipMode);
    }
    task->AddOp(op, true);
    VP_LOGD("Flip, src: {}, dst: {}, flipMode: {}", Image2Str(srcImg), Image2Str(dstImg),
            static_cast<unsigned>(flipMode));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPFlip");
}
