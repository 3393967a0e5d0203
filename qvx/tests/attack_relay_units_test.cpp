// Probes of the relay's pieces as the last change left them: the service's
// fair queue (entries kept until their client is forgotten, a heap of
// waiting requests, a count read without the lock), the task factory's
// lookup without a lock, the client's table of submissions and the ring
// queue, each against a plain model or against threads that write beside
// the readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvx/relay/fair_request_queue.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "relay/submission_table.h"

namespace {

using vantor::qvx::FairRequest;
using vantor::qvx::FairRequestQueue;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::SubmissionTable;
using Pushed = FairRequestQueue::Pushed;

constexpr int32_t kTaskType = 40;
constexpr int32_t kRelease = vantor::qvx::kReleaseTaskTypeId;

std::vector<uint8_t> RequestBytes(int32_t pid, int32_t type_id, uint64_t task_id) {
    std::vector<uint8_t> bytes(vantor::qvx::kRelayRequestSize, 0);
    std::memcpy(bytes.data(), &type_id, sizeof(type_id));
    std::memcpy(bytes.data() + 4, &pid, sizeof(pid));
    std::memcpy(bytes.data() + 72, &task_id, sizeof(task_id));
    return bytes;
}

Pushed PushRequest(FairRequestQueue& queue, int32_t pid, uint64_t watch, int32_t type_id, uint64_t task_id,
                   int32_t priority = 0) {
    const std::vector<uint8_t> bytes = RequestBytes(pid, type_id, task_id);
    return queue.Push(pid, priority, bytes.data(), static_cast<int32_t>(bytes.size()), watch);
}

uint64_t TaskIdOf(const FairRequest& request) {
    uint64_t id = 0;
    std::memcpy(&id, request.bytes.data() + 72, sizeof(id));
    return id;
}

// The service's steps for a request that a receive thread took in before
// the cleanup of its dead client (the monitor, or another receive thread)
// forgot that client, and counted in flight after it: the count, the
// failed registration, the answer. A new process of the pid (another
// watch) must be served from its first request, as it was before entries
// were kept for a client's life.
TEST(AttackFairQueue, ACountInFlightAfterItsClientWasForgottenLeavesNoEntryThatRefusesTheNextProcessOfThePid) {
    FairRequestQueue queue;
    constexpr int32_t kPid = 7;
    constexpr uint64_t kDeadWatch = 1;
    constexpr uint64_t kNewWatch = 2;
    ASSERT_EQ(PushRequest(queue, kPid, kDeadWatch, kTaskType, 1), Pushed::kQueued);
    FairRequest taken;
    ASSERT_TRUE(queue.Pop(taken));
    // The cleanup of the dead client, while the request is being taken in.
    queue.Forget(kPid);
    // HandleRequest goes on: CountInFlight, a registration that fails, LeaveFlight.
    queue.SetInFlight(kPid, kDeadWatch);
    queue.Registered(taken);
    queue.Answered(kPid, kDeadWatch);
    EXPECT_EQ(PushRequest(queue, kPid, kNewWatch, kTaskType, 1), Pushed::kQueued)
        << "the new process of the pid is refused: an entry of the dead one was made again after it was forgotten";
}

// With several receive threads: one takes a request of a client out of its
// queue just after another's wait told the client's exit and cleared it.
// The request is dropped (ConnectLive), but its push made an entry again.
TEST(AttackFairQueue, APushAfterItsClientWasForgottenLeavesNoEntryThatRefusesTheNextProcessOfThePid) {
    FairRequestQueue queue;
    constexpr int32_t kPid = 9;
    queue.Forget(kPid);
    ASSERT_EQ(PushRequest(queue, kPid, 1, kTaskType, 1), Pushed::kQueued);
    FairRequest taken;
    ASSERT_TRUE(queue.Pop(taken));
    // Dropped as a request of a process that has exited: only registered.
    queue.Registered(taken);
    EXPECT_EQ(PushRequest(queue, kPid, 2, kTaskType, 1), Pushed::kQueued)
        << "the new process of the pid is refused by the entry its dead predecessor's late request made";
}

// One client's requests in a random mix of priorities, releases of waiting
// ones and pops: each pop gives the highest priority, first come first,
// against a plain model; the waiting count follows.
TEST(AttackFairQueue, AClientsWaitingRequestsComeOutInPriorityThenArrivalOrderThroughReleases) {
    std::mt19937 random(1234);
    FairRequestQueue queue(1u << 20, 64, 1u << 20);
    // Model: (priority, -order) -> task id, the greatest next.
    std::map<std::pair<int32_t, int64_t>, uint64_t> model;
    int64_t order = 0;
    uint64_t next_id = 1;
    for (int step = 0; step < 20000; ++step) {
        const unsigned what = random() % 10;
        if (what < 5 && model.size() < 64) {
            const int32_t priority = static_cast<int32_t>(random() % 4);
            const uint64_t id = next_id++;
            ASSERT_EQ(PushRequest(queue, 1, 0, kTaskType, id, priority), Pushed::kQueued);
            model.emplace(std::make_pair(priority, -(order++)), id);
        } else if (what < 7 && !model.empty()) {
            // A release of one of the waiting ones, picked at random.
            auto it = model.begin();
            std::advance(it, static_cast<long>(random() % model.size()));
            ASSERT_EQ(PushRequest(queue, 1, 0, kRelease, it->second), Pushed::kReleasedWaiting) << step;
            model.erase(it);
        } else {
            FairRequest out;
            const bool popped = queue.Pop(out);
            ASSERT_EQ(popped, !model.empty()) << step;
            if (popped) {
                auto last = std::prev(model.end());
                ASSERT_EQ(TaskIdOf(out), last->second) << step;
                model.erase(last);
                queue.Registered(out);
            }
        }
        ASSERT_EQ(queue.Waiting(), model.size()) << step;
    }
}

// The count read without the lock beside threads that push, pop and
// answer for several clients (clean under ThreadSanitizer); every request
// comes out once, and the count ends at 0.
TEST(AttackFairQueue, TheWaitingCountReadWithoutTheLockBesideWritersEndsRight) {
    FairRequestQueue queue(4, 64);
    constexpr int kClients = 4;
    constexpr int kPerClient = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> popped{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int c = 1; c <= kClients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < kPerClient; ++i) {
                while (PushRequest(queue, c, 0, kTaskType, static_cast<uint64_t>(i) + 1) != Pushed::kQueued) {
                    refused.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<std::thread> takers;
    for (int t = 0; t < 2; ++t) {
        takers.emplace_back([&] {
            FairRequest out;
            while (popped.load() < kClients * kPerClient) {
                if (queue.Waiting() == 0 || !queue.Pop(out)) {
                    std::this_thread::yield();
                    continue;
                }
                queue.SetInFlight(out.pid);
                queue.Registered(out);
                queue.Answered(out.pid);
                popped.fetch_add(1);
            }
        });
    }
    std::thread reader([&] {
        size_t most = 0;
        while (!done.load()) most = std::max(most, queue.Waiting());
        EXPECT_LE(most, static_cast<size_t>(kClients) * 64);
    });
    for (auto& t : threads) t.join();
    for (auto& t : takers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(popped.load(), kClients * kPerClient);
    EXPECT_EQ(queue.Waiting(), 0U);
}

// Ids registered on one thread while others look them up without the lock
// (the service's receive threads): a lookup that finds an id creates its
// task; clean under ThreadSanitizer. Ids beyond the direct table and
// negative ones take the locked path.
class Probe : public QVXBaseTask {
public:
    explicit Probe(int id) : id_(id) {}
    int GetTypeId() override { return id_; }
    const char* GetType() override { return "AttackProbe"; }
    int32_t Submit() override { return 0; }
    int32_t Register() override { return 0; }
    void Unregister() override {}
    int id_;
};

TEST(AttackTaskFactory, LookupsWithoutTheLockBesideLateRegistrationsSeeWholeEntries) {
    auto& factory = vantor::qvx::QVXTaskFactory::GetIns();
    std::vector<int> ids;
    for (int id = 700; id < 1024; ++id) ids.push_back(id);
    for (int id : {1024, 1025, 5000, -3, -4000}) ids.push_back(id);
    std::atomic<bool> registering{true};
    std::atomic<int> readers_up{0};
    std::atomic<int> created{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            readers_up.fetch_add(1);
            while (registering.load()) {
                for (int id : ids) {
                    if (!factory.IsRegistered(id)) continue;
                    QVXBaseTask* task = factory.CreateIfRegistered(id);
                    if (task == nullptr || task->GetTypeId() != id) wrong.fetch_add(1);
                    delete task;
                    created.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    while (readers_up.load() < 3) std::this_thread::yield();
    for (int id : ids) {
        std::this_thread::yield();
        factory.Register(id, [id] { return static_cast<QVXBaseTask*>(new Probe(id)); }, "AttackProbe");
        // Registered twice: the first stays.
        factory.Register(id, [] { return static_cast<QVXBaseTask*>(nullptr); }, "AttackProbe");
    }
    registering = false;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(created.load(), 0);
    for (int id : ids) {
        QVXBaseTask* task = factory.Create(id);
        ASSERT_NE(task, nullptr) << id;
        EXPECT_EQ(task->GetTypeId(), id);
        delete task;
    }
    EXPECT_EQ(factory.CreateIfRegistered(-5), nullptr);
    EXPECT_EQ(factory.CreateIfRegistered(1023 + 100000), nullptr);
}

// The client's table against a plain model, through random submissions,
// resubmissions, answers (now, later, unless a callback), withdrawals,
// deliveries, expiries and stale or forged keys: a key matches its own
// live submission only, a task is outstanding exactly while the model says
// so, and no two live submissions share a key.
TEST(AttackSubmissionTable, RandomStepsAgreeWithAPlainModel) {
    using Delivery = SubmissionTable::Delivery;
    enum class State { kOutstanding, kTaken, kDelivering };
    struct Live {
        size_t task;
        State state;
        bool callback;
        int64_t sent;
    };
    std::mt19937_64 random(99);
    constexpr size_t kTasks = 300;
    std::vector<long double> storage(kTasks);
    auto task_at = [&](size_t i) { return reinterpret_cast<QVXBaseTask*>(&storage[i]); };
    SubmissionTable table;
    std::map<uint64_t, Live> live;
    std::set<uint64_t> dead;
    auto key_of_outstanding = [&](size_t task) -> uint64_t {
        for (const auto& [key, entry] : live) {
            if (entry.task == task && entry.state == State::kOutstanding) return key;
        }
        return 0;
    };
    auto pick = [&](State state) -> uint64_t {
        std::vector<uint64_t> keys;
        for (const auto& [key, entry] : live) {
            if (entry.state == state) keys.push_back(key);
        }
        return keys.empty() ? 0 : keys[random() % keys.size()];
    };
    int64_t now = 0;
    for (int step = 0; step < 25000; ++step) {
        ++now;
        const unsigned what = random() % 100;
        if (what < 35) {
            const size_t task = random() % kTasks;
            const bool callback = random() % 2 == 0;
            if (uint64_t old = key_of_outstanding(task)) {
                live.erase(old);
                dead.insert(old);
            }
            const uint64_t key = table.Submit(task_at(task), callback, now);
            ASSERT_NE(key, 0U);
            ASSERT_EQ(live.count(key), 0U) << "a key of a live submission given again, step " << step;
            ASSERT_EQ(dead.count(key), 0U) << "an old key given again, step " << step;
            live[key] = {task, State::kOutstanding, callback, now};
        } else if (what < 55) {
            const uint64_t key = pick(State::kOutstanding);
            if (key == 0) continue;
            const Delivery delivery = static_cast<Delivery>(random() % 3);
            bool delivering = false;
            const auto answered = table.Take(key, delivery, delivering);
            Live& entry = live[key];
            ASSERT_EQ(answered.task, task_at(entry.task)) << step;
            ASSERT_EQ(answered.has_callback, entry.callback);
            const bool now_delivering =
                delivery == Delivery::kNow || (delivery == Delivery::kNowUnlessCallback && !entry.callback);
            ASSERT_EQ(delivering, now_delivering);
            entry.state = now_delivering ? State::kDelivering : State::kTaken;
        } else if (what < 65) {
            const uint64_t key = pick(State::kTaken);
            if (key == 0) continue;
            ASSERT_TRUE(table.BeginDelivery(key));
            ASSERT_FALSE(table.BeginDelivery(key));
            live[key].state = State::kDelivering;
        } else if (what < 78) {
            const uint64_t key = pick(State::kDelivering);
            if (key == 0) continue;
            table.EndDelivery(key);
            live.erase(key);
            dead.insert(key);
        } else if (what < 88) {
            // A release.
            const size_t task = random() % kTasks;
            bool erased_outstanding = false;
            if (uint64_t key = key_of_outstanding(task)) {
                ASSERT_TRUE(table.EraseOutstanding(task_at(task)));
                live.erase(key);
                dead.insert(key);
                erased_outstanding = true;
            } else {
                ASSERT_FALSE(table.EraseOutstanding(task_at(task)));
            }
            if (!erased_outstanding) {
                bool delivering = false;
                std::vector<uint64_t> gone;
                for (const auto& [key, entry] : live) {
                    if (entry.task != task) continue;
                    if (entry.state == State::kDelivering) delivering = true;
                    if (entry.state == State::kTaken) gone.push_back(key);
                }
                ASSERT_EQ(table.WithdrawTaken(task_at(task)), !delivering) << step;
                for (uint64_t key : gone) {
                    live.erase(key);
                    dead.insert(key);
                }
            }
        } else if (what < 90) {
            std::vector<SubmissionTable::Answered> expired;
            const int64_t timeout = 500;
            table.TakeOutstanding(true, now, timeout, expired);
            size_t expected = 0;
            for (auto& [key, entry] : live) {
                if (entry.state == State::kOutstanding && now - entry.sent >= timeout) {
                    entry.state = State::kTaken;
                    ++expected;
                }
            }
            ASSERT_EQ(expired.size(), expected) << step;
            for (const auto& answered : expired) {
                ASSERT_EQ(live.count(answered.key), 1U);
                ASSERT_EQ(answered.task, task_at(live[answered.key].task));
            }
        } else {
            // A stale, a forged or a live key answered again.
            uint64_t key = 0;
            switch (random() % 3) {
                case 0:
                    if (!dead.empty()) key = *std::next(dead.begin(), static_cast<long>(random() % dead.size()));
                    break;
                case 1:
                    key = random();
                    break;
                default:
                    key = pick(State::kTaken);
                    break;
            }
            if (key == 0 || (live.count(key) != 0 && live[key].state == State::kOutstanding)) continue;
            bool delivering = false;
            ASSERT_EQ(table.Take(key, Delivery::kNow, delivering).task, nullptr) << step << " key " << key;
            if (live.count(key) == 0) {
                ASSERT_FALSE(table.BeginDelivery(key));
            }
        }
        size_t outstanding = 0;
        for (const auto& [key, entry] : live) outstanding += entry.state == State::kOutstanding;
        ASSERT_EQ(table.Outstanding(), outstanding) << step;
        if (step % 97 == 0) {
            for (size_t t = 0; t < kTasks; ++t) {
                ASSERT_EQ(table.IsOutstanding(task_at(t)), key_of_outstanding(t) != 0) << step << " task " << t;
            }
        }
    }
}

// The ring queue against a deque through growth while its head has moved,
// pops and erasures.
TEST(AttackRingQueue, AgreesWithADequeThroughGrowthAndErasures) {
    vantor::qvx::RingQueue<int> ring;
    std::deque<int> model;
    std::mt19937 random(5);
    int next = 0;
    for (int step = 0; step < 100000; ++step) {
        const unsigned what = random() % 10;
        if (what < 5) {
            ring.push_back(next);
            model.push_back(next++);
        } else if (what < 9) {
            if (model.empty()) continue;
            ASSERT_EQ(ring.front(), model.front());
            ring.pop_front();
            model.pop_front();
        } else {
            const int mod = static_cast<int>(random() % 5) + 2;
            const size_t erased = ring.erase_if([mod](int v) { return v % mod == 0; });
            const size_t before = model.size();
            std::erase_if(model, [mod](int v) { return v % mod == 0; });
            ASSERT_EQ(erased, before - model.size());
        }
        ASSERT_EQ(ring.size(), model.size());
        ASSERT_EQ(ring.empty(), model.empty());
        if (!model.empty()) {
            ASSERT_EQ(ring.front(), model.front()) << step;
        }
    }
}

}  // namespace
