// Where the platform core meets the relay client session: setting it up
// before the task-id counter is mapped, posting a task to the service,
// withdrawing an outstanding one and waiting for one's response.
#pragma once

#include <chrono>

#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// Sets up the session once; whether it is connected to a service. A
// session without one looks for it again, at most once in a while, and has
// said why it found none.
bool EnsureClientSession();

// 0 when the session took the task; otherwise the task has been finished
// with the returned code.
int32_t PostToService(QVXBaseTask* task);

// Forgets an outstanding task, so that no answer reaches it any more. False
// when its answer is being delivered (the caller then waits for it).
bool WithdrawFromService(QVXBaseTask* task);

// Lets the thread that waits for a posted task take the responses itself
// until its own is in or the deadline (if any) passes; it may return
// earlier, and the caller then waits as usual.
void AwaitFromService(QVXBaseTask* task, const std::chrono::steady_clock::time_point* deadline);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
