// The service's requests by client: turns, priority within a client, and the
// bounds on what one client has waiting and in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvx/relay/fair_request_queue.h"

namespace {

using vantor::qvx::FairRequest;
using vantor::qvx::FairRequestQueue;

// A request's bytes name it: its client's pid and a tag.
bool Push(FairRequestQueue& queue, int32_t pid, int32_t priority, char tag) {
    const char bytes[2] = {static_cast<char>('0' + pid), tag};
    return queue.Push(pid, priority, bytes, sizeof(bytes));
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
    EXPECT_FALSE(queue.Push(1, 0, bytes, -1));
    EXPECT_FALSE(queue.Push(1, 0, bytes, static_cast<int32_t>(vantor::qvx::kRelayMsgSize) + 1));
    EXPECT_EQ(queue.Waiting(), 0U);
}

}  // namespace

namespace {

// A client process that has since been replaced by a new one of its pid: its
// late answers (and its requests) count for nothing of the new one's.
TEST(FairRequestQueue, AReplacedClientsAnswersCountForNoneOfTheNewOnes) {
    FairRequestQueue queue(1);
    const char bytes[2] = {'1', 'a'};
    ASSERT_TRUE(queue.Push(1, 0, bytes, sizeof(bytes), 7));
    FairRequest request;
    ASSERT_TRUE(queue.Pop(request));
    EXPECT_EQ(request.watch, 7U);
    queue.SetInFlight(1, 7);
    // The client died with it in flight; a new process of the pid comes.
    queue.Forget(1);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.Push(1, 0, bytes, sizeof(bytes), 8));
    ASSERT_TRUE(queue.Pop(request));
    queue.SetInFlight(1, 8);
    EXPECT_FALSE(queue.Push(1, 0, bytes, sizeof(bytes), 7));
    queue.SetInFlight(1, 7);
    queue.Answered(1, 7);
    EXPECT_FALSE(queue.Pop(request)) << "the old client's answer freed the new one's place in flight";
    queue.Answered(1, 8);
    ASSERT_TRUE(queue.Pop(request));
    EXPECT_EQ(request.watch, 8U);
}

}  // namespace
