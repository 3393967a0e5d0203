// The relay client's record of its submissions: keys that match only their
// own submission, the steps of an answer's delivery, and the index by task
// through many submissions and their ends in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "relay/submission_table.h"

namespace {

using vantor::qvx::QVXBaseTask;
using vantor::qvx::SubmissionTable;
using Delivery = SubmissionTable::Delivery;

// Tasks only by address: the table never touches them.
struct Tasks {
    explicit Tasks(size_t count) : storage(count) {}
    QVXBaseTask* operator[](size_t i) { return reinterpret_cast<QVXBaseTask*>(&storage[i]); }
    std::vector<long double> storage;
};

SubmissionTable::Answered Take(SubmissionTable& table, uint64_t key, Delivery delivery = Delivery::kLater) {
    bool delivering = false;
    return table.Take(key, delivery, delivering);
}

// An answer to an earlier submission of the same task, or to an earlier use
// of a slot by another task, matches nothing.
TEST(SubmissionTable, AKeyMatchesItsOwnSubmissionOnly) {
    SubmissionTable table;
    Tasks tasks(2);
    const uint64_t first = table.Submit(tasks[0], false, 0);
    const uint64_t again = table.Submit(tasks[0], false, 0);
    EXPECT_NE(first, 0U);
    EXPECT_NE(again, first);
    EXPECT_EQ(table.Outstanding(), 1U);
    EXPECT_EQ(Take(table, first).task, nullptr) << "the replaced submission's late answer was taken";
    const SubmissionTable::Answered answered = Take(table, again);
    EXPECT_EQ(answered.task, tasks[0]);
    EXPECT_EQ(answered.key, again);
    EXPECT_FALSE(table.IsOutstanding(tasks[0]));
    ASSERT_TRUE(table.BeginDelivery(again));
    table.EndDelivery(again);
    // The slot is used again by another task: the old keys name none of it.
    const uint64_t other = table.Submit(tasks[1], false, 0);
    for (uint64_t old : {first, again}) EXPECT_EQ(Take(table, old).task, nullptr) << old;
    EXPECT_EQ(Take(table, other).task, tasks[1]);
    EXPECT_EQ(Take(table, other).task, nullptr) << "an answer was taken twice";
    EXPECT_EQ(Take(table, 0).task, nullptr);
}

// When the delivery of a taken answer begins, by mode and by whether its
// task had a done callback.
TEST(SubmissionTable, TheDeliveryBeginsAtTheTakeOrLater) {
    const struct {
        Delivery delivery;
        bool has_callback;
        bool delivering;
    } cases[] = {
        {Delivery::kLater, false, false},           {Delivery::kLater, true, false},
        {Delivery::kNowUnlessCallback, false, true}, {Delivery::kNowUnlessCallback, true, false},
        {Delivery::kNow, false, true},              {Delivery::kNow, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.delivery) * 2 + c.has_callback);
        SubmissionTable table;
        Tasks tasks(1);
        const uint64_t key = table.Submit(tasks[0], c.has_callback, 0);
        bool delivering = !c.delivering;
        const SubmissionTable::Answered answered = table.Take(key, c.delivery, delivering);
        EXPECT_EQ(answered.task, tasks[0]);
        EXPECT_EQ(answered.has_callback, c.has_callback);
        EXPECT_EQ(delivering, c.delivering);
        // Begun once only; a taken one begins now.
        EXPECT_EQ(table.BeginDelivery(key), !c.delivering);
        // Being delivered: a release must wait for it.
        EXPECT_FALSE(table.WithdrawTaken(tasks[0]));
        table.EndDelivery(key);
        EXPECT_TRUE(table.WithdrawTaken(tasks[0]));
    }
}

// A release forgets a taken answer whose delivery has not begun (it may not
// begin after), and finds a task that is outstanding, of a few taken.
TEST(SubmissionTable, AWithdrawalForgetsWhatIsNotBeingDelivered) {
    SubmissionTable table;
    Tasks tasks(3);
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < 3; ++i) keys.push_back(table.Submit(tasks[i], false, 0));
    for (uint64_t key : {keys[0], keys[1]}) Take(table, key);
    ASSERT_TRUE(table.BeginDelivery(keys[1]));
    EXPECT_TRUE(table.WithdrawTaken(tasks[0]));
    EXPECT_FALSE(table.BeginDelivery(keys[0])) << "a withdrawn answer was delivered";
    EXPECT_FALSE(table.WithdrawTaken(tasks[1]));
    EXPECT_TRUE(table.EraseOutstanding(tasks[2]));
    EXPECT_FALSE(table.EraseOutstanding(tasks[2]));
    EXPECT_EQ(table.Outstanding(), 0U);
    table.EndDelivery(keys[1]);
    EXPECT_TRUE(table.WithdrawTaken(tasks[1]));
}

// Many tasks outstanding at once, ending in a shuffled order, some sent
// again meanwhile: each is found by task and by key exactly while it is
// outstanding.
TEST(SubmissionTable, ManySubmissionsEndInAnyOrder) {
    constexpr size_t kTasks = 3000;
    SubmissionTable table;
    Tasks tasks(kTasks);
    std::vector<uint64_t> keys(kTasks);
    for (size_t i = 0; i < kTasks; ++i) keys[i] = table.Submit(tasks[i], false, 0);
    std::mt19937 random(7);
    std::vector<size_t> order(kTasks);
    for (size_t i = 0; i < kTasks; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<bool> outstanding(kTasks, true);
    for (size_t step = 0; step < kTasks; ++step) {
        const size_t i = order[step];
        if (step % 3 == 0) {
            EXPECT_TRUE(table.EraseOutstanding(tasks[i]));
        } else if (step % 3 == 1) {
            const SubmissionTable::Answered answered = Take(table, keys[i], Delivery::kNow);
            ASSERT_EQ(answered.task, tasks[i]) << step;
            table.EndDelivery(keys[i]);
        } else {
            // Sent again: its old key is stale, the new one still outstanding.
            const uint64_t renewed = table.Submit(tasks[i], false, 0);
            EXPECT_EQ(Take(table, keys[i]).task, nullptr);
            keys[i] = renewed;
            continue;
        }
        outstanding[i] = false;
        if (step % 97 == 0) {
            for (size_t j = 0; j < kTasks; ++j) ASSERT_EQ(table.IsOutstanding(tasks[j]), outstanding[j]) << j;
        }
    }
    size_t left = 0;
    for (size_t j = 0; j < kTasks; ++j) {
        ASSERT_EQ(table.IsOutstanding(tasks[j]), outstanding[j]) << j;
        left += outstanding[j] ? 1 : 0;
    }
    EXPECT_EQ(table.Outstanding(), left);
}

// Only the submissions sent before the timeout are taken as expired, and
// every one when all go (the service stopped).
TEST(SubmissionTable, ExpiredSubmissionsAreTakenByTheirSendTime) {
    SubmissionTable table;
    Tasks tasks(3);
    const int64_t sent[] = {100, 900, 1500};
    for (size_t i = 0; i < 3; ++i) table.Submit(tasks[i], false, sent[i]);
    std::vector<SubmissionTable::Answered> taken;
    table.TakeOutstanding(true, 2000, 1000, taken);
    ASSERT_EQ(taken.size(), 2U);
    EXPECT_EQ(taken[0].task, tasks[0]);
    EXPECT_EQ(taken[1].task, tasks[1]);
    EXPECT_TRUE(table.IsOutstanding(tasks[2]));
    for (const auto& answered : taken) EXPECT_TRUE(table.BeginDelivery(answered.key));
    taken.clear();
    table.TakeOutstanding(false, 0, 1000, taken);
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ(taken[0].task, tasks[2]);
    EXPECT_EQ(table.Outstanding(), 0U);
}

}  // namespace
