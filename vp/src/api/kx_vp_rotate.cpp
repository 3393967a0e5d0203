/*
 * Queues a rotation of an image, selected by a code from 0 to 2. The images are checked first,
 * then the destination size is matched against the code, and a task and op are taken once nothing
 * is left to reject. The record carries both images and the code narrowed to one byte.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPRotate(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                              int32_t rotateCode) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    // The last two pair flags stay off and the switch below compares the sizes itself, because the
    // size expected depends on the code.
    if (CheckImagesInOrder(src, YOrNv12SrcLimits(), dst, AnyDstLimits(), {true, true, false, false}) != 0) {
        return kInvalid;
    }
    // Codes 0 and 2 turn by a quarter and swap the sizes; 1 keeps them.
    switch (rotateCode) {
        // A 1920x1080 source needs a 1080x1920 destination here.
        case 0:
        case 2:
            if (dst.width != src.height || dst.height != src.width) {
                VP_LOGE(
                    "dstImg width and height should be the same as srcImg height and width, but got srcImg height: "
                    "{}, width: {}, dstImg height: {}, width: {}",
                    src.height, src.width, dst.height, dst.width);
                return kInvalid;
            }
            break;
        case 1:
            if (dst.width != src.width || dst.height != src.height) {
                VP_LOGE(
                    "dstImg width and height should be the same as srcImg width and height, but got srcImg height: "
                    "{}, width: {}, dstImg height: {}, width: {}",
                    src.height, src.width, dst.height, dst.width);
                return kInvalid;
            }
            break;
        // Negative codes land here too, so what goes on to the record is 0, 1 or 2 and fits the
        // int8_t cast.
        default: VP_LOGE("rotateCode : {} out of range[{}, {}]", rotateCode, 0, 2); return kInvalid;
    }
    VPTask* task = nullptr;
    VPRotateDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, src);
        CopyInto(spec->dst, dst);
        CopyInto(spec->params, static_cast<int8_t>(rotateCode));
    }
    task->AddOp(op, true);
    VP_LOGD("Rotate, src: {}, dst: {}, rotateCode: {}", Image2Str(srcImg), Image2Str(dstImg), rotateCode);
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPRotate");
}
