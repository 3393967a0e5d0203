// A relay client without a running service: relayed work fails, and a
// failed relayed release still returns the local task to its pool.
#include <gtest/gtest.h>

#include "kx_qvx.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/utils/configuration.h"
#include "test_ops.h"

using namespace vantor::qvx;
using qvx_test::SegTask;

namespace {

// A relay client keeps the enabled-core masks but runs nothing itself.
TEST(QvxRelayClient, SchedulerHasMasksButNoScheduleOrWorker) {
    Configuration::GetInstance().SetDeviceCoreNum(GDC, 2);
    TaskSchedule* schedule = TaskSchedule::GetIns();
    EXPECT_EQ(schedule->common_worker_, nullptr);
    for (int type = NMU; type <= GPU; ++type) {
        EXPECT_EQ(schedule->GetBackendSchedule(static_cast<BackendType>(type)), nullptr) << type;
    }
    EXPECT_EQ(schedule->SupportBackendTrans(GDC), 0xb0000u);
    EXPECT_EQ(schedule->CreateBackendSchedule(GDC), 0);
    EXPECT_EQ(schedule->GetBackendSchedule(GDC), nullptr);
}

// Whether the submission fails at once or is sent and never answered, the
// handle is released and the task is back in its pool.
TEST(QvxRelayClient, UnservedTaskIsReleasedIntoItsPool) {
    ASSERT_TRUE(Configuration::GetInstance().relay_mode_);
    SegTask task;
    SegTask::Prepare(task);
    kxQVXTaskHandle h = nullptr;
    QVXTask::StashOrSyncRun(&h, &task, "Relayed");
    kxQVXSchedParam p{};
    if (kxQVXSubmitTask(h, &p) != 0) {
        EXPECT_EQ(task.status_, idle);      // back to idle after the failed submission
        EXPECT_EQ(kxQVXReleaseTask(h), 0);  // never submitted: released here
    } else {
        EXPECT_NE(kxQVXReleaseTask(h), 0);  // the relayed release is not answered
    }
    EXPECT_EQ(task.frees, 1);
    EXPECT_EQ(task.status_, released);
}

TEST(QvxRelayClient, FailedRelayedReleaseStillFreesTheLocalCopy) {
    SegTask task;
    SegTask::Prepare(task);
    ASSERT_EQ(task.CheckStatusAndUpdateSubmit(), 0);  // as if the service held it
    EXPECT_NE(ReleaseTask(&task), 0);
    EXPECT_EQ(task.status_, released);
    EXPECT_EQ(task.frees, 1);
}

TEST(QvxRelayClient, SyncRunWithoutServiceFailsAndReleases) {
    SegTask task;
    SegTask::Prepare(task);
    EXPECT_NE(QVXTask::StashOrSyncRun(nullptr, &task, "Relayed"), 0);
    EXPECT_EQ(task.frees, 1);
    EXPECT_EQ(task.status_, released);
}

}  // namespace
