/*
 * Checks a histogram equalization request and submits it as one op whose spec holds just the two
 * images.
 */
#include "image/two_image_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPEqualizeHist(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    // The destination's own format and type lists are empty. The pair flags, all true, tie it to
    // the source instead, and so to format 0 and type 0.
    if (CheckImagesInOrder(*srcImg, Limits({0}, {0}, 32, 4096, 16, 2160), *dstImg, Limits({}, {}, 32, 4096, 16, 2160),
                           {true, true, true, true}) != 0) {
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPEqualizeHistDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
    }
    task->AddOp(op, true);
    VP_LOGD("EqualizeHist, src:{}, dst:{}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPEqualizeHist");
}
