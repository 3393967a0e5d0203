#include "qvx/schedule/isp_backend_schedule.h"

#include "kx_qvx.h"
#include "qvx/task/qvx_task.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {

namespace {
constexpr int kIspFirstBit = 42;
}  // namespace

int32_t IspIndexOfMask(uint64_t mask) {
    for (int bit = kIspFirstBit; bit < 64; ++bit) {
        if ((mask >> bit) & 1u) return bit - kIspFirstBit;
    }
    return -1;
}

ISPBackendSchedule::ISPBackendSchedule(uint32_t core_num) : BaseBackendSchedule(core_num) {}

int32_t ISPBackendSchedule::Submit(QVXOp* op, int32_t) {
    auto* isp_op = dynamic_cast<ISPScheduleOp*>(op);
    ISPScheduleContext* context = isp_op != nullptr ? isp_op->GetContext() : nullptr;
    uint64_t mask = op->task_ != nullptr ? op->task_->sched_param_.backend : 0;
    int32_t index = IspIndexOfMask(mask);
    int32_t context_core = context != nullptr ? context->core_id_ : -1;
    if (context == nullptr || !context->op_queue_ || mask == 0 || index != context_core) {
        QVX_LOGE("The isp backend specified when submitting the task {} is inconsistent with the context {}", index,
                 context_core);
        op->SetErrorCode(KX_QVX_ERR_INVALID_ARGUMENT);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    op->running_core_ = context_core;
    context->op_queue_->Post(op);
    return 0;
}

std::vector<uint64_t> ISPBackendSchedule::GetCoreLoad() { return std::vector<uint64_t>(core_num_, 0); }

void ISPBackendSchedule::InferOp(QVXOp* op) {
    RunSyncOp(op, "SyncProcessBackendSchedule");
    FniOp(op);
}

}  // namespace vantor::qvx
