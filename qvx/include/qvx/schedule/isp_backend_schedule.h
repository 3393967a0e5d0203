// ISP backend: no queue or thread of its own; each op goes to the queue of
// the ISP context it runs in, whose threads call InferOp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qvx/op_manager/qvx_op.h"
#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// What the ISP schedule needs of an ISP context: its ISP core and its op
// queue, whose handler calls the schedule's InferOp.
class QVX_EXPORT ISPScheduleContext {
public:
    virtual ~ISPScheduleContext() = default;

    int32_t core_id_ = 0;
    std::shared_ptr<OpQueue> op_queue_;
};

// Base of the ops that run in an ISP context.
class QVX_EXPORT ISPScheduleOp : public QVXOp {
public:
    virtual ISPScheduleContext* GetContext() = 0;
};

// ISP index named in a backend mask: -1 when no bit at or above 42 is set.
QVX_EXPORT int32_t IspIndexOfMask(uint64_t mask);

class QVX_EXPORT ISPBackendSchedule : public BaseBackendSchedule {
public:
    explicit ISPBackendSchedule(uint32_t core_num);

    // -100001 when the task's mask does not name the context's ISP core.
    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;
    void InferOp(QVXOp* op);
    // Makes the context's queue, whose one worker (named name) runs its ops
    // and serves its lane, forgotten before the queue goes (LeaveContext).
    void StartContext(ISPScheduleContext* context, const std::string& name);
    void LeaveContext(ISPScheduleContext* context);
    void WithdrawQueuedOf(QVXTask* task) override;
    bool HoldsTaskOnLane(const QVXTask* task, int32_t lane) override;

private:
    // The contexts' queues by lane, under mutex_.
    std::mutex mutex_;
    std::vector<std::pair<int32_t, OpQueue*>> context_queues_;
    int32_t next_lane_ = 0;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
