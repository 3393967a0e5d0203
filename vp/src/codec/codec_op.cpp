#include "vp/codec/codec_op.h"

#include <cstring>
#include <memory>
#include <string>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/device_util.h"
#include "qvx/utils/time_util.h"
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_handle.h"
#include "vp/codec/codec_util.h"
#include "vp/serialize_wrapper.h"
#include "task/address_values.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr int64_t kCodecLoadWeight = 100;
constexpr uint64_t kImageWrapperSize = sizeof(kxVPImageSerializeWrapper);
constexpr uint64_t kArrayWrapperSize = sizeof(kxVPArraySerializeWrapper);
constexpr uint64_t kContextValueSize = sizeof(uint64_t);

using vp::ReadAt;
using vp::WriteAt;

int32_t TaskError(QVXTask* task) {
    std::lock_guard<std::mutex> lock(task->mutex_);
    return task->error_code_;
}

int64_t UnitWeight(BackendType type, BackendType unit, const char* name) {
    if (type == unit) return kCodecLoadWeight;
    VP_LOGE("{} only support backend {}, but get {}.", name, static_cast<int>(unit), static_cast<int>(type));
    return -1;
}

}  // namespace

// ---- shared mechanics ----

void CodecUnitOp::Reset() {
    QVXOp::Reset();
    inFlightCounted = false;
    requestSize = 0;
    responseSize = 0;
    responseArea = nullptr;
    codecContext = nullptr;
    relayedContext = 0;
    std::memset(&inputBuffer, 0, sizeof(inputBuffer));
    std::memset(&outputBuffer, 0, sizeof(outputBuffer));
    outputHeld = false;
}

int CodecUnitOp::Wait() { return WaitResult(); }

int CodecUnitOp::StartRun(uint64_t any_core_mask) {
    if (vp::InRelayService()) {
        // The value is the client's: nothing touches it unless that client
        // created the context and still holds it.
        auto resource = vp::CodecCtxResource::OfClient(vp::RelayClientPid(task_));
        codecContext = resource ? resource->AcquireForOp(relayedContext) : nullptr;
        if (codecContext == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
        inFlightCounted = true;
    } else {
        if (codecContext == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
        inFlightCounted = true;
        codecContext->inFlight.fetch_add(1, std::memory_order_acq_rel);
    }
    const uint64_t mask = task_ != nullptr ? task_->sched_param_.backend : 0;
    if (mask != any_core_mask && !ValidSchedBackend(codecContext->backend, mask)) {
        VP_LOGE("schedule backend unsupported, expect {:#0B}, but get {:#0B}", codecContext->backend, mask);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (codecContext->dead) {
        VP_LOGE("{} codec context lost its instance when its stop failed", GetType());
        return KX_QVX_ERR_CODEC_INVALID;
    }
    return 0;
}

template <typename OnOutput, typename OnTimeout>
int CodecUnitOp::CollectOutput(const char* type_name, OnOutput on_output, OnTimeout on_timeout) {
    for (;;) {
        int ret = vp::DequeueCodecBuffer(&codecContext->mcContext, &outputBuffer, vp::kDequeueOutputTimeoutMs, false);
        if (ret == 0) return on_output();
        if (ret != KX_QVX_ERR_CODEC_BUFFER_TIMEOUT) return ret;
        int stop = 0;
        if (on_timeout(&stop)) return stop;
        VP_LOGE("{} dequeue output buffer timeout in {} ms.", type_name, vp::kDequeueOutputTimeoutMs);
        // A cancelled task's release waits for this op: it stops waiting.
        if (task_ != nullptr && task_->IsCancelled()) return ret;
    }
}

int CodecUnitOp::LogSerializeFailure(const char* what, int code) {
    VP_LOGE("op {} {} failed, error code {}", GetType(), what, code);
    return code;
}

int CodecUnitOp::Release() {
    int ret = 0;
    // The output goes back before the count drops: once the count is 0 the
    // context may be released. A dead context has no instance to take it.
    if (outputHeld && codecContext != nullptr && !codecContext->dead) {
        ret = vp::QueueCodecBuffer(&codecContext->mcContext, &outputBuffer, vp::kQueueTimeoutMs, false);
    }
    if (inFlightCounted && codecContext != nullptr) {
        codecContext->inFlight.fetch_sub(1, std::memory_order_acq_rel);
        inFlightCounted = false;
    }
    if (ret != 0) return ret;
    outputHeld = false;
    return QVXOp::Release();
}

const char* JPUOp::GetType() { return "JPUOp"; }
int64_t JPUOp::CheckBackend(BackendType type) { return UnitWeight(type, JPU, "JPUOp"); }
std::vector<uint8_t> JPUOp::GetSupportBackends() { return {JPU}; }

const char* VPUOp::GetType() { return "VPUOp"; }
int64_t VPUOp::CheckBackend(BackendType type) { return UnitWeight(type, VPU, "VPUOp"); }
std::vector<uint8_t> VPUOp::GetSupportBackends() { return {VPU}; }

// ---- encode ----

template <typename Unit>
void CodecEncodeOp<Unit>::Reset() {
    Unit::Reset();
}

template <typename Unit>
void CodecEncodeOp<Unit>::InitOp(void* contextHandle, const kxVPImage* srcImg) {
    this->codecContext = static_cast<vp::CodecContextHandle*>(contextHandle)->codecContext;
    srcImage = *srcImg;
}

template <typename Unit>
int CodecEncodeOp<Unit>::Infer() {
    int ret = this->StartRun(AnyCoreMask());
    if (ret != 0) return ret;
    media_codec_context_t* mc = &this->codecContext->mcContext;
    ret = vp::DequeueCodecBuffer(mc, &this->inputBuffer, vp::kDequeueInputTimeoutMs, true);
    if (ret != 0) return ret;
    ret = vp::SetEncInputData(&this->inputBuffer, &srcImage, TwoByteSamples());
    if (ret != 0) return ret;
    return vp::QueueCodecBuffer(mc, &this->inputBuffer, vp::kQueueTimeoutMs, true);
}

template <typename Unit>
int CodecEncodeOp<Unit>::WaitResult() {
    if (this->codecContext == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
    return this->CollectOutput(
        this->GetType(),
        [this] {
            int ret = vp::GetEncOutputData(&this->outputBuffer, &outBuf);
            if (ret == 0) this->outputHeld = true;
            return ret;
        },
        [](int*) { return false; });
}

template <typename Unit>
uint64_t CodecEncodeOp<Unit>::GetSerializeDataSize() {
    this->requestSize = kImageWrapperSize + kContextValueSize;
    this->responseSize = kArrayWrapperSize;
    return this->requestSize + this->responseSize;
}

template <typename Unit>
int CodecEncodeOp<Unit>::SerializeData(uint64_t virtual_address) {
    Timer timer(std::string(ClassName()) + "::SerializeData");
    kxVPImageSerializeWrapper wrapper{};
    int ret = Serialize(&wrapper, &srcImage);
    if (ret != 0) return this->LogSerializeFailure("Serialize", ret);
    WriteAt(virtual_address, wrapper);
    WriteAt(virtual_address + kImageWrapperSize, reinterpret_cast<uint64_t>(this->codecContext));
    return 0;
}

template <typename Unit>
int CodecEncodeOp<Unit>::DeSerializeData(uint64_t virtual_address, uint64_t /*physical_address*/) {
    Timer timer(std::string(ClassName()) + "::DeSerializeData");
    GetSerializeDataSize();
    auto wrapper = ReadAt<kxVPImageSerializeWrapper>(virtual_address);
    int ret = DeSerialize(&srcImage, this, &wrapper);
    if (ret != 0) return this->LogSerializeFailure("DeSerialize", ret);
    this->relayedContext = ReadAt<uint64_t>(virtual_address + kImageWrapperSize);
    this->responseArea = reinterpret_cast<uint8_t*>(virtual_address + this->requestSize);
    return 0;
}

template <typename Unit>
int CodecEncodeOp<Unit>::SerializeRspData() {
    Timer timer(std::string(ClassName()) + "::SerializeRspData");
    if (this->responseArea == nullptr) return KX_QVX_ERR_TASK_FAILED;
    kxVPArraySerializeWrapper wrapper{};
    int ret = Serialize(&wrapper, &outBuf);
    if (ret != 0) return this->LogSerializeFailure("Serialize", ret);
    WriteAt(reinterpret_cast<uint64_t>(this->responseArea), wrapper);
    return 0;
}

template <typename Unit>
int CodecEncodeOp<Unit>::DeSerializeRspData() {
    Timer timer(std::string(ClassName()) + "::DeSerializeRspData");
    auto wrapper = ReadAt<kxVPArraySerializeWrapper>(this->req_buf_.virt_addr + this->requestSize);
    int ret = DeSerialize(&outBuf, this, &wrapper);
    if (ret != 0) return this->LogSerializeFailure("DeSerialize", ret);
    return 0;
}

template <typename Unit>
int CodecEncodeOp<Unit>::GetOutputBufferImpl(kxVPArray* out, QVXTask* task) {
    if (TaskError(task) != 0 || outBuf.virAddr == nullptr) {
        VP_LOGE("{} get output buffer failed because dequeue output buffer happened error.", JobName());
        return KX_QVX_ERR_TASK_FAILED;
    }
    *out = outBuf;
    return 0;
}

// ---- decode ----

template <typename Unit>
void CodecDecodeOp<Unit>::Reset() {
    Unit::Reset();
}

template <typename Unit>
void CodecDecodeOp<Unit>::InitOp(void* contextHandle, const kxVPArray* src) {
    this->codecContext = static_cast<vp::CodecContextHandle*>(contextHandle)->codecContext;
    srcBuf = *src;
}

template <typename Unit>
int CodecDecodeOp<Unit>::Infer() {
    int ret = this->StartRun(AnyCoreMask());
    if (ret != 0) return ret;
    media_codec_context_t* mc = &this->codecContext->mcContext;
    ret = vp::DequeueCodecBuffer(mc, &this->inputBuffer, vp::kDequeueInputTimeoutMs, true);
    if (ret != 0) return ret;
    vp::SetDecInputData(&this->inputBuffer, &srcBuf);
    return vp::QueueCodecBuffer(mc, &this->inputBuffer, vp::kQueueTimeoutMs, true);
}

template <typename Unit>
int CodecDecodeOp<Unit>::TakeOutput() {
    int ret = vp::GetDecOutputData(&this->outputBuffer, &outImage, false);
    if (ret != 0) {
        // Not handed out, so not held: the codec gets it back now.
        vp::QueueCodecBuffer(&this->codecContext->mcContext, &this->outputBuffer, vp::kQueueTimeoutMs, false);
        return ret;
    }
    this->outputHeld = true;
    return 0;
}

template <typename Unit>
int CodecDecodeOp<Unit>::WaitResult() {
    if (this->codecContext == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
    return this->CollectOutput(
        this->GetType(), [this] { return TakeOutput(); }, [](int*) { return false; });
}

template <typename Unit>
uint64_t CodecDecodeOp<Unit>::GetSerializeDataSize() {
    this->requestSize = RequestBytes();
    this->responseSize = kImageWrapperSize;
    return this->requestSize + this->responseSize;
}

template <typename Unit>
int CodecDecodeOp<Unit>::SerializeData(uint64_t virtual_address) {
    Timer timer(std::string(ClassName()) + "::SerializeData");
    kxVPArraySerializeWrapper wrapper{};
    int ret = Serialize(&wrapper, &srcBuf);
    if (ret != 0) return this->LogSerializeFailure("Serialize", ret);
    WriteAt(virtual_address, wrapper);
    WriteAt(virtual_address + kArrayWrapperSize, reinterpret_cast<uint64_t>(this->codecContext));
    return 0;
}

template <typename Unit>
int CodecDecodeOp<Unit>::DeSerializeData(uint64_t virtual_address, uint64_t /*physical_address*/) {
    Timer timer(std::string(ClassName()) + "::DeSerializeData");
    GetSerializeDataSize();
    auto wrapper = ReadAt<kxVPArraySerializeWrapper>(virtual_address);
    int ret = DeSerialize(&srcBuf, this, &wrapper);
    if (ret != 0) return this->LogSerializeFailure("DeSerialize", ret);
    this->relayedContext = ReadAt<uint64_t>(virtual_address + kArrayWrapperSize);
    this->responseArea = reinterpret_cast<uint8_t*>(virtual_address + this->requestSize);
    return 0;
}

template <typename Unit>
int CodecDecodeOp<Unit>::SerializeRspData() {
    Timer timer(std::string(ClassName()) + "::SerializeRspData");
    if (this->responseArea == nullptr) return KX_QVX_ERR_TASK_FAILED;
    kxVPImageSerializeWrapper wrapper{};
    int ret = Serialize(&wrapper, &outImage);
    if (ret != 0) return this->LogSerializeFailure("Serialize", ret);
    WriteAt(reinterpret_cast<uint64_t>(this->responseArea), wrapper);
    return 0;
}

template <typename Unit>
int CodecDecodeOp<Unit>::DeSerializeRspData() {
    Timer timer(std::string(ClassName()) + "::DeSerializeRspData");
    auto wrapper = ReadAt<kxVPImageSerializeWrapper>(this->req_buf_.virt_addr + this->requestSize);
    int ret = DeSerialize(&outImage, this, &wrapper);
    if (ret != 0) return this->LogSerializeFailure("DeSerialize", ret);
    return 0;
}

template <typename Unit>
int CodecDecodeOp<Unit>::GetOutputBufferImpl(kxVPImage* out, QVXTask* task) {
    if (TaskError(task) != 0 || outImage.dataVirAddr == nullptr) {
        VP_LOGE("{} get output buffer failed because dequeue output buffer happened error.", JobName());
        return KX_QVX_ERR_TASK_FAILED;
    }
    *out = outImage;
    return 0;
}

template class CodecEncodeOp<JPUOp>;
template class CodecEncodeOp<VPUOp>;
template class CodecDecodeOp<JPUOp>;
template class CodecDecodeOp<VPUOp>;

// ---- the four ops ----

int JpegEncodeOp::GetTypeId() { return kJpegEncodeOpTypeId; }
const char* JpegEncodeOp::GetType() { return "JpegEncodeOp"; }
const char* JpegEncodeOp::ClassName() { return "JpegEncodeOp"; }
const char* JpegEncodeOp::JobName() { return "JEncode"; }
bool JpegEncodeOp::TwoByteSamples() { return codecContext->mcContext.extended_sequential != 0; }
uint64_t JpegEncodeOp::AnyCoreMask() { return KX_QVX_JPU_CORE_ANY; }
int JpegEncodeOp::GetJPEGEncOutputBufferImpl(kxVPArray* out, QVXTask* task) { return GetOutputBufferImpl(out, task); }

int JpegDecodeOp::GetTypeId() { return kJpegDecodeOpTypeId; }
const char* JpegDecodeOp::ClassName() { return "JpegDecodeOp"; }
const char* JpegDecodeOp::JobName() { return "JDecode"; }
uint64_t JpegDecodeOp::AnyCoreMask() { return KX_QVX_JPU_CORE_ANY; }
uint64_t JpegDecodeOp::RequestBytes() { return kArrayWrapperSize + kContextValueSize; }
int JpegDecodeOp::GetJPEGDecOutputBufferImpl(kxVPImage* out, QVXTask* task) { return GetOutputBufferImpl(out, task); }

int VideoEncodeOp::GetTypeId() { return kVideoEncodeOpTypeId; }
const char* VideoEncodeOp::GetType() { return "VideoEncodeOp"; }
const char* VideoEncodeOp::ClassName() { return "VideoEncodeOp"; }
const char* VideoEncodeOp::JobName() { return "VEncode"; }
bool VideoEncodeOp::TwoByteSamples() { return false; }
uint64_t VideoEncodeOp::AnyCoreMask() { return KX_QVX_VPU_CORE_ANY; }
int VideoEncodeOp::GetVideoEncOutputBufferImpl(kxVPArray* out, QVXTask* task) {
    return GetOutputBufferImpl(out, task);
}

int VideoDecodeOp::GetTypeId() { return kVideoDecodeOpTypeId; }
const char* VideoDecodeOp::GetType() { return "VideoDecodeOp"; }
const char* VideoDecodeOp::ClassName() { return "VideoDecodeOp"; }
const char* VideoDecodeOp::JobName() { return "VDecode"; }
uint64_t VideoDecodeOp::AnyCoreMask() { return KX_QVX_VPU_CORE_ANY; }
uint64_t VideoDecodeOp::RequestBytes() { return kArrayWrapperSize + kContextValueSize + 1; }

void VideoDecodeOp::Reset() {
    CodecDecodeOp<VPUOp>::Reset();
    oneFrameDelay = false;
}

int VideoDecodeOp::TakeOutput() {
    media_codec_context_t* mc = &codecContext->mcContext;
    const int32_t configured = mc->dec.pix_fmt;
    const int32_t delivered = outputBuffer.frame.pix_fmt;
    if (delivered != configured) {
        VP_LOGE("VDecode Output Format is {} but the source format is {}", vp::McFormatToImageFormat(delivered),
                vp::McFormatToImageFormat(configured));
        // Not handed out, so not held: the codec gets it back now.
        vp::QueueCodecBuffer(mc, &outputBuffer, vp::kQueueTimeoutMs, false);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // Only the H.264 context of VPU core 0 reports its frames 16-aligned.
    int ret = vp::GetDecOutputData(&outputBuffer, &outImage, mc->codec_id == MC_CODEC_H264_VPU0);
    if (ret != 0) {
        vp::QueueCodecBuffer(mc, &outputBuffer, vp::kQueueTimeoutMs, false);
        return ret;
    }
    outputHeld = true;
    return 0;
}

int VideoDecodeOp::WaitResult() {
    if (codecContext == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
    return CollectOutput(
        GetType(), [this] { return TakeOutput(); },
        [this](int* stop) {
            if (!oneFrameDelay) return false;
            VP_LOGW("Zarn5 decoding will be delayed by one frame, this timeout is normal");
            *stop = KX_QVX_ERR_TASK_TIMEOUT;
            return true;
        });
}

int VideoDecodeOp::SerializeData(uint64_t virtual_address) {
    int ret = CodecDecodeOp<VPUOp>::SerializeData(virtual_address);
    if (ret != 0) return ret;
    WriteAt<uint8_t>(virtual_address + kArrayWrapperSize + kContextValueSize, oneFrameDelay ? 1 : 0);
    return 0;
}

int VideoDecodeOp::DeSerializeData(uint64_t virtual_address, uint64_t physical_address) {
    int ret = CodecDecodeOp<VPUOp>::DeSerializeData(virtual_address, physical_address);
    if (ret != 0) return ret;
    oneFrameDelay = ReadAt<uint8_t>(virtual_address + kArrayWrapperSize + kContextValueSize) != 0;
    return 0;
}

int VideoDecodeOp::SerializeRspData() {
    if (oneFrameDelay) return 0;
    return CodecDecodeOp<VPUOp>::SerializeRspData();
}

int VideoDecodeOp::GetVideoDecOutputBufferImpl(kxVPImage* out, QVXTask* task) {
    return GetOutputBufferImpl(out, task);
}

// ---- factory creators ----

namespace {

template <typename Pool>
QVXOp* FromPool() {
    return Pool::Alloc();
}

[[maybe_unused]] const bool registered = [] {
    QVXOpFactory& factory = QVXOpFactory::GetIns();
    factory.Register(kJpegEncodeOpTypeId, FromPool<JpegEncodeOpServicePool>, "JpegEncodeOp");
    factory.Register(kJpegDecodeOpTypeId, FromPool<JpegDecodeOpServicePool>, "JpegDecodeOp");
    factory.Register(kVideoEncodeOpTypeId, FromPool<VideoEncodeOpPool>, "VideoEncodeOp");
    factory.Register(kVideoDecodeOpTypeId, FromPool<VideoDecodeOpPool>, "VideoDecodeOp");
    return true;
}();

}  // namespace

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
