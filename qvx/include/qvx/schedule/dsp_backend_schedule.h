// DSP backend: one priority queue of ops per DSP core and one "dsp-scheduler"
// thread that sends the ops' remote calls, with at most two ops of a core in
// flight; the ops finish when the DSP's answer arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/message_queue.h"

namespace vantor::qvx {

class QVX_EXPORT DspBackendSchedule : public BaseBackendSchedule, public BaseMessageQueue<QVXOp*> {
public:
    DspBackendSchedule(uint32_t core_num, int thread_num = 1);
    ~DspBackendSchedule() override;

    int32_t Submit(QVXOp* op, int32_t core) override;
    std::vector<uint64_t> GetCoreLoad() override;
    // Blocks until some core may start an op and takes that op; false when
    // the schedule stops.
    bool Get(QVXOp** out) override;

    void InferOp(QVXOp* op);
    void OpFniNotify(QVXOp* op);

    uint32_t core_count_;
    std::vector<MsgPriorQueue<QVXOp*, OpPriorCmp>> core_op_queues_;
    std::vector<int32_t> in_flight_;
    std::unique_ptr<std::atomic<int64_t>[]> core_load_;
    std::function<void(QVXOp*)> op_fni_callback_;
};

}  // namespace vantor::qvx
