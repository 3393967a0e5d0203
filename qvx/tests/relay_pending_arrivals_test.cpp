// The table of connections that wait for their announcement: what each
// addition pushes out, and what the deadlines take out.
#include <gtest/gtest.h>

#include <vector>

#include "relay/pending_arrivals.h"

namespace {

using vantor::qvx::relay::PendingArrivals;

// One addition of a case: deadlines are not listed here, since the test gives them out itself.
struct Added {
    int connection;
    uid_t uid;
    std::vector<int> evicted;  // the connections this addition pushed out
};

struct Case {
    const char* what;
    size_t max_total;
    size_t max_per_uid;
    std::vector<Added> added;
    std::vector<int> left;  // oldest first
};

TEST(PendingArrivals, EachAdditionPushesOutTheOldestOfItsUserThenOfAll) {
    // In the second case user 1 holds 10 and 12 when 13 comes: at its cap of 2 it loses 10, while
    // user 2's 11 stays. In the fourth, pushing out user 2's own 11 also brings the table from 3
    // to 2, so 13 fits and the older 10 is kept.
    const Case cases[] = {
        {"within both caps", 4, 2, {{10, 1, {}}, {11, 2, {}}, {12, 1, {}}}, {10, 11, 12}},
        {"a user at its cap loses its oldest, not another's",
         4,
         2,
         {{10, 1, {}}, {11, 2, {}}, {12, 1, {}}, {13, 1, {10}}, {14, 1, {12}}},
         {11, 13, 14}},
        {"the table at its cap loses the oldest of all",
         3,
         3,
         {{10, 1, {}}, {11, 2, {}}, {12, 3, {}}, {13, 2, {10}}},
         {11, 12, 13}},
        {"both caps at once: the user's oldest, then room is there",
         3,
         2,
         {{10, 1, {}}, {11, 2, {}}, {12, 2, {}}, {13, 2, {11}}},
         {10, 12, 13}},
        {"caps of 0 hold one", 0, 0, {{10, 1, {}}, {11, 1, {10}}}, {11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PendingArrivals table(c.max_total, c.max_per_uid);
        // Each addition gets a later deadline than the one before, so the oldest entry is also the
        // first due.
        int64_t deadline = 100;
        for (const Added& added : c.added) {
            // Fresh for each addition, so that it holds only what this one pushed out.
            std::vector<PendingArrivals::Entry> evicted;
            EXPECT_NE(table.Add(added.connection, added.uid, deadline++, evicted), 0u);
            std::vector<int> connections;
            for (const auto& entry : evicted) connections.push_back(entry.connection);
            EXPECT_EQ(connections, added.evicted) << "adding " << added.connection;
        }
        std::vector<int> left;
        for (const auto& entry : table.Entries()) left.push_back(entry.connection);
        EXPECT_EQ(left, c.left);
    }
}

TEST(PendingArrivals, DeadlinesAndTakesLeaveTheRestInOrder) {
    PendingArrivals table(8, 8);
    std::vector<PendingArrivals::Entry> none;
    EXPECT_EQ(table.NextDeadline(), INT64_MAX);
    const uint32_t first = table.Add(10, 1, 100, none);
    const uint32_t second = table.Add(11, 1, 200, none);
    table.Add(12, 2, 300, none);
    EXPECT_TRUE(none.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(table.NextDeadline(), 100);
    // Taken by the number Add returned, which gives back the connection; a second take of the same
    // number finds nothing and gives -1.
    EXPECT_EQ(table.Take(second), 11);
    EXPECT_EQ(table.Take(second), -1);
    std::vector<PendingArrivals::Entry> overdue;
    // One before the earliest deadline, 100, so nothing is due yet.
    table.TakeOverdue(99, overdue);
    EXPECT_TRUE(overdue.empty());
    // A deadline equal to the given time counts as overdue: 12, due at 300, goes along with 10,
    // and 11 was already taken.
    table.TakeOverdue(300, overdue);
    ASSERT_EQ(overdue.size(), 2u);
    EXPECT_EQ(overdue[0].connection, 10);
    EXPECT_EQ(overdue[1].connection, 12);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.NextDeadline(), INT64_MAX);
}

}  // namespace
