/*
 * Queues a separable filter, given as a horizontal and a vertical kernel, over a source image.
 * Addresses and the source's format come first, then the kernels' element type, the image sizes
 * and the border, and last the kernel shapes. The kernels are described to the op as small images
 * with their own strides, next to the source, the destination and the scalar settings. The task
 * and op are taken after the final check, so the early returns have nothing to free.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// The one element type accepted for the kernels; the strides built further down count four bytes
// for each element.
constexpr uint8_t kKernelType = 7;

}  // namespace

extern "C" int32_t kxVPSepFilter2D(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                   kxVPFilterKernel* filterKernelX, kxVPFilterKernel* filterKernelY,
                                   kxVPSepFilter2DParam* sepFilter2DParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(filterKernelX, "filterKernelX") ||
        IsNull(filterKernelY, "filterKernelY") || IsNull(sepFilter2DParam, "sepFilter2DParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    const kxVPImage& src = *srcImg;
    const kxVPImage& dst = *dstImg;
    const kxVPFilterKernel& row = *filterKernelX;
    const kxVPFilterKernel& column = *filterKernelY;
    const kxVPSepFilter2DParam& param = *sepFilter2DParam;
    if (CheckImageAddress(src, "srcImg") != 0 || CheckImageAddress(dst, "dstImg") != 0 ||
        CheckKernelAddressAndRange(row, "filterKernelX") != 0 ||
        CheckKernelAddressAndRange(column, "filterKernelY") != 0 ||
        CheckImageFormatType(src, "srcImg", PlaneSrcLimits()) != 0) {
        return kInvalid;
    }
    if (row.dataType != kKernelType) {
        VP_LOGE("filterKernelX dataType only supports: {}, but got: {}", static_cast<unsigned>(kKernelType),
                static_cast<unsigned>(row.dataType));
        return kInvalid;
    }
    // The row kernel is already known to have kKernelType, so equality with it pins the column
    // kernel to the same type.
    if (column.dataType != row.dataType) {
        VP_LOGE(
            "filterKernelX dataType should be the same as filterKernelY dataType, but filterKernelX dataType is: "
            "{}filterKernelY dataType is: {}",
            static_cast<unsigned>(row.dataType), static_cast<unsigned>(column.dataType));
        return kInvalid;
    }
    if (CheckImageSize(src, "srcImg", PlaneSrcLimits()) != 0 || CheckImageSize(dst, "dstImg", AnyDstLimits()) != 0 ||
        CheckImagePair(src, "srcImg", dst, "dstImg", {true, true, true, true}) != 0 ||
        BorderTypeInvalid(param.borderType)) {
        return kInvalid;
    }
    // The horizontal kernel must be a single row of 1, 3, 5, 7 or 9 elements. An odd length gives
    // it a middle element.
    if (row.height != 1 || !OddUpToNine(row.width)) {
        VP_LOGE(
            "filterKernelX height and width should be 1XN, N is positive odd number and in the range of [1, 9], but "
            "got filterKernelX height: {}, width: {}",
            row.height, row.width);
        return kInvalid;
    }
    if (column.width != 1 || !OddUpToNine(column.height)) {
        VP_LOGE(
            "filterKernelY height and width should be NX1, N is positive odd number and in the range of [1, 9], but "
            "got filterKernelY height: {}, width: {}",
            column.height, column.width);
        return kInvalid;
    }
    // Both passes must have the same length: a 1x5 row goes with a 5x1 column, and a 3x1 column is
    // refused. This is why one length would describe either kernel.
    if (row.width != column.height) {
        VP_LOGE(
            "filterKernelX width should be equal to filterKernelY height, but got filterKernelX width: {}, "
            "filterKernelY height: {}",
            row.width, column.height);
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPSepFilter2DDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        const int32_t length = row.width;
        CopyInto(spec->src, src);
        // The row is passed as length wide and 1 high with the whole row as stride, the column as
        // 1 wide with a single element as stride. For length 5 the strides are 20 and 4 bytes.
        CopyInto(spec->krn_x_img, KernelImage(row, kKernelType, length, 1, 4 * length));
        CopyInto(spec->krn_y_img, KernelImage(column, kKernelType, 1, column.height, 4));
        CopyInto(spec->dst, dst);
        spec->delta = param.delta;
        spec->pointX = param.pointX;
        spec->pointY = param.pointY;
        spec->borderType = param.borderType;
    }
    task->AddOp(op, true);
    VP_LOGD("SepFilter2D, src: {}, dst: {}, krnX: {}, krnY: {}, delta: {}, pointX: {}, pointY: {}, borderType: {}",
            Image2Str(&src), Image2Str(&dst), Kernel2Str(&row), Kernel2Str(&column), param.delta,
            static_cast<int>(param.pointX), static_cast<int>(param.pointY), static_cast<int>(param.borderType));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPSepFilter2D");
}
