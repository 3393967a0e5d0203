/*
 * Queues an image resize by taking a task and an op, filling the op's record, letting the op check
 * it, and passing the task on with the caller's handle.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

// The images are checked by the op's own check, on the record just written.
extern "C" int32_t kxVPResize(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                              uint8_t interpType) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    VPTask* task = nullptr;
    VPResizeDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        spec->interp_type = interpType;
    }
    // The op is not attached to the task until AddOp below, so a failed check has to free the two
    // separately here.
    if (op->check() != 0) {
        VP_LOGE("op check failed.");
        task->Free();
        op->Free();
        return kInvalid;
    }
    task->AddOp(op, true);
    VP_LOGD("Resize, src: {}, dst: {}, interpType: {}", Image2Str(srcImg), Image2Str(dstImg),
            static_cast<int>(static_cast<int8_t>(interpType)));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPResize");
}
