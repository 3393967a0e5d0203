// The service's lock and names against what else can hold them: the cause a
// start names when a plain process holds the lock; a running service that
// takes its lock back from a holder that comes and goes under a connected
// client, from services that took the path from it, and past a record a
// plain process holds; the task ids of a client that kept tasks in a
// service across another one; and forms swapped at the names while the
// monitor passes every few milliseconds. Names of the tests' prefix; the
// services here pass every 20 ms, so that each case costs a few passes.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/msg_pool.h"
#include "relay_names_left.h"
#include "relay_lock_steps.h"
#include "relay_test_tasks.h"
#include "test_names.h"

namespace {

using names_left::NamesLeft;
using names_left::ReadText;
using names_left::RecordPid;
using names_left::RemoveNames;

using namespace relay_test;
using vantor::qvx::FixedNameId;
using vantor::qvx::FixedPath;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::ServerMessageQueues;

const bool registered = RegisterPooledTask<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");

constexpr auto kServedWithin = std::chrono::seconds(30);
// The monitor's period of the services here.
constexpr long kPassMs = 20;

int RoleNewClient(const std::vector<long>&) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 10;
    return OneDoubledTask(10000);
}

// A client connected before the holder comes: tasks one after another for
// args[0] ms; its code is the number of failed tasks in the last args[1] ms.
int RoleSteadyClient(const std::vector<long>& args) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 120;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(args.at(0));
    const auto window = end - std::chrono::milliseconds(args.at(1));
    int failed = 0;
    int failed_late = 0;
    int done = 0;
    while (std::chrono::steady_clock::now() < end) {
        const int code = OneDoubledTask(2000);
        ++done;
        if (code != 0) {
            ++failed;
            if (std::chrono::steady_clock::now() >= window) ++failed_late;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "steady client: %d tasks, %d failed, %d in the last %ld ms\n", done, failed, failed_late,
                 args.at(1));
    return failed_late > 100 ? 100 : failed_late;
}

// A client connected to the first service that keeps three done tasks
// registered there (args[0]: says on it when they are; args[1]: waits on it
// for the go), then, once told, waits to be served again and runs twenty
// tasks, and at last releases the three it kept. Its code: the number of
// failed or wrong tasks and failed releases.
int RoleKeepingClient(const std::vector<long>& args) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 120;
    std::vector<DoubleTask*> kept;
    for (int i = 0; i < 3; ++i) {
        auto* task = new DoubleTask;
        // As a pool's task is made: its id drawn from the service's counter.
        task->Reset();
        task->type_id = kDoubleTypeId;
        task->input = 100 + i;
        task->sched_param_.priority = 10;
        task->sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        if (task->CheckStatusAndUpdateSubmit() != 0 || task->Submit() != 0 || task->Wait(5000) != 0) return 121;
        std::fprintf(stderr, "kept task id %llu\n", static_cast<unsigned long long>(task->task_id_));
        kept.push_back(task);
    }
    const char byte = 1;
    if (write(static_cast<int>(args.at(0)), &byte, 1) != 1) return 122;
    char go = 0;
    if (read(static_cast<int>(args.at(1)), &go, 1) != 1) return 123;
    const auto start = std::chrono::steady_clock::now();
    // A client takes a changed service for gone at its receive thread's
    // check of it, not at a task: until then it may still count itself a
    // client of the killed second, and a task goes through its request
    // queue, which the first still reads, served. Two checks after the go
    // (one begun after it) have moved it to the first.
    const uint64_t checks = vantor::qvx::ServiceChecksForTest();
    while (vantor::qvx::ServiceChecksForTest() < checks + 2) {
        if (std::chrono::steady_clock::now() > start + std::chrono::seconds(30)) {
            std::fprintf(stderr, "keeping client: its service was not checked within 30 s\n");
            return 126;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (OneDoubledTask(2000) != 0) {
        if (std::chrono::steady_clock::now() > start + std::chrono::seconds(30)) {
            std::fprintf(stderr, "keeping client: not served again within 30 s\n");
            return 124;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int failed = 0;
    for (int i = 0; i < args.at(2); ++i) {
        DoubleTask task;
        task.Reset();
        task.type_id = kDoubleTypeId;
        task.input = 1000 + i;
        task.sched_param_.priority = 10;
        task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
        const int checked = task.CheckStatusAndUpdateSubmit();
        const int submitted = checked == 0 ? task.Submit() : -1;
        const int32_t waited = submitted == 0 ? task.Wait(5000) : -1;
        const bool right = waited == 0 && task.output == 2 * (1000 + i);
        if (!right) {
            ++failed;
            std::fprintf(stderr, "task id %llu: check %d submit %d wait %d output %d (want %d)\n",
                         static_cast<unsigned long long>(task.task_id_), checked, submitted, waited, task.output,
                         2 * (1000 + i));
        } else if (i < 3) {
            std::fprintf(stderr, "new task id %llu served\n", static_cast<unsigned long long>(task.task_id_));
        }
        vantor::qvx::ReleaseTask(&task);
    }
    for (DoubleTask* task : kept) {
        const int32_t released = vantor::qvx::ReleaseTask(task);
        if (released != 0) {
            ++failed;
            std::fprintf(stderr, "release of kept task %llu: %d\n", static_cast<unsigned long long>(task->task_id_),
                         released);
        }
    }
    std::fprintf(stderr, "keeping client: %d failed\n", failed);
    return failed;
}

int RoleFastService(const std::vector<long>& args) {
    vantor::qvx::SetMonitorPeriodForTest(static_cast<int32_t>(args.empty() ? kPassMs : args[0]));
    return RoleStoppableService(args);
}

// The service passing every millisecond beside a thread that opens, looks
// at and closes a descriptor as fast as it can, so that the numbers the
// monitor's looks at its names use are taken again at once.
int RoleChurnedService(const std::vector<long>& args) {
    vantor::qvx::SetMonitorPeriodForTest(1);
    std::thread([] {
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            struct stat info {};
            if (fd >= 0 && fstat(fd, &info) == 0) close(fd);
        }
    }).detach();
    return RoleStoppableService(args);
}

// Starts the service and says the fault it met.
int RoleStartFault(const std::vector<long>&) {
    const bool ok = vantor::qvx::ServiceInit();
    std::fprintf(stderr, "FAULT[%s]\n", vantor::qvx::ServiceStartFault().c_str());
    std::fflush(stderr);
    return ok ? 0 : 3;
}

bool NewClientServed(std::chrono::seconds within = kServedWithin) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < start + within) {
        if (WaitChild(Spawn("new-client")) == 0) return true;
    }
    return false;
}
kx_test::ChildProcess SpawnWithOutput(const std::string& role, const std::string& output,
                                      const std::vector<long>& args = {}) {
    std::string value = role;
    for (long arg : args) value += ":" + std::to_string(arg);
    kx_test::ChildProcess child;
    kx_test::SpawnOptions options;
    options.output = output;
    options.environment = kx_test::EnvironmentWith({{kChildRoleEnv, value}});
    EXPECT_TRUE(child.Spawn({"/proc/self/exe"}, options));
    return child;
}

// ---- The cause a start names ----

// A plain process (no qvx_service: no record, no queue) holds a flock on a
// file at the lock's path. The start's cause says what it met; it must not
// claim that a qvx_service runs.
TEST(ServiceStartFault, APlainFlockHolderIsNotCalledARunningService) {
    ASSERT_FALSE(ServerMessageQueues::Available());
    RemoveNames();
    const int held = open(ServerMessageQueues::GetPidLock().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string output = "/tmp/relay_start_fault_" + std::to_string(getpid());
    kx_test::ChildProcess service = SpawnWithOutput("start-fault", output);
    EXPECT_EQ(service.WaitExit(kBound), 3);
    const std::string said = ReadText(output);
    const size_t at = said.find("FAULT[");
    ASSERT_NE(at, std::string::npos) << said;
    const std::string fault = said.substr(at, said.find('\n', at) - at);
    std::printf("the start's cause: %s\n", fault.c_str());
    EXPECT_EQ(fault.find("another qvx_service is already running"), std::string::npos)
        << fault << " (no qvx_service runs: a plain process holds the lock, there is no start record)";
    EXPECT_NE(fault.find("is held by another process"), std::string::npos) << fault;
    EXPECT_NE(fault.find(ServerMessageQueues::GetStartRecord() + " is missing"), std::string::npos) << fault;
    close(held);
    unlink(output.c_str());
    RemoveNames();
}

// ---- The lock taken back ----

class LockTakenBack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ServerMessageQueues::Available()) << "a service of this test's names is up";
        RemoveNames();
    }
    void TearDown() override {
        for (auto* service : {&first_, &second_, &third_}) {
            if (!service->Started()) continue;
            service->Signal(SIGTERM);
            if (!service->Wait(kBound)) service->Kill();
        }
        RemoveNames();
    }
    void StartFirst() {
        first_ = kx_test::ChildProcess(Spawn("fast-service"));
        ASSERT_TRUE(first_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
        ASSERT_EQ(WaitChild(Spawn("new-client")), 0);
    }

    void StartBeside(kx_test::ChildProcess& next, std::initializer_list<kx_test::ChildProcess*> running) {
        relay_test::StartBeside(next, running, "fast-service");
    }

    kx_test::ChildProcess first_;
    kx_test::ChildProcess second_;
    kx_test::ChildProcess third_;
};

// A holder that comes and goes eight times, at random phases of the
// monitor's passes, while a client connected before keeps submitting: once
// it has gone for good, the service holds its lock and record again, new
// clients are served, and the connected client fails nothing in the last
// second.
TEST_F(LockTakenBack, AFlappingHolderUnderAConnectedClient) {
    StartFirst();
    constexpr long kRunMs = 4000;
    constexpr long kLastMs = 1000;
    kx_test::ChildProcess steady(Spawn("steady-client", {kRunMs, kLastMs}));
    std::mt19937 random(12345);
    const std::string lock = ServerMessageQueues::GetPidLock();
    const std::string aside = lock + ".holder";
    for (int flap = 0; flap < 8; ++flap) {
        // Held aside and renamed over the path in one step: the service's
        // passes, which make and take the lock again where its path is
        // empty or unheld, never meet it between its making and its lock.
        unlink(aside.c_str());
        const int held = open(aside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(rename(aside.c_str(), lock.c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs + random() % (8 * kPassMs)));
        close(held);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (8 * kPassMs)));
    }
    EXPECT_TRUE(NewClientServed()) << "no new client served after the holder's last end";
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(first_.pid()));
    EXPECT_TRUE(WaitUntil([&] { return ServerMessageQueues::Available(); }));
    const int failed_late = steady.WaitExit(std::chrono::milliseconds(kRunMs + 20000));
    EXPECT_EQ(failed_late, 0) << "the connected client's tasks failed in the last " << kLastMs
                              << " ms, after the holder had gone (-1: it did not end or was killed)";
}

// What the running service says when it takes its lock file back.
constexpr const char* kTakenAgain = "is made and taken again";

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// What the running service says when it can not take its lock back: that
// new clients are refused only where they are. A plain process holding a
// file at the path still tells a client that a service runs, and the
// client is served; a FIFO at the path leaves it looking unheld.
TEST_F(LockTakenBack, SaysNewClientsAreRefusedOnlyWhereTheyAre) {
    const std::string output = "/tmp/relay_lock_said_" + std::to_string(getpid());
    first_ = SpawnWithOutput("fast-service", output);
    ASSERT_TRUE(first_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    const std::string lock = ServerMessageQueues::GetPidLock();
    const std::string refused = "new ones are refused until the lock can be taken";
    const std::string still = "New clients still find it held";
    struct Case {
        const char* form;
        bool clients_refused;
    };
    for (const Case& row : {Case{"a file held by a plain process", false}, Case{"a FIFO", true}}) {
        SCOPED_TRACE(row.form);
        // Made aside and renamed over the path in one step: the service's
        // passes never find the path empty meanwhile.
        const std::string aside = lock + ".form";
        unlink(aside.c_str());
        int held = -1;
        if (row.clients_refused) {
            ASSERT_EQ(mkfifo(aside.c_str(), 0660), 0);
        } else {
            held = open(aside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        ASSERT_EQ(rename(aside.c_str(), lock.c_str()), 0);
        const std::string said = row.clients_refused ? refused : still;
        EXPECT_TRUE(WaitUntil([&] { return ReadText(output).find(lock + " " ) != std::string::npos &&
                                           ReadText(output).find(said) != std::string::npos; }))
            << ReadText(output);
        if (!row.clients_refused) {
            EXPECT_TRUE(NewClientServed()) << "a new client beside a plain holder";
            EXPECT_EQ(ReadText(output).find(refused), std::string::npos)
                << "said to refuse new clients while it serves them:\n" << ReadText(output);
        } else {
            EXPECT_FALSE(ServerMessageQueues::Available());
        }
        if (held >= 0) {
            // Let go, the file is taken back by the service, which puts a
            // file of its own mode over the path: the next row's form goes
            // there once it has, or the service's rename would replace it.
            const size_t taken_before = Occurrences(ReadText(output), kTakenAgain);
            close(held);
            EXPECT_TRUE(WaitUntil([&] { return Occurrences(ReadText(output), kTakenAgain) > taken_before; }))
                << ReadText(output);
        }
    }
    unlink(lock.c_str());
    EXPECT_TRUE(NewClientServed()) << "no new client served once the path was free";
    unlink(output.c_str());
}

// Three services took the lock path from each other (each started after
// the lock file of the one before was removed). When the newest is killed,
// exactly one of the two older takes the names back and serves new clients;
// when that one is stopped, the last takes them.
TEST_F(LockTakenBack, ThreeServicesEachTakingThePathInTurn) {
    StartFirst();
    ASSERT_NO_FATAL_FAILURE(StartBeside(second_, {&first_}));
    ASSERT_NO_FATAL_FAILURE(StartBeside(third_, {&first_, &second_}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * kPassMs));
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(third_.pid())) << "an older service took a live one's names";
    third_.Kill();
    EXPECT_TRUE(NewClientServed()) << "nobody took the names back after the newest was killed";
    const uint64_t holder = RecordPid();
    EXPECT_TRUE(holder == static_cast<uint64_t>(first_.pid()) || holder == static_cast<uint64_t>(second_.pid()))
        << "the record names pid " << holder;
    // It stays with one of them: a few passes later the same one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * kPassMs));
    EXPECT_EQ(RecordPid(), holder) << "the names went back and forth between the two";
    EXPECT_TRUE(NewClientServed(std::chrono::seconds(10)));
    kx_test::ChildProcess& taker = holder == static_cast<uint64_t>(first_.pid()) ? first_ : second_;
    kx_test::ChildProcess& other = holder == static_cast<uint64_t>(first_.pid()) ? second_ : first_;
    ASSERT_TRUE(taker.Signal(SIGTERM));
    EXPECT_EQ(taker.WaitExit(kBound), 0);
    EXPECT_TRUE(NewClientServed()) << "the last service did not take the names after the other stopped";
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(other.pid()));
}

// The lock's file removed and a record put in place by a plain process (not
// a qvx_service: it holds no lock, and no queue at the queue's name is the
// one its record names) that holds it: "a live service's record names
// another queue" is not so, and the service takes its lock back and serves
// new clients within a few passes. Once the record is let go, in any case.
TEST_F(LockTakenBack, ARecordOfAPlainProcessNamingAQueueThatIsNotThere) {
    StartFirst();
    ASSERT_EQ(unlink(ServerMessageQueues::GetPidLock().c_str()), 0);
    const std::string record = ServerMessageQueues::GetStartRecord();
    const std::string forged = record + ".forged";
    const int held = open(forged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    ASSERT_GE(held, 0);
    const uint64_t fields[5] = {1, 1, 0, 0, static_cast<uint64_t>(getpid())};
    ASSERT_EQ(write(held, fields, sizeof(fields)), static_cast<ssize_t>(sizeof(fields)));
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(rename(forged.c_str(), record.c_str()), 0);
    const bool served = NewClientServed(std::chrono::seconds(10));
    EXPECT_TRUE(served) << "while a plain process holds a record naming a queue that is not there, no new client "
                           "is served (lock path: "
                        << vantor::qvx::WhatIsAt(ServerMessageQueues::GetPidLock()) << ")";
    close(held);
    EXPECT_TRUE(NewClientServed()) << "not served after the record was let go";
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(first_.pid()));
}

// A third service started while the first takes its lock back from a
// second that was killed: at 0 to a few passes after the kill, around the
// first's next pass. One of the two holds the names, and keeps holding
// them: the record names the same live pid at every look over twenty
// passes, and new clients are served.
TEST_F(LockTakenBack, AServiceStartedWhileTheFirstTakesItsLockBack) {
    StartFirst();
    for (const long delay_ms : {0L, kPassMs / 2, kPassMs, 3 * kPassMs}) {
        SCOPED_TRACE("the third started " + std::to_string(delay_ms) + " ms after the kill");
        ASSERT_NO_FATAL_FAILURE(StartBeside(second_, {&first_}));
        second_.Kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        third_ = kx_test::ChildProcess(Spawn("fast-service"));
        ASSERT_TRUE(WaitUntil([&] { return ServerMessageQueues::Serving(); }, std::chrono::seconds(20)));
        const uint64_t holder = RecordPid();
        std::set<uint64_t> seen;
        for (int look = 0; look < 20; ++look) {
            seen.insert(RecordPid());
            std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
        }
        EXPECT_EQ(seen.size(), 1u) << "the record named several pids (0: none held)";
        EXPECT_TRUE(holder == static_cast<uint64_t>(first_.pid()) || holder == static_cast<uint64_t>(third_.pid()))
            << "the record names pid " << holder;
        EXPECT_TRUE(NewClientServed(std::chrono::seconds(10)));
        // The one that does not hold the names: the third ended at its
        // refused start, or the first serves its connected clients only.
        if (holder == static_cast<uint64_t>(third_.pid())) {
            // Back to the first, for the next round.
            third_.Kill();
            ASSERT_TRUE(WaitUntil([&] { return RecordPid() == static_cast<uint64_t>(first_.pid()); },
                                  std::chrono::seconds(30)));
        } else {
            EXPECT_EQ(third_.WaitExit(kBound), 3) << "a third service that found the first holding ran on (3: its start refused)";
        }
    }
}

// A client connected to the first service keeps three tasks registered
// there; a second service started by mistake takes the names, the client
// goes over to it, the second is killed and the first takes its names back
// with a new task-id counter. The client, served by the first again, runs
// tasks with ids of the new counter, which must not repeat the ids of the
// three it kept there, and then releases the three: every task is right
// and every release succeeds.
struct KeepingCase {
    bool second_service;
    long new_tasks;
};

class KeepingClient : public LockTakenBack, public ::testing::WithParamInterface<KeepingCase> {};

TEST_P(KeepingClient, ItsIdsDoNotRepeatThroughASecondService) {
    const std::string output = "/tmp/relay_keeping_" + std::to_string(getpid());
    first_ = SpawnWithOutput("fast-service", output);
    ASSERT_TRUE(first_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    int said[2];
    int go[2];
    ASSERT_EQ(pipe(said), 0);
    ASSERT_EQ(pipe(go), 0);
    kx_test::ChildProcess client(Spawn("keeping-client", {said[1], go[0], GetParam().new_tasks}));
    close(said[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(said[0], &byte, 1, client.pid(), "the client")) << "the client kept no tasks";
    if (GetParam().second_service) {
        ASSERT_NO_FATAL_FAILURE(StartBeside(second_, {&first_}));
        // The client goes over to the second at its next look.
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * kPassMs));
        second_.Kill();
        ASSERT_TRUE(
            WaitUntil([&] { return RecordPid() == static_cast<uint64_t>(first_.pid()); }, std::chrono::seconds(30)))
            << "the first did not take its names back";
    }
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    const int failed = client.WaitExit(std::chrono::seconds(120));
    EXPECT_EQ(failed, 0) << "tasks or releases of the client failed (-1: it did not end)";
    EXPECT_TRUE(first_.Running()) << "the first service ended";
    ASSERT_TRUE(first_.Signal(SIGTERM));
    EXPECT_EQ(first_.WaitExit(kBound), 0);
    const std::string text = ReadText(output);
    size_t errors = 0;
    for (size_t at = text.find("[E]"); at != std::string::npos; at = text.find("[E]", at + 1)) {
        ++errors;
        std::printf("  %s\n", text.substr(at, text.find('\n', at) - at).c_str());
    }
    std::printf("the first service logged %zu errors\n", errors);
    close(said[0]);
    close(go[1]);
    unlink(output.c_str());
}

// The episode with twenty new tasks; without new tasks; and, as the
// yardstick, twenty new tasks and no second service.
INSTANTIATE_TEST_SUITE_P(Cases, KeepingClient,
                         ::testing::Values(KeepingCase{true, 20}, KeepingCase{true, 0}, KeepingCase{false, 20}),
                         [](const ::testing::TestParamInfo<KeepingCase>& info) {
                             return std::string(info.param.second_service ? "SecondService" : "NoSecondService") +
                                    (info.param.new_tasks > 0 ? "NewTasks" : "NoNewTasks");
                         });

// ---- The monitor's looks beside descriptors another thread reuses ----

// A descriptor the monitor opens and closes to look at a name takes a
// number another thread's next open gets: the look must end with a close
// every tool sees (the thread sanitizer saw none of mq_close, and took the
// reuse for a race: 1 of 200 stops). Clean under the thread sanitizer,
// and the service stops with 0.
TEST(ServiceMonitor, ItsLooksAtItsNamesLeaveNoDescriptorAnotherThreadReusesOpen) {
    ASSERT_FALSE(ServerMessageQueues::Available());
    RemoveNames();
    const std::string output = "/tmp/relay_churned_" + std::to_string(getpid());
    kx_test::ChildProcess service = SpawnWithOutput("churned-service", output);
    ASSERT_TRUE(service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    EXPECT_EQ(WaitChild(Spawn("new-client")), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.Wait(kBound);
    ASSERT_TRUE(status) << "the service did not stop within the bound";
    const std::string said = ReadText(output);
    EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status) << "\n" << said;
    EXPECT_EQ(said.find("ThreadSanitizer"), std::string::npos) << said;
    unlink(output.c_str());
    RemoveNames();
}

// ---- Forms swapped at the names while the monitor passes ----

struct Witness {
    std::string path;
    std::string text;
};

bool WitnessIntact(const Witness& witness, mode_t mode) {
    struct stat info {};
    const bool intact = lstat(witness.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                        (info.st_mode & 0777) == mode && ReadText(witness.path) == witness.text;
    if (!intact) {
        std::printf("%s: mode %o, %lu names, \"%s\"\n", witness.path.c_str(), static_cast<unsigned>(info.st_mode & 0777),
                    static_cast<unsigned long>(info.st_nlink), ReadText(witness.path).c_str());
    }
    return intact;
}

// Puts form n at file (never following what is there): missing, a second
// name of the witness, a link to it, a FIFO, an empty directory, a file.
void PutForm(const std::string& file, const Witness& witness, int n) {
    std::error_code error;
    std::filesystem::remove_all(file, error);
    switch (n % 6) {
        case 0:
            break;
        case 1:
            if (link(witness.path.c_str(), file.c_str()) != 0) {}
            break;
        case 2:
            if (symlink(witness.path.c_str(), file.c_str()) != 0) {}
            break;
        case 3:
            mkfifo(file.c_str(), 0600);
            break;
        case 4:
            mkdir(file.c_str(), 0700);
            break;
        case 5: {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0604);
            if (fd >= 0) close(fd);
            break;
        }
    }
}

// For two seconds a thread swaps forms at the lock, the record, the
// record's .new and the counter, as fast as it can, while the service's
// monitor passes every 2 ms. Then the names are cleared: the service takes
// them back, serves new clients, stops with 0 at a signal within the bound,
// and the files the forms named are as they were.
TEST(SwappedForms, WhileTheMonitorPassesEveryFewMillisecondsTheServiceKeepsItsNamesAndChangesNoOther) {
    ASSERT_FALSE(ServerMessageQueues::Available());
    RemoveNames();
    kx_test::ChildProcess service(Spawn("fast-service", {2}));
    ASSERT_TRUE(service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    // Under the program's prefix, so that a failed run's witnesses go at its end.
    const char* prefix = std::getenv(kx_test::kNamePrefixVariable);
    const std::string tag = std::string(prefix != nullptr ? prefix : "") + std::to_string(getpid()) + "_";
    const std::vector<std::string> files = {ServerMessageQueues::GetPidLock(), ServerMessageQueues::GetStartRecord(),
                                            FixedPath(FixedNameId::kStartRecordNew),
                                            vantor::qvx::SharedMemoryFile(vantor::qvx::UniqueTaskIdShmName())};
    // Each witness on its name's file system, for its second name.
    std::vector<Witness> witnesses;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string dir = files[i].substr(0, files[i].rfind('/'));
        Witness witness{dir + "/" + tag + "relay_witness_" + std::to_string(i), "witness " + std::to_string(i) + "\n"};
        const int fd = open(witness.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << witness.path;
        ASSERT_EQ(write(fd, witness.text.data(), witness.text.size()), static_cast<ssize_t>(witness.text.size()));
        fchmod(fd, 0600);
        close(fd);
        witnesses.push_back(witness);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        std::mt19937 random(7);
        while (!stop) {
            const size_t which = random() % files.size();
            PutForm(files[which], witnesses[which], static_cast<int>(random()));
            swaps.fetch_add(1);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    swapper.join();
    std::printf("%ld swaps\n", swaps.load());
    for (const std::string& file : files) {
        std::error_code error;
        std::filesystem::remove_all(file, error);
    }
    EXPECT_TRUE(service.Running()) << "the service ended under the swaps";
    EXPECT_TRUE(WaitUntil([] { return ServerMessageQueues::Serving(); })) << "it did not take its names back";
    EXPECT_EQ(WaitChild(Spawn("new-client")), 0) << "no new client served after the swaps";
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(service.pid()));
    for (size_t i = 0; i < witnesses.size(); ++i) {
        EXPECT_TRUE(WitnessIntact(witnesses[i], 0600)) << witnesses[i].path << " was changed: "
                                                       << vantor::qvx::WhatIsAt(witnesses[i].path);
    }
    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.Wait(kBound);
    ASSERT_TRUE(status) << "the service did not stop within the bound";
    EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status);
    EXPECT_EQ(NamesLeft(), "");
    for (size_t i = 0; i < witnesses.size(); ++i) {
        EXPECT_TRUE(WitnessIntact(witnesses[i], 0600)) << witnesses[i].path << " after the stop: "
                                                       << vantor::qvx::WhatIsAt(witnesses[i].path);
        unlink(witnesses[i].path.c_str());
    }
    RemoveNames();
}

const ChildRole kRoles[] = {
    {"fast-service", RoleFastService, false},
    {"churned-service", RoleChurnedService, false},
    {"start-fault", RoleStartFault, false},
    {"new-client", RoleNewClient, true},
    {"steady-client", RoleSteadyClient, true},
    {"keeping-client", RoleKeepingClient, true},
};

const auto* const child_roles =
    ::testing::AddGlobalTestEnvironment(new ChildRolesEnvironment(kRoles, std::size(kRoles)));

}  // namespace
