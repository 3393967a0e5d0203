// Containers' clients: pid 1 of pid namespaces of their own, which share the
// service's IPC namespace, started a hundred at once. They race for the
// same queue names (those of pid 1); each is served all the same. Runs in
// namespaces of its own, with a queue file system of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_run.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/qvx_release_task.h"
#include "relay_test_tasks.h"
#include "soak.h"

namespace {

using namespace relay_test;
using vantor::qvx::ServerMessageQueues;

const bool registered = RegisterPooledTask<EmptyTask, 64>(kEmptyTypeId, "EmptyTask");

int RoleService(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

// Served one task at its first try: 0; else 1 its submission failed (3
// without a session: -100003), 4 its wait timed out, 5 its wait failed
// otherwise; 2 not pid 1.
int RolePidOneClient(const std::vector<long>&) {
    if (getpid() != 1) return 2;
    EmptyTask task;
    task.Reset();
    task.sched_param_.priority = 10;
    const int checked = task.CheckStatusAndUpdateSubmit();
    const int submitted = checked == 0 ? task.Submit() : -1;
    const int32_t waited = submitted == 0 ? task.Wait(20000) : -1;
    vantor::qvx::ReleaseTask(&task);
    if (waited == 0) return 0;
    std::fprintf(stderr, "OUTCOME pid-1 client not served: check %d submit %d wait %d\n", checked, submitted, waited);
    if (submitted != 0) return submitted == KX_QVX_ERR_INIT_FAILED ? 3 : 1;
    return waited == KX_QVX_ERR_TASK_TIMEOUT ? 4 : 5;
}

int RoleLauncher(const std::vector<long>&) { return RunRoleAsPidOne("pid-one-client", {}); }

const ChildRole kRoles[] = {
    {"service", RoleService, false},
    {"pid-one-client", RolePidOneClient, true},
    {"launcher", RoleLauncher, false},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

enum Code { kAllServed = 0, kNoService = 60, kNotServed = 61, kHung = 62 };

// clients in waves of at_once, started together; the code says how they ended.
int ClientsAtOnce(int clients, int at_once) {
    // The errors alone: a line for each of five hundred clients says little.
    setenv("KX_QVX_LOG_LEVEL", "4", 1);
    // Room for a wave's sessions (a hundred clients of one user).
    setenv(vantor::qvx::kSessionsPerUserEnv, "128", 1);
    kx_test::ChildProcess service(Spawn("service"));
    unsetenv(vantor::qvx::kSessionsPerUserEnv);
    if (!service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service")) return kNoService;
    int served = 0;
    int not_served = 0;
    int hung = 0;
    std::string codes;
    for (int started = 0; started < clients;) {
        std::vector<pid_t> wave;
        for (int i = 0; i < at_once && started < clients; ++i, ++started) wave.push_back(Spawn("launcher"));
        for (const pid_t launcher : wave) {
            const int code = WaitChild(launcher, std::chrono::seconds(60));
            if (code == kNoPidNamespace) {
                std::fprintf(stderr, "no pid namespace\n");
                return kNoPidNamespace;
            }
            (code == 0 ? served : code < 0 ? hung : not_served) += 1;
            if (code > 0) codes += " " + std::to_string(code);
        }
    }
    std::fprintf(stderr, "OUTCOME pid-1 clients: %d in waves of %d, %d served, %d not served (codes:%s), %d hung\n",
                 clients, at_once, served, not_served, codes.c_str(), hung);
    if (hung != 0) return kHung;
    return not_served == 0 ? kAllServed : kNotServed;
}

// They once lost the race for their names about once in two hundred, and
// failed every call for the rest of their life.
TEST(PidOneClients, AHundredAtOnceRacingForTheSameNamesAreEachServed) {
    const int clients = kx_test::SoakRuns(500);
    // A sanitizer's process is many times larger: fewer at once.
    const int at_once = kx_test::kSanitizedBuild ? 25 : 100;
    const kx_test::IsolatedRun run =
        kx_test::RunIsolated([&] { return ClientsAtOnce(clients, at_once); }, std::chrono::seconds(500));
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    if (run.code == kNoPidNamespace) GTEST_SKIP() << "unshare(CLONE_NEWPID) is not permitted here";
    EXPECT_EQ(run.code, kAllServed) << "60 no service, 61 a client not served, 62 a client hung (the output says)";
}

}  // namespace
