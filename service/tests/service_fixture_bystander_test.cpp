// A test fixture that finds a qvx_service running stops with its message and
// leaves every other process alone: run inside namespaces of its own, with a
// service of their own holding the relay's fixed names and a bystander
// process beside them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "isolated_run.h"
#include "qvx/relay/relay_message_queue.h"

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
    kBystanderKept = 0,
    kNoBystander = 20,
    kServiceNotRun,
    kServiceEnded,
    kServiceNotReady,
    kFixtureNotRun,
    kFixtureHung,
    kFixturePassed,
    kBystanderKilled,
    kServiceKilled,
    kNamesRemoved,
};

std::string Describe(int outcome) {
    switch (outcome) {
        case kBystanderKept: return "the bystander was kept";
        case kNoBystander: return "no bystander could be started";
        case kServiceNotRun: return "qvx_service could not be started";
        case kServiceEnded: return "qvx_service ended before its queues were there";
        case kServiceNotReady: return "qvx_service's queues did not come";
        case kFixtureNotRun: return "the fixture's program could not be started";
        case kFixtureHung: return "the fixture's program did not end";
        case kFixturePassed: return "the fixture ran its tests beside a running service";
        case kBystanderKilled: return "the bystander was killed";
        case kServiceKilled: return "the running service was killed";
        case kNamesRemoved: return "the running service's names were removed";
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

// The first process of the namespaces: a bystander, a service, then the
// fixture's program with its output in output_fd.
int RunBesideAService(const Fixture& fixture, int output_fd) {
    kx_test::Bystander bystander;
    if (!bystander.Start()) return kNoBystander;
    const auto to_output = [output_fd] {
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
    };
    ChildProcess service;
    ::testing::AssertionResult started = service.Exec({QVX_SERVICE_PATH}, to_output);
    if (!started) {
        Note(output_fd, started);
        return kServiceNotRun;
    }
    started = service.AwaitReady([] { return ServerMessageQueues::Available(); }, "qvx_service");
    if (!started) {
        Note(output_fd, started);
        return service.Running() ? kServiceNotReady : kServiceEnded;
    }
    ChildProcess program;
    const std::string filter = std::string("--gtest_filter=") + fixture.filter;
    started = program.Exec({fixture.program, {fixture.program, filter}}, to_output);
    if (!started) {
        Note(output_fd, started);
        return kFixtureNotRun;
    }
    const std::optional<int> status = program.Wait(std::chrono::seconds(60));
    if (!status) return kFixtureHung;
    if (kx_test::ExitCode(status) == 0) return kFixturePassed;
    if (!bystander.Answers()) return kBystanderKilled;
    if (!service.Running()) return kServiceKilled;
    if (!ServerMessageQueues::Available() || access(ServerMessageQueues::GetPidLock().c_str(), F_OK) != 0) {
        return kNamesRemoved;
    }
    return kBystanderKept;
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

TEST(ServiceFixtures, AFixtureThatFindsAServiceRunningLeavesOtherProcessesAlive) {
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
        EXPECT_EQ(run.code, kBystanderKept) << Describe(run.code) << "\n" << text;
        EXPECT_NE(text.find("a qvx_service runs on this machine;"), std::string::npos) << text;
    }
}

}  // namespace
