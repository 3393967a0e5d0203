/*
 * Builds a perspective warp task for the DSP, following the same path as the affine warp but with
 * a full 3x3 matrix. The caller's parameter record is left unchanged, since the inversion works on
 * a copy.
 */
#include "vp/matrix.h"
#include "image/warp.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

extern "C" int32_t kxVPWarpPerspective(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                       kxVPWarpPerspectiveParam* perspectiveParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(perspectiveParam, "perspectiveParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    kxVPWarpPerspectiveParam param = *perspectiveParam;
    if (param.inverseMap == 0) {
        const Matrix3f inverse = Matrix3f(param.transformMatrix).Inverse();
        if (inverse.IsZero()) {
            VP_LOGE("Given matrix is invalidate, matrix determinant is 0.");
            return kInvalid;
        }
        // All nine values are kept, because the last row of a perspective inverse is not fixed:
        // with rows {1, 0, 0}, {0, 1, 0}, {0.5, 0, 1} the inverse ends in {-0.5, 0, 1}.
        for (int i = 0; i < 9; ++i) param.transformMatrix[i] = inverse.m[i];
    }
    if (CheckWarp(*srcImg, *dstImg, param.interpolation, true) != 0) return kInvalid;
    VPTask* task = nullptr;
    VPWarpPerspectiveDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // Nine floats take 36 bytes, which leaves 4 for the remaining fields.
    static_assert(sizeof(kxVPWarpPerspectiveParam) == 40);
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("WarpPerspective, src:{}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPWarpPerspective");
}
