// Erosion and dilation are one design: the same checks, record and steps
// under their own names.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include "op_frame.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

struct MorphologyNames {
    const char* kernel;             // "erodeKernel"
    const char* param;              // "erodeParam"
    const char* kernel_type;        // the kernel type message
    const char* kernel_size;        // the kernel size message
    const char* all_zero;           // the all-zero message
    const char* debug;              // the operation's name in its debug line
    const char* function;           // the name the task runs under
};

template <typename Op>
int32_t RunMorphology(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg, kxVPFilterKernel* kernel_arg,
                      kxVPErodeParam* param_arg, const MorphologyNames& names);

int32_t CheckMorphology(const kxVPImage& src, const kxVPImage& dst, const kxVPFilterKernel& kernel,
                        const kxVPErodeParam& param, const MorphologyNames& names);

template <typename Op>
int32_t RunMorphology(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg, kxVPFilterKernel* kernel_arg,
                      kxVPErodeParam* param_arg, const MorphologyNames& names) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(kernel_arg, names.kernel) ||
        IsNull(param_arg, names.param)) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPFilterKernel& kernel = *kernel_arg;
    const kxVPErodeParam& param = *param_arg;
    if (CheckMorphology(*srcImg, *dstImg, kernel, param, names) != 0) return kInvalid;
    VPTask* task = nullptr;
    Op* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, *srcImg);
        // One byte per cell, rows without a gap.
        CopyInto(spec->kernel, KernelImage(kernel, 0, kernel.width, kernel.height, kernel.width));
        CopyInto(spec->dst, *dstImg);
        CopyInto(spec->params, param);
    }
    task->AddOp(op, true);
    VP_LOGD("{}, src: {}, dst: {}, krn: {}, pointX: {}, pointY: {}, iterations: {}, borderType: {}, borderValue: {} ",
            names.debug, Image2Str(srcImg), Image2Str(dstImg), Kernel2Str(&kernel), static_cast<int>(param.pointX),
            static_cast<int>(param.pointY), static_cast<int>(param.iterations), static_cast<int>(param.borderType),
            static_cast<unsigned>(param.borderValue));
    return QVXTask::StashOrSyncRun(taskHandle, task, names.function);
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
