/*
 * Checks where task ids come from: a counter inside one process, a counter in named shared memory
 * that several processes draw from, and the dispatcher that tasks use. The two counters are driven
 * directly, the shared one also from forked children that send their ids back through pipes. The
 * dispatcher is observed mostly from outside: a probe program runs with a chosen environment and
 * prints an "ids=" or "names=" line, which is parsed and compared. The last test makes this
 * process the service through the process-wide Configuration, so its own task and the probes it
 * starts count on together.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>

#include "child_process.h"
#include "qvx/relay/relay_message_queue.h"
#include "relay/relay_identity.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "test_task.h"
#include "test_util.h"

using namespace vantor::qvx;

namespace {

// The pid keeps test programs running at the same time apart; tests within one program get the
// same name and need a suffix to differ.
std::string UniqueName() { return "/qvx_test_ids_" + std::to_string(getpid()); }

// Returns an empty list when the marker is missing, so a comparison or size check in the caller
// fails instead of the parsing.
std::vector<uint64_t> ParseIds(const std::string& output) {
    std::vector<uint64_t> ids;
    size_t pos = output.find("ids=");
    if (pos == std::string::npos) return ids;
    // For "x\nids=1,2\n" the marker is at 2 and the newline at 9, which leaves 9 - 2 - 4 = 3
    // characters, "1,2". Without a newline the length is huge and substr stops at the end of the
    // text.
    std::istringstream in(output.substr(pos + 4, output.find('\n', pos) - pos - 4));
    std::string item;
    while (std::getline(in, item, ',')) ids.push_back(std::stoull(item));
    return ids;
}

TEST(QvxInProcessIds, CountFromZero) {
    UniqueIdAssignInProcess assign;
    EXPECT_EQ(assign.Assign(), 0u);
    EXPECT_EQ(assign.Assign(), 1u);
    EXPECT_EQ(assign.Assign(), 2u);
}

// An unmapped assigner answers 0 and does not count, before Init as well as after a failed one. A
// mapped counter also begins with 0, so the value alone does not tell the two apart.
TEST(QvxCrossProcessIds, AssignWithoutMappingIsZero) {
    UniqueIdAssignCrossProcess assign;
    EXPECT_EQ(assign.Assign(), 0u);
    EXPECT_FALSE(assign.Init("/qvx_test_ids_never_created_object", false));
    EXPECT_EQ(assign.Assign(), 0u);
}

TEST(QvxCrossProcessIds, ChildrenNeverShareAnId) {
    const std::string name = UniqueName();
    UniqueIdAssignCrossProcess service;
    // The object has to exist before the first fork, since the children attach with false and do
    // not create it.
    ASSERT_TRUE(service.Init(name.c_str(), true));
    constexpr int kChildren = 3;
    constexpr int kIds = 200;
    int pipes[kChildren][2];
    kx_test::ChildProcess children[kChildren];
    for (int c = 0; c < kChildren; ++c) {
        ASSERT_EQ(pipe(pipes[c]), 0);
        ASSERT_TRUE(children[c].Fork([&] {
            UniqueIdAssignCrossProcess client;
            // Distinct exit codes tell a failed attach (3) from a failed write (4) when the parent
            // collects them. _exit also skips the exit handlers and buffered output inherited from
            // the parent.
            if (!client.Init(name.c_str(), false)) _exit(3);
            for (int i = 0; i < kIds; ++i) {
                uint64_t id = client.Assign();
                if (write(pipes[c][1], &id, sizeof(id)) != sizeof(id)) _exit(4);
            }
            return 0;
        }));
        // The parent must drop its write end, or the read loop below would never see end of file.
        // Doing so before the next fork also keeps later children from inheriting it.
        close(pipes[c][1]);
    }
    std::set<uint64_t> seen;
    for (int c = 0; c < kChildren; ++c) {
        uint64_t id;
        while (read(pipes[c][0], &id, sizeof(id)) == sizeof(id)) EXPECT_TRUE(seen.insert(id).second) << id;
        close(pipes[c][0]);
        EXPECT_EQ(children[c].WaitExit(), 0);
    }
    // 3 children with 200 ids make 600 distinct values, so none was lost on the way; the next draw
    // being 600 shows that the counter moved once for each of them.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kChildren * kIds));
    EXPECT_EQ(service.Assign(), static_cast<uint64_t>(kChildren * kIds));
}

TEST(QvxCrossProcessIds, StaleObjectIsReplacedAndOwnerRemovesIt) {
    const std::string name = UniqueName() + "_stale";
    {
        // The inner block ends both assigners before the name is looked up again.
        UniqueIdAssignCrossProcess first;
        ASSERT_TRUE(first.Init(name.c_str(), true));
        first.Assign();
        first.Assign();
        UniqueIdAssignCrossProcess restarted;  // a service started over a leftover object
        ASSERT_TRUE(restarted.Init(name.c_str(), true));
        EXPECT_EQ(restarted.Assign(), 0u);
        // The earlier mapping keeps counting in the removed object.
        EXPECT_EQ(first.Assign(), 2u);
    }
    // Opened without O_CREAT, so success would mean that the name outlived its owners; in that
    // case the object is removed here to leave nothing for later runs.
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    EXPECT_LT(fd, 0);
    if (fd >= 0) {
        close(fd);
        shm_unlink(name.c_str());
    }
}

// Ids from the dispatcher begin at 1, unlike the bare counters above, which begin at 0.
TEST(QvxDispatcher, PlainProcessIdsStartAtOne) {
    auto result = qvx_test::RunProcess(qvx_test::ProbePath(), {"ids", "4"}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(ParseIds(result.output), (std::vector<uint64_t>{1, 2, 3, 4}));
}

// A client that finds no service says why once and fails each task at once:
// it looks for no service's counter, also where a service that was killed
// left its counter, its start record and its lock file.
TEST(QvxDispatcher, RelayClientWithoutServiceUsesOneAndSaysWhyOnce) {
    // Removes the names on every way out of a round, including the return of a failed ASSERT.
    // Unlinking a name that was not made merely fails, so the round without leftovers can use it
    // too.
    struct Left {
        std::string record = ServerMessageQueues::GetStartRecord();
        std::string lock = ServerMessageQueues::GetPidLock();
        std::string counter = UniqueTaskIdShmName();
        ~Left() {
            unlink(record.c_str());
            unlink(lock.c_str());
            shm_unlink(counter.c_str());
        }
    };
    for (const bool killed_service_left_names : {false, true}) {
        SCOPED_TRACE(killed_service_left_names ? "a killed service's names left" : "no names left");
        Left left;
        if (killed_service_left_names) {
            // O_EXCL makes the setup fail if the name is already there, so the round starts from
            // leftovers it made itself. A new object has length 0; ftruncate gives it the eight
            // zero bytes of a counter.
            const int counter = shm_open(left.counter.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(counter, 0) << left.counter;
            ASSERT_EQ(ftruncate(counter, sizeof(uint64_t)), 0);
            close(counter);
            for (const std::string& file : {left.record, left.lock}) {
                const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                ASSERT_GE(fd, 0) << file;
                close(fd);
            }
        }
        auto result =
            qvx_test::RunProcess(qvx_test::ProbePath(), {"ids", "3"}, {{"KX_QVX_ENABLE_RELAY_MODE", "true"}});
        ASSERT_EQ(result.exit_code, 0) << result.output;
        // Three equal ids show that no counter moved; a working one would have given 1, 2, 3 as in
        // the plain process.
        EXPECT_EQ(ParseIds(result.output), (std::vector<uint64_t>{1, 1, 1}));
        EXPECT_EQ(qvx_test::CountOccurrences(result.output, "No qvx_service runs"), 1) << result.output;
        for (const char* unsaid : {"TaskIdDisptacher init failed.", "shm_open failed", "Stale file handle",
                                   "is not the running relay server's"}) {
            EXPECT_EQ(result.output.find(unsaid), std::string::npos) << unsaid << " in: " << result.output;
        }
    }
}

// The names a running service holds: a process without the tests' prefix
// (a service started by hand) finds them as they are; every test program
// names its own, and so do the processes it starts.
TEST(RelayFixedNames, AServiceKeepsItsNamesAndTestsNameTheirOwn) {
    // Vectors are compared by position, so these names, the lists in the cases and the probe's
    // output must keep one order.
    const std::vector<std::string> stated = {"/qvx_relay_s.pid", "/var/run/qvx_relay_s.lock", "/qvx_relay_c_7.pid",
                                             "/qvx_relay_r_7.pid", "/vantor_qvx_unique_task_id.shm"};
    const auto names_of = [](const std::string& output) {
        std::vector<std::string> names;
        const size_t at = output.find("names=");
        if (at == std::string::npos) return names;
        std::istringstream in(output.substr(at + 6, output.find('\n', at) - at - 6));
        std::string name;
        while (std::getline(in, name, ',')) names.push_back(name);
        return names;
    };
    struct Case {
        const char* what;
        const char* prefix;  // null: this program's own, inherited
        std::vector<std::string> expected;
    };
    // The prefix goes behind the last slash with no separator added. Characters that would split a
    // name are replaced: "a/b c" becomes "a_b_c", giving "/a_b_cqvx_relay_s.pid".
    const Case cases[] = {
        {"no prefix", "", stated},
        {"a prefix", "p1_",
         {"/p1_qvx_relay_s.pid", "/var/run/p1_qvx_relay_s.lock", "/p1_qvx_relay_c_7.pid", "/p1_qvx_relay_r_7.pid",
          "/p1_vantor_qvx_unique_task_id.shm"}},
        {"a prefix that is no part of one name", "a/b c",
         {"/a_b_cqvx_relay_s.pid", "/var/run/a_b_cqvx_relay_s.lock", "/a_b_cqvx_relay_c_7.pid",
          "/a_b_cqvx_relay_r_7.pid", "/a_b_cvantor_qvx_unique_task_id.shm"}},
        {"this test's own", nullptr,
         {ServerMessageQueues::GetPidFile(), ServerMessageQueues::GetPidLock(), ClientMessageQueues::GetPidFile(7),
          ClientMessageQueues::GetRequestQueueName(7), UniqueTaskIdShmName()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> env;
        // An empty prefix is still passed on and so overrides the inherited one; null leaves the
        // variable out, and the probe sees this program's value.
        if (c.prefix != nullptr) env.emplace_back("QVX_TEST_NAME_PREFIX", c.prefix);
        auto result = qvx_test::RunProcess(qvx_test::ProbePath(), {"names"}, env);
        ASSERT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(names_of(result.output), c.expected) << result.output;
    }
    // Index 3 is the case with the inherited prefix; reordering the cases would break this check.
    const std::vector<std::string> own = cases[3].expected;
    for (size_t i = 0; i < stated.size(); ++i) EXPECT_NE(own[i], stated[i]);
}

// Uses the fixed shared-memory name of the service's counter.
TEST(QvxDispatcherShared, ServiceAndClientsDrawFromOneCounter) {
    Configuration& config = Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    // A service as clients find it (its lock, its counter, its queue, its
    // socket and its start record), which takes its clients in though
    // nothing reads its queue: a client that finds no service draws no ids.
    ServerMessageQueues service;
    // The lock is taken and the counter is up before Create makes the service reachable for
    // clients.
    ASSERT_EQ(service.Lock(), 0);
    ASSERT_TRUE(TaskIdDisptacher::GetInstance().IsInited());
    ASSERT_EQ(service.Create(), 0);
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done.load()) {
            relay::Arrival arrival;
            if (service.TakeIn(arrival) == 0) {
                ServerMessageQueues::Answer(arrival, 0);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    // Declared after the thread and the service, so it is destroyed before them: the flag ends the
    // loop, then the join waits while the queues still exist. It also covers a failed ASSERT,
    // where destroying a joinable thread would terminate the program.
    struct Join {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join() {
            done = true;
            thread.join();
        }
    } join{done, taker};
    qvx_test::TestTask task;
    EXPECT_EQ(task.AssignTaskId(), 1u);
    std::set<uint64_t> seen{1};
    for (int c = 0; c < 2; ++c) {
        auto result = qvx_test::RunProcess(qvx_test::ProbePath(), {"ids", "50"}, {{"KX_QVX_ENABLE_RELAY_MODE", "true"}});
        ASSERT_EQ(result.exit_code, 0) << result.output;
        auto ids = ParseIds(result.output);
        ASSERT_EQ(ids.size(), 50u);
        for (uint64_t id : ids) EXPECT_TRUE(seen.insert(id).second) << id;
    }
    // One id here, then 2 probes with 50 each, makes 101 ids drawn, 1 to 101, so the next is 102.
    EXPECT_EQ(task.AssignTaskId(), 102u);
}

}  // namespace
