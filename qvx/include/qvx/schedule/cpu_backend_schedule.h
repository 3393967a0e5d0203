// CPU backend: a pool of "CPU-OP-Processer" threads over one priority
// queue of ops; with no thread the ops run on the dispatching thread.
#pragma once

#include <memory>
#include <string>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT CpuBackendSchedule : public BaseBackendSchedule {
public:
    explicit CpuBackendSchedule(uint32_t thread_num);
    ~CpuBackendSchedule() override;

    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;
    void ReadCoreLoad(std::vector<uint64_t>& loads) override;
    void InferOp(QVXOp* op);
    void WithdrawQueuedOf(QVXTask* task) override;
    // With one worker, the queue is its lane (0).
    bool HoldsTaskOnLane(const QVXTask* task, int32_t lane) override;

    uint32_t thread_num_;
    std::shared_ptr<OpQueue> queue_;

private:
    // Names this schedule in the log lines of every op; built once, not per op.
    std::string where_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
