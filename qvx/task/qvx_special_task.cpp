/*
 * Runs a special task by one of three routes, picked from the configuration: inline in the caller,
 * through this process's schedule, or posted to the service.
 */
#include "qvx/task/qvx_special_task.h"

#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/trace_event.h"
#include "relay/client_session_hook.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

QVXSpecialTask::QVXSpecialTask() = default;

const char* QVXSpecialTask::GetType() { return "QVXSpecialTask"; }

int32_t QVXSpecialTask::Register() { return 0; }

void QVXSpecialTask::Unregister() {}

int32_t QVXSpecialTask::Submit() {
    const Configuration& config = Configuration::GetInstance();
    if (!config.relay_mode_) return (*this)();
    if (config.is_service_) {
        TaskSchedule::GetIns()->SubmitSpecialTask(this);
        // Says only that the task was handed over; Infer gets the outcome from Wait.
        return 0;
    }
    QvxTraceBegin("SubmitSpecialTask", task_id_, this);
    QvxTraceScope scope("SubmitSpecialTask", task_id_);
    return PostToService(this);
}

int32_t QVXSpecialTask::Infer() {
    int32_t ret = Submit();
    // Outside relay mode Submit has already run the task inline, so ret is its result and no wait
    // is needed.
    if (ret == 0 && Configuration::GetInstance().relay_mode_) return Wait(timeout_ms_);
    return ret;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
