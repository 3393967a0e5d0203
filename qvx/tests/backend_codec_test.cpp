// The codec schedule: two started ops per core, waits collected per core in
// start order, priority order within a core, loads, failed starts and waits,
// its threads, and its creation by the task scheduler for VPU and JPU.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "backend_test_ops.h"
#include "kx_qvx.h"
#include "qvx/schedule/codec_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"

namespace {

using namespace backend_test;
using Item = OpInTask<WaitTestOp>;

// Makes JPU wait ops for one case and lets them all finish at its end. A wait op stays in its wait
// until the case releases it, so a case decides when a place on a core comes free.
class Ops : public CaseOps<WaitTestOp> {
public:
    explicit Ops(StartLog* log) : CaseOps(log, JPU) {}
    // Custom id and core mask stay 0, so the ops of a case differ only in priority and in their
    // order. infer_rc is what the op's start gives, wait_rc what its wait gives.
    Item& Add(int32_t priority, int infer_rc = 0, int wait_rc = 0) { return AddOp(priority, 0, 0, infer_rc, wait_rc); }
    // Releases all before waiting for any, since a waiter held by one op does not reach those
    // started behind it. Ops that a case has already released are released once more here. The
    // ASSERT leaves only this helper, so a failure is recorded but the calling test goes on.
    void ReleaseAllAndWait() {
        for (auto& item : All()) item->op.ReleaseWait();
        ASSERT_TRUE(WaitAllDone());
    }
};

// The schedule is declared after the ops of a test, so its threads are gone
// before they are.
TEST(CodecBackendSchedule, ThirdOpOfCoreStartsWhenFirstFinishes) {
    StartLog log;
    Ops ops(&log);
    CodecBackendSchedule schedule(2);
    Item& first = ops.Add(0);
    Item& second = ops.Add(0);
    Item& third = ops.Add(0);
    Item& other_core = ops.Add(0);
    for (Item* item : {&first, &second, &third}) ASSERT_EQ(schedule.Submit(&item->op, 0), 0);
    ASSERT_EQ(schedule.Submit(&other_core.op, 1), 0);
    // Core 0 is served first: when core 1's op starts, core 0 had no room.
    ASSERT_TRUE(log.WaitFor(&other_core.op));
    EXPECT_EQ(log.Started(), (std::vector<QVXOp*>{&first.op, &second.op, &other_core.op}));

    // The waiter has to be inside the first op's wait before the release. The third op can then
    // start only through the place that this wait gives back.
    ASSERT_TRUE(first.op.WaitWaiting());
    first.op.ReleaseWait();
    ASSERT_TRUE(first.task.WaitDone());
    ASSERT_TRUE(log.WaitFor(&third.op));
    EXPECT_EQ(third.op.running_core_, 0);
    ops.ReleaseAllAndWait();
}

TEST(CodecBackendSchedule, OpsOfCoreFinishInStartOrder) {
    StartLog log;
    Ops ops(&log);
    CodecBackendSchedule schedule(1);
    Item& first = ops.Add(0);
    Item& second = ops.Add(0);
    ASSERT_EQ(schedule.Submit(&first.op, 0), 0);
    ASSERT_EQ(schedule.Submit(&second.op, 0), 0);
    ASSERT_TRUE(log.WaitCount(2));
    ASSERT_TRUE(first.op.WaitWaiting());
    // The second output is ready first, but the waiter collects in order.
    second.op.ReleaseWait();
    // Both checks hold without a race: the core's one waiter is still held by the first op, so it
    // cannot have reached the second, released or not.
    EXPECT_FALSE(second.op.IsWaiting());
    EXPECT_FALSE(second.task.IsDone());
    first.op.ReleaseWait();
    ASSERT_TRUE(first.task.WaitDone());
    ASSERT_TRUE(second.task.WaitDone());
    EXPECT_EQ(first.task.DoneCode(), 0);
    EXPECT_EQ(second.task.DoneCode(), 0);
}

TEST(CodecBackendSchedule, QueuedOpsOfCoreStartHighestPriorityFirst) {
    StartLog log;
    Ops ops(&log);
    CodecBackendSchedule schedule(1);
    Item& busy_a = ops.Add(0);
    Item& busy_b = ops.Add(0);
    ASSERT_EQ(schedule.Submit(&busy_a.op, 0), 0);
    ASSERT_EQ(schedule.Submit(&busy_b.op, 0), 0);
    ASSERT_TRUE(log.WaitCount(2));
    // Both places of the core are taken, so these three stay queued however the threads run, and
    // their submission order of 5, 200, 100 must not show in the starts.
    Item& p5 = ops.Add(5);
    Item& p200 = ops.Add(200);
    Item& p100 = ops.Add(100);
    for (Item* item : {&p5, &p200, &p100}) ASSERT_EQ(schedule.Submit(&item->op, 0), 0);
    // Each finish frees one place, so the starts go from 2 to 3 (p200), 4 (p100) and 5 (p5). The
    // releases follow start order, as the waiter would not reach a later op first.
    size_t expected = 2;
    for (Item* item : {&busy_a, &busy_b, &p200}) {
        item->op.ReleaseWait();
        ASSERT_TRUE(item->task.WaitDone());
        ASSERT_TRUE(log.WaitCount(++expected));
    }
    EXPECT_EQ(log.Started(), (std::vector<QVXOp*>{&busy_a.op, &busy_b.op, &p200.op, &p100.op, &p5.op}));
    ops.ReleaseAllAndWait();
}

TEST(CodecBackendSchedule, LoadIsCostOfUnfinishedOps) {
    StartLog log;
    Ops ops(&log);
    CodecBackendSchedule schedule(2);
    std::vector<Item*> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(&ops.Add(0));
        ASSERT_EQ(schedule.Submit(&items.back()->op, 1), 0);
    }
    // Each op costs 100 here, and the third counts although it is only queued behind the two
    // started ones: 3 x 100 on core 1.
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 300}));
    ASSERT_TRUE(log.WaitCount(2));
    items[0]->op.ReleaseWait();
    ASSERT_TRUE(items[0]->task.WaitDone());
    // Read right after the task is done, so the cost has to be taken off no later than the task is
    // told of its end.
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 200}));
    EXPECT_EQ(schedule.DebugInfo(), "");
    ops.ReleaseAllAndWait();
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 0}));
}

TEST(CodecBackendSchedule, FailuresFinishOpWithCodeAndFreeItsSlot) {
    struct Case {
        const char* what;
        int infer_rc;
        int wait_rc;
        bool cancelled;
    } cases[] = {
        {"start fails", KX_QVX_ERR_CODEC_NOT_ALLOWED, 0, false},
        {"start fails on a cancelled task", KX_QVX_ERR_CODEC_NOT_ALLOWED, 0, true},
        {"wait fails", 0, KX_QVX_ERR_CODEC_NOT_ALLOWED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartLog log;
        Ops ops(&log);
        CodecBackendSchedule schedule(1);
        Item& busy = ops.Add(0);
        ASSERT_EQ(schedule.Submit(&busy.op, 0), 0);
        ASSERT_TRUE(log.WaitCount(1));
        Item& failing = ops.Add(0, c.infer_rc, c.wait_rc);
        // Cancelling must not replace the start's own code: the op and its task are expected to
        // end with the same error as in the first row.
        failing.task.cancelled_ = c.cancelled;
        ASSERT_EQ(schedule.Submit(&failing.op, 0), 0);
        if (c.wait_rc != 0) {
            // The waiter reaches it after the busy op.
            busy.op.ReleaseWait();
            failing.op.ReleaseWait();
        }
        ASSERT_TRUE(failing.task.WaitDone());
        EXPECT_EQ(failing.task.DoneCode(), KX_QVX_ERR_CODEC_NOT_ALLOWED);
        EXPECT_EQ(failing.op.error_code_, KX_QVX_ERR_CODEC_NOT_ALLOWED);
        // A failed start never gets to the waiter, and only the busy op's 100 is left on the core.
        // In the wait case the busy op has been released too, so its load is not checked.
        if (c.wait_rc == 0) {
            EXPECT_FALSE(failing.op.IsWaiting());
            EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{100}));
        }
        // After a failed start the busy op still holds one of the core's two places, so this op
        // starts only if the failed one gave its place back.
        Item& next = ops.Add(0);
        ASSERT_EQ(schedule.Submit(&next.op, 0), 0);
        ASSERT_TRUE(log.WaitFor(&next.op));
        ops.ReleaseAllAndWait();
    }
}

TEST(CodecBackendSchedule, OneCoreHasDispatcherAndOneWaiter) {
    StartLog log;
    Ops ops(&log);
    CodecBackendSchedule schedule(1);
    ASSERT_EQ(schedule.waiter_queues_.size(), 1u);
    ASSERT_NE(schedule.schedule_thread_, nullptr);
    EXPECT_EQ(schedule.schedule_thread_->name_, "Codec-Scheduler");
    Item& item = ops.Add(0);
    ASSERT_EQ(schedule.Submit(&item.op, 0), 0);
    // The wait's thread is known only once the wait has begun. Starts and waits run on different
    // threads, so an op in its wait does not stop the next start.
    ASSERT_TRUE(item.op.WaitWaiting());
    EXPECT_EQ(log.ThreadOf(&item.op), "Codec-Scheduler");
    EXPECT_EQ(item.op.WaitThread(), "Codec-Waiter0");
    ops.ReleaseAllAndWait();
}

TEST(CodecBackendSchedule, RefusesNonWaitOpAndCoreOutsideSchedule) {
    StartLog log;
    OpInTask<CallBackTestOp> plain(0, 0, 0, 1, &log, JPU);
    Item item(0, 0, 0, 1, &log, JPU);
    CodecBackendSchedule schedule(2);
    // The core is valid here, so it is the op's kind that is refused: a callback op has no wait
    // for the waiter to collect.
    EXPECT_EQ(schedule.Submit(&plain.op, 0), KX_QVX_ERR_INVALID_ARGUMENT);
    // Cores run from 0 to 1, so 2 is the first one outside. Neither refusal may leave a cost
    // behind in the loads.
    EXPECT_EQ(schedule.Submit(&item.op, 2), KX_QVX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 0}));
}

// With codec cores enabled the task scheduler creates one codec schedule
// for each of VPU and JPU and runs their ops there.
TEST(CodecBackendSchedule, IsCreatedWithTheTaskSchedulerForVpuAndJpu) {
    Configuration& config = Configuration::GetInstance();
    // The core numbers have to be set before the task scheduler is first asked for: both schedules
    // are expected right after GetIns, with no call to create them.
    config.SetDeviceCoreNum(VPU, 1);
    config.SetDeviceCoreNum(JPU, 2);
    TaskSchedule* scheduler = TaskSchedule::GetIns();
    auto* vpu = dynamic_cast<CodecBackendSchedule*>(scheduler->GetBackendSchedule(VPU));
    auto* jpu = dynamic_cast<CodecBackendSchedule*>(scheduler->GetBackendSchedule(JPU));
    ASSERT_NE(vpu, nullptr);
    ASSERT_NE(jpu, nullptr);
    EXPECT_NE(static_cast<void*>(vpu), static_cast<void*>(jpu));
    EXPECT_EQ(vpu->core_num_, 1u);
    EXPECT_EQ(jpu->core_num_, 2u);

    StartLog log;
    // The mask names JPU core 1, which is why the op runs on core 1 and its cost of 100 shows in
    // the second load.
    TestTask task(0, 0, KX_QVX_JPU_CORE_1, 1);
    WaitTestOp op(&log, JPU);
    task.segments_ = {{&op}};
    scheduler->SubmitTask(&task);
    ASSERT_TRUE(op.WaitWaiting());
    EXPECT_EQ(op.running_core_, 1);
    EXPECT_EQ(jpu->GetCoreLoad(), (std::vector<uint64_t>{0, 100}));
    op.ReleaseWait();
    // The schedule lives on in the task scheduler while the log, task and op are locals, so the
    // task has to be done before the test returns.
    ASSERT_TRUE(task.WaitDone());
    EXPECT_EQ(task.DoneCode(), 0);
    EXPECT_EQ(jpu->GetCoreLoad(), (std::vector<uint64_t>{0, 0}));
}

}  // namespace
