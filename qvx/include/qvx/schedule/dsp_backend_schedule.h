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
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXASyncCallBackOp;
class QVXTask;
class Thread;

// Takes an op's outstanding remote call out of the DSP client, so that its
// answer, should it still come, no longer reaches the op: 0 when it did;
// otherwise no call of the op was outstanding on that core (its answer may
// be completing it right now; with wait_for_answer_in_hand, an answer the
// client has taken in has reached the op when it returns). The DSP client
// installs it when it starts.
using DspCallWithdrawer = int32_t (*)(QVXASyncCallBackOp* op, int32_t core, bool wait_for_answer_in_hand);

// How long an op that is out on a DSP core when its task is given up
// (cancelled, or released before it ended) still waits for the core's
// answer, from the give-up, or from the return of its Infer when that
// came later and the call was not out at the give-up's bound; then its
// call is withdrawn and the op ends with -200002.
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
    // The op's run returned 0: re-arms its withdrawal when it was waiting
    // for that.
    void RunReturned(QVXOp* op);
    // False when the op is in no slot of its core: it has ended already.
    bool OpFniNotify(QVXOp* op);
    // The task is given up: each of its ops that is out on a core and not
    // answered within kDspAnswerWaitAfterGiveUp is withdrawn then, whoever
    // wrote the op, when its call went out through the DSP client.
    void GiveUp(QVXTask* task);

    // Installs (or, with null, removes) the withdrawer; a removal returns
    // once no call of the one removed is in progress.
    static void SetCallWithdrawer(DspCallWithdrawer withdrawer);
    // Calls the installed withdrawer; -200003 when none is installed.
    static int32_t WithdrawCall(QVXASyncCallBackOp* op, int32_t core, bool wait_for_answer_in_hand);
    // Marks the calling thread as the one that takes core's answers (the
    // DSP client's receive thread of that core), for its done callbacks.
    static void TakesAnswersOfCoreHere(int32_t core);
    // The DSP client sent op's call to core: when that is not the core the
    // op was dispatched to (a host's op may name another), its answer, and
    // its withdrawal, are that core's.
    static void CallSentTo(QVXASyncCallBackOp* op, int32_t core);
    // The core whose answers the calling thread takes is its lane: an op
    // queued for it, or whose call is out on it and not given up, ends only
    // with an answer this thread would take. The scheduler thread serves
    // the lane after the cores' (core_num_): it alone sends every queued
    // op's call; the "dsp-withdraw" thread the lane after that
    // (WithdrawalLane): it alone withdraws a given-up op of a task that no
    // release waits for.
    bool HoldsTaskOnLane(const QVXTask* task, int32_t core) override;
    int32_t WithdrawalLane() const { return static_cast<int32_t>(core_num_) + 1; }
    // Takes out the task's cancelled ops still queued, and withdraws its
    // given-up ops whose wait for an answer is over, on the calling thread
    // (its release's): each given-up op is withdrawn once, by this or by
    // the withdrawal thread, whichever comes first.
    void WithdrawQueuedOf(QVXTask* task) override;
    // When the first wait for an answer of the task's given-up ops is over;
    // time_point::max() when none of its ops is given up.
    std::chrono::steady_clock::time_point NextWithdrawalOf(const QVXTask* task);

    // An op taken from a core's queue and not yet finished.
    struct StartedOp {
        // kWaitingForItsRun: given up, no call was out at the bound, and
        // the op's run, which may still send one, has not returned.
        enum State : uint8_t { kOut, kGivenUp, kWaitingForItsRun, kLeftToItsAnswer };
        QVXOp* op = nullptr;  // null: a free slot
        QVXTask* task = nullptr;
        State state = kOut;
        // The core whose receive thread takes its answer: the slot's own,
        // unless the op's call went to another (CallSentTo).
        int32_t answers_core = -1;
        bool running = true;  // its run (operator()) has not returned
        std::chrono::steady_clock::time_point withdraw_at{};
    };

    // The core that takes the answer of op, in a slot of its core; its
    // dispatched core when it is in none. Under mutex_.
    int32_t AnswersCoreLocked(QVXOp* op);

    // Withdraws the given-up ops whose wait is over (only task's, when it is
    // not null) and completes those the DSP client gave up; lock is held on
    // entry and on return.
    void WithdrawOverdue(std::unique_lock<std::mutex>& lock, const QVXTask* only = nullptr);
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
    std::shared_ptr<Thread> withdraw_thread_;  // under mutex_

private:
    // True once a scheduler thread runs; one that could not start (the
    // host at its limit of threads) is tried again at each submit.
    bool HasWorker();
    const unsigned wanted_workers_;
    std::atomic<bool> has_worker_{false};
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
