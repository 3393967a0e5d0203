#include "op_access.h"

#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/task/qvx_task.h"

namespace vantor::dsp {

namespace {

uint64_t TaskId(qvx::QVXASyncCallBackOp* op) {
    return op->task_ != nullptr ? op->task_->task_id_ : 0;
}

std::string TaskDesc(qvx::QVXASyncCallBackOp* op) {
    const char* text = op->task_ != nullptr ? op->task_->CStr() : nullptr;
    return text != nullptr ? text : "{}";
}

void SetErrorCode(qvx::QVXASyncCallBackOp* op, int32_t code) { op->SetErrorCode(code); }

// The receive thread must survive an op that was sent without a completion.
void CallBack(qvx::QVXASyncCallBackOp* op) {
    if (op->call_back_) op->CallBack();
}

}  // namespace

OpAccess& Ops() {
    static OpAccess access{TaskId, TaskDesc, SetErrorCode, CallBack};
    return access;
}

}  // namespace vantor::dsp
