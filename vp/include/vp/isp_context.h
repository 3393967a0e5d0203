// ISP contexts: one started node of an ISP core on a slot of that core
// that no other process holds, with an op queue and one thread that runs
// the context's ops. Special tasks make and release them in the calling
// process or, in relay mode, in the service, which records each client's
// contexts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kx_vp_isp.h"
#include "qvx/relay/file_lock.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/utils/process_static.h"
#include "vp/context_task.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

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
    // A fork takes the slots' lock and lets go of it in the parent and the
    // child (vp's fork_locks.def).
    std::mutex& ForkLock() { return mutex_; }
    // At the process's exit: the slots this process holds are let go of
    // (their lock files' names go with them); from then on no slot is
    // taken, and a context's release leaves its slot alone.
    void EndAtExit();
    // In a forked child, the slots' lock taken by the fork: closes the
    // child's copies of the slot files its parent holds, so that a slot
    // goes with its holder rather than with the last of its children.
    void LetGoOfCopiesInChild();

private:
    friend ProcessStatic<ISPChannelManager>;
    ISPChannelManager() = default;
    // Ends a slot's move outside the lock; the caller holds mutex_.
    void EndMove();

    int32_t baseSlotId_ = kIspBaseSlotId;
    std::mutex mutex_;
    std::unordered_map<int32_t, std::vector<std::unique_ptr<FileLock>>> coreLocks_;
    // The slots of each core that this process holds.
    std::unordered_map<int32_t, std::vector<bool>> heldSlots_;
    // Of those, the slots whose file is held, neither being taken nor let
    // go of: the ones a forked child's copies are closed of.
    std::unordered_map<int32_t, std::vector<bool>> settledSlots_;
    // Under mutex_: set by the exit; the slots being taken or let go of
    // outside the lock meanwhile, which the exit waits for.
    bool ended_ = false;
    int32_t moving_ = 0;
    std::condition_variable moved_;
};

// Takes a slot and opens, configures and starts the node on it.
VP_EXPORT int32_t kxCreateISPCtx(int64_t* handle, const kxVPISPCtxParam* param, int32_t* slotId);
// Stops and closes the node, frees the slot and the context; -900002 while
// tasks use it.
VP_EXPORT int32_t ReleaseISPCtx(kxISPCtx* context);

// Runs a context task to its end, as every context task runs.
inline int32_t RunIspContextTask(QVXSpecialTask& task) { return RunContextTask(task); }

// What the ISP contexts give the context tasks: a client's contexts count
// against its bound on their own core.
struct VP_EXPORT IspContextTraits {
    using Context = kxISPCtx;
    static constexpr ResourceType kResource = kIspContext;
    static constexpr const char* kUnit = "ISP";
    static constexpr const char* kCreateName = "ISPCreateCtxTask";
    static constexpr const char* kReleaseName = "ISPReleaseCtxTask";
    static constexpr int kReleaseTypeId = kISPReleaseCtxTaskTypeId;
    static constexpr int32_t kMaxPerRoom = kMaxIspContextsPerClientPerCore;

    static int32_t RoomOf(const kxISPCtx& context) { return context.core_id_; }
    static std::atomic<int32_t>& OpCount(kxISPCtx& context) { return context.pendingTaskNum; }
    static int32_t Release(kxISPCtx* context) { return ReleaseISPCtx(context); }
    static void LogRefused(uint64_t task_id, int32_t pid, int32_t core);
    static void LogRepeated(uint64_t address);
    static void LogNotFound(uint64_t address);
    static void LogNoRecord();
};

extern template class ContextCreateTask<IspContextTraits>;
extern template class ContextReleaseTask<IspContextTraits>;
extern template class ContextRecord<IspContextTraits>;

// The service's record of one client's ISP contexts (client resource 2).
using ISPCtxResource = ContextRecord<IspContextTraits>;

class VP_EXPORT ISPCreateCtxTask : public ContextCreateTask<IspContextTraits> {
public:
    int GetTypeId() override;
    const char* GetType() override;
    void Reset() override;
    int32_t operator()() override;
    uint64_t GetParamSize() override;
    kxISPCtx*& Made() override { return ispCtx; }

    kxISPCtx* ispCtx = nullptr;
    kxVPISPCtxParam param{};

protected:
    void* ParamData() override;
    int32_t ReadParam(const uint8_t* data, uint64_t available) override;
    // The parameters' ISP core.
    int32_t Room() override;
};

class VP_EXPORT ISPReleaseCtxTask : public ContextReleaseTask<IspContextTraits> {
public:
    kxISPCtx*& Target() override { return ispCtx; }

    kxISPCtx* ispCtx = nullptr;
};

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
