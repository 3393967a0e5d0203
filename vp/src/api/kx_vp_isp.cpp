// The exported ISP functions: contexts made and released through their
// special tasks, and one task of one ISP op per frame.
#include <mutex>
#include <new>

#include "kx_qvx.h"
#include "kx_vp_isp.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/registry.h"
#include "dspop/image_check.h"
#include "vp/isp_context.h"
#include "vp/isp_op.h"
#include "vp/kx_vp_task.h"
#include "vp/vp_util.h"
#include "vp_log.h"

using namespace vantor::qvx;

namespace {

constexpr uint8_t kIspSourceType = 11;

// The pointer is looked up in the registry before the callers cast it and read its fields, so an
// address that is not registered is refused without being dereferenced.
bool LiveContext(void* context) {
    if (context == nullptr || !Registry<void>::GetIns().IsRegistered(context)) {
        VP_LOGE("context is invalid!");
        return false;
    }
    return true;
}

// The output of a registered ISP task that is done without error; the
// caller holds the registry's lock.
int32_t CopyIspOutput(QVXTask* task, kxVPImage* outImg) {
    int32_t error = 0;
    {
        // Status and error code are read under one lock so that they belong together. The error is
        // copied out, and the lock is dropped before the op is looked up.
        std::lock_guard<std::mutex> lock(task->mutex_);
        // This test comes first because the error code is taken as the task's result only once the
        // task is done.
        if (task->status_ != done) {
            VP_LOGE("Try to get output buffer when the task status is not DONE");
            return KX_QVX_ERR_TASK_HANDLE;
        }
        error = task->error_code_;
    }
    if (error != 0) {
        VPQVX_LOGE("An error occurred while executing the ISP task.");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    auto* op = static_cast<ISPOp*>(vp::GetSingleOpOfTask(task));
    if (op == nullptr) {
        VP_LOGE("The registered operator is not an ISP operator.");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    op->GetMapImg(outImg);
    return 0;
}

// A context serves a single frame size: one made for 1920 x 1080 refuses a 1920 x 1088 image. The
// first check that fails decides the returned code.
int32_t CheckSource(const kxVPImage* src, const vp::ISPContextImpl* ctx) {
    if (int32_t ret = vp::CheckImageAddress(*src, "srcImg")) return ret;
    if (src->width != ctx->width) {
        VP_LOGE("context width {} is not equal to image width {}", ctx->width, src->width);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (src->height != ctx->height) {
        VP_LOGE("context height {} is not equal to image height {}", ctx->height, src->height);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (src->imageFormat != KX_VP_IMAGE_FORMAT_Y) {
        VP_LOGE("ISP srcImg imageFormat only supports: {}, but got: {}", static_cast<int>(KX_VP_IMAGE_FORMAT_Y),
                static_cast<int>(src->imageFormat));
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (src->imageType != kIspSourceType) {
        VP_LOGE("ISP srcImg imageType only support: {}, but got: {}", static_cast<int>(kIspSourceType),
                static_cast<int>(src->imageType));
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t kxVPCreateISPContext(kxVPISPContextHandle* context, const kxVPISPCtxParam* ispCtxParam) {
    if (context == nullptr) {
        VP_LOGE("context is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // The caller must clear its handle variable first; overwriting a live handle here could lose
    // the caller's only pointer to that context.
    if (*context != nullptr) {
        VP_LOGE("ISP context must be nullptr.");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (ispCtxParam == nullptr) {
        VP_LOGE("ispCtxParam is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (int32_t ret = vp::CheckISPCtxParam(ispCtxParam)) return ret;
    vp::ISPCreateCtxTask task;
    task.param = *ispCtxParam;
    // The task lives on this stack frame and its ispCtx is read below, so the run has to be
    // complete when this call returns. The caller's handle is still null if it fails.
    const int32_t ret = vp::RunIspContextTask(task);
    if (ret != 0) return ret;
    auto* handle = new (std::nothrow) vp::ISPContextImpl;
    if (handle == nullptr) return KX_QVX_ERR_MEM_ALLOC;
    handle->height = ispCtxParam->height;
    handle->width = ispCtxParam->width;
    handle->ispCtx = task.ispCtx;
    *context = handle;
    // From here on LiveContext accepts the handle. The lookup keeps the same address from being
    // registered twice.
    if (!Registry<void>::GetIns().IsRegistered(handle)) Registry<void>::GetIns().Register(handle);
    return 0;
}

// The device side is released first. If that fails, the handle stays registered and allocated, so
// the caller can try the release again.
int32_t kxVPReleaseISPContext(kxVPISPContextHandle context) {
    if (!LiveContext(context)) return KX_QVX_ERR_INVALID_ARGUMENT;
    auto* handle = static_cast<vp::ISPContextImpl*>(context);
    vp::ISPReleaseCtxTask task;
    task.ispCtx = handle->ispCtx;
    const int32_t ret = vp::RunIspContextTask(task);
    if (ret != 0) {
        VP_LOGE("ISP Context release failed, return value: {}", ret);
        return ret;
    }
    // Unregistering comes before the delete, so the registry does not list an address whose memory
    // is already freed.
    Registry<void>::GetIns().Unregister(handle);
    delete handle;
    return 0;
}

int32_t kxVPISP(kxQVXTaskHandle* taskHandle, const kxVPImage* srcImg, kxVPISPContextHandle context) {
    if (taskHandle == nullptr) {
        VP_LOGE("taskHandle is null pointer");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    if (srcImg == nullptr) {
        VP_LOGE("srcImg is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (context == nullptr) {
        VP_LOGE("context is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // A handle variable that already holds a task is refused, because this function makes a new
    // task for it.
    if (*taskHandle != nullptr) {
        VP_LOGE("taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    if (!LiveContext(context)) return KX_QVX_ERR_INVALID_ARGUMENT;
    const auto* handle = static_cast<const vp::ISPContextImpl*>(context);
    // The size check reads the context's width and height, so it has to follow the registry
    // lookup.
    if (int32_t ret = CheckSource(srcImg, handle)) return ret;
    vp::VPTask* task = vp::VPTaskPool::Alloc();
    if (task == nullptr) {
        VP_LOGE("task number exceed limit");
        return KX_QVX_ERR_TASK_LIMIT;
    }
    // Pool objects are reused, so the task here and the op below are reset before they are filled;
    // otherwise state of an earlier use could carry over.
    task->Reset();
    ISPOp* op = ISPOpPool::Alloc();
    if (op == nullptr) {
        VP_LOGE("op number exceed limit.");
        // No op was obtained, and the task has not been handed to anyone yet, so it must go back
        // to its pool here or that slot would be lost.
        task->Free();
        return KX_QVX_ERR_OP_LIMIT;
    }
    op->Reset();
    op->InitOp(srcImg, handle);
    task->AddOp(op, true);
    VP_LOGD("ISP task create success");
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPISP");
}

int32_t kxVPGetISPOutputBuffer(kxVPImage* outImg, kxQVXTaskHandle taskHandle) {
    if (taskHandle == nullptr) {
        VPQVX_LOGE("handle is null pointer");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    if (outImg == nullptr) {
        VPQVX_LOGE("outImg is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // The output is read in one step with the handle's check: a release
    // unregisters the handle before it gives the op back, so the output
    // is the checked use's, never a later use's.
    int32_t ret = 0;
    // Two results come back. A null task means the handle was not accepted, and ret then says
    // nothing; otherwise ret holds the outcome of CopyIspOutput, which may itself be an error.
    QVXTask* task = RegisteredTaskThen(taskHandle, [&](QVXTask* checked) { ret = CopyIspOutput(checked, outImg); });
    if (task == nullptr) {
        VPQVX_LOGE("taskHandle is invalid");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    HandleChecked("kxVPGetISPOutputBuffer");
    return ret;
}

}  // extern "C"
