/*
 * Checks a median blur request and queues it as a task with one DSP op, whose spec holds both
 * images and the mask width.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPMedianBlur(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                  int8_t maskWidth) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    if (CheckImagesInOrder(*srcImg, PlaneSrcLimits(), *dstImg, AnyDstLimits(), {true, true, true, true}) != 0) {
        return kInvalid;
    }
    // The widths that pass are 3, 5 and 7. Comparing the remainder with 1 also turns away negative
    // odd values, since -3 % 2 is -1 in C++.
    if (maskWidth % 2 != 1 || maskWidth <= 1 || maskWidth >= 9) {
        VP_LOGE("maskWidth should be odd value in the range of (1, 9), but got: {}", static_cast<int>(maskWidth));
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPMedianBlurDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        // The width is handed over as the single byte the caller gave, already limited by the
        // check above.
        CopyInto(spec->params, maskWidth);
    }
    task->AddOp(op, true);
    VP_LOGD("MedianBlur, src: {}, dst: {}, maskWidth: {}", Image2Str(srcImg), Image2Str(dstImg),
            static_cast<int>(maskWidth));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPMedianBlur");
}
