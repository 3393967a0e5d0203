#include "qvx/schedule/task_schedule.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/env_init.h"
#include "qvx/task/qvx_special_task.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "qvx/utils/process_mark.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr int kFifoPolicy = 1;

bool IsRelayClient() {
    const Configuration& config = Configuration::GetInstance();
    return config.relay_mode_ && !config.is_service_;
}

void TraceSubmitOp(QVXOp* op, QVXTask* task, int32_t core) {
    QVXTraceType type = QVXTraceManager::GetInstance()->trace_type_;
    if (type != perfetto && !(type == json && TraceLinesEnabled())) return;
    QvxTraceInstant("SubmitOp", op->GetOpId(), task, QvxFlow::next, {{"core", core}, {"op_type", op->GetType()}});
}

}  // namespace

bool PriorTaskCmp::operator()(QVXTask* a, QVXTask* b) const {
    int32_t pa = a->GetPriority();
    int32_t pb = b->GetPriority();
    if (pa != pb) return pa < pb;
    if (a->sched_param_.customId != b->sched_param_.customId) return a->sched_param_.customId > b->sched_param_.customId;
    return a->task_time_[submitted] > b->task_time_[submitted];
}

bool OpPriorCmp::operator()(QVXOp* a, QVXOp* b) const {
    if (a->priority_ != b->priority_) return a->priority_ < b->priority_;
    int64_t ca = a->GetCustomId();
    int64_t cb = b->GetCustomId();
    if (ca != cb) return ca > cb;
    return a->GetTaskTime(submitted) > b->GetTaskTime(submitted);
}

namespace {

// The done callbacks' waits on threads that serve a lane (CallbackWait),
// and the releases waiting for a cancelled task (ReleaseWatch), for a step
// that puts an op of their task on a backend. Made as the library loads and
// never destroyed: a wait may be under way at the exit.
struct CallbackWaits {
    std::mutex mutex;
    std::vector<CallbackWait*> waits;
    std::vector<ReleaseWatch*> releases;
    // The number of both, read by every dispatch without the lock.
    std::atomic<size_t> count{0};
};

CallbackWaits* const callback_waits = new CallbackWaits;

// The mark of the process that made the schedule and its threads (0 none
// yet): a child of any fork since has another.
std::atomic<uint64_t> schedule_made_in{0};

#ifdef KX_QVX_TEST_SEAMS
std::atomic<void (*)()> making_hook{nullptr};
#endif

}  // namespace

TaskSchedule* TaskSchedule::GetIns() {
    // Marked before the guard of its making is taken: a child forked while
    // a thread of its parent makes it finds it made elsewhere and never
    // waits on that guard, which nobody lets go of there.
    if (schedule_made_in.load(std::memory_order_acquire) == 0) {
        uint64_t none = 0;
        schedule_made_in.compare_exchange_strong(none, ThisProcessMark(), std::memory_order_acq_rel);
    }
    // A child's exit leaves its parent's schedule: its workers are not
    // there to be joined, and their queues' locks may be held.
    static ProcessStatic<TaskSchedule> instance;
    return &instance.Get();
}

#ifdef KX_QVX_TEST_SEAMS
void SetScheduleMakingHookForTest(void (*hook)()) { making_hook.store(hook, std::memory_order_release); }
std::mutex* CallbackWaitsLockForTest() { return &callback_waits->mutex; }
#endif

bool TaskSchedule::ThreadsAreElsewhere() {
    const uint64_t made_in = schedule_made_in.load(std::memory_order_acquire);
    return made_in != 0 && made_in != ThisProcessMark();
}

TaskSchedule::TaskSchedule() {
#ifdef KX_QVX_TEST_SEAMS
    if (auto hook = making_hook.load(std::memory_order_acquire)) hook();
#endif
    const Configuration& config = Configuration::GetInstance();
    load_balance_ = std::make_shared<NMUPreferLoadBalance>();
    task_queue_ = std::make_shared<TaskQueue>([this](QVXTask*& task) { ProcessTask(task); });
    task_queue_->Start(static_cast<unsigned>(std::max(0, config.task_schedule_lb_thread_num_)), "Task-LB_Worker",
                       std::nullopt, kFifoPolicy, std::nullopt);
    if (!IsRelayClient()) {
        common_worker_ = std::make_shared<CommonWorkerQueue>([this](CommonJob& job) { CommonWorker(job); });
        common_worker_->Start(static_cast<unsigned>(std::max(0, config.task_schedule_common_process_thread_num_)),
                              "Common-Worker", std::nullopt, kFifoPolicy, std::nullopt);
    }
    core_index_map_ = GetScheduleCoreIndexMap();
    CreateBackendSchedule();
}

TaskSchedule::~TaskSchedule() = default;

void TaskSchedule::CommonWorker(CommonJob& job) {
    if (job) job();
}

void TaskSchedule::SubmitTask(QVXTask* task) { task_queue_->Post(task); }

void TaskSchedule::ProcessTask(QVXTask* task) {
    QVX_LOGD("start to schedule task {}", task->task_id_);
    const SegmentCopy segment(task->CheckAndNextSeg(true));
    if (!segment.empty()) {
        SubmitOps(segment.data(), segment.size());
        return;
    }
    bool empty_task;
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        empty_task = task->error_code_ == 0 && !task->cancelled_;
    }
    if (empty_task) QVX_LOGE("task {} has none ops, it's empty task", task->task_id_);
    FniTask(task);
}

void TaskSchedule::SubmitOps(std::vector<QVXOp*> ops) { SubmitOps(ops.data(), ops.size()); }

void TaskSchedule::SubmitOps(QVXOp* const* ops, size_t count) {
    size_t failed = count;
    int32_t ret = 0;
    for (size_t i = 0; i < count; ++i) {
        ret = TryDispatch(ops[i]);
        if (ret != 0) {
            failed = i;
            break;
        }
    }
    if (failed == count) return;
    QVXTask* task = ops[failed]->task_;
    if (task == nullptr) return;
    // The error and the cancelled state are set while the task cannot be
    // done yet (the failing op is still pending); ops already handed to
    // their backends are cancelled before the rest is finished, after which
    // the task may be complete and released and is touched no more.
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        task->error_code_ = ret;
        task->cancelled_ = true;
    }
    QVX_LOGE("task {} submit op failed, so cancel it here", task->task_id_);
    if (failed > 0) task->Cancel();
    for (size_t i = failed; i < count; ++i) FniOp(ops[i]);
}

namespace {

// Per thread and reused, so that dispatching an op allocates nothing; an op
// run inline may dispatch the next segment from inside its Submit, after
// the outer dispatch read its scratch for the last time.
struct DispatchScratch {
    BackendCandidates candidates;
    std::vector<uint64_t> latencies;
};

// The thread's scratch, reached by one look-up of a plain thread-local:
// null before the thread's first dispatch. Once the scratch went at the
// thread's end, a dispatch from a later destructor of the thread's has one
// of its own.
struct DispatchScratchSlot {
    DispatchScratch* scratch = nullptr;
    bool gone = false;
};
thread_local DispatchScratchSlot dispatch_scratch_slot;

DispatchScratch* ThisThreadsDispatchScratch() {
    struct Kept {
        DispatchScratch scratch;
        ~Kept() { dispatch_scratch_slot = {nullptr, true}; }
    };
    thread_local Kept kept;
    return &kept.scratch;
}

}  // namespace

int32_t TaskSchedule::TryDispatch(QVXOp* op) {
    QVXTask* task = op->task_;
    uint64_t task_mask = task != nullptr ? task->sched_param_.backend : 0;
    DispatchScratchSlot& slot = dispatch_scratch_slot;
    std::optional<DispatchScratch> own;
    DispatchScratch* scratch = slot.scratch;
    if (scratch == nullptr) scratch = slot.gone ? &own.emplace() : (slot.scratch = ThisThreadsDispatchScratch());
    BackendCandidates& candidates = scratch->candidates;
    std::vector<uint64_t>& latencies = scratch->latencies;
    CollectCandidates(op, task_mask, backend_schedules_, backend_core_masks_, core_index_map_, candidates, latencies);
    uint64_t backend = 0;
    int32_t core = 0;
    int32_t ret = load_balance_->Select(backend, core, candidates, latencies);
    if (ret != 0) {
        QVX_LOGE(
            "op {} of task {} has no proper backend, user expect {:#0B}, please check whether the backend of "
            "kxQVXSchedParam or KX_QVX_ENABLE_XXX_BACKEND_CORE_NUM env variable is set appropriately",
            op->GetType(), task != nullptr ? task->GetType() : "", task_mask);
        return ret;
    }
    QVX_LOGD("op {} of task {} dispatch to core {} of backend {:#0B}", op->GetType(),
             task != nullptr ? task->GetType() : "", core, backend);
    QVXOp* run = op->SelectBackend(static_cast<BackendType>(backend));
    if (run == nullptr) {
        QVX_LOGE("op {} of task {} has nothing to run on backend {:#0B}", op->GetType(),
                 task != nullptr ? task->GetType() : "", backend);
        return KX_QVX_ERR_TASK_FAILED;
    }
    TraceSubmitOp(run, task, core);
    BaseBackendSchedule* schedule = backend_schedules_[backend].get();
    const int32_t submitted = schedule->Submit(run, core);
    if (submitted == 0 && task != nullptr) OpReached(task, schedule);
    return submitted;
}

void TaskSchedule::OpReached(const QVXTask* task, BaseBackendSchedule* backend) {
    // After the op is where it waits: a wait or a release counted before
    // this look is found here; one counted after it finds the op there
    // itself, under the lock of where it waits.
    if (callback_waits->count.load(std::memory_order_seq_cst) == 0) return;
    EndWaitsItDooms(task, backend);
    WithdrawForReleases(task);
}

void TaskSchedule::Cancel(QVXTask* task) {
    CommonJob job = [task] { task->Cancel(); };
    if (common_worker_) {
        common_worker_->Post(job);
    } else {
        job();
    }
}

std::chrono::steady_clock::time_point TaskSchedule::WithdrawNeverStarted(QVXTask* task) {
    // Still in the task queue: its worker would find it cancelled and end it.
    if (task_queue_->Withdraw(task)) {
        ProcessTask(task);
        return std::chrono::steady_clock::time_point::max();
    }
    for (const auto& backend : backend_schedules_) {
        if (backend) backend->WithdrawQueuedOf(task);
    }
    // A given-up DSP op is withdrawn by the release too once its wait is
    // over: the withdrawal thread may be in a done callback that joins it.
    auto* dsp = dynamic_cast<DspBackendSchedule*>(GetBackendSchedule(DSP));
    return dsp != nullptr ? dsp->NextWithdrawalOf(task) : std::chrono::steady_clock::time_point::max();
}

void TaskSchedule::EndWaitsItDooms(const QVXTask* task, BaseBackendSchedule* backend) {
    std::lock_guard<std::mutex> lock(callback_waits->mutex);
    for (CallbackWait* wait : callback_waits->waits) {
        if (wait->task_ != task || wait->backend_ != backend || wait->never_ends.load(std::memory_order_relaxed)) {
            continue;
        }
        if (!backend->HoldsTaskOnLane(task, wait->lane_)) continue;
        // The wait's hold keeps the task; it is let go of only after the
        // wait has left the list, which this lock keeps it in.
        {
            std::lock_guard<std::mutex> task_lock(wait->task_->mutex_);
            wait->never_ends.store(true, std::memory_order_release);
        }
        wait->task_->cond_.notify_all();
    }
}

void TaskSchedule::WithdrawForReleases(const QVXTask* task) {
    // Only told here: the release takes the op out on its own thread. Ended
    // on this one (a dispatch thread, the NMU scheduler, a codec or DSP
    // caller), the task's done callback would run where a wait of it for
    // any op this thread puts on a unit could never end.
    std::lock_guard<std::mutex> lock(callback_waits->mutex);
    for (ReleaseWatch* release : callback_waits->releases) {
        if (release->task_ != task) continue;
        // Listed, the task is its release's until the release looks no
        // more, which this lock holds off.
        {
            std::lock_guard<std::mutex> task_lock(release->task_->mutex_);
            release->reached.store(true, std::memory_order_release);
        }
        release->task_->cond_.notify_all();
    }
}

ReleaseWatch::ReleaseWatch(QVXTask* task) : task_(task) {
    if (IsRelayClient() || TaskSchedule::ThreadsAreElsewhere()) return;
    std::lock_guard<std::mutex> lock(callback_waits->mutex);
    callback_waits->releases.push_back(this);
    callback_waits->count.fetch_add(1, std::memory_order_seq_cst);
    listed_ = true;
}

ReleaseWatch::~ReleaseWatch() {
    if (!listed_) return;
    std::lock_guard<std::mutex> lock(callback_waits->mutex);
    auto& releases = callback_waits->releases;
    releases.erase(std::find(releases.begin(), releases.end(), this));
    callback_waits->count.fetch_sub(1, std::memory_order_relaxed);
}

CallbackWait::CallbackWait(QVXTask* task) : task_(task) {
    if (IsRelayClient() || TaskSchedule::ThreadsAreElsewhere()) return;
    TaskSchedule* schedule = TaskSchedule::GetIns();
    // The one thing every lane's thread answers, whatever its schedule.
    for (const auto& backend : schedule->backend_schedules_) {
        if (!backend) continue;
        const int32_t lane = backend->LaneOfThisThread();
        if (lane < 0) continue;
        backend_ = backend.get();
        lane_ = lane;
        break;
    }
    // The task queue's one dispatch thread: a task in that queue would wait
    // for it.
    const bool dispatches_here = schedule->task_queue_->OnItsOnlyWorker();
    if (backend_ == nullptr && !dispatches_here) return;
    if (backend_ != nullptr) {
        std::lock_guard<std::mutex> lock(callback_waits->mutex);
        callback_waits->waits.push_back(this);
        callback_waits->count.fetch_add(1, std::memory_order_seq_cst);
        listed_ = true;
    }
    // Where a task still in the task queue will run is known only once it
    // is dispatched: that is done here, as it is with no dispatch thread.
    if (schedule->task_queue_->Withdraw(task)) schedule->ProcessTask(task);
    // Looked at after the registration: an op that this look misses was
    // queued after it, and its dispatch finds this wait (TryDispatch).
    if (backend_ != nullptr && backend_->HoldsTaskOnLane(task, lane_)) {
        never_ends.store(true, std::memory_order_release);
    }
}

std::string CallbackWait::RefusingLane() const {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) name[0] = '\0';
    const auto& schedules = TaskSchedule::GetIns()->backend_schedules_;
    const Configuration& config = Configuration::GetInstance();
    std::string lanes = "no schedule's";
    for (size_t type = 0; type < schedules.size(); ++type) {
        if (backend_ == nullptr || schedules[type].get() != backend_) continue;
        const uint32_t category = type < config.custom_schedule_config_.size() ? config.custom_schedule_config_[type] : 0;
        lanes = LanesOfSchedule(static_cast<BackendType>(type), category);
    }
    return "thread \"" + std::string(name) + "\", lane " + std::to_string(lane_) + " of the " + lanes;
}

CallbackWait::~CallbackWait() {
    if (!listed_) return;
    std::lock_guard<std::mutex> lock(callback_waits->mutex);
    auto& waits = callback_waits->waits;
    waits.erase(std::find(waits.begin(), waits.end(), this));
    callback_waits->count.fetch_sub(1, std::memory_order_relaxed);
}

void TaskSchedule::SubmitSpecialTask(QVXSpecialTask* task) {
    uint64_t task_id = task->task_id_;
    QvxTraceBegin("SubmitTask", task_id, task);
    CommonJob job = [task] {
        QvxTraceBegin("Task::Infer", task->task_id_, task);
        int32_t ret = (*task)();
        if (ret != 0) {
            std::lock_guard<std::mutex> lock(task->mutex_);
            task->error_code_ = ret;
        }
        QvxTraceEnd("Task::Infer", task->task_id_, task);
        FniTask(task);
    };
    if (common_worker_) {
        common_worker_->Post(job);
    } else {
        job();
    }
    QvxTraceEnd("SubmitTask", task_id, "{}");
}

uint64_t TaskSchedule::SupportBackendTrans(BackendType type) {
    if (static_cast<size_t>(type) >= backend_core_masks_.size()) return 0;
    return backend_core_masks_[type];
}

BaseBackendSchedule* TaskSchedule::GetBackendSchedule(BackendType type) {
    if (static_cast<size_t>(type) >= backend_schedules_.size()) return nullptr;
    return backend_schedules_[type].get();
}

namespace {

// The cores of a backend that the configuration enables, as the schedule
// masks them; the CPU and GPU backends have no mask.
uint64_t ConfiguredCoreMask(BackendType type) {
    if (type == CPU || type == GPU) return 0;
    const auto& cores = Configuration::GetInstance().backend_core_num_;
    return EnabledCoreMask(type, type < cores.size() ? cores[type] : 0);
}

}  // namespace

uint64_t TaskSchedule::SupportedBackends(BackendType type) {
    // A forked child neither makes the schedule nor waits on its making by
    // its parent: the masks are the configuration's.
    if (ThreadsAreElsewhere()) return static_cast<int>(type) < kBackendTypeNum ? ConfiguredCoreMask(type) : 0;
    return GetIns()->SupportBackendTrans(type);
}

int32_t TaskSchedule::CreateBackendSchedule(BackendType type) {
    if (static_cast<int>(type) >= kBackendTypeNum) return KX_QVX_ERR_INVALID_ARGUMENT;
    if (backend_core_masks_.size() < static_cast<size_t>(kBackendTypeNum)) backend_core_masks_.resize(kBackendTypeNum, 0);
    if (backend_schedules_.size() < static_cast<size_t>(kBackendTypeNum)) backend_schedules_.resize(kBackendTypeNum);
    if (type != CPU && type != GPU) backend_core_masks_[type] = ConfiguredCoreMask(type);
    if (IsRelayClient()) return 0;
    if (backend_schedules_[type]) {
        QVX_LOGE("Backend schedule has been started, backend type {}", static_cast<int>(type));
        return -1;
    }
    backend_schedules_[type] = BackendSchedulerFactory::GetIns().Create(type);
    return 0;
}

void TaskSchedule::CreateBackendSchedule() {
    backend_core_masks_.resize(kBackendTypeNum, 0);
    backend_schedules_.resize(kBackendTypeNum);
    for (int type = DSP; type <= CPU; ++type) {
        if (CreateBackendSchedule(static_cast<BackendType>(type)) != 0) {
            QVX_LOGE("create backend schedule failed, backend type: {}", type);
        }
    }
}

void TaskSchedule::DebugInfo() {
    if (BaseBackendSchedule* nmu = GetBackendSchedule(NMU)) QVX_LOGE("backend {} info: {}", 0, nmu->DebugInfo());
}

// The library's start-up object, built while the library loads.
static EnvInit env_init;

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
