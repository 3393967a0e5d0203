// A backend schedule takes an asynchronous callback op only when it was
// built against this library's layout of it: the library writes members
// that an op built against other headers has elsewhere, or not at all.
#pragma once

#include "qvx/op_manager/qvx_async_op.h"
#include "utils/qvx_log.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// True, said, when the schedule has to refuse async_op (op's own view) for
// its layout.
inline bool RefusedForItsLayout(QVXOp* op, const QVXASyncCallBackOp* async_op, const char* schedule) {
    if (async_op->LayoutFits()) return false;
    QVX_LOGE("Op {} of task {} was built against other headers than this library's (layout stamp {:#x}, this "
             "library's {:#x}): {} refuses it. Build it again with this release's headers.",
             op->GetType(), op->GetOpId(), async_op->layout_stamp_,
             QVXASyncCallBackOp::LayoutStamp(sizeof(QVXASyncCallBackOp)), schedule);
    return true;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
