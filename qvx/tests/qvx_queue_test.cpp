// Message queues, threads, pools and handle registries.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/lifo_condition.h"
#include "qvx/utils/message_queue.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/registry.h"
#include "qvx/utils/thread.h"
#include "test_ops.h"
#include "test_util.h"

using namespace vantor::qvx;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// Holds the handler of the first item until released, so that later items
// wait in the queue.
struct Gate {
    std::mutex mutex;
    std::condition_variable cond;
    bool entered = false;
    bool open = false;
    std::vector<int> handled;

    void Handle(int item) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!entered) {
            entered = true;
            cond.notify_all();
            cond.wait(lock, [this] { return open; });
        }
        handled.push_back(item);
        cond.notify_all();
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, kBound, [this] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cond.notify_all();
    }
    bool WaitHandled(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, kBound, [this, n] { return handled.size() >= n; });
    }
};

TEST(QvxMessageQueue, NoWorkerRunsHandlerInPostingThread) {
    std::thread::id handler_thread;
    int seen = 0;
    BaseMessageQueue<int> queue([&](int& item) {
        handler_thread = std::this_thread::get_id();
        seen = item;
    });
    queue.Start(0, "none", std::nullopt, 1, std::nullopt);
    int item = 7;
    queue.Post(item);
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

struct IntAfter {
    bool operator()(int a, int b) const { return a < b; }  // a comes after b when smaller
};

TEST(QvxMessageQueue, PriorityOrderWhileWorkerIsBusy) {
    Gate gate;
    {
        BaseMessageQueue<int, MsgPriorQueue<int, IntAfter>> queue([&](int& item) { gate.Handle(item); });
        queue.Start(1, "prio-test", std::nullopt, 0, std::vector<int>{});
        int first = 1000;
        queue.Post(first);
        ASSERT_TRUE(gate.WaitEntered());
        for (int p : {5, 200, 100}) queue.Post(p);
        gate.Open();
        ASSERT_TRUE(gate.WaitHandled(4));
    }
    EXPECT_EQ(gate.handled, (std::vector<int>{1000, 200, 100, 5}));
}

TEST(QvxMessageQueue, FifoOrderWithOneWorker) {
    Gate gate;
    {
        BaseMessageQueue<int> queue([&](int& item) { gate.Handle(item); });
        queue.Start(1, "fifo-test", std::nullopt, 0, std::vector<int>{});
        for (int i = 0; i < 6; ++i) queue.Post(i);
        gate.Open();
        ASSERT_TRUE(gate.WaitHandled(6));
    }
    EXPECT_EQ(gate.handled, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(QvxMessageQueue, DestructionDropsWaitingItems) {
    Gate gate;
    std::thread opener;
    {
        BaseMessageQueue<int> queue([&](int& item) { gate.Handle(item); });
        queue.Start(1, "drop-test", std::nullopt, 0, std::vector<int>{});
        int first = 1;
        queue.Post(first);
        ASSERT_TRUE(gate.WaitEntered());
        for (int i = 2; i < 5; ++i) queue.Post(i);
        opener = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.Open();
        });
        // The destructor stops the queue, then joins the busy worker.
    }
    opener.join();
    EXPECT_EQ(gate.handled, (std::vector<int>{1}));
}

// Threads that wait on one LifoCondition in a known order and record the
// order in which they are woken.
struct LifoWaiters {
    std::mutex mutex;
    LifoCondition cond;
    std::condition_variable seen;  // waited on by the test with the same mutex
    int listed = 0;
    std::vector<int> woken;
    std::vector<std::thread> threads;

    // Starts n waiters one by one: each is listed before the next starts.
    bool Start(int n) {
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([this, i] {
                std::unique_lock<std::mutex> lock(mutex);
                ++listed;
                seen.notify_all();
                // The test gets the lock back only once this wait has begun.
                cond.wait(lock);
                woken.push_back(i);
                seen.notify_all();
            });
            std::unique_lock<std::mutex> lock(mutex);
            if (!seen.wait_for(lock, kBound, [&] { return listed == i + 1; })) return false;
        }
        return true;
    }
    bool WaitWoken(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return seen.wait_for(lock, kBound, [&] { return woken.size() >= n; });
    }
    ~LifoWaiters() {
        cond.notify_all();
        // Waiters that a faulty wake-up left asleep are left behind, so that
        // the failure is reported rather than hanging here.
        const bool all_woken = WaitWoken(threads.size());
        for (auto& thread : threads) {
            if (all_woken) {
                thread.join();
            } else {
                thread.detach();
            }
        }
    }
};

TEST(QvxLifoCondition, WakesNewestWaiterFirst) {
    LifoWaiters waiters;
    ASSERT_TRUE(waiters.Start(3));
    for (size_t n = 1; n <= 3; ++n) {
        waiters.cond.notify_one();
        ASSERT_TRUE(waiters.WaitWoken(n));
    }
    std::lock_guard<std::mutex> lock(waiters.mutex);
    EXPECT_EQ(waiters.woken, (std::vector<int>{2, 1, 0}));
}

TEST(QvxLifoCondition, NotifyAllWakesEveryWaiterWithOrWithoutTheLock) {
    for (bool under_lock : {false, true}) {
        SCOPED_TRACE(under_lock ? "notified under the lock" : "notified without the lock");
        LifoWaiters waiters;
        ASSERT_TRUE(waiters.Start(4));
        if (under_lock) {
            std::lock_guard<std::mutex> lock(waiters.mutex);
            waiters.cond.notify_all();
        } else {
            waiters.cond.notify_all();
        }
        ASSERT_TRUE(waiters.WaitWoken(4));
    }
}

// Items posted one at a time, each after the last was handled: a wake-up
// that reached no worker leaves an item waiting and runs into the bound.
TEST(QvxMessageQueue, EveryItemReachesAnIdleWorker) {
    qvx_test::Counter counter;
    BaseMessageQueue<int> queue([&](int&) { counter.Add(); });
    queue.Start(4, "idle-test", std::nullopt, 0, std::vector<int>{});
    for (int i = 1; i <= 500; ++i) {
        int item = i;
        queue.Post(item);
        ASSERT_TRUE(counter.WaitFor(i)) << "item " << i << " was not handled";
    }
}

// A lone worker looks for work a while before it parks, and a post that
// sees it looking wakes nobody. Posts spread over the look and past its
// end hit the moment it stops looking: a post lost there stays unhandled.
TEST(QvxMessageQueue, ItemPostedAsTheWorkerStopsLookingIsHandled) {
    qvx_test::Counter counter;
    BaseMessageQueue<int> queue([&](int&) { counter.Add(); });
    queue.Start(1, "look-test", std::nullopt, 0, std::vector<int>{});
    constexpr int kItems = 400;
    for (int i = 1; i <= kItems; ++i) {
        // Gaps from nothing to twice the longest look.
        const auto gap = std::chrono::nanoseconds(2 * BaseMessageQueue<int>::kMaxLookNs * (i % 41) / 40);
        const auto until = std::chrono::steady_clock::now() + gap;
        while (std::chrono::steady_clock::now() < until) {
        }
        int item = i;
        queue.Post(item);
        ASSERT_TRUE(counter.WaitFor(i)) << "item " << i << " was not handled";
    }
}

// The look is bounded: a worker with nothing more to do goes to sleep.
TEST(QvxMessageQueue, IdleWorkerSleepsAfterItsLook) {
    std::mutex mutex;
    std::condition_variable cond;
    pid_t worker = 0;
    BaseMessageQueue<int> queue([&](int&) {
        std::lock_guard<std::mutex> lock(mutex);
        worker = qvx_test::CurrentThreadId();
        cond.notify_all();
    });
    queue.Start(1, "sleep-test", std::nullopt, 0, std::vector<int>{});
    int item = 1;
    queue.Post(item);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, kBound, [&] { return worker != 0; }));
    lock.unlock();
    EXPECT_TRUE(qvx_test::WaitUntilAsleepOr(worker, [] { return false; })) << "the idle worker still runs";
}

// Several producers and workers at once: every item is handled, and once.
TEST(QvxMessageQueue, SeveralProducersAndWorkersHandleEachItemOnce) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> count(kProducers * kPerProducer, 0);
    int handled = 0;
    {
        BaseMessageQueue<int> queue([&](int& item) {
            std::lock_guard<std::mutex> lock(mutex);
            ++count[item];
            ++handled;
            cond.notify_all();
        });
        queue.Start(4, "many-test", std::nullopt, 0, std::vector<int>{});
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&queue, p] {
                for (int i = 0; i < kPerProducer; ++i) {
                    int item = p * kPerProducer + i;
                    queue.Post(item);
                }
            });
        }
        for (auto& producer : producers) producer.join();
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, kBound, [&] { return handled == kProducers * kPerProducer; }))
            << handled << " of " << kProducers * kPerProducer << " handled";
    }
    for (size_t i = 0; i < count.size(); ++i) ASSERT_EQ(count[i], 1) << "item " << i;
}

// Destroying a queue whose workers all sleep must wake and join them all.
TEST(QvxMessageQueue, DestructionWakesEveryIdleWorker) {
    std::mutex mutex;
    std::condition_variable cond;
    bool destroyed = false;
    auto queue = std::make_unique<BaseMessageQueue<int>>([](int&) {});
    queue->Start(4, "stop-test", std::nullopt, 0, std::vector<int>{});
    std::thread destroyer([&] {
        queue.reset();
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
        cond.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    const bool joined = cond.wait_for(lock, kBound, [&] { return destroyed; });
    lock.unlock();
    if (!joined) {
        destroyer.detach();
        FAIL() << "a sleeping worker was not woken by the queue's destruction";
    }
    destroyer.join();
}

TEST(QvxThread, NameIsCutToFifteenCharacters) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    Thread thread("a-very-long-thread-name", 0, SCHED_OTHER, {}, [&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    });
    // The thread names itself as it begins: its start does not wait for it.
    char name[32] = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pthread_getname_np(thread.thread_->native_handle(), name, sizeof(name)) == 0 &&
           std::string(name) != "a-very-long-thr" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_STREQ(name, "a-very-long-thr");
    EXPECT_EQ(thread.name_, "a-very-long-thread-name");
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
}

TEST(QvxThread, AffinityKeepsValidCpusOnly) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    if (!CPU_ISSET(0, &allowed) || !CPU_ISSET(2, &allowed)) GTEST_SKIP() << "CPUs 0 and 2 are not both available";
    std::atomic<bool> done{false};
    cpu_set_t got;
    CPU_ZERO(&got);
    {
        Thread thread("affinity", 0, SCHED_OTHER, {0, 2, 2000}, [&] {
            while (!done) std::this_thread::yield();
        });
        pthread_getaffinity_np(thread.thread_->native_handle(), sizeof(got), &got);
        done = true;
    }
    EXPECT_EQ(CPU_COUNT(&got), 2);
    EXPECT_TRUE(CPU_ISSET(0, &got));
    EXPECT_TRUE(CPU_ISSET(2, &got));
    Thread unnamed(nullptr, 0, SCHED_OTHER, {}, [] {});
    EXPECT_EQ(unnamed.name_, "QVX_THREAD");
}

struct Pooled : public Recyclable {
    void Reset() override { ++resets; }
    int resets = 0;
};

TEST(QvxMsgPool, CapacityResetAndDoubleFree) {
    MsgPool<Pooled> pool(2);
    Pooled* a = pool.Alloc();
    Pooled* b = pool.Alloc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.Alloc(), nullptr);  // exhausted
    EXPECT_EQ(a->resets, 1);
    a->Free();  // back to its pool through the recycle function
    Pooled* again = pool.Alloc();
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->resets, 2);
    pool.Recycle(a);
    pool.Recycle(b);
    pool.Recycle(b);  // nothing handed out: refused
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.Alloc(), nullptr);
}

// A thread gives its item back and runs on, and the pool is destroyed
// after a sign that orders nothing (as the exit frees a process-wide pool
// beside a scheduler thread): the teardown must still come after the
// thread's last use of the item (the thread sanitizer sees it when not).
TEST(QvxMsgPool, DestroyedAfterAHandBackFromAThreadThatRunsOn) {
    auto pool = std::make_unique<MsgPool<Pooled>>(1);
    Pooled* item = pool->Alloc();
    ASSERT_NE(item, nullptr);
    std::atomic<bool> given_back{false};
    std::atomic<bool> destroyed{false};
    std::thread user([&] {
        item->resets = 7;
        item->Free();
        given_back.store(true, std::memory_order_relaxed);
        while (!destroyed.load(std::memory_order_relaxed)) std::this_thread::yield();
    });
    while (!given_back.load(std::memory_order_relaxed)) std::this_thread::yield();
    pool.reset();
    destroyed.store(true, std::memory_order_relaxed);
    user.join();
}

TEST(QvxMsgPoolSingle, ZeroCapacityIsConfiguredMaximum) {
    Configuration::GetInstance().max_task_num_ = 3;
    EXPECT_EQ((MsgPoolSingle<Pooled, 0>::GetIns().Capacity()), 3u);
    EXPECT_EQ((MsgPoolSingle<Pooled, 5>::GetIns().Capacity()), 5u);
    Pooled* p = MsgPoolSingle<Pooled, 5>::Alloc();
    ASSERT_NE(p, nullptr);
    p->Free();
    EXPECT_EQ((MsgPoolSingle<Pooled, 5>::Alloc()), p);
}

TEST(QvxRecyclable, FreeWithoutPoolDoesNothing) {
    // A loose object has no recycle function to call: Free must not throw.
    Pooled loose;
    EXPECT_NO_THROW(loose.Free());
    EXPECT_NO_THROW(loose.Free());
    // A pooled one goes back to its pool and is reset when handed out again.
    MsgPool<Pooled> pool(1);
    Pooled* pooled = pool.Alloc();
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->resets, 1);
    EXPECT_EQ(pool.Alloc(), nullptr);
    pooled->Free();
    EXPECT_EQ(pool.Alloc(), pooled);
    EXPECT_EQ(pooled->resets, 2);
}

TEST(QvxRegistry, RegisterUnregisterAndIndependence) {
    int object = 0;
    auto* task = reinterpret_cast<QVXTask*>(&object);
    auto& tasks = Registry<QVXTask>::GetIns();
    auto& contexts = Registry<void>::GetIns();
    EXPECT_FALSE(tasks.Unregister(task));
    tasks.Register(task);
    tasks.Register(task);  // kept once
    EXPECT_TRUE(tasks.IsRegistered(task));
    EXPECT_FALSE(contexts.IsRegistered(&object));
    EXPECT_TRUE(tasks.Unregister(task));
    EXPECT_FALSE(tasks.IsRegistered(task));
    EXPECT_FALSE(tasks.Unregister(task));
    contexts.Register(&object);
    EXPECT_TRUE(contexts.IsRegistered(&object));
    EXPECT_FALSE(tasks.IsRegistered(task));
    EXPECT_TRUE(contexts.Unregister(&object));
}

// Many handles at once, taken out in an order that leaves holes inside
// probe runs: every handle still in must stay found, every one taken out
// must be refused, and the table must grow past its first size.
TEST(QvxRegistry, ManyHandlesSurviveGrowthAndRemoval) {
    constexpr size_t kCount = 3000;
    std::vector<char> objects(kCount);
    auto& registry = Registry<void>::GetIns();
    for (char& object : objects) registry.Register(&object);
    for (size_t i = 0; i < kCount; i += 3) EXPECT_TRUE(registry.Unregister(&objects[i]));
    for (size_t i = kCount; i-- > 0;) {
        EXPECT_EQ(registry.IsRegistered(&objects[i]), i % 3 != 0) << i;
    }
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(registry.Unregister(&objects[i]), i % 3 != 0) << i;
        EXPECT_FALSE(registry.IsRegistered(&objects[i])) << i;
    }
    // A null handle is a handle like any other for the registry itself.
    EXPECT_FALSE(registry.IsRegistered(nullptr));
    registry.Register(nullptr);
    EXPECT_TRUE(registry.IsRegistered(nullptr));
    EXPECT_TRUE(registry.Unregister(nullptr));
    EXPECT_FALSE(registry.Unregister(nullptr));
}

}  // namespace
