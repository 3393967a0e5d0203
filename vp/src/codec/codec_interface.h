// The steps the JPEG and video interface functions share: context creation
// and release around their special tasks, and the building of a one-op
// codec task.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <bit>
#include <cstdint>

#include "kx_qvx.h"
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_handle.h"
#include "vp/codec/codec_op.h"
#include "vp/kx_vp_task.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

struct UnitNames {
    CodecUnit unit;
    BackendType backend;
    uint64_t core0_bit;
    const char* disabled;     // "can not create jpu context when jpu backend is disable"
    const char* need_encoder; // "JPU should be encoder context, but got decoder context"
    const char* need_decoder;
    int32_t (*core_index)(uint64_t);
};

extern const UnitNames kJpuNames;
extern const UnitNames kVpuNames;

int32_t CheckCreateBackend(uint64_t mask, const UnitNames& names);

// Steps 1-3 and 5-7 of a create function; check runs the record's own
// checks at step 4.
template <typename Param, typename Check>
int32_t CheckCreate(void** context, const Param* param, uint64_t mask, const UnitNames& names, Check check) {
    if (context == nullptr) {
        VP_LOGE("context is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (*context != nullptr) {
        VP_LOGE("context must be nullptr");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (param == nullptr) {
        VP_LOGE("param is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (int32_t ret = check()) return ret;
    return CheckCreateBackend(mask, names);
}

// Runs the create task and, on success, hands out a new handle.
int32_t FinishCreate(CodecCreateCtxTask& task, void** context, CodecContextHandle handle);

// The release function of a unit and role.
int32_t ReleaseContext(void* context, const UnitNames& names, bool encoder);

// The first checks of an encode or decode function (steps 1-5), and the
// role check.
int32_t CheckBuild(void** taskHandle, const void* source, const char* source_name, void* context,
                   const UnitNames& names, CodecContextHandle** handle);
int32_t CheckRole(const CodecContextHandle* handle, const UnitNames& names, bool encoder);
// The source image checks of an encode function (steps 7-12).
int32_t CheckEncodeSource(const kxVPImage* image, const CodecContextHandle* handle);
// The array checks of a decode function; memSize 0 is refused only where
// asked.
int32_t CheckDecodeSource(const kxVPArray* array, bool refuse_empty_memory);

// An output getter: the null check of the output, then the task checks
// and the op's own copy in one step.
template <typename Op, typename Out>
int32_t GetOutput(Out* out, const char* out_name, void* taskHandle, int type_id, const char* not_found,
                  int (Op::*impl)(Out*, QVXTask*)) {
    if (out == nullptr) {
        VP_LOGE("{} is null pointer", out_name);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    struct Args {
        Out* out;
        int (Op::*impl)(Out*, QVXTask*);
    } args{out, impl};
    auto copy = [](void* context, QVXOp* op, QVXTask* task) -> int32_t {
        auto* a = static_cast<Args*>(context);
        return (static_cast<Op*>(op)->*a->impl)(a->out, task);
    };
    return FindDoneOp(taskHandle, type_id, not_found, DoneOpCopy{copy, &args});
}

// Takes a task and an op, fills and stashes them.
template <typename OpPool, typename Source>
int32_t BuildTask(void** taskHandle, const Source* source, CodecContextHandle* handle, const char* created,
                  const char* name) {
    VPTask* task = VPTaskPool::Alloc();
    if (task == nullptr) {
        VP_LOGE("task number exceed limit");
        return KX_QVX_ERR_TASK_LIMIT;
    }
    task->Reset();
    auto* op = OpPool::Alloc();
    if (op == nullptr) {
        VP_LOGE("op number exceed limit.");
        task->Free();
        return KX_QVX_ERR_OP_LIMIT;
    }
    op->Reset();
    op->InitOp(handle, source);
    task->AddOp(op, true);
    VP_LOGD("{}", created);
    return QVXTask::StashOrSyncRun(taskHandle, task, name);
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
