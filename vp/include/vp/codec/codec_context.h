// Codec contexts: one opened codec instance on one JPU or VPU core, made
// and released by special tasks that run in the calling process or, in
// relay mode, in the service, which records each client's contexts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kx_mm_mc.h"
#include "kx_vp_codec.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/task/qvx_special_task.h"
#include "vp/vp_export.h"

namespace vantor::qvx::vp {

struct CodecContext {
    std::atomic<int32_t> inFlight{0};
    uint64_t backend = 0;
    media_codec_context_t mcContext{};
    // The codec instance was released after a failed stop: the record only
    // waits to be freed, and nothing may reach the codec through it.
    std::atomic<bool> dead{false};
};

inline constexpr int kJEncCreateCtxTaskTypeId = 5;
inline constexpr int kJDecCreateCtxTaskTypeId = 6;
inline constexpr int kVEncCreateCtxTaskTypeId = 7;
inline constexpr int kVDecCreateCtxTaskTypeId = 8;
inline constexpr int kCodecReleaseCtxTaskTypeId = 10;

// The codec contexts one relay client may hold in the service at once,
// made or being made, on every JPU and VPU core together: enough for the
// streams of one application, while a client that never releases its
// contexts leaves the codec's instances to the others.
inline constexpr size_t kMaxCodecContextsPerClient = 16;

class CodecCtxResource;

VP_EXPORT int32_t JpuCoreIndex(uint64_t mask);
VP_EXPORT int32_t VpuCoreIndex(uint64_t mask);

// Stops and releases one context and frees the record; -800006 while ops
// still use it.
VP_EXPORT int32_t ReleaseCodecContext(CodecContext* context);

class VP_EXPORT CodecCreateCtxTask : public QVXSpecialTask {
public:
    CodecCreateCtxTask();

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int SerializeRsp() override;
    int DeSerializeRsp(const void* data, int len) override;
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t Register() override;
    void Unregister() override;
    int32_t GetPriority() const override;
    virtual uint64_t GetParamSize() = 0;

    uint8_t* cursor = nullptr;
    CodecContext* context = nullptr;

protected:
    // Service side: the client's record, in which Register reserved room
    // for the context. The new context goes into this very record, so that
    // one made after its client was dropped goes with the record.
    std::shared_ptr<CodecCtxResource> reserved_;

    // The parameter bytes of the shared buffer.
    virtual void* ParamData() = 0;
    // Service side: the parameters are read back from the client's buffer
    // (of available bytes at data) and checked again, since the client's
    // checks count for nothing here.
    virtual int32_t ReadParam(const uint8_t* data, uint64_t available) = 0;
};

class VP_EXPORT JEncCreateCtxTask : public CodecCreateCtxTask {
public:
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t operator()() override;
    uint64_t GetParamSize() override;

    kxVPJPEGEncParam param{};

protected:
    void* ParamData() override;
    int32_t ReadParam(const uint8_t* data, uint64_t available) override;
};

class VP_EXPORT JDecCreateCtxTask : public CodecCreateCtxTask {
public:
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t operator()() override;
    uint64_t GetParamSize() override;

    kxVPJPEGDecParam param{};

protected:
    void* ParamData() override;
    int32_t ReadParam(const uint8_t* data, uint64_t available) override;
};

class VP_EXPORT VEncCreateCtxTask : public CodecCreateCtxTask {
public:
    int SerializeReq() override;
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t operator()() override;
    uint64_t GetParamSize() override;

    uint64_t qpMapSize = 0;
    kxVPVideoEncParam param{};

protected:
    void* ParamData() override;
    int32_t ReadParam(const uint8_t* data, uint64_t available) override;
};

class VP_EXPORT VDecCreateCtxTask : public CodecCreateCtxTask {
public:
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t operator()() override;
    uint64_t GetParamSize() override;

    kxVPVideoDecParam param{};

protected:
    void* ParamData() override;
    int32_t ReadParam(const uint8_t* data, uint64_t available) override;
};

class VP_EXPORT CodecReleaseCtxTask : public QVXSpecialTask {
public:
    CodecReleaseCtxTask();

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int SerializeRsp() override;
    int DeSerializeRsp(const void* data, int len) override;
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t Register() override;
    void Unregister() override;
    int32_t GetPriority() const override;
    int32_t operator()() override;

    CodecContext* context = nullptr;

private:
    // In the service the release action has already taken the context out
    // of the client's record, in the same locked step that freed it.
    bool unrecorded_ = false;
};

// The service's record of one client's codec contexts (client resource 1).
class VP_EXPORT CodecCtxResource : public BaseClientResource {
public:
    explicit CodecCtxResource(size_t max_contexts = kMaxCodecContextsPerClient) : max_contexts_(max_contexts) {}
    // Releases every context still recorded.
    ~CodecCtxResource() override;

    // Room for one more context of this client, taken until the context is
    // recorded or the reservation cancelled; false when the client holds as
    // many as it may.
    bool Reserve();
    void CancelReservation();
    // Records a context made in reserved room.
    void RecordReserved(CodecContext* context);

    void Register(QVXBaseTask* task) override;
    // Removes the task's context: the task when it was recorded, else null.
    QVXBaseTask* UnRegister(QVXBaseTask* task) override;

    // A recorded context counted as used by one more op; -100001 for an
    // address this client never created.
    int32_t AcquireForOp(uint64_t address, CodecContext** context);
    // Releases a recorded context and forgets it on success; -100001 for
    // an address this client never created.
    int32_t ReleaseRecorded(uint64_t address);
    bool Contains(uint64_t address);

private:
    void Record(CodecContext* context);

    std::mutex mutex_;
    std::unordered_map<uint64_t, CodecContext*> contexts_;
    size_t reservations_ = 0;
    const size_t max_contexts_;
};

// The client process of a task rebuilt in the service.
VP_EXPORT int32_t RelayClientPid(QVXBaseTask* task);
// Whether this process is the relay service.
VP_EXPORT bool InRelayService();

}  // namespace vantor::qvx::vp
