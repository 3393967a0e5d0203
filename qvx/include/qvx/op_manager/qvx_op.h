// One operation of a task, run by one backend on one core: its status
// machine, the run and finish sequences, cancellation, release, the relay
// hooks and the trace and profiling hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kx_mem.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/backend_type.h"
#include "qvx/utils/qvx_export.h"
#include "qvx/utils/recyclable.h"
#include "qvx/utils/serializer.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXTask;

// The backend type of an op that has none chosen yet.
inline constexpr uint8_t kNoBackend = 10;

class QVX_EXPORT QVXOp : public Serializer, public Recyclable {
public:
    enum OpStatus : uint8_t {
        idle = 0,
        processing = 1,
        done = 2,
        cancelled = 3,
    };

    QVXOp();
    ~QVXOp() override;

    int SerializeReq() override;
    int Release() override;

    virtual int Infer() = 0;
    virtual const char* GetType();
    // Expected cost on that backend; -1 (all ones) when it cannot run there.
    virtual int64_t CheckBackend(BackendType type) = 0;
    virtual void SetTask(QVXTask* task);
    virtual std::vector<uint8_t> GetSupportBackends() = 0;
    // Records the chosen backend and gives the op that the backend then
    // queues and runs: this op, or one that stands in for it (an op made of
    // one member per backend hands over that backend's member); null when
    // the op has nothing to run there.
    virtual QVXOp* SelectBackend(BackendType type);
    void Reset() override;
    // True when the task has no further work and must be finished.
    virtual bool Fni();
    virtual void Cancel();
    virtual void CancelInprocessing();
    virtual int DeSerializeData(uint64_t virtual_address, uint64_t physical_address);
    virtual int SerializeData(uint64_t virtual_address);
    virtual uint64_t GetSerializeDataSize();
    virtual int DeSerializeRspData();
    virtual int SerializeRspData();
    virtual std::string GetName();
    virtual void ProfileStart();
    virtual void ProfileEnd();
    virtual void TraceStart();
    virtual void TraceEnd();
    virtual int Preprocess();
    virtual int Postprocess();
    virtual std::string DebugInfo();

    int operator()();
    bool CheckAndSetStatus(OpStatus expected, OpStatus desired);
    uint64_t GetOpId();
    int64_t GetCustomId();
    uint64_t GetTaskTime(TaskStatus status);
    // Stores the code in the op, and a failure also in its task.
    void SetErrorCode(int code);
    int DeSerializeData(kx_mem_common_buf_t* desc);

    std::atomic<uint8_t> status_{idle};
    uint8_t backend_type_ = kNoBackend;
    int32_t priority_ = 0;
    uint64_t core_num_ = 1;
    uint64_t core_mask_ = 0;
    int32_t running_core_ = -1;
    // Set by the inline constructor of an op base whose layout grew
    // (QVXASyncCallBackOp) as the header its op was built against says,
    // and looked at by the library as it takes the op; 0 from this class's
    // own constructor. In room the members around it always left, so that
    // no layout moves for it.
    uint32_t layout_stamp_ = 0;
    QVXTask* task_ = nullptr;
    int32_t error_code_ = 0;
    std::string name_;
    std::atomic<uint64_t> start_time_{0};
    std::atomic<uint64_t> end_time_{0};
    std::atomic<bool> in_process_{false};
};

// Finishes an op and, when it was the task's last work, the task.
QVX_EXPORT void FniOp(QVXOp* op);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
