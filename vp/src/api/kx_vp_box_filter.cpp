/*
 * Checks a box filter request, copies it into the spec of a single op and passes the task on to be
 * stashed or run. The checks come first, so a refused request returns before a task or op is held.
 * A bad argument yields kInvalid, while a bad handle yields the code of its own check.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPBoxFilter(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                 kxVPBoxFilterParam* boxFilterParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(boxFilterParam, "boxFilterParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    if (CheckImagesInOrder(*srcImg, PlaneSrcLimits(), *dstImg, AnyDstLimits(), {true, true, true, true}) != 0) {
        return kInvalid;
    }
    const kxVPBoxFilterParam& param = *boxFilterParam;
    if (BorderTypeInvalid(param.borderType)) return kInvalid;
    // Equality is settled first, so the range and parity test below can look at the width alone
    // and still cover the height.
    if (param.kernelHeight != param.kernelWidth) {
        VP_LOGE("kernelHeight should be the same as kernelWidth, but kernelHeight is: {}, kernelWidth is: {}",
                static_cast<int>(param.kernelHeight), static_cast<int>(param.kernelWidth));
        return kInvalid;
    }
    // Taken as a byte, a negative width wraps far above the range.
    if (static_cast<uint8_t>(static_cast<uint8_t>(param.kernelWidth) - 3) > 27 || param.kernelWidth % 2 == 0) {
        // Width 2 gives 2 - 3 = 255 as a byte and fails, 29 gives 26 and passes, 31 gives 28 and
        // fails. 30 gives 27, inside the range, and is caught by the parity test, which leaves the
        // odd byte values 3 to 29.
        VP_LOGE("kernelHeight should be positive odd value in the range of [3,31), but got kernelHeight: {}, "
                "kernelWidth: {}",
                static_cast<int>(param.kernelHeight), static_cast<int>(param.kernelWidth));
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPBoxFilterDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    static_assert(sizeof(kxVPBoxFilterParam) == 6);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("BoxFilter, src: {}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPBoxFilter");
}
