/*
 * Describes the signal task to the relay framework through one constant descriptor, which the
 * constructor hands to the base class, and registers a factory function for the same type id.
 */
#include "hpl/hpl_task.h"

#include <string>

#include "hpl_log.h"
#include "qvx/task/qvx_task_factory.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace hpl {

namespace {

// The text goes in as an argument of "{}", so braces inside it are not read as a format.
void LogError(const std::string& text) { HPL_LOGE("{}", text); }
void LogDebug(const std::string& text) { HPL_LOGD("{}", text); }

// Every rebuilt op stands in a segment of its own.
const RelayTaskKind kSignalTask{
    kHPLTaskTypeId,
    "HPLTask",
    true,
    "hpl task appendix of {} bytes is too short",
    "hpl task appendix ends before segment {} of {}",
    "hpl task appendix ends inside op {} of segment {}",
    "hpl task has no next seg, total seg is {}, but cur_seg_num_ is {}",
    "op type {} create failed of task {}.",
    "op type {0} data of task {2} cannot be rebuilt",
    true,
    LogError,
    LogDebug,
    LogError,
};

}  // namespace

HPLTask::HPLTask() : DspRelayTask(kSignalTask) {}

namespace {

QVXTaskGenFuncRegistry hpl_task_registry(
    kHPLTaskTypeId, []() -> QVXBaseTask* { return HPLServiceTaskPool::Alloc(); }, "HPLTask");

}  // namespace

}  // namespace hpl
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
