// DSP backend: one priority queue of ops per DSP core and one "dsp-scheduler"
// thread that sends the ops' remote calls, with at most two ops of a core in
// flight; the ops finish when the DSP's answer arrives.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/message_queue.h"

namespace vantor::qvx {

class QVXASyncCallBackOp;
class QVXTask;
class Thread;

// Takes an op's outstanding remote call out of the DSP client, so that its
// answer, should it still come, no longer reaches the op: 0 when it did;
// otherwise no call of the op was outstanding on that core (its answer may
// be completing it right now). The DSP client installs it when it starts.
using DspCallWithdrawer = int32_t (*)(QVXASyncCallBackOp* op, int32_t core);

// How long an op that is out on a DSP core when its task is given up
// (cancelled, or released before it ended) still waits for the core's
// answer; then its call is withdrawn and the op ends with -200002.
inline constexpr std::chrono::milliseconds kDspAnswerWaitAfterGiveUp{1000};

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
    // The task is given up: each of its ops that is out on a core and not
    // answered within kDspAnswerWaitAfterGiveUp is withdrawn then, whoever
    // wrote the op, when its call went out through the DSP client.
    void GiveUp(QVXTask* task);

    static void SetCallWithdrawer(DspCallWithdrawer withdrawer);

    // An op taken from a core's queue and not yet finished.
    struct StartedOp {
        enum State : uint8_t { kOut, kGivenUp, kLeftToItsAnswer };
        QVXOp* op = nullptr;  // null: a free slot
        QVXTask* task = nullptr;
        State state = kOut;
        std::chrono::steady_clock::time_point withdraw_at{};
    };

    // Withdraws the given-up ops whose wait is over and completes those the
    // DSP client gave up; lock is held on entry and on return.
    void WithdrawOverdue(std::unique_lock<std::mutex>& lock);
    // The body of the "dsp-withdraw" thread.
    void WithdrawLoop();

    uint32_t core_count_;
    std::vector<MsgPriorQueue<QVXOp*, OpPriorCmp>> core_op_queues_;
    std::vector<int32_t> in_flight_;
    std::unique_ptr<std::atomic<int64_t>[]> core_load_;
    std::function<void(QVXOp*)> op_fni_callback_;
    // Per core, its ops in flight (at most two); under mutex_.
    std::vector<std::array<StartedOp, 2>> started_;
    size_t given_up_count_ = 0;  // entries in kGivenUp, under mutex_
    // Wakes the withdrawal thread, which waits with a bound under mutex_.
    std::condition_variable withdraw_cond_;
    std::once_flag withdraw_thread_started_;
    std::shared_ptr<Thread> withdraw_thread_;  // under mutex_
};

}  // namespace vantor::qvx
