// The service's requests by client: turns, priority within a client, the
// bounds on what one client has waiting and in flight, entries of dead
// clients, and the ring queue under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qvx/relay/fair_request_queue.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/task/qvx_release_task.h"

namespace {

using vantor::qvx::FairRequest;
using vantor::qvx::FairRequestQueue;

bool Queued(FairRequestQueue::Pushed pushed) { return pushed == FairRequestQueue::Pushed::kQueued; }

// A request's bytes name it: its client's pid and a tag.
bool Push(FairRequestQueue& queue, int32_t pid, int32_t priority, char tag) {
    const char bytes[2] = {static_cast<char>('0' + pid), tag};
    return Queued(queue.Push(pid, priority, bytes, sizeof(bytes)));
}

// The names of the requests popped until none may be taken, in order; each
// goes in flight when in_flight is set.
std::string PopAll(FairRequestQueue& queue, bool in_flight = false) {
    std::string names;
    FairRequest request;
    while (queue.Pop(request)) {
        EXPECT_EQ(request.len, 2);
        EXPECT_EQ(request.bytes[0], '0' + request.pid);
        if (in_flight) queue.SetInFlight(request.pid);
        if (!names.empty()) names += ' ';
        names += std::string(reinterpret_cast<const char*>(request.bytes.data()), 2);
    }
    return names;
}

TEST(FairRequestQueue, ClientsTakeTurnsWhateverTheirPriorities) {
    FairRequestQueue queue;
    // Client 1 floods at the top priority, client 2 sends two at the bottom.
    for (char tag : {'a', 'b', 'c', 'd', 'e'}) ASSERT_TRUE(Push(queue, 1, 255, tag));
    for (char tag : {'a', 'b'}) ASSERT_TRUE(Push(queue, 2, 0, tag));
    EXPECT_EQ(queue.Waiting(), 7U);
    EXPECT_EQ(PopAll(queue), "1a 2a 1b 2b 1c 1d 1e");
    EXPECT_EQ(queue.Waiting(), 0U);
}

TEST(FairRequestQueue, WithinAClientHigherPriorityFirstThenFirstCome) {
    FairRequestQueue queue;
    struct Case {
        int32_t priority;
        char tag;
    };
    const Case cases[] = {{1, 'a'}, {200, 'b'}, {1, 'c'}, {256, 'd'}, {200, 'e'}};
    for (const Case& c : cases) ASSERT_TRUE(Push(queue, 3, c.priority, c.tag));
    EXPECT_EQ(PopAll(queue), "3d 3b 3e 3a 3c");
}

TEST(FairRequestQueue, AClientWithTooManyInFlightWaitsWhileOthersAreServed) {
    FairRequestQueue queue(2, 64);
    for (char tag : {'a', 'b', 'c', 'd'}) ASSERT_TRUE(Push(queue, 1, 0, tag));
    EXPECT_EQ(PopAll(queue, true), "1a 1b");
    ASSERT_TRUE(Push(queue, 2, 0, 'a'));
    EXPECT_EQ(PopAll(queue, true), "2a");
    queue.Answered(1);
    EXPECT_EQ(PopAll(queue, true), "1c");
    queue.Answered(1);
    queue.Answered(1);
    EXPECT_EQ(PopAll(queue, true), "1d");
}

TEST(FairRequestQueue, AClientWithTooManyWaitingIsRefusedAlone) {
    FairRequestQueue queue(32, 3);
    for (char tag : {'a', 'b', 'c'}) ASSERT_TRUE(Push(queue, 1, 0, tag));
    EXPECT_FALSE(Push(queue, 1, 0, 'd'));
    EXPECT_TRUE(Push(queue, 2, 0, 'a'));
    EXPECT_EQ(PopAll(queue), "1a 2a 1b 1c");
    // Room again once its requests were taken.
    EXPECT_TRUE(Push(queue, 1, 0, 'e'));
}

TEST(FairRequestQueue, ForgettingAClientDropsItsRequestsAndItsCountInFlight) {
    FairRequestQueue queue(1, 64);
    for (char tag : {'a', 'b', 'c'}) ASSERT_TRUE(Push(queue, 1, 0, tag));
    ASSERT_TRUE(Push(queue, 2, 0, 'a'));
    EXPECT_EQ(PopAll(queue, true), "1a 2a");
    queue.Forget(1);
    EXPECT_EQ(queue.Waiting(), 0U);
    // A late answer of the forgotten client changes nothing.
    queue.Answered(1);
    ASSERT_TRUE(Push(queue, 1, 0, 'd'));
    EXPECT_EQ(PopAll(queue, true), "1d");
}

TEST(FairRequestQueue, RequestsOfImpossibleLengthsAreRefused) {
    FairRequestQueue queue;
    const char bytes[1] = {0};
    EXPECT_FALSE(Queued(queue.Push(1, 0, bytes, -1)));
    EXPECT_FALSE(Queued(queue.Push(1, 0, bytes, static_cast<int32_t>(vantor::qvx::kRelayMsgSize) + 1)));
    EXPECT_EQ(queue.Waiting(), 0U);
}

}  // namespace

namespace {

// A client process that has since been replaced by a new one of its pid: its
// late answers (and its requests) count for nothing of the new one's.
TEST(FairRequestQueue, AReplacedClientsAnswersCountForNoneOfTheNewOnes) {
    FairRequestQueue queue(1);
    const char bytes[2] = {'1', 'a'};
    ASSERT_TRUE(Queued(queue.Push(1, 0, bytes, sizeof(bytes), 7)));
    FairRequest request;
    ASSERT_TRUE(queue.Pop(request));
    EXPECT_EQ(request.watch, 7U);
    queue.SetInFlight(1, 7);
    // The client died with it in flight; a new process of the pid comes.
    queue.Forget(1);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Queued(queue.Push(1, 0, bytes, sizeof(bytes), 8)));
    ASSERT_TRUE(queue.Pop(request));
    queue.SetInFlight(1, 8);
    EXPECT_FALSE(Queued(queue.Push(1, 0, bytes, sizeof(bytes), 7)));
    queue.SetInFlight(1, 7);
    queue.Answered(1, 7);
    EXPECT_FALSE(queue.Pop(request)) << "the old client's answer freed the new one's place in flight";
    queue.Answered(1, 8);
    ASSERT_TRUE(queue.Pop(request));
    EXPECT_EQ(request.watch, 8U);
}

}  // namespace

namespace {

// Whole requests: a type id, the client's pid and a task id, as relayed.
bool PushRequest(FairRequestQueue& queue, int32_t pid, int32_t type_id, uint64_t task_id, int32_t priority = 0) {
    uint8_t bytes[vantor::qvx::kRelayRequestSize] = {};
    std::memcpy(bytes, &type_id, sizeof(type_id));
    std::memcpy(bytes + 4, &pid, sizeof(pid));
    std::memcpy(bytes + 72, &task_id, sizeof(task_id));
    return Queued(queue.Push(pid, priority, bytes, sizeof(bytes)));
}

// "<pid>:<task id>" of each request popped, "r" marking releases; each goes
// in flight and is registered, as the service does.
std::string PopRequests(FairRequestQueue& queue) {
    std::string names;
    FairRequest request;
    while (queue.Pop(request)) {
        queue.SetInFlight(request.pid);
        queue.Registered(request);
        int32_t type_id = 0;
        uint64_t task_id = 0;
        std::memcpy(&type_id, request.bytes.data(), sizeof(type_id));
        std::memcpy(&task_id, request.bytes.data() + 72, sizeof(task_id));
        if (!names.empty()) names += ' ';
        names += (type_id == vantor::qvx::kReleaseTaskTypeId ? "r" : "") + std::to_string(request.pid) + ":" +
                 std::to_string(task_id);
    }
    return names;
}

constexpr int32_t kTaskType = 40;
constexpr int32_t kRelease = vantor::qvx::kReleaseTaskTypeId;

// A release ends a place and takes none: with its client's places all
// taken, and another client's requests waiting their turn, it goes first.
TEST(FairRequestQueue, AReleasePassesItsClientsBoundAndTheOthersTurns) {
    FairRequestQueue queue(2, 64);
    for (uint64_t id : {1, 2, 3}) ASSERT_TRUE(PushRequest(queue, 1, kTaskType, id));
    EXPECT_EQ(PopRequests(queue), "1:1 1:2");
    for (uint64_t id : {10, 11}) ASSERT_TRUE(PushRequest(queue, 2, kTaskType, id));
    ASSERT_TRUE(PushRequest(queue, 1, kRelease, 1));
    ASSERT_TRUE(PushRequest(queue, 1, kRelease, 2));
    EXPECT_EQ(queue.Waiting(), 5U);
    EXPECT_EQ(PopRequests(queue), "r1:1 r1:2 2:10 2:11");
    // The released tasks and the releases end: task 3 gets a place.
    for (int i = 0; i < 4; ++i) queue.Answered(1);
    EXPECT_EQ(PopRequests(queue), "1:3");
    EXPECT_EQ(queue.Waiting(), 0U);
}

// A release of a task whose request still waits takes that request out: the
// task never runs, and the release is to be answered at once.
TEST(FairRequestQueue, AReleaseOfATaskStillWaitingTakesItsRequestOut) {
    FairRequestQueue queue(1, 64);
    for (uint64_t id : {1, 2, 3}) ASSERT_TRUE(PushRequest(queue, 1, kTaskType, id));
    EXPECT_EQ(PopRequests(queue), "1:1");
    uint8_t bytes[vantor::qvx::kRelayRequestSize] = {};
    std::memcpy(bytes, &kRelease, sizeof(kRelease));
    const uint64_t waiting_task = 3;
    std::memcpy(bytes + 72, &waiting_task, sizeof(waiting_task));
    EXPECT_EQ(queue.Push(1, 0, bytes, sizeof(bytes)), FairRequestQueue::Pushed::kReleasedWaiting);
    EXPECT_EQ(queue.Waiting(), 1U);
    ASSERT_TRUE(PushRequest(queue, 1, kRelease, 1));
    EXPECT_EQ(PopRequests(queue), "r1:1");
    queue.Answered(1);
    queue.Answered(1);
    EXPECT_EQ(PopRequests(queue), "1:2");
    queue.Answered(1);
    EXPECT_EQ(PopRequests(queue), "");
    EXPECT_EQ(queue.Waiting(), 0U);
}

// A release of a task given out and not yet registered (by another receive
// thread) waits until it is: before, it would find nothing to release.
TEST(FairRequestQueue, AReleaseOfATaskBeingTakenInFollowsItsRegistration) {
    FairRequestQueue queue(4, 64);
    ASSERT_TRUE(PushRequest(queue, 1, kTaskType, 1));
    ASSERT_TRUE(PushRequest(queue, 1, kTaskType, 2));
    FairRequest taken;
    ASSERT_TRUE(queue.Pop(taken));
    ASSERT_TRUE(PushRequest(queue, 1, kRelease, 1));
    FairRequest next;
    ASSERT_TRUE(queue.Pop(next));
    EXPECT_EQ(next.bytes[72], 2) << "the release went before its task was registered";
    EXPECT_FALSE(queue.Pop(next));
    EXPECT_EQ(queue.Waiting(), 1U);
    queue.Registered(next);
    EXPECT_FALSE(queue.Pop(next));
    queue.Registered(taken);
    EXPECT_EQ(PopRequests(queue), "r1:1");
    EXPECT_EQ(queue.Waiting(), 0U);
}

// Releases have a bound of their own, not their client's requests': at its
// waiting bound a client's releases still pass. They go with their client.
TEST(FairRequestQueue, ReleasesHaveABoundOfTheirOwnAndGoWithTheirClient) {
    FairRequestQueue queue(1, 2, 3);
    ASSERT_TRUE(PushRequest(queue, 1, kTaskType, 1));
    EXPECT_EQ(PopRequests(queue), "1:1");
    ASSERT_TRUE(PushRequest(queue, 1, kTaskType, 2));
    ASSERT_TRUE(PushRequest(queue, 1, kTaskType, 3));
    EXPECT_FALSE(PushRequest(queue, 1, kTaskType, 4));
    for (uint64_t id : {1, 7, 8}) ASSERT_TRUE(PushRequest(queue, 1, kRelease, id));
    EXPECT_FALSE(PushRequest(queue, 1, kRelease, 9));
    ASSERT_TRUE(PushRequest(queue, 2, kRelease, 9));
    EXPECT_EQ(queue.Waiting(), 6U);
    queue.Forget(1);
    EXPECT_EQ(queue.Waiting(), 1U);
    EXPECT_EQ(PopRequests(queue), "r2:9");
    EXPECT_EQ(queue.Waiting(), 0U);
}

}  // namespace

namespace {

using Pushed = FairRequestQueue::Pushed;

std::vector<uint8_t> RequestBytes(int32_t pid, int32_t type_id, uint64_t task_id) {
    std::vector<uint8_t> bytes(vantor::qvx::kRelayRequestSize, 0);
    std::memcpy(bytes.data(), &type_id, sizeof(type_id));
    std::memcpy(bytes.data() + 4, &pid, sizeof(pid));
    std::memcpy(bytes.data() + 72, &task_id, sizeof(task_id));
    return bytes;
}

Pushed PushWatched(FairRequestQueue& queue, int32_t pid, uint64_t watch, int32_t type_id, uint64_t task_id,
                   int32_t priority = 0) {
    const std::vector<uint8_t> bytes = RequestBytes(pid, type_id, task_id);
    return queue.Push(pid, priority, bytes.data(), static_cast<int32_t>(bytes.size()), watch);
}

uint64_t TaskIdIn(const FairRequest& request) {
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
TEST(FairRequestQueue, ACountInFlightAfterItsClientWasForgottenLeavesNoEntryThatRefusesTheNextProcessOfThePid) {
    FairRequestQueue queue;
    constexpr int32_t kPid = 7;
    constexpr uint64_t kDeadWatch = 1;
    constexpr uint64_t kNewWatch = 2;
    ASSERT_EQ(PushWatched(queue, kPid, kDeadWatch, kTaskType, 1), Pushed::kQueued);
    FairRequest taken;
    ASSERT_TRUE(queue.Pop(taken));
    // The cleanup of the dead client, while the request is being taken in.
    queue.Forget(kPid);
    // HandleRequest goes on: CountInFlight, a registration that fails, LeaveFlight.
    queue.SetInFlight(kPid, kDeadWatch);
    queue.Registered(taken);
    queue.Answered(kPid, kDeadWatch);
    EXPECT_EQ(PushWatched(queue, kPid, kNewWatch, kTaskType, 1), Pushed::kQueued)
        << "the new process of the pid is refused: an entry of the dead one was made again after it was forgotten";
}

// With several receive threads: one takes a request of a client out of its
// queue just after another's wait told the client's exit and cleared it.
// The request is dropped (ConnectLive), but its push made an entry again.
TEST(FairRequestQueue, APushAfterItsClientWasForgottenLeavesNoEntryThatRefusesTheNextProcessOfThePid) {
    FairRequestQueue queue;
    constexpr int32_t kPid = 9;
    queue.Forget(kPid);
    ASSERT_EQ(PushWatched(queue, kPid, 1, kTaskType, 1), Pushed::kQueued);
    FairRequest taken;
    ASSERT_TRUE(queue.Pop(taken));
    // Dropped as a request of a process that has exited: only registered.
    queue.Registered(taken);
    EXPECT_EQ(PushWatched(queue, kPid, 2, kTaskType, 1), Pushed::kQueued)
        << "the new process of the pid is refused by the entry its dead predecessor's late request made";
}

// One client's requests in a random mix of priorities, releases of waiting
// ones and pops: each pop gives the highest priority, first come first,
// against a plain model; the waiting count follows.
TEST(FairRequestQueue, AClientsWaitingRequestsComeOutInPriorityThenArrivalOrderThroughReleases) {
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
            ASSERT_EQ(PushWatched(queue, 1, 0, kTaskType, id, priority), Pushed::kQueued);
            model.emplace(std::make_pair(priority, -(order++)), id);
        } else if (what < 7 && !model.empty()) {
            // A release of one of the waiting ones, picked at random.
            auto it = model.begin();
            std::advance(it, static_cast<long>(random() % model.size()));
            ASSERT_EQ(PushWatched(queue, 1, 0, kRelease, it->second), Pushed::kReleasedWaiting) << step;
            model.erase(it);
        } else {
            FairRequest out;
            const bool popped = queue.Pop(out);
            ASSERT_EQ(popped, !model.empty()) << step;
            if (popped) {
                auto last = std::prev(model.end());
                ASSERT_EQ(TaskIdIn(out), last->second) << step;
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
TEST(FairRequestQueue, TheWaitingCountReadWithoutTheLockBesideWritersEndsRight) {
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
                while (PushWatched(queue, c, 0, kTaskType, static_cast<uint64_t>(i) + 1) != Pushed::kQueued) {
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

// The ring queue against a deque through growth while its head has moved,
// pops and erasures.
TEST(RingQueue, AgreesWithADequeThroughGrowthAndErasures) {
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
