// The simple-process NMU schedule: launch on the submitting thread, the
// refusal of multi-core tasks, the load query, and the NMU debug text.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend_test_ops.h"
#include "kx_qvx.h"
#include "qvx/schedule/nmu_simple_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"

namespace {

using namespace backend_test;
using Item = OpInTask<CallBackTestOp>;

TEST(NmuSimpleBackendSchedule, LaunchesOpBeforeSubmitReturnsOnGivenCore) {
    NmuBackendScheduleSimpleProcess schedule(3);
    StartLog log;
    Item item(0, 0, 0, 1, &log, NMU);
    ASSERT_EQ(schedule.Submit(&item.op, 2), 0);
    // Has is enough where the threaded schedules need WaitFor: the launch ran on this thread
    // inside Submit. A launch is not an end, though, so the task stays open until the op
    // completes.
    ASSERT_TRUE(log.Has(&item.op));
    EXPECT_EQ(item.op.running_core_, 2);
    EXPECT_FALSE(item.task.IsDone());
    item.op.Complete();
    ASSERT_TRUE(item.task.WaitDone());
    EXPECT_EQ(item.task.DoneCode(), 0);
}

TEST(NmuSimpleBackendSchedule, RefusesOpOfMultiCoreTask) {
    NmuBackendScheduleSimpleProcess schedule(2);
    StartLog log;
    Item item(0, 0, 0, 1, &log, NMU);
    item.task.multi_core_ = true;
    // The refusal comes before the op is changed: it has no core, is still idle, and its task has
    // not been ended, so the return code is the only sign the caller gets.
    EXPECT_EQ(schedule.Submit(&item.op, 0), -1);
    EXPECT_FALSE(log.Has(&item.op));
    EXPECT_EQ(item.op.running_core_, -1);
    EXPECT_EQ(item.op.status_.load(), QVXOp::idle);
    EXPECT_FALSE(item.task.IsDone());
}

TEST(NmuSimpleBackendSchedule, FailedLaunchFinishesOpWithItsCode) {
    NmuBackendScheduleSimpleProcess schedule(1);
    for (bool cancelled : {false, true}) {
        StartLog log;
        Item item(0, 0, 0, 1, &log, NMU, KX_QVX_ERR_OP_COMMAND);
        item.task.cancelled_ = cancelled;
        // Submit gives 0 although the launch fails, because the op was taken; the failure reaches
        // the caller through the task. It is already done when Submit returns, so no wait is
        // needed.
        ASSERT_EQ(schedule.Submit(&item.op, 0), 0);
        ASSERT_TRUE(item.task.IsDone());
        EXPECT_EQ(item.task.DoneCode(), KX_QVX_ERR_OP_COMMAND);
        EXPECT_EQ(item.op.error_code_, KX_QVX_ERR_OP_COMMAND);
        // The unit's end of a launch that failed after starting it does not
        // end the op again.
        item.op.Complete();
        EXPECT_EQ(item.task.DoneCount(), 1);
    }
}

TEST(NmuSimpleBackendSchedule, CoreLoads) {
    // The function is asked once per core and only when there are several: one core gives {0} with
    // no call, as does having no function, though then with a zero for each core.
    struct Case {
        uint32_t cores;
        bool with_function;
        std::vector<uint64_t> loads;
        int calls;
    } cases[] = {
        {1, true, {0}, 0},
        {1, false, {0}, 0},
        {3, false, {0, 0, 0}, 0},
        {3, true, {10, 20, 30}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, function " << c.with_function);
        NmuBackendScheduleSimpleProcess schedule(c.cores);
        int calls = 0;
        if (c.with_function) {
            schedule.core_load_fun_ = [&calls](uint32_t core) {
                // Gives 10 x (core + 1), so cores 0, 1 and 2 answer 10, 20 and 30, and a load put
                // at the wrong index would show.
                ++calls;
                return uint64_t{10} * (core + 1);
            };
        }
        EXPECT_EQ(schedule.GetCoreLoad(), c.loads);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(NmuSimpleBackendSchedule, DebugInfoListsCoreLoads) {
    NmuBackendScheduleSimpleProcess schedule(2);
    // Without a load function there is nothing to list. With one, the cores follow in index order,
    // each entry ending in a space, the last one too.
    EXPECT_EQ(schedule.DebugInfo(), "");
    schedule.core_load_fun_ = [](uint32_t core) { return core == 0 ? uint64_t{5} : uint64_t{1234}; };
    EXPECT_EQ(schedule.DebugInfo(), "core [0] loading : 5 us core [1] loading : 1234 us ");
    EXPECT_EQ(schedule.max_dispatch_cnt_, 3);
}

// The custom schedule preset selects this schedule for the NMU; the task
// scheduler then runs an NMU task on the submitting thread.
TEST(NmuSimpleBackendSchedule, IsTheNmuScheduleOfCategoryOne) {
    Configuration& config = Configuration::GetInstance();
    config.SetDeviceCoreNum(NMU, 2);
    // Set before the schedule is created, since the category picks its class at that point; the
    // cast below gives null if the load-balancing one was made.
    config.custom_schedule_config_[NMU] = 1;
    TaskSchedule* scheduler = TaskSchedule::GetIns();
    ASSERT_EQ(scheduler->CreateBackendSchedule(NMU), 0);
    auto* schedule = dynamic_cast<NmuBackendScheduleSimpleProcess*>(scheduler->GetBackendSchedule(NMU));
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->core_num_, 2u);

    StartLog log;
    TestTask task(0, 0, KX_QVX_NMU_CORE_1, 1);
    CallBackTestOp op(&log, NMU);
    task.segments_ = {{&op}};
    scheduler->SubmitTask(&task);
    // No wait here either: SubmitTask has carried the op through to its launch on this thread, on
    // core 1 as the task's mask asks.
    ASSERT_TRUE(log.Has(&op));
    EXPECT_EQ(op.running_core_, 1);
    op.Complete();
    ASSERT_TRUE(task.WaitDone());
    EXPECT_EQ(task.DoneCode(), 0);
}

}  // namespace
