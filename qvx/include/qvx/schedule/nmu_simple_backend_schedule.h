// The NMU schedule of the custom schedule preset: no queue and no thread;
// each op is launched at once on the submitting thread, on the core the task
// scheduler chose. Single-core tasks only.
#pragma once

#include <cstdint>
#include <vector>

#include "qvx/schedule/nmu_backend_schedule.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT NmuBackendScheduleSimpleProcess : public BaseNmuBackendSchedule {
public:
    explicit NmuBackendScheduleSimpleProcess(uint32_t core_num);
    ~NmuBackendScheduleSimpleProcess() override;

    // 0 when launched; -1 for an op of a multi-core task, which is not run.
    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;
    void InferOp(QVXOp* op);
    // No queue and no thread: its ops start on the dispatching thread, and
    // their ends come from the unit's. Nothing waits here, and no thread of
    // its own serves a lane.
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
