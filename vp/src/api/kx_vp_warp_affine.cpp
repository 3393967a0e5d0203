/*
 * Builds an affine warp task for the DSP. The caller's matrix is inverted on a local copy when
 * needed, the images are checked against the interpolation mode, and the copy is written into the
 * op's record before the task is run or stashed.
 */
#include "vp/matrix.h"
#include "image/warp.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPWarpAffine(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                  kxVPWarpAffineParam* affineParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(affineParam, "affineParam")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    // The DSP samples the source through the inverse: unless the caller
    // gives it, it is computed here, on a copy.
    kxVPWarpAffineParam param = *affineParam;
    if (param.inverseMap == 0) {
        const float* a = param.transformMatrix;
        // The row 0, 0, 1 makes the 2x3 matrix square. The inverse has the same last row, so its
        // first six values are enough: {2, 0, 10, 0, 2, 20} becomes {0.5, 0, -5, 0, 0.5, -10}.
        const Matrix3f inverse = Matrix3f({a[0], a[1], a[2], a[3], a[4], a[5], 0, 0, 1}).Inverse();
        if (inverse.IsZero()) {
            VP_LOGE("Given matrix is invalidate, matrix determinant is 0.");
            return kInvalid;
        }
        for (int i = 0; i < 6; ++i) param.transformMatrix[i] = inverse.m[i];
    }
    if (CheckWarp(*srcImg, *dstImg, param.interpolation, false) != 0) return kInvalid;
    VPTask* task = nullptr;
    VPWarpAffineDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // Six floats take 24 bytes, which leaves 4 for the remaining fields.
    static_assert(sizeof(kxVPWarpAffineParam) == 28);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("WarpAffine, src:{}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPWarpAffine");
}
