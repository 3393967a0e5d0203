// A running service whose lock another process held for a while takes it
// back once that process has gone: a flock held by hand on a file put at
// the lock's path, and a second service started by mistake and killed.
// While a live service's record names another queue, it takes nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/msg_pool.h"
#include "relay_names_left.h"
#include "relay_lock_steps.h"
#include "relay_test_tasks.h"

namespace {

using names_left::RecordPid;
using namespace relay_test;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::ServerMessageQueues;

const bool registered = RegisterPooledTask<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");

// How long another process holds the lock: a few passes of the service's
// monitor (one a second), so that it meets the holder.
constexpr auto kHeld = std::chrono::seconds(3);
// A new client is served within a monitor pass or two of the holder's end;
// the bound is generous, for a loaded machine and the sanitizers.
constexpr auto kServedWithin = std::chrono::seconds(30);

// A new client: its first task is served, doubled.
int RoleNewClient(const std::vector<long>&) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 10;
    return OneDoubledTask(10000);
}

// Whether a new client is served within the bound, looking again as a user
// would start it again; how long that took is said.
bool NewClientServed() {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < start + kServedWithin) {
        if (WaitChild(Spawn("new-client")) == 0) {
            std::printf("a new client was served %lld ms after the holder's end\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count()));
            return true;
        }
    }
    return false;
}

// The second service keeps the names for a while beside the first: its
// record at every look, not only at the end (a first that took them and
// gave them back would pass a single look), and it serves a new client.
// Killed then, a new client is served within the bound (by the first).
void SecondKeepsItsNamesThenIsKilled(kx_test::ChildProcess& second, std::chrono::milliseconds lives) {
    const auto until = std::chrono::steady_clock::now() + lives;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(RecordPid(), static_cast<uint64_t>(second.pid())) << "the first took the names of a live service";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(WaitChild(Spawn("new-client")), 0) << "the second service serves no new client";
    second.Kill();
    EXPECT_TRUE(NewClientServed()) << "no new client was served within " << kServedWithin.count()
                                   << " s of the second service's end";
}

class LockRetake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ServerMessageQueues::Available()) << "a service of this test's names is up";
        service_ = kx_test::ChildProcess(Spawn("service"));
        ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
        ASSERT_EQ(WaitChild(Spawn("new-client")), 0) << "the service serves no client to begin with";
    }
    void TearDown() override {
        if (!service_.Started()) return;
        service_.Signal(SIGTERM);
        if (!service_.Wait(kBound)) service_.Kill();
    }

    kx_test::ChildProcess service_;
};

// A flock held on a file put at the lock's path, for a while: once it is
// let go, the service takes the lock there, and new clients are served.
TEST_F(LockRetake, AfterAFlockHeldByHandIsLetGo) {
    const std::string lock = ServerMessageQueues::GetPidLock();
    ASSERT_EQ(unlink(lock.c_str()), 0);
    const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::this_thread::sleep_for(kHeld);
    close(held);
    EXPECT_TRUE(NewClientServed()) << "no new client was served within " << kServedWithin.count()
                                   << " s of the holder's end";
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(service_.pid()));
}

// A second service, started by mistake once the lock's file went, takes
// the path and its own names; while it lives the first takes nothing from
// it. Killed, it leaves its names: the first takes the lock back, makes its
// queue and counter anew, and new clients are served by it.
TEST_F(LockRetake, AfterASecondServiceStartedByMistakeIsKilled) {
    kx_test::ChildProcess second;
    ASSERT_NO_FATAL_FAILURE(StartBeside(second, {&service_}, "service"));
    ASSERT_NO_FATAL_FAILURE(SecondKeepsItsNamesThenIsKilled(second, kHeld));
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(service_.pid()));
}

// The service, its monitor passing every 20 ms, paused once in a pass
// right after it found its lock held at its path, before it looked at its
// names, until the read end args[1] says go on; it tells the write end
// args[0] once it is there.
int paused_to_parent = -1;
int paused_to_child = -1;

void PauseOnceInAPass() {
    vantor::qvx::SetLockKeptHookForTest(nullptr);
    char byte = 'p';
    if (write(paused_to_parent, &byte, 1) != 1 || read(paused_to_child, &byte, 1) != 1) _exit(6);
}

int RolePausedInAPass(const std::vector<long>& args) {
    paused_to_parent = static_cast<int>(args.at(0));
    paused_to_child = static_cast<int>(args.at(1));
    vantor::qvx::SetMonitorPeriodForTest(20);
    vantor::qvx::SetLockKeptHookForTest(PauseOnceInAPass);
    return RoleStoppableService(args);
}

// The first service found its lock held at a pass; before it goes on, its
// file is removed and a second service takes the path and makes its names.
// Gone on, the first takes none of them while the second lives (it made
// the queue, the counter and the record anew over the live one's), and
// takes them back once the second is killed.
TEST(LockKeptInAPass, TheNamesOfAServiceStartedMeanwhileAreNotTaken) {
    ASSERT_FALSE(ServerMessageQueues::Available()) << "a service of this test's names is up";
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    kx_test::ChildProcess first(Spawn("paused-in-a-pass", {to_parent[1], to_child[0]}));
    close(to_parent[1]);
    close(to_child[0]);
    char byte = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent[0], &byte, 1, first.pid(), "the first service"))
        << "the first service did not reach a pass";
    ASSERT_EQ(unlink(ServerMessageQueues::GetPidLock().c_str()), 0);
    kx_test::ChildProcess second(Spawn("service"));
    ASSERT_TRUE(second.AwaitReady([&] { return RecordPid() == static_cast<uint64_t>(second.pid()); },
                                  "the second service"));
    ASSERT_EQ(write(to_child[1], &byte, 1), 1);
    // Fifty passes of the first's.
    ASSERT_NO_FATAL_FAILURE(SecondKeepsItsNamesThenIsKilled(second, std::chrono::seconds(1)));
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(first.pid()));
    ASSERT_TRUE(first.Signal(SIGTERM));
    EXPECT_EQ(first.WaitExit(kBound), 0);
    close(to_parent[0]);
    close(to_child[1]);
}

const ChildRole kRoles[] = {
    {"service", RoleStoppableService, false},
    {"paused-in-a-pass", RolePausedInAPass, false},
    {"new-client", RoleNewClient, true},
};

const auto* const child_roles =
    ::testing::AddGlobalTestEnvironment(new ChildRolesEnvironment(kRoles, std::size(kRoles)));

}  // namespace
