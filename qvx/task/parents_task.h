// A forked child's calls on a use of a task that its parent registered or
// submitted before the fork (QVXBaseTask::OfAnEarlierProcess): each is
// refused at once, before any lock of the task, with one code.
#pragma once

#include <cstdint>

#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// Logs the refusal of call ("its release", ...) on such a use; -200004.
int32_t RefuseParentsTask(const QVXBaseTask* task, const char* call);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
