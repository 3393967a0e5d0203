// Message queues, threads, pools and handle registries.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qvx/utils/message_queue.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/registry.h"
#include "qvx/utils/thread.h"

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

TEST(QvxThread, NameIsCutToFifteenCharacters) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    Thread thread("a-very-long-thread-name", 0, SCHED_OTHER, {}, [&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    });
    char name[32] = {};
    pthread_getname_np(thread.thread_->native_handle(), name, sizeof(name));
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
    Pooled loose;
    loose.Free();
    EXPECT_EQ(loose.resets, 0);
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

}  // namespace
