/*
 * Carries the results of a vision task's ops back over the relay, and hands the shared relay task
 * code the type id, message texts and log functions it needs for this kind of task. Both response
 * methods let the base class handle the task's own part first, then walk the ops segment by
 * segment in the same order, and stop at the first op that fails. A registry entry made at load
 * time lets the service build such a task from its type id.
 */
#include "vp/kx_vp_task.h"

#include <cstring>
#include <string>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/time_util.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

namespace {

void LogError(const std::string& text) { VP_LOGE("{}", text); }
void LogDebug(const std::string& text) { VP_LOGD("{}", text); }
void LogPlatformError(const std::string& text) { VPQVX_LOGE("{}", text); }

// A record's ops stay in one segment; empty records are skipped.
const RelayTaskKind kVisionTask{
    kVPTaskTypeId,
    "VPTask",
    false,
    "vp task payload of {} bytes is too short",
    "vp task payload ends before segment {} of {}",
    "vp task payload ends inside op {} of segment {}",
    "vp task has no next seg, total seg is {}, but cur_seg_num_ is {}",
    "op type {} create failed of task {}.",
    "op type {0} data buffer of {1} bytes is too short",
    false,
    LogError,
    LogDebug,
    LogPlatformError,
};

}  // namespace

VPTask::VPTask() : DspRelayTask(kVisionTask) {}

int VPTask::SerializeRsp() {
    Timer timer("VPTask::SerializeRsp");
    QVXBaseTask::SerializeRsp();
    // A failed task still gets its response: 0 here means only that the message is ready, and the
    // ops' results are left out.
    if (error_code_ != 0) return 0;
    for (const auto& segment : segments_) {
        for (QVXOp* op : segment) {
            int ret = op->SerializeRspData();
            if (ret == 0) continue;
            error_code_ = ret;
            // The base class built the message while the error code was still 0, so the op's code
            // must also be written over its first bytes.
            std::memcpy(msg_.data(), &ret, sizeof(ret));
            return KX_QVX_ERR_TASK_FAILED;
        }
    }
    return 0;
}

int VPTask::DeSerializeRsp(const void* data, int len) {
    Timer timer("VPTask::DeSerializeRsp");
    QVXBaseTask::DeSerializeRsp(data, len);
    if (error_code_ != 0) return 0;
    for (const auto& segment : segments_) {
        for (QVXOp* op : segment) {
            if (op == nullptr) continue;
            int ret = op->DeSerializeRspData();
            if (ret == 0) continue;
            error_code_ = ret;
            return KX_QVX_ERR_TASK_FAILED;
        }
    }
    return 0;
}

namespace {

QVXTaskGenFuncRegistry vp_task_registry(
    kVPTaskTypeId, []() -> QVXBaseTask* { return VPServiceTaskPool::Alloc(); }, "VPTask");

}  // namespace

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
