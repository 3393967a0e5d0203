// Releases from done callbacks, waits beside releases and task objects that
// a pool hands out again, through the exported task interface only, many
// rounds on several threads. Each case runs in a child process of its own,
// with the scheduler set up by its environment (no worker: ops run on the
// submitting thread; one worker; the default six), and is killed when it
// outlasts its bound: a release that waits for ever fails the case.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/backend_type.h"
#include "qvx/utils/configuration.h"
#include "task/task_submission.h"
#include "test_ops.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using vantor::qvx::QVXOp;
using vantor::qvx::QVXTask;
using qvx_test::Counter;

constexpr const char* kChildEnv = "QVX_RELEASE_CONCURRENCY_CHILD";
// Bound of one round inside a child, and of a whole child: the parent's
// one bound for the child's run, its threads' look and its step's line
// together well inside CTest's 120 s.
constexpr auto kRoundBound = 10s;
constexpr int kChildBoundMs = 75000;

// The step a child is at (its case, variant, round and what it waits for),
// written when the parent's bound has passed (SIGUSR2): two buffers, the
// one written last told, so that the handler reads one no step writes.
struct ChildStep {
    std::mutex mutex;
    char text[2][512] = {{"no step begun"}, {"no step begun"}};
    std::atomic<int> told{0};
};
ChildStep child_step;

void TellStep(int) {
    const char* text = child_step.text[child_step.told.load(std::memory_order_acquire)];
    const char head[] = "\n[the child's step: ";
    (void)!write(STDERR_FILENO, head, sizeof(head) - 1);
    (void)!write(STDERR_FILENO, text, strnlen(text, sizeof(child_step.text[0])));
    (void)!write(STDERR_FILENO, "]\n", 2);
}

void Step(const std::string& what) {
    static const bool handled = [] {
        struct sigaction action {};
        action.sa_handler = &TellStep;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGUSR2, &action, nullptr) == 0;
    }();
    (void)handled;
    std::lock_guard<std::mutex> lock(child_step.mutex);
    const int next = 1 - child_step.told.load(std::memory_order_relaxed);
    std::snprintf(child_step.text[next], sizeof(child_step.text[next]), "%s", what.c_str());
    child_step.told.store(next, std::memory_order_release);
}

// One op that works a little on a CPU worker, or that only a DSP core could
// run (there is none here: its dispatch is refused inside the submission).
// With a stand-in, the backend it is dispatched to queues and runs that one.
class WorkOp : public QVXOp {
public:
    QVXOp* SelectBackend(vantor::qvx::BackendType type) override {
        // A slow choice of backend: the dispatch waits there.
        if (select_gate != nullptr) {
            select_began = true;
            select_entered->Add();
            select_gate->WaitOpen();
        }
        QVXOp::SelectBackend(type);
        if (stand_in == nullptr) return this;
        stand_in->SetTask(task_);
        return stand_in->SelectBackend(type);
    }
    void Cancel() override {
        QVXOp::Cancel();
        if (stand_in != nullptr) stand_in->Cancel();
    }
    int Infer() override {
        began = true;
        if (gate != nullptr && !gate->WaitOpen()) return -1;
        if (work_us == kUntilCancelled) return qvx_test::WaitFor([this] { return stopped.load(); }) ? 0 : -1;
        if (work_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(work_us));
        return 0;
    }
    void CancelInprocessing() override { stopped = true; }

    // Work that lasts until the op is cancelled while it runs.
    static constexpr int kUntilCancelled = -1;
    const char* GetType() override { return "WorkOp"; }
    int64_t CheckBackend(vantor::qvx::BackendType type) override { return type == backend ? 0 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {static_cast<uint8_t>(backend)}; }

    int work_us = 0;
    vantor::qvx::BackendType backend = vantor::qvx::CPU;
    WorkOp* stand_in = nullptr;
    // Where its work waits first, when set.
    qvx_test::Gate* gate = nullptr;
    // Where its dispatch waits in the choice of its backend, when set.
    qvx_test::Gate* select_gate = nullptr;
    Counter* select_entered = nullptr;
    std::atomic<bool> select_began{false};
    std::atomic<bool> began{false};
    std::atomic<bool> stopped{false};
};

class Pool;

// A task of one segment of one op, or of two when `second` has a backend
// (in a segment of its own after the first, with second_later), whose
// object goes back to its pool when released. With a dispatch gate, the
// dispatch of its first segment waits there.
class PooledTask : public QVXTask {
public:
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<QVXOp*> GetNextSeg() override {
        if (segments_given == 0 && dispatch_gate != nullptr) {
            dispatch_entered->Add();
            dispatch_gate->WaitOpen();
        }
        ++segments_given;
        if (segments_given == 1) {
            if (two_ops && !second_later) return {&op, &second};
            return {&op};
        }
        if (segments_given == 2 && two_ops && second_later) return {&second};
        return {};
    }
    void Free() override;
    bool KeptByAPool() const override { return pool != nullptr; }

    Pool* pool = nullptr;
    int segments_given = 0;
    bool two_ops = false;
    bool second_later = false;
    qvx_test::Gate* dispatch_gate = nullptr;
    Counter* dispatch_entered = nullptr;
    WorkOp op;
    WorkOp second;
    WorkOp op_stand_in;
};

// The ops of a task: work of each, and where each one runs (the second:
// none, no second op).
struct TaskShape {
    int work_us = 0;
    bool refused = false;
    int second_work_us = 0;
    std::optional<vantor::qvx::BackendType> second_backend;
    std::optional<vantor::qvx::BackendType> first_backend = std::nullopt;
    bool second_later = false;
    // The first op is run by a stand-in that its dispatch hands over.
    bool through_a_stand_in = false;
};

// A registered handle of the object made ready for a new use.
kxQVXTaskHandle Prepare(PooledTask* task, const TaskShape& shape) {
    task->Reset();
    task->segments_given = 0;
    task->dispatch_gate = nullptr;
    task->dispatch_entered = nullptr;
    task->op.Reset();
    task->op.began = false;
    task->op.stopped = false;
    task->op.work_us = shape.work_us;
    task->op.backend = shape.first_backend.value_or(shape.refused ? vantor::qvx::DSP : vantor::qvx::CPU);
    task->op.stand_in = shape.through_a_stand_in ? &task->op_stand_in : nullptr;
    task->op.gate = nullptr;
    task->op.select_gate = nullptr;
    task->op.select_entered = nullptr;
    task->op.select_began = false;
    task->op_stand_in.Reset();
    task->op_stand_in.began = false;
    task->op_stand_in.stopped = false;
    task->op_stand_in.work_us = task->op.work_us;
    task->op_stand_in.backend = task->op.backend;
    task->two_ops = shape.second_backend.has_value();
    task->second_later = shape.second_later;
    task->second.Reset();
    task->second.work_us = shape.second_work_us;
    task->second.backend = shape.second_backend.value_or(vantor::qvx::CPU);
    kxQVXTaskHandle handle = nullptr;
    EXPECT_EQ(QVXTask::StashOrSyncRun(&handle, task, "Pooled"), 0);
    return handle;
}

// The object handed out again, submitted and waited for: refused, so that
// it needs no worker (a done callback may hold the only one). Its handle,
// null when it could not be had.
kxQVXTaskHandle UsedAgainRefused(PooledTask* object) {
    kxQVXTaskHandle again = Prepare(object, TaskShape{0, true, 0, std::nullopt});
    kxQVXSchedParam param{};
    if (again != nullptr && kxQVXSubmitTask(again, &param) == 0) (void)kxQVXWaitTaskDone(again, 0);
    return again;
}

// Hands out task objects through their handles, the same objects again
// once they are released.
class Pool {
public:
    explicit Pool(size_t size) : tasks_(size) {
        for (PooledTask& task : tasks_) {
            task.pool = this;
            free_.push_back(&task);
        }
    }
    ~Pool() { EXPECT_TRUE(WaitAllFree()) << "a released task never came back"; }

    // A registered handle of a fresh task, or null when none came back in time.
    kxQVXTaskHandle Take(int work_us, bool refused) { return Take(TaskShape{work_us, refused, 0, std::nullopt}); }
    kxQVXTaskHandle Take(const TaskShape& shape) {
        PooledTask* task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cond_.wait_for(lock, kRoundBound, [this] { return !free_.empty(); })) return nullptr;
            task = free_.front();
            free_.pop_front();
        }
        return Prepare(task, shape);
    }
    // Whether the object is back among the free ones.
    bool IsFree(const PooledTask* task) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(free_.begin(), free_.end(), task) != free_.end();
    }
    void Put(PooledTask* task) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(task);
        cond_.notify_all();
    }
    bool WaitAllFree() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kRoundBound, [this] { return free_.size() == tasks_.size(); });
    }

private:
    std::vector<PooledTask> tasks_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<PooledTask*> free_;
};

// An object of the host's own pool (none here) is the host's to hand out.
void PooledTask::Free() {
    if (pool != nullptr) pool->Put(this);
}

PooledTask* TaskOf(kxQVXTaskHandle handle) { return static_cast<PooledTask*>(static_cast<QVXTask*>(handle)); }

// One use of a task object in a round: its handle and the id of this use
// (an object handed out again gets a new one), the handle its done
// callback releases, and what reached the callback.
struct Use {
    kxQVXTaskHandle handle = nullptr;
    uint64_t id = 0;
    kxQVXTaskHandle releases = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> wrong_handle{false};
    // The handle named another use of the object, or the object was back
    // in its pool while its callback ran.
    std::atomic<bool> foreign{false};
    std::atomic<int32_t> release_code{1};
    Counter* done = nullptr;
};

// Takes a task for a use and notes the use's id.
bool TakeFor(Use& use, Pool& pool, const TaskShape& shape) {
    use.handle = pool.Take(shape);
    if (use.handle == nullptr) return false;
    use.id = TaskOf(use.handle)->task_id_;
    return true;
}

void ReleasingCallback(kxQVXTaskHandle handle, int32_t, void* data) {
    auto* use = static_cast<Use*>(data);
    if (handle != use->handle) use->wrong_handle = true;
    PooledTask* task = TaskOf(handle);
    if (task->task_id_ != use->id || task->pool->IsFree(task)) use->foreign = true;
    use->calls.fetch_add(1);
    if (use->releases != nullptr) use->release_code = kxQVXReleaseTask(use->releases);
    use->done->Add();
}

// How a round's callbacks release the round's tasks: task i's callback
// releases task (i + shift) % count. Submitted from `submitters` threads
// taking turns; with waiters, a thread waits for each task meanwhile.
struct RingCase {
    const char* name;
    int count;
    int shift;
    int submitters;
    int work_us;
    bool refused;
    bool waiters;
    // A second op of each task, on another unit.
    std::optional<vantor::qvx::BackendType> second_backend = std::nullopt;
};

void RunRing(const RingCase& ring, int rounds) {
    Pool pool(static_cast<size_t>(ring.count) * 2);
    const TaskShape shape{ring.work_us, ring.refused, ring.work_us, ring.second_backend};
    for (int round = 0; round < rounds; ++round) {
        Counter done;
        std::vector<Use> uses(static_cast<size_t>(ring.count));
        for (Use& use : uses) {
            use.done = &done;
            ASSERT_TRUE(TakeFor(use, pool, shape)) << ring.name << " round " << round;
        }
        for (int i = 0; i < ring.count; ++i) {
            Use& use = uses[static_cast<size_t>(i)];
            use.releases = uses[static_cast<size_t>((i + ring.shift) % ring.count)].handle;
            ASSERT_EQ(kxQVXSetTaskDoneCb(use.handle, ReleasingCallback, &use), 0);
        }
        std::vector<std::thread> threads;
        if (ring.waiters) {
            // A task's object is handed out again only in a later round, so
            // a wait that comes after its release finds the handle invalid.
            for (Use& use : uses) threads.emplace_back([&use] { kxQVXWaitTaskDone(use.handle, 0); });
        }
        // A task that an earlier callback released before its submission is
        // refused and never calls back.
        std::atomic<int> submitted{0};
        std::atomic<int> bad_submits{0};
        Counter tried;
        for (int s = 0; s < ring.submitters; ++s) {
            threads.emplace_back([&, s] {
                kxQVXSchedParam param{};
                for (int i = s; i < ring.count; i += ring.submitters) {
                    int32_t ret = kxQVXSubmitTask(uses[static_cast<size_t>(i)].handle, &param);
                    if (ret == 0) {
                        ++submitted;
                    } else if (ret != KX_QVX_ERR_TASK_HANDLE && ret != KX_QVX_ERR_API_USAGE) {
                        ++bad_submits;
                    }
                    tried.Add();
                }
            });
        }
        if (!tried.WaitFor(ring.count) || !done.WaitFor(submitted.load())) {
            ADD_FAILURE() << ring.name << " round " << round << ": a submission, callback or release never returned";
            std::_Exit(3);  // the child is stuck: its threads cannot be joined
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(bad_submits.load(), 0) << ring.name;
        for (const Use& use : uses) {
            EXPECT_LE(use.calls.load(), 1) << ring.name << " round " << round;
            EXPECT_FALSE(use.wrong_handle.load()) << ring.name;
            EXPECT_FALSE(use.foreign.load()) << ring.name << " round " << round
                                             << ": the callback ran on an object handed back to its pool";
            if (use.calls.load() == 1) {
                EXPECT_EQ(use.release_code.load(), 0) << ring.name << " round " << round;
            } else {
                // Its target is released here instead (or was already).
                kxQVXReleaseTask(use.releases);
            }
        }
        ASSERT_TRUE(pool.WaitAllFree()) << ring.name << " round " << round;
        if (::testing::Test::HasFailure()) return;
    }
}

const RingCase kRings[] = {
    {"own", 8, 0, 4, 0, false, false},
    {"own, refused dispatch", 8, 0, 4, 0, true, false},
    {"next", 12, 1, 1, 500, false, false},
    {"next from four threads, waited for", 12, 1, 4, 200, false, true},
    {"previous", 12, 11, 1, 500, false, false},
    {"previous, waited for", 12, 11, 3, 200, false, true},
    {"crosswise", 2, 1, 2, 0, false, false},
    {"crosswise, refused dispatch", 2, 1, 2, 0, true, false},
    {"ring of sixteen from eight threads", 16, 5, 8, 100, false, true},
    {"ring of sixteen, refused dispatch", 16, 5, 8, 0, true, false},
};

bool InChild() { return std::getenv(kChildEnv) != nullptr; }

TEST(ReleaseConcurrencyChild, CallbacksReleaseTasksOfTheirRound) {
    if (!InChild()) GTEST_SKIP();
    for (const RingCase& ring : kRings) {
        RunRing(ring, 40);
        if (HasFailure()) return;
    }
}

// A task finishes inside its submission (on the submitting thread, or by a
// refused dispatch) and its callback releases it, then waits until another
// thread has submitted, waited for and released another object of the
// pool: that use waits for nothing of this callback, while this object
// goes back to the pool only once its callback has returned.
TEST(ReleaseConcurrencyChild, ObjectReleasedInsideItsSubmissionGoesBackAfterItsCallback) {
    if (!InChild()) GTEST_SKIP();
    for (bool refused : {false, true}) {
        Pool pool(2);
        for (int round = 0; round < 20; ++round) {
            kxQVXTaskHandle first = pool.Take(0, refused);
            ASSERT_NE(first, nullptr);
            struct Shared {
                Pool* pool;
                std::atomic<int32_t> reuse{1};
                std::atomic<bool> back_early{false};
                Counter reused;
                Counter finished;
            } shared{&pool, {1}, {false}, {}, {}};
            auto cb = [](kxQVXTaskHandle handle, int32_t, void* data) {
                auto* s = static_cast<Shared*>(data);
                kxQVXReleaseTask(handle);
                std::thread other([s] {
                    // Refused too, so that it needs no worker: the callback
                    // may hold the only one.
                    kxQVXTaskHandle again = s->pool->Take(0, true);
                    kxQVXSchedParam param{};
                    int32_t ret = again == nullptr ? -1 : kxQVXSubmitTask(again, &param);
                    if (ret == 0) kxQVXWaitTaskDone(again, 0);
                    if (again != nullptr) ret = kxQVXReleaseTask(again);
                    s->reuse = ret;
                    s->reused.Add();
                });
                // The other use must not wait for the rest of this callback.
                if (!s->reused.WaitFor(1)) {
                    ADD_FAILURE() << "the release of the object's next use waited for this callback";
                    std::_Exit(3);
                }
                other.join();
                if (s->pool->IsFree(TaskOf(handle))) s->back_early = true;
                s->finished.Add();
            };
            ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, &shared), 0);
            kxQVXSchedParam param{};
            kxQVXSubmitTask(first, &param);
            if (!shared.finished.WaitFor(1)) {
                ADD_FAILURE() << "the callback never ended";
                std::_Exit(3);
            }
            EXPECT_EQ(shared.reuse.load(), 0) << "refused " << refused << " round " << round;
            EXPECT_FALSE(shared.back_early.load()) << "back in the pool while its callback ran, round " << round;
            ASSERT_TRUE(pool.WaitAllFree());
        }
    }
}

// A task's done callback releases it and works on; meanwhile its host
// hands the object out again at once on another thread (from a pool of the
// host's own, as its release returned), which holds a lock while it
// submits, waits for and releases that next use; the callback then takes
// that lock. The next use's release waits for none of the earlier use's
// callback, and both end.
TEST(ReleaseConcurrencyChild, NextUseOfAnObjectItsCallbackReleasedWaitsForNoneOfThatCallback) {
    if (!InChild()) GTEST_SKIP();
    // The host's own objects, kept to the child's end.
    static auto* const kept = new std::vector<std::unique_ptr<PooledTask>>;
    for (int round = 0; round < 20; ++round) {
        kept->push_back(std::make_unique<PooledTask>());
        PooledTask* object = kept->back().get();
        struct Shared {
            PooledTask* object = nullptr;
            std::mutex lock;
            std::atomic<bool> locked{false};
            std::atomic<int32_t> first_release{1};
            std::atomic<int32_t> reuse{1};
            Counter released;
            Counter reused;
            Counter finished;
        };
        Shared held;
        Shared* shared = &held;
        shared->object = object;
        kxQVXTaskHandle first = Prepare(object, TaskShape{});
        ASSERT_NE(first, nullptr);
        std::thread host([shared] {
            if (!shared->released.WaitFor(1)) return;
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->locked = true;
            // Refused, so that it needs no worker: the callback may hold
            // the only one.
            kxQVXTaskHandle again = Prepare(shared->object, TaskShape{0, true, 0, std::nullopt});
            kxQVXSchedParam param{};
            int32_t ret = again == nullptr ? -1 : kxQVXSubmitTask(again, &param);
            if (ret == 0) kxQVXWaitTaskDone(again, 0);
            if (again != nullptr) ret = kxQVXReleaseTask(again);
            shared->reuse = ret;
            shared->reused.Add();
        });
        auto cb = [](kxQVXTaskHandle handle, int32_t, void* data) {
            auto* s = static_cast<Shared*>(data);
            s->first_release = kxQVXReleaseTask(handle);
            s->released.Add();
            if (!qvx_test::WaitFor([s] { return s->locked.load(); })) return;
            // Let go of before the end is told: the record is the round's.
            { std::lock_guard<std::mutex> hold(s->lock); }
            s->finished.Add();
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, shared), 0);
        kxQVXSchedParam param{};
        std::thread submitter([first, &param] { kxQVXSubmitTask(first, &param); });
        if (!shared->reused.WaitFor(1) || !shared->finished.WaitFor(1)) {
            ADD_FAILURE() << "the next use's release waited for the callback that released its object, round "
                          << round;
            std::_Exit(3);
        }
        host.join();
        submitter.join();
        EXPECT_EQ(shared->first_release.load(), 0) << "round " << round;
        EXPECT_EQ(shared->reuse.load(), 0) << "round " << round;
        if (HasFailure()) return;
    }
}

// A task's done callback releases it and works on; meanwhile its host
// hands the object out again, submits, waits for and releases that next
// use, and then destroys the object, as it may once that release returned
// outside a callback. The earlier use's callback then returns: the runtime
// touches nothing of the object any more.
TEST(ReleaseConcurrencyChild, ObjectDestroyedOnceItsNextUseIsReleasedWhileTheFirstUsesCallbackRuns) {
    if (!InChild()) GTEST_SKIP();
    for (int round = 0; round < 10; ++round) {
        auto* object = new PooledTask;
        struct Shared {
            std::atomic<int32_t> first_release{1};
            Counter released;
            std::atomic<bool> go_on{false};
            Counter returned;
        };
        // Kept to the child's end: the callback tells its end after the
        // object went.
        static auto* const kept = new std::vector<std::unique_ptr<Shared>>;
        kept->push_back(std::make_unique<Shared>());
        Shared* shared = kept->back().get();
        kxQVXTaskHandle first = Prepare(object, TaskShape{});
        ASSERT_NE(first, nullptr);
        auto cb = [](kxQVXTaskHandle handle, int32_t, void* data) {
            auto* shared = static_cast<Shared*>(data);
            shared->first_release = kxQVXReleaseTask(handle);
            shared->released.Add();
            // Works on until the object is gone.
            (void)qvx_test::WaitFor([shared] { return shared->go_on.load(); });
            shared->returned.Add();
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, shared), 0);
        kxQVXSchedParam param{};
        std::thread submitter([first, &param] { kxQVXSubmitTask(first, &param); });
        if (!shared->released.WaitFor(1)) {
            ADD_FAILURE() << "the callback's release of its own task never returned, round " << round;
            std::_Exit(3);
        }
        ASSERT_EQ(shared->first_release.load(), 0) << "round " << round;
        kxQVXTaskHandle again = UsedAgainRefused(object);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(kxQVXReleaseTask(again), 0) << "round " << round;
        // Gone, its memory overwritten as a later allocation would.
        object->~PooledTask();
        std::memset(static_cast<void*>(object), 0xa5, sizeof(PooledTask));
        ::operator delete(static_cast<void*>(object));
        shared->go_on = true;
        if (!shared->returned.WaitFor(1)) {
            ADD_FAILURE() << "the first use's callback never returned, round " << round;
            std::_Exit(3);
        }
        submitter.join();
        if (HasFailure()) return;
    }
}

// An object released inside ANOTHER task's done callback (that release
// waits for none), while it runs: its own done callback, which did not
// release it, tells the host that it stopped, and the host hands the
// object out again, submits, waits for and releases that use outside any
// callback, and destroys it. That release returns only once the first use's
// callback has returned, so that nothing of it touches the object after.
TEST(ReleaseConcurrencyChild, ObjectReleasedInAnotherTasksCallbackOutlivesItsOwnCallback) {
    if (!InChild()) GTEST_SKIP();
    for (int round = 0; round < 10; ++round) {
        auto* object = new PooledTask;
        auto* other = new PooledTask;
        struct Shared {
            kxQVXTaskHandle object = nullptr;
            qvx_test::Gate* work = nullptr;
            std::atomic<int32_t> released_elsewhere{1};
            std::atomic<pid_t> host{0};
            std::atomic<bool> releasing{false};
            std::atomic<bool> release_returned{false};
            std::atomic<bool> returned{false};
            Counter stopped;
            Counter returned_count;
        };
        // Kept to the child's end: the callback tells its end after the
        // object went.
        static auto* const kept = new std::vector<std::unique_ptr<Shared>>;
        kept->push_back(std::make_unique<Shared>());
        Shared* shared = kept->back().get();
        shared->host = qvx_test::CurrentThreadId();
        qvx_test::Gate work;
        shared->work = &work;
        shared->object = Prepare(object, TaskShape{});
        ASSERT_NE(shared->object, nullptr);
        object->op.gate = &work;
        // Refused, so that its callback needs no worker: the object's op
        // may hold the only one.
        kxQVXTaskHandle other_handle = Prepare(other, TaskShape{0, true, 0, std::nullopt});
        ASSERT_NE(other_handle, nullptr);
        auto own_cb = [](kxQVXTaskHandle, int32_t, void* data) {
            auto* s = static_cast<Shared*>(data);
            s->stopped.Add();
            // Works on while the host reuses and releases the object: until
            // that release waits (for this callback), or has returned.
            (void)qvx_test::WaitFor([s] { return s->releasing.load(); });
            (void)qvx_test::WaitUntilAsleepOr(s->host.load(), [s] { return s->release_returned.load(); });
            s->returned = true;
            s->returned_count.Add();
        };
        auto others_cb = [](kxQVXTaskHandle, int32_t, void* data) {
            auto* s = static_cast<Shared*>(data);
            s->released_elsewhere = kxQVXReleaseTask(s->object);
            s->work->Open();
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(shared->object, own_cb, shared), 0);
        ASSERT_EQ(kxQVXSetTaskDoneCb(other_handle, others_cb, shared), 0);
        kxQVXSchedParam param{};
        // Without workers an op runs inside its submission.
        std::thread object_submitter([shared, &param] { kxQVXSubmitTask(shared->object, &param); });
        ASSERT_TRUE(qvx_test::WaitFor([object] { return object->op.began.load(); }));
        std::thread other_submitter([other_handle, &param] { kxQVXSubmitTask(other_handle, &param); });
        if (!shared->stopped.WaitFor(1)) {
            ADD_FAILURE() << "the object's callback never ran, round " << round;
            std::_Exit(3);
        }
        EXPECT_EQ(shared->released_elsewhere.load(), 0) << "round " << round;
        kxQVXTaskHandle again = UsedAgainRefused(object);
        ASSERT_NE(again, nullptr);
        shared->releasing = true;
        EXPECT_EQ(kxQVXReleaseTask(again), 0) << "round " << round;
        const bool callback_returned_first = shared->returned.load();
        shared->release_returned = true;
        EXPECT_TRUE(callback_returned_first)
            << "the release returned while the first use's callback still held the object, round " << round;
        // Gone, as the host may once that release returned; its memory
        // overwritten as a later allocation would.
        object->~PooledTask();
        std::memset(static_cast<void*>(object), 0xa5, sizeof(PooledTask));
        ::operator delete(static_cast<void*>(object));
        if (!shared->returned_count.WaitFor(1)) {
            ADD_FAILURE() << "the first use's callback never returned, round " << round;
            std::_Exit(3);
        }
        object_submitter.join();
        other_submitter.join();
        (void)kxQVXWaitTaskDone(other_handle, 10000);
        EXPECT_EQ(kxQVXReleaseTask(other_handle), 0) << "round " << round;
        delete other;
        if (HasFailure()) return;
    }
}

// Four host threads, each with an object of its own: a thread waits for
// the object's first use, whose done callback releases it; the host hands
// the object out again at once, submits, waits for and releases that next
// use, and destroys the object. The waiter of the first use may not have
// left by then (woken, it has yet to read its code): the next use's
// release returns only once it has, and it gets its own use's code.
TEST(ReleaseConcurrencyChild, ObjectDestroyedAfterItsNextUsesReleaseOutlivesTheFirstUsesWaiter) {
    if (!InChild()) GTEST_SKIP();
    constexpr int kHosts = 4;
    constexpr int kRounds = 150;
    struct Round {
        kxQVXTaskHandle handle = nullptr;
        std::atomic<int32_t> released{1};
        Counter released_count;
        std::atomic<int32_t> waited{1};
        Counter waited_count;
    };
    std::atomic<int> failures{0};
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h) {
        hosts.emplace_back([h, &failures] {
            for (int round = 0; round < kRounds && failures.load() == 0; ++round) {
                auto* object = new PooledTask;
                // Apart from the object: the waiter tells its end after the
                // object went.
                auto r = std::make_unique<Round>();
                r->handle = Prepare(object, TaskShape{});
                qvx_test::Gate work;
                object->op.gate = &work;
                auto cb = [](kxQVXTaskHandle handle, int32_t, void* data) {
                    auto* r = static_cast<Round*>(data);
                    r->released = kxQVXReleaseTask(handle);
                    r->released_count.Add();
                };
                kxQVXSetTaskDoneCb(r->handle, cb, r.get());
                kxQVXSchedParam param{};
                std::atomic<int32_t> submitted{1};
                // Without workers the op runs inside the submission.
                std::thread submitter([&] { submitted = kxQVXSubmitTask(r->handle, &param); });
                (void)qvx_test::WaitFor([object] { return object->op.began.load(); });
                std::thread waiter([r = r.get()] {
                    r->waited = kxQVXWaitTaskDone(r->handle, 0);
                    r->waited_count.Add();
                });
                // Inside the wait, holding the first use, before it ends.
                (void)qvx_test::WaitFor([object] {
                    std::lock_guard<std::mutex> lock(object->mutex_);
                    return object->use_holders_ > 0;
                });
                work.Open();
                if (!r->released_count.WaitFor(1) || r->released.load() != 0) {
                    ADD_FAILURE() << "host " << h << " round " << round
                                  << ": the callback's release of its own task " << r->released.load();
                    std::_Exit(3);
                }
                submitter.join();
                EXPECT_EQ(submitted.load(), 0);
                kxQVXTaskHandle again = Prepare(object, TaskShape{});
                int32_t next = kxQVXSubmitTask(again, &param);
                if (next == 0) next = kxQVXWaitTaskDone(again, 0);
                const int32_t next_released = kxQVXReleaseTask(again);
                // Gone, its memory overwritten as a later allocation would.
                object->~PooledTask();
                std::memset(static_cast<void*>(object), 0xa5, sizeof(PooledTask));
                ::operator delete(static_cast<void*>(object));
                if (!r->waited_count.WaitFor(1)) {
                    ADD_FAILURE() << "host " << h << " round " << round
                                  << ": the first use's waiter never left its wait";
                    std::_Exit(3);
                }
                waiter.join();
                if (next != 0 || next_released != 0 || r->waited.load() != 0) {
                    ADD_FAILURE() << "host " << h << " round " << round << ": the next use got " << next
                                  << ", its release " << next_released << ", the first use's waiter "
                                  << r->waited.load();
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& host : hosts) host.join();
}

// A done callback submits another task and waits for it, or joins a thread
// that releases it; it waits too for a task that ended before. With one CPU
// worker the callback runs on that worker, and the other task's op is
// queued behind it for good: the wait is refused at once (-100002), and the
// release takes the task out of its queue and ends it (-200003) rather than
// waiting for its turn. So too where the other task is still in the task
// schedule's queue, its dispatch thread held inside a third task's dispatch
// until the callback sleeps or returns, and where its op is run by a
// stand-in. With no worker, or several, the other task runs and the wait
// gets its code; the task that ended gives its code in every setting. A
// callback of a task whose dispatch was refused runs on the dispatch
// thread, where there is one: the other task, in the queue only that
// thread serves, is dispatched at once, and its wait served.
TEST(ReleaseConcurrencyChild, CallbackWaitForATaskOnlyItsThreadCouldRunIsRefusedAndItsReleaseReturns) {
    if (!InChild()) GTEST_SKIP();
    const char* cores = std::getenv("KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM");
    const bool one_worker = cores != nullptr && std::string(cores) == "1" &&
                            std::getenv("KX_QVX_CUSTOM_SCHEDULE_CONFIG") == nullptr;
    const char* dispatchers = std::getenv("KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM");
    const bool dispatch_thread = dispatchers != nullptr && std::string(dispatchers) != "0";
    for (int variant = 0; variant < 8; ++variant) {
        const bool through_a_stand_in = (variant & 1) != 0;
        const bool joins_a_release = (variant & 2) != 0;
        const bool first_refused = (variant & 4) != 0;
        // The dispatch thread is held in a third task's dispatch, unless the
        // callback runs on it.
        const bool held_dispatch = dispatch_thread && !first_refused;
        const bool refused_wait = one_worker && !first_refused;
        Pool pool(4);
        const std::string named = std::string("variant") + (through_a_stand_in ? ", stand-in" : "") +
                                    (joins_a_release ? ", joins a release" : ", waits") +
                                    (first_refused ? ", first refused" : "");
        for (int round = 0; round < 10; ++round) {
            Step("CallbackWaitForATaskOnlyItsThreadCouldRun...: " + named + ", round " + std::to_string(round) +
                 ", the callback " + (joins_a_release ? "joins the release" : "waits"));
            const TaskShape shape{0, false, 0, std::nullopt, std::nullopt, false, through_a_stand_in};
            kxQVXTaskHandle ended = pool.Take(TaskShape{1000, false, 0, std::nullopt, std::nullopt, false,
                                                        through_a_stand_in});
            kxQVXTaskHandle first = pool.Take(0, first_refused);
            kxQVXTaskHandle behind = pool.Take(TaskShape{1000, false, 0, std::nullopt, std::nullopt, false,
                                                         through_a_stand_in});
            kxQVXTaskHandle holder = pool.Take(shape);
            ASSERT_NE(ended, nullptr);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(behind, nullptr);
            ASSERT_NE(holder, nullptr);
            kxQVXSchedParam param{};
            ASSERT_EQ(kxQVXSubmitTask(ended, &param), 0);
            ASSERT_EQ(kxQVXWaitTaskDone(ended, 10000), 0);
            struct Shared {
                kxQVXTaskHandle ended = nullptr;
                kxQVXTaskHandle behind = nullptr;
                kxQVXTaskHandle holder = nullptr;
                bool joins_a_release = false;
                std::atomic<int32_t> submitted{1};
                std::atomic<int32_t> waited{1};
                std::atomic<int32_t> waited_for_ended{1};
                std::atomic<int32_t> released{1};
                std::atomic<pid_t> waiter{0};
                std::atomic<bool> returned{false};
                qvx_test::Gate dispatch_gate;
                Counter dispatch_entered;
                Counter finished;
            } shared;
            shared.ended = ended;
            shared.behind = behind;
            shared.holder = held_dispatch ? holder : nullptr;
            shared.joins_a_release = joins_a_release;
            if (held_dispatch) {
                TaskOf(holder)->dispatch_gate = &shared.dispatch_gate;
                TaskOf(holder)->dispatch_entered = &shared.dispatch_entered;
            }
            auto cb = [](kxQVXTaskHandle, int32_t, void* data) {
                auto* s = static_cast<Shared*>(data);
                kxQVXSchedParam param{};
                s->waited_for_ended = kxQVXWaitTaskDone(s->ended, 0);
                // The dispatch thread held: the next task stays in its queue.
                if (s->holder != nullptr) {
                    kxQVXSubmitTask(s->holder, &param);
                    s->dispatch_entered.WaitFor(1);
                }
                s->submitted = kxQVXSubmitTask(s->behind, &param);
                s->waiter = qvx_test::CurrentThreadId();
                if (s->joins_a_release) {
                    std::thread([s] { s->released = kxQVXReleaseTask(s->behind); }).join();
                } else {
                    s->waited = kxQVXWaitTaskDone(s->behind, 0);
                }
                s->returned = true;
                s->finished.Add();
            };
            ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, &shared), 0);
            std::thread submitter([first, &param] { kxQVXSubmitTask(first, &param); });
            if (held_dispatch) {
                // Held until the callback waits (or returns), then let go.
                EXPECT_TRUE(qvx_test::WaitFor([&] { return shared.waiter.load() != 0; }));
                EXPECT_TRUE(qvx_test::WaitUntilAsleepOr(shared.waiter.load(),
                                                        [&] { return shared.returned.load(); }));
                shared.dispatch_gate.Open();
            }
            if (!shared.finished.WaitFor(1)) {
                ADD_FAILURE() << (joins_a_release ? "the release joined" : "the wait") << " in the callback "
                              << "never returned, " << named << ", round " << round;
                std::_Exit(3);
            }
            Step("CallbackWaitForATaskOnlyItsThreadCouldRun...: " + named + ", round " + std::to_string(round) +
                 ", the callback returned: the first task's submission, the waits and releases after it");
            submitter.join();
            const std::string where = std::string("round ") + std::to_string(round) +
                                      (through_a_stand_in ? ", stand-in" : "") +
                                      (first_refused ? ", first refused" : "");
            EXPECT_EQ(shared.submitted.load(), 0) << where;
            EXPECT_EQ(shared.waited_for_ended.load(), 0) << where;
            if (joins_a_release) {
                EXPECT_EQ(shared.released.load(), 0) << where;
            } else {
                EXPECT_EQ(shared.waited.load(), refused_wait ? KX_QVX_ERR_API_USAGE : 0) << where;
                const int32_t behind_code = kxQVXWaitTaskDone(behind, 10000);
                EXPECT_EQ(behind_code, 0) << where;
                EXPECT_EQ(kxQVXReleaseTask(behind), 0);
            }
            const int32_t first_code = kxQVXWaitTaskDone(first, 10000);
            if (!first_refused) {
                EXPECT_EQ(first_code, 0) << where;
            }
            EXPECT_EQ(kxQVXReleaseTask(first), 0);
            EXPECT_EQ(kxQVXReleaseTask(ended), 0);
            if (held_dispatch) {
                EXPECT_EQ(kxQVXWaitTaskDone(holder, 10000), 0) << where;
            }
            EXPECT_EQ(kxQVXReleaseTask(holder), 0);
            ASSERT_TRUE(pool.WaitAllFree());
            if (HasFailure()) return;
        }
    }
}

// A done callback on the CPU worker submits another task and joins a
// thread that releases it. Behind a dispatch thread the release lands while
// that task is being dispatched: taken from the task schedule's queue, its
// backend still being chosen (a slow choice of the op's own, held until the
// release waits), its op not yet in the worker's queue. The op that reaches
// the queue then is taken out and ended by the release rather than left
// behind the callback that waits for it: the release returns, and the task
// ends cancelled. With no dispatch thread the task is dispatched inside the
// submission, and its release finds it queued.
TEST(ReleaseConcurrencyChild, CallbackWaitsForAReleaseThatLandsInItsTasksDispatch) {
    if (!InChild()) GTEST_SKIP();
    const char* dispatchers = std::getenv("KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM");
    const bool dispatch_thread = dispatchers != nullptr && std::string(dispatchers) != "0";
    Pool pool(2);
    for (int round = 0; round < 20; ++round) {
        kxQVXTaskHandle first = pool.Take(0, false);
        kxQVXTaskHandle other = pool.Take(0, false);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(other, nullptr);
        struct Shared {
            kxQVXTaskHandle other = nullptr;
            // Its dispatch held in its choice, which the release waits for.
            const std::atomic<bool>* in_the_choice = nullptr;
            std::atomic<int32_t> submitted{1};
            std::atomic<int32_t> released{1};
            std::atomic<pid_t> releaser{0};
            Counter finished;
        } shared;
        shared.other = other;
        qvx_test::Gate choice;
        Counter choosing;
        if (dispatch_thread) {
            TaskOf(other)->op.select_gate = &choice;
            TaskOf(other)->op.select_entered = &choosing;
            shared.in_the_choice = &TaskOf(other)->op.select_began;
        }
        auto other_code = std::make_shared<std::atomic<int32_t>>(1);
        auto records = [](kxQVXTaskHandle, int32_t code, void* data) {
            static_cast<std::atomic<int32_t>*>(data)->store(code);
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(other, records, other_code.get()), 0);
        auto cb = [](kxQVXTaskHandle, int32_t, void* data) {
            auto* s = static_cast<Shared*>(data);
            kxQVXSchedParam param{};
            s->submitted = kxQVXSubmitTask(s->other, &param);
            // The dispatch thread has taken the task from the schedule's
            // queue and is choosing its backend when the release comes.
            if (s->in_the_choice != nullptr) (void)qvx_test::WaitFor([s] { return s->in_the_choice->load(); });
            std::thread([s] {
                s->releaser = qvx_test::CurrentThreadId();
                s->released = kxQVXReleaseTask(s->other);
            }).join();
            s->finished.Add();
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, &shared), 0);
        Step("CallbackWaitsForAReleaseThatLandsInItsTasksDispatch: round " + std::to_string(round) +
             ", the other task's dispatch held in its choice of backend until its release waits");
        kxQVXSchedParam param{};
        ASSERT_EQ(kxQVXSubmitTask(first, &param), 0);
        if (dispatch_thread) {
            ASSERT_TRUE(choosing.WaitFor(1)) << "round " << round;
            ASSERT_TRUE(qvx_test::WaitFor([&] { return shared.releaser.load() != 0; }));
            EXPECT_TRUE(qvx_test::WaitUntilAsleepOr(shared.releaser.load(),
                                                    [&] { return shared.released.load() != 1; }));
            choice.Open();
        }
        Step("CallbackWaitsForAReleaseThatLandsInItsTasksDispatch: round " + std::to_string(round) +
             ", the choice let go: the release in the callback's joined thread");
        if (!shared.finished.WaitFor(1)) {
            ADD_FAILURE() << "the release that landed in its task's dispatch never returned, round " << round;
            std::_Exit(3);
        }
        EXPECT_EQ(shared.submitted.load(), 0) << "round " << round;
        EXPECT_EQ(shared.released.load(), 0) << "round " << round;
        // Cancelled before its dispatch was done; without a dispatch thread
        // it may have run before its release came.
        if (dispatch_thread) {
            EXPECT_EQ(other_code->load(), KX_QVX_ERR_TASK_FAILED) << "round " << round;
        } else {
            EXPECT_TRUE(other_code->load() == 0 || other_code->load() == KX_QVX_ERR_TASK_FAILED)
                << "round " << round << ": " << other_code->load();
        }
        EXPECT_EQ(kxQVXWaitTaskDone(first, 10000), 0);
        EXPECT_EQ(kxQVXReleaseTask(first), 0);
        ASSERT_TRUE(pool.WaitAllFree()) << "round " << round;
        if (HasFailure()) return;
    }
}

// A task's dispatch is refused and its done callback, on the one dispatch
// thread where there is one, submits another task whose dispatch is refused
// too and waits for it: that task, in the queue only this thread serves, is
// dispatched inside the wait, and its own done callback, nested there,
// releases its own task. That release is not a signal handler's on the
// wait: it returns 0 and the handle is gone, as without the wait.
TEST(ReleaseConcurrencyChild, CallbackWaitDispatchingATaskWhoseOwnCallbackReleasesIt) {
    if (!InChild()) GTEST_SKIP();
    for (bool waits : {true, false}) {
        Pool pool(2);
        for (int round = 0; round < 10; ++round) {
            kxQVXTaskHandle first = pool.Take(0, true);
            kxQVXTaskHandle second = pool.Take(0, true);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            struct Shared {
                kxQVXTaskHandle second = nullptr;
                bool waits = false;
                std::atomic<int32_t> submitted{1};
                std::atomic<int32_t> waited{1};
                std::atomic<int32_t> own_release{1};
                Counter released;
                Counter finished;
            } shared;
            shared.second = second;
            shared.waits = waits;
            auto releases_own = [](kxQVXTaskHandle handle, int32_t, void* data) {
                auto* s = static_cast<Shared*>(data);
                s->own_release = kxQVXReleaseTask(handle);
                s->released.Add();
            };
            auto waits_for_second = [](kxQVXTaskHandle, int32_t, void* data) {
                auto* s = static_cast<Shared*>(data);
                kxQVXSchedParam param{};
                s->submitted = kxQVXSubmitTask(s->second, &param);
                if (s->waits) s->waited = kxQVXWaitTaskDone(s->second, 0);
                s->finished.Add();
            };
            ASSERT_EQ(kxQVXSetTaskDoneCb(second, releases_own, &shared), 0);
            ASSERT_EQ(kxQVXSetTaskDoneCb(first, waits_for_second, &shared), 0);
            kxQVXSchedParam param{};
            ASSERT_EQ(kxQVXSubmitTask(first, &param), 0);
            if (!shared.finished.WaitFor(1) || !shared.released.WaitFor(1)) {
                ADD_FAILURE() << "a callback never returned (waits " << waits << "), round " << round;
                std::_Exit(3);
            }
            const std::string where = std::string(waits ? "waited for, " : "not waited for, ") + "round " +
                                      std::to_string(round);
            EXPECT_EQ(shared.submitted.load(), 0) << where;
            if (waits) {
                EXPECT_NE(shared.waited.load(), 0) << where << ": its dispatch was refused";
                EXPECT_NE(shared.waited.load(), KX_QVX_ERR_API_USAGE) << where;
            }
            EXPECT_EQ(shared.own_release.load(), 0) << where << ": the nested callback's release of its own task";
            EXPECT_EQ(kxQVXReleaseTask(second), KX_QVX_ERR_TASK_HANDLE) << where << ": its handle stayed registered";
            EXPECT_NE(kxQVXWaitTaskDone(first, 10000), KX_QVX_ERR_TASK_HANDLE);
            EXPECT_EQ(kxQVXReleaseTask(first), 0);
            ASSERT_TRUE(pool.WaitAllFree()) << where;
            if (HasFailure()) return;
        }
    }
}

// A signal handler releases a task on the thread that is inside the wait
// for it: the release would wait for that wait, which resumes only when the
// handler returns. It is refused at once with -100002, and the handle
// stays valid: the release after the wait works.
std::atomic<kxQVXTaskHandle> handler_target{nullptr};
std::atomic<int32_t> handler_release{1};

void ReleasingHandler(int) { handler_release = kxQVXReleaseTask(handler_target.load()); }

TEST(ReleaseConcurrencyChild, SignalHandlersReleaseOfTheTaskItsThreadWaitsForIsRefusedAtOnce) {
    if (!InChild()) GTEST_SKIP();
    struct sigaction action {};
    action.sa_handler = &ReleasingHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    Pool pool(1);
    for (int round = 0; round < 10; ++round) {
        kxQVXTaskHandle task = pool.Take(WorkOp::kUntilCancelled, false);
        ASSERT_NE(task, nullptr);
        handler_target = task;
        handler_release = 1;
        kxQVXSchedParam param{};
        // Without workers the op runs inside the submission.
        std::thread submitter([&] { EXPECT_EQ(kxQVXSubmitTask(task, &param), 0); });
        ASSERT_TRUE(qvx_test::WaitFor([&] { return TaskOf(task)->op.began.load(); }));
        std::atomic<pid_t> waiter_id{0};
        std::atomic<int32_t> waited{1};
        Counter woke;
        std::thread waiter([&] {
            waiter_id = qvx_test::CurrentThreadId();
            waited = kxQVXWaitTaskDone(task, 0);
            woke.Add();
        });
        ASSERT_TRUE(qvx_test::WaitFor([&] {
            std::lock_guard<std::mutex> lock(TaskOf(task)->mutex_);
            return TaskOf(task)->use_holders_ > 0;
        }));
        qvx_test::WaitUntilAsleepOr(waiter_id, [&] { return waited.load() != 1; });
        ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
        if (!qvx_test::WaitFor([] { return handler_release.load() != 1; })) {
            ADD_FAILURE() << "the handler's release waited for the wait it interrupted, round " << round;
            std::_Exit(3);
        }
        EXPECT_EQ(handler_release.load(), KX_QVX_ERR_API_USAGE) << "round " << round;
        EXPECT_EQ(kxQVXReleaseTask(task), 0) << "round " << round;
        if (!woke.WaitFor(1)) {
            ADD_FAILURE() << "the wait outlived the release after the handler's, round " << round;
            std::_Exit(3);
        }
        waiter.join();
        submitter.join();
        EXPECT_EQ(waited.load(), KX_QVX_ERR_TASK_FAILED) << "round " << round;
        ASSERT_TRUE(pool.WaitAllFree());
        if (HasFailure()) return;
    }
}

// A thread parks in the wait for a task whose op runs until it is
// cancelled; the task is released (by another thread, or by the done
// callback of another task), and its object taken from the pool at once for
// a next use that is never submitted. The wait ends at the release, with
// the code of a cancelled task, however the object is used afterwards.
TEST(ReleaseConcurrencyChild, ParkedWaiterEndsAtTheReleaseOfItsUse) {
    if (!InChild()) GTEST_SKIP();
    for (bool from_callback : {false, true}) {
        Pool pool(1);
        Pool releasers(1);
        for (int round = 0; round < 10; ++round) {
            kxQVXTaskHandle task = pool.Take(WorkOp::kUntilCancelled, false);
            ASSERT_NE(task, nullptr);
            kxQVXSchedParam param{};
            // Without workers the op runs inside the submission.
            std::thread submitter([&] { EXPECT_EQ(kxQVXSubmitTask(task, &param), 0); });
            ASSERT_TRUE(qvx_test::WaitFor([&] { return TaskOf(task)->op.began.load(); }));
            std::atomic<pid_t> waiter_id{0};
            std::atomic<int32_t> waited{1};
            Counter woke;
            std::thread waiter([&] {
                waiter_id = qvx_test::CurrentThreadId();
                waited = kxQVXWaitTaskDone(task, 0);
                woke.Add();
            });
            // Parked inside the wait: holding the use, asleep.
            ASSERT_TRUE(qvx_test::WaitFor([&] {
                std::lock_guard<std::mutex> lock(TaskOf(task)->mutex_);
                return TaskOf(task)->use_holders_ > 0;
            }));
            qvx_test::WaitUntilAsleepOr(waiter_id, [&] { return waited.load() != 1; });
            struct Release {
                kxQVXTaskHandle target;
                std::atomic<int32_t> code{1};
            } release{task, {1}};
            kxQVXTaskHandle releaser = nullptr;
            if (from_callback) {
                // Refused, so that its callback runs at once on this thread.
                releaser = releasers.Take(0, true);
                ASSERT_NE(releaser, nullptr);
                auto cb = [](kxQVXTaskHandle, int32_t, void* data) {
                    auto* r = static_cast<Release*>(data);
                    r->code = kxQVXReleaseTask(r->target);
                };
                ASSERT_EQ(kxQVXSetTaskDoneCb(releaser, cb, &release), 0);
                kxQVXSubmitTask(releaser, &param);
            } else {
                release.code = kxQVXReleaseTask(task);
            }
            kxQVXTaskHandle next = pool.Take(0, false);
            if (!woke.WaitFor(1)) {
                ADD_FAILURE() << "the wait outlived the release of its use (from a callback: " << from_callback
                              << ", round " << round << ")";
                std::_Exit(3);
            }
            waiter.join();
            submitter.join();
            EXPECT_EQ(release.code.load(), 0) << from_callback;
            EXPECT_EQ(waited.load(), KX_QVX_ERR_TASK_FAILED) << "from a callback: " << from_callback;
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(kxQVXReleaseTask(next), 0);
            if (releaser != nullptr) {
                EXPECT_EQ(kxQVXReleaseTask(releaser), 0);
            }
            ASSERT_TRUE(pool.WaitAllFree());
            if (HasFailure()) return;
        }
    }
}

// The loop of many applications: set the callback with a record of this
// use, submit, wait, release, take the object again. Every record gets one
// call, with the handle of its own use: the callback runs after the waiter
// is woken, and the object goes back to the pool only once it returned.
TEST(ReleaseConcurrencyChild, EachCompletionReachesTheCallbackOfItsOwnUse) {
    if (!InChild()) GTEST_SKIP();
    constexpr int kThreads = 4;
    constexpr int kUses = 2000;
    Pool pool(kThreads);
    std::vector<std::unique_ptr<Use[]>> uses;
    Counter done;
    for (int t = 0; t < kThreads; ++t) uses.emplace_back(new Use[kUses]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kUses; ++i) {
                Use& use = uses[static_cast<size_t>(t)][i];
                use.done = &done;
                if (!TakeFor(use, pool, TaskShape{})) return;
                kxQVXSetTaskDoneCb(use.handle, ReleasingCallback, &use);
                kxQVXSchedParam param{};
                if (kxQVXSubmitTask(use.handle, &param) == 0) kxQVXWaitTaskDone(use.handle, 0);
                kxQVXReleaseTask(use.handle);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(done.WaitFor(kThreads * kUses));
    int wrong = 0;
    int foreign = 0;
    for (const auto& per_thread : uses) {
        for (int i = 0; i < kUses; ++i) {
            const Use& use = per_thread[i];
            if (use.calls.load() != 1 || use.wrong_handle.load()) ++wrong;
            if (use.foreign.load()) ++foreign;
        }
    }
    EXPECT_EQ(wrong, 0) << "uses whose callback was not called once with their own handle";
    EXPECT_EQ(foreign, 0) << "callbacks of " << kThreads * kUses << " whose handle named another use";
}

// The GDC unit with one core, before the scheduler is made (no device is
// found here to enable it).
void UseOneGdcUnit() { vantor::qvx::Configuration::GetInstance().SetDeviceCoreNum(vantor::qvx::GDC, 1); }

// One worker per unit: a task's op on the CPU worker, another task with an
// op queued behind it there and one running on the GDC unit. The first
// task's callback, on that worker, releases the second: the release returns
// at once, and the second task goes back to its pool when it ends.
TEST(ReleaseConcurrencyTwoUnitsChild, CallbackReleasesATaskQueuedBehindItsOwnOp) {
    if (!InChild()) GTEST_SKIP();
    UseOneGdcUnit();
    Pool pool(2);
    for (int round = 0; round < 5; ++round) {
        kxQVXTaskHandle first = pool.Take(50000, false);
        kxQVXTaskHandle second = pool.Take(TaskShape{1000, false, 300000, vantor::qvx::GDC});
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        struct Release {
            kxQVXTaskHandle target;
            std::atomic<int32_t> code{1};
            Counter returned;
        } release{second, {1}, {}};
        auto cb = [](kxQVXTaskHandle, int32_t, void* data) {
            auto* r = static_cast<Release*>(data);
            r->code = kxQVXReleaseTask(r->target);
            r->returned.Add();
        };
        ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, &release), 0);
        kxQVXSchedParam param{};
        ASSERT_EQ(kxQVXSubmitTask(first, &param), 0);
        ASSERT_TRUE(qvx_test::WaitFor([&] { return TaskOf(first)->op.began.load(); }));
        ASSERT_EQ(kxQVXSubmitTask(second, &param), 0);
        if (!release.returned.WaitFor(1)) {
            ADD_FAILURE() << "the release inside the callback waited for a task only its thread can end";
            std::_Exit(3);
        }
        EXPECT_EQ(release.code.load(), 0);
        EXPECT_EQ(kxQVXWaitTaskDone(first, 0), 0);
        EXPECT_EQ(kxQVXReleaseTask(first), 0);
        ASSERT_TRUE(pool.WaitAllFree()) << "round " << round;
    }
}

// One worker per unit: a task's op on the CPU worker, whose callback
// submits another task and waits for it. One that runs on the GDC unit
// alone is served; one with an op beside it that is queued behind the
// callback is refused at once (-100002); one whose later segment is
// dispatched behind the callback, once its op on the GDC unit ends, is
// refused then, not left waiting for good.
TEST(ReleaseConcurrencyTwoUnitsChild, CallbackWaitIsServedByAnotherUnitAndRefusedOnceItsTaskComesBehindIt) {
    if (!InChild()) GTEST_SKIP();
    UseOneGdcUnit();
    struct Case {
        const char* name;
        TaskShape other;
        int32_t waited;
    } cases[] = {
        {"on the other unit", TaskShape{20000, false, 0, std::nullopt, vantor::qvx::GDC}, 0},
        {"beside an op behind the callback",
         TaskShape{20000, false, 1000, vantor::qvx::CPU, vantor::qvx::GDC}, KX_QVX_ERR_API_USAGE},
        {"its later segment behind the callback",
         TaskShape{20000, false, 1000, vantor::qvx::CPU, vantor::qvx::GDC, true}, KX_QVX_ERR_API_USAGE},
    };
    Pool pool(2);
    for (const Case& c : cases) {
        for (int round = 0; round < 5; ++round) {
            kxQVXTaskHandle first = pool.Take(0, false);
            kxQVXTaskHandle other = pool.Take(c.other);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(other, nullptr);
            struct Wait {
                kxQVXTaskHandle target = nullptr;
                std::atomic<int32_t> submitted{1};
                std::atomic<int32_t> code{1};
                Counter returned;
            } wait;
            wait.target = other;
            auto cb = [](kxQVXTaskHandle, int32_t, void* data) {
                auto* w = static_cast<Wait*>(data);
                kxQVXSchedParam param{};
                w->submitted = kxQVXSubmitTask(w->target, &param);
                w->code = kxQVXWaitTaskDone(w->target, 0);
                w->returned.Add();
            };
            ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, &wait), 0);
            kxQVXSchedParam param{};
            ASSERT_EQ(kxQVXSubmitTask(first, &param), 0);
            if (!wait.returned.WaitFor(1)) {
                ADD_FAILURE() << "the callback's wait for a task " << c.name << " never returned";
                std::_Exit(3);
            }
            EXPECT_EQ(wait.submitted.load(), 0) << c.name;
            EXPECT_EQ(wait.code.load(), c.waited) << c.name << ", round " << round;
            EXPECT_EQ(kxQVXWaitTaskDone(other, 10000), 0) << c.name;
            EXPECT_EQ(kxQVXReleaseTask(other), 0);
            EXPECT_EQ(kxQVXWaitTaskDone(first, 10000), 0);
            EXPECT_EQ(kxQVXReleaseTask(first), 0);
            ASSERT_TRUE(pool.WaitAllFree()) << c.name << ", round " << round;
            if (HasFailure()) return;
        }
    }
}

const RingCase kTwoUnitRings[] = {
    {"next on two units", 8, 1, 2, 2000, false, false, vantor::qvx::GDC},
    {"previous on two units, waited for", 8, 7, 2, 2000, false, true, vantor::qvx::GDC},
    {"ring of twelve on two units", 12, 5, 4, 500, false, true, vantor::qvx::GDC},
};

TEST(ReleaseConcurrencyTwoUnitsChild, CallbacksReleaseTasksWithOpsOnTwoUnits) {
    if (!InChild()) GTEST_SKIP();
    UseOneGdcUnit();
    for (const RingCase& ring : kTwoUnitRings) {
        RunRing(ring, 15);
        if (HasFailure()) return;
    }
}

// A call that has passed its handle check, held there (by the library's
// hook: after its step by default) while a release and the pool's next
// take of the object come.
class HeldAfterCheck {
public:
    using HookSetter = void (*)(void (*)(const char*));
    explicit HeldAfterCheck(HookSetter set_hook = vantor::qvx::SetHandleCheckedHookForTest) : set_hook_(set_hook) {
        current_ = this;
        set_hook_(Pause);
    }
    ~HeldAfterCheck() {
        resume_.Open();
        set_hook_(nullptr);
        current_ = nullptr;
    }
    // Runs call on a thread of its own, held after its check.
    void Start(std::function<int32_t()> call) {
        thread_ = std::thread([this, call = std::move(call)] {
            held_here = true;
            result = call();
        });
    }
    bool WaitHeld() { return held_.WaitFor(1); }
    int32_t Resume() {
        resume_.Open();
        thread_.join();
        return result.load();
    }

    std::atomic<int32_t> result{1};

private:
    static void Pause(const char*) {
        if (!held_here) return;
        held_here = false;
        current_->held_.Add();
        current_->resume_.WaitOpen();
    }

    static inline thread_local bool held_here = false;
    static inline HeldAfterCheck* current_ = nullptr;
    HookSetter set_hook_;
    Counter held_;
    qvx_test::Gate resume_;
    std::thread thread_;
};

// Runs step on a thread of its own until it returns or sleeps (held up by
// the library): what it returned then, and the thread.
class SideCall {
public:
    explicit SideCall(std::function<void()> step) {
        thread_ = std::thread([this, step = std::move(step)] {
            id_ = qvx_test::CurrentThreadId();
            step();
            done_ = true;
        });
        qvx_test::WaitFor([this] { return id_.load() != 0; });
        qvx_test::WaitUntilAsleepOr(id_, [this] { return done_.load(); });
    }
    ~SideCall() { thread_.join(); }
    bool Done() const { return done_.load(); }

private:
    std::atomic<pid_t> id_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A wait that has checked its handle when the release and the pool's next
// take of the object come ends at the release, with the code of its own
// use, cancelled: it never waits for the next use.
TEST(ReleaseWindowChild, WaitThatPassedItsCheckEndsAtTheRelease) {
    if (!InChild()) GTEST_SKIP();
    Pool pool(1);
    kxQVXTaskHandle handle = pool.Take(WorkOp::kUntilCancelled, false);
    ASSERT_NE(handle, nullptr);
    kxQVXSchedParam param{};
    ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0);
    ASSERT_TRUE(qvx_test::WaitFor([&] { return TaskOf(handle)->op.began.load(); }));
    HeldAfterCheck wait;
    // Bounded, so that a wait for a use that never comes ends.
    wait.Start([handle] { return kxQVXWaitTaskDone(handle, 3000); });
    ASSERT_TRUE(wait.WaitHeld());
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    std::atomic<kxQVXTaskHandle> next{nullptr};
    {
        SideCall take([&] { next = pool.Take(0, false); });
        EXPECT_EQ(wait.Resume(), KX_QVX_ERR_TASK_FAILED);
    }
    ASSERT_NE(next.load(), nullptr);
    EXPECT_EQ(kxQVXReleaseTask(next.load()), 0);
    ASSERT_TRUE(pool.WaitAllFree());
}

// A wait of a host's object that has checked its handle and holds the use
// (held there by the library's hook) when that use ends: its done callback
// releases it, and the host hands the object out again at once. That next
// use fails its dispatch and is released: the release returns only once
// the wait of the first use has left, which gets the first use's code,
// not the next one's; then the object may go.
TEST(ReleaseWindowChild, NextUsesReleaseWaitsForTheFirstUsesWaiterThatGetsItsOwnCode) {
    if (!InChild()) GTEST_SKIP();
    auto* object = new PooledTask;
    kxQVXTaskHandle first = Prepare(object, TaskShape{});
    ASSERT_NE(first, nullptr);
    qvx_test::Gate work;
    object->op.gate = &work;
    struct Released {
        std::atomic<int32_t> code{1};
        Counter count;
    } released;
    auto cb = [](kxQVXTaskHandle handle, int32_t, void* data) {
        auto* r = static_cast<Released*>(data);
        r->code = kxQVXReleaseTask(handle);
        r->count.Add();
    };
    ASSERT_EQ(kxQVXSetTaskDoneCb(first, cb, &released), 0);
    kxQVXSchedParam param{};
    ASSERT_EQ(kxQVXSubmitTask(first, &param), 0);
    ASSERT_TRUE(qvx_test::WaitFor([&] { return object->op.began.load(); }));
    HeldAfterCheck wait;
    wait.Start([first] { return kxQVXWaitTaskDone(first, 0); });
    ASSERT_TRUE(wait.WaitHeld());
    work.Open();
    ASSERT_TRUE(released.count.WaitFor(1));
    ASSERT_EQ(released.code.load(), 0);
    kxQVXTaskHandle again = Prepare(object, TaskShape{0, true, 0, std::nullopt});
    ASSERT_NE(again, nullptr);
    const int32_t next = kxQVXSubmitTask(again, &param);
    if (next == 0) {
        EXPECT_NE(kxQVXWaitTaskDone(again, 0), 0) << "the next use's dispatch was refused";
    }
    std::atomic<int32_t> next_released{1};
    {
        SideCall release([&] { next_released = kxQVXReleaseTask(again); });
        EXPECT_FALSE(release.Done()) << "the next use's release returned while the first use's waiter was inside";
        EXPECT_EQ(wait.Resume(), 0) << "the first use's waiter got another use's code";
    }
    EXPECT_EQ(next_released.load(), 0);
    delete object;
}

// A submission that has checked its handle when a release comes goes on
// with the task it checked, and the release follows it; the pool's next
// use of the object starts idle. One that checks after the release is
// refused.
TEST(ReleaseWindowChild, SubmissionThatPassedItsCheckIsNotMadeForTheNextUse) {
    if (!InChild()) GTEST_SKIP();
    Pool pool(1);
    kxQVXTaskHandle handle = pool.Take(0, false);
    ASSERT_NE(handle, nullptr);
    std::atomic<kxQVXTaskHandle> next{nullptr};
    std::atomic<int32_t> released{1};
    {
        HeldAfterCheck submit;
        submit.Start([handle] {
            kxQVXSchedParam param{};
            return kxQVXSubmitTask(handle, &param);
        });
        ASSERT_TRUE(submit.WaitHeld());
        SideCall release([&] { released = kxQVXReleaseTask(handle); });
        SideCall take([&] { next = pool.Take(0, false); });
        EXPECT_EQ(submit.Resume(), 0);
    }
    EXPECT_EQ(released.load(), 0);
    ASSERT_NE(next.load(), nullptr);
    {
        PooledTask* task = TaskOf(next.load());
        std::lock_guard<std::mutex> lock(task->mutex_);
        EXPECT_EQ(static_cast<int>(task->status_), static_cast<int>(vantor::qvx::idle))
            << "the next use was submitted by the call of the last one";
    }
    EXPECT_EQ(kxQVXReleaseTask(next.load()), 0);
    ASSERT_TRUE(pool.WaitAllFree());
    kxQVXSchedParam param{};
    EXPECT_EQ(kxQVXSubmitTask(handle, &param), KX_QVX_ERR_TASK_HANDLE);
}

// A callback setting that has checked its handle when the release and the
// pool's next take of the object come sets the callback of the use it
// checked: the next use, submitted and finished, calls no callback of the
// last one.
TEST(ReleaseWindowChild, CallbackSetAfterItsCheckIsNotTheNextUsesCallback) {
    if (!InChild()) GTEST_SKIP();
    Pool pool(1);
    kxQVXTaskHandle handle = pool.Take(0, false);
    ASSERT_NE(handle, nullptr);
    std::atomic<int> last_use_calls{0};
    auto count = [](kxQVXTaskHandle, int32_t, void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); };
    kxQVXTaskHandle next = nullptr;
    {
        HeldAfterCheck set;
        set.Start([&] { return kxQVXSetTaskDoneCb(handle, count, &last_use_calls); });
        ASSERT_TRUE(set.WaitHeld());
        EXPECT_EQ(kxQVXReleaseTask(handle), 0);
        next = pool.Take(0, false);
        EXPECT_EQ(set.Resume(), 0);
    }
    ASSERT_NE(next, nullptr);
    kxQVXSchedParam param{};
    ASSERT_EQ(kxQVXSubmitTask(next, &param), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(next, 0), 0);
    EXPECT_EQ(kxQVXReleaseTask(next), 0);
    // Back in the pool only once a callback of the use has returned.
    ASSERT_TRUE(pool.WaitAllFree());
    EXPECT_EQ(last_use_calls.load(), 0) << "the next use called the callback set for the last one";
}

// A call parked inside its step on one task's handle (its thread
// descheduled there, say) holds up no call on another task: the submission,
// wait and release of an unrelated task complete meanwhile. A release of
// the parked call's own task waits until the step is done, and the call
// then ends with its own use's code.
TEST(ReleaseWindowChild, CallParkedInItsStepHoldsUpNoCallOnAnotherTask) {
    if (!InChild()) GTEST_SKIP();
    Pool pool(2);
    kxQVXTaskHandle parked_handle = pool.Take(0, false);
    kxQVXTaskHandle other = pool.Take(0, false);
    ASSERT_NE(parked_handle, nullptr);
    ASSERT_NE(other, nullptr);
    kxQVXSchedParam param{};
    ASSERT_EQ(kxQVXSubmitTask(parked_handle, &param), 0);
    ASSERT_EQ(kxQVXWaitTaskDone(parked_handle, 0), 0);
    HeldAfterCheck wait(vantor::qvx::SetHandleStepHookForTest);
    wait.Start([parked_handle] { return kxQVXWaitTaskDone(parked_handle, 0); });
    ASSERT_TRUE(wait.WaitHeld());
    std::atomic<int32_t> bystander{1};
    std::thread bystander_thread([&] {
        kxQVXSchedParam own{};
        int32_t ret = kxQVXSubmitTask(other, &own);
        if (ret == 0) ret = kxQVXWaitTaskDone(other, 0);
        const int32_t released = kxQVXReleaseTask(other);
        bystander = ret != 0 ? ret : released;
    });
    EXPECT_TRUE(qvx_test::WaitFor([&] { return bystander.load() != 1; }))
        << "a call on another task waited for the parked one";
    std::atomic<int32_t> released{1};
    {
        SideCall release([&] { released = kxQVXReleaseTask(parked_handle); });
        EXPECT_FALSE(release.Done()) << "the release went ahead of the call inside its step";
        EXPECT_EQ(wait.Resume(), 0);
    }
    bystander_thread.join();
    EXPECT_EQ(bystander.load(), 0);
    EXPECT_EQ(released.load(), 0);
    ASSERT_TRUE(pool.WaitAllFree());
}

// The cases above in a child process per scheduler setting.
struct Setting {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* cases = "ReleaseConcurrencyChild.*";
};

void PrintTo(const Setting& setting, std::ostream* os) { *os << setting.name; }

class ReleaseConcurrency : public ::testing::TestWithParam<Setting> {};

TEST_P(ReleaseConcurrency, EveryReleaseAndWaitReturns) {
    std::vector<std::pair<std::string, std::string>> env = GetParam().env;
    env.emplace_back(kChildEnv, "1");
    auto result = qvx_test::RunProcess("/proc/self/exe", {std::string("--gtest_filter=") + GetParam().cases}, env,
                                       kChildBoundMs);
    EXPECT_EQ(result.exit_code, 0) << qvx_test::FailureText(result.output);
}

INSTANTIATE_TEST_SUITE_P(
    Schedulers, ReleaseConcurrency,
    ::testing::Values(Setting{"NoWorker", {{"KX_QVX_CUSTOM_SCHEDULE_CONFIG", "1"}}},
                      Setting{"OneWorker", {{"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "1"}}},
                      Setting{"DefaultWorkers", {}},
                      // The callback's waits beside a dispatch thread; the other cases'
                      // callbacks wait for threads whose tasks that thread dispatches.
                      Setting{"OneWorkerBehindADispatchThread",
                              {{"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "1"}, {"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", "1"}},
                              "ReleaseConcurrencyChild.CallbackWait*"},
                      Setting{"TwoWorkersBehindADispatchThread",
                              {{"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "2"}, {"KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", "1"}},
                              "ReleaseConcurrencyChild.CallbackWait*"},
                      Setting{"OneWorkerPerUnit", {{"KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM", "1"}},
                              "ReleaseConcurrencyTwoUnitsChild.*"},
                      Setting{"CheckToHoldWindow", {}, "ReleaseWindowChild.*"}),
    [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
