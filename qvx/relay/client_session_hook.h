// Where the platform core meets the relay client session: setting it up
// before the task-id counter is mapped, posting a task to the service and
// withdrawing an outstanding one.
#pragma once

#include "qvx/task/qvx_base_task.h"

namespace vantor::qvx {

void EnsureClientSession();

// 0 when the session took the task; otherwise the task has been finished
// with the returned code.
int32_t PostToService(QVXBaseTask* task);

// Forgets an outstanding task, so that no answer reaches it any more. False
// when its answer is being delivered (the caller then waits for it).
bool WithdrawFromService(QVXBaseTask* task);

}  // namespace vantor::qvx
