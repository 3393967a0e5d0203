// The exported task interface end to end on the CPU backend: submit, wait,
// release, done callbacks, segments, cancellation and failed dispatch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <memory>
#include <vector>

#include "kx_qvx.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "soak.h"
#include "qvx/utils/registry.h"
#include "test_ops.h"
#include "test_util.h"

using namespace vantor::qvx;
using qvx_test::Gate;
using qvx_test::SegTask;
using qvx_test::TestOp;

namespace {

// A task of `segs` segments with `per_seg` CPU ops each, stashed in a handle.
struct Job {
    explicit Job(size_t segs = 1, size_t per_seg = 1) {
        SegTask::Prepare(task);
        for (size_t s = 0; s < segs; ++s) {
            std::vector<QVXOp*> seg;
            for (size_t i = 0; i < per_seg; ++i) {
                ops.push_back(std::make_unique<TestOp>());
                ops.back()->Reset();
                seg.push_back(ops.back().get());
            }
            task.segments.push_back(seg);
        }
        EXPECT_EQ(QVXTask::StashOrSyncRun(&handle, &task, "TestJob"), 0);
    }
    ~Job() {
        if (Registry<QVXTask>::GetIns().IsRegistered(&task)) kxQVXReleaseTask(handle);
        // A done callback may still hold the task: it is handed back once
        // that has returned, and only then may the object go.
        EXPECT_TRUE(qvx_test::WaitFor([this] { return task.frees.load() > 0; }));
    }
    TestOp& Op(size_t i) { return *ops[i]; }

    SegTask task;
    std::vector<std::unique_ptr<TestOp>> ops;
    kxQVXTaskHandle handle = nullptr;
};

kxQVXSchedParam Param(int32_t priority = 0, uint64_t backend = 0) {
    kxQVXSchedParam p{};
    p.priority = priority;
    p.backend = backend;
    return p;
}

TEST(QvxTaskApi, SubmitWaitReleaseRunsEveryOp) {
    Job job(2, 3);
    EXPECT_EQ(job.task.status_, idle);
    kxQVXSchedParam p = Param(7);
    ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(job.handle, 0), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(job.handle, 0), 0);  // as often as asked
    for (auto& op : job.ops) {
        EXPECT_EQ(op->runs, 1);
        EXPECT_EQ(op->status_, QVXOp::done);
        EXPECT_NE(op->run_thread, std::this_thread::get_id());  // CPU worker threads
    }
    EXPECT_EQ(kxQVXReleaseTask(job.handle), 0);
    EXPECT_EQ(job.task.status_, released);
    EXPECT_EQ(job.task.releases, 1);
    EXPECT_EQ(kxQVXReleaseTask(job.handle), KX_QVX_ERR_TASK_HANDLE);
}

// Refusals of the exported functions, as one table of calls, codes and the
// error lines they log.
struct Refusal {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
    std::string message;
};

struct RefusalFixture {
    RefusalFixture() {
        for (SegTask* t : {&released_task, &disabled, &dsp_only}) SegTask::Prepare(*t);
        disabled.support = 0;
        dsp_only.support = KX_QVX_DSP_CORE_0;
        QVXTask::StashOrSyncRun(&released_handle, &released_task, "Released");
        QVXTask::StashOrSyncRun(&disabled_handle, &disabled, "Disabled");
        QVXTask::StashOrSyncRun(&dsp_handle, &dsp_only, "DspOnly");
    }

    std::vector<Refusal> Cases() {
        auto cb = [](kxQVXTaskHandle, int32_t, void*) {};
        return {
            {"callback on null handle", [=] { return kxQVXSetTaskDoneCb(nullptr, cb, nullptr); }, -200004,
             "taskHandle is invalid"},
            {"null callback", [=, this] { return kxQVXSetTaskDoneCb(job.handle, nullptr, nullptr); }, -100001,
             "Call back function is nullptr, please check"},
            {"callback after submit", [=, this] { return kxQVXSetTaskDoneCb(submitted.handle, cb, nullptr); },
             -200004, "callback func should be set before submit"},
            {"callback on released", [=, this] { return kxQVXSetTaskDoneCb(released_handle, cb, nullptr); },
             -200004, "taskHandle is invalid"},
            {"submit null handle", [this] { return kxQVXSubmitTask(nullptr, &good); }, -200004,
             "taskHandle is null pointer"},
            {"submit released", [this] { return kxQVXSubmitTask(released_handle, &good); }, -200004,
             "taskHandle is invalid"},
            {"submit twice", [this] { return kxQVXSubmitTask(submitted.handle, &good); }, -100002,
             "Task is already submitted or release, status 4"},
            {"null param", [this] { return kxQVXSubmitTask(job.handle, nullptr); }, -100001,
             "sched_param is null pointer"},
            {"priority 256", [this] { return kxQVXSubmitTask(job.handle, &p256); }, -100001,
             "sched_param->priority : 256 out of range[0, 255]"},
            {"priority -1", [this] { return kxQVXSubmitTask(job.handle, &pneg); }, -100001,
             "sched_param->priority : -1 out of range[0, 255]"},
            {"mask outside valid bits", [this] { return kxQVXSubmitTask(job.handle, &pmask); }, -100001,
             "schedule backend cannot match to any qvx backend"},
            {"task backend disabled", [this] { return kxQVXSubmitTask(disabled_handle, &good); }, -100001,
             "cur task backend is disable, user expect 0B0, "},
            {"mask not supported", [this] { return kxQVXSubmitTask(dsp_handle, &pgdc); }, -100001,
             "schedule backend unsupported, expect 0B100000000, but get 0B10000000000000000"},
            {"wait null handle", [] { return kxQVXWaitTaskDone(nullptr, 0); }, -200004, "taskHandle is null pointer"},
            {"wait released", [this] { return kxQVXWaitTaskDone(released_handle, 0); }, -200004,
             "taskHandle is invalid"},
            {"wait before submit", [this] { return kxQVXWaitTaskDone(job.handle, 0); }, -200004,
             "Should first call the `kxQVXSubmitTask` to the taskHandle before calling `kxQVXWaitTaskDone`"},
            {"release null handle", [] { return kxQVXReleaseTask(nullptr); }, -200004, "taskHandle is null pointer"},
            {"release released", [this] { return kxQVXReleaseTask(released_handle); }, -200004,
             "taskHandle is invalid"},
        };
    }

    Job job;
    Job submitted;
    SegTask released_task, disabled, dsp_only;
    kxQVXTaskHandle released_handle = nullptr, disabled_handle = nullptr, dsp_handle = nullptr;
    kxQVXSchedParam good = Param(), p256 = Param(256), pneg = Param(-1), pmask = Param(0, 1ull << 62),
                    pgdc = Param(0, KX_QVX_GDC_CORE_0);
};

TEST(QvxTaskApi, RefusalsGiveTheirCodes) {
    RefusalFixture f;
    ASSERT_EQ(kxQVXSubmitTask(f.submitted.handle, &f.good), 0);
    ASSERT_EQ(kxQVXWaitTaskDone(f.submitted.handle, 0), 0);
    ASSERT_EQ(kxQVXReleaseTask(f.released_handle), 0);
    for (const auto& c : f.Cases()) EXPECT_EQ(c.call(), c.code) << c.name;
    // Every refused submission left the task idle: good parameters now run it.
    EXPECT_EQ(f.job.task.status_, idle);
    ASSERT_EQ(kxQVXSubmitTask(f.job.handle, &f.good), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(f.job.handle, 0), 0);
    EXPECT_EQ(kxQVXReleaseTask(f.disabled_handle), 0);
    EXPECT_EQ(kxQVXReleaseTask(f.dsp_handle), 0);
}

// The same table run in a child process, whose log shows every line.
TEST(QvxTaskApi, RefusalsLogTheirMessages) {
    auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=QvxTaskApi.RefusalsGiveTheirCodes"}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    RefusalFixture f;
    for (const auto& c : f.Cases()) {
        EXPECT_NE(result.output.find("[QVX] " + c.message), std::string::npos) << c.name << ": " << c.message;
    }
    EXPECT_EQ(qvx_test::CountOccurrences(result.output, "[QVX] taskHandle is invalid"), 5);
    kxQVXReleaseTask(f.released_handle);
    kxQVXReleaseTask(f.disabled_handle);
    kxQVXReleaseTask(f.dsp_handle);
}

TEST(QvxTaskApi, LaterSegmentsRunInOrderAtRaisedPriority) {
    struct Case {
        int32_t priority;
        int32_t later;
    };
    for (Case c : std::vector<Case>{{0, 253}, {10, 253}, {252, 253}, {253, 253}, {254, 254}, {255, 255}}) {
        Job job(3, 2);
        std::vector<int> order;
        std::mutex order_mutex;
        for (size_t i = 0; i < job.ops.size(); ++i) {
            job.Op(i).order = &order;
            job.Op(i).order_mutex = &order_mutex;
            job.Op(i).tag = static_cast<int>(i / 2);  // segment number
        }
        kxQVXSchedParam p = Param(c.priority);
        ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
        ASSERT_EQ(kxQVXWaitTaskDone(job.handle, 0), 0);
        EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1, 2, 2})) << c.priority;
        for (size_t i = 0; i < job.ops.size(); ++i) {
            EXPECT_EQ(job.Op(i).seen_priority, i < 2 ? c.priority : c.later) << c.priority << " op " << i;
        }
    }
}

TEST(QvxTaskApi, FailingOpEndsTaskWithItsCodeAfterItsSegment) {
    Job job(2, 3);
    job.Op(1).result = -300003;
    kxQVXSchedParam p = Param();
    ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(job.handle, 0), -300003);
    EXPECT_EQ(job.Op(0).runs + job.Op(2).runs, 2);  // the segment's other ops still ran
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(job.Op(i).runs, 0);
}

TEST(QvxTaskApi, DoneCallbackGetsHandleAndCodeWithMinusOneMapped) {
    for (int result : {0, -300003, -1}) {
        Job job;
        job.Op(0).result = result;
        struct Seen {
            std::promise<std::pair<kxQVXTaskHandle, int32_t>> got;
        } seen;
        auto cb = [](kxQVXTaskHandle h, int32_t code, void* data) {
            static_cast<Seen*>(data)->got.set_value({h, code});
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(job.handle, cb, &seen), 0);
        auto fut = seen.got.get_future();
        kxQVXSchedParam p = Param();
        ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
        ASSERT_EQ(fut.wait_for(qvx_test::kWaitBound), std::future_status::ready);
        auto [h, code] = fut.get();
        EXPECT_EQ(h, job.handle);
        EXPECT_EQ(code, result == -1 ? KX_QVX_ERR_UNKNOWN : result);
        EXPECT_EQ(kxQVXWaitTaskDone(job.handle, 0), result == -1 ? KX_QVX_ERR_UNKNOWN : result);
    }
}

TEST(QvxTaskApi, WaitTimesOutThenReturnsTheTaskCode) {
    Job job;
    Gate gate;
    job.Op(0).gate = &gate;
    job.Op(0).result = -300001;
    kxQVXSchedParam p = Param();
    ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(job.handle, 1), KX_QVX_ERR_TASK_TIMEOUT);
    gate.Open();
    EXPECT_EQ(kxQVXWaitTaskDone(job.handle, -5), -300001);
}

TEST(QvxTaskApi, ReleasingARunningTaskCancelsAndWaitsForIt) {
    Job job(2, 1);
    Gate gate;
    std::atomic<int> started{0};
    job.Op(0).gate = &gate;
    job.Op(0).started = &started;
    kxQVXSchedParam p = Param();
    ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
    ASSERT_TRUE(qvx_test::WaitFor([&] { return started.load() == 1; }));
    // The op's CancelInprocessing opens the gate.
    EXPECT_EQ(kxQVXReleaseTask(job.handle), 0);
    EXPECT_EQ(job.Op(0).cancel_inprocessing, 1);
    EXPECT_EQ(job.Op(1).runs, 0);  // no later segment after a cancel
    EXPECT_EQ(job.task.error_code_, KX_QVX_ERR_TASK_FAILED);
    EXPECT_EQ(job.task.status_, released);
}

// A cancel may come from another thread while the task finishes: the code
// the done callback gets is either the one before the cancel or the cancel's.
TEST(QvxTaskApi, CancelWhileTheTaskFinishes) {
    static std::atomic<int32_t> code{1};
    {
        // Cancelled in another thread, and finished after it only by a
        // relaxed flag, which orders nothing: the thread sanitizer sees the
        // two sides unordered in every run, not only when they overlap.
        SegTask task;
        SegTask::Prepare(task);
        code = 1;
        task.SetCallback([](QVXBaseTask*, int32_t c, void*) { code = c; }, nullptr);
        std::atomic<bool> cancelled{false};
        std::thread canceller([&] {
            task.Cancel();
            cancelled.store(true, std::memory_order_relaxed);
        });
        while (!cancelled.load(std::memory_order_relaxed)) std::this_thread::yield();
        FniTask(&task);
        canceller.join();
        EXPECT_EQ(code, KX_QVX_ERR_TASK_FAILED);
    }
    for (int round = 0; round < 20; ++round) {
        SegTask task;
        SegTask::Prepare(task);
        code = 1;
        task.SetCallback([](QVXBaseTask*, int32_t c, void*) { code = c; }, nullptr);
        std::thread canceller([&] { task.Cancel(); });
        FniTask(&task);
        canceller.join();
        EXPECT_TRUE(code == 0 || code == KX_QVX_ERR_TASK_FAILED) << code;
    }
}

// The completion takes the code its use ends with, then marks the task done
// (SetDone, which this task holds at its start until the test opens it): a
// cancel between the two, on another thread, in a release from another
// task's done callback (which does not wait), or in a release on another
// thread (which waits), finds the use ending. The wait begun before it gets
// the code the done callback got: the op's 0.
// The code a done callback was given, told once the callback has run (its
// waiter is woken before it).
struct Told {
    std::atomic<int32_t> code{1};
    qvx_test::Counter called;
    static void Record(kxQVXTaskHandle, int32_t c, void* data) {
        auto* told = static_cast<Told*>(data);
        told->code = c;
        told->called.Add();
    }
};

struct CancelAtTheMark {
    const char* name;
    enum { kCancel, kReleaseInACallback, kRelease } way;
};

class HeldAtItsMark : public SegTask {
public:
    void SetDone() override {
        if (hold.exchange(false)) {
            at_mark.Add();
            gate.WaitOpen();
        }
        SegTask::SetDone();
    }
    std::atomic<bool> hold{true};
    qvx_test::Counter at_mark;
    Gate gate;
};

TEST(QvxTaskApi, CancelBetweenTheCompletionsReadAndItsMarkLeavesTheUseItsCode) {
    static const CancelAtTheMark kWays[] = {
        {"a cancel on another thread", CancelAtTheMark::kCancel},
        {"a release in another task's done callback", CancelAtTheMark::kReleaseInACallback},
        {"a release on another thread", CancelAtTheMark::kRelease},
    };
    for (const CancelAtTheMark& way : kWays) {
        HeldAtItsMark task;
        SegTask::Prepare(task);
        TestOp op;
        op.Reset();
        task.segments.push_back({&op});
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(QVXTask::StashOrSyncRun(&handle, &task, "HeldAtItsMark"), 0);
        Told told;
        ASSERT_EQ(kxQVXSetTaskDoneCb(handle, Told::Record, &told), 0);
        kxQVXSchedParam p = Param();
        ASSERT_EQ(kxQVXSubmitTask(handle, &p), 0);
        std::atomic<pid_t> waiter_id{0};
        std::atomic<int32_t> waited{1};
        std::thread waiter([&] {
            waiter_id = qvx_test::CurrentThreadId();
            waited = kxQVXWaitTaskDone(handle, 0);
        });
        ASSERT_TRUE(task.at_mark.WaitFor(1)) << way.name;
        ASSERT_TRUE(qvx_test::WaitFor([&] { return waiter_id.load() != 0; }));
        EXPECT_TRUE(qvx_test::WaitUntilAsleepOr(waiter_id.load(), [&] { return waited.load() != 1; }));
        std::atomic<int32_t> released{1};
        std::atomic<pid_t> releaser_id{0};
        std::thread releaser;
        // Outlives the other task, whose release waits for its callback.
        struct Release {
            kxQVXTaskHandle handle;
            std::atomic<int32_t>* result;
            qvx_test::Counter done;
        } release{handle, &released, {}};
        std::unique_ptr<Job> other;
        switch (way.way) {
            case CancelAtTheMark::kCancel:
                task.Cancel();
                break;
            case CancelAtTheMark::kReleaseInACallback: {
                other = std::make_unique<Job>();
                ASSERT_EQ(kxQVXSetTaskDoneCb(
                              other->handle,
                              [](kxQVXTaskHandle, int32_t, void* data) {
                                  auto* r = static_cast<Release*>(data);
                                  *r->result = kxQVXReleaseTask(r->handle);
                                  r->done.Add();
                              },
                              &release),
                          0);
                ASSERT_EQ(kxQVXSubmitTask(other->handle, &p), 0);
                ASSERT_TRUE(release.done.WaitFor(1)) << way.name;
                ASSERT_EQ(kxQVXWaitTaskDone(other->handle, 0), 0);
                break;
            }
            case CancelAtTheMark::kRelease: {
                releaser = std::thread([&] {
                    releaser_id = qvx_test::CurrentThreadId();
                    released = kxQVXReleaseTask(handle);
                });
                ASSERT_TRUE(qvx_test::WaitFor([&] { return releaser_id.load() != 0; }));
                // Asleep once it waits for the task to stop, past its cancel.
                EXPECT_TRUE(qvx_test::WaitUntilAsleepOr(releaser_id.load(), [&] { return released.load() != 1; }));
                break;
            }
        }
        task.gate.Open();
        waiter.join();
        if (releaser.joinable()) releaser.join();
        ASSERT_TRUE(told.called.WaitFor(1)) << way.name;
        EXPECT_EQ(told.code.load(), 0) << way.name;
        EXPECT_EQ(waited.load(), told.code.load()) << way.name << ": the wait begun before it";
        if (way.way == CancelAtTheMark::kCancel) {
            EXPECT_EQ(kxQVXWaitTaskDone(handle, 0), 0) << way.name << ": a wait after it";
            EXPECT_EQ(kxQVXReleaseTask(handle), 0);
        } else {
            EXPECT_EQ(released.load(), 0) << way.name;
        }
        // The library is done with the object once it is back.
        ASSERT_TRUE(qvx_test::WaitFor([&] { return task.frees.load() > 0; })) << way.name;
        if (way.way == CancelAtTheMark::kReleaseInACallback) {
            // Released from another task's callback, it was given back while
            // its own callback may still be letting go of it: only the next
            // use's release, which waits for that callback, lets the host
            // destroy it.
            SegTask::Prepare(task);
            kxQVXTaskHandle next = nullptr;
            ASSERT_EQ(QVXTask::StashOrSyncRun(&next, &task, "HeldAtItsMark"), 0);
            EXPECT_EQ(kxQVXReleaseTask(next), 0);
            ASSERT_TRUE(qvx_test::WaitFor([&] { return task.frees.load() > 1; })) << way.name;
        }
    }
}

// A use released from another task's done callback while its last op
// finishes ends with one code, told alike to a waiter through the C
// interface and to its done callback (a bare -1 as KX_QVX_ERR_UNKNOWN), and
// to one through the task's own Wait as the task holds it (the -1 itself),
// both waiters begun before the release: the op's, or the cancel's when the
// release came first.
TEST(QvxTaskApi, AUseReleasedFromAnotherCallbackIsToldItsEndAlike) {
    constexpr int kRounds = 100;
    struct Release {
        kxQVXTaskHandle handle = nullptr;
        std::atomic<int32_t> result{1};
        qvx_test::Counter done;
    };
    for (const int32_t result : {0, -300003, -1}) {
        const int32_t ends_with = result == -1 ? KX_QVX_ERR_UNKNOWN : result;
        int of_the_op = 0, of_the_cancel = 0, differ = 0;
        for (int round = 0; round < kRounds; ++round) {
            auto target = std::make_unique<Job>();
            Told told;
            ASSERT_EQ(kxQVXSetTaskDoneCb(target->handle, Told::Record, &told), 0);
            Release release;
            release.handle = target->handle;
            auto other = std::make_unique<Job>();
            ASSERT_EQ(kxQVXSetTaskDoneCb(
                          other->handle,
                          [](kxQVXTaskHandle, int32_t, void* data) {
                              auto* r = static_cast<Release*>(data);
                              r->result = kxQVXReleaseTask(r->handle);
                              r->done.Add();
                          },
                          &release),
                      0);
            Gate gate;
            target->Op(0).gate = &gate;
            target->Op(0).result = result;
            kxQVXSchedParam p = Param();
            ASSERT_EQ(kxQVXSubmitTask(target->handle, &p), 0);
            std::atomic<int32_t> waited_c{1}, waited_own{1};
            std::atomic<pid_t> c_id{0}, own_id{0};
            std::thread c_waiter([&] {
                c_id = qvx_test::CurrentThreadId();
                waited_c = kxQVXWaitTaskDone(target->handle, 0);
            });
            std::thread own_waiter([&] {
                own_id = qvx_test::CurrentThreadId();
                waited_own = target->task.Wait(0);
            });
            ASSERT_TRUE(qvx_test::WaitFor([&] { return c_id.load() != 0 && own_id.load() != 0; }));
            ASSERT_TRUE(qvx_test::WaitUntilAsleepOr(c_id.load(), [&] { return waited_c.load() != 1; }));
            ASSERT_TRUE(qvx_test::WaitUntilAsleepOr(own_id.load(), [&] { return waited_own.load() != 1; }));
            gate.Open();
            ASSERT_EQ(kxQVXSubmitTask(other->handle, &p), 0);
            c_waiter.join();
            own_waiter.join();
            ASSERT_TRUE(release.done.WaitFor(1));
            EXPECT_EQ(release.result.load(), 0);
            ASSERT_EQ(kxQVXWaitTaskDone(other->handle, 0), 0);
            ASSERT_TRUE(told.called.WaitFor(1)) << result;
            const int32_t code = told.code.load();
            const int32_t own = waited_own.load() == -1 ? KX_QVX_ERR_UNKNOWN : waited_own.load();
            if (waited_c.load() != code || own != code) {
                if (++differ == 1) {
                    std::printf("op %d, round %d: the C wait got %d, the task's own %d, the callback %d\n", result,
                                round, waited_c.load(), waited_own.load(), code);
                }
            } else if (code == ends_with) {
                ++of_the_op;
            } else {
                EXPECT_EQ(code, KX_QVX_ERR_TASK_FAILED) << result;
                ++of_the_cancel;
            }
            // Given back at the release, while its own callback may still be
            // letting go of it: the next use's release waits for that.
            ASSERT_TRUE(qvx_test::WaitFor([&] { return target->task.frees.load() > 0; }));
            other.reset();
            SegTask::Prepare(target->task);
            ASSERT_EQ(QVXTask::StashOrSyncRun(&target->handle, &target->task, "TestJob"), 0);
        }
        std::printf("op %d, %d rounds: the op's code %d, the cancel's %d, told apart %d\n", result, kRounds,
                    of_the_op, of_the_cancel, differ);
        EXPECT_EQ(differ, 0) << "op " << result;
    }
}

TEST(QvxTaskApi, ReleasingAnIdleTaskReturnsItToItsPool) {
    Job job;
    EXPECT_EQ(kxQVXReleaseTask(job.handle), 0);
    EXPECT_EQ(job.task.status_, released);
    EXPECT_EQ(job.task.frees, 1);
    EXPECT_EQ(job.Op(0).runs, 0);
}

TEST(QvxTaskApi, SyncRunReturnsTheOpCodeAfterRelease) {
    for (int result : {0, -300003}) {
        SegTask task;
        SegTask::Prepare(task);
        TestOp op;
        op.Reset();
        op.result = result;
        task.segments = {{&op}};
        EXPECT_EQ(QVXTask::StashOrSyncRun(nullptr, &task, "SyncJob"), result);
        EXPECT_EQ(task.status_, released);
        EXPECT_EQ(task.releases, 1);
        EXPECT_FALSE(Registry<QVXTask>::GetIns().IsRegistered(&task));
    }
}

TEST(QvxTaskApi, StashRegistersOnceAndLeavesTheTaskIdle) {
    SegTask task;
    SegTask::Prepare(task);
    kxQVXTaskHandle first = nullptr, second = nullptr;
    EXPECT_EQ(QVXTask::StashOrSyncRun(&first, &task, "Stash"), 0);
    EXPECT_EQ(QVXTask::StashOrSyncRun(&second, &task, "Stash"), 0);
    EXPECT_EQ(first, &task);
    EXPECT_EQ(second, &task);
    EXPECT_EQ(task.status_, idle);
    EXPECT_EQ(kxQVXReleaseTask(first), 0);
    EXPECT_EQ(kxQVXReleaseTask(second), KX_QVX_ERR_TASK_HANDLE);  // registered once
}

TEST(QvxTaskApi, EmptyTaskCompletesWithZero) {
    Job job(0, 0);
    kxQVXSchedParam p = Param();
    ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(job.handle, 0), 0);
}

// An op that no backend can take ends the task with -100001; the rest of
// its segment is finished without running.
TEST(QvxTaskApi, UndispatchableFirstOpEndsTaskWithInvalidArgument) {
    Job job(2, 3);
    job.Op(0).backends = {DSP};  // no DSP schedule in this process
    kxQVXSchedParam p = Param();
    ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(job.handle, 0), KX_QVX_ERR_INVALID_ARGUMENT);
    for (auto& op : job.ops) EXPECT_EQ(op->runs, 0);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(job.Op(i).status_, QVXOp::done);
}

// A dispatch failure after earlier ops went to their backends: the task is
// cancelled while it cannot be finished yet, and nothing touches it once
// it is done (a done callback releases the task at once here).
TEST(QvxTaskApi, UndispatchableLaterOpCancelsTheRunningOnesFirst) {
    for (int round = 0; round < 20; ++round) {
        auto task = std::make_unique<SegTask>();
        SegTask::Prepare(*task);
        Gate gate;
        std::atomic<int> started{0};
        TestOp running, stranded, after;
        for (TestOp* op : {&running, &stranded, &after}) op->Reset();
        running.gate = &gate;
        running.started = &started;
        stranded.backends = {DSP};
        task->segments = {{&running, &stranded, &after}};
        kxQVXTaskHandle handle = nullptr;
        QVXTask::StashOrSyncRun(&handle, task.get(), "Stranded");
        std::promise<int32_t> done;
        auto cb = [](kxQVXTaskHandle h, int32_t code, void* data) {
            kxQVXReleaseTask(h);
            static_cast<std::promise<int32_t>*>(data)->set_value(code);
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(handle, cb, &done), 0);
        auto fut = done.get_future();
        kxQVXSchedParam p = Param();
        ASSERT_EQ(kxQVXSubmitTask(handle, &p), 0);
        ASSERT_EQ(fut.wait_for(qvx_test::kWaitBound), std::future_status::ready);
        EXPECT_EQ(fut.get(), KX_QVX_ERR_TASK_FAILED);
        EXPECT_EQ(after.runs, 0);
        EXPECT_EQ(task->releases, 1);
        // The object is handed back once its callback has returned.
        ASSERT_TRUE(qvx_test::WaitFor([&] { return task->frees.load() == 1; }));
    }
}

// Cancellation copies the current segment while finishing ops move the task
// to its next one on other threads.
TEST(QvxTaskApi, CancelDuringSegmentChangesIsSafe) {
    for (int round = 0; round < 30; ++round) {
        Job job(40, 2);
        kxQVXSchedParam p = Param();
        ASSERT_EQ(kxQVXSubmitTask(job.handle, &p), 0);
        std::thread canceller([&] {
            for (int i = 0; i < 50; ++i) job.task.Cancel();
        });
        int32_t code = kxQVXWaitTaskDone(job.handle, 0);
        canceller.join();
        EXPECT_TRUE(code == 0 || code == KX_QVX_ERR_TASK_FAILED) << code;
        EXPECT_EQ(kxQVXReleaseTask(job.handle), 0);
    }
}

// Submit, release and (in some cases) wait on one handle from their own
// threads at once, many times: the release returns in every interleaving,
// also when the submission is refused, and the task ends released. A
// release that hangs is freed by finishing the task by hand after the
// bound, so that the test fails instead of hanging.
TEST(QvxTaskApi, ReleaseReturnsBesideASubmissionOfTheSameHandle) {
    struct Case {
        const char* name;
        uint64_t support;  // 0: every submission is refused
        bool with_wait;
    };
    const Case cases[] = {
        {"refused", 0, false},
        {"refused, with a wait", 0, true},
        {"accepted", KX_QVX_VALID_BACKEND_MASK, false},
        {"accepted, with a wait", KX_QVX_VALID_BACKEND_MASK, true},
    };
    const int kRounds = kx_test::SoakRuns(300);
    for (const Case& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            Job job;
            job.task.support = c.support;
            kxQVXSchedParam p = Param();
            std::latch start(c.with_wait ? 3 : 2);
            auto run = [&start](auto call) {
                return std::async(std::launch::async, [&start, call] {
                    start.arrive_and_wait();
                    return call();
                });
            };
            auto submit = run([&] { return kxQVXSubmitTask(job.handle, &p); });
            auto release = run([&] { return kxQVXReleaseTask(job.handle); });
            std::future<int32_t> wait;
            if (c.with_wait) wait = run([&] { return kxQVXWaitTaskDone(job.handle, 0); });
            const bool returned = release.wait_for(qvx_test::kWaitBound) == std::future_status::ready;
            if (!returned) {
                std::lock_guard<std::mutex> lock(job.task.mutex_);
                job.task.status_ = done;
                job.task.cond_.notify_all();
            }
            const int32_t submitted = submit.get();
            const int32_t released_code = release.get();
            if (wait.valid()) wait.get();
            ASSERT_TRUE(returned) << c.name << ", round " << round;
            EXPECT_EQ(released_code, 0) << c.name;
            EXPECT_EQ(job.task.status_, released) << c.name;
            EXPECT_EQ(job.task.releases, 1) << c.name;
            if (c.support == 0) {
                // Refused by its parameters, or too late: never run.
                EXPECT_TRUE(submitted == KX_QVX_ERR_INVALID_ARGUMENT || submitted == KX_QVX_ERR_API_USAGE ||
                            submitted == KX_QVX_ERR_TASK_HANDLE)
                    << c.name << ": " << submitted;
                EXPECT_EQ(job.Op(0).runs, 0) << c.name;
            }
        }
    }
}

// A submission refused by its parameters leaves the task as it was: the
// task never passes through submitted, so no other thread can take it for
// one on its way.
TEST(QvxTaskApi, RefusedSubmissionLeavesTheTaskUntouched) {
    Job job;
    job.task.support = 0;
    kxQVXSchedParam p = Param(3);
    EXPECT_EQ(kxQVXSubmitTask(job.handle, &p), KX_QVX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(job.task.status_, idle);
    EXPECT_EQ(job.task.task_time_[submitted], 0u);
    EXPECT_EQ(job.task.task_time_[idle], 0u);
    EXPECT_EQ(job.task.sched_param_.priority, 0);
}

// A host's own task, made with new and deleted as soon as its release
// returns (as a program deletes a local task object): the release once
// returned while the done callback's thread still held the task, which
// then read the deleted object. Each callback here runs on past the start
// of its task's release; the release returns once the runtime is done with
// the object, when it has counted its free.
TEST(QvxTaskApi, ReleaseReturnsOnceTheDoneCallbackIsDoneWithTheTask) {
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 250;
    struct Own {
        SegTask task;
        TestOp op;
    };
    // Outlives the task, which the callback may outlast.
    struct Use {
        std::thread::id parent;
        std::atomic<bool> releasing{false};
        std::atomic<bool> beside{false};
    };
    const auto callback = [](kxQVXTaskHandle, int32_t, void* data) {
        auto* use = static_cast<Use*>(data);
        // One run inside its submission has no release beside it.
        if (std::this_thread::get_id() == use->parent) return;
        use->beside.store(true, std::memory_order_relaxed);
        // Past the waiter's wake-up, into its release (bounded).
        const auto bound = std::chrono::steady_clock::now() + qvx_test::kWaitBound;
        while (!use->releasing.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < bound) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
    };
    std::vector<Use> uses(kThreads * kTasksEach);
    std::atomic<int> failed{0};
    std::atomic<int> early{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksEach; ++i) {
                Use& use = uses[t * kTasksEach + i];
                use.parent = std::this_thread::get_id();
                auto* own = new Own;
                SegTask::Prepare(own->task);
                own->op.Reset();
                own->task.segments.push_back({&own->op});
                kxQVXTaskHandle handle = nullptr;
                kxQVXSchedParam p = Param();
                if (QVXTask::StashOrSyncRun(&handle, &own->task, "OwnTask") != 0 ||
                    kxQVXSetTaskDoneCb(handle, callback, &use) != 0 || kxQVXSubmitTask(handle, &p) != 0 ||
                    kxQVXWaitTaskDone(handle, 0) != 0) {
                    ++failed;
                }
                use.releasing.store(true, std::memory_order_release);
                if (kxQVXReleaseTask(handle) != 0) ++failed;
                if (own->task.frees.load() != 1) ++early;
                delete own;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    int beside = 0;
    for (const Use& use : uses) beside += use.beside.load() ? 1 : 0;
    std::fprintf(stderr,
                 "OUTCOME own tasks deleted after their release: %d (%d with callbacks beside their release), %d "
                 "released before the runtime was done with them, %d failed\n",
                 kThreads * kTasksEach, beside, early.load(), failed.load());
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(early.load(), 0);
    EXPECT_GT(beside, 0) << "no callback ran beside its release";
}

// Waiters that began before the release hold its use until they have read
// their code and written their trace lines: the release returns once they
// have, so that the host may delete its own task at once, with or without a
// done callback. A traced row runs in a child with the JSON trace on.
struct WaitersBesideARelease {
    const char* name;
    int waiters;
    bool callback;
    bool traced;
};

constexpr const char* kTracedChild = "QVX_TRACED_RELEASE_CHILD";

class ReleaseBesideWaiters : public ::testing::TestWithParam<WaitersBesideARelease> {};

std::atomic<int> waiters_past_their_check{0};

TEST_P(ReleaseBesideWaiters, ReturnsOnceTheWaitersAreDoneWithTheTask) {
    const WaitersBesideARelease c = GetParam();
    if (c.traced && std::getenv(kTracedChild) == nullptr) {
        const std::string self = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                                 std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=" + self},
                                                 {{kTracedChild, "1"}, {"KX_QVX_TRACE_LOG_LEVEL", "0"}}, 120000);
        EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
        EXPECT_NE(result.output.find("::Wait\",\"ph\":\"E\""), std::string::npos) << "no wait's trace line";
        return;
    }
    struct Own {
        SegTask task;
        TestOp op;
        Gate gate;
        std::atomic<int> started{0};
    };
    constexpr int kRounds = 200;
    int early = 0;
    int failed = 0;
    SetHandleStepHookForTest([](const char* call) {
        if (std::string_view(call) == "kxQVXWaitTaskDone") ++waiters_past_their_check;
    });
    for (int round = 0; round < kRounds; ++round) {
        auto* own = new Own;
        SegTask::Prepare(own->task);
        own->op.Reset();
        own->op.gate = &own->gate;
        own->op.started = &own->started;
        own->task.segments.push_back({&own->op});
        kxQVXTaskHandle handle = nullptr;
        kxQVXSchedParam p = Param();
        if (QVXTask::StashOrSyncRun(&handle, &own->task, "OwnTask") != 0) {
            ++failed;
            delete own;
            continue;
        }
        if (c.callback && kxQVXSetTaskDoneCb(handle, [](kxQVXTaskHandle, int32_t, void*) {}, nullptr) != 0) ++failed;
        if (kxQVXSubmitTask(handle, &p) != 0) ++failed;
        if (!qvx_test::WaitFor([&] { return own->started.load() == 1; })) ++failed;
        waiters_past_their_check = 0;
        std::vector<std::thread> waiters;
        for (int w = 0; w < c.waiters; ++w) waiters.emplace_back([handle] { kxQVXWaitTaskDone(handle, 0); });
        // Past their checks they hold their uses by the time the release
        // has waited for the handle's steps under way.
        if (!qvx_test::WaitFor([&] { return waiters_past_their_check.load() == c.waiters; })) ++failed;
        if (kxQVXReleaseTask(handle) != 0) ++failed;
        if (own->task.frees.load() != 1) ++early;
        delete own;
        for (std::thread& waiter : waiters) waiter.join();
    }
    SetHandleStepHookForTest(nullptr);
    std::fprintf(stderr, "OUTCOME %s: %d releases, %d returned before the runtime was done with the task, %d failed\n",
                 c.name, kRounds, early, failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(early, 0);
}

INSTANTIATE_TEST_SUITE_P(Waiters, ReleaseBesideWaiters,
                         ::testing::Values(WaitersBesideARelease{"OneWaiter", 1, false, false},
                                           WaitersBesideARelease{"FourWaiters", 4, false, false},
                                           WaitersBesideARelease{"OneWaiterAndADoneCallback", 1, true, false},
                                           WaitersBesideARelease{"TwoWaitersTraced", 2, false, true},
                                           WaitersBesideARelease{"OneWaiterAndADoneCallbackTraced", 1, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
