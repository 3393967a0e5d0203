#include "qvx/schedule/backend_schedule.h"

#include <algorithm>

#include "kx_qvx.h"
#include "qvx/schedule/codec_backend_schedule.h"
#include "qvx/schedule/cpu_backend_schedule.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/gpu_backend_schedule.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/schedule/nmu_backend_schedule.h"
#include "qvx/schedule/nmu_simple_backend_schedule.h"
#include "qvx/schedule/sync_process_backend_schedule.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/message_queue.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

std::vector<std::vector<uint64_t>> GetScheduleCoreIndexMap() {
    return {
        {KX_QVX_NMU_CORE_0, KX_QVX_NMU_CORE_1, KX_QVX_NMU_CORE_2, KX_QVX_NMU_CORE_3},
        {KX_QVX_DSP_CORE_0, KX_QVX_DSP_CORE_1},
        {KX_QVX_GDC_CORE_0, KX_QVX_GDC_CORE_1},
        {KX_QVX_STITCH_CORE_0},
        {KX_QVX_VPU_CORE_0, KX_QVX_VPU_CORE_1, KX_QVX_VPU_CORE_2},
        {KX_QVX_JPU_CORE_0, KX_QVX_JPU_CORE_1, KX_QVX_JPU_CORE_2},
        {KX_QVX_PYM_CORE_0, KX_QVX_PYM_CORE_1, KX_QVX_PYM_CORE_2, KX_QVX_PYM_CORE_3, KX_QVX_PYM_CORE_4},
        {KX_QVX_ISP_CORE_0, KX_QVX_ISP_CORE_1, KX_QVX_ISP_CORE_2, KX_QVX_ISP_CORE_3},
        {},
        {},
    };
}

uint64_t GetAnyCoreBit(BackendType type) {
    switch (type) {
        case NMU: return KX_QVX_NMU_CORE_ANY;
        case DSP: return KX_QVX_DSP_CORE_ANY;
        case GDC: return KX_QVX_GDC_CORE_ANY;
        case VPU: return KX_QVX_VPU_CORE_ANY;
        case JPU: return KX_QVX_JPU_CORE_ANY;
        case PYM: return KX_QVX_PYM_CORE_ANY;
        default: return 0;
    }
}

namespace {

// Made as the library loads, before a host can fork: no child copies the
// guard of a first use's making held, nor the C library's lock of the exit
// functions it registers.
const ProcessStatic<const std::vector<std::vector<uint64_t>>> kCoreIndexMap(GetScheduleCoreIndexMap());

}  // namespace

uint64_t EnabledCoreMask(BackendType type, int32_t n) {
    if (type == CPU || type == GPU || n <= 0 || static_cast<int>(type) >= kBackendTypeNum) return 0;
    const auto& cores = kCoreIndexMap.Get()[type];
    uint64_t mask = 0;
    for (size_t i = 0; i < cores.size() && i < static_cast<size_t>(n); ++i) mask |= cores[i];
    return mask | GetAnyCoreBit(type);
}

int32_t BaseBackendSchedule::LaneOfThisThread() {
    // A queue's worker marks its thread as it starts, and so does every
    // other thread that serves a lane: one mark answers for all of them.
    const void* const here = WorkerOfQueueHere();
    if (here == nullptr) return -1;
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    for (const Lane& lane : lanes_) {
        if (lane.server == here && (lane.alone == nullptr || lane.alone(here))) return lane.lane;
    }
    return -1;
}

const char* LanesOfSchedule(BackendType type, uint32_t category) {
    struct Row {
        BackendType type;
        uint32_t category;
        const char* lanes;
    };
    static constexpr Row kRows[] = {
#define BACKEND_SCHEDULE(type, category, creator, lanes) {type, category, #type " schedule: " lanes},
#include "schedule/backend_schedules.def"
#undef BACKEND_SCHEDULE
    };
    for (const Row& row : kRows) {
        if (row.type == type && row.category == category) return row.lanes;
    }
    return "program's own schedule: the lanes it names";
}

void BaseBackendSchedule::AddLane(const void* server, int32_t lane, bool (*alone)(const void* server)) {
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    lanes_.push_back(Lane{server, lane, alone, nullptr});
}

void BaseBackendSchedule::AddLane(OpQueue* queue, int32_t lane, bool (*alone)(const void* server)) {
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    lanes_.push_back(Lane{queue, lane, alone, queue});
}

bool BaseBackendSchedule::HoldsTaskOnLane(const QVXTask* task, int32_t lane) {
    // Looked at under the lanes' lock: a schedule forgets its lane
    // (RemoveLane) before its queue goes.
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    for (const Lane& named : lanes_) {
        if (named.lane == lane && named.queue != nullptr && QueueHoldsTask(*named.queue, task)) return true;
    }
    return false;
}

void BaseBackendSchedule::WithdrawQueuedOf(QVXTask* task) {
    std::vector<OpQueue*> queues;
    {
        std::lock_guard<std::mutex> lock(lanes_mutex_);
        for (const Lane& named : lanes_) {
            if (named.queue != nullptr) queues.push_back(named.queue);
        }
    }
    // Ended outside the lanes' lock: an op's end may run a done callback,
    // whose wait looks at the lanes (HoldsTaskOnLane). The queues stay while
    // their schedule, whose release this is, does.
    for (OpQueue* queue : queues) {
        WithdrawCancelledOf(*queue, task, [queue](QVXOp* op) { queue->HandleHere(op); });
    }
}

void BaseBackendSchedule::RemoveLane(const void* server) {
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    lanes_.erase(std::remove_if(lanes_.begin(), lanes_.end(),
                                [server](const Lane& lane) { return lane.server == server; }),
                 lanes_.end());
}

void BaseBackendSchedule::ServeLaneHere(const void* server) { MarkWorkerOfQueueHere(server); }

std::shared_ptr<BaseBackendSchedule> GenCpuBackendFunc(int32_t core_num) {
    if (core_num < 0) return nullptr;
    return std::make_shared<CpuBackendSchedule>(static_cast<uint32_t>(core_num));
}

void RunSyncOp(QVXOp* op, const std::string& where) {
    QVX_LOGD("Op {} of task {} for infer start in {}.", op->GetType(), op->GetOpId(), where);
    int rc = (*op)();
    if (rc != 0) {
        op->SetErrorCode(rc);
        if (op->task_ == nullptr || !op->task_->IsCancelled()) {
            QVX_LOGE("Op {} of task {} for infer failed in {}.", op->GetType(), op->GetOpId(), where);
        }
    } else {
        QVX_LOGD("Op {} of task {} for infer success in {}.", op->GetType(), op->GetOpId(), where);
    }
}

BackendSchedulerFactory& BackendSchedulerFactory::GetIns() {
    static ProcessStatic<BackendSchedulerFactory> instance;
    return instance.Get();
}

BackendSchedulerFactory::BackendSchedulerFactory() {
#define BACKEND_SCHEDULE(type, category, creator, lanes) Register(type, category, creator);
#include "schedule/backend_schedules.def"
#undef BACKEND_SCHEDULE
}

void BackendSchedulerFactory::Register(BackendType type, uint32_t category, BackendScheduleCreator creator) {
    auto& by_category = creators_[type];
    if (by_category.count(category) != 0) {
        QVX_LOGE("backend type {}, category {} register repeatly", static_cast<int>(type), category);
        return;
    }
    by_category.emplace(category, std::move(creator));
}

std::shared_ptr<BaseBackendSchedule> BackendSchedulerFactory::Create(BackendType type) {
    auto it = creators_.find(type);
    if (it == creators_.end()) {
        QVX_LOGE("backend type {} not found", static_cast<int>(type));
        return nullptr;
    }
    const Configuration& config = Configuration::GetInstance();
    int32_t n = type < config.backend_core_num_.size() ? config.backend_core_num_[type] : 0;
    uint32_t c = type < config.custom_schedule_config_.size() ? config.custom_schedule_config_[type] : 0;
    auto creator = it->second.find(c);
    if (creator == it->second.end()) {
        QVX_LOGE("category type {} not found", c);
        return nullptr;
    }
    QVX_LOGD("backend {} enable {} cores, and select {} type", static_cast<int>(type), n, c);
    return creator->second(n);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
