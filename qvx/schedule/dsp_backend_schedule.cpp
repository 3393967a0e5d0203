#include "qvx/schedule/dsp_backend_schedule.h"

#include <sched.h>

#include <algorithm>

#include "kx_qvx.h"
#include "op_manager/async_op_layout.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/thread.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// Two ops per core: the DSP works on one while the next is already queued
// on its channel.
constexpr int32_t kMaxInFlightPerCore = 2;

int64_t OpLatency(QVXOp* op) { return op->CheckBackend(static_cast<BackendType>(op->backend_type_)); }

// The installed withdrawer and its calls in progress, so that a removal
// (by the DSP client's engine as it ends) waits for them. Never destroyed:
// the engine goes at exit, after or before any schedule.
struct Withdrawer {
    std::mutex mutex;
    std::condition_variable idle;
    DspCallWithdrawer call = nullptr;
    int calls = 0;
};

Withdrawer& InstalledWithdrawer() {
    static auto* const withdrawer = new Withdrawer;
    return *withdrawer;
}

// Marks the receive thread of each core (by address): its lane's server.
constexpr int32_t kMaxAnswerLanes = 8;
const char answer_lanes[kMaxAnswerLanes] = {};

// The process's DSP schedule while it exists, for the DSP client's calls.
std::atomic<DspBackendSchedule*> live_schedule{nullptr};

bool OnlyScheduler(const void* queue) {
    return static_cast<const BaseMessageQueue<QVXOp*>*>(queue)->OnItsOnlyWorker();
}


}  // namespace

DspBackendSchedule::DspBackendSchedule(uint32_t core_num, int thread_num)
    : BaseBackendSchedule(core_num),
      BaseMessageQueue<QVXOp*>([this](QVXOp*& op) { InferOp(op); }),
      core_op_queues_(core_num),
      in_flight_(core_num, 0),
      core_load_(new std::atomic<int64_t>[core_num]),
      started_(core_num),
      wanted_workers_(thread_num > 0 ? static_cast<unsigned>(thread_num) : 0U) {
    for (uint32_t i = 0; i < core_num; ++i) core_load_[i].store(0);
    op_fni_callback_ = [this](QVXOp* op) {
        QVX_LOGD("Op {} of task {} for infer finish in DspBackendSchedule.", op->GetType(), op->GetOpId());
        // A second end of the op (its unit's, after it was completed) is
        // not passed on.
        if (OpFniNotify(op)) FniOp(op);
    };
    Start(wanted_workers_, "dsp-scheduler", std::nullopt, SCHED_FIFO, std::nullopt);
    has_worker_.store(Workers() != 0, std::memory_order_release);
    for (uint32_t core = 0; core < core_num && core < static_cast<uint32_t>(kMaxAnswerLanes); ++core) {
        AddLane(&answer_lanes[core], static_cast<int32_t>(core));
    }
    AddLane(static_cast<BaseMessageQueue<QVXOp*>*>(this), static_cast<int32_t>(core_num), OnlyScheduler);
    AddLane(&withdraw_cond_, WithdrawalLane());
    live_schedule.store(this, std::memory_order_release);
}

bool DspBackendSchedule::HasWorker() {
    if (has_worker_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> start(start_mutex_);
    StartMissingLocked();
    has_worker_.store(Workers() != 0, std::memory_order_release);
    return Workers() != 0;
}

void DspBackendSchedule::TakesAnswersOfCoreHere(int32_t core) {
    if (core >= 0 && core < kMaxAnswerLanes) ServeLaneHere(&answer_lanes[core]);
}

void DspBackendSchedule::CallSentTo(QVXASyncCallBackOp* op, int32_t core) {
    DspBackendSchedule* schedule = live_schedule.load(std::memory_order_acquire);
    if (op == nullptr || schedule == nullptr || core < 0 || static_cast<uint32_t>(core) >= schedule->core_num_) return;
    // The op is only compared: the DSP client may be handed a pointer that
    // is not to be read as it is (a tagged one).
    const QVXTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(schedule->mutex_);
        for (uint32_t dispatched = 0; dispatched < schedule->core_num_; ++dispatched) {
            for (StartedOp& slot : schedule->started_[dispatched]) {
                // The usual call goes to the core its op was dispatched to.
                if (slot.op != op || dispatched == static_cast<uint32_t>(core)) continue;
                slot.answers_core = core;
                task = slot.task;
            }
        }
    }
    // A done callback's wait on that core's receive thread ends now.
    if (task != nullptr) TaskSchedule::OpReached(task, schedule);
}

int32_t DspBackendSchedule::AnswersCoreLocked(QVXOp* op) {
    const int32_t core = op->running_core_;
    if (core < 0 || static_cast<uint32_t>(core) >= core_num_) return core;
    for (const StartedOp& slot : started_[core]) {
        if (slot.op == op) return slot.answers_core;
    }
    return core;
}

bool DspBackendSchedule::HoldsTaskOnLane(const QVXTask* task, int32_t core) {
    if (core < 0 || core > WithdrawalLane()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A given-up op is withdrawn by the withdrawal thread alone, when no
    // answer came in time.
    if (core == WithdrawalLane()) {
        return std::any_of(started_.begin(), started_.end(), [&](const auto& slots) {
            return std::any_of(slots.begin(), slots.end(), [&](const StartedOp& slot) {
                return slot.op != nullptr && slot.task == task &&
                       (slot.state == StartedOp::kGivenUp || slot.state == StartedOp::kWaitingForItsRun);
            });
        });
    }
    // A cancelled op still queued is taken out by its release.
    if (static_cast<uint32_t>(core) == core_num_) return CoreQueuesHoldTask(core_op_queues_, task);
    if (core_op_queues_[core].AnyOf(NotStartedOpOf(task))) return true;
    // One given up is withdrawn within its bound by the withdrawal thread.
    return std::any_of(started_.begin(), started_.end(), [&](const auto& slots) {
        return std::any_of(slots.begin(), slots.end(), [&](const StartedOp& slot) {
            return slot.op != nullptr && slot.task == task && slot.state == StartedOp::kOut &&
                   slot.answers_core == core;
        });
    });
}

void DspBackendSchedule::WithdrawQueuedOf(QVXTask* task) {
    std::vector<QVXOp*> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TakeCancelledOf(core_op_queues_, task, taken);
    }
    // Never sent and never in a slot of its core: only its load is given
    // back before it ends.
    for (QVXOp* op : taken) {
        core_load_[op->running_core_].fetch_sub(OpLatency(op));
        op->SetErrorCode(KX_QVX_ERR_TASK_FAILED);
        FniOp(op);
    }
    // Its release does not wait on the withdrawal thread alone: that thread
    // may be in a done callback that joins this release.
    std::unique_lock<std::mutex> lock(mutex_);
    WithdrawOverdue(lock, task);
}

std::chrono::steady_clock::time_point DspBackendSchedule::NextWithdrawalOf(const QVXTask* task) {
    auto next = std::chrono::steady_clock::time_point::max();
    std::lock_guard<std::mutex> lock(mutex_);
    if (given_up_count_ == 0) return next;
    for (const auto& slots : started_) {
        for (const StartedOp& slot : slots) {
            if (slot.op != nullptr && slot.task == task && slot.state == StartedOp::kGivenUp) {
                next = std::min(next, slot.withdraw_at);
            }
        }
    }
    return next;
}

DspBackendSchedule::~DspBackendSchedule() {
    DspBackendSchedule* self = this;
    live_schedule.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // The scheduler threads go before the queues and counts they work on.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cond_.notify_all();
    withdraw_cond_.notify_all();
    {
        std::lock_guard<std::mutex> start(start_mutex_);
        for (auto& worker : threads_) {
            worker->Join();
        }
    }
    std::shared_ptr<Thread> withdraw_thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        withdraw_thread = withdraw_thread_;
    }
    if (withdraw_thread) withdraw_thread->Join();
}

int32_t DspBackendSchedule::Submit(QVXOp* op, int32_t core) {
    auto* async_op = dynamic_cast<QVXASyncCallBackOp*>(op);
    if (async_op == nullptr || core < 0 || static_cast<uint32_t>(core) >= core_num_) {
        QVX_LOGE("Op {} of task {} can not run on core {} in DspBackendSchedule.", op->GetType(), op->GetOpId(),
                 core);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (RefusedForItsLayout(op, async_op, "DspBackendSchedule")) return KX_QVX_ERR_INVALID_ARGUMENT;
    // Without a scheduler thread a queued op would never start, and its
    // task's release would wait for it for good.
    if (!HasWorker()) {
        QVX_LOGE("Op {} of task {} is refused: no DSP scheduler thread could be started (the process is at its "
                 "limit of threads); a later submit tries again",
                 op->GetType(), op->GetOpId());
        return KX_QVX_ERR_TASK_FAILED;
    }
    op->running_core_ = core;
    async_op->SetCallBack(op_fni_callback_);
    core_load_[core].fetch_add(OpLatency(op));
    // Woken under the lock, as the give-up's wake is.
    std::lock_guard<std::mutex> lock(mutex_);
    core_op_queues_[core].push(op);
    cond_.notify_one();
    return 0;
}

std::vector<uint64_t> DspBackendSchedule::GetCoreLoad() {
    std::vector<uint64_t> loads(core_num_, 0);
    for (uint32_t i = 0; i < core_num_; ++i) loads[i] = static_cast<uint64_t>(core_load_[i].load());
    return loads;
}

void DspBackendSchedule::SetCallWithdrawer(DspCallWithdrawer withdrawer) {
    Withdrawer& installed = InstalledWithdrawer();
    std::unique_lock lock(installed.mutex);
    installed.call = withdrawer;
    if (withdrawer == nullptr) installed.idle.wait(lock, [&] { return installed.calls == 0; });
}

int32_t DspBackendSchedule::WithdrawCall(QVXASyncCallBackOp* op, int32_t core, bool wait_for_answer_in_hand) {
    Withdrawer& installed = InstalledWithdrawer();
    DspCallWithdrawer call = nullptr;
    {
        std::lock_guard lock(installed.mutex);
        call = installed.call;
        if (call == nullptr) return KX_QVX_ERR_TASK_FAILED;
        ++installed.calls;
    }
    const int32_t rc = call(op, core, wait_for_answer_in_hand);
    {
        std::lock_guard lock(installed.mutex);
        if (--installed.calls == 0) installed.idle.notify_all();
    }
    return rc;
}

bool DspBackendSchedule::Get(QVXOp** out) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        for (uint32_t core = 0; core < core_num_; ++core) {
            auto& queue = core_op_queues_[core];
            if (in_flight_[core] < kMaxInFlightPerCore && !queue.empty()) {
                QVXOp* op = queue.top();
                queue.pop();
                ++in_flight_[core];
                for (StartedOp& slot : started_[core]) {
                    if (slot.op != nullptr) continue;
                    slot = StartedOp{op, op->task_, StartedOp::kOut, static_cast<int32_t>(core), true, {}};
                    break;
                }
                *out = op;
                return true;
            }
        }
        cond_.wait(lock);
    }
    return false;
}

void DspBackendSchedule::WithdrawLoop() {
    // The done callbacks of the ops it withdraws run here.
    ServeLaneHere(&withdraw_cond_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        WithdrawOverdue(lock);
        if (stop_) break;
        if (given_up_count_ == 0) {
            withdraw_cond_.wait(lock);
            continue;
        }
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& slots : started_) {
            for (const StartedOp& slot : slots) {
                if (slot.op != nullptr && slot.state == StartedOp::kGivenUp) next = std::min(next, slot.withdraw_at);
            }
        }
        withdraw_cond_.wait_until(lock, next);
    }
}

void DspBackendSchedule::WithdrawOverdue(std::unique_lock<std::mutex>& lock, const QVXTask* only) {
    // One op at a time, each completed right after its withdrawal: one left
    // withdrawn behind another's done callback (which may join that op's
    // release) could be ended by nobody else. Each op at most once: one
    // whose call could not be withdrawn ends by its answer, or, while its
    // run may still send the call, waits for its run's return (InferOp).
    // Two slots per core.
    for (;;) {
        if (given_up_count_ == 0) return;
        const auto now = std::chrono::steady_clock::now();
        QVXOp* withdrawn = nullptr;
        int32_t core = -1;
        for (auto slots = started_.begin(); slots != started_.end() && withdrawn == nullptr; ++slots) {
            for (StartedOp& slot : *slots) {
                if (slot.op == nullptr || slot.state != StartedOp::kGivenUp || slot.withdraw_at > now) continue;
                if (only != nullptr && slot.task != only) continue;
                --given_up_count_;
                // Under the lock: a slot in use is an op not yet finished,
                // so the op is still the one that was given up.
                auto* async_op = static_cast<QVXASyncCallBackOp*>(slot.op);
                if (WithdrawCall(async_op, slot.answers_core, false) == 0) {
                    slot.state = StartedOp::kLeftToItsAnswer;
                    withdrawn = slot.op;
                    core = slot.answers_core;
                    break;
                }
                slot.state = slot.running ? StartedOp::kWaitingForItsRun : StartedOp::kLeftToItsAnswer;
            }
        }
        if (withdrawn == nullptr) return;
        // Completed without the lock, which the completion takes. Nothing
        // else completes the op now: the DSP client has forgotten its call.
        lock.unlock();
        QVX_LOGE("Op {} of task {} got no answer from DSP core {} within {} ms of its task's cancel, it is withdrawn.",
                 withdrawn->GetType(), withdrawn->GetOpId(), core, kDspAnswerWaitAfterGiveUp.count());
        withdrawn->SetErrorCode(KX_QVX_ERR_TASK_TIMEOUT);
        static_cast<QVXASyncCallBackOp*>(withdrawn)->CallBack();
        lock.lock();
    }
}

void DspBackendSchedule::GiveUp(QVXTask* task) {
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto withdraw_at = std::chrono::steady_clock::now() + kDspAnswerWaitAfterGiveUp;
        for (auto& slots : started_) {
            for (StartedOp& slot : slots) {
                if (slot.op == nullptr || slot.task != task || slot.state != StartedOp::kOut) continue;
                slot.state = StartedOp::kGivenUp;
                slot.withdraw_at = withdraw_at;
                ++given_up_count_;
                any = true;
            }
        }
    }
    if (!any) return;
    // A done callback's wait on the withdrawal thread for the task can
    // never end now.
    TaskSchedule::OpReached(task, this);
    // Started with the first give-up (most processes never give one up);
    // one that could not start is tried again at the next.
    const Configuration& config = Configuration::GetInstance();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!withdraw_thread_) {
        const std::vector<int> cpus(config.schedule_thread_affinity_.begin(), config.schedule_thread_affinity_.end());
        auto thread = std::make_shared<Thread>("dsp-withdraw", config.schedule_priority_, SCHED_FIFO, cpus,
                                               &DspBackendSchedule::WithdrawLoop, this);
        if (thread->Started()) withdraw_thread_ = std::move(thread);
    }
    // Under the lock: the schedule's end, which this release thread does
    // not wait for, may destroy the condition as soon as the lock is free.
    withdraw_cond_.notify_all();
}

void DspBackendSchedule::InferOp(QVXOp* op) {
    QVX_LOGD("Op {} of task {} for infer start in DspBackendSchedule.", op->GetType(), op->GetOpId());
    auto* async_op = static_cast<QVXASyncCallBackOp*>(op);
    async_op->BeginRun();
    int rc = (*op)();
    if (rc == 0) {
        RunReturned(op);
        // The answer may come before the run has let go of the op: it is
        // completed only after that, here or on the DSP receive thread.
        if (async_op->RunLetGo()) op_fni_callback_(op);
        return;
    }
    // A call that went out before the failure is taken back, and an answer
    // already taken in has reached the op: the failure completes it once.
    int32_t answers_core;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_core = AnswersCoreLocked(op);
    }
    WithdrawCall(async_op, answers_core, true);
    async_op->RunLetGo(true);
    if (op->task_ == nullptr || !op->task_->IsCancelled()) {
        QVX_LOGE("Op {} of task {} for infer failed in DspBackendSchedule.", op->GetType(), op->GetOpId());
    }
    op->SetErrorCode(rc);
    op_fni_callback_(op);
}

void DspBackendSchedule::RunReturned(QVXOp* op) {
    const int32_t core = op->running_core_;
    if (core < 0 || static_cast<uint32_t>(core) >= core_num_) return;
    bool rearmed = false;
    const QVXTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (StartedOp& slot : started_[core]) {
            if (slot.op != op) continue;
            slot.running = false;
            // Given up, and its call was not out at the bound: that call,
            // sent since, gets the same wait from now.
            if (slot.state == StartedOp::kWaitingForItsRun) {
                slot.state = StartedOp::kGivenUp;
                slot.withdraw_at = std::chrono::steady_clock::now() + kDspAnswerWaitAfterGiveUp;
                ++given_up_count_;
                rearmed = true;
                task = slot.task;
            }
            break;
        }
        if (rearmed) withdraw_cond_.notify_all();
    }
    // A release of the task looks again, and withdraws the op at the new
    // bound if the withdrawal thread has not by then.
    if (task != nullptr) TaskSchedule::OpReached(task, this);
}

bool DspBackendSchedule::OpFniNotify(QVXOp* op) {
    int32_t core = op->running_core_;
    if (core < 0 || static_cast<uint32_t>(core) >= core_num_) return true;
    const int64_t latency = OpLatency(op);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only an op still in a slot counts out: a second end of one op
        // must not free a place on the core that another op holds.
        StartedOp* found = nullptr;
        for (StartedOp& slot : started_[core]) {
            if (slot.op == op) {
                found = &slot;
                break;
            }
        }
        if (found == nullptr) {
            QVX_LOGE("Op {} of task {} ended on DSP core {} but is not running there.", op->GetType(),
                     op->GetOpId(), core);
            return false;
        }
        if (found->state == StartedOp::kGivenUp) --given_up_count_;
        *found = StartedOp{};
        --in_flight_[core];
    }
    cond_.notify_one();
    core_load_[core].fetch_sub(latency);
    return true;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
