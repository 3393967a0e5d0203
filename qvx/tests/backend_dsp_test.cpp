// The DSP schedule: at most two ops in flight per core, the next started on
// completion, priority order within a core, core order between cores, the
// loads, failed starts, and its creation by the task scheduler.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "backend_test_ops.h"
#include "kx_qvx.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"

namespace {

using namespace backend_test;
using Item = OpInTask<CallBackTestOp>;

class Ops : public CaseOps<CallBackTestOp> {
public:
    explicit Ops(StartLog* log) : CaseOps(log, DSP) {}
    Item& Add(int32_t priority, int infer_rc = 0) { return AddOp(priority, 0, 0, infer_rc); }
    void CompleteStartedAndWait() {
        for (auto& item : All()) {
            if (log_->Has(&item->op) && !item->task.IsDone()) item->op.Complete();
        }
        ASSERT_TRUE(WaitAllDone());
    }
};

// The schedule is declared after the ops of a test, so its thread is gone
// before they are.
TEST(DspBackendSchedule, ThirdOpOfCoreWaitsUntilOneOfTwoFinishes) {
    StartLog log;
    Ops ops(&log);
    DspBackendSchedule schedule(2);
    Item& first = ops.Add(0);
    Item& second = ops.Add(0);
    Item& third = ops.Add(0);
    Item& other_core = ops.Add(0);
    for (Item* item : {&first, &second, &third}) ASSERT_EQ(schedule.Submit(&item->op, 0), 0);
    ASSERT_EQ(schedule.Submit(&other_core.op, 1), 0);
    // Core 0 is scanned first: when core 1's op starts, the third op of
    // core 0 was not startable.
    ASSERT_TRUE(log.WaitFor(&other_core.op));
    EXPECT_EQ(log.Started(), (std::vector<QVXOp*>{&first.op, &second.op, &other_core.op}));

    second.op.Complete();
    ASSERT_TRUE(log.WaitFor(&third.op));
    EXPECT_EQ(third.op.running_core_, 0);
    ops.CompleteStartedAndWait();
}

TEST(DspBackendSchedule, QueuedOpsOfCoreStartHighestPriorityFirst) {
    StartLog log;
    Ops ops(&log);
    DspBackendSchedule schedule(1);
    Item& busy_a = ops.Add(0);
    Item& busy_b = ops.Add(0);
    ASSERT_EQ(schedule.Submit(&busy_a.op, 0), 0);
    ASSERT_EQ(schedule.Submit(&busy_b.op, 0), 0);
    ASSERT_TRUE(log.WaitCount(2));
    Item& p5 = ops.Add(5);
    Item& p200 = ops.Add(200);
    Item& p100 = ops.Add(100);
    for (Item* item : {&p5, &p200, &p100}) ASSERT_EQ(schedule.Submit(&item->op, 0), 0);
    busy_a.op.Complete();
    ASSERT_TRUE(log.WaitCount(3));
    busy_b.op.Complete();
    ASSERT_TRUE(log.WaitCount(4));
    p200.op.Complete();
    ASSERT_TRUE(log.WaitCount(5));
    EXPECT_EQ(log.Started(), (std::vector<QVXOp*>{&busy_a.op, &busy_b.op, &p200.op, &p100.op, &p5.op}));
    ops.CompleteStartedAndWait();
}

TEST(DspBackendSchedule, LowerCoreStartsFirstWhateverThePriorities) {
    StartLog log;
    Ops ops(&log);
    DspBackendSchedule schedule(2);
    Gate gate;
    // The gate op holds the scheduler thread while both ops are queued.
    Item& gated = ops.Add(0);
    gated.op.gate_ = &gate;
    ASSERT_EQ(schedule.Submit(&gated.op, 1), 0);
    ASSERT_TRUE(gate.WaitWaiting(1));
    Item& urgent_core1 = ops.Add(250);
    Item& plain_core0 = ops.Add(1);
    ASSERT_EQ(schedule.Submit(&urgent_core1.op, 1), 0);
    ASSERT_EQ(schedule.Submit(&plain_core0.op, 0), 0);
    gate.Open();
    ASSERT_TRUE(log.WaitCount(3));
    EXPECT_EQ(log.Started(), (std::vector<QVXOp*>{&gated.op, &plain_core0.op, &urgent_core1.op}));
    ops.CompleteStartedAndWait();
}

TEST(DspBackendSchedule, LoadCountsQueuedAndInFlightOps) {
    StartLog log;
    Ops ops(&log);
    DspBackendSchedule schedule(2);
    std::vector<Item*> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(&ops.Add(0));
        ASSERT_EQ(schedule.Submit(&items.back()->op, 1), 0);
    }
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 300}));
    ASSERT_TRUE(log.WaitCount(2));
    items[0]->op.Complete();
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 200}));
    ASSERT_TRUE(log.WaitCount(3));
    ops.CompleteStartedAndWait();
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 0}));
}

TEST(DspBackendSchedule, FailedStartFinishesOpAndFreesItsSlot) {
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled task" : "running task");
        StartLog log;
        Ops ops(&log);
        DspBackendSchedule schedule(1);
        Item& busy = ops.Add(0);
        ASSERT_EQ(schedule.Submit(&busy.op, 0), 0);
        ASSERT_TRUE(log.WaitCount(1));
        Item& failing = ops.Add(0, KX_QVX_ERR_DSP_INVALID);
        failing.task.cancelled_ = cancelled;
        ASSERT_EQ(schedule.Submit(&failing.op, 0), 0);
        ASSERT_TRUE(failing.task.WaitDone());
        EXPECT_EQ(failing.task.DoneCode(), KX_QVX_ERR_DSP_INVALID);
        EXPECT_EQ(failing.op.error_code_, KX_QVX_ERR_DSP_INVALID);
        EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{100}));
        // An answer after the failure (a call its run had sent) does not
        // end the op again, nor free a second place on the core.
        failing.op.Complete();
        EXPECT_EQ(failing.task.DoneCount(), 1);
        EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{100}));
        // With the failed op's slot back, the core takes a second op again.
        Item& next = ops.Add(0);
        ASSERT_EQ(schedule.Submit(&next.op, 0), 0);
        ASSERT_TRUE(log.WaitFor(&next.op));
        ops.CompleteStartedAndWait();
    }
}

TEST(DspBackendSchedule, QueuedOpsAreDroppedWhenScheduleGoes) {
    StartLog log;
    Ops ops(&log);
    Item& a = ops.Add(0);
    Item& b = ops.Add(0);
    Item& queued = ops.Add(0);
    {
        DspBackendSchedule schedule(1);
        for (Item* item : {&a, &b, &queued}) ASSERT_EQ(schedule.Submit(&item->op, 0), 0);
        ASSERT_TRUE(log.WaitCount(2));
    }
    EXPECT_FALSE(log.Has(&queued.op));
    EXPECT_EQ(queued.op.status_.load(), QVXOp::idle);
}

TEST(DspBackendSchedule, RefusesCoreOutsideSchedule) {
    StartLog log;
    Item item(0, 0, 0, 1, &log, DSP);
    DspBackendSchedule schedule(2);
    EXPECT_EQ(schedule.Submit(&item.op, 2), KX_QVX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(schedule.Submit(&item.op, -1), KX_QVX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(schedule.GetCoreLoad(), (std::vector<uint64_t>{0, 0}));
}

// With DSP cores enabled the task scheduler creates the schedule itself and
// dispatches DSP ops to it on the scheduler thread "dsp-scheduler".
TEST(DspBackendSchedule, IsCreatedWithTheTaskScheduler) {
    Configuration::GetInstance().SetDeviceCoreNum(DSP, 2);
    TaskSchedule* scheduler = TaskSchedule::GetIns();
    auto* schedule = dynamic_cast<DspBackendSchedule*>(scheduler->GetBackendSchedule(DSP));
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->core_num_, 2u);
    EXPECT_EQ(scheduler->CreateBackendSchedule(DSP), -1);

    StartLog log;
    TestTask task(3, 0, KX_QVX_DSP_CORE_1, 1);
    CallBackTestOp op(&log, DSP);
    task.segments_ = {{&op}};
    scheduler->SubmitTask(&task);
    ASSERT_TRUE(log.WaitFor(&op));
    EXPECT_EQ(op.running_core_, 1);
    EXPECT_EQ(log.ThreadOf(&op), "dsp-scheduler");
    op.Complete();
    ASSERT_TRUE(task.WaitDone());
    EXPECT_EQ(task.DoneCode(), 0);
}

}  // namespace
