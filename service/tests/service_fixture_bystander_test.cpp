// The tests that play the service, run beside a qvx_service that holds the
// relay's names as the system has them: they pass with names of their own,
// leave every other process alone, and the service keeps its names and
// still serves its clients after them. Run inside namespaces of their own,
// with a bystander process beside them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "isolated_run.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"

namespace {

using kx_test::ChildProcess;
using vantor::qvx::ServerMessageQueues;

struct Fixture {
    const char* program;
    const char* filter;
};

const std::vector<Fixture>& Fixtures() {
    static const std::vector<Fixture> fixtures = {
        {SERVICE_PROGRAM_TEST, "RunningService.*"},
#ifdef VP_SERVICE_PROGRAM_TEST
        {VP_SERVICE_PROGRAM_TEST, "ServiceProgram.*"},
#endif
#ifdef HPL_SERVICE_PROGRAM_TEST
        {HPL_SERVICE_PROGRAM_TEST, "ServiceProgram.*"},
#endif
#ifdef VP_RELAY_TEST
        {VP_RELAY_TEST, "VisionRelay.*"},
#endif
#ifdef HPL_RELAY_TEST
        {HPL_RELAY_TEST, "SignalRelay.*"},
#endif
    };
    return fixtures;
}

// Codes of the isolated run.
enum Outcome {
    kServiceKept = 0,
    kNoBystander = 20,
    kServiceNotRun,
    kServiceEnded,
    kServiceNotReady,
    kFixtureNotRun,
    kFixtureHung,
    kFixtureFailed,
    kBystanderKilled,
    kServiceKilled,
    kNamesRemoved,
    kClientNotServed,
};

std::string Describe(int outcome) {
    switch (outcome) {
        case kServiceKept: return "the fixture passed and the service kept its names and clients";
        case kNoBystander: return "no bystander could be started";
        case kServiceNotRun: return "qvx_service could not be started";
        case kServiceEnded: return "qvx_service ended before its queues were there";
        case kServiceNotReady: return "qvx_service's queues did not come";
        case kFixtureNotRun: return "the fixture's program could not be started";
        case kFixtureHung: return "the fixture's program did not end";
        case kFixtureFailed: return "the fixture's tests failed beside a running service";
        case kBystanderKilled: return "the bystander was killed";
        case kServiceKilled: return "the running service was killed";
        case kNamesRemoved: return "the running service's names were removed";
        case kClientNotServed: return "a client of the running service was not served after the fixture";
        default: return "the isolated run ended with " + std::to_string(outcome);
    }
}

// Writes why a start failed where the fixture's output goes.
void Note(int output_fd, const ::testing::AssertionResult& started) {
    const std::string line = std::string(started.message()) + "\n";
    if (write(output_fd, line.data(), line.size()) < 0) {
        // The outcome code still tells.
    }
}

// A relay client of the service, which draws two task ids from its
// counter: true when it got two different ones, without a failure to open
// the counter. What it said goes to output_fd as well.
bool ServedClient(int output_fd) {
    const auto environment = kx_test::EnvironmentWith({{"KX_QVX_ENABLE_RELAY_MODE", "true"}});
    const kx_test::ProgramOutput run =
        kx_test::RunForOutput({QVX_PROBE_PATH, {QVX_PROBE_PATH, "ids", "2"}, environment});
    const std::string& said = run.output;
    if (write(output_fd, said.data(), said.size()) < 0) {
        // The outcome code still tells.
    }
    const size_t ids = said.find("ids=");
    if (run.code != 0 || ids == std::string::npos || said.find("TaskIdDisptacher init failed") != std::string::npos) {
        return false;
    }
    const std::string line = said.substr(ids + 4, said.find('\n', ids) - ids - 4);
    const size_t comma = line.find(',');
    return comma != std::string::npos && line.substr(0, comma) != line.substr(comma + 1);
}

// The first process of the namespaces: a bystander, a service with the
// system's names, then the fixture's program with names of its own and its
// output in output_fd.
int RunBesideAService(const Fixture& fixture, int output_fd) {
    kx_test::Bystander bystander;
    if (!bystander.Start()) return kNoBystander;
    const auto to_output = [output_fd] {
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
    };
    // This process and the service name things as the system does; the
    // fixture keeps the prefix of this test.
    const char* own = std::getenv("QVX_TEST_NAME_PREFIX");
    const std::string fixture_prefix = own != nullptr && *own != '\0' ? own : "kxfixture_";
    setenv("QVX_TEST_NAME_PREFIX", "", 1);
    ChildProcess service;
    ::testing::AssertionResult started = service.Exec({QVX_SERVICE_PATH}, to_output);
    if (!started) {
        Note(output_fd, started);
        return kServiceNotRun;
    }
    started = service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "qvx_service");
    if (!started) {
        Note(output_fd, started);
        return service.Running() ? kServiceNotReady : kServiceEnded;
    }
    ChildProcess program;
    const std::string filter = std::string("--gtest_filter=") + fixture.filter;
    const auto environment = kx_test::EnvironmentWith({{"QVX_TEST_NAME_PREFIX", fixture_prefix}});
    started = program.Exec({fixture.program, {fixture.program, filter}, environment}, to_output);
    if (!started) {
        Note(output_fd, started);
        return kFixtureNotRun;
    }
    const std::optional<int> status = program.Wait(std::chrono::seconds(120));
    if (!status) return kFixtureHung;
    if (!bystander.Answers()) return kBystanderKilled;
    if (!service.Running()) return kServiceKilled;
    const std::string counter = "/dev/shm" + vantor::qvx::UniqueTaskIdShmName();
    if (!ServerMessageQueues::Available() || access(ServerMessageQueues::GetPidLock().c_str(), F_OK) != 0 ||
        access(counter.c_str(), F_OK) != 0) {
        return kNamesRemoved;
    }
    if (kx_test::ExitCode(status) != 0) return kFixtureFailed;
    if (!ServedClient(output_fd)) return kClientNotServed;
    return kServiceKept;
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

TEST(ServiceFixtures, FixturesBesideARunningServicePassAndLeaveItsNamesAndClientsAlone) {
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.program);
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fixture_output_XXXXXX";
        const int output = mkstemp(path.data());
        ASSERT_GE(output, 0);
        unlink(path.c_str());
        const kx_test::IsolatedRun run = kx_test::RunIsolated([&] { return RunBesideAService(fixture, output); });
        const std::string text = ReadAll(output);
        close(output);
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        EXPECT_EQ(run.code, kServiceKept) << Describe(run.code) << "\n" << text;
    }
}

}  // namespace
