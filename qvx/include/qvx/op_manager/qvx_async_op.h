// The asynchronous op bases: an op whose end is signalled through a stored
// completion function (NMU and DSP ops), and an op whose end is collected by
// a blocking wait (video and JPEG ops).
#pragma once

#include <functional>

#include "qvx/op_manager/qvx_op.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVX_EXPORT QVXASyncCallBackOp : public QVXOp {
public:
    using CallBackFunc = std::function<void(QVXOp*)>;

    // Installed by the backend schedule before the op runs; replaces the
    // function held before.
    virtual void SetCallBack(CallBackFunc func);
    // Runs the stored completion function with this op; throws
    // std::bad_function_call when none is stored.
    virtual void CallBack();

    CallBackFunc call_back_;
};

class QVX_EXPORT QVXASyncWaitOp : public QVXOp {
public:
    // Blocks until the unit has produced the op's output and collects it;
    // 0 or an error code.
    virtual int Wait() = 0;
};

}  // namespace vantor::qvx
