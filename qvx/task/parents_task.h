// A forked child's calls on a use of a task that its parent registered or
// submitted before the fork (QVXBaseTask::OfAnEarlierProcess): each is
// refused at once, before any lock of the task, with one code.
#pragma once

#include <cstdint>

#include "qvx/task/qvx_base_task.h"

namespace vantor::qvx {

// Logs the refusal of call ("its release", ...) on such a use; -200004.
int32_t RefuseParentsTask(const QVXBaseTask* task, const char* call);

}  // namespace vantor::qvx
