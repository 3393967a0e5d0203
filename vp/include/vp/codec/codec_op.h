// The JPEG (JPU) and video (VPU) ops: Infer queues one input buffer on the
// op's codec context, WaitResult takes the next output, which the op holds
// until it is released. Their request and response travel in the op's
// shared data buffer in relay mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_mm_mc.h"
#include "kx_vp.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/utils/msg_pool.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace vp {
struct CodecContext;
}

inline constexpr int kJpegEncodeOpTypeId = 65;
inline constexpr int kJpegDecodeOpTypeId = 66;
inline constexpr int kVideoEncodeOpTypeId = 67;
inline constexpr int kVideoDecodeOpTypeId = 68;

// What the JPU and VPU ops share: the codec buffers of the current run, the
// context's use count and the held output.
class VP_EXPORT CodecUnitOp : public QVXASyncWaitOp {
public:
    int Release() override;
    void Reset() override;
    int Wait() override;
    // Collects the op's output after a successful Infer.
    virtual int WaitResult() = 0;

    bool inFlightCounted = false;
    uint64_t requestSize = 0;
    uint64_t responseSize = 0;
    uint8_t* responseArea = nullptr;
    media_codec_buffer_t inputBuffer{};
    media_codec_buffer_t outputBuffer{};
    vp::CodecContext* codecContext = nullptr;
    bool outputHeld = false;
    // Service side: the context value as the client sent it, looked up
    // among that client's contexts before anything uses it.
    uint64_t relayedContext = 0;

protected:
    // Infer's first steps: the context counted as used (in the service only
    // when the task's client owns it), the submit mask checked against the
    // context's core, a dead context refused.
    int StartRun(uint64_t any_core_mask);
    // Dequeues an output, retrying while the codec's wait expires, until
    // the task is cancelled. on_output handles a dequeued buffer.
    template <typename OnOutput, typename OnTimeout>
    int CollectOutput(const char* type_name, OnOutput on_output, OnTimeout on_timeout);
    int LogSerializeFailure(const char* what, int code);
};

class VP_EXPORT JPUOp : public CodecUnitOp {
public:
    const char* GetType() override;
    int64_t CheckBackend(BackendType type) override;
    std::vector<uint8_t> GetSupportBackends() override;
};

class VP_EXPORT VPUOp : public CodecUnitOp {
public:
    const char* GetType() override;
    int64_t CheckBackend(BackendType type) override;
    std::vector<uint8_t> GetSupportBackends() override;
};

// Encoding one picture into a bitstream; Unit is JPUOp or VPUOp.
template <typename Unit>
class VP_EXPORT CodecEncodeOp : public Unit {
public:
    int Infer() override;
    int WaitResult() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    int SerializeData(uint64_t virtual_address) override;
    uint64_t GetSerializeDataSize() override;
    int DeSerializeRspData() override;
    int SerializeRspData() override;
    void Reset() override;

    void InitOp(void* contextHandle, const kxVPImage* srcImg);
    int GetOutputBufferImpl(kxVPArray* out, QVXTask* task);

    kxVPImage srcImage{};
    kxVPArray outBuf{};

protected:
    virtual const char* ClassName() = 0;
    virtual const char* JobName() = 0;
    virtual bool TwoByteSamples() = 0;
    virtual uint64_t AnyCoreMask() = 0;
};

// Decoding one chunk of bitstream into a picture.
template <typename Unit>
class VP_EXPORT CodecDecodeOp : public Unit {
public:
    int Infer() override;
    int WaitResult() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    int SerializeData(uint64_t virtual_address) override;
    uint64_t GetSerializeDataSize() override;
    int DeSerializeRspData() override;
    int SerializeRspData() override;
    void Reset() override;

    void InitOp(void* contextHandle, const kxVPArray* srcBuf);
    int GetOutputBufferImpl(kxVPImage* out, QVXTask* task);

    kxVPArray srcBuf{};
    kxVPImage outImage{};

protected:
    virtual const char* ClassName() = 0;
    virtual const char* JobName() = 0;
    virtual uint64_t AnyCoreMask() = 0;
    // Bytes of the request before the response wrapper.
    virtual uint64_t RequestBytes() = 0;
    // A dequeued output: 0 with the output held, or a code.
    virtual int TakeOutput();
};

class VP_EXPORT JpegEncodeOp : public CodecEncodeOp<JPUOp> {
public:
    int GetTypeId() override;
    const char* GetType() override;
    int GetJPEGEncOutputBufferImpl(kxVPArray* out, QVXTask* task);

protected:
    const char* ClassName() override;
    const char* JobName() override;
    bool TwoByteSamples() override;
    uint64_t AnyCoreMask() override;
};

class VP_EXPORT JpegDecodeOp : public CodecDecodeOp<JPUOp> {
public:
    int GetTypeId() override;
    int GetJPEGDecOutputBufferImpl(kxVPImage* out, QVXTask* task);

protected:
    const char* ClassName() override;
    const char* JobName() override;
    uint64_t AnyCoreMask() override;
    uint64_t RequestBytes() override;
};

class VP_EXPORT VideoEncodeOp : public CodecEncodeOp<VPUOp> {
public:
    int GetTypeId() override;
    const char* GetType() override;
    int GetVideoEncOutputBufferImpl(kxVPArray* out, QVXTask* task);

protected:
    const char* ClassName() override;
    const char* JobName() override;
    bool TwoByteSamples() override;
    uint64_t AnyCoreMask() override;
};

class VP_EXPORT VideoDecodeOp : public CodecDecodeOp<VPUOp> {
public:
    int GetTypeId() override;
    const char* GetType() override;
    int WaitResult() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    int SerializeData(uint64_t virtual_address) override;
    int SerializeRspData() override;
    void Reset() override;
    int GetVideoDecOutputBufferImpl(kxVPImage* out, QVXTask* task);

    // The decoder's output lags one frame behind its input (set only by a
    // relayed request).
    bool oneFrameDelay = false;

protected:
    const char* ClassName() override;
    const char* JobName() override;
    uint64_t AnyCoreMask() override;
    uint64_t RequestBytes() override;
    int TakeOutput() override;
};

inline constexpr size_t kVideoOpPoolSize = 31;
using JpegEncodeOpPool = MsgPoolSingle<JpegEncodeOp, 0>;
using JpegDecodeOpPool = MsgPoolSingle<JpegDecodeOp, 0>;
using JpegEncodeOpServicePool = MsgPoolSingle<JpegEncodeOp, 4096>;
using JpegDecodeOpServicePool = MsgPoolSingle<JpegDecodeOp, 4096>;
using VideoEncodeOpPool = MsgPoolSingle<VideoEncodeOp, kVideoOpPoolSize>;
using VideoDecodeOpPool = MsgPoolSingle<VideoDecodeOp, kVideoOpPoolSize>;

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
