// The DSP op: one parameter record (its Spec) in shared memory, mapped for
// every DSP core once when the op is built, and one remote call per run.
// DspBaseOp holds every step that is the same for all op types; DspOp adds
// the record type, the op id and the record's buffer walk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "kx_qvx_sys.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "dspop/dsp_op_smmu.h"
#include "dspop/dsp_spec.h"
#include "dspop/dsp_op_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// The control words handed to the remote call.
struct DspRpcCtrlParam {
    int32_t coreId;
    int32_t rpcCmd;
    int32_t priority;
    int32_t customId;
};
static_assert(sizeof(DspRpcCtrlParam) == 4 * sizeof(int32_t));

// Tags of the typed variables an op can be initialised from.
inline constexpr uint64_t kOpInitTensor = 0x1000400;
inline constexpr uint64_t kOpInitS64 = 0x80105;
inline constexpr uint64_t kOpInitF64 = 0x80004;

// One typed variable of an operation: a tensor or a scalar.
struct OpInitVariable {
    uint64_t tag;
    union {
        int64_t s64;
        double f64;
    } value;
    int64_t rank;
    const int64_t* shape;
    const int64_t* strides;  // in bytes
    void* data;
    uint8_t reserved[16];
};
static_assert(sizeof(OpInitVariable) == 64);

using OpInitVariables = std::span<const OpInitVariable>;

class DSP_OP_EXPORT PrePostProcessor {
public:
    using ProcessFunc = std::function<int32_t(QVXOp*)>;

    virtual ~PrePostProcessor();

    ProcessFunc preProcessFunc_;
    ProcessFunc postProcessFunc_;
};

// An op's remote call should have its answer (or the failed-core sweep of
// the DSP client) before the op is released: the release and the exit wait
// for it this long, then withdraw the call, so that a late answer never
// completes an op that is back in its pool or in another task.
inline constexpr std::chrono::milliseconds kExitAnswerWait{1000};

class DSP_OP_EXPORT DspBaseOp : public QVXASyncCallBackOp, public PrePostProcessor {
public:
    DspBaseOp();
    ~DspBaseOp() override;

    const char* GetType() override;
    int Infer() override;
    int64_t CheckBackend(BackendType backend) override;
    std::vector<uint8_t> GetSupportBackends() override;
    void Reset() override;
    int Release() override;
    void CallBack() override;
    // Gives up, after a bounded wait, an answer that has not come; inside a
    // done callback on the thread that delivers the answers of the op's core
    // it leaves the op to its answer without a wait.
    void CancelInprocessing() override;
    int DeSerializeData(uint64_t virtual_address, uint64_t physical_address) override;
    using QVXOp::DeSerializeData;
    int SerializeData(uint64_t virtual_address) override;
    uint64_t GetSerializeDataSize() override;
    int DeSerializeRspData() override;
    void TraceStart() override;
    void TraceEnd() override;
    int Preprocess() override;
    int Postprocess() override;

    virtual int32_t Init(OpInitVariables variables) = 0;
    virtual int32_t check() = 0;

    int32_t OpSpecMap();
    void OpSpecUnmap();
    // Whether the record at mem_ belongs to this process (allocated and
    // mapped by the constructor); the relay service only borrows the
    // client's.
    bool OwnsSpec() const { return owns_spec_; }
    // Whether the op's remote call still waits for its answer.
    bool AnswerPending();
    // A buffer that the record names and that the op owns for one call
    // (the edge detection's middle buffer). The unmap after a run frees it;
    // an op released without that unmap (never run, or its map failed)
    // frees it itself.
    void AdoptCallBuffer(const kxQVXSysMem& buffer) { call_buffer_ = buffer; }
    bool HoldsCallBuffer() const { return call_buffer_.virAddr != nullptr; }
    // Zeroes the record this process owns. A function that takes an op to
    // write its record calls it first, so that a byte no field of this use
    // names (padding, reserved bytes, the rest of a parameter block) is sent
    // as 0, never as a byte of an earlier use or of the allocator's.
    void ClearSpec();

    kxQVXSysMem mem_{};
    DspRpcCtrlParam rpcCtrlParam_{};
    bool isRelayService_ = false;
    bool mapped_ = false;

protected:
    // Allocates the record and maps it for every DSP core.
    void Construct(int32_t id, uint64_t spec_size);
    // The destructor's steps; the derived destructor runs them while its
    // own buffer walk is still reachable.
    void Teardown();
    // Maps or unmaps the buffers that the record names for the running core.
    virtual int32_t SpecMemMapImpl(bool map) = 0;
    virtual uint64_t SpecSize() const = 0;
    int32_t DefaultInit();
    int32_t DefaultCheck();
    // Copies a whole record into the op's own record memory.
    void CopySpec(const void* spec, uint64_t size);

private:
    // Waits up to kExitAnswerWait for the outstanding answer, then withdraws
    // the call from the DSP client; true when withdrawn (its answer will not
    // reach the op).
    bool WithdrawUnlessAnswered();
    void AnswerDone();
    // The steps of QVXOp::Release, with the in-process wait bounded.
    void ReleaseBounded(std::chrono::steady_clock::time_point deadline);

    void FreeCallBuffer();

    bool owns_spec_ = false;
    kxQVXSysMem call_buffer_{};
    std::mutex answer_mutex_;
    std::condition_variable answer_cond_;
    bool answer_pending_ = false;
    // The thread that runs the completion; a release from inside it must
    // not wait for itself.
    std::thread::id completing_thread_{};
};

// Before a relay client posts a task: 0, or -100001 when a DSP op of the
// segments has no parameter record (no DSP core, or its allocation failed),
// as the local scheduler refuses a DSP op it has no core for.
DSP_OP_EXPORT int32_t CheckRecordsBeforeRelay(const std::vector<std::vector<QVXOp*>>& segments, const char* task_type);

// Name of a DSP op type, the one its creator is registered under.
DSP_OP_EXPORT const char* DspOpName(int id);

template <typename Spec, int id>
class DSP_OP_EXPORT DspOp final : public DspBaseOp {
public:
    using SpecType = Spec;
    static constexpr int kOpId = id;

    DspOp() { Construct(id, sizeof(Spec)); }
    ~DspOp() override { Teardown(); }

    int GetTypeId() override { return id; }
    const char* GetType() override { return DspOpName(id); }
    int32_t Init(OpInitVariables variables) override;
    int32_t check() override;

    // Writes a whole record; the op's record must be its own.
    void InitSpec(const Spec& spec) { CopySpec(&spec, sizeof(Spec)); }
    Spec* spec() { return static_cast<Spec*>(mem_.virAddr); }

protected:
    int32_t SpecMemMapImpl(bool map) override { return SpecMemMap(*spec(), running_core_, map); }
    uint64_t SpecSize() const override { return sizeof(Spec); }
};

template <typename Spec, int id>
int32_t DspOp<Spec, id>::Init(OpInitVariables) {
    return DefaultInit();
}

template <typename Spec, int id>
int32_t DspOp<Spec, id>::check() {
    return DefaultCheck();
}

// The resize and threshold ops can be filled from model variables and check
// their record.
template <>
DSP_OP_EXPORT int32_t DspOp<ResizeSpec, 2048>::Init(OpInitVariables variables);
template <>
DSP_OP_EXPORT int32_t DspOp<ResizeSpec, 2048>::check();
template <>
DSP_OP_EXPORT int32_t DspOp<ThresholdSpec, 2050>::Init(OpInitVariables variables);
template <>
DSP_OP_EXPORT int32_t DspOp<ThresholdSpec, 2050>::check();

// Registers an op creator in the platform core's op registry.
DSP_OP_EXPORT void RegisterDspOpGenFunc(int id, std::function<QVXOp*()> creator, const char* name);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
