/*
 * Starts each NMU op directly on the thread that submits it, with no queue or in-flight limit in
 * between. Submit checks the op, notes its core and calls InferOp; completion then goes through
 * one shared callback to FniOp, either on that thread or on the one that delivers the unit's end.
 */
#include "qvx/schedule/nmu_simple_backend_schedule.h"

#include "kx_qvx.h"
#include "op_manager/async_op_layout.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/task/qvx_task.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

NmuBackendScheduleSimpleProcess::NmuBackendScheduleSimpleProcess(uint32_t core_num)
    : BaseNmuBackendSchedule(core_num) {
    // Captures nothing: no per-core count is kept here that a completion would have to give back.
    op_fni_callback_ = [](QVXOp* op) {
        QVX_LOGD("Op {} of task {} for infer finish in NmuBackendScheduleSimpleProcess.", op->GetType(),
                 op->GetOpId());
        FniOp(op);
    };
}

NmuBackendScheduleSimpleProcess::~NmuBackendScheduleSimpleProcess() = default;

int32_t NmuBackendScheduleSimpleProcess::Submit(QVXOp* op, int32_t core) {
    if (op->task_ != nullptr && op->task_->multi_core_) {
        QVX_LOGE("NmuBackendScheduleSimpleProcess only support single-core task, but got multi-core task.");
        return -1;
    }
    const auto* async_op = dynamic_cast<QVXASyncCallBackOp*>(op);
    if (async_op == nullptr) {
        QVX_LOGE("Op {} of task {} is not an asynchronous callback op, NmuBackendScheduleSimpleProcess can not "
                 "run it.",
                 op->GetType(), op->GetOpId());
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (RefusedForItsLayout(op, async_op, "NmuBackendScheduleSimpleProcess")) return KX_QVX_ERR_INVALID_ARGUMENT;
    // Written before the run, because the op may already be completed when InferOp returns; it is
    // not touched after that.
    op->running_core_ = core;
    InferOp(op);
    // Returned even when the run failed: InferOp has completed the op with its error by then, and
    // a non-zero result would make TaskSchedule::SubmitOps finish it a second time.
    return 0;
}

std::vector<uint64_t> NmuBackendScheduleSimpleProcess::GetCoreLoad() {
    if (core_num_ == 1) return {0};
    std::vector<uint64_t> loads(core_num_, 0);
    if (core_load_fun_) {
        for (uint32_t i = 0; i < core_num_; ++i) loads[i] = core_load_fun_(i);
        return loads;
    }
    QVX_LOGW(
        "Please set core load fun in NmuBackendSchedule, otherwise the load balance strategy will be "
        "inaccurate.");
    return loads;
}

void NmuBackendScheduleSimpleProcess::InferOp(QVXOp* op) {
    QVX_LOGD("Op {} of task {} for infer start in NmuBackendScheduleSimpleProcess.", op->GetType(),
             op->GetOpId());
    auto* async_op = static_cast<QVXASyncCallBackOp*>(op);
    // Must be in place before the run, since the unit's end may arrive while the op is still being
    // started.
    async_op->SetCallBack(op_fni_callback_);
    async_op->BeginRun();
    int ret = (*op)();
    // The unit's end may come before the run has let go of the op: it is
    // completed only after that, here or on the thread of that end. A run
    // that failed is completed here, and an end that comes after that is
    // dropped.
    const bool ended = async_op->RunLetGo(ret != 0);
    if (ret == 0) {
        if (ended) op_fni_callback_(op);
        return;
    }
    op->SetErrorCode(ret);
    if (op->task_ == nullptr || !op->task_->IsCancelled()) {
        QVX_LOGE("Op {} of task {} for infer failed in NmuBackendScheduleSimpleProcess.", op->GetType(),
                 op->GetOpId());
    }
    op_fni_callback_(op);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
