// The relay client's record of its submissions: keys that match only their
// own submission, the steps of an answer's delivery, and the index by task
// through many submissions and their ends in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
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

// The client's table against a plain model, through random submissions,
// resubmissions, answers (now, later, unless a callback), withdrawals,
// deliveries, expiries and stale or forged keys: a key matches its own
// live submission only, a task is outstanding exactly while the model says
// so, and no two live submissions share a key.
TEST(SubmissionTable, RandomStepsAgreeWithAPlainModel) {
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

}  // namespace
