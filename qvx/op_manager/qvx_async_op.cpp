#include "qvx/op_manager/qvx_async_op.h"

namespace vantor::qvx {

void QVXASyncCallBackOp::SetCallBack(CallBackFunc func) { call_back_ = std::move(func); }

void QVXASyncCallBackOp::CallBack() { call_back_(this); }

}  // namespace vantor::qvx
