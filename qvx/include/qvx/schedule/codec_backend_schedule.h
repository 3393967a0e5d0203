// Video and JPEG backends: a "Codec-Scheduler" thread that hands ops to the
// codec with at most two unfinished ops per core, and one waiter thread per
// core that collects their outputs in start order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/lane_queues.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/thread.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT CodecBackendSchedule : public BaseBackendSchedule {
public:
    explicit CodecBackendSchedule(uint32_t core_num);
    ~CodecBackendSchedule() override;

    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;

    void LaunchOp();
    bool TryDisptachOp(QVXOp** out);
    void InferAsyncOp(QVXOp* op);
    void WaitOp(QVXOp* op);
    void OpFniNotify(QVXOp* op);
    // A core's waiter serves that core's lane: the ops queued for the core
    // and those started there come to it. The scheduler thread serves the
    // lane after the cores' (core_num_): it alone starts every queued op.
    void WithdrawQueuedOf(QVXTask* task) override;
    bool HoldsTaskOnLane(const QVXTask* task, int32_t lane) override;

    using WaiterQueue = BaseMessageQueue<QVXOp*, MsgFifoQueue<QVXOp*>>;
    std::vector<std::shared_ptr<WaiterQueue>> waiter_queues_;
    std::shared_ptr<Thread> schedule_thread_;
    std::vector<int32_t> core_dispatch_cnt_;
    std::unique_ptr<std::atomic<int64_t>[]> core_load_;
    std::vector<MsgPriorQueue<QVXOp*, OpPriorCmp>> core_op_queues_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool stop_ = false;

private:
    // Fails op with ret: error line unless its task was cancelled, count and
    // cost released, op finished.
    void FailOp(QVXOp* op, int ret);
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
