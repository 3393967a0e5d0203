// Codec contexts: one opened codec instance on one JPU or VPU core, made
// and released by special tasks that run in the calling process or, in
// relay mode, in the service, which records each client's contexts.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kx_mm_mc.h"
#include "kx_vp_codec.h"
#include "vp/context_task.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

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

VP_EXPORT int32_t JpuCoreIndex(uint64_t mask);
VP_EXPORT int32_t VpuCoreIndex(uint64_t mask);

// Stops and releases one context and frees the record; -800006 while ops
// still use it.
VP_EXPORT int32_t ReleaseCodecContext(CodecContext* context);

// What the codec contexts give the context tasks: one room for all of a
// client's contexts on every JPU and VPU core.
struct VP_EXPORT CodecContextTraits {
    using Context = CodecContext;
    static constexpr ResourceType kResource = kCodecContext;
    static constexpr const char* kUnit = "Codec";
    static constexpr const char* kCreateName = "CodecCreateCtxTask";
    static constexpr const char* kReleaseName = "CodecReleaseCtxTask";
    static constexpr int kReleaseTypeId = kCodecReleaseCtxTaskTypeId;
    static constexpr int32_t kMaxPerRoom = static_cast<int32_t>(kMaxCodecContextsPerClient);

    static int32_t RoomOf(const CodecContext& /*context*/) { return 0; }
    static std::atomic<int32_t>& OpCount(CodecContext& context) { return context.inFlight; }
    static int32_t Release(CodecContext* context) { return ReleaseCodecContext(context); }
    static void LogRefused(uint64_t task_id, int32_t pid, int32_t room);
    static void LogRepeated(uint64_t address);
    static void LogNotFound(uint64_t address);
    static void LogNoRecord();
};

extern template class ContextCreateTask<CodecContextTraits>;
extern template class ContextReleaseTask<CodecContextTraits>;
extern template class ContextRecord<CodecContextTraits>;

// The service's record of one client's codec contexts (client resource 1).
using CodecCtxResource = ContextRecord<CodecContextTraits>;

class VP_EXPORT CodecCreateCtxTask : public ContextCreateTask<CodecContextTraits> {
public:
    int GetTypeId() override;
    const char* GetType() override;
    CodecContext*& Made() override { return context; }

    CodecContext* context = nullptr;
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

// The QP map of a QP-map rate control travels after the record.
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
    uint64_t RecordSize() override;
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

class VP_EXPORT CodecReleaseCtxTask : public ContextReleaseTask<CodecContextTraits> {
public:
    CodecContext*& Target() override { return context; }

    CodecContext* context = nullptr;
};

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
