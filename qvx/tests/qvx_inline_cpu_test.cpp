// A CPU backend without operator threads (custom schedule config 1): with no
// scheduler thread either, a task runs to its end inside kxQVXSubmitTask.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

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

// A done callback that releases its own handle runs inside the submission
// here: the release does not wait for the submission it is part of.
TEST(QvxInlineCpu, CallbackReleasesItsHandleInsideTheSubmission) {
    SegTask task;
    SegTask::Prepare(task);
    TestOp op;
    op.Reset();
    task.segments = {{&op}};
    kxQVXTaskHandle h = nullptr;
    ASSERT_EQ(QVXTask::StashOrSyncRun(&h, &task, "Inline"), 0);
    static int32_t release_code;
    release_code = 1;
    auto cb = [](kxQVXTaskHandle handle, int32_t, void*) { release_code = kxQVXReleaseTask(handle); };
    ASSERT_EQ(kxQVXSetTaskDoneCb(h, cb, nullptr), 0);
    kxQVXSchedParam p{};
    EXPECT_EQ(kxQVXSubmitTask(h, &p), 0);
    EXPECT_EQ(release_code, 0);
    EXPECT_EQ(task.status_, released);
    EXPECT_EQ(task.frees, 1);
}

// A release from another thread while the task runs inside its submission
// cancels the running op, as anywhere else, and returns once the submission
// is over. The op's own bound is twice the release's, so that a release
// that does not cancel fails here before the op gives up.
TEST(QvxInlineCpu, ReleaseFromAnotherThreadCancelsTheTaskRunningInsideTheSubmission) {
    SegTask task;
    SegTask::Prepare(task);
    TestOp op;
    op.Reset();
    qvx_test::Gate gate;
    std::atomic<int> started{0};
    op.gate = &gate;
    op.started = &started;
    task.segments = {{&op}};
    kxQVXTaskHandle h = nullptr;
    ASSERT_EQ(QVXTask::StashOrSyncRun(&h, &task, "Inline"), 0);
    kxQVXSchedParam p{};
    auto submit = std::async(std::launch::async, [&] { return kxQVXSubmitTask(h, &p); });
    ASSERT_TRUE(qvx_test::WaitFor([&] { return started.load() == 1; }));
    auto release = std::async(std::launch::async, [&] { return kxQVXReleaseTask(h); });
    ASSERT_EQ(release.wait_for(qvx_test::kWaitBound / 2), std::future_status::ready);
    EXPECT_EQ(release.get(), 0);
    EXPECT_EQ(submit.get(), 0);
    EXPECT_EQ(op.cancel_inprocessing, 1);
    EXPECT_EQ(task.status_, released);
}

// Segments narrow and wide: the op ending a segment dispatches the next one
// from inside the dispatch of its own segment, which must go on over its
// own copy of the list whatever the width.
TEST(QvxInlineCpu, SegmentsOfAnyWidthRunToTheirEnd) {
    struct Case {
        size_t first_width;
        size_t second_width;
        int failing;  // index in the first segment, -1 for none
    };
    for (const Case& c : {Case{3, 2, -1}, Case{12, 10, -1}, Case{12, 10, 9}}) {
        SCOPED_TRACE(testing::Message() << c.first_width << "+" << c.second_width << " failing " << c.failing);
        SegTask task;
        SegTask::Prepare(task);
        std::vector<TestOp> first(c.first_width);
        std::vector<TestOp> second(c.second_width);
        task.segments.resize(2);
        for (TestOp& op : first) {
            op.Reset();
            task.segments[0].push_back(&op);
        }
        for (TestOp& op : second) {
            op.Reset();
            task.segments[1].push_back(&op);
        }
        if (c.failing >= 0) first[c.failing].result = -300003;
        kxQVXTaskHandle h = nullptr;
        ASSERT_EQ(QVXTask::StashOrSyncRun(&h, &task, "Inline"), 0);
        kxQVXSchedParam p{};
        ASSERT_EQ(kxQVXSubmitTask(h, &p), 0);
        EXPECT_EQ(task.status_, done);
        for (TestOp& op : first) EXPECT_EQ(op.runs, 1);
        for (TestOp& op : second) {
            EXPECT_EQ(op.runs, c.failing < 0 ? 1 : 0);
            // Later segments run at the raised priority of a task under way.
            if (c.failing < 0) {
                EXPECT_EQ(op.seen_priority, 253);
            }
        }
        EXPECT_EQ(kxQVXWaitTaskDone(h, 0), c.failing < 0 ? 0 : -300003);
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
