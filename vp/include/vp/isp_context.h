// ISP contexts: one started node of an ISP core on a slot of that core
// that no other process holds, with an op queue and one thread that runs
// the context's ops. Special tasks make and release them in the calling
// process or, in relay mode, in the service, which records each client's
// contexts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kx_vp_isp.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/file_lock.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/task/qvx_special_task.h"
#include "vp/vp_export.h"

namespace vantor::qvx::vp {

inline constexpr int kISPCreateCtxTaskTypeId = 9;
inline constexpr int kISPReleaseCtxTaskTypeId = 11;
inline constexpr int32_t kIspBaseSlotId = 4;
inline constexpr int32_t kIspSlotNum = 8;
// The ISP contexts one relay client may hold in the service on one ISP
// core, made or being made: half the core's slots, so that a client that
// never releases its contexts leaves the other half to the others.
inline constexpr int32_t kMaxIspContextsPerClientPerCore = kIspSlotNum / 2;

// The unit context. Its ISP core and op queue are the schedule's fields
// core_id_ and op_queue_.
struct kxISPCtx : public ISPScheduleContext {
    int64_t vnodeHandle = 0;
    int32_t slotId = -1;
    int8_t bufNum = 0;
    // Ops that have run and still hold an output frame.
    std::atomic<int32_t> runningTaskNum{0};
    // Ops handed to the context (dispatched, or rebuilt in the service for
    // it) that have not finished yet: they refer to the context from its
    // queue, so it cannot go while any is there.
    std::atomic<int32_t> pendingTaskNum{0};
};

// The record behind an application's context handle.
struct ISPContextImpl {
    int32_t height = 0;
    int32_t width = 0;
    kxISPCtx* ispCtx = nullptr;
};

// The ISP core of a backend mask: its lowest set bit at or above bit 42
// minus 42, or -1.
VP_EXPORT int32_t IspCoreIndex(uint64_t mask);

// The parameter checks after the null checks, in order (0 or -100001).
VP_EXPORT int32_t CheckISPCtxParam(const kxVPISPCtxParam* param);

// The process-wide owner of the slot lock files.
class VP_EXPORT ISPChannelManager {
public:
    static ISPChannelManager& GetIns();

    // The first slot of the core whose lock this process takes, or -1.
    int32_t TakeSlot(int32_t core);
    void FreeSlot(int32_t core, int32_t slot);

private:
    ISPChannelManager() = default;

    int32_t baseSlotId_ = kIspBaseSlotId;
    std::mutex mutex_;
    std::unordered_map<int32_t, std::vector<std::unique_ptr<FileLock>>> coreLocks_;
    // The slots of each core that this process holds.
    std::unordered_map<int32_t, std::vector<bool>> heldSlots_;
};

// Takes a slot and opens, configures and starts the node on it.
VP_EXPORT int32_t kxCreateISPCtx(int64_t* handle, const kxVPISPCtxParam* param, int32_t* slotId);
// Stops and closes the node, frees the slot and the context; -900002 while
// tasks use it.
VP_EXPORT int32_t ReleaseISPCtx(kxISPCtx* context);

// Runs a context task to its end; a relayed one that timed out is
// withdrawn from the relay first.
VP_EXPORT int32_t RunIspContextTask(QVXSpecialTask& task);

class ISPCtxResource;

class VP_EXPORT ISPCreateCtxTask : public QVXSpecialTask {
public:
    ISPCreateCtxTask();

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

    uint8_t* paramBuffer = nullptr;
    kxISPCtx* ispCtx = nullptr;
    kxVPISPCtxParam param{};

private:
    // Service side: the client's record, in which Register reserved room
    // on the core. The new context goes into this very record, so that one
    // made after its client was dropped goes with the record.
    std::shared_ptr<ISPCtxResource> reserved_;
    int32_t reservedCore_ = -1;
};

class VP_EXPORT ISPReleaseCtxTask : public QVXSpecialTask {
public:
    ISPReleaseCtxTask();

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t Register() override;
    void Unregister() override;
    int32_t GetPriority() const override;
    int32_t operator()() override;

    kxISPCtx* ispCtx = nullptr;

private:
    // In the service the release action has already taken the context out
    // of the client's record, in the same locked step that freed it.
    bool unrecorded_ = false;
};

// The service's record of one client's ISP contexts (client resource 2).
class VP_EXPORT ISPCtxResource : public BaseClientResource {
public:
    explicit ISPCtxResource(int32_t max_per_core = kMaxIspContextsPerClientPerCore) : maxPerCore_(max_per_core) {}
    // Releases every context still recorded, whatever the result.
    ~ISPCtxResource() override;

    // Room for one more context of this client on an ISP core, taken until
    // the context is recorded or the reservation cancelled; false when the
    // client holds as many there as it may.
    bool Reserve(int32_t core);
    void CancelReservation(int32_t core);
    // Records a context made in room reserved on its core.
    void RecordReserved(kxISPCtx* context);

    void Register(QVXBaseTask* task) override;
    // Removes the task's context: the task when it was recorded, else null.
    QVXBaseTask* UnRegister(QVXBaseTask* task) override;

    // A recorded context, counted as pending for one more op; null for an
    // address this client does not hold.
    kxISPCtx* AcquireForOp(uint64_t address);
    // Releases a recorded context and forgets it on success; -100001 for
    // an address this client does not hold.
    int32_t ReleaseRecorded(uint64_t address);

private:
    void Record(kxISPCtx* context);

    std::mutex mutex_;
    std::unordered_map<uint64_t, kxISPCtx*> contexts_;
    // Reservations not yet recorded, by core.
    std::unordered_map<int32_t, int32_t> reservations_;
    const int32_t maxPerCore_;
};

}  // namespace vantor::qvx::vp
