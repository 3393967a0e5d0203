// A relay client without a running service: relayed work fails, and a
// failed relayed release still returns the local task to its pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <latch>

#include "kx_qvx.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/schedule/task_schedule.h"
#include "soak.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/utils/configuration.h"
#include "test_ops.h"
#include "test_util.h"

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

// A client that finds no service says so in one line, naming the queue it
// looked for.
TEST(QvxRelayClient, MissingServiceIsNamedInOneLine) {
    if (std::getenv("QVX_RELAY_CLIENT_CHILD") != nullptr) GTEST_SKIP();
    auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=QvxRelayClient.UnservedTaskIsReleasedIntoItsPool"},
                                       {{"KX_QVX_ENABLE_RELAY_MODE", "true"}, {"QVX_RELAY_CLIENT_CHILD", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, "No qvx_service runs: nothing serves its queue " +
                                                            vantor::qvx::ServerMessageQueues::GetPidFile()),
              1)
        << result.output;
    // The records of the failed connection stay.
    EXPECT_NE(result.output.find("Connect to relay server failed."), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("connet remote msg queue failed."), std::string::npos) << result.output;
    // The release after the failed submission is no mistake of the
    // application's, and no counter of a service was looked for.
    for (const char* unsaid : {"Task has not been submitted", "TaskIdDisptacher init failed.", "shm_open failed"}) {
        EXPECT_EQ(result.output.find(unsaid), std::string::npos) << unsaid << " in: " << result.output;
    }
}

// Without a session the client session finishes a task on the submitting
// thread, done callback included, before the submission fails: a callback
// that releases the handle there leaves a released task, which the failed
// submission does not turn back to idle.
TEST(QvxRelayClient, CallbackReleaseInsideAFailedSubmissionStays) {
    static SegTask task;  // static: a session that took it after all may still reach it
    SegTask::Prepare(task);
    kxQVXTaskHandle h = nullptr;
    QVXTask::StashOrSyncRun(&h, &task, "Relayed");
    static int32_t release_code;
    release_code = 1;
    auto cb = [](kxQVXTaskHandle handle, int32_t, void*) { release_code = kxQVXReleaseTask(handle); };
    ASSERT_EQ(kxQVXSetTaskDoneCb(h, cb, nullptr), 0);
    kxQVXSchedParam p{};
    if (kxQVXSubmitTask(h, &p) == 0) GTEST_SKIP() << "a relay service took the task";
    // The callback ran; its relayed release fails too without a session.
    EXPECT_EQ(release_code, KX_QVX_ERR_INIT_FAILED);
    EXPECT_EQ(task.status_, released);
    EXPECT_EQ(task.frees, 1);
}

// The same failed submission with the release on another thread at the same
// time, many times: the release returns and the task stays released.
TEST(QvxRelayClient, ReleaseBesideAFailedSubmissionLeavesItReleased) {
    const int kRounds = kx_test::SoakRuns(200);
    for (int round = 0; round < kRounds; ++round) {
        SegTask task;
        SegTask::Prepare(task);
        kxQVXTaskHandle h = nullptr;
        QVXTask::StashOrSyncRun(&h, &task, "Relayed");
        kxQVXSchedParam p{};
        std::latch start(2);
        auto submit = std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return kxQVXSubmitTask(h, &p);
        });
        auto release = std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return kxQVXReleaseTask(h);
        });
        ASSERT_EQ(release.wait_for(qvx_test::kWaitBound), std::future_status::ready) << "round " << round;
        if (submit.get() == 0) GTEST_SKIP() << "a relay service took the task";
        release.get();
        ASSERT_EQ(task.status_, released) << "round " << round;
        ASSERT_EQ(task.frees, 1) << "round " << round;
    }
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
