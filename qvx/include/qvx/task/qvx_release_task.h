// Releasing a task: the one release path, the release task (type id 2)
// that carries it out here or in the service, and the per-client record of
// the relayed tasks the service holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qvx/relay/client_resource_manager.h"
#include "qvx/task/qvx_special_task.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXTask;

inline constexpr int kReleaseTaskTypeId = 2;
inline constexpr size_t kReleaseTaskPoolSize = 4096;

class QVX_EXPORT QVXReleaseTask : public QVXSpecialTask {
public:
    QVXReleaseTask() = default;

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int GetTypeId() override;
    int Release() override;
    const char* GetType() override;
    int32_t Register() override;
    int32_t operator()() override;

    bool CheckIfIsSubmitted();

    QVXTask* target_task_ = nullptr;
};

// Cancels and waits for a task still on its way, releases it and returns it
// to its pool.
QVX_EXPORT int32_t ReleaseTask(QVXTask* task);

// Releases a task that has finished (or never ran) and returns it to its
// pool: the task's own Release, then its pool's recycle function.
QVX_EXPORT int32_t ReleaseAndFree(QVXBaseTask* task);

// How long the service waits for a task it cancels on behalf of a client
// (a release request, or the cleanup after the client died) to stop.
inline constexpr int kServiceStopWaitMs = 1000;

// Gives back the tasks that were left to end on their own and have ended;
// the number still running. The service's monitoring loop calls it.
QVX_EXPORT size_t ReapLingeringTasks();

// The tasks one client may have registered in the service at once (those
// it keeps and those under way): an eighth of a service task pool, so that
// a client that never releases its tasks cannot empty a pool for everyone.
inline constexpr size_t kMaxTasksHeldPerClient = 512;

class QVX_EXPORT RunningTaskResource : public BaseClientResource {
public:
    explicit RunningTaskResource(size_t max_tasks = kMaxTasksHeldPerClient) : max_tasks_(max_tasks) {}
    ~RunningTaskResource() override;

    void Register(QVXBaseTask* task) override;
    // Why RegisterWithinBound refused a task.
    enum class Refusal { kAtItsBound, kGone, kIdTaken };
    // As Register, but false, registering nothing, when the client holds
    // as many tasks as it may, when its tasks were given back already, or
    // when another task of the client has that id (why says which).
    bool RegisterWithinBound(QVXBaseTask* task, Refusal* why = nullptr);
    QVXBaseTask* UnRegister(QVXBaseTask* task) override;
    // Takes the schedulable task of that id out of the record and from its
    // response callback, in one step under the mutex: a task still recorded
    // has not gone back to its pool (it forgets itself here first), so the
    // callback found is that of the client's own use. Null when no such
    // task is recorded (anything else of that id stays), or when its
    // callback took it over first and gives it back.
    QVXTask* Claim(uint64_t task_id);
    // Forgets this very task (not another one of the same id), when it is
    // recorded.
    void Forget(QVXBaseTask* task);
    // Cancels and gives back every task; one that does not stop in time is
    // left to end on its own and given back when it has. No task is
    // registered afterwards.
    void Release();
    void Drop() override { Release(); }

    std::mutex mutex_;
    std::unordered_map<uint64_t, QVXBaseTask*> tasks_;
    const size_t max_tasks_;
    bool released_ = false;  // guarded by mutex_

private:
    // Records and forgets a task under mutex_, reusing the map's nodes: a
    // client's tasks allocate nothing once it held as many as it holds.
    void EmplaceLocked(QVXBaseTask* task);
    void EraseLocked(std::unordered_map<uint64_t, QVXBaseTask*>::iterator it);
    std::vector<std::unordered_map<uint64_t, QVXBaseTask*>::node_type> spare_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
