// A stopped service whose client's task ends around the stop's bound, in
// five lanes of names of their own at once: the task ends between the
// stop's wait and the exit, or in the exit, or runs past both. Each stop:
// the exit code, what the sanitizers said, and that nothing is left
// behind, the killed client's queues among them.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
#include "relay_test_tasks.h"

namespace {

using names_left::NamesLeft;
using names_left::ReadText;
using names_left::RemoveNames;

using namespace relay_test;
using vantor::qvx::FixedNameId;
using vantor::qvx::FixedPath;
using vantor::qvx::QVXBaseTask;
using vantor::qvx::ServerMessageQueues;

constexpr int kLanes = 5;
// Two stops a lane; KX_STOP_LANES_RUNS=40 by hand makes it 200 stops.
int RunsPerLane() {
    const char* runs = std::getenv("KX_STOP_LANES_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 2;
}

// Runs for as many ms as its input says, deaf to its cancel.
class TimedOp : public DoubleOp {
public:
    int Infer() override {
        const int32_t ms = body->input;
        RunDeafToTheStop(body->output, std::chrono::milliseconds(ms));
        body->output = ms * 2;
        return 0;
    }
};

using TimedTask = DoubleTaskWithOp<TimedOp>;
constexpr int kTimedTypeId = 51;

const bool registered = RegisterPooledTask<TimedTask, 4>(kTimedTypeId, "TimedTask");

// args: the descriptor to say on, the op's ms.
int RoleTimedClient(const std::vector<long>& args) {
    return SubmitAndAwaitKill<TimedTask>(static_cast<int>(args.at(0)), kTimedTypeId, static_cast<int32_t>(args.at(1)));
}


// Around the bound's end (1 s), 5 ms apart, and one in ten far past it.
int OpMs(int lane, int run) {
    const int index = lane * RunsPerLane() + run;
    if (index % 10 == 9) return 3000;
    return 995 + 5 * (index % 10);
}

// One stop; empty when all held, else what was seen.
std::string OneStop(int lane, int run) {
    const std::string output = "/tmp/relay_stop_" + std::to_string(getpid()) + "_" + std::to_string(run);
    kx_test::ChildProcess service;
    kx_test::SpawnOptions options;
    options.output = output;
    options.environment = kx_test::EnvironmentWith({{kChildRoleEnv, "fast-service"}});
    if (!service.Spawn({"/proc/self/exe"}, options)) return "the service could not start";
    if (!WaitUntil([] { return ServerMessageQueues::Serving(); })) {
        service.Kill();
        return "the service did not serve: " + ReadText(output);
    }
    int said[2];
    if (pipe(said) != 0) return "pipe";
    const int ms = OpMs(lane, run);
    kx_test::ChildProcess client(Spawn("timed-client", {said[1], ms}));
    close(said[1]);
    char byte = 0;
    const ::testing::AssertionResult running = kx_test::ReadFromChild(said[0], &byte, 1, client.pid(), "the client");
    close(said[0]);
    std::string seen;
    if (!running) seen += std::string("the task never ran: ") + running.message() + "; ";
    service.Signal(SIGTERM);
    const auto stopped_at = std::chrono::steady_clock::now();
    const std::optional<int> status = service.Wait(kBound);
    const long stop_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at).count());
    const pid_t client_pid = client.pid();
    client.Kill();
    // The killed client's queues: its stopped service no longer removes
    // them, and left they would count against the machine's limit.
    vantor::qvx::ClientMessageQueues::RemoveNames(client_pid);
    if (!status) {
        seen += "it did not end within the bound; ";
        service.Kill();
    } else if (kx_test::ExitCode(status) != 0) {
        seen += "it ended with " + kx_test::StatusText(*status) + "; ";
    }
    const std::string said_text = ReadText(output);
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer",
                            "ran on into the exit"}) {
        if (said_text.find(bad) != std::string::npos) seen += std::string("its output has \"") + bad + "\"; ";
    }
    const std::string left = NamesLeft();
    if (!left.empty()) seen += "left: " + left + "; ";
    RemoveNames();
    if (!seen.empty()) {
        seen = "lane " + std::to_string(lane) + " run " + std::to_string(run) + " (op " + std::to_string(ms) +
               " ms, stop took " + std::to_string(stop_ms) + " ms): " + seen + "\n--- its output ---\n" + said_text;
    }
    // KX_STOP_LANES_SHOW=1: what each stopped service said about its tasks.
    if (const char* show = std::getenv("KX_STOP_LANES_SHOW"); show != nullptr && show[0] == '1') {
        std::istringstream lines(said_text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("task") != std::string::npos) std::fprintf(stderr, "  run %d (op %d ms): %s\n", run, ms, line.c_str());
        }
    }
    unlink(output.c_str());
    return seen;
}

// A lane: names of its own, its runs one after another; its code is the
// number of failed runs.
int RoleLane(const std::vector<long>& args) {
    const int lane = static_cast<int>(args.at(0));
    const std::string prefix = "kxstop" + std::to_string(getppid()) + "l" + std::to_string(lane) + "_";
    setenv("QVX_TEST_NAME_PREFIX", prefix.c_str(), 1);
    int failed = 0;
    for (int run = 0; run < RunsPerLane(); ++run) {
        const std::string seen = OneStop(lane, run);
        if (!seen.empty()) {
            ++failed;
            std::fprintf(stderr, "%s\n", seen.c_str());
        }
        std::printf("lane %d run %d: %s\n", lane, run, seen.empty() ? "ok" : "FAILED");
        std::fflush(nullptr);
    }
    return failed > 100 ? 100 : failed;
}

TEST(RelayServiceStop, StopsInLanesUnderATaskEndingAroundTheBound) {
    std::vector<kx_test::ChildProcess> lanes;
    std::vector<std::string> outputs;
    for (int lane = 0; lane < kLanes; ++lane) {
        outputs.push_back("/tmp/relay_stop_lane_" + std::to_string(getpid()) + "_" + std::to_string(lane));
        kx_test::ChildProcess child;
        kx_test::SpawnOptions options;
        options.output = outputs.back();
        options.environment = kx_test::EnvironmentWith({{kChildRoleEnv, "lane:" + std::to_string(lane)}});
        ASSERT_TRUE(child.Spawn({"/proc/self/exe"}, options));
        lanes.push_back(std::move(child));
    }
    int failed = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        const int code = lanes[lane].WaitExit(std::chrono::minutes(2));
        const std::string said = ReadText(outputs[lane]);
        if (code != 0) {
            ADD_FAILURE() << "lane " << lane << " code " << code << ":\n" << said;
            failed += code > 0 ? code : RunsPerLane();
        }
        unlink(outputs[lane].c_str());
    }
    std::printf("%d of %d stops failed\n", failed, kLanes * RunsPerLane());
}

// Its monitor passes every 5 ms: the stop's wait begins within a few ms of
// the signal, so that the op's end falls around the bound's end.
int RoleFastService(const std::vector<long>& args) {
    vantor::qvx::SetMonitorPeriodForTest(5);
    return RoleStoppableService(args);
}

const ChildRole kRoles[] = {
    {"fast-service", RoleFastService, false},
    {"timed-client", RoleTimedClient, true},
    {"lane", RoleLane, false},
};

const auto* const child_roles =
    ::testing::AddGlobalTestEnvironment(new ChildRolesEnvironment(kRoles, std::size(kRoles)));

}  // namespace
