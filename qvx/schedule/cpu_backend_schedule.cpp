/*
 * Runs CPU ops on one queue shared by a pool of worker threads. Submit posts the op and returns at
 * once; a worker later takes it to InferOp, which runs it to its end and then reports it finished.
 * The core argument of Submit is ignored, as the pool counts as a single core with a fixed load
 * and a single lane, 0.
 */
#include "qvx/schedule/cpu_backend_schedule.h"

#include "qvx/op_manager/qvx_op.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {
constexpr int kRoundRobinPolicy = 2;
constexpr uint64_t kCpuLoad = 100000;
}  // namespace

CpuBackendSchedule::CpuBackendSchedule(uint32_t thread_num)
    : BaseBackendSchedule(thread_num),
      thread_num_(thread_num),
      where_("CpuBackendSchedule with thread " + std::to_string(thread_num)) {
    const Configuration& config = Configuration::GetInstance();
    queue_ = std::make_shared<OpQueue>([this](QVXOp*& op) { InferOp(op); });
    std::vector<int> cpus(config.cpu_process_thread_affinity_.begin(), config.cpu_process_thread_affinity_.end());
    queue_->Start(thread_num_, "CPU-OP-Processer", config.cpu_process_thread_priority_, kRoundRobinPolicy, cpus);
    // The queue's address is the mark of lane 0. The check gets that address back as a void
    // pointer, so it must cast to OpQueue, the type registered here.
    AddLane(queue_.get(), 0, [](const void* queue) { return static_cast<const OpQueue*>(queue)->OnItsOnlyWorker(); });
}

CpuBackendSchedule::~CpuBackendSchedule() = default;

int32_t CpuBackendSchedule::Submit(QVXOp* op, int32_t) {
    queue_->Post(op);
    return 0;
}

// A constant, whatever is queued: a balancer adding loads to latencies sees 100000 for the CPU
// even when it is idle.
std::vector<uint64_t> CpuBackendSchedule::GetCoreLoad() { return {kCpuLoad}; }

void CpuBackendSchedule::ReadCoreLoad(std::vector<uint64_t>& loads) { loads.assign(1, kCpuLoad); }

void CpuBackendSchedule::InferOp(QVXOp* op) {
    RunSyncOp(op, where_);
    FniOp(op);
}

void CpuBackendSchedule::WithdrawQueuedOf(QVXTask* task) {
    // As its worker would: a cancelled op ends at once.
    WithdrawCancelledOf(*queue_, task, [this](QVXOp* op) { InferOp(op); });
}

bool CpuBackendSchedule::HoldsTaskOnLane(const QVXTask* task, int32_t lane) {
    return lane == 0 && QueueHoldsTask(*queue_, task);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
