/*
 * Runs an edge detection request as one op that needs a middle buffer besides the source and
 * destination. After the checks, a task and an op are taken, the buffer is allocated and the op
 * adopts it, and the spec receives three images and the thresholds. The order matters for cleanup:
 * until the adoption, a failure has to be unwound by hand.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// Bytes of the middle buffer, from the destination's own layout.
int64_t MiddleBufferSize(const kxVPImage& dst) {
    int32_t size;
    switch (dst.imageFormat) {
        case 2:
        case 4: size = dst.height * dst.stride * 3; break;
        // Evaluated left to right, the product is tripled before it is halved: height 480 and
        // stride 640 give 460800. Grouping 3 / 2 would round it down to 1.
        case 8: size = dst.height * dst.stride * 3 / 2; break;
        // The last row counts its pixels without stride padding: 640x480 with stride 704 and one
        // byte per pixel gives 479 * 704 + 640 = 337856.
        default: size = (dst.height - 1) * dst.stride + dst.width * GetBytesPerPixel(dst.imageType); break;
    }
    return size;
}

}  // namespace

extern "C" int32_t kxVPCanny(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                             kxVPCannyParam* cannyParam) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg") || IsNull(cannyParam, "cannyParam")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    if (CheckImagesInOrder(*srcImg, PlaneSrcLimits(), *dstImg, AnyDstLimits(), {true, true, true, true}) != 0) {
        return kInvalid;
    }
    const kxVPCannyParam& param = *cannyParam;
    if (param.kernelSize != 3 && param.kernelSize != 5 && param.kernelSize != 7) {
        VP_LOGE("kernelSize only supports: 3 5 7, but got: {}", static_cast<int>(param.kernelSize));
        return kInvalid;
    }
    if (param.norm != 1) {
        VP_LOGE("norm only supports: {}, but got: {}", 1, static_cast<int>(param.norm));
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPCannyDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    kxQVXSysMem middle{};
    if (kxQVXMalloc(&middle, static_cast<uint64_t>(MiddleBufferSize(*dstImg)), 0) != 0) {
        VP_LOGE("can not alloc middle memory for canny");
        // The op has not been added to the task yet, so each is given back by its own Free.
        task->Free();
        op->Free();
        return KX_QVX_ERR_MEM_ALLOC;
    }
    // From here the op owns the buffer, whether or not it ever runs.
    op->AdoptCallBuffer(middle);
    if (auto* spec = SpecOf(op)) {
        // Working on a copy leaves the caller's image untouched. The copy keeps the destination's
        // size, format and type, but its rows step by the width and its data addresses are those
        // of the new buffer.
        kxVPImage mid = *dstImg;
        mid.stride = dstImg->width;
        mid.dataVirAddr = middle.virAddr;
        mid.dataPhyAddr = middle.phyAddr;
        CopyInto(spec->src, *srcImg);
        CopyInto(spec->dst_mid, mid);
        CopyInto(spec->dst, *dstImg);
        spec->lowThreshold = param.lowThreshold;
        spec->highThreshold = param.highThreshold;
        spec->kernelSize = param.kernelSize;
        spec->norm = param.norm;
        spec->mode = param.mode;
    }
    task->AddOp(op, true);
    VP_LOGD("Canny, src: {}, dst: {}", Image2Str(srcImg), Image2Str(dstImg));
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPCanny");
}
