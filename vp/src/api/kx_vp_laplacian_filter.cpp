/*
 * Checks a Laplacian filter request and queues it as a task with one DSP op. All checks come
 * before the task is taken, and the spec is filled before the op is added to the task.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// The filter writes two bytes per pixel.
constexpr ImageLimits kDstLimits = Limits({}, {3}, 32, 4096, 16, 2160);

}  // namespace

extern "C" int32_t kxVPLaplacianFilter(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                       kxVPLaplacianFilterParam* laplacianParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(laplacianParam, "laplacianParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    // The second relation is switched off, unlike in the blur functions, because the destination
    // has its own required type in kDstLimits and need not share the source's.
    if (CheckImagesInOrder(*srcImg, PlaneSrcLimits(), *dstImg, kDstLimits, {true, false, true, true}) != 0) {
        return kInvalid;
    }
    const kxVPLaplacianFilterParam& param = *laplacianParam;
    if (BorderTypeInvalid(param.borderType)) return kInvalid;
    if (param.kernelSize != 1) {
        VP_LOGE("kernelSize only supports: 1, but got: {}", static_cast<int>(param.kernelSize));
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPLaplacianFilterDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // The parameters are copied into the spec as one block, so the struct must stay at three
    // bytes, without padding or new fields.
    static_assert(sizeof(kxVPLaplacianFilterParam) == 3);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("LaplacianFilter, src: {}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPLaplacianFilter");
}
