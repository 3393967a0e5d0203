// GPU backend: one queue and one "GPU-OP-Processer" thread per GPU core;
// the task's deviceId names the core.
#pragma once

#include <memory>
#include <vector>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT GpuBackendSchedule : public BaseBackendSchedule {
public:
    explicit GpuBackendSchedule(uint32_t core_num);
    ~GpuBackendSchedule() override;

    // -100001 for a deviceId outside the GPU cores.
    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;
    void InferOp(QVXOp* op);
    void WithdrawQueuedOf(QVXTask* task) override;
    // Each core's queue is its worker's lane (the core).
    bool HoldsTaskOnLane(const QVXTask* task, int32_t lane) override;

    std::vector<std::shared_ptr<OpQueue>> queues_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
