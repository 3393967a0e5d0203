// qvx_service stopped by SIGTERM at each moment of its start (every 8 ms of
// its first 80, then later), once and twice, in four lanes of names of their
// own at once. Stopped once, each run ends within the bound with 0 (or by
// the signal itself, before its handler is in place, having made nothing)
// and leaves none of its names. Stopped twice, the second signal ends it at
// once, as it is meant to: whatever that leaves, the next service started
// takes the names over, serves, and stops leaving nothing.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "compiled_paths.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"
#include "relay_names_left.h"

namespace {

using names_left::NamesLeft;
using names_left::ReadText;
using names_left::RemoveNames;

using vantor::qvx::ServerMessageQueues;

constexpr auto kBound = std::chrono::seconds(20);
constexpr int kLanes = 4;
constexpr const char* kLaneEnv = "KX_SERVICE_START_LANE";

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

std::vector<int> Delays() {
    std::vector<int> delays;
    for (int ms = 0; ms <= 80; ms += 8) delays.push_back(ms);
    for (int ms : {100, 160, 300, 500}) delays.push_back(ms);
    return delays;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// One lane's runs, under its own names; what went otherwise, one a line.
std::string Lane(int lane, bool twice) {
    std::string failures;
    const std::string output = "/tmp/service_start_" + std::to_string(getpid());
    RemoveNames();
    bool left_by_signal = false;
    const std::vector<int> delays = Delays();
    for (size_t run = static_cast<size_t>(lane); run < delays.size(); run += kLanes) {
        const int delay = delays[run];
        const std::string label = "SIGTERM at " + std::to_string(delay) + " ms" + (twice ? ", twice" : "") + ": ";
        kx_test::ChildProcess service;
        kx_test::SpawnOptions options;
        options.output = output;
        if (!service.Spawn({QVX_SERVICE_PATH}, options)) return label + "could not start\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        service.Signal(SIGTERM);
        if (twice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            service.Signal(SIGTERM);
        }
        const std::optional<int> status = service.Wait(kBound);
        const std::string said = ReadText(output);
        if (!status) {
            failures += label + "it did not end within the bound: " + LastLine(said) + "\n";
            service.Kill();
            RemoveNames();
            continue;
        }
        const bool by_signal = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM;
        if (kx_test::ExitCode(status) != 0 && !by_signal) {
            failures += label + kx_test::StatusText(*status) + ", it said: " + LastLine(said) + "\n";
        }
        const std::string left = NamesLeft();
        if (!left.empty() && !(twice && by_signal)) {
            failures += label + kx_test::StatusText(*status) + " left " + left + "; it said: " + LastLine(said) + "\n";
        }
        // Ended at once by the second signal: left as it is, for the next
        // service to take over.
        left_by_signal = left_by_signal || (!left.empty() && twice && by_signal);
        if (!twice || !by_signal) RemoveNames();
    }
    if (left_by_signal) {
        kx_test::ChildProcess next;
        kx_test::SpawnOptions options;
        options.output = output;
        const std::string before = NamesLeft();
        if (!next.Spawn({QVX_SERVICE_PATH}, options)) return failures + "the next service could not start\n";
        if (!WaitFor([] { return ServerMessageQueues::Serving(); }, kBound)) {
            failures += "the next service did not serve over " + before + ": " + LastLine(ReadText(output)) + "\n";
        }
        next.Signal(SIGTERM);
        const std::optional<int> status = next.Wait(kBound);
        if (!status || kx_test::ExitCode(status) != 0) {
            failures += "the next service did not stop with 0: " + LastLine(ReadText(output)) + "\n";
            if (!status) next.Kill();
        }
        if (!NamesLeft().empty()) failures += "the next service left " + NamesLeft() + "\n";
    }
    RemoveNames();
    unlink(output.c_str());
    return failures;
}

// A lane is a run of this program under names of its own.
class LaneChild : public ::testing::Environment {
public:
    void SetUp() override {
        const char* value = std::getenv(kLaneEnv);
        if (value == nullptr) return;
        int lane = 0;
        int twice = 0;
        if (std::sscanf(value, "%d:%d", &lane, &twice) != 2) _exit(2);
        const std::string failures = Lane(lane, twice != 0);
        std::fprintf(stderr, "%s", failures.c_str());
        std::fflush(stderr);
        _exit(failures.empty() ? 0 : 1);
    }
};
const auto* const lane_child = ::testing::AddGlobalTestEnvironment(new LaneChild);

void SigtermAtEachMoment(bool twice) {
    ASSERT_FALSE(ServerMessageQueues::Available());
    std::vector<kx_test::ChildProcess> lanes;
    std::vector<std::string> outputs;
    for (int lane = 0; lane < kLanes; ++lane) {
        outputs.push_back("/tmp/service_start_lane_" + std::to_string(getpid()) + "_" + std::to_string(lane));
        kx_test::ChildProcess child;
        kx_test::SpawnOptions options;
        options.output = outputs.back();
        const std::string prefix = "kxstart" + std::to_string(getpid()) + "l" + std::to_string(lane) + "_";
        options.environment = kx_test::EnvironmentWith(
            {{kLaneEnv, std::to_string(lane) + ":" + (twice ? "1" : "0")}, {"QVX_TEST_NAME_PREFIX", prefix}});
        ASSERT_TRUE(child.Spawn({"/proc/self/exe"}, options));
        lanes.push_back(std::move(child));
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        const int code = lanes[lane].WaitExit(std::chrono::minutes(2));
        EXPECT_EQ(code, 0) << "lane " << lane << ":\n" << ReadText(outputs[lane]);
        unlink(outputs[lane].c_str());
    }
}

TEST(ServiceStartStop, ASigtermAtEachMomentOfTheStartStopsItLeavingNothing) { SigtermAtEachMoment(false); }

// The second, 3 ms after the first: the handler is installed with
// SA_RESETHAND, so it ends the process at once, in the middle of its start
// or its stop.
TEST(ServiceStartStop, TwoSigtermsEndItAtOnceAndTheNextServiceTakesOver) { SigtermAtEachMoment(true); }

}  // namespace
