// The asynchronous op bases: an op whose end is signalled through a stored
// completion function (NMU and DSP ops), and an op whose end is collected by
// a blocking wait (video and JPEG ops).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "qvx/op_manager/qvx_op.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT QVXASyncCallBackOp : public QVXOp {
public:
    using CallBackFunc = std::function<void(QVXOp*)>;

    // Inline: built into the op's own program, it records the layout of
    // the header that program saw. An op built against other headers
    // (whose members the library would overwrite) is refused when a
    // backend takes it, not run.
    QVXASyncCallBackOp() noexcept { layout_stamp_ = LayoutStamp(sizeof(QVXASyncCallBackOp)); }

    // The stamp of a layout of size bytes under the layout tag: it moves
    // with the tag, and tells apart too a program of the same tag whose
    // build gave the class another size.
    static constexpr uint32_t LayoutStamp(size_t size) {
        return (uint32_t{0x51} << 24) | (kLayoutVersion << 16) | static_cast<uint32_t>(size & 0xffff);
    }
    static constexpr uint32_t kLayoutVersion = KX_QVX_LAYOUT_NUMBER & 0xff;
    // Whether the op was built against the layout the calling code was.
    bool LayoutFits() const { return layout_stamp_ == LayoutStamp(sizeof(QVXASyncCallBackOp)); }

    // Installed by the backend schedule before the op runs; replaces the
    // function held before.
    virtual void SetCallBack(CallBackFunc func);
    // The op's answer: runs the stored completion function with this op, at
    // once, or, when it comes while the backend's run of the op has not let
    // go of it yet, on the run's thread once it has (see BeginRun). Throws
    // std::bad_function_call when none is stored.
    virtual void CallBack();

    // Called by the backend around its run of the op (operator()): an answer
    // that comes in between only marks the op answered, so that the
    // completion, which may end the task and let its owner free the op,
    // never comes before the run's last touch of the op. RunLetGo is that
    // last touch; true when the answer came meanwhile: the caller then
    // completes the op itself. A run that failed (failed true) is completed
    // by its caller whatever came: an answer that comes after it is dropped
    // until the op's next run, so that a unit's late end does not complete
    // the op a second time.
    void BeginRun();
    bool RunLetGo(bool failed = false);

    CallBackFunc call_back_;
    // kNoRun, kRunning, kAnsweredWhileRunning or kRunFailed.
    std::atomic<uint8_t> run_gate_{0};

    static constexpr uint8_t kNoRun = 0;
    static constexpr uint8_t kRunning = 1;
    static constexpr uint8_t kAnsweredWhileRunning = 2;
    static constexpr uint8_t kRunFailed = 3;
};

class QVX_EXPORT QVXASyncWaitOp : public QVXOp {
public:
    // Blocks until the unit has produced the op's output and collects it;
    // 0 or an error code.
    virtual int Wait() = 0;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
