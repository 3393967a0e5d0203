// Clients of a pid namespace of their own (a container's processes, none
// of them its pid 1) are known to the service by numbers of its own, and
// their queue names are made under the pids they have there: none of
// those names outlives its client's session, however the client ends.
// Runs in namespaces of its own, its queues counted in a queue file
// system mounted for the run.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_run.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "relay_test_tasks.h"

namespace {

using namespace relay_test;
using vantor::qvx::ClientMessageQueues;
using vantor::qvx::ServerMessageQueues;

int RoleService(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

const ChildRole kRoles[] = {{"service", RoleService, false}};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

constexpr int kClients = 200;

enum Code {
    kAllLeftNothing = 0,
    kNoQueueDirectory = 60,
    kNoService = 61,
    kNoNamespace = 62,
    kClientNotServed = 63,
    kNamesLeft = 64,
    kContainerHung = 65,
};

// A client served once by a request no service knows; it then ends its
// session (even), or leaves without (odd), as one killed would.
int Client(int index) {
    ClientMessageQueues raw;
    if (raw.Create(getpid()) != 0 || raw.Connect() != 0) return 1;
    uint8_t request[88] = {};
    int32_t type = 1;
    const int32_t pid = getpid();
    std::memcpy(request, &type, 4);
    std::memcpy(request + 4, &pid, 4);
    if (raw.Announce(request, sizeof(request)) != 0) return 2;
    type = kUnknownTypeId;
    const int32_t number = raw.number_.load();
    std::memcpy(request, &type, 4);
    std::memcpy(request + 4, &number, 4);
    uint8_t reply[256];
    int32_t len = sizeof(reply);
    if (raw.Send(request, sizeof(request), 0) != 0 || raw.TimedRecv(reply, len, 10000) != 0) return 3;
    if (index % 2 == 1) _exit(0);
    raw.DisConnect();
    return 0;
}

// Pid 1 of the clients' namespace: runs them one after another, each
// looked at until its names have gone (so that names left never use up
// the user's queue budget for long).
int Container(const std::string& directory) {
    for (int i = 0; i < kClients; ++i) {
        const int code = kx_test::WaitChildExit(kx_test::ForkChild([i] { return Client(i); }));
        if (code != 0) {
            std::fprintf(stderr, "client %d ended with %d\n", i, code);
            return kClientNotServed;
        }
        int left = -1;
        if (!WaitUntil([&] { return (left = names_left::ClientQueueNamesIn(directory)) == 0; },
                       std::chrono::seconds(10))) {
            std::fprintf(stderr, "client %d (pid %d there) left %d names\n", i, i + 2, left);
            return kNamesLeft;
        }
    }
    return kAllLeftNothing;
}

int ClientsOfAContainer() {
    const std::string directory = names_left::MountQueueDirectory();
    if (directory.empty()) {
        std::fprintf(stderr, "no queue file system: %s\n", std::strerror(errno));
        return kNoQueueDirectory;
    }
    kx_test::ChildProcess service(Spawn("service"));
    if (!service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service")) return kNoService;
    const pid_t launcher = kx_test::ForkChild([&] {
        if (unshare(CLONE_NEWPID) != 0) return static_cast<int>(kNoNamespace);
        return kx_test::WaitChildExit(kx_test::ForkChild([&] { return Container(directory); }),
                                      std::chrono::seconds(240));
    });
    const int code = kx_test::WaitChildExit(launcher, std::chrono::seconds(250));
    const int left = names_left::ClientQueueNamesIn(directory);
    std::fprintf(stderr, "OUTCOME namespaced-clients: %d clients one after another, container's code %d, client names left %d\n",
                 kClients, code, left);
    if (code != kAllLeftNothing) return code < 0 ? static_cast<int>(kContainerHung) : code;
    return left == 0 ? static_cast<int>(kAllLeftNothing) : static_cast<int>(kNamesLeft);
}

TEST(RelayNamespacedClients, TwoHundredClientsOfAContainerLeaveNoQueueNames) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(ClientsOfAContainer, std::chrono::seconds(280));
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, kAllLeftNothing) << "60 no queue file system, 61 no service, 62 no pid namespace, 63 a client "
                                            "not served, 64 names left, 65 the container hung";
}

}  // namespace
