#include "qvx/schedule/dsp_backend_schedule.h"

#include <sched.h>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/task/qvx_task.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {

namespace {

// Two ops per core: the DSP works on one while the next is already queued
// on its channel.
constexpr int32_t kMaxInFlightPerCore = 2;

int64_t OpLatency(QVXOp* op) { return op->CheckBackend(static_cast<BackendType>(op->backend_type_)); }

}  // namespace

DspBackendSchedule::DspBackendSchedule(uint32_t core_num, int thread_num)
    : BaseBackendSchedule(core_num),
      BaseMessageQueue<QVXOp*>([this](QVXOp*& op) { InferOp(op); }),
      core_op_queues_(core_num),
      in_flight_(core_num, 0),
      core_load_(new std::atomic<int64_t>[core_num]) {
    for (uint32_t i = 0; i < core_num; ++i) core_load_[i].store(0);
    op_fni_callback_ = [this](QVXOp* op) {
        QVX_LOGD("Op {} of task {} for infer finish in DspBackendSchedule.", op->GetType(), op->GetOpId());
        OpFniNotify(op);
        FniOp(op);
    };
    Start(thread_num > 0 ? static_cast<unsigned>(thread_num) : 0U, "dsp-scheduler", std::nullopt, SCHED_FIFO,
          std::nullopt);
}

DspBackendSchedule::~DspBackendSchedule() {
    // The scheduler threads go before the queues and counts they work on.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cond_.notify_all();
    for (auto& worker : threads_) {
        if (worker->thread_ && worker->thread_->joinable()) worker->thread_->join();
    }
}

int32_t DspBackendSchedule::Submit(QVXOp* op, int32_t core) {
    auto* async_op = dynamic_cast<QVXASyncCallBackOp*>(op);
    if (async_op == nullptr || core < 0 || static_cast<uint32_t>(core) >= core_num_) {
        QVX_LOGE("Op {} of task {} can not run on core {} in DspBackendSchedule.", op->GetType(), op->GetOpId(),
                 core);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    op->running_core_ = core;
    async_op->SetCallBack(op_fni_callback_);
    core_load_[core].fetch_add(OpLatency(op));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_op_queues_[core].push(op);
    }
    cond_.notify_one();
    return 0;
}

std::vector<uint64_t> DspBackendSchedule::GetCoreLoad() {
    std::vector<uint64_t> loads(core_num_, 0);
    for (uint32_t i = 0; i < core_num_; ++i) loads[i] = static_cast<uint64_t>(core_load_[i].load());
    return loads;
}

bool DspBackendSchedule::Get(QVXOp** out) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        for (uint32_t core = 0; core < core_num_; ++core) {
            auto& queue = core_op_queues_[core];
            if (in_flight_[core] < kMaxInFlightPerCore && !queue.empty()) {
                *out = queue.top();
                queue.pop();
                ++in_flight_[core];
                return true;
            }
        }
        cond_.wait(lock);
    }
    return false;
}

void DspBackendSchedule::InferOp(QVXOp* op) {
    QVX_LOGD("Op {} of task {} for infer start in DspBackendSchedule.", op->GetType(), op->GetOpId());
    int rc = (*op)();
    // On 0 the remote call is out; the answer completes the op through its
    // callback on the DSP receive thread.
    if (rc == 0) return;
    if (op->task_ == nullptr || !op->task_->IsCancelled()) {
        QVX_LOGE("Op {} of task {} for infer failed in DspBackendSchedule.", op->GetType(), op->GetOpId());
    }
    op->SetErrorCode(rc);
    op_fni_callback_(op);
}

void DspBackendSchedule::OpFniNotify(QVXOp* op) {
    int32_t core = op->running_core_;
    if (core < 0 || static_cast<uint32_t>(core) >= core_num_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --in_flight_[core];
    }
    cond_.notify_one();
    core_load_[core].fetch_sub(OpLatency(op));
}

}  // namespace vantor::qvx
