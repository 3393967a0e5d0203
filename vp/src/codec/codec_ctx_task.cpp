// The codec context tasks: the four create tasks' parameter records in
// their relay form, the codec's texts in the shared context tasks, and the
// load-time registrations.
#include <cstring>
#include <memory>

#include "task/context_task_impl.h"
#include "kx_qvx.h"
#include "qvx/task/qvx_task_factory.h"
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_param.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

template class ContextCreateTask<CodecContextTraits>;
template class ContextReleaseTask<CodecContextTraits>;
template class ContextRecord<CodecContextTraits>;

namespace {

constexpr uint64_t kVideoEncParamSize = sizeof(kxVPVideoEncParam);

bool QpMapMode(kxVPVideoRcMode mode) { return mode == KX_VP_VIDEO_RC_H264_QPMAP || mode == KX_VP_VIDEO_RC_H265_QPMAP; }

}  // namespace

void CodecContextTraits::LogRefused(uint64_t task_id, int32_t pid, int32_t /*room*/) {
    VPQVX_LOGE("Codec create ctx task {} of pid {} refused, the client holds {} codec contexts already", task_id, pid,
               kMaxCodecContextsPerClient);
}

void CodecContextTraits::LogRepeated(uint64_t address) {
    VP_LOGE("Codec context {} is registered repeatly, please check it.", address);
}

void CodecContextTraits::LogNotFound(uint64_t address) {
    VP_LOGE("Codec context {} can not been found, please check it.", address);
}

void CodecContextTraits::LogNoRecord() { VP_LOGE("here register codec context failed"); }

// ---- create tasks ----

int CodecCreateCtxTask::GetTypeId() { return 0; }
const char* CodecCreateCtxTask::GetType() { return "CodecCreateCtxTask"; }

int JEncCreateCtxTask::GetTypeId() { return kJEncCreateCtxTaskTypeId; }
const char* JEncCreateCtxTask::GetType() { return "JEncCreateCtxTask"; }
uint64_t JEncCreateCtxTask::GetParamSize() { return sizeof(param); }
void* JEncCreateCtxTask::ParamData() { return &param; }
void JEncCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    param = kxVPJPEGEncParam{};
}
int32_t JEncCreateCtxTask::ReadParam(const uint8_t* data, uint64_t /*available*/) {
    std::memcpy(&param, data, sizeof(param));
    return CheckJEncCommonParam(&param);
}

int JDecCreateCtxTask::GetTypeId() { return kJDecCreateCtxTaskTypeId; }
const char* JDecCreateCtxTask::GetType() { return "JDecCreateCtxTask"; }
uint64_t JDecCreateCtxTask::GetParamSize() { return sizeof(param); }
void* JDecCreateCtxTask::ParamData() { return &param; }
void JDecCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    param = kxVPJPEGDecParam{};
}
int32_t JDecCreateCtxTask::ReadParam(const uint8_t* data, uint64_t /*available*/) {
    std::memcpy(&param, data, sizeof(param));
    return CheckJDecParam(&param);
}

int VEncCreateCtxTask::GetTypeId() { return kVEncCreateCtxTaskTypeId; }
const char* VEncCreateCtxTask::GetType() { return "VEncCreateCtxTask"; }
void* VEncCreateCtxTask::ParamData() { return &param; }
uint64_t VEncCreateCtxTask::RecordSize() { return kVideoEncParamSize; }
void VEncCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    qpMapSize = 0;
    param = kxVPVideoEncParam{};
}

uint64_t VEncCreateCtxTask::GetParamSize() {
    qpMapSize = QpMapMode(param.rcMode) ? param.rcParam.qpMap.qpMapArrayCount : 0;
    return kVideoEncParamSize + qpMapSize;
}

int VEncCreateCtxTask::SerializeReq() {
    int ret = CodecCreateCtxTask::SerializeReq();
    if (ret != 0) return ret;
    // The map travels after the record; the service reads it in place.
    if (qpMapSize != 0 && param.rcParam.qpMap.qpMapArray != nullptr) {
        std::memcpy(paramBuffer + kVideoEncParamSize, param.rcParam.qpMap.qpMapArray, qpMapSize);
    }
    return 0;
}

int32_t VEncCreateCtxTask::ReadParam(const uint8_t* data, uint64_t available) {
    std::memcpy(&param, data, sizeof(param));
    qpMapSize = 0;
    if (QpMapMode(param.rcMode)) {
        const uint64_t count = param.rcParam.qpMap.qpMapArrayCount;
        // The map is read only inside the buffer the client handed over.
        if (count > available - kVideoEncParamSize) {
            VP_LOGE("QP map of {} entries does not fit the {} bytes relayed after the record", count,
                    available - kVideoEncParamSize);
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
        qpMapSize = count;
        param.rcParam.qpMap.qpMapArray = const_cast<uint8_t*>(data) + kVideoEncParamSize;
    }
    return CheckVEncCommonParam(&param);
}

int VDecCreateCtxTask::GetTypeId() { return kVDecCreateCtxTaskTypeId; }
const char* VDecCreateCtxTask::GetType() { return "VDecCreateCtxTask"; }
uint64_t VDecCreateCtxTask::GetParamSize() { return sizeof(param); }
void* VDecCreateCtxTask::ParamData() { return &param; }
void VDecCreateCtxTask::Reset() {
    CodecCreateCtxTask::Reset();
    param = kxVPVideoDecParam{};
}
int32_t VDecCreateCtxTask::ReadParam(const uint8_t* data, uint64_t /*available*/) {
    std::memcpy(&param, data, sizeof(param));
    return CheckVDecParam(&param);
}

// ---- registrations ----

namespace {

using context_task::FromServicePool;

QVXTaskGenFuncRegistry jenc_registry(kJEncCreateCtxTaskTypeId, FromServicePool<JEncCreateCtxTask>,
                                     "JEncCreateCtxTask");
QVXTaskGenFuncRegistry jdec_registry(kJDecCreateCtxTaskTypeId, FromServicePool<JDecCreateCtxTask>,
                                     "JDecCreateCtxTask");
QVXTaskGenFuncRegistry venc_registry(kVEncCreateCtxTaskTypeId, FromServicePool<VEncCreateCtxTask>,
                                     "VEncCreateCtxTask");
QVXTaskGenFuncRegistry vdec_registry(kVDecCreateCtxTaskTypeId, FromServicePool<VDecCreateCtxTask>,
                                     "VDecCreateCtxTask");
QVXTaskGenFuncRegistry release_registry(kCodecReleaseCtxTaskTypeId, FromServicePool<CodecReleaseCtxTask>,
                                        "CodecReleaseCtxTask");
context_task::RecordRegistrar<CodecContextTraits> record_registrar;

}  // namespace

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
