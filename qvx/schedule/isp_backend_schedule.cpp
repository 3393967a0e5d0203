/*
 * Runs ISP ops on queues that belong to contexts rather than to the schedule: each started context
 * gets its own queue with one worker. Submit posts an op to the queue of the op's own context,
 * provided the task's backend mask names the same core. StartContext must come before the first
 * Submit for a context, and LeaveContext takes its queue out of the list that withdrawal and lane
 * lookups walk. That list is guarded by mutex_.
 */
#include "qvx/schedule/isp_backend_schedule.h"

#include <sched.h>

#include <algorithm>

#include "kx_qvx.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/task/qvx_task.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {
constexpr int kIspFirstBit = 42;
}  // namespace

// Bits from 42 up stand for ISP cores and the lowest one set wins: a mask with bits 43 and 45 set
// gives 1. Lower bits are ignored, and -1 means that no ISP bit is set.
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
    // The mask is tested for 0 as well, since its index of -1 would otherwise match a context
    // whose core_id_ is -1. The queue is missing until StartContext has run.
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

// All cores report no load: the task's mask and the context decide where an op runs, not a
// balance.
std::vector<uint64_t> ISPBackendSchedule::GetCoreLoad() { return std::vector<uint64_t>(core_num_, 0); }

void ISPBackendSchedule::InferOp(QVXOp* op) {
    RunSyncOp(op, "SyncProcessBackendSchedule");
    FniOp(op);
}

void ISPBackendSchedule::StartContext(ISPScheduleContext* context, const std::string& name) {
    if (context == nullptr) return;
    // Made and started here, so that its worker marks its thread as this
    // library sees the marks (LaneOfThisThread).
    context->op_queue_ = std::make_shared<OpQueue>([this](QVXOp*& op) { InferOp(op); });
    context->op_queue_->Start(1, name.c_str(), std::nullopt, SCHED_FIFO, std::nullopt);
    int32_t lane;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lane numbers count up and are not handed out again here, so the lane of a context that
        // has left cannot come to mean a newer one.
        lane = next_lane_++;
        context_queues_.emplace_back(lane, context->op_queue_.get());
    }
    AddLane(context->op_queue_.get(), lane);
}

void ISPBackendSchedule::LeaveContext(ISPScheduleContext* context) {
    if (context == nullptr || !context->op_queue_) return;
    OpQueue* queue = context->op_queue_.get();
    RemoveLane(queue);
    // Once the entry is erased under the lock, no walk of the list can reach this queue's raw
    // pointer, which does not keep the queue alive.
    std::lock_guard<std::mutex> lock(mutex_);
    context_queues_.erase(std::remove_if(context_queues_.begin(), context_queues_.end(),
                                         [queue](const auto& entry) { return entry.second == queue; }),
                          context_queues_.end());
}

void ISPBackendSchedule::WithdrawQueuedOf(QVXTask* task) {
    std::vector<QVXOp*> taken;
    {
        // Ended once the list is let go of: an op's end may release a
        // context, whose leave takes it.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [lane, queue] : context_queues_) {
            WithdrawCancelledOf(*queue, task, [&taken](QVXOp* op) { taken.push_back(op); });
        }
    }
    for (QVXOp* op : taken) InferOp(op);
}

// A lane whose context has left is not in the list and holds nothing.
bool ISPBackendSchedule::HoldsTaskOnLane(const QVXTask* task, int32_t lane) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [served, queue] : context_queues_) {
        if (served == lane) return QueueHoldsTask(*queue, task);
    }
    return false;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
