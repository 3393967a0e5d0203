// GDC, STITCH and PYM backends: one queue and one "Sync-Scheduler" thread
// per core, and a count of queued and running ops per core as its load.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT SyncProcessBackendSchedule : public BaseBackendSchedule {
public:
    explicit SyncProcessBackendSchedule(uint32_t core_num);
    ~SyncProcessBackendSchedule() override;

    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;
    void InferOp(QVXOp* op);
    void WithdrawQueuedOf(QVXTask* task) override;
    // Each core's queue is its worker's lane (the core).
    bool HoldsTaskOnLane(const QVXTask* task, int32_t lane) override;

    // Declared before the queues so that they outlive the queues' threads.
    std::unique_ptr<std::atomic<int32_t>[]> op_counts_;
    std::vector<std::shared_ptr<OpQueue>> queues_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
