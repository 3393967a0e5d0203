// What a client is told at the relay's limits: a client of another user is
// told at once why it is not served, and one user holds at most the
// service's number of sessions of one user, the others of that user told
// why they wait. Names of the tests' prefix.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "relay/relay_util.h"
#include "relay_test_tasks.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace relay_test;
using vantor::qvx::ClientSession;

int RoleService(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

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

// Holds a session of its own: once served, writes a byte on args[0] and
// waits for the end of args[1] (bounded). 0 then; 1 not served.
int RoleHolder(const std::vector<long>& args) {
    if (!ClientSession::GetInstance().Served()) return 1;
    const char byte = 1;
    if (write(static_cast<int>(args.at(0)), &byte, 1) != 1) return 2;
    pollfd end{static_cast<int>(args.at(1)), POLLIN, 0};
    poll(&end, 1, 60000);
    return 0;
}

// Looks for the service once: its code says whether it was served (0 served,
// 1 not).
int RoleOneLook(const std::vector<long>&) {
    const bool served = ClientSession::GetInstance().Served();
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return served ? 0 : 1;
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

// Announces itself args[0] times with an announcement the service takes in
// and then fails (of another type than an announcement's), then as it
// should, and makes a round trip: 0 then; 1 a failing one was served, 2 the
// last was not taken in, 3 not answered, 4 no queues.
int RoleFailsThenAnnounces(const std::vector<long>& args) {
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

const ChildRole kRoles[] = {
    {"service", RoleService, false},
    {"other-users-client", RoleOtherUsersClient, true},
    {"holder", RoleHolder, true},
    {"one-look", RoleOneLook, true},
    {"fails-then-announces", RoleFailsThenAnnounces, true},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

kx_test::ProgramOutput RunRole(const std::string& role) {
    return kx_test::RunForOutput({"/proc/self/exe", {"relay-test-child"}, RoleEnvironment(role, {})});
}

using RelayLimits = BesideAService;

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

// One user held every session the machine's queues allowed, and kept every
// other client out.
TEST_F(RelayLimits, OneUserHoldsAtMostItsShareOfTheSessions) {
    setenv(vantor::qvx::kSessionsPerUserEnv, "2", 1);
    StartService();
    unsetenv(vantor::qvx::kSessionsPerUserEnv);
    ASSERT_FALSE(HasFatalFailure());
    struct Holder {
        kx_test::CloseOnExecPipe served;
        kx_test::CloseOnExecPipe end;
        kx_test::ChildProcess child;
    };
    Holder holders[2];
    for (Holder& holder : holders) {
        ASSERT_TRUE(holder.served.Made());
        ASSERT_TRUE(holder.end.Made());
        // Copies of the child's ends that stay open across its exec, closed
        // here once it is started.
        const int to_say = dup(holder.served.write_end);
        const int to_wait = dup(holder.end.read_end);
        ASSERT_GE(to_say, 0);
        ASSERT_GE(to_wait, 0);
        holder.child = kx_test::ChildProcess(Spawn("holder", {to_say, to_wait}));
        close(to_say);
        close(to_wait);
        holder.served.CloseWriteEnd();
        char byte = 0;
        pollfd said{holder.served.read_end, POLLIN, 0};
        ASSERT_EQ(poll(&said, 1, 20000), 1) << "a holder was not served";
        ASSERT_EQ(read(holder.served.read_end, &byte, 1), 1);
    }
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

// Each failed announcement once left a session of its user counted, and
// at a bound of one the user was shut out.
TEST_F(RelayLimits, AnnouncementsThatFailHoldNoSessionOfTheirUser) {
    setenv(vantor::qvx::kSessionsPerUserEnv, "1", 1);
    StartService();
    unsetenv(vantor::qvx::kSessionsPerUserEnv);
    ASSERT_FALSE(HasFatalFailure());
    for (const long failures : {1L, 5L}) {
        EXPECT_EQ(WaitChild(Spawn("fails-then-announces", {failures}), std::chrono::seconds(60)), 0)
            << failures << " failed announcements: 1 a failing one was served, 2 the client was not taken in "
            << "after them, 3 not answered, 4 no queues";
        // Nor is another client of the user kept out after it.
        EXPECT_TRUE(WaitUntil([] { return RunRole("one-look").code == 0; })) << failures << " failed announcements";
    }
}

}  // namespace
