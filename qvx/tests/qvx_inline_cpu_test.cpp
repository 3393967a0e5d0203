// A CPU backend without operator threads (custom schedule config 1): with no
// scheduler thread either, a task runs to its end inside kxQVXSubmitTask.
#include <gtest/gtest.h>

#include "kx_qvx.h"
#include "qvx/schedule/cpu_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "test_ops.h"

using namespace vantor::qvx;
using qvx_test::SegTask;
using qvx_test::TestOp;

namespace {

TEST(QvxInlineCpu, TaskFinishesOnTheSubmittingThread) {
    auto* cpu = dynamic_cast<CpuBackendSchedule*>(TaskSchedule::GetIns()->GetBackendSchedule(CPU));
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->thread_num_, 0u);
    for (int result : {0, -300003}) {
        SegTask task;
        SegTask::Prepare(task);
        TestOp first, second;
        first.Reset();
        second.Reset();
        first.result = result;
        task.segments = {{&first}, {&second}};
        kxQVXTaskHandle h = nullptr;
        ASSERT_EQ(QVXTask::StashOrSyncRun(&h, &task, "Inline"), 0);
        kxQVXSchedParam p{};
        ASSERT_EQ(kxQVXSubmitTask(h, &p), 0);
        EXPECT_EQ(task.status_, done);  // before any wait
        EXPECT_EQ(first.run_thread, std::this_thread::get_id());
        EXPECT_EQ(second.runs, result == 0 ? 1 : 0);
        EXPECT_EQ(kxQVXWaitTaskDone(h, 0), result);
        EXPECT_EQ(kxQVXReleaseTask(h), 0);
    }
}

TEST(QvxInlineCpu, SyncRunWithoutAnyThread) {
    SegTask task;
    SegTask::Prepare(task);
    TestOp op;
    op.Reset();
    task.segments = {{&op}, {&op}};
    // The same op in two segments runs once: the second run finds it done.
    EXPECT_EQ(QVXTask::StashOrSyncRun(nullptr, &task, "Inline"), KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(op.runs, 1);
}

}  // namespace
