/*
 * Queues a first-order Sobel derivative along one axis. The image pair, the border type, the
 * kernel size and the direction are checked in that order before a task and op are taken. The
 * parameters are then copied whole into the op's record beside the two images.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// The derivative is written in two bytes per pixel.
constexpr ImageLimits kDstLimits = Limits({}, {3}, 32, 4096, 16, 2160);

}  // namespace

extern "C" int32_t kxVPSobel(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                             kxVPSobelParam* sobelParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(sobelParam, "sobelParam")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    // The second pair flag is off, unlike in kxVPSepFilter2D, because the destination's type is
    // set by kDstLimits instead of following the source.
    if (CheckImagesInOrder(*srcImg, PlaneSrcLimits(), *dstImg, kDstLimits, {true, false, true, true}) != 0) {
        return kInvalid;
    }
    const kxVPSobelParam& param = *sobelParam;
    if (BorderTypeInvalid(param.borderType)) return kInvalid;
    const auto size = static_cast<uint8_t>(param.kernelSize);
    if (size != 3 && size != 5) {
        VP_LOGE("kernelSize only supports: {{3, 5}}, but got: {}", static_cast<int>(param.kernelSize));
        return kInvalid;
    }
    // Exactly one of the two orders must be 1 and the other 0. A mixed derivative (1, 1), a second
    // order (2, 0) and (0, 0) match neither flag and are refused.
    const bool along_x = param.dx == 1 && param.dy == 0;
    const bool along_y = param.dx == 0 && param.dy == 1;
    if (!along_x && !along_y) {
        VP_LOGE("sobelParam dx and dy only supports dx: 0 dy: 1 and dx: 1 dy: 0, but got dx: {}, dy: {}",
                static_cast<int>(param.dx), static_cast<int>(param.dy));
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPSobelDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // The parameter struct goes into the record as one block, so a change to its size must fail at
    // build time.
    static_assert(sizeof(kxVPSobelParam) == 24);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("Sobel, src: {}, dst: {}, scale: {}, delta: {}, dx: {}, dy: {}, kernelSize: {}, borderType: {}",
            Image2Str(srcImg), Image2Str(dstImg), param.scale, param.delta, static_cast<int>(param.dx),
            static_cast<int>(param.dy), static_cast<int>(param.kernelSize), static_cast<int>(param.borderType));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPSobel");
}
