/*
 * Checks how a task ends for those waiting on it, how its callback, id and description behave, and
 * how its request and answer are laid out for relaying. The tests set fields such as status_,
 * error_code_ or task_time_ by hand, finish the task with FniTask, SetDone or Release, and look at
 * what Wait, the callback or the profiler report gives. Where a wake-up is tested, the waiter must
 * be asleep before the task is finished. Configuration and OperationTimer are shared by the whole
 * process, so a test that turns on a flag turns it off again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "qvx/profiler/operation_timer.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_manager.h"
#include "test_ops.h"
#include "test_task.h"
#include "test_util.h"

using namespace vantor::qvx;
using qvx_test::TestTask;
using qvx_test::TypedTestTask;

namespace {

// Copies the value out with memcpy, since a field in the byte buffer need not be aligned for its
// type. Nothing checks the range: offset + sizeof(V) must lie within buf, which is why the tests
// assert the buffer's size first.
template <typename V>
V At(const std::vector<uint8_t>& buf, size_t offset) {
    V v;
    std::memcpy(&v, buf.data() + offset, sizeof(v));
    return v;
}

// Bound for waits that must end because the task finishes.
constexpr auto kBound = std::chrono::seconds(10);

// A limit of 0 or below means no time limit: Wait returns only once the task is finished, and then
// gives error_code_.
TEST(QvxBaseTaskWait, BlocksUntilFinishedForNonPositiveLimits) {
    for (int limit : {0, -5}) {
        TestTask task;
        task.error_code_ = -300001;
        // 0 stands for "not started yet"; the waiter stores its own thread id just before it calls
        // Wait, so the test knows which thread to watch.
        std::atomic<pid_t> tid{0};
        auto waiter = std::async(std::launch::async, [&task, &tid, limit] {
            tid = qvx_test::CurrentThreadId();
            return task.Wait(limit);
        });
        auto ready = [&waiter] { return waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        ASSERT_TRUE(qvx_test::WaitFor([&tid] { return tid.load() != 0; }));
        // A Wait that returned early would be ready before its thread ever slept.
        ASSERT_TRUE(qvx_test::WaitUntilAsleepOr(tid, ready));
        EXPECT_FALSE(ready());
        FniTask(&task);
        ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(waiter.get(), -300001);
        EXPECT_EQ(task.Wait(limit), -300001);  // finished: returns at once
    }
}

// A wake-up alone must not end Wait: the task is still idle, so the wait has to go on until its 10
// ms are over. The noise thread notifies about once a millisecond, giving several such wake-ups
// within the limit.
TEST(QvxBaseTaskWait, TimesOutDespiteSpuriousWakeups) {
    TestTask task;
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        while (!stop) {
            task.cond_.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    uint64_t start = TimeUtil::CurrentNano();
    EXPECT_EQ(task.Wait(10), -200002);
    // The division rounds down, so 9.9 ms counts as 9 and fails the check below; a result of 10
    // means the full limit has passed.
    uint64_t elapsed_ms = (TimeUtil::CurrentNano() - start) / 1000000;
    stop = true;
    // The thread uses task.cond_, so it must have ended before the task is destroyed.
    noise.join();
    EXPECT_GE(elapsed_ms, 10u);
    // Running out of time is reported to the caller only; the task's own state stays as it was.
    EXPECT_EQ(task.status_, idle);
}

// Released counts as finished: otherwise Wait(0), which has no time limit, would block here
// forever. The 0 it returns is the untouched error_code_.
TEST(QvxBaseTaskWait, ReleasedTaskEndsWait) {
    TestTask task;
    task.Release();
    EXPECT_EQ(task.status_, released);
    EXPECT_NE(task.task_time_[released], 0u);
    EXPECT_EQ(task.Wait(0), 0);
}

// A task released before it was set done (a relayed task whose answer was
// withdrawn) is finished for its waiter too.
TEST(QvxBaseTaskWait, ReleaseWakesAWaiterOfAnUnfinishedTask) {
    TestTask task;
    task.status_ = submitted;
    std::atomic<pid_t> tid{0};
    // Bounded, so that a waiter no wake-up reaches ends by itself, late.
    constexpr int kWaiterLimitMs = 10000;
    auto waiter = std::async(std::launch::async, [&task, &tid] {
        tid = qvx_test::CurrentThreadId();
        return task.Wait(kWaiterLimitMs);
    });
    ASSERT_TRUE(qvx_test::WaitFor([&tid] { return tid.load() != 0; }));
    // The second condition is constantly false, so only the thread falling asleep can satisfy this
    // wait.
    ASSERT_TRUE(qvx_test::WaitUntilAsleepOr(tid, [] { return false; }));
    // The code has to be in place before Release, because the waiter may read it as soon as it
    // wakes.
    task.error_code_ = -200003;
    task.Release();
    // Three seconds is well below the waiter's own limit of ten, so being ready by now means it
    // was woken and did not time out.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), -200003);
}

// SetDone must wake all the threads blocked on the task, and each of them gets the same error
// code.
TEST(QvxBaseTaskSetDone, WakesEveryWaiter) {
    TestTask task;
    constexpr int kWaiters = 4;
    std::atomic<pid_t> tids[kWaiters] = {};
    // Bounded, so that a waiter that no wake-up reaches ends by itself, late:
    // the test then fails and ends instead of hanging.
    constexpr int kWaiterLimitMs = 10000;
    constexpr auto kWokenBound = std::chrono::seconds(3);
    std::vector<std::future<int32_t>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::async(std::launch::async, [&task, &tids, i] {
            tids[i] = qvx_test::CurrentThreadId();
            return task.Wait(kWaiterLimitMs);
        }));
    }
    // Every waiter must be blocked on the condition variable, so that a single
    // wake-up would leave the others asleep until the bound.
    for (auto& tid : tids) {
        ASSERT_TRUE(qvx_test::WaitFor([&tid] { return tid.load() != 0; }));
        ASSERT_TRUE(qvx_test::WaitUntilAsleepOr(tid, [] { return false; }));
    }
    task.error_code_ = -200003;
    task.SetDone();
    // One deadline shared by the four waiters: they have 3 s together, not 3 s each, which stays
    // below their own 10 s limit.
    const auto woken_by = std::chrono::steady_clock::now() + kWokenBound;
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_until(woken_by), std::future_status::ready);
        EXPECT_EQ(w.get(), -200003);
    }
    EXPECT_EQ(task.status_, done);
    EXPECT_NE(task.task_time_[done], 0u);
}

// What RecordCallback saw. The test passes its address as the callback's user data, so it must
// outlive the task's finish.
struct CallbackRecord {
    QVXBaseTask* task = nullptr;
    int32_t code = 0;
    void* data = nullptr;
    int calls = 0;
    bool done_before_callback = false;
};

void RecordCallback(QVXBaseTask* task, int32_t code, void* data) {
    auto* r = static_cast<CallbackRecord*>(data);
    r->task = task;
    r->code = code;
    r->data = data;
    // Read inside the callback, because only there can it show that the status was already done
    // when the callback ran.
    r->done_before_callback = task->status_ == done;
    ++r->calls;
}

// Only its address matters: it is a second function, distinct from RecordCallback, to offer or
// compare.
void OtherCallback(QVXBaseTask*, int32_t, void*) {}

// The translation applies to the callback alone: error_code_ -1 arrives there as -100004, while
// Wait still returns the stored -1.
TEST(QvxBaseTaskFni, MinusOneReachesCallbackAsUnknownError) {
    TestTask task;
    CallbackRecord record;
    ASSERT_EQ(task.SetCallback(&RecordCallback, &record), 0);
    task.error_code_ = -1;
    FniTask(&task);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.code, -100004);
    EXPECT_EQ(record.task, &task);
    EXPECT_TRUE(record.done_before_callback);
    EXPECT_EQ(task.Wait(0), -1);
}

// Running time is the time from task_time_[submitted] to SetDone, reported in milliseconds: a
// submit time set back by 3000000 ns must give an average of at least 3.0.
TEST(QvxBaseTaskSetDone, RecordsRunningTimeWhenProfiling) {
    qvx_test::TempDir dir;
    Configuration& config = Configuration::GetInstance();
    config.profiler_log_path_ = dir.path();
    TestTask quiet;
    quiet.task_time_[submitted] = TimeUtil::CurrentNano();
    quiet.SetDone();  // profiler off: nothing recorded
    config.enable_profiler_ = true;
    TestTask task;
    task.task_time_[submitted] = TimeUtil::CurrentNano() - 3000000;
    task.SetDone();
    nlohmann::json report = nlohmann::json::parse(OperationTimer::GetInstance().JsonStr());
    double avg = report["task_latency"]["TaskRunningTime"]["avg_time"].get<double>();
    EXPECT_GE(avg, 3.0);
    // Equal extremes show that the quiet task left no sample: its time of nearly 0 would have
    // pulled the minimum below the 3 ms one.
    EXPECT_EQ(report["task_latency"]["TaskRunningTime"]["min_time"], report["task_latency"]["TaskRunningTime"]["max_time"]);
    config.enable_profiler_ = false;
}

// A null function is refused, and so is a change once the task is submitted; the refused call
// leaves the earlier function and data in place. ClearCallback still works in that state and
// empties both.
TEST(QvxBaseTaskCallback, RulesOfSetting) {
    TestTask task;
    CallbackRecord record;
    EXPECT_EQ(task.SetCallback(nullptr, &record), -100001);
    ASSERT_EQ(task.SetCallback(&RecordCallback, &record), 0);
    task.status_ = submitted;
    EXPECT_EQ(task.SetCallback(&OtherCallback, nullptr), -200004);
    QVXTaskDoneFunc func = nullptr;
    void* data = nullptr;
    task.GetCallback(&func, &data);
    EXPECT_EQ(func, &RecordCallback);
    EXPECT_EQ(data, &record);
    task.ClearCallback();
    task.GetCallback(&func, &data);
    EXPECT_EQ(func, nullptr);
    EXPECT_EQ(data, nullptr);
}

TEST(QvxBaseTaskReset, NewIdAndCleanState) {
    TestTask task;
    CallbackRecord record;
    task.Reset();
    uint64_t first = task.task_id_;
    ASSERT_EQ(task.SetCallback(&RecordCallback, &record), 0);
    task.error_code_ = -5;
    task.status_ = done;
    task.task_time_[done] = 9;
    task.CStr();
    // Set by hand so that Reset has a flag to clear, whatever CStr did with it.
    task.desc_cached_ = true;
    task.Reset();
    EXPECT_GT(task.task_id_, first);
    EXPECT_EQ(task.status_, idle);
    EXPECT_EQ(task.error_code_, 0);
    EXPECT_TRUE(task.desc_.empty());
    EXPECT_FALSE(task.desc_cached_);
    for (uint64_t t : task.task_time_) EXPECT_EQ(t, 0u);
    // Starts as a real function, so that null afterwards proves GetCallback wrote it. The null
    // second argument shows that a caller may ask for the function alone.
    QVXTaskDoneFunc func = &OtherCallback;
    task.GetCallback(&func, nullptr);
    EXPECT_EQ(func, nullptr);
}

// In service mode Reset must leave task_id_ alone, since the id there is the one that came with
// the client's request.
TEST(QvxBaseTaskReset, ServiceKeepsRequestId) {
    Configuration::GetInstance().is_service_ = true;
    TestTask task;
    task.task_id_ = 77;
    task.Reset();
    EXPECT_EQ(task.task_id_, 77u);
    Configuration::GetInstance().is_service_ = false;
}

// One counter serves all tasks and threads: a draws 1, b draws 2 on another thread, a draws 3. The
// first value is 1 only if nothing in the process has drawn an id before.
TEST(QvxBaseTaskIds, StartAtOneInOrderFromAnyThread) {
    TestTask a, b;
    EXPECT_EQ(a.AssignTaskId(), 1u);
    uint64_t from_thread = 0;
    std::thread([&] { from_thread = b.AssignTaskId(); }).join();
    EXPECT_EQ(from_thread, 2u);
    EXPECT_EQ(a.AssignTaskId(), 3u);
}

TEST(QvxBaseTaskDesc, PlainBaseTask) {
    TestTask task;
    EXPECT_STREQ(task.CStr(), "{\"desc\":\"QVXBaseTask\"}");
    EXPECT_EQ(task.GetPriority(), 0);
}

// The 88 bytes are the type id at 0, the pid at 4, the task's address at 8, a microsecond time at
// 16, 48 bytes for the task type from 24, the task id at 72 and the submit time at 80. Starting
// from an empty buffer, the task type's bytes come out as zeros.
TEST(QvxBaseTaskRelay, RequestHeaderFromEmptyBuffer) {
    TypedTestTask task;
    task.task_id_ = 0x1122334455667788ULL;
    task.task_time_[submitted] = 987654321;
    uint64_t before = TimeUtil::CurrentTs();
    ASSERT_EQ(task.SerializeReq(), 0);
    ASSERT_EQ(task.msg_.size(), 88u);
    EXPECT_EQ(At<int32_t>(task.msg_, 0), 42);
    EXPECT_EQ(At<int32_t>(task.msg_, 4), GetPid());
    EXPECT_EQ(At<uint64_t>(task.msg_, 8), reinterpret_cast<uint64_t>(&task));
    EXPECT_GE(At<uint64_t>(task.msg_, 16), before);
    for (size_t i = 24; i < 72; ++i) EXPECT_EQ(task.msg_[i], 0) << i;
    EXPECT_EQ(At<uint64_t>(task.msg_, 72), 0x1122334455667788ULL);
    EXPECT_EQ(At<uint64_t>(task.msg_, 80), 987654321u);
}

// A buffer of 100 bytes is cut to 88, and bytes 24 to 71 keep their content, so what a task type
// wrote there before SerializeReq survives.
TEST(QvxBaseTaskRelay, LongerBufferKeepsTaskTypeArea) {
    TestTask task;
    task.msg_.assign(100, 0xAB);
    ASSERT_EQ(task.SerializeReq(), 0);
    ASSERT_EQ(task.msg_.size(), 88u);
    EXPECT_EQ(At<int32_t>(task.msg_, 0), 0);  // default type id
    for (size_t i = 24; i < 72; ++i) EXPECT_EQ(task.msg_[i], 0xAB) << i;
}

TEST(QvxBaseTaskRelay, ServiceSideRoundTrip) {
    TypedTestTask client;
    client.task_id_ = 555;
    client.task_time_[submitted] = 12345;
    ASSERT_EQ(client.SerializeReq(), 0);

    TypedTestTask service;
    service.msg_.assign(200, 0xCD);
    ASSERT_EQ(service.DeSerializeReq(client.msg_.data(), static_cast<int>(client.msg_.size())), 0);
    EXPECT_EQ(service.task_id_, 555u);
    EXPECT_EQ(service.task_time_[submitted], 12345u);
    // The last 16 of the 88 bytes, task id and submit time, have moved into the service task's
    // fields, leaving 72. The client's pid and task address stay in the buffer for the answer.
    ASSERT_EQ(service.msg_.size(), 72u);
    EXPECT_EQ(At<int32_t>(service.msg_, 4), GetPid());
    EXPECT_EQ(At<uint64_t>(service.msg_, 8), reinterpret_cast<uint64_t>(&client));
    // The base class does not copy the task type's area: the service's own bytes are still there,
    // not the zeros the client sent.
    for (size_t i = 24; i < 72; ++i) EXPECT_EQ(service.msg_[i], 0xCD) << i;
    service.error_code_ = -200003;
    // The answer reuses the same buffer: the error code overwrites the type id in the first four
    // bytes.
    ASSERT_EQ(service.SerializeRsp(), 0);
    EXPECT_EQ(At<int32_t>(service.msg_, 0), -200003);

    ASSERT_EQ(client.DeSerializeRsp(service.msg_.data(), 72), 0);
    EXPECT_EQ(client.error_code_, -200003);
}

}  // namespace
