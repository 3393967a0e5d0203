// Containers' clients: pid 1 of pid namespaces of their own, which share the
// service's IPC namespace, started many at once. They race for the same
// queue names (those of pid 1); each is served all the same, also beyond
// the service's bound of one user's sessions, which root's clients are not
// held to. Runs in namespaces of its own, with a queue file system of its
// own.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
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

// One task served at its first try: 0; else 1 its submission failed (3
// without a session: -100003), 4 its wait timed out, 5 its wait failed
// otherwise.
int ServeOneTask(EmptyTask& task, long index) {
    task.Reset();
    task.sched_param_.priority = 10;
    const int checked = task.CheckStatusAndUpdateSubmit();
    const int submitted = checked == 0 ? task.Submit() : -1;
    const int32_t waited = submitted == 0 ? task.Wait(20000) : -1;
    vantor::qvx::ReleaseTask(&task);
    if (waited == 0) return 0;
    std::fprintf(stderr, "OUTCOME pid-1 client not served at its task %ld: check %d submit %d wait %d\n", index + 1,
                 checked, submitted, waited);
    if (submitted != 0) return submitted == KX_QVX_ERR_INIT_FAILED ? 3 : 1;
    return waited == KX_QVX_ERR_TASK_TIMEOUT ? 4 : 5;
}

// Serves args[0] tasks one after another (one when not given), each at its
// first try: 0 then, else ServeOneTask's code; 2 not pid 1. With args[1]
// and args[2], a descriptor to say on and one to wait on: once its first
// task is served it says so ('s', or 'f' when it was not) and waits for a
// byte (or the end) of the other before its next tasks, so that every
// client of a wave holds its session at once.
int RolePidOneClient(const std::vector<long>& args) {
    if (getpid() != 1) return 2;
    const long tasks = args.empty() ? 1 : args[0];
    const bool gated = args.size() > 2;
    EmptyTask task;
    int code = 0;
    for (long i = 0; i < tasks && code == 0; ++i) {
        code = ServeOneTask(task, i);
        if (i != 0 || !gated) continue;
        const char said = code == 0 ? 's' : 'f';
        if (write(static_cast<int>(args[1]), &said, 1) != 1) return 6;
        pollfd gate{static_cast<int>(args[2]), POLLIN, 0};
        char byte = 0;
        if (code == 0 && (poll(&gate, 1, 60000) != 1 || read(gate.fd, &byte, 1) < 0)) return 7;
    }
    return code;
}

// The same, ended as a program ends, through exit: what its session made
// goes with the session.
int RolePidOneProgram(const std::vector<long>& args) { std::exit(RolePidOneClient(args)); }

int RoleLauncher(const std::vector<long>& args) { return RunRoleAsPidOne("pid-one-client", args); }
int RoleProgramLauncher(const std::vector<long>& args) { return RunRoleAsPidOne("pid-one-program", args); }

const ChildRole kRoles[] = {
    {"service", RoleService, false},
    {"pid-one-client", RolePidOneClient, true},
    {"pid-one-program", RolePidOneProgram, true},
    {"launcher", RoleLauncher, false},
    {"program-launcher", RoleProgramLauncher, false},
};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

enum Code { kAllServed = 0, kNoService = 60, kNotServed = 61, kHung = 62, kNamesLeft = 63, kNoQueueDirectory = 64 };

// How a run of clients is made: how many, how many at once, the tasks of
// each, the service's bound of one user's sessions (null: its default), and
// whether each wave's clients hold their sessions until every one of them
// was served or refused, end as programs do and leave no queue names.
struct Clients {
    int count;
    int at_once;
    long tasks;
    const char* sessions_per_user;
    bool gated;
};

// The clients of a wave that said how their first task went, within the
// bound: each, served or not, says it once. A refused one ends once it said
// so; a wave whose clients still running are fewer than those unheard had
// one end without a word, and is not waited for.
int HeardFrom(int said, const std::vector<pid_t>& wave, int& served) {
    int heard = 0;
    served = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (heard < static_cast<int>(wave.size()) && std::chrono::steady_clock::now() < deadline) {
        // Counted before the look: what one that has ended wrote is there.
        const auto running = std::count_if(wave.begin(), wave.end(), kx_test::ChildRunning);
        pollfd ready{said, POLLIN, 0};
        char byte = 0;
        if (poll(&ready, 1, 0) == 1 && read(said, &byte, 1) == 1) {
            ++heard;
            served += byte == 's' ? 1 : 0;
            continue;
        }
        if (static_cast<long>(wave.size()) - heard > running) break;
        poll(&ready, 1, 100);
    }
    return heard;
}

// The clients in waves started together; the code says how they ended.
int ClientsAtOnce(const Clients& run) {
    // The errors alone: a line for each of five hundred clients says little.
    setenv("KX_QVX_LOG_LEVEL", "4", 1);
    // Where the run's queues are listed: its queue file system holds only
    // its service's and clients' queues.
    const std::string queues = run.gated ? names_left::MountQueueDirectory() : std::string();
    if (run.gated && queues.empty()) {
        std::fprintf(stderr, "no queue file system: %s\n", std::strerror(errno));
        return kNoQueueDirectory;
    }
    if (run.sessions_per_user != nullptr) setenv(vantor::qvx::kSessionsPerUserEnv, run.sessions_per_user, 1);
    kx_test::ChildProcess service(Spawn("service"));
    unsetenv(vantor::qvx::kSessionsPerUserEnv);
    if (!service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service")) return kNoService;
    // The clients' ends are inherited across their programs' starts.
    int said[2];
    int gate[2];
    if (pipe2(said, O_CLOEXEC) != 0 || pipe2(gate, O_CLOEXEC) != 0 || fcntl(said[1], F_SETFD, 0) != 0 ||
        fcntl(gate[0], F_SETFD, 0) != 0) {
        return kNoService;
    }
    std::vector<long> args{run.tasks};
    if (run.gated) args.insert(args.end(), {said[1], gate[0]});
    int served = 0;
    int not_served = 0;
    int hung = 0;
    int first_served = 0;
    std::map<int, int> codes;
    for (int started = 0; started < run.count;) {
        std::vector<pid_t> wave;
        for (int i = 0; i < run.at_once && started < run.count; ++i, ++started) {
            wave.push_back(Spawn(run.gated ? "program-launcher" : "launcher", args));
        }
        if (run.gated) {
            int in = 0;
            HeardFrom(said[0], wave, in);
            first_served += in;
            // Each client that was served takes one.
            const std::string bytes(static_cast<size_t>(in), 'g');
            if (in > 0 && write(gate[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                return kHung;
            }
        }
        for (const pid_t launcher : wave) {
            const int code = WaitChild(launcher, std::chrono::seconds(60));
            if (code == kNoPidNamespace) {
                std::fprintf(stderr, "no pid namespace\n");
                return kNoPidNamespace;
            }
            (code == 0 ? served : code < 0 ? hung : not_served) += 1;
            if (code > 0) ++codes[code];
        }
    }
    std::string said_codes;
    for (const auto& [code, count] : codes) said_codes += " " + std::to_string(code) + " x" + std::to_string(count);
    int left = -1;
    if (run.gated) {
        WaitUntil([&] { return (left = names_left::ClientQueueNamesIn(queues)) == 0; }, std::chrono::seconds(5));
    }
    std::fprintf(stderr,
                 "OUTCOME pid-1 clients: %d in waves of %d, %ld tasks each, sessions of one user %s, %d served, %d not "
                 "served (codes:%s), %d hung; gated: %d served their first task beside their whole wave, client queue "
                 "names left %d\n",
                 run.count, run.at_once, run.tasks, run.sessions_per_user != nullptr ? run.sessions_per_user : "default",
                 served, not_served, said_codes.c_str(), hung, first_served, left);
    if (hung != 0) return kHung;
    if (not_served != 0) return kNotServed;
    return run.gated && left != 0 ? kNamesLeft : kAllServed;
}

// A sanitizer's process is many times larger: a quarter as many at once.
int AtOnce(int at_once) { return kx_test::kSanitizedBuild ? at_once / 4 : at_once; }

void ExpectAllServed(const Clients& clients) {
    const kx_test::IsolatedRun run =
        kx_test::RunIsolated([&] { return ClientsAtOnce(clients); }, std::chrono::seconds(500));
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    if (run.code == kNoPidNamespace) GTEST_SKIP() << "unshare(CLONE_NEWPID) is not permitted here";
    EXPECT_EQ(run.code, kAllServed) << "60 no service, 61 a client not served, 62 a client hung, 63 client queue names "
                                       "left, 64 no queue file system (the output says)";
}

// They once lost the race for their names about once in two hundred, and
// failed every call for the rest of their life.
TEST(PidOneClients, AHundredAtOnceRacingForTheSameNamesAreEachServed) {
    // Room for a wave's sessions (a hundred clients of one user).
    ExpectAllServed({kx_test::SoakRuns(500), AtOnce(100), 1, "128", false});
}

// Root's clients, fifty at once at the service's default bound of one
// user's sessions, each holding its session until the whole wave has been
// served or refused, as a device that starts its applications as root at
// once does: root is not held to the bound (it may stop the service
// anyway), so each is served, and none leaves its queue names. Those past
// the bound failed their calls with -100003 at once.
TEST(PidOneClients, RootsClientsFiftyAtOnceAreEachServedAtTheDefaultBound) {
    ExpectAllServed({kx_test::SoakRuns(500), AtOnce(50), 5, nullptr, true});
}

}  // namespace
