// The interface of every backend schedule, the backend mask tables and the
// factory that makes a schedule by backend type and schedule category.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvx/utils/backend_type.h"
#include "qvx/utils/process_static.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXOp;
class QVXTask;
struct OpPriorCmp;
template <typename T, typename Q>
class BaseMessageQueue;
template <typename T, typename Cmp>
class MsgPriorQueue;
// The op queue of the library's schedules (qvx/utils/message_queue.h): ops
// in priority order, served by the queue's workers.
using OpQueue = BaseMessageQueue<QVXOp*, MsgPriorQueue<QVXOp*, OpPriorCmp>>;

class QVX_EXPORT BaseBackendSchedule {
public:
    explicit BaseBackendSchedule(uint32_t core_num) : core_num_(core_num) {}
    virtual ~BaseBackendSchedule() = default;
    // Takes an op dispatched to this backend; 0 when accepted.
    virtual int32_t Submit(QVXOp* op, int32_t core) = 0;
    // One load per core, core 0 first; lower is less busy.
    virtual std::vector<uint64_t> GetCoreLoad() = 0;
    // The same loads into storage the caller keeps, so that a schedule
    // consulted for every op can answer without allocating.
    virtual void ReadCoreLoad(std::vector<uint64_t>& loads) { loads = GetCoreLoad(); }
    virtual std::string DebugInfo() { return ""; }
    // Takes the task's cancelled ops that never started out of this
    // schedule's queues, whichever op runs them here (an op's stand-in
    // too), and ends them on the calling thread as their thread would (a
    // release that would otherwise wait for their turn, which may never
    // come while that thread waits for the release). Here, for each lane
    // named as an OpQueue (AddLane below): the task's cancelled ops queued
    // there, each handed to the queue's handler on the calling thread. A
    // schedule whose other queues hold ops, or whose handler runs on its
    // worker alone, answers for them itself; what nobody answers for is
    // left to the schedule's own threads, which end it in their turn.
    virtual void WithdrawQueuedOf(QVXTask* task);
    // A lane is what one thread alone serves: it starts the lane's ops, or
    // takes their answers (a queue's one worker, the thread that takes a
    // DSP core's answers). The lane the calling thread serves here, or -1:
    // one look for every schedule, at the lanes each names as it makes
    // them (AddLane), unless a schedule answers for itself.
    virtual int32_t LaneOfThisThread();
    // Whether an op of the task that is not ended, queued or out here,
    // waits for the lane's thread (whichever op runs it here), looked at
    // under the lock its dispatch here takes. Called on the lane's thread,
    // or while that thread waits in a done callback. Here, for each lane
    // named as an OpQueue (AddLane below): an op of the task queued there
    // and not started, all that such a lane holds while its worker runs
    // each op to its end (as a program's own schedule of one queue does).
    // A schedule whose lanes hold more (started ops whose answers the
    // lane's thread takes) or are threads of another kind answers for them
    // itself; a lane nobody answers for holds none (its callbacks' waits
    // are served, as any wait).
    virtual bool HoldsTaskOnLane(const QVXTask* task, int32_t lane);

    uint32_t core_num_;

protected:
    // Names the thread that alone serves lane: the worker of server, a
    // queue whose workers mark their threads as they start, or a thread
    // that marks itself (ServeLaneHere). With alone, only while alone(server)
    // holds on that thread (a queue of more workers than one is no lane).
    void AddLane(const void* server, int32_t lane, bool (*alone)(const void* server) = nullptr);
    // The same for the worker of an OpQueue: its ops not yet started are
    // the lane's, and this base's HoldsTaskOnLane and WithdrawQueuedOf
    // answer for them.
    void AddLane(OpQueue* queue, int32_t lane, bool (*alone)(const void* server) = nullptr);
    // Forgets the lane of server, before server goes.
    void RemoveLane(const void* server);
    // Marks the calling thread, which is no queue's worker, as server's.
    static void ServeLaneHere(const void* server);

private:
    struct Lane {
        const void* server;
        int32_t lane;
        bool (*alone)(const void* server);
        // The queue whose queued ops are the lane's, when it was named as one.
        OpQueue* queue;
    };
    std::mutex lanes_mutex_;
    std::vector<Lane> lanes_;
};

// The threads that serve the lanes of the factory's schedule of type and
// category, as its table names them, for the log lines of a refused wait.
QVX_EXPORT const char* LanesOfSchedule(BackendType type, uint32_t category);

using BackendScheduleCreator = std::function<std::shared_ptr<BaseBackendSchedule>(int32_t core_num)>;

// Bit of each core of each backend, core 0 first (empty for CPU and GPU).
QVX_EXPORT std::vector<std::vector<uint64_t>> GetScheduleCoreIndexMap();
// The any-core bit of a backend, 0 where it has none.
QVX_EXPORT uint64_t GetAnyCoreBit(BackendType type);
// The enabled-core mask of a backend with n enabled cores.
QVX_EXPORT uint64_t EnabledCoreMask(BackendType type, int32_t n);

class QVX_EXPORT BackendSchedulerFactory {
public:
    static BackendSchedulerFactory& GetIns();

    void Register(BackendType type, uint32_t category, BackendScheduleCreator creator);
    std::shared_ptr<BaseBackendSchedule> Create(BackendType type);

    BackendSchedulerFactory(const BackendSchedulerFactory&) = delete;
    BackendSchedulerFactory& operator=(const BackendSchedulerFactory&) = delete;

private:
    friend ProcessStatic<BackendSchedulerFactory>;
    BackendSchedulerFactory();

    std::unordered_map<uint8_t, std::unordered_map<uint32_t, BackendScheduleCreator>> creators_;
};

template <typename T>
std::shared_ptr<BaseBackendSchedule> GenBackendFunc(int32_t core_num) {
    if (core_num == 0) return nullptr;
    return std::make_shared<T>(static_cast<uint32_t>(core_num));
}

QVX_EXPORT std::shared_ptr<BaseBackendSchedule> GenCpuBackendFunc(int32_t core_num);

// Runs an op of a synchronous backend on the calling thread and finishes
// it; where names the schedule in the log lines.
QVX_EXPORT void RunSyncOp(QVXOp* op, const std::string& where);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
