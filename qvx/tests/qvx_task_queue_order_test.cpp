// With a "Task-LB_Worker" thread, waiting tasks are served by priority,
// then custom id, then submission time.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kx_qvx.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/utils/configuration.h"
#include "test_ops.h"

using namespace vantor::qvx;
using qvx_test::Gate;
using qvx_test::SegTask;
using qvx_test::TestOp;

namespace {

// The blocker occupies the worker while seven tasks queue up; opening the gate then lets the
// queue's order show in the tags.
TEST(QvxTaskQueue, ServesWaitingTasksInPriorityOrder) {
    // A second worker would take tasks while the blocker holds the first, and the order would
    // depend on timing.
    ASSERT_EQ(Configuration::GetInstance().task_schedule_lb_thread_num_, 1);
    std::mutex order_mutex;
    std::vector<int> order;
    Gate gate;
    std::atomic<int> blocker_scheduled{0};

    struct Entry {
        int32_t priority;
        int64_t custom_id;
    };
    // Submitted in this order; expected to be scheduled as listed below.
    const std::vector<Entry> entries = {{5, 0}, {200, 3}, {5, -2}, {200, 1}, {5, 0}, {0, -100}, {255, 9}};
    // Higher priority goes first, then the lower custom id: 255 is tag 6; of the two 200s, id 1
    // (tag 3) precedes id 3 (tag 1); among the 5s, -2 (tag 2) precedes the equal tags 0 and 4,
    // which keep submission order. Tag 5 is last despite its id of -100.
    const std::vector<int> expected = {6, 3, 1, 2, 0, 4, 5};

    auto make = [&](int tag) {
        auto task = std::make_unique<SegTask>();
        SegTask::Prepare(*task);
        // The tag is captured by value because the parameter is gone when the hook runs on the
        // worker.
        task->hook = [&, tag](SegTask* t) {
            // Records a task once, at its first segment, however many times the hook is called.
            if (t->next_seg != 0) return;
            if (tag < 0) {
                ++blocker_scheduled;
                gate.WaitOpen();  // holds the only worker
                return;
            }
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(tag);
        };
        return task;
    };
    auto blocker = make(-1);
    kxQVXTaskHandle blocker_handle = nullptr;
    QVXTask::StashOrSyncRun(&blocker_handle, blocker.get(), "Blocker");
    kxQVXSchedParam p{};
    ASSERT_EQ(kxQVXSubmitTask(blocker_handle, &p), 0);
    // Submitting earlier could let a queued task reach the worker before the blocker.
    ASSERT_TRUE(qvx_test::WaitFor([&] { return blocker_scheduled.load() == 1; }));

    // Owns the tasks until their handles have been released at the end.
    std::vector<std::unique_ptr<SegTask>> tasks;
    std::vector<kxQVXTaskHandle> handles;
    for (size_t i = 0; i < entries.size(); ++i) {
        tasks.push_back(make(static_cast<int>(i)));
        kxQVXTaskHandle h = nullptr;
        QVXTask::StashOrSyncRun(&h, tasks.back().get(), "Queued");
        kxQVXSchedParam q{};
        q.priority = entries[i].priority;
        q.customId = entries[i].custom_id;
        ASSERT_EQ(kxQVXSubmitTask(h, &q), 0);
        handles.push_back(h);
    }
    gate.Open();
    EXPECT_EQ(kxQVXWaitTaskDone(blocker_handle, 0), 0);
    for (auto h : handles) EXPECT_EQ(kxQVXWaitTaskDone(h, 0), 0);
    // Read without the mutex, since the waits above have seen every task finish.
    EXPECT_EQ(order, expected);
    EXPECT_EQ(kxQVXReleaseTask(blocker_handle), 0);
    for (auto h : handles) EXPECT_EQ(kxQVXReleaseTask(h), 0);
}

// The submission returns before the task has run: the worker schedules it.
TEST(QvxTaskQueue, WorkerRunsTheTaskOnItsOwnThread) {
    // Task and op live on this stack, so the wait and the release must come before the test
    // returns.
    SegTask task;
    SegTask::Prepare(task);
    TestOp op;
    op.Reset();
    task.segments = {{&op}};
    std::thread::id scheduling_thread;
    task.hook = [&](SegTask*) { scheduling_thread = std::this_thread::get_id(); };
    kxQVXTaskHandle h = nullptr;
    QVXTask::StashOrSyncRun(&h, &task, "Worker");
    kxQVXSchedParam p{};
    ASSERT_EQ(kxQVXSubmitTask(h, &p), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(h, 0), 0);
    EXPECT_NE(scheduling_thread, std::this_thread::get_id());
    EXPECT_EQ(op.runs, 1);
    EXPECT_EQ(kxQVXReleaseTask(h), 0);
}

}  // namespace
