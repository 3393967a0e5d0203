#include "qvx/schedule/codec_backend_schedule.h"

#include <sched.h>

#include <algorithm>
#include <string>

#include "kx_qvx.h"
#include "kx_threads/thread_start.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// The codec holds the next input while the waiter collects the last output.
constexpr int32_t kMaxStartedPerCore = 2;

int64_t OpCost(QVXOp* op) { return op->CheckBackend(static_cast<BackendType>(op->backend_type_)); }

}  // namespace

CodecBackendSchedule::CodecBackendSchedule(uint32_t core_num)
    : BaseBackendSchedule(core_num),
      core_dispatch_cnt_(core_num, 0),
      core_load_(new std::atomic<int64_t>[core_num]),
      core_op_queues_(core_num) {
    for (uint32_t i = 0; i < core_num; ++i) core_load_[i].store(0);
    const Configuration& config = Configuration::GetInstance();
    std::vector<int> cpus(config.schedule_thread_affinity_.begin(), config.schedule_thread_affinity_.end());
    for (uint32_t i = 0; i < core_num; ++i) {
        auto queue = std::make_shared<WaiterQueue>([this](QVXOp*& op) { WaitOp(op); });
        std::string name = kx_threads::ThreadName(kx_threads::ThreadRow::kCodecWaiter) + std::to_string(i);
        queue->Start(1, name.c_str(), config.schedule_priority_, SCHED_FIFO, cpus);
        AddLane(queue.get(), static_cast<int32_t>(i));
        waiter_queues_.push_back(std::move(queue));
    }
    AddLane(&core_op_queues_, static_cast<int32_t>(core_num));
    schedule_thread_ = std::make_shared<Thread>("Codec-Scheduler", config.schedule_priority_, SCHED_FIFO, cpus,
                                                &CodecBackendSchedule::LaunchOp, this);
}

CodecBackendSchedule::~CodecBackendSchedule() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cond_.notify_all();
    schedule_thread_.reset();
    // The waiters still finish ops through this schedule's lock; they are
    // joined before it goes.
    waiter_queues_.clear();
}

int32_t CodecBackendSchedule::Submit(QVXOp* op, int32_t core) {
    if (dynamic_cast<QVXASyncWaitOp*>(op) == nullptr || core < 0 || static_cast<uint32_t>(core) >= core_num_) {
        QVX_LOGE("AynscOp {} of task {} can not run on core {} in CodecBackendSchedule.", op->GetType(),
                 op->GetOpId(), core);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    op->running_core_ = core;
    core_load_[core].fetch_add(OpCost(op));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_op_queues_[core].push(op);
    }
    cond_.notify_one();
    return 0;
}

std::vector<uint64_t> CodecBackendSchedule::GetCoreLoad() {
    std::vector<uint64_t> loads(core_num_, 0);
    for (uint32_t i = 0; i < core_num_; ++i) loads[i] = static_cast<uint64_t>(core_load_[i].load());
    return loads;
}

void CodecBackendSchedule::LaunchOp() {
    // The only thread that takes the cores' queued ops.
    ServeLaneHere(&core_op_queues_);
    for (;;) {
        QVXOp* op = nullptr;
        if (!TryDisptachOp(&op)) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        InferAsyncOp(op);
    }
}

bool CodecBackendSchedule::TryDisptachOp(QVXOp** out) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        for (uint32_t core = 0; core < core_num_; ++core) {
            auto& queue = core_op_queues_[core];
            if (core_dispatch_cnt_[core] < kMaxStartedPerCore && !queue.empty()) {
                *out = queue.top();
                queue.pop();
                ++core_dispatch_cnt_[core];
                return true;
            }
        }
        cond_.wait(lock);
    }
    return false;
}

void CodecBackendSchedule::InferAsyncOp(QVXOp* op) {
    QVX_LOGD("AynscOp {} of task {} for infer start in CodecBackendSchedule.", op->GetType(), op->GetOpId());
    int ret = (*op)();
    if (ret != 0) {
        FailOp(op, ret);
        return;
    }
    // Only compared once posted: the op may be done, and its task gone.
    const QVXTask* task = op->task_;
    waiter_queues_[op->running_core_]->Post(op);
    TaskSchedule::OpReached(task, this);
}

void CodecBackendSchedule::WaitOp(QVXOp* op) {
    QVX_LOGD("AynscOp {} of task {} for try to wait in CodecBackendSchedule.", op->GetType(), op->GetOpId());
    int ret = static_cast<QVXASyncWaitOp*>(op)->Wait();
    if (ret != 0) {
        FailOp(op, ret);
        return;
    }
    OpFniNotify(op);
    QVX_LOGD("AynscOp {} of task {} for infer finish in CodecBackendSchedule.", op->GetType(), op->GetOpId());
    FniOp(op);
}

void CodecBackendSchedule::FailOp(QVXOp* op, int ret) {
    if (op->task_ == nullptr || !op->task_->IsCancelled()) {
        QVX_LOGE("AynscOp {} of task {} for infer failed in CodecBackendSchedule.", op->GetType(), op->GetOpId());
    }
    op->SetErrorCode(ret);
    OpFniNotify(op);
    FniOp(op);
}

void CodecBackendSchedule::OpFniNotify(QVXOp* op) {
    int32_t core = op->running_core_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --core_dispatch_cnt_[core];
    }
    cond_.notify_one();
    core_load_[core].fetch_sub(OpCost(op));
}

bool CodecBackendSchedule::HoldsTaskOnLane(const QVXTask* task, int32_t lane) {
    if (lane < 0 || static_cast<uint32_t>(lane) > core_num_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<uint32_t>(lane) == core_num_) return CoreQueuesHoldTask(core_op_queues_, task);
    // Queued for the core, or started there and waiting for its waiter
    // (one on its way between the two is found as it reaches the waiter).
    return core_op_queues_[lane].AnyOf(NotStartedOpOf(task)) ||
           waiter_queues_[lane]->AnyQueued([task](QVXOp* op) { return op->task_ == task; });
}

void CodecBackendSchedule::WithdrawQueuedOf(QVXTask* task) {
    std::vector<QVXOp*> queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TakeCancelledOf(core_op_queues_, task, queued);
    }
    // Never started: nothing of the codec to give back but its cost.
    for (QVXOp* op : queued) {
        core_load_[op->running_core_].fetch_sub(OpCost(op));
        FniOp(op);
    }
    // Started, its output left for a waiter: collected here, as the waiter
    // would (it may be the thread that waits for this release).
    for (const auto& waiter : waiter_queues_) {
        std::vector<QVXOp*> started;
        waiter->WithdrawIf([task](QVXOp* op) { return op->task_ == task; }, started);
        for (QVXOp* op : started) WaitOp(op);
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
