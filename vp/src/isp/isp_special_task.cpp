// The ISP context tasks: the create action, the ISP's texts in the shared
// context tasks, and the load-time registrations.
#include <sched.h>

#include <cstring>
#include <memory>
#include <string>

#include "task/context_task_impl.h"
#include "kx_qvx.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task_factory.h"
#include "vp/isp_context.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

template class ContextCreateTask<IspContextTraits>;
template class ContextReleaseTask<IspContextTraits>;
template class ContextRecord<IspContextTraits>;

namespace {

constexpr uint64_t kParamSize = sizeof(kxVPISPCtxParam);
static_assert(kParamSize == 24);

}  // namespace

void IspContextTraits::LogRefused(uint64_t task_id, int32_t pid, int32_t core) {
    VPQVX_LOGE("ISP create ctx task {} of pid {} refused, the client holds {} contexts on isp core {} already",
               task_id, pid, kMaxIspContextsPerClientPerCore, core);
}

void IspContextTraits::LogRepeated(uint64_t address) { VPQVX_LOGE("ISP context {} is registered.", address); }

void IspContextTraits::LogNotFound(uint64_t address) { VPQVX_LOGE("ISP context {} can not been found.", address); }

void IspContextTraits::LogNoRecord() { VPQVX_LOGE("here register ISP context failed"); }

// ---- create ----

int ISPCreateCtxTask::GetTypeId() { return kISPCreateCtxTaskTypeId; }
const char* ISPCreateCtxTask::GetType() { return "ISPCreateCtxTask"; }
uint64_t ISPCreateCtxTask::GetParamSize() { return kParamSize; }
void* ISPCreateCtxTask::ParamData() { return &param; }
int32_t ISPCreateCtxTask::Room() { return IspCoreIndex(param.backend); }

void ISPCreateCtxTask::Reset() {
    ContextCreateTask::Reset();
    param = kxVPISPCtxParam{};
}

int32_t ISPCreateCtxTask::ReadParam(const uint8_t* data, uint64_t /*available*/) {
    std::memcpy(&param, data, kParamSize);
    // The client's checks count for nothing here: the node is opened with
    // these parameters in this process.
    return CheckISPCtxParam(&param);
}

int32_t ISPCreateCtxTask::operator()() {
    // A child forked after its parent started the schedule can run no task
    // on the context: its ISP backend and threads are the parent's.
    if (TaskSchedule::ThreadsAreElsewhere()) {
        VP_LOGE("an ISP context is refused: this process was forked after its parent started the task schedule, "
                "and can run no ISP task; make contexts in the parent, or in a process that starts its own");
        context_task::SetError(this, KX_QVX_ERR_API_USAGE);
        return KX_QVX_ERR_API_USAGE;
    }
    int64_t handle = 0;
    int32_t slot = -1;
    int32_t ret = kxCreateISPCtx(&handle, &param, &slot);
    if (ret != 0) {
        VP_LOGE("kxCreateISPCtx failed, error code {}", ret);
        context_task::SetError(this, ret);
        return ret;
    }
    auto* context = new kxISPCtx;
    context->vnodeHandle = handle;
    context->slotId = slot;
    context->core_id_ = IspCoreIndex(param.backend);
    context->bufNum = param.bufNum;
    auto* schedule = static_cast<ISPBackendSchedule*>(TaskSchedule::GetIns()->GetBackendSchedule(ISP));
    if (schedule == nullptr) {
        // Without the schedule no op could ever reach the queue.
        VP_LOGE("ISP backend schedule is missing, isp core {} can not run tasks", context->core_id_);
        ReleaseISPCtx(context);
        context_task::SetError(this, KX_QVX_ERR_UNKNOWN);
        return KX_QVX_ERR_UNKNOWN;
    }
    const std::string name =
        "ISP-Scheduler-core_id:" + std::to_string(context->core_id_) + "-slot_id:" + std::to_string(slot);
    // Its worker alone runs the context's ops: a done callback there cannot
    // wait for one of them.
    schedule->StartContext(context, name);
    ispCtx = context;
    return 0;
}

// ---- registrations ----

namespace {

using context_task::FromServicePool;

QVXTaskGenFuncRegistry create_registry(kISPCreateCtxTaskTypeId, FromServicePool<ISPCreateCtxTask>,
                                       "ISPCreateCtxTask");
QVXTaskGenFuncRegistry release_registry(kISPReleaseCtxTaskTypeId, FromServicePool<ISPReleaseCtxTask>,
                                        "ISPReleaseCtxTask");
context_task::RecordRegistrar<IspContextTraits> record_registrar;

}  // namespace

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
