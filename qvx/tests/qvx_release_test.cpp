// Task release, the release task and its pool, running-task resources, the
// client resource manager, special tasks and the task and op factories.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_special_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/registry.h"
#include "test_ops.h"
#include "test_util.h"

using namespace vantor::qvx;
using qvx_test::At;
using qvx_test::Gate;
using qvx_test::SegTask;
using qvx_test::TestOp;

namespace {

void PutPid(QVXBaseTask& task, int32_t pid) {
    if (task.msg_.size() < kRelayResponseSize) task.msg_.resize(kRelayResponseSize, 0);
    std::memcpy(task.msg_.data() + 4, &pid, sizeof(pid));
}

// A fresh task as the service rebuilds it from a request of pid.
void Rebuilt(SegTask& task, int32_t pid, uint64_t id) {
    SegTask::Prepare(task);
    task.task_id_ = id;
    PutPid(task, pid);
}

TEST(QvxReleaseTask, ReleasingADoneTaskNeitherCancelsNorWaits) {
    SegTask task;
    SegTask::Prepare(task);
    ASSERT_EQ(task.CheckStatusAndUpdateSubmit(), 0);
    FniTask(&task);
    EXPECT_EQ(ReleaseTask(&task), 0);
    EXPECT_EQ(task.status_, released);
    EXPECT_EQ(task.error_code_, 0);  // not cancelled
    EXPECT_EQ(task.frees, 1);
}

TEST(QvxReleaseTask, RequestCarriesTheTargetIdAndRunningTime) {
    SegTask task;
    SegTask::Prepare(task);
    task.task_id_ = 1234;
    task.task_time_[submitted] = 5000000;
    task.task_time_[done] = 12000000;
    QVXReleaseTask release;
    release.target_task_ = &task;
    release.task_id_ = task.task_id_;
    ASSERT_EQ(release.SerializeReq(), 0);
    ASSERT_EQ(release.msg_.size(), kRelayRequestSize);
    EXPECT_EQ(At<int32_t>(release.msg_, 0), 2);
    EXPECT_EQ(At<uint64_t>(release.msg_, 72), 1234u);
    EXPECT_EQ(At<uint64_t>(release.msg_, 80), 7000u);
    release.target_task_ = nullptr;
}

TEST(QvxReleaseTask, ServiceSideFindsTheTaskOfTheClient) {
    constexpr int32_t kPid = 4242;
    SegTask task;
    Rebuilt(task, kPid, 77);
    ASSERT_EQ(task.Register(), 0);
    ASSERT_EQ(task.Register(), 0);  // repeated: first entry kept, still 0
    auto cb = [](QVXBaseTask*, int32_t, void*) {};
    ASSERT_EQ(task.SetCallback(cb, nullptr), 0);

    QVXReleaseTask release;
    release.task_id_ = 77;
    PutPid(release, kPid);
    ASSERT_EQ(release.Register(), 0);
    EXPECT_EQ(release.target_task_, &task);
    QVXTaskDoneFunc left = nullptr;
    task.GetCallback(&left, nullptr);
    EXPECT_EQ(left, nullptr);  // its own completion answers nobody now
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(task.status_, released);
    EXPECT_EQ(release.target_task_, nullptr);

    QVXReleaseTask again;
    again.task_id_ = 77;
    PutPid(again, kPid);
    EXPECT_EQ(again.Register(), KX_QVX_ERR_INVALID_ARGUMENT);  // already released
    ClientResourceManager::GetIns().ClearClientResource(kPid);
}

// A release request reaches only tasks that its own client has recorded:
// not another client's, and not one that went back to its pool after its
// response (whose object may serve another client by then).
TEST(QvxReleaseTask, ServiceSideReachesOnlyTheSendersRecordedTasks) {
    constexpr int32_t kPid = 4343;
    constexpr int32_t kOtherPid = 4344;
    SegTask kept;
    Rebuilt(kept, kPid, 81);
    ASSERT_EQ(kept.Register(), 0);
    SegTask freed;  // of a type given back after its response
    Rebuilt(freed, kPid, 82);
    ASSERT_EQ(freed.Register(), 0);
    freed.Unregister();
    SegTask same_id;  // another object that claims a recorded id
    Rebuilt(same_id, kPid, 81);
    same_id.Unregister();

    struct Case {
        int32_t pid;
        uint64_t task_id;
        int32_t result;
    };
    const Case cases[] = {{kOtherPid, 81, KX_QVX_ERR_INVALID_ARGUMENT},
                          {kPid, 82, KX_QVX_ERR_INVALID_ARGUMENT},
                          {kPid, 81, 0}};
    for (const Case& c : cases) {
        QVXReleaseTask release;
        release.task_id_ = c.task_id;
        PutPid(release, c.pid);
        EXPECT_EQ(release.Register(), c.result) << c.pid << " " << c.task_id;
        EXPECT_EQ(release.target_task_, c.result == 0 ? &kept : nullptr);
        release.target_task_ = nullptr;
    }
    for (int32_t pid : {kPid, kOtherPid}) ClientResourceManager::GetIns().ClearClientResource(pid);
    EXPECT_EQ(freed.frees, 0);
    EXPECT_EQ(same_id.frees, 0);
}

TEST(QvxReleaseTask, PoolHoldsAtMost4096) {
    std::vector<QVXBaseTask*> taken;
    for (size_t i = 0; i < kReleaseTaskPoolSize; ++i) {
        QVXBaseTask* t = QVXTaskFactory::GetIns().Create(kReleaseTaskTypeId);
        ASSERT_NE(t, nullptr) << i;
        taken.push_back(t);
    }
    EXPECT_EQ(QVXTaskFactory::GetIns().Create(kReleaseTaskTypeId), nullptr);
    QVXBaseTask* back = taken.back();
    taken.pop_back();
    EXPECT_EQ(back->Release(), 0);
    back->Free();
    EXPECT_EQ(QVXTaskFactory::GetIns().Create(kReleaseTaskTypeId), back);  // last put back, first taken
    taken.push_back(back);
    for (QVXBaseTask* t : taken) t->Free();
    // Every task is free now: one more put back is refused.
    back->Free();
    EXPECT_NE(QVXTaskFactory::GetIns().Create(kReleaseTaskTypeId), nullptr);
}

TEST(QvxRunningTaskResource, AClientHoldsNoMoreTasksThanItsBound) {
    RunningTaskResource resource(2);
    SegTask tasks[3];
    for (uint64_t id = 0; id < 3; ++id) tasks[id].task_id_ = id + 1;
    EXPECT_TRUE(resource.RegisterWithinBound(&tasks[0]));
    EXPECT_TRUE(resource.RegisterWithinBound(&tasks[1]));
    EXPECT_FALSE(resource.RegisterWithinBound(&tasks[2]));
    // One it holds already takes no more room.
    EXPECT_TRUE(resource.RegisterWithinBound(&tasks[1]));
    EXPECT_EQ(resource.UnRegister(&tasks[0]), &tasks[0]);
    EXPECT_TRUE(resource.RegisterWithinBound(&tasks[2]));
    resource.tasks_.clear();
}

// The service's record of a client refuses the task beyond its bound; the
// client's tasks go when it does, and the next client of that id starts
// with room for its own.
TEST(QvxRunningTaskResource, RegisteringBeyondTheClientsBoundFails) {
    constexpr int32_t kPid = 5152;
    std::vector<std::unique_ptr<SegTask>> held;
    for (uint64_t id = 1; id <= kMaxTasksHeldPerClient + 1; ++id) {
        held.push_back(std::make_unique<SegTask>());
        SegTask& task = *held.back();
        SegTask::Prepare(task);
        task.task_id_ = id;
        PutPid(task, kPid);
        task.CheckStatusAndUpdateSubmit();
        FniTask(&task);
    }
    for (size_t i = 0; i < kMaxTasksHeldPerClient; ++i) ASSERT_EQ(held[i]->Register(), 0) << i;
    EXPECT_EQ(held.back()->Register(), -1);
    ClientResourceManager::GetIns().ClearClientResource(kPid);
    for (size_t i = 0; i < kMaxTasksHeldPerClient; ++i) EXPECT_EQ(held[i]->frees, 1) << i;
    EXPECT_EQ(held.back()->frees, 0);
    EXPECT_EQ(held.back()->Register(), 0);
    ClientResourceManager::GetIns().ClearClientResource(kPid);
}

// A dead client's tasks: finished ones are released at once, a running one
// only after it has been cancelled and has stopped.
TEST(QvxRunningTaskResource, DeadClientReleasesEveryTaskAfterItStopped) {
    constexpr int32_t kPid = 5151;
    std::vector<std::unique_ptr<SegTask>> finished;
    for (uint64_t id = 1; id <= 3; ++id) {
        finished.push_back(std::make_unique<SegTask>());
        SegTask::Prepare(*finished.back());
        finished.back()->task_id_ = id;
        PutPid(*finished.back(), kPid);
        finished.back()->CheckStatusAndUpdateSubmit();
        FniTask(finished.back().get());
        ASSERT_EQ(finished.back()->Register(), 0);
    }
    SegTask running;
    SegTask::Prepare(running);
    Gate gate;
    std::atomic<int> started{0};
    TestOp op;
    op.Reset();
    op.gate = &gate;
    op.started = &started;
    running.segments = {{&op}};
    kxQVXTaskHandle handle = nullptr;
    QVXTask::StashOrSyncRun(&handle, &running, "Running");
    running.task_id_ = 99;
    PutPid(running, kPid);
    ASSERT_EQ(running.Register(), 0);
    kxQVXSchedParam p{};
    ASSERT_EQ(kxQVXSubmitTask(handle, &p), 0);
    ASSERT_TRUE(qvx_test::WaitFor([&] { return started.load() == 1; }));

    ClientResourceManager::GetIns().ClearClientResource(kPid);
    for (auto& t : finished) {
        EXPECT_EQ(t->status_, released);
        EXPECT_EQ(t->frees, 1);
    }
    EXPECT_EQ(op.cancel_inprocessing, 1);
    EXPECT_EQ(op.status_, QVXOp::done);  // finished before the task went back
    EXPECT_EQ(running.status_, released);
    EXPECT_EQ(running.frees, 1);
    Registry<QVXTask>::GetIns().Unregister(&running);
}

// An op that a cancel does not stop: the unit it runs on is stuck until
// its gate opens.
class StuckOp : public TestOp {
public:
    void CancelInprocessing() override { ++cancel_inprocessing; }
};

// A submitted task whose one op waits at its gate, recorded for pid.
struct RecordedRun {
    RecordedRun(int32_t pid, uint64_t id, TestOp& op) {
        Rebuilt(task, pid, id);
        op.Reset();
        op.gate = &gate;
        op.started = &started;
        task.segments = {{&op}};
        QVXTask::StashOrSyncRun(&handle, &task, "Recorded");
    }
    ~RecordedRun() { Registry<QVXTask>::GetIns().Unregister(&task); }
    bool Start() {
        kxQVXSchedParam p{};
        return task.Register() == 0 && kxQVXSubmitTask(handle, &p) == 0 &&
               qvx_test::WaitFor([&] { return started.load() == 1; });
    }

    SegTask task;
    Gate gate;
    std::atomic<int> started{0};
    kxQVXTaskHandle handle = nullptr;
};

// A task stuck in a unit no longer holds up the cleanup of its own client's
// other tasks or of another dead client: it is left to end on its own, and
// given back to its pool once it has.
TEST(QvxRunningTaskResource, StuckTaskOfADeadClientHoldsUpNoCleanup) {
    constexpr int32_t kStuckPid = 5252;
    constexpr int32_t kOtherPid = 5253;
    StuckOp stuck_op;
    RecordedRun stuck(kStuckPid, 101, stuck_op);
    TestOp other_op;
    RecordedRun other(kOtherPid, 102, other_op);
    ASSERT_TRUE(stuck.Start());
    ASSERT_TRUE(other.Start());

    auto start = std::chrono::steady_clock::now();
    ClientResourceManager::GetIns().ClearClientResource(kStuckPid);
    ClientResourceManager::GetIns().ClearClientResource(kOtherPid);
    // The bound is a second; the stuck op's own gate gives up after twenty.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(stuck_op.cancel_inprocessing, 1);
    EXPECT_EQ(stuck.task.frees, 0);
    EXPECT_EQ(other.task.status_, released);
    EXPECT_EQ(other.task.frees, 1);
    EXPECT_EQ(ReapLingeringTasks(), 1U);

    stuck.gate.Open();
    EXPECT_TRUE(qvx_test::WaitFor([] { return ReapLingeringTasks() == 0; }));
    EXPECT_EQ(stuck.task.status_, released);
    EXPECT_EQ(stuck.task.frees, 1);
}

// A client's release of its task that is stuck in a unit is answered
// within the bound, and holds the service's common worker no longer.
TEST(QvxReleaseTask, ReleaseOfAStuckTaskEndsWithinTheBound) {
    constexpr int32_t kPid = 5353;
    StuckOp op;
    RecordedRun stuck(kPid, 103, op);
    ASSERT_TRUE(stuck.Start());
    QVXReleaseTask release;
    release.task_id_ = 103;
    PutPid(release, kPid);
    ASSERT_EQ(release.Register(), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(release(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(stuck.task.frees, 0);
    stuck.gate.Open();
    EXPECT_TRUE(qvx_test::WaitFor([] { return ReapLingeringTasks() == 0; }));
    EXPECT_EQ(stuck.task.frees, 1);
    ClientResourceManager::GetIns().ClearClientResource(kPid);
}

class CountingResource : public BaseClientResource {
public:
    void Register(QVXBaseTask*) override {}
    QVXBaseTask* UnRegister(QVXBaseTask*) override { return nullptr; }
};

TEST(QvxClientResourceManager, CreatesPerClientAndTypeOnFirstUse) {
    ClientResourceManager& manager = ClientResourceManager::GetIns();
    int made = 0;
    manager.RegisterCreateFunc(kCodecContext, [&made] {
        ++made;
        return std::make_shared<CountingResource>();
    });
    manager.RegisterCreateFunc(kCodecContext, [] { return std::shared_ptr<BaseClientResource>(); });  // kept first
    manager.RegisterCreateFunc(static_cast<ResourceType>(4), [] { return std::shared_ptr<BaseClientResource>(); });
    auto a = manager.TryGetClientResource(1, kCodecContext);
    auto b = manager.TryGetClientResource(1, kCodecContext);
    auto c = manager.TryGetClientResource(2, kCodecContext);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(manager.TryGetClientResource(1, kResourceTypeMax), nullptr);
    EXPECT_NE(manager.TryGetClientResource(1, kRunningTask), nullptr);  // registered at load
    EXPECT_EQ(manager.ClearClientResource(1), 0);
    EXPECT_NE(manager.TryGetClientResource(1, kCodecContext), a);
    EXPECT_EQ(manager.ClearClientResource(12345), 0);
    manager.ClearClientResource(1);
    manager.ClearClientResource(2);
}

// The service names the watch of the client a request came under: a
// request of a watch whose entry was cleared (the client died after it was
// taken in) gets none made anew; a later process of the same pid (a later
// watch) gets an entry of its own, not the dead one's, once the dead one's
// is cleared; and a late cleanup of the earlier watch leaves it.
TEST(QvxClientResourceManager, EntriesFollowTheWatchOfTheirClient) {
    ClientResourceManager& manager = ClientResourceManager::GetIns();
    constexpr int kPid = 777;
    auto first = manager.TryGetClientResource(kPid, kRunningTask, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.TryGetClientResource(kPid, kRunningTask, 1), first);
    EXPECT_EQ(manager.TryGetClientResource(kPid, kRunningTask, 2), nullptr) << "the dead process's entry was handed on";
    EXPECT_EQ(manager.ClearClientResource(kPid, 1), 0);
    EXPECT_EQ(manager.TryGetClientResource(kPid, kRunningTask, 1), nullptr) << "an entry was made after the cleanup";
    EXPECT_EQ(manager.FindClientResource(kPid, kRunningTask), nullptr);
    auto later = manager.TryGetClientResource(kPid, kRunningTask, 2);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later, first);
    EXPECT_EQ(manager.TryGetClientResource(kPid, kRunningTask, 1), nullptr);
    EXPECT_EQ(manager.ClearClientResource(kPid, 1), 0);
    EXPECT_EQ(manager.FindClientResource(kPid, kRunningTask), later);
    EXPECT_EQ(manager.ClearClientResource(kPid, 2), 0);
    EXPECT_EQ(manager.FindClientResource(kPid, kRunningTask), nullptr);
}

class JobTask : public QVXSpecialTask {
public:
    int32_t operator()() override {
        ++runs;
        return result;
    }
    int32_t result = 0;
    int runs = 0;
};

TEST(QvxSpecialTask, PlainProcessRunsTheJobAtOnce) {
    JobTask job;
    job.result = -800002;
    EXPECT_EQ(job.Infer(), -800002);
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(job.status_, idle);
    EXPECT_EQ(job.timeout_ms_, 5000);
    EXPECT_EQ(job.Register(), 0);
    EXPECT_STREQ(job.GetType(), "QVXSpecialTask");
}

// The common-worker path of special tasks: with no "Common-Worker" thread
// the job runs in the posting thread, its code becomes the task's and the
// task is finished.
TEST(QvxSpecialTask, CommonWorkerStoresTheCodeAndFinishes) {
    for (int32_t result : {0, -800002}) {
        JobTask job;
        job.result = result;
        TaskSchedule::GetIns()->SubmitSpecialTask(&job);
        EXPECT_EQ(job.runs, 1);
        EXPECT_EQ(job.status_, done);
        EXPECT_EQ(job.Wait(0), result);
    }
}

TEST(QvxFactories, FirstRegistrationWinsAndIdSpacesAreSeparate) {
    SegTask a_task, b_task;
    QVXTaskFactory& tasks = QVXTaskFactory::GetIns();
    tasks.Register(7, [&] { return &a_task; }, "A");
    tasks.Register(7, [&] { return &b_task; }, "B");
    tasks.Register(7, [&] { return &b_task; }, "A");
    EXPECT_EQ(tasks.Create(7), &a_task);
    EXPECT_EQ(tasks.Create(123456), nullptr);
    TestOp op;
    QVXOpFactory& ops = QVXOpFactory::GetIns();
    ops.Register(kReleaseTaskTypeId, [&] { return &op; }, "QVXReleaseTask");
    EXPECT_EQ(ops.Create(kReleaseTaskTypeId), &op);
    EXPECT_EQ(ops.Create(9), nullptr);
    // The release task stays the task type 2.
    QVXBaseTask* release = tasks.Create(kReleaseTaskTypeId);
    ASSERT_NE(release, nullptr);
    EXPECT_STREQ(release->GetType(), "QVXReleaseTask");
    release->Free();
}

}  // namespace
