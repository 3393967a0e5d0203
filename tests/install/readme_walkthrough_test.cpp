// The README's relay walk-through, step by step: start the service, see a
// second one refuse to start and say why, run the demonstration program in
// relay mode, stop the service.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "compiled_paths.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"
#include "user_support.h"

namespace {

using vantor::qvx::ServerMessageQueues;

void RemoveServiceNames() {
    mq_unlink(ServerMessageQueues::GetPidFile().c_str());
    unlink(ServerMessageQueues::GetPidLock().c_str());
    unlink(ServerMessageQueues::GetStartRecord().c_str());
    shm_unlink(vantor::qvx::UniqueTaskIdShmName().c_str());
}

bool WaitForService(bool running) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Up once a client can be served: the lock and the queue are there.
    while ((running ? ServerMessageQueues::Serving() : ServerMessageQueues::Available()) != running) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RelayWalkThrough : public ::testing::Test {
protected:
    void SetUp() override {
        // A running service's names are its own: they are left alone.
        ASSERT_FALSE(ServerMessageQueues::Available())
            << "a service holds the relay names of this test (QVX_TEST_NAME_PREFIX): a run of it with the same "
               "prefix is still up";
        names_cleared_ = true;
        RemoveServiceNames();
        // The service's own output is not part of what is checked.
        kx_test::SpawnOptions options;
        options.output = "/dev/null";
        ASSERT_TRUE(service_.Spawn({KX_TEST_SERVICE}, options));
        ASSERT_TRUE(WaitForService(true));
    }
    void TearDown() override {
        if (!names_cleared_) return;
        service_.Kill();
        RemoveServiceNames();
    }

    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

TEST_F(RelayWalkThrough, SecondServiceSaysWhyAndTheDemoRelaysItsTask) {
    // build/service/qvx_service, a second time.
    auto second = qvx_test::RunProcess(KX_TEST_SERVICE, {}, {});
    EXPECT_EQ(second.exit_code, 1) << second.output;
    EXPECT_NE(second.output.find("qvx_service: not started: another qvx_service is already running (process " +
                                 std::to_string(service_.pid()) + " holds " + ServerMessageQueues::GetPidLock() + ")"),
              std::string::npos)
        << second.output;
    EXPECT_TRUE(ServerMessageQueues::Available());

    // KX_QVX_ENABLE_RELAY_MODE=true build/examples/kx_demo: the service
    // registers no task type of the demo's, so the relayed task fails with
    // the code the README names, and the demo says why.
    auto demo = qvx_test::RunProcess(KX_TEST_DEMO, {}, {{"KX_QVX_ENABLE_RELAY_MODE", "true"}});
    EXPECT_EQ(demo.exit_code, 1) << demo.output;
    EXPECT_NE(demo.output.find("kx_demo started: log library ready"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("kx_demo: CPU task result -200003"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("kx_demo: the service runs only task types that its libraries register"),
              std::string::npos)
        << demo.output;
    // The service goes on serving.
    EXPECT_TRUE(ServerMessageQueues::Available());
    EXPECT_TRUE(service_.Running());

    // kill %1: the service stops as asked, and the lock is free again.
    ASSERT_TRUE(service_.Signal(SIGTERM));
    const std::optional<int> status = service_.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << kx_test::StatusText(*status);
    EXPECT_TRUE(WaitForService(false));
}

}  // namespace
