/*
 * Runs GPU ops on one single-threaded queue per core, so the ops of one core run one after another
 * in the worker's InferOp. The queue is picked by the deviceId of the op's task, not by the core
 * passed to Submit. Lane numbers equal queue indexes, which ties a worker thread to the queue it
 * serves.
 */
#include "qvx/schedule/gpu_backend_schedule.h"

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/task/qvx_task.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {
constexpr int kFifoPolicy = 1;
constexpr uint64_t kGpuLoad = 100000;
}  // namespace

GpuBackendSchedule::GpuBackendSchedule(uint32_t core_num) : BaseBackendSchedule(core_num) {
    for (uint32_t i = 0; i < core_num; ++i) {
        auto queue = std::make_shared<OpQueue>([this](QVXOp*& op) { InferOp(op); });
        queue->Start(1, "GPU-OP-Processer", 0, kFifoPolicy, std::nullopt);
        // Registered before the move below, which leaves the local pointer empty.
        AddLane(queue.get(), static_cast<int32_t>(i));
        queues_.push_back(std::move(queue));
    }
}

GpuBackendSchedule::~GpuBackendSchedule() = default;

int32_t GpuBackendSchedule::Submit(QVXOp* op, int32_t) {
    // An op without a task goes to queue 0. A negative deviceId turns into a huge unsigned value,
    // so -1 becomes 4294967295 and the one upper bound check refuses it too.
    uint32_t index = op->task_ != nullptr ? static_cast<uint32_t>(op->task_->sched_param_.deviceId) : 0;
    // deviceId comes from the caller: only a real GPU core is a queue.
    if (index >= queues_.size()) {
        QVX_LOGE("deviceId {} of task {} is out of range, gpu core num is {}", static_cast<int32_t>(index),
                 op->GetOpId(), queues_.size());
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    op->running_core_ = static_cast<int32_t>(index);
    queues_[index]->Post(op);
    return 0;
}

// One entry whatever the number of cores, since Submit does not use a balancer's choice of core.
std::vector<uint64_t> GpuBackendSchedule::GetCoreLoad() { return {kGpuLoad}; }

void GpuBackendSchedule::InferOp(QVXOp* op) {
    RunSyncOp(op, "GpuBackendSchedule");
    FniOp(op);
}

void GpuBackendSchedule::WithdrawQueuedOf(QVXTask* task) {
    for (const auto& queue : queues_) WithdrawCancelledOf(*queue, task, [this](QVXOp* op) { InferOp(op); });
}

bool GpuBackendSchedule::HoldsTaskOnLane(const QVXTask* task, int32_t lane) {
    return lane >= 0 && static_cast<size_t>(lane) < queues_.size() && QueueHoldsTask(*queues_[lane], task);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
