// What a client is told at the relay's limits: a client of another user is
// told at once why it is not served, and one user holds at most the
// service's number of sessions of one user, the others of that user told
// why they wait, each waiting a while for a place first; root's clients are
// held to no such bound. Names of the tests' prefix.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/task_id.h"
#include "relay/relay_util.h"
#include "relay_test_tasks.h"
#include "runtime_limits.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace relay_test;
using vantor::qvx::ClientSession;

int RoleService(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

const bool registered = [] {
    RegisterPooled<DoubleTask, 64>(kDoubleTypeId, "DoubleTask");
    return true;
}();

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A user no process of the machine runs as, in no group of the service's.
constexpr uid_t kOtherUser = 61877;

// Becomes another user and looks for the service: 0 when it is refused within
// a second; 1 when it is served, 2 when the refusal took longer, 3 when the
// user could not be taken.
int RoleOtherUsersClient(const std::vector<long>&) {
    if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        return 3;
    const auto start = std::chrono::steady_clock::now();
    const bool served = ClientSession::GetInstance().Served();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "OUTCOME a client of another user: %s after %lld ms\n", served ? "served" : "refused",
                 static_cast<long long>(ms));
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    if (served) return 1;
    return ms < 1000 ? 0 : 2;
}

// The error records of a service whose output goes into the descriptor
// args[0] are there before their calls return: a test reads what it said
// as it says it.
int RoleLoggedService(const std::vector<long>& args) {
    WriteInto(args);
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SetUnbufferedLevel(
        vantor::qvx::vnlog_wrapper::log_err);
    return RoleService(args);
}

// Another user no process of the machine runs as, in the group of the
// service's names, as an application's user is: the service's bound of one
// user's sessions holds for it (root is held to none). A run as another
// user than root keeps its own.
constexpr uid_t kGroupMember = 61878;
// The user the bound's clients run as.
uid_t BoundUser() { return geteuid() == 0 ? kGroupMember : geteuid(); }
// The code of a role that could not become kGroupMember.
constexpr int kNoGroupMember = 9;

bool BecomeAGroupMember() {
    // A test run by another user than root is held to the bound as it is.
    if (geteuid() != 0) return true;
    struct stat socket_file {};
    if (lstat(vantor::qvx::FixedPath(vantor::qvx::FixedNameId::kServiceSocket).c_str(), &socket_file) != 0) {
        return false;
    }
    const gid_t group = socket_file.st_gid;
    return setgroups(1, &group) == 0 && setresgid(kGroupMember, kGroupMember, kGroupMember) == 0 &&
           setresuid(kGroupMember, kGroupMember, kGroupMember) == 0;
}

// Holds a session of its own: once served, writes a byte on args[0] and
// waits for the end of args[1] (bounded). 0 then; 1 not served.
int RoleRootHolder(const std::vector<long>& args) {
    if (!ClientSession::GetInstance().Served()) return 1;
    const char byte = 1;
    if (write(static_cast<int>(args.at(0)), &byte, 1) != 1) return 2;
    pollfd end{static_cast<int>(args.at(1)), POLLIN, 0};
    poll(&end, 1, 60000);
    return 0;
}

// Looks for the service once: its code says whether it was served (0
// served, 1 not).
int RoleRootLook(const std::vector<long>&) {
    const bool served = ClientSession::GetInstance().Served();
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return served ? 0 : 1;
}

// The same as kGroupMember.
int RoleHolder(const std::vector<long>& args) {
    return BecomeAGroupMember() ? RoleRootHolder(args) : kNoGroupMember;
}
int RoleOneLook(const std::vector<long>& args) { return BecomeAGroupMember() ? RoleRootLook(args) : kNoGroupMember; }

// Makes, submits and waits for one doubling task through the relay, on
// the same object each time: its code (-1 when its output is wrong), and
// in took_ms how long the thread was held.
int32_t TimedTask(DoubleTask& task, int32_t input, int64_t& took_ms) {
    const auto start = std::chrono::steady_clock::now();
    task.Reset();
    task.type_id = kDoubleTypeId;
    task.input = input;
    task.sched_param_.priority = 10;
    task.sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    int32_t ret = task.CheckStatusAndUpdateSubmit();
    if (ret == 0) {
        task.Submit();
        ret = task.Wait(15000);
    }
    took_ms = MsSince(start);
    return ret == 0 && task.output != 2 * input ? -1 : ret;
}

// As kGroupMember, into the descriptor args[0], beside a service whose
// bound its user's holder fills: times its first task, then its tasks for
// three periods of looks, says so on args[1], and makes tasks until one is
// served (bounded), once the holder has gone. 0 then; 1 a task held out
// did not fail with -100003, 2 the first took too long, 3 a later one did,
// 4 never served, 5 no word to the test.
int RoleHeldOutTasks(const std::vector<long>& args) {
    WriteInto(args);
    if (!BecomeAGroupMember()) return kNoGroupMember;
    using vantor::qvx::kServiceLookPeriodMs;
    // One look of about two seconds; a look that waits for no place is
    // answered at once.
    constexpr int64_t kFirstMs = 3000;
    constexpr int64_t kLaterMs = 1500;
    DoubleTask task;
    int32_t input = 1;
    int64_t first_ms = 0;
    const int32_t first = TimedTask(task, input, first_ms);
    int failed = first == KX_QVX_ERR_INIT_FAILED ? 1 : 0;
    int64_t slowest = 0;
    int64_t blocked = 0;
    bool all_refused = first == KX_QVX_ERR_INIT_FAILED;
    const auto held = std::chrono::steady_clock::now();
    while (all_refused && MsSince(held) < 3 * kServiceLookPeriodMs) {
        int64_t took = 0;
        all_refused = TimedTask(task, ++input, took) == KX_QVX_ERR_INIT_FAILED;
        failed += all_refused ? 1 : 0;
        slowest = std::max(slowest, took);
        blocked += took;
        usleep(5000);
    }
    const int64_t held_ms = MsSince(held);
    const char said = 1;
    const bool told = write(static_cast<int>(args.at(1)), &said, 1) == 1;
    int32_t ret = KX_QVX_ERR_INIT_FAILED;
    const auto freed = std::chrono::steady_clock::now();
    while (all_refused && ret == KX_QVX_ERR_INIT_FAILED && MsSince(freed) < 20000) {
        int64_t took = 0;
        ret = TimedTask(task, ++input, took);
        if (ret == KX_QVX_ERR_INIT_FAILED) {
            ++failed;
            slowest = std::max(slowest, took);
            usleep(5000);
        }
    }
    if (ret == 0) vantor::qvx::ReleaseTask(&task);
    std::fprintf(stderr,
                 "OUTCOME held out by its user's bound: its first task ended %d after %lld ms, the later ones "
                 "within %lld ms at most, blocked %lld of %lld ms; then %s\nFAILED-TASKS %d\n",
                 first, static_cast<long long>(first_ms), static_cast<long long>(slowest),
                 static_cast<long long>(blocked), static_cast<long long>(held_ms), ret == 0 ? "served" : "not served",
                 failed);
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    std::fflush(nullptr);
    if (!all_refused) return 1;
    if (first_ms > kFirstMs) return 2;
    if (slowest > kLaterMs) return 3;
    if (ret != 0) return 4;
    return told ? 0 : 5;
}

// An announcement of this process through raw's queues, of type; whether
// it was taken in.
bool AnnounceAs(vantor::qvx::ClientMessageQueues& raw, int32_t type) {
    uint8_t request[88] = {};
    const int32_t pid = getpid();
    std::memcpy(request, &type, 4);
    std::memcpy(request + 4, &pid, 4);
    return raw.Announce(request, sizeof(request)) == 0;
}

// As kGroupMember, announces itself args[0] times with an announcement the
// service takes in and then fails (of another type than an announcement's),
// then as it should, and makes a round trip: 0 then; 1 a failing one was
// served, 2 the last was not taken in, 3 not answered, 4 no queues.
int RoleFailsThenAnnounces(const std::vector<long>& args) {
    if (!BecomeAGroupMember()) return kNoGroupMember;
    vantor::qvx::ClientMessageQueues raw;
    if (raw.Create(getpid()) != 0 || raw.Connect() != 0) return 4;
    int code = 0;
    for (long i = 0; i < args.at(0) && code == 0; ++i) {
        if (AnnounceAs(raw, kUnknownTypeId)) code = 1;
    }
    if (code == 0 && !AnnounceAs(raw, vantor::qvx::relay::kAnnounceTypeId)) code = 2;
    if (code == 0) {
        uint8_t request[88] = {};
        const int32_t type = kUnknownTypeId;
        const int32_t number = raw.number_.load();
        std::memcpy(request, &type, 4);
        std::memcpy(request + 4, &number, 4);
        uint8_t reply[256];
        int32_t len = sizeof(reply);
        if (raw.Send(request, sizeof(request), 0) != 0 || raw.TimedRecv(reply, len, 10000) != 0) code = 3;
    }
    raw.DisConnect();
    vantor::qvx::ClientMessageQueues::RemoveNames(getpid());
    return code;
}

// At its descriptor limit with args[0] descriptors left free (of a limit of
// kDescriptorLimit), looks for the service once and makes three round
// trips, which open the service's task-id counter and check it, and says
// how many it made and how long they took ("ROUND-TRIPS <n> in <ms> ms"):
// 0 served (with ids of the counter), 1 not, 8 the limit could not be set.
constexpr long kDescriptorLimit = 96;
constexpr const char* kRoundTripsSaid = "ROUND-TRIPS ";

int RoleAtItsDescriptorLimit(const std::vector<long>& args) {
    const rlimit limit{static_cast<rlim_t>(kDescriptorLimit), static_cast<rlim_t>(kDescriptorLimit)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 8;
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    if (errno != EMFILE || held.size() < static_cast<size_t>(args.at(0))) return 8;
    for (long i = 0; i < args.at(0); ++i) {
        close(held.back());
        held.pop_back();
    }
    bool served = ClientSession::GetInstance().Served();
    DoubleTask task;
    int round_trips = 0;
    int64_t round_trips_ms = 0;
    for (int32_t input = 1; served && input <= 3; ++input) {
        int64_t took = 0;
        served = TimedTask(task, input, took) == 0 && vantor::qvx::ReleaseTask(&task) == 0;
        round_trips += served ? 1 : 0;
        round_trips_ms += took;
    }
    std::fprintf(stderr, "%s%d in %lld ms\n", kRoundTripsSaid, round_trips, static_cast<long long>(round_trips_ms));
    // A task without the counter's id is answered too, under an id that
    // may be another's.
    served = served && vantor::qvx::TaskIdDisptacher::GetInstance().GetAssigner() != nullptr;
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return served ? 0 : 1;
}

const ChildRole kRoles[] = {
    {"service", RoleService, false},
    {"logged-service", RoleLoggedService, false},
    {"other-users-client", RoleOtherUsersClient, true},
    {"holder", RoleHolder, true},
    {"one-look", RoleOneLook, true},
    {"root-holder", RoleRootHolder, true},
    {"root-look", RoleRootLook, true},
    {"fails-then-announces", RoleFailsThenAnnounces, true},
    {"at-its-descriptor-limit", RoleAtItsDescriptorLimit, true},
    {"held-out-tasks", RoleHeldOutTasks, true},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

kx_test::ProgramOutput RunRole(const std::string& role, const std::vector<long>& args = {}) {
    return kx_test::RunForOutput({"/proc/self/exe", {"relay-test-child"}, RoleEnvironment(role, args)});
}

// Beside a service that holds at most sessions of one user.
class RelayLimits : public BesideAService {
protected:
    void StartServiceAtABoundOf(const char* sessions, const char* role = "service",
                                const std::vector<long>& args = {}) {
        setenv(vantor::qvx::kSessionsPerUserEnv, sessions, 1);
        service_ = kx_test::ChildProcess(Spawn(role, args));
        unsetenv(vantor::qvx::kSessionsPerUserEnv);
        ASSERT_TRUE(service_.AwaitReady([] { return vantor::qvx::ServerMessageQueues::Serving(); }, "the service"));
    }
};

// It once waited its whole two seconds' bound for a service first.
TEST_F(RelayLimits, AClientOfAnotherUserIsToldAtOnceWhyItIsNotServed) {
    if (geteuid() != 0) GTEST_SKIP() << "taking another user needs root";
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    const kx_test::ProgramOutput client = RunRole("other-users-client");
    EXPECT_EQ(client.code, 0) << "1 served, 2 told late, 3 no other user\n" << client.output;
    EXPECT_NE(client.output.find("out of reach of this client (uid " + std::to_string(kOtherUser) + ")"),
              std::string::npos)
        << client.output;
}

// A client (kGroupMember's in the role "holder", root's in "root-holder")
// that holds its session until its end is closed.
struct Holder {
    kx_test::CloseOnExecPipe served;
    kx_test::CloseOnExecPipe end;
    kx_test::ChildProcess child;
};

// Starts the holder in its role and waits until it is served.
::testing::AssertionResult StartHolder(Holder& holder, const char* role = "holder") {
    if (!holder.served.Made() || !holder.end.Made()) return ::testing::AssertionFailure() << "no pipes";
    // Copies of the child's ends that stay open across its exec, closed
    // here once it is started.
    const int to_say = dup(holder.served.write_end);
    const int to_wait = dup(holder.end.read_end);
    if (to_say < 0 || to_wait < 0) return ::testing::AssertionFailure() << "no descriptors";
    holder.child = kx_test::ChildProcess(Spawn(role, {to_say, to_wait}));
    close(to_say);
    close(to_wait);
    holder.served.CloseWriteEnd();
    char byte = 0;
    pollfd said{holder.served.read_end, POLLIN, 0};
    if (poll(&said, 1, 20000) != 1 || read(holder.served.read_end, &byte, 1) != 1) {
        return ::testing::AssertionFailure() << "a holder was not served (code " << holder.child.WaitExit() << ")";
    }
    return ::testing::AssertionSuccess();
}

// One user held every session the machine's queues allowed, and kept every
// other client out. Its clients are another user's than root's, which is
// held to no bound.
TEST_F(RelayLimits, OneUserHoldsAtMostItsShareOfTheSessions) {
    StartServiceAtABoundOf("2");
    ASSERT_FALSE(HasFatalFailure());
    Holder holders[2];
    for (Holder& holder : holders) ASSERT_TRUE(StartHolder(holder));
    const kx_test::ProgramOutput third = RunRole("one-look");
    EXPECT_EQ(third.code, 1) << "a third session of the user was taken in\n" << third.output;
    EXPECT_NE(third.output.find("takes no more sessions of this client's user"), std::string::npos) << third.output;
    EXPECT_NE(third.output.find(vantor::qvx::kSessionsPerUserEnv), std::string::npos) << third.output;
    // Once one of them has gone, the next is taken in.
    holders[0].end.CloseWriteEnd();
    EXPECT_EQ(holders[0].child.WaitExit(), 0);
    EXPECT_TRUE(WaitUntil([] { return RunRole("one-look").code == 0; })) << "no session was taken in after one ended";
    holders[1].end.CloseWriteEnd();
    EXPECT_EQ(holders[1].child.WaitExit(), 0);
}

// A client held out by its user's bound waits for a place within its
// bound of looking for a service, as a client that finds none does, and is
// served once one of its user's sessions ends. Its calls failed with
// -100003 at once.
TEST_F(RelayLimits, AClientHeldOutByItsUsersBoundIsServedWhenAPlaceFreesWithinItsBound) {
    OutputFile said;
    ASSERT_GE(said.descriptor(), 0);
    StartServiceAtABoundOf("1", "logged-service", {said.descriptor()});
    ASSERT_FALSE(HasFatalFailure());
    Holder holder;
    ASSERT_TRUE(StartHolder(holder));
    const auto start = std::chrono::steady_clock::now();
    kx_test::ChildProcess waiting(Spawn("one-look"));
    // Held out at its first look: the holder ends once the service said so.
    const bool held_out = said.Shows("of uid " + std::to_string(BoundUser()) + " is not taken in: its user holds");
    holder.end.CloseWriteEnd();
    EXPECT_EQ(holder.child.WaitExit(), 0);
    const int code = waiting.WaitExit();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::fprintf(stderr, "OUTCOME held out by its user's bound: told so %d, then %s after %lld ms\n", held_out,
                 code == 0 ? "served" : "not served", static_cast<long long>(ms.count()));
    EXPECT_TRUE(held_out) << said.Text();
    EXPECT_EQ(code, 0) << "1 not served, 9 no other user";
}

// A client held out by its user's bound once held its first task about
// 4 s (two looks that each waited 2 s for a place) and each later look's
// task 2 s more, and said at each refusal that its tasks fail with -100003,
// also before a task that was then served. It fails like a client that
// finds no service: one look of about 2 s, then its tasks fail at once,
// each saying so as it fails, with a look at most every half second that
// finds the place once the holder has gone.
TEST_F(RelayLimits, AClientHeldOutByItsUsersBoundBlocksForOneLookThenFailsAtOnceUntilServed) {
    OutputFile said;
    ASSERT_GE(said.descriptor(), 0);
    StartServiceAtABoundOf("1");
    ASSERT_FALSE(HasFatalFailure());
    Holder holder;
    ASSERT_TRUE(StartHolder(holder));
    kx_test::CloseOnExecPipe told;
    ASSERT_TRUE(told.Made());
    const int to_tell = dup(told.write_end);
    ASSERT_GE(to_tell, 0);
    kx_test::ChildProcess held_out(Spawn("held-out-tasks", {said.descriptor(), to_tell}));
    close(to_tell);
    told.CloseWriteEnd();
    pollfd word{told.read_end, POLLIN, 0};
    char byte = 0;
    const bool refused_while_held = poll(&word, 1, 60000) == 1 && read(told.read_end, &byte, 1) == 1;
    holder.end.CloseWriteEnd();
    EXPECT_EQ(holder.child.WaitExit(), 0);
    const int code = held_out.WaitExit(std::chrono::seconds(60));
    const std::string text = said.Text();
    int failed = -1;
    const size_t at = text.find("FAILED-TASKS ");
    if (at != std::string::npos) failed = std::atoi(text.c_str() + at + 13);
    size_t lines = 0;
    for (size_t found = text.find("with -100003"); found != std::string::npos;
         found = text.find("with -100003", found + 1)) {
        ++lines;
    }
    const size_t outcome = text.find("OUTCOME held out");
    if (outcome != std::string::npos) {
        std::fprintf(stderr, "%s\n", text.substr(outcome, text.find('\n', outcome) - outcome).c_str());
    }
    std::fprintf(stderr, "OUTCOME %d tasks failed, %zu lines said a task fails with -100003\n", failed, lines);
    EXPECT_TRUE(refused_while_held) << text;
    EXPECT_EQ(code, 0) << "1 a task held out did not fail with -100003, 2 the first task took too long, 3 a later one "
                       << "did, 4 never served, 5 no word, 9 no other user\n"
                       << text;
    // Each line of a task that fails with -100003 is its failure's.
    EXPECT_EQ(static_cast<long>(lines), failed) << text;
    EXPECT_NE(text.find("takes no more sessions of this client's user"), std::string::npos) << text;
}

// Root's clients take sessions beyond the bound of one user's: root may stop
// the service anyway, and a device that starts its applications as root
// starts many at once.
TEST_F(RelayLimits, RootIsHeldToNoBoundOfOneUsersSessions) {
    if (geteuid() != 0) GTEST_SKIP() << "the clients are root's";
    StartServiceAtABoundOf("1");
    ASSERT_FALSE(HasFatalFailure());
    Holder first;
    ASSERT_TRUE(StartHolder(first, "root-holder"));
    const kx_test::ProgramOutput second = RunRole("root-look");
    std::fprintf(stderr, "OUTCOME root's second session beside its first at a bound of one: %s\n",
                 second.code == 0 ? "served" : "not served");
    EXPECT_EQ(second.code, 0) << second.output;
    first.end.CloseWriteEnd();
    EXPECT_EQ(first.child.WaitExit(), 0);
}

// Each failed announcement once left a session of its user counted, and
// at a bound of one the user was shut out. Its clients are another user's
// than root's, which is held to no bound.
TEST_F(RelayLimits, AnnouncementsThatFailHoldNoSessionOfTheirUser) {
    StartServiceAtABoundOf("1");
    ASSERT_FALSE(HasFatalFailure());
    for (const long failures : {1L, 5L}) {
        EXPECT_EQ(WaitChild(Spawn("fails-then-announces", {failures}), std::chrono::seconds(60)), 0)
            << failures << " failed announcements: 1 a failing one was served, 2 the client was not taken in "
            << "after them, 3 not answered, 4 no queues";
        // Nor is another client of the user kept out after it.
        EXPECT_TRUE(WaitUntil([] { return RunRole("one-look").code == 0; })) << failures << " failed announcements";
    }
}

// A client at its descriptor limit once said only which step of its
// connection failed ("did not take the announcement in", "names another
// queue", "No qvx_service can be found"), or, one descriptor short of the
// check of the task-id counter that its first task makes, that the counter
// "is not the running relay server's", after each of its tasks had looked
// for the counter for 2 s (3 round trips took 11.5 s): whichever step meets
// the limit, a client not served names it, its value and what raises it,
// and its tasks are not held up by looks that meet it again.
TEST_F(RelayLimits, AClientAtItsDescriptorLimitNamesItWhateverStepMeetsIt) {
    using kx_test::RuntimeLimitId;
    if (const kx_test::RuntimeLimit* limit =
            kx_test::LimitOfThisTest(RuntimeLimitId::kUndefinedChecksNeedDescriptors))
        GTEST_SKIP() << limit->why;
    // Far above three round trips on a loaded machine, far below the looks
    // of one task for the counter.
    constexpr long kRoundTripsBoundMs = 3000;
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    const std::string named = "its RLIMIT_NOFILE (" + std::to_string(kDescriptorLimit) + "): raise it with 'ulimit -n";
    const std::string misleading = "is not the running relay server's";
    const std::string unopened = std::string("can not be opened: ") + std::strerror(EMFILE);
    int not_served = 0;
    int unnamed = 0;
    long slowest_ms = -1;
    long slowest_free = -1;
    for (long free = 0; free <= 16; ++free) {
        const kx_test::ProgramOutput client = RunRole("at-its-descriptor-limit", {free});
        ASSERT_NE(client.code, 8) << "the descriptor limit could not be set\n" << client.output;
        int round_trips = -1;
        long long took_ms = -1;
        const size_t said = client.output.find(kRoundTripsSaid);
        const bool timed = said != std::string::npos &&
                           std::sscanf(client.output.c_str() + said + std::strlen(kRoundTripsSaid), "%d in %lld ms",
                                       &round_trips, &took_ms) == 2;
        EXPECT_TRUE(timed) << free << " descriptors free:\n" << client.output;
        if (took_ms > slowest_ms) {
            slowest_ms = static_cast<long>(took_ms);
            slowest_free = free;
        }
        EXPECT_LT(took_ms, kRoundTripsBoundMs) << free << " descriptors free, " << round_trips << " round trips:\n"
                                               << client.output;
        EXPECT_EQ(client.output.find(misleading), std::string::npos) << free << " descriptors free:\n"
                                                                     << client.output;
        // The counter that a task could not open for the limit is followed
        // by the limit's line. Only the library's records are read: the
        // client's own lines on its standard output may fall between two
        // records, which the dispatcher writes later.
        std::istringstream lines(client.output);
        bool after_unopened = false;
        bool unnamed_after = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("][QVX] ") == std::string::npos) continue;
            unnamed_after = unnamed_after || (after_unopened && line.find(named) == std::string::npos);
            after_unopened = line.find("task id counter ") != std::string::npos &&
                             line.find(unopened) != std::string::npos;
        }
        EXPECT_FALSE(unnamed_after || after_unopened) << free << " descriptors free:\n" << client.output;
        if (client.code == 0) continue;
        ++not_served;
        const bool names = client.output.find(named) != std::string::npos;
        unnamed += names ? 0 : 1;
        EXPECT_TRUE(names) << free << " descriptors free:\n" << client.output;
    }
    std::fprintf(stderr,
                 "OUTCOME at its descriptor limit: %d of 17 clients not served, %d of them not naming it; the slowest "
                 "round trips took %ld ms, with %ld descriptors free\n",
                 not_served, unnamed, slowest_ms, slowest_free);
    EXPECT_GT(not_served, 0) << "no step met the limit";
}

}  // namespace
