// The load-balancing NMU schedule: in-flight limits graded by priority,
// own ops against common ops, load order, multi-core counting, failures.
// Each case runs in a process of its own, so the NMU schedule is created
// once per case through the scheduler, as an outside caller creates it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "backend_test_ops.h"
#include "kx_qvx.h"
#include "qvx/schedule/nmu_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"

namespace {

using namespace backend_test;
using Item = OpInTask<CallBackTestOp>;

// Sets the core number before creating, as the schedule is sized from it. The cast gives null if
// the NMU got another kind of schedule, so callers assert on the result. EXPECT is used because a
// gtest ASSERT cannot stand in a function that returns a value.
NmuBackendScheduleWithLoadBalance* CreateNmuSchedule(uint32_t cores) {
    Configuration::GetInstance().SetDeviceCoreNum(NMU, cores);
    TaskSchedule* scheduler = TaskSchedule::GetIns();
    EXPECT_EQ(scheduler->CreateBackendSchedule(NMU), 0);
    return dynamic_cast<NmuBackendScheduleWithLoadBalance*>(scheduler->GetBackendSchedule(NMU));
}

class Ops : public CaseOps<CallBackTestOp> {
public:
    explicit Ops(StartLog* log) : CaseOps(log, NMU) {}
    // The mask decides where an op may run, not the core handed to Submit: the cases pass 0
    // throughout, and an op masked to core 1 still runs on core 1. A mask of 0 makes a common op
    // that any core may take. Among equal priorities a higher custom id ranks later, which the
    // fence ops use.
    Item& Add(int32_t priority, uint64_t mask, int64_t custom_id = 0) { return AddOp(priority, custom_id, mask); }
};

TEST(NmuBackendSchedule, PriorityLevelOfOpPriority) {
    // Level 0 is the most urgent. Only 255 and 254 have levels of their own; 253 down to 0 share
    // level 2, so 200 and 10 have the same in-flight limit and differ only in their order.
    struct Case {
        int32_t priority;
        int8_t level;
    } cases[] = {{255, 0}, {254, 1}, {253, 2}, {128, 2}, {0, 2}};
    for (const Case& c : cases) EXPECT_EQ(NmuPriorLevel(c.priority), c.level) << c.priority;
}

TEST(NmuBackendSchedule, FinishMessagesComeOutBeforeSubmitsAndSubmitsByOpOrder) {
    StartLog log;
    Item low(10, 0, 0, 1, &log, NMU);
    Item high(200, 0, 0, 2, &log, NMU);
    MsgPriorQueue<NMUMessage, NmuMsgPriorCmp> queue;
    NMUMessage submit_low;
    submit_low.op = &low.op;
    NMUMessage submit_high;
    submit_high.op = &high.op;
    // Names no op, so the message type has to settle the order before any ops are compared. Taking
    // finishes first means that freed slots are counted before new ops are placed.
    NMUMessage finish;
    finish.type = NMUMessage::OpFinish;
    queue.push(submit_low);
    queue.push(finish);
    queue.push(submit_high);
    ASSERT_EQ(queue.top().type, NMUMessage::OpFinish);
    queue.pop();
    // Priority 200 comes before 10 although it was pushed last.
    ASSERT_EQ(queue.top().op, &high.op);
    queue.pop();
    EXPECT_EQ(queue.top().op, &low.op);
}

// Core 0 holds the in-flight ops; a fence op on core 1, ranked after the
// new op, proves that the new op's submission has been handled.
TEST(NmuBackendSchedule, InFlightLimitIsGradedByPriority) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(2);
    ASSERT_NE(schedule, nullptr);
    ASSERT_EQ(schedule->max_dispatch_cnt_, 3);
    // An op starts while fewer than three ops of its own level or a more urgent one are in flight
    // on the core. A new 254 against {255, 255, 0} counts two, as the 0 is less urgent, and
    // starts; against {255, 254, 254} it counts three and waits. A new 0 counts all of them.
    struct Case {
        std::vector<int32_t> in_flight;
        int32_t new_priority;
        bool starts_at_once;
    } cases[] = {
        {{0, 0}, 0, true},          {{0, 0, 0}, 0, false},        {{0, 0, 0}, 254, true},
        {{0, 0, 0}, 255, true},     {{254, 254, 254}, 254, false}, {{254, 254, 254}, 255, true},
        {{255, 255, 255}, 255, false}, {{255, 255, 0}, 254, true},   {{255, 254, 254}, 254, false},
        {{255, 254, 0}, 0, false},  {{253, 10}, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "new priority " << c.new_priority << ", " << c.in_flight.size()
                                        << " in flight");
        StartLog log;
        Ops ops(&log);
        std::vector<Item*> running;
        for (int32_t priority : c.in_flight) {
            Item& item = ops.Add(priority, KX_QVX_NMU_CORE_0);
            ASSERT_EQ(schedule->Submit(&item.op, 0), 0);
            // Waiting for each start puts the whole row in flight before the new op comes. Rows
            // list the more urgent ops first, so each finds room: the 0 of {255, 254, 0} counts
            // only two before it.
            ASSERT_TRUE(log.WaitFor(&item.op));
            running.push_back(&item);
        }
        Item& fresh = ops.Add(c.new_priority, KX_QVX_NMU_CORE_0, 0);
        Item& fence = ops.Add(0, KX_QVX_NMU_CORE_1, 1000);
        ASSERT_EQ(schedule->Submit(&fresh.op, 0), 0);
        ASSERT_EQ(schedule->Submit(&fence.op, 0), 0);
        ASSERT_TRUE(log.WaitFor(&fence.op));
        // Reads the core and not the log: the scheduler sets the core when it hands the op out,
        // while the log entry comes from core 0's worker, which may still lag behind the fence on
        // core 1.
        EXPECT_EQ(fresh.op.running_core_ == 0, c.starts_at_once);
        fence.op.Complete();
        // Empties core 0, so a held op starts now and the next row, which uses the same schedule,
        // begins with no ops in flight.
        for (Item* item : running) item->op.Complete();
        ASSERT_TRUE(log.WaitFor(&fresh.op));
        fresh.op.Complete();
        for (auto& item : ops.All()) {
            ASSERT_TRUE(item->task.WaitDone());
            EXPECT_EQ(item->task.DoneCode(), 0);
        }
    }
}

TEST(NmuBackendSchedule, UrgentOpOvertakesAndOrdinaryOpWaitsForTwoFinishes) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(2);
    ASSERT_NE(schedule, nullptr);
    StartLog log;
    Ops ops(&log);
    std::vector<Item*> running;
    for (int i = 0; i < 3; ++i) {
        Item& item = ops.Add(0, KX_QVX_NMU_CORE_0);
        ASSERT_EQ(schedule->Submit(&item.op, 0), 0);
        running.push_back(&item);
    }
    ASSERT_TRUE(log.WaitCount(3));
    Item& ordinary = ops.Add(0, KX_QVX_NMU_CORE_0);
    Item& urgent = ops.Add(255, KX_QVX_NMU_CORE_0);
    ASSERT_EQ(schedule->Submit(&ordinary.op, 0), 0);
    ASSERT_EQ(schedule->Submit(&urgent.op, 0), 0);
    ASSERT_TRUE(log.WaitFor(&urgent.op));
    // The urgent op counts none of the three level 2 ops and goes in as the fourth, ahead of the
    // ordinary op that was submitted before it.
    EXPECT_EQ(ordinary.op.running_core_, -1);

    // Four in flight: after one finish three still count against level 2.
    running[0]->op.Complete();
    // Finish messages are handled before submits, so once this fence runs the finish above has
    // been counted, and the ordinary op had its chance to start and did not get it.
    Item& fence = ops.Add(0, KX_QVX_NMU_CORE_1);
    ASSERT_EQ(schedule->Submit(&fence.op, 0), 0);
    ASSERT_TRUE(log.WaitFor(&fence.op));
    EXPECT_EQ(ordinary.op.running_core_, -1);

    // Leaves running[2] and the urgent op in flight. Two is below the limit of three, so the
    // ordinary op starts.
    running[1]->op.Complete();
    ASSERT_TRUE(log.WaitFor(&ordinary.op));
    EXPECT_EQ(ordinary.op.running_core_, 0);
    for (Item* item : {running[2], &ordinary, &urgent, &fence}) item->op.Complete();
    ASSERT_TRUE(ops.WaitAllDone());
}

TEST(NmuBackendSchedule, PendingOpsStartInPriorityOrderAsSlotsFree) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(1);
    ASSERT_NE(schedule, nullptr);
    StartLog log;
    Ops ops(&log);
    std::vector<Item*> blockers;
    for (int i = 0; i < 3; ++i) {
        blockers.push_back(&ops.Add(100, KX_QVX_NMU_CORE_0));
        ASSERT_EQ(schedule->Submit(&blockers.back()->op, 0), 0);
    }
    ASSERT_TRUE(log.WaitCount(3));
    // All six ops are of level 2, so even p200 cannot overtake the blockers of 100; priority only
    // orders the ones that are pending.
    Item& p5 = ops.Add(5, KX_QVX_NMU_CORE_0);
    Item& p200 = ops.Add(200, KX_QVX_NMU_CORE_0);
    Item& p100 = ops.Add(100, KX_QVX_NMU_CORE_0);
    for (Item* item : {&p5, &p200, &p100}) ASSERT_EQ(schedule->Submit(&item->op, 0), 0);
    size_t expected = 3;
    for (Item* item : blockers) {
        item->op.Complete();
        // One finish lets exactly one pending op in, so the starts go to 4, 5 and 6. Waiting for
        // each before the next finish keeps the log in the order the ops were picked.
        ASSERT_TRUE(log.WaitCount(++expected));
    }
    std::vector<QVXOp*> started = log.Started();
    ASSERT_EQ(started.size(), 6u);
    EXPECT_EQ(started[3], &p200.op);
    EXPECT_EQ(started[4], &p100.op);
    EXPECT_EQ(started[5], &p5.op);
    for (Item* item : {&p5, &p200, &p100}) item->op.Complete();
    ASSERT_TRUE(ops.WaitAllDone());
}

TEST(NmuBackendSchedule, OwnOpOfCoreGoesBeforeEquivalentCommonOp) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(3);
    ASSERT_NE(schedule, nullptr);
    StartLog log;
    Ops ops(&log);
    std::vector<Item*> core1;
    // Three ops each fill cores 0 and 1 to their limit. Core 2 stays free for the fence, and core
    // 0 stays full to the end of the checks, so the common op can only go to core 1.
    for (uint64_t mask : {KX_QVX_NMU_CORE_0, KX_QVX_NMU_CORE_0, KX_QVX_NMU_CORE_0, KX_QVX_NMU_CORE_1,
                          KX_QVX_NMU_CORE_1, KX_QVX_NMU_CORE_1}) {
        Item& item = ops.Add(0, mask);
        ASSERT_EQ(schedule->Submit(&item.op, 0), 0);
        if (mask == KX_QVX_NMU_CORE_1) core1.push_back(&item);
    }
    ASSERT_TRUE(log.WaitCount(6));
    // Same priority, custom id and submit time: neither comes after the other.
    Item own(0, 0, KX_QVX_NMU_CORE_1, 500, &log, NMU);
    // Built directly, as Add has no parameter for the submit time, which must equal that of the
    // own op. These two are therefore outside ops and are completed and waited for separately
    // below.
    Item common(0, 0, KX_QVX_NMU_CORE_0 | KX_QVX_NMU_CORE_1, 500, &log, NMU);
    Item& fence = ops.Add(0, KX_QVX_NMU_CORE_2, 1000);
    ASSERT_EQ(schedule->Submit(&common.op, 0), 0);
    ASSERT_EQ(schedule->Submit(&own.op, 0), 0);
    ASSERT_EQ(schedule->Submit(&fence.op, 0), 0);
    // Both are pending before a slot of core 1 frees.
    ASSERT_TRUE(log.WaitFor(&fence.op));
    core1[0]->op.Complete();
    // The eight are the six fillers, the fence and one op for the freed slot. Index 7 is that last
    // one, and it is the own op although the common one was submitted first.
    ASSERT_TRUE(log.WaitCount(8));
    EXPECT_EQ(log.Started()[7], &own.op);
    EXPECT_EQ(common.op.running_core_, -1);

    core1[1]->op.Complete();
    ASSERT_TRUE(log.WaitFor(&common.op));
    EXPECT_EQ(common.op.running_core_, 1);
    for (auto& item : ops.All()) {
        if (!item->task.IsDone()) item->op.Complete();
    }
    own.op.Complete();
    common.op.Complete();
    ASSERT_TRUE(ops.WaitAllDone());
    ASSERT_TRUE(own.task.WaitDone());
    ASSERT_TRUE(common.task.WaitDone());
}

TEST(NmuBackendSchedule, CommonOpGoesToLeastLoadedCore) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(2);
    ASSERT_NE(schedule, nullptr);
    // Atomic because the load function is called from the schedule's side while the test sets the
    // values and reads the count.
    std::atomic<uint64_t> loads[2];
    std::atomic<int> calls{0};
    schedule->core_load_fun_ = [&](uint32_t core) {
        ++calls;
        return loads[core].load();
    };
    // The lower load wins and a tie goes to the lower core, as 300 against 300 shows. A mask with
    // KX_QVX_NMU_CORE_ANY leaves the op common even if it also names a core: in the last row core
    // 0 is taken with 100 against 200, though only core 1 is named.
    struct Case {
        uint64_t load0;
        uint64_t load1;
        uint64_t task_mask;
        int32_t core;
    } cases[] = {
        {500, 200, 0, 1},
        {200, 500, 0, 0},
        {300, 300, 0, 0},
        {500, 200, KX_QVX_NMU_CORE_ANY, 1},
        {500, 200, KX_QVX_NMU_CORE_0 | KX_QVX_NMU_CORE_1, 1},
        {100, 200, KX_QVX_NMU_CORE_1 | KX_QVX_NMU_CORE_ANY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.load0 << " " << c.load1 << " mask " << c.task_mask);
        loads[0] = c.load0;
        loads[1] = c.load1;
        calls = 0;
        StartLog log;
        Item item(0, 0, c.task_mask, 1, &log, NMU);
        ASSERT_EQ(schedule->Submit(&item.op, 0), 0);
        ASSERT_TRUE(log.WaitFor(&item.op));
        EXPECT_EQ(item.op.running_core_, c.core);
        EXPECT_EQ(log.ThreadOf(&item.op), "NMU-Worker" + std::to_string(c.core));
        // Each of the two cores is asked once for the one op placed.
        EXPECT_EQ(calls.load(), 2);
        item.op.Complete();
        ASSERT_TRUE(item.task.WaitDone());
    }
    // The function refers to locals of this test and the schedule outlives them, so it is taken
    // out before they go.
    schedule->core_load_fun_ = nullptr;
}

TEST(NmuBackendSchedule, WithoutLoadFunctionCommonOpsGoInIndexOrder) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(2);
    ASSERT_NE(schedule, nullptr);
    StartLog log;
    Ops ops(&log);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(schedule->Submit(&ops.Add(0, 0).op, 0), 0);
    ASSERT_TRUE(log.WaitCount(4));
    // Counts the ops on core 0 without asking which they are: of four common ops three go there
    // and the fourth to core 1.
    int on_core0 = 0;
    for (auto& item : ops.All()) on_core0 += item->op.running_core_ == 0 ? 1 : 0;
    // Core 0 takes common ops up to its limit before core 1 gets any.
    EXPECT_EQ(on_core0, 3);
    for (auto& item : ops.All()) item->op.Complete();
    ASSERT_TRUE(ops.WaitAllDone());
}

TEST(NmuBackendSchedule, OneCoreRunsOpsOnSchedulerThreadWithoutAskingLoads) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(1);
    ASSERT_NE(schedule, nullptr);
    std::atomic<int> calls{0};
    schedule->core_load_fun_ = [&](uint32_t) {
        ++calls;
        return uint64_t{0};
    };
    StartLog log;
    Item item(0, 0, 0, 1, &log, NMU);
    ASSERT_EQ(schedule->Submit(&item.op, 0), 0);
    ASSERT_TRUE(log.WaitFor(&item.op));
    // With a single core there is nothing to choose, so the load function is not asked although it
    // is set, and the op runs on the scheduler's own thread instead of a worker's.
    EXPECT_EQ(log.ThreadOf(&item.op), "NMU-LB-Schedule");
    EXPECT_EQ(item.op.running_core_, 0);
    EXPECT_EQ(calls.load(), 0);
    item.op.Complete();
    ASSERT_TRUE(item.task.WaitDone());
    EXPECT_EQ(item.task.DoneCode(), 0);
    schedule->core_load_fun_ = nullptr;
}

TEST(NmuBackendSchedule, MultiCoreOpCountsOnEachOfItsCores) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(4);
    ASSERT_NE(schedule, nullptr);
    StartLog log;
    Ops ops(&log);
    Item& multi = ops.Add(0, 0xF);
    multi.task.multi_core_ = true;
    // The task allows cores 0 to 3 and the op wants two, so it gets the lowest two, mask 0x3. For
    // a multi-core op running_core_ holds that mask and not an index, and the op is run by the
    // worker of its first core.
    multi.op.core_num_ = 2;
    ASSERT_EQ(schedule->Submit(&multi.op, 0), 0);
    ASSERT_TRUE(log.WaitFor(&multi.op));
    EXPECT_EQ(multi.op.core_mask_, 0x3u);
    EXPECT_EQ(multi.op.running_core_, 0x3);
    EXPECT_EQ(log.ThreadOf(&multi.op), "NMU-Worker0");

    // Core 1 counts the multi-core op: two more of its own fill it.
    Item& a = ops.Add(0, KX_QVX_NMU_CORE_1);
    Item& b = ops.Add(0, KX_QVX_NMU_CORE_1);
    Item& c = ops.Add(0, KX_QVX_NMU_CORE_1);
    Item& fence = ops.Add(0, KX_QVX_NMU_CORE_2, 1000);
    for (Item* item : {&a, &b, &c, &fence}) ASSERT_EQ(schedule->Submit(&item->op, 0), 0);
    ASSERT_TRUE(log.WaitFor(&fence.op));
    // Either sign will do: the op may have been given its core before the worker has logged its
    // start. With the multi-core op, a and b make three on core 1, so c has to stay without a
    // core.
    EXPECT_TRUE(log.Has(&a.op) || a.op.running_core_ == 1);
    EXPECT_TRUE(log.Has(&b.op) || b.op.running_core_ == 1);
    EXPECT_EQ(c.op.running_core_, -1);

    // Its finish gives the count back on both cores.
    multi.op.Complete();
    // Core 1 goes from three to two in flight, which lets c in.
    ASSERT_TRUE(log.WaitFor(&c.op));
    EXPECT_EQ(c.op.running_core_, 1);
    for (Item* item : {&a, &b, &c, &fence}) item->op.Complete();
    ASSERT_TRUE(ops.WaitAllDone());
}

TEST(NmuBackendSchedule, OpsThatNoCoreCanTakeAreRefusedAtSubmit) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(2);
    ASSERT_NE(schedule, nullptr);
    // An op that no core can ever take would stay pending for good, so it has to be refused at
    // once. KX_QVX_NMU_CORE_ANY opens every core to a single-core op but does not count as naming
    // cores for a multi-core one. With two cores enabled, a mask of core 3 alone leaves nothing.
    struct Case {
        const char* what;
        bool multi_core;
        uint64_t core_num;
        uint64_t task_mask;
    } cases[] = {
        {"multi-core op on more cores than its task allows", true, 3, KX_QVX_NMU_CORE_0 | KX_QVX_NMU_CORE_1},
        {"multi-core op whose task names no core", true, 2, KX_QVX_NMU_CORE_ANY},
        {"single-core op whose task names a disabled core", false, 1, KX_QVX_NMU_CORE_3},
        {"single-core op whose task names only DSP cores", false, 1, KX_QVX_DSP_CORE_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartLog log;
        Item item(0, 0, c.task_mask, 1, &log, NMU);
        item.task.multi_core_ = c.multi_core;
        item.op.core_num_ = c.core_num;
        EXPECT_EQ(schedule->Submit(&item.op, 0), KX_QVX_ERR_INVALID_ARGUMENT);
        EXPECT_FALSE(log.Has(&item.op));
        EXPECT_EQ(item.op.status_.load(), QVXOp::idle);
    }
}

TEST(NmuBackendSchedule, FailedStartFinishesOpAndReleasesItsCount) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(1);
    ASSERT_NE(schedule, nullptr);
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled task" : "running task");
        StartLog log;
        Ops ops(&log);
        Item& a = ops.Add(0, KX_QVX_NMU_CORE_0);
        Item& b = ops.Add(0, KX_QVX_NMU_CORE_0);
        // Built directly because Add has no parameter for the code that the start gives.
        Item failing(0, 0, KX_QVX_NMU_CORE_0, 0, &log, NMU, KX_QVX_ERR_OP_COMMAND);
        failing.task.cancelled_ = cancelled;
        Item& c = ops.Add(0, KX_QVX_NMU_CORE_0);
        for (QVXOp* op : {static_cast<QVXOp*>(&a.op), static_cast<QVXOp*>(&b.op), static_cast<QVXOp*>(&failing.op),
                          static_cast<QVXOp*>(&c.op)}) {
            ASSERT_EQ(schedule->Submit(op, 0), 0);
        }
        ASSERT_TRUE(failing.task.WaitDone());
        EXPECT_EQ(failing.task.DoneCode(), KX_QVX_ERR_OP_COMMAND);
        EXPECT_EQ(failing.op.error_code_, KX_QVX_ERR_OP_COMMAND);
        // The unit's end of a run that failed after starting it does not
        // end the op again.
        failing.op.Complete();
        EXPECT_EQ(failing.task.DoneCount(), 1);
        // The failed op's slot came back: c runs beside a and b.
        ASSERT_TRUE(log.WaitFor(&c.op));
        for (Item* item : {&a, &b, &c}) item->op.Complete();
        ASSERT_TRUE(ops.WaitAllDone());
    }
}

TEST(NmuBackendSchedule, InvalidMessageIsIgnored) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(1);
    ASSERT_NE(schedule, nullptr);
    NMUMessage bad;
    bad.type = 7;
    // Posted straight to the queue, past the checks of Submit. The ordinary op after it shows that
    // the scheduler thread got past the message and still places ops.
    schedule->Post(bad);
    StartLog log;
    Item item(0, 0, 0, 1, &log, NMU);
    ASSERT_EQ(schedule->Submit(&item.op, 0), 0);
    ASSERT_TRUE(log.WaitFor(&item.op));
    item.op.Complete();
    ASSERT_TRUE(item.task.WaitDone());
}

TEST(NmuBackendSchedule, TaskOfTwoSegmentsRunsThroughScheduler) {
    NmuBackendScheduleWithLoadBalance* schedule = CreateNmuSchedule(2);
    ASSERT_NE(schedule, nullptr);
    StartLog log;
    TestTask task(7, 0, 0, 1);
    CallBackTestOp first(&log, NMU);
    CallBackTestOp second(&log, NMU);
    task.segments_ = {{&first}, {&second}};
    TaskSchedule::GetIns()->SubmitTask(&task);
    ASSERT_TRUE(log.WaitFor(&first));
    EXPECT_EQ(first.priority_, 7);
    first.Complete();
    // The second op is in a later segment, so it starts only once the first has ended.
    ASSERT_TRUE(log.WaitFor(&second));
    // The first op has its task's priority of 7, while the op of the later segment runs at 253.
    // That is the highest priority still in level 2, so it goes ahead of ordinary pending ops
    // without gaining a wider in-flight limit.
    EXPECT_EQ(second.priority_, 253);
    EXPECT_FALSE(task.IsDone());
    second.Complete();
    ASSERT_TRUE(task.WaitDone());
    EXPECT_EQ(task.DoneCode(), 0);
}

}  // namespace
