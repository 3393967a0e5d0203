// NMU backends: the base shared by both NMU schedules, and the default
// schedule that keeps pending ops per core and in one common list and moves
// them to one worker per core within a per-core in-flight limit graded by
// op priority. One scheduler thread owns all scheduling state; submissions
// and completions reach it as messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXOp;

// min(255 - priority, 2): 255 gives 0 (most urgent), 254 gives 1, the rest 2.
QVX_EXPORT int8_t NmuPriorLevel(int32_t priority);

class QVX_EXPORT BaseNmuBackendSchedule : public BaseBackendSchedule {
public:
    explicit BaseNmuBackendSchedule(uint32_t core_num);
    ~BaseNmuBackendSchedule() override;

    std::string DebugInfo() override;

    // Core index to its current load in microseconds; installed by an owner.
    std::function<uint64_t(uint32_t)> core_load_fun_;
    std::function<void(QVXOp*)> op_fni_callback_;
    int32_t max_dispatch_cnt_;
};

struct NMUMessage {
    enum Type : uint8_t {
        OpSubmit = 0,
        OpFinish = 1,
    };

    int8_t prior_level = 0;
    int32_t core = 0;
    bool multi_core = false;
    QVXOp* op = nullptr;
    uint8_t type = OpSubmit;
};

// True when a comes after b: every finish before every submit, submits in
// the order of their ops.
struct QVX_EXPORT NmuMsgPriorCmp {
    bool operator()(const NMUMessage& a, const NMUMessage& b) const;
};

using NmuMessageQueue = MessageQueue<NMUMessage, MsgPriorQueue<NMUMessage, NmuMsgPriorCmp>>;
using NmuWorkerQueue = BaseMessageQueue<QVXOp*, MsgFifoQueue<QVXOp*>>;

class QVX_EXPORT NmuBackendScheduleWithLoadBalance : public BaseNmuBackendSchedule, public NmuMessageQueue {
public:
    explicit NmuBackendScheduleWithLoadBalance(uint32_t core_num);
    ~NmuBackendScheduleWithLoadBalance() override;

    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;
    void On_Message(NMUMessage& msg) override;

    void SortIdxByCoreLoad(std::vector<int32_t>& order);
    bool TryDispatch(QVXOp* op, int32_t core);
    void TryDispatch(int32_t core);
    void InferOp(QVXOp* op);
    void OpFniNotify(QVXOp* op);
    // A core's worker serves that core's lane; with one core, the
    // scheduler thread, which starts the ops itself, serves lane 0.
    void WithdrawQueuedOf(QVXTask* task) override;
    bool HoldsTaskOnLane(const QVXTask* task, int32_t lane) override;

    std::vector<std::shared_ptr<NmuWorkerQueue>> worker_queues_;
    std::vector<MsgPriorQueue<QVXOp*, OpPriorCmp>> core_op_queues_;
    std::vector<QVXOp*> common_ops_;
    std::vector<std::vector<int32_t>> dispatch_cnt_;
    std::unordered_map<uint64_t, int32_t> core_mask_index_;
    std::vector<uint64_t> core_masks_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
