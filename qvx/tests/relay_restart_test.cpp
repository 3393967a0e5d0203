// A service started while another one stops: it waits for the stopping one
// to let go of the names, within a bound, saying so, and then starts; one
// started beside a service that runs on is refused at once. The stopping
// service is held in its stop by a client's task that outlives the stop's
// wait, and frozen there (SIGSTOP) once its record says it is stopping, so
// that the second one meets it so whatever the machine's load. Names of the
// tests' prefix.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "relay/relay_identity.h"
#include "relay_lock_steps.h"
#include "relay_names_left.h"
#include "relay_test_tasks.h"

namespace {

using names_left::ReadText;
using names_left::RecordPid;
using names_left::RemoveNames;

using namespace relay_test;
using vantor::qvx::ServerMessageQueues;

constexpr int kOutlivingTypeId = 50;

const bool registered = RegisterPooledTask<OutlivingTask, 4>(kOutlivingTypeId, "OutlivingTask") &&
                        RegisterPooledTask<DoubleTask, 16>(kDoubleTypeId, "DoubleTask");

int RoleOutlivingClient(const std::vector<long>& args) {
    return SubmitAndAwaitKill<OutlivingTask>(static_cast<int>(args.at(0)), kOutlivingTypeId, 21);
}

int RoleNewClient(const std::vector<long>&) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 10;
    return OneDoubledTask(10000);
}

// A service stopped by SIGTERM, as the program's is; args[0], when not 0,
// is how long it waits for a service that is stopping. It says the cause
// of a start that failed.
int RoleSaidService(const std::vector<long>& args) {
    if (!args.empty() && args[0] > 0) vantor::qvx::SetStoppingServiceWaitForTest(static_cast<int>(args[0]));
    struct sigaction action {};
    action.sa_handler = AskServiceStop;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) != 0) return 4;
    const bool served = vantor::qvx::ServiceInit();
    std::fprintf(stderr, "FAULT[%s]\n", vantor::qvx::ServiceStartFault().c_str());
    std::fflush(stderr);
    std::exit(served ? 0 : 3);
}

// True while the start record in place is held and says that its service
// is stopping.
bool RecordSaysStopping() {
    const int record =
        open(ServerMessageQueues::GetStartRecord().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (record < 0) return false;
    uint64_t fields[6] = {};
    const bool held = flock(record, LOCK_SH | LOCK_NB) != 0;
    const bool read_whole = pread(record, fields, sizeof(fields), 0) == static_cast<ssize_t>(sizeof(fields));
    close(record);
    return held && read_whole && fields[5] == 1;
}

std::string Holding(pid_t pid) {
    return "process " + std::to_string(pid) + " holds " + ServerMessageQueues::GetPidLock();
}

class StartBesideAStop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ServerMessageQueues::Available()) << "a service of this test's names is up";
        RemoveNames();
        output_ = TempDirectory() + "/relay_restart_" + std::to_string(getpid());
    }
    void TearDown() override {
        for (kx_test::ChildProcess* service : {&first_, &second_}) {
            if (!service->Started()) continue;
            service->Signal(SIGCONT);
            service->Signal(SIGTERM);
            if (!service->Wait(kBound)) service->Kill();
        }
        EndClient();
        RemoveNames();
        unlink(output_.c_str());
    }

    // The first service, stopped by SIGTERM while a client's task holds
    // its stop, and frozen once its record says it is stopping.
    void StopFirstAndHoldIt() {
        first_ = kx_test::ChildProcess(Spawn("said-service"));
        ASSERT_TRUE(first_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the first service"));
        int said[2];
        ASSERT_EQ(pipe(said), 0);
        client_ = kx_test::ChildProcess(Spawn("outliving-client", {said[1]}));
        close(said[1]);
        char byte = 0;
        const bool ran = kx_test::ReadFromChild(said[0], &byte, 1, client_.pid(), "the client");
        close(said[0]);
        ASSERT_TRUE(ran) << "the client's task never ran in the service";
        ASSERT_TRUE(first_.Signal(SIGTERM));
        ASSERT_TRUE(first_.AwaitReady(RecordSaysStopping, "the first service, stopping"))
            << "its start record never said that it stops";
        ASSERT_TRUE(first_.Pause());
        ASSERT_TRUE(RecordSaysStopping()) << "frozen after its stop let go of its record";
    }

    // The second service, its output into output_.
    void StartSecond(long wait_ms) {
        kx_test::SpawnOptions options;
        options.output = output_;
        options.environment = RoleEnvironment("said-service", {wait_ms});
        ASSERT_TRUE(second_.Spawn({"/proc/self/exe", "relay-test-child"}, options));
    }

    // True once the second service said text, within the bound.
    bool SecondSaid(const std::string& text) {
        return WaitUntil([&] { return ReadText(output_).find(text) != std::string::npos; });
    }

    void EndClient() {
        if (!client_.Started()) return;
        const pid_t pid = client_.pid();
        client_.Kill();
        // Its service stopped, nobody else removes them.
        vantor::qvx::ClientMessageQueues::RemoveNames(pid);
    }

    kx_test::ChildProcess first_;
    kx_test::ChildProcess second_;
    kx_test::ChildProcess client_;
    std::string output_;
};

// Started while the first one stops: the second says it waits for it,
// naming it, takes nothing of its names meanwhile, and starts once the
// first has gone; it then serves new clients and stops as any service.
TEST_F(StartBesideAStop, TheSecondWaitsForTheFirstToGoAndThenStarts) {
    StopFirstAndHoldIt();
    ASSERT_FALSE(HasFatalFailure());
    StartSecond(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(SecondSaid("Another qvx_service is stopping (" + Holding(first_.pid()) + "): this one waits up to " +
                           std::to_string(vantor::qvx::relay::kStoppingServiceWaitMs) + " ms for it to end."))
        << ReadText(output_);
    EXPECT_TRUE(second_.Running()) << ReadText(output_);
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(first_.pid())) << "the names were taken from the stopping service";
    ASSERT_TRUE(first_.Signal(SIGCONT));
    const std::optional<int> first_status = first_.Wait(kBound);
    ASSERT_TRUE(first_status) << "the first service did not end once let go on";
    EXPECT_EQ(kx_test::ExitCode(first_status), 0) << kx_test::StatusText(*first_status);
    EndClient();
    ASSERT_TRUE(second_.AwaitReady(
        [&] { return ServerMessageQueues::Serving() && RecordPid() == static_cast<uint64_t>(second_.pid()); },
        "the second service"))
        << ReadText(output_);
    EXPECT_TRUE(SecondSaid("The qvx_service that was stopping has ended: this one starts.")) << ReadText(output_);
    EXPECT_EQ(WaitChild(Spawn("new-client")), 0) << "a new client is not served by the second service";
    ASSERT_TRUE(second_.Signal(SIGTERM));
    const std::optional<int> second_status = second_.Wait(kBound);
    ASSERT_TRUE(second_status) << "the second service did not stop";
    EXPECT_EQ(kx_test::ExitCode(second_status), 0) << kx_test::StatusText(*second_status) << "\n"
                                                   << ReadText(output_);
    EXPECT_EQ(names_left::NamesLeft(), "");
}

// The wait ends without the first having gone: by its bound, or by a stop
// asked of the second meanwhile. Either way the second does not start, and
// its cause names the stopping service; the first's names stay its own.
TEST_F(StartBesideAStop, AWaitThatEndsFirstRefusesTheStartNamingTheStoppingService) {
    struct Case {
        const char* what;
        long wait_ms;
        bool stopped;
        const char* fault;  // before " (process ... holds ...)"
    };
    const Case cases[] = {
        {"its bound passed", 300, false, "another qvx_service is still stopping after 300 ms"},
        {"it was stopped", 0, true, "it was stopped while it waited for another qvx_service to stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopFirstAndHoldIt();
        ASSERT_FALSE(HasFatalFailure());
        StartSecond(c.wait_ms);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(SecondSaid("this one waits up to")) << ReadText(output_);
        if (c.stopped) {
            ASSERT_TRUE(second_.Signal(SIGTERM));
        }
        EXPECT_EQ(second_.WaitExit(kBound), 3) << ReadText(output_);
        const std::string fault = std::string("FAULT[") + c.fault + " (" + Holding(first_.pid()) + ")]";
        EXPECT_NE(ReadText(output_).find(fault), std::string::npos) << fault << " not in:\n" << ReadText(output_);
        EXPECT_TRUE(RecordSaysStopping()) << "the refused start changed the first service's names";
        EXPECT_EQ(RecordPid(), static_cast<uint64_t>(first_.pid()));
        ASSERT_TRUE(first_.Signal(SIGCONT));
        EXPECT_EQ(first_.WaitExit(kBound), 0);
        EndClient();
        EXPECT_EQ(names_left::NamesLeft(), "");
        RemoveNames();
    }
}

// Beside a service that runs on, a start is refused as soon as its looks
// at the lock are done, without the wait, its cause naming the holder.
TEST_F(StartBesideAStop, BesideAServiceThatRunsTheStartIsRefusedAtOnceNamingIt) {
    first_ = kx_test::ChildProcess(Spawn("said-service"));
    ASSERT_TRUE(first_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the first service"));
    const auto start = std::chrono::steady_clock::now();
    StartSecond(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(second_.WaitExit(kBound), 3) << ReadText(output_);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string said = ReadText(output_);
    EXPECT_NE(said.find("FAULT[another qvx_service is already running (" + Holding(first_.pid()) + ")]"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("this one waits up to"), std::string::npos) << said;
    EXPECT_LT(took, std::chrono::milliseconds(vantor::qvx::relay::kStoppingServiceWaitMs))
        << "the refusal waited as for a stopping service";
    EXPECT_TRUE(first_.Running());
    EXPECT_EQ(RecordPid(), static_cast<uint64_t>(first_.pid()));
    EXPECT_EQ(WaitChild(Spawn("new-client")), 0) << "the running service no longer serves";
}

const ChildRole kRoles[] = {
    {"said-service", RoleSaidService, false},
    {"outliving-client", RoleOutlivingClient, true},
    {"new-client", RoleNewClient, true},
};

const auto* const child_roles =
    ::testing::AddGlobalTestEnvironment(new ChildRolesEnvironment(kRoles, std::size(kRoles)));

}  // namespace
