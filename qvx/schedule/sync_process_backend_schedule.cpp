/*
 * Gives each core its own queue served by one thread, so the ops of a core run one after another.
 * Submit counts an op and posts it; InferOp runs it, takes the count back and finishes it.
 * GetCoreLoad derives the load from these counts, which include the op being run.
 */
#include "qvx/schedule/sync_process_backend_schedule.h"

#include "qvx/op_manager/qvx_op.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/task/qvx_task.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {
constexpr int kFifoPolicy = 1;
constexpr uint64_t kLoadPerOp = 100;
}  // namespace

SyncProcessBackendSchedule::SyncProcessBackendSchedule(uint32_t core_num)
    : BaseBackendSchedule(core_num), op_counts_(new std::atomic<int32_t>[core_num]) {
    for (uint32_t i = 0; i < core_num; ++i) op_counts_[i].store(0);
    for (uint32_t i = 0; i < core_num; ++i) {
        auto queue = std::make_shared<OpQueue>([this](QVXOp*& op) { InferOp(op); });
        queue->Start(1, "Sync-Scheduler", std::nullopt, kFifoPolicy, std::nullopt);
        // The lane number equals the core index, so HoldsTaskOnLane can index queues_ with it.
        AddLane(queue.get(), static_cast<int32_t>(i));
        queues_.push_back(std::move(queue));
    }
}

SyncProcessBackendSchedule::~SyncProcessBackendSchedule() {
    // The queues' threads are joined before the counts go.
    queues_.clear();
}

int32_t SyncProcessBackendSchedule::Submit(QVXOp* op, int32_t core) {
    if (core < 0 || static_cast<size_t>(core) >= queues_.size()) return KX_QVX_ERR_INVALID_ARGUMENT;
    op->running_core_ = core;
    // Counted before the post, as the worker may run and finish the op before Post returns.
    op_counts_[core].fetch_add(1);
    queues_[core]->Post(op);
    return 0;
}

std::vector<uint64_t> SyncProcessBackendSchedule::GetCoreLoad() {
    std::vector<uint64_t> loads;
    for (uint32_t i = 0; i < core_num_; ++i) {
        int32_t count = op_counts_[i].load();
        // Three ops queued or running report 300; a negative count is taken as 0, since the cast
        // would turn it into a huge load.
        loads.push_back(kLoadPerOp * static_cast<uint64_t>(count > 0 ? count : 0));
    }
    return loads;
}

void SyncProcessBackendSchedule::InferOp(QVXOp* op) {
    int32_t core = op->running_core_;
    RunSyncOp(op, "SyncProcessBackendSchedule");
    // Lowered before FniOp, so work set off by the completion no longer sees this op in the load.
    if (core >= 0 && static_cast<uint32_t>(core) < core_num_) op_counts_[core].fetch_sub(1);
    FniOp(op);
}

void SyncProcessBackendSchedule::WithdrawQueuedOf(QVXTask* task) {
    // Withdrawn ops still pass through InferOp because Submit counted them; FniOp alone would
    // leave the load too high.
    for (const auto& queue : queues_) WithdrawCancelledOf(*queue, task, [this](QVXOp* op) { InferOp(op); });
}

bool SyncProcessBackendSchedule::HoldsTaskOnLane(const QVXTask* task, int32_t lane) {
    return lane >= 0 && static_cast<size_t>(lane) < queues_.size() && QueueHoldsTask(*queues_[lane], task);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
