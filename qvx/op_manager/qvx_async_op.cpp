#include "qvx/op_manager/qvx_async_op.h"

#include <utility>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// The stamp took room the members around it left: no op's layout moved
// for it (QVXOp's size is every release's; on 64-bit targets).
static_assert(sizeof(void*) != 8 || sizeof(QVXOp) == 248, "QVXOp's layout is the installed one");
static_assert(sizeof(void*) != 8 || sizeof(QVXASyncCallBackOp) == 288,
              "QVXASyncCallBackOp's layout is the one its stamp names");

void QVXASyncCallBackOp::SetCallBack(CallBackFunc func) { call_back_ = std::move(func); }

void QVXASyncCallBackOp::CallBack() {
    uint8_t running = kRunning;
    if (run_gate_.compare_exchange_strong(running, kAnsweredWhileRunning, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
        return;  // the run completes the op once it lets go of it
    }
    uint8_t failed = kRunFailed;
    if (run_gate_.compare_exchange_strong(failed, kNoRun, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return;  // the end of a run that failed, which its run has completed
    }
    // A copy runs: the completion may end the task, and the op may be reused
    // and given another function before this call has returned.
    CallBackFunc func = call_back_;
    func(this);
}

void QVXASyncCallBackOp::BeginRun() { run_gate_.store(kRunning, std::memory_order_release); }

bool QVXASyncCallBackOp::RunLetGo(bool failed) {
    return run_gate_.exchange(failed ? kRunFailed : kNoRun, std::memory_order_acq_rel) == kAnsweredWhileRunning;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
