// What the engine does with an op: read its task's id and description, store
// an error code and run its completion. The op classes live in the platform
// core; these accessors are the one place that reaches into them.
#pragma once

#include <cstdint>
#include <string>

#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
class QVXASyncCallBackOp;
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

namespace vantor::dsp {

struct OpAccess {
    uint64_t (*task_id)(qvx::QVXASyncCallBackOp* op);
    std::string (*task_desc)(qvx::QVXASyncCallBackOp* op);
    void (*set_error_code)(qvx::QVXASyncCallBackOp* op, int32_t code);
    void (*call_back)(qvx::QVXASyncCallBackOp* op);
};

// The accessors in use; tests may replace them with their own.
OpAccess& Ops();

}  // namespace vantor::dsp
