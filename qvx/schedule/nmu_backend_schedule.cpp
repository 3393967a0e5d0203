#include "qvx/schedule/nmu_backend_schedule.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <queue>

#include "kx_qvx.h"
#include "op_manager/async_op_layout.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr int32_t kPriorLevelNum = 3;

bool IsMultiCore(QVXOp* op) { return op->task_ != nullptr && op->task_->multi_core_; }

uint64_t TaskMask(QVXOp* op) { return op->task_ != nullptr ? op->task_->sched_param_.backend : 0; }

bool TaskCancelled(QVXOp* op) { return op->task_ != nullptr && op->task_->IsCancelled(); }

// The lowest set bits of mask below bit_limit, at most count of them.
uint64_t LowestBits(uint64_t mask, uint32_t bit_limit, uint64_t count) {
    uint64_t kept = 0;
    uint64_t taken = 0;
    for (uint32_t i = 0; i < bit_limit && i < 64 && taken < count; ++i) {
        if ((mask >> i) & 1ULL) {
            kept |= 1ULL << i;
            ++taken;
        }
    }
    return kept;
}

}  // namespace

int8_t NmuPriorLevel(int32_t priority) {
    // Priorities are 0 to 255; anything above 255 is treated as 255.
    return static_cast<int8_t>(std::clamp(255 - priority, 0, 2));
}

BaseNmuBackendSchedule::BaseNmuBackendSchedule(uint32_t core_num)
    : BaseBackendSchedule(core_num),
      max_dispatch_cnt_(Configuration::GetInstance().nmu_schedule_max_dispatch_cnt_) {}

BaseNmuBackendSchedule::~BaseNmuBackendSchedule() = default;

std::string BaseNmuBackendSchedule::DebugInfo() {
    if (!core_load_fun_) return "";
    std::string text;
    for (uint32_t i = 0; i < core_num_; ++i) {
        text += "core [" + std::to_string(i) + "] loading : " + std::to_string(core_load_fun_(i)) + " us ";
    }
    return text;
}

bool NmuMsgPriorCmp::operator()(const NMUMessage& a, const NMUMessage& b) const {
    if (a.type != b.type) return a.type < b.type;
    if (a.op != nullptr && b.op != nullptr) return OpPriorCmp()(a.op, b.op);
    return false;
}

NmuBackendScheduleWithLoadBalance::NmuBackendScheduleWithLoadBalance(uint32_t core_num)
    : BaseNmuBackendSchedule(core_num) {
    core_op_queues_.resize(core_num);
    dispatch_cnt_.assign(core_num, std::vector<int32_t>(kPriorLevelNum, 0));
    core_masks_ = GetScheduleCoreIndexMap()[NMU];
    for (uint32_t i = 0; i < core_num && i < core_masks_.size(); ++i) {
        core_mask_index_[core_masks_[i]] = static_cast<int32_t>(i);
    }
    op_fni_callback_ = [this](QVXOp* op) {
        QVX_LOGD("Op {} of task {} for infer finish in NmuBackendSchedule.", op->GetType(), op->GetOpId());
        OpFniNotify(op);
        FniOp(op);
    };
    for (uint32_t i = 0; i < core_num; ++i) {
        worker_queues_.push_back(std::make_shared<NmuWorkerQueue>([this](QVXOp*& op) { InferOp(op); }));
    }
    // With one core the worker has no thread: the scheduler thread starts
    // the op itself.
    if (core_num > 1) {
        for (uint32_t i = 0; i < core_num; ++i) {
            std::string name = "NMU-Worker" + std::to_string(i);
            worker_queues_[i]->Start(1, name.c_str(), std::nullopt, SCHED_FIFO, std::nullopt);
            AddLane(worker_queues_[i].get(), static_cast<int32_t>(i));
        }
    } else {
        AddLane(static_cast<NmuMessageQueue*>(this), 0);
    }
    Start(1, "NMU-LB-Scheduler", std::nullopt, SCHED_FIFO, std::nullopt);
}

NmuBackendScheduleWithLoadBalance::~NmuBackendScheduleWithLoadBalance() {
    // The scheduler thread goes first, while the state it works on exists.
    // Its entry stays in threads_, so a completion that still arrives is only
    // queued (and dropped), never handled on the completing thread.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cond_.notify_all();
    {
        std::lock_guard<std::mutex> start(start_mutex_);
        for (auto& worker : threads_) {
            worker->Join();
        }
    }
    worker_queues_.clear();
}

int32_t NmuBackendScheduleWithLoadBalance::Submit(QVXOp* op, int32_t) {
    const auto* async_op = dynamic_cast<QVXASyncCallBackOp*>(op);
    if (async_op == nullptr) {
        QVX_LOGE("Op {} of task {} is not an asynchronous callback op, NmuBackendSchedule can not run it.",
                 op->GetType(), op->GetOpId());
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (RefusedForItsLayout(op, async_op, "NmuBackendSchedule")) return KX_QVX_ERR_INVALID_ARGUMENT;
    uint64_t task_mask = TaskMask(op);
    uint64_t mask = TaskSchedule::GetIns()->SupportBackendTrans(NMU) & task_mask;
    if (IsMultiCore(op)) {
        mask = LowestBits(mask, core_num_, op->core_num_);
        // Counting such an op on fewer cores than it occupies would let the
        // in-flight limits drift; it is refused instead.
        if (op->core_num_ == 0 || static_cast<uint64_t>(std::popcount(mask)) < op->core_num_) {
            QVX_LOGE("Op {} of task {} needs {} NMU cores, but its task allows only {:#0B}.", op->GetType(),
                     op->GetOpId(), op->core_num_, task_mask);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
    } else if (task_mask != 0 && (mask & KX_QVX_NMU_CORE_ANY) == 0 && std::popcount(mask) <= 1 &&
               core_mask_index_.count(mask) == 0) {
        // A mask naming no core of this schedule would leave the op pending
        // for ever.
        QVX_LOGE("Op {} of task {} allows no NMU core of this schedule, mask {:#0B}.", op->GetType(),
                 op->GetOpId(), task_mask);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    op->core_mask_ = mask;
    NMUMessage msg;
    msg.type = NMUMessage::OpSubmit;
    msg.op = op;
    Post(msg);
    return 0;
}

std::vector<uint64_t> NmuBackendScheduleWithLoadBalance::GetCoreLoad() {
    return std::vector<uint64_t>(core_num_, 0);
}

void NmuBackendScheduleWithLoadBalance::On_Message(NMUMessage& msg) {
    if (msg.type == NMUMessage::OpSubmit) {
        QVXOp* op = msg.op;
        uint64_t mask = op->core_mask_;
        if (TaskMask(op) == 0 || (mask & KX_QVX_NMU_CORE_ANY) != 0 || std::popcount(mask) > 1) {
            common_ops_.push_back(op);
        } else {
            core_op_queues_[core_mask_index_.at(mask)].push(op);
        }
    } else if (msg.type == NMUMessage::OpFinish) {
        int32_t level = std::clamp<int32_t>(msg.prior_level, 0, kPriorLevelNum - 1);
        if (msg.multi_core) {
            uint64_t cores = static_cast<uint32_t>(msg.core);
            for (uint32_t i = 0; i < core_num_ && i < 32; ++i) {
                if ((cores >> i) & 1ULL) --dispatch_cnt_[i][level];
            }
        } else if (msg.core >= 0 && static_cast<uint32_t>(msg.core) < core_num_) {
            --dispatch_cnt_[msg.core][level];
        }
    } else {
        QVX_LOGE("invalid msg type {}.", static_cast<unsigned>(msg.type));
        return;
    }
    std::vector<int32_t> order;
    SortIdxByCoreLoad(order);
    for (int32_t core : order) TryDispatch(core);
}

void NmuBackendScheduleWithLoadBalance::SortIdxByCoreLoad(std::vector<int32_t>& order) {
    order.clear();
    for (uint32_t i = 0; i < core_num_; ++i) order.push_back(static_cast<int32_t>(i));
    if (core_num_ <= 1 || common_ops_.empty()) return;
    if (!core_load_fun_) {
        QVX_LOGW(
            "Please set core load fun in NmuBackendSchedule, otherwise the load balance strategy will be "
            "inaccurate.");
        return;
    }
    std::vector<uint64_t> loads(core_num_);
    for (uint32_t i = 0; i < core_num_; ++i) loads[i] = core_load_fun_(i);
    std::stable_sort(order.begin(), order.end(), [&loads](int32_t a, int32_t b) { return loads[a] < loads[b]; });
}

void NmuBackendScheduleWithLoadBalance::TryDispatch(int32_t core) {
    std::priority_queue<QVXOp*, std::vector<QVXOp*>, OpPriorCmp> candidates;
    for (QVXOp* op : common_ops_) {
        if (TaskMask(op) == 0 || (op->core_mask_ & KX_QVX_NMU_CORE_ANY) != 0 ||
            (op->core_mask_ & core_masks_[core]) != 0) {
            candidates.push(op);
        }
    }
    auto& own = core_op_queues_[core];
    OpPriorCmp comes_after;
    while (!own.empty() || !candidates.empty()) {
        bool take_common = own.empty() || (!candidates.empty() && comes_after(own.top(), candidates.top()));
        QVXOp* chosen = take_common ? candidates.top() : own.top();
        // Nothing still pending comes before the refused op, so its level is
        // no lower: the rest would be refused as well.
        if (!TryDispatch(chosen, core)) return;
        if (take_common) {
            candidates.pop();
            common_ops_.erase(std::find(common_ops_.begin(), common_ops_.end(), chosen));
        } else {
            own.pop();
        }
    }
}

bool NmuBackendScheduleWithLoadBalance::TryDispatch(QVXOp* op, int32_t core) {
    int32_t level = NmuPriorLevel(op->priority_);
    int32_t in_flight = 0;
    for (int32_t l = 0; l <= level; ++l) in_flight += dispatch_cnt_[core][l];
    if (in_flight >= max_dispatch_cnt_) return false;
    if (!IsMultiCore(op)) {
        op->running_core_ = core;
        ++dispatch_cnt_[core][level];
    } else {
        op->running_core_ = static_cast<int32_t>(static_cast<uint32_t>(op->core_mask_));
        uint64_t cores = LowestBits(op->core_mask_, core_num_, op->core_num_);
        for (uint32_t i = 0; i < core_num_; ++i) {
            if ((cores >> i) & 1ULL) ++dispatch_cnt_[i][level];
        }
    }
    // Only compared once posted: the op may be done, and its task gone.
    const QVXTask* task = op->task_;
    worker_queues_[core]->Post(op);
    if (core_num_ > 1) TaskSchedule::OpReached(task, this);
    return true;
}

void NmuBackendScheduleWithLoadBalance::InferOp(QVXOp* op) {
    QVX_LOGD("Op {} of task {} for infer start in NmuBackendSchedule.", op->GetType(), op->GetOpId());
    auto* async_op = static_cast<QVXASyncCallBackOp*>(op);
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
    if (!TaskCancelled(op)) {
        QVX_LOGE("Op {} of task {} for infer failed in NmuBackendSchedule.", op->GetType(), op->GetOpId());
    }
    op_fni_callback_(op);
}

void NmuBackendScheduleWithLoadBalance::OpFniNotify(QVXOp* op) {
    NMUMessage msg;
    msg.type = NMUMessage::OpFinish;
    msg.prior_level = NmuPriorLevel(op->priority_);
    msg.core = op->running_core_;
    msg.multi_core = IsMultiCore(op);
    Post(msg);
}

bool NmuBackendScheduleWithLoadBalance::HoldsTaskOnLane(const QVXTask* task, int32_t lane) {
    if (lane < 0 || static_cast<uint32_t>(lane) >= core_num_) return false;
    if (core_num_ > 1) return QueueHoldsTask(*worker_queues_[lane], task);
    // With one core the scheduler thread, whose lane this is, starts every
    // op: it waits in the done callback now, its own state left as it was.
    const auto of_task = NotStartedOpOf(task);
    if (AnyQueued([&](const NMUMessage& msg) { return msg.type == NMUMessage::OpSubmit && of_task(msg.op); })) {
        return true;
    }
    return std::any_of(common_ops_.begin(), common_ops_.end(), of_task) || core_op_queues_[0].AnyOf(of_task);
}

void NmuBackendScheduleWithLoadBalance::WithdrawQueuedOf(QVXTask* task) {
    // Not yet taken by the scheduler thread: never counted on a core.
    std::vector<NMUMessage> taken;
    const auto cancelled = CancelledOpOf(task);
    WithdrawIf([&](const NMUMessage& msg) { return msg.type == NMUMessage::OpSubmit && cancelled(msg.op); }, taken);
    for (NMUMessage& msg : taken) FniOp(msg.op);
    // Posted to a core's worker, counted there: ended as the worker would.
    if (core_num_ > 1) {
        for (const auto& worker : worker_queues_) {
            WithdrawCancelledOf(*worker, task, [this](QVXOp* op) { InferOp(op); });
        }
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
