// The qvx_service program: its version option, its single instance and the
// direct error replies of a running service, seen from outside.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kx_qvx.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"

namespace {

using vantor::qvx::ClientMessageQueues;
using vantor::qvx::ServerMessageQueues;

constexpr auto kBound = std::chrono::seconds(20);

template <typename Pred>
bool WaitUntil(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts the program with one optional argument; its standard output goes
// into *out_fd when out_fd is given.
pid_t Launch(const char* argument, int* out_fd = nullptr) {
    int out[2] = {-1, -1};
    if (out_fd != nullptr && pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (out_fd != nullptr) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
        }
        // A null argument ends the argument list where it stands.
        execl(QVX_SERVICE_PATH, QVX_SERVICE_PATH, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (out_fd != nullptr) {
        close(out[1]);
        *out_fd = out[0];
    }
    return pid;
}

// Exit status, or -1 when the program did not exit within the bound.
int WaitExit(pid_t pid) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[256];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(got));
    close(fd);
    return text;
}

constexpr const char* kLiveService =
    "a qvx_service runs on this machine; the relay tests need its fixed names: stop it first";

// Removes the fixed names a test's own service left behind; false, touching
// nothing, while a running service holds them.
bool RemoveFixedNames() {
    if (ServerMessageQueues::Available()) return false;
    mq_unlink(ServerMessageQueues::GetPidFile().c_str());
    unlink(ServerMessageQueues::GetPidLock().c_str());
    shm_unlink(vantor::qvx::kUniqueTaskIdShmName);
    return true;
}

TEST(ServiceProgram, VersionOptionPrintsTheVersionLine) {
    for (const char* option : {"-V", "--version"}) {
        int out = -1;
        pid_t pid = Launch(option, &out);
        ASSERT_GT(pid, 0);
        std::string text = ReadAll(out);
        // The libraries announce their log levels while they load; the
        // program's own output is the one version line after them.
        size_t own = text.rfind("\nQVX SERVICE version: ");
        own = own == std::string::npos ? 0 : own + 1;
        EXPECT_EQ(text.substr(own), "QVX SERVICE version: 3.13.6\n") << option;
        for (size_t line = 0; line < own; line = text.find('\n', line) + 1) {
            EXPECT_EQ(text[line], '[') << text;
        }
        EXPECT_EQ(WaitExit(pid), 0) << option;
    }
}

class RunningService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
        // Any other argument runs the service.
        service_ = Launch("--help");
        ASSERT_GT(service_, 0);
        ASSERT_TRUE(WaitUntil([] { return ServerMessageQueues::Available(); }));
    }
    void TearDown() override {
        kill(service_, SIGKILL);
        waitpid(service_, nullptr, 0);
        RemoveFixedNames();
    }

    pid_t service_ = -1;
};

TEST_F(RunningService, SecondInstanceRefusesToStartAndExitsNonZero) {
    pid_t second = Launch(nullptr);
    ASSERT_GT(second, 0);
    int status = WaitExit(second);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    // The first one still holds the lock, and its lock file is still there.
    EXPECT_TRUE(ServerMessageQueues::Available());
    EXPECT_EQ(access(ServerMessageQueues::GetPidLock().c_str(), F_OK), 0);
    // Nor did the second take away the first's task-id counter.
    int counter = shm_open(vantor::qvx::kUniqueTaskIdShmName, O_RDONLY, 0);
    EXPECT_GE(counter, 0);
    if (counter >= 0) close(counter);
}

TEST_F(RunningService, AnswersBadRequestsWithDirectErrorReplies) {
    ClientMessageQueues client;
    const int32_t pid = getpid();
    ASSERT_EQ(client.Create(pid), 0);
    ASSERT_EQ(client.Connect(), 0);
    struct Case {
        int32_t type_id;
        int32_t code;  // 1: no reply
    };
    const Case cases[] = {{34, KX_QVX_ERR_INIT_FAILED}, {1, 1}, {0, KX_QVX_ERR_TASK_FAILED},
                          {12345, KX_QVX_ERR_TASK_LIMIT}};
    for (const Case& c : cases) {
        uint8_t request[88] = {};
        const uint64_t pointer = 0xabcdef0123456789ULL;
        std::memcpy(request, &c.type_id, 4);
        std::memcpy(request + 4, &pid, 4);
        std::memcpy(request + 8, &pointer, 8);
        ASSERT_EQ(client.Send(request, sizeof(request), 0), 0);
        if (c.code == 1) continue;
        uint8_t reply[256];
        int32_t len = sizeof(reply);
        ASSERT_EQ(client.TimedRecv(reply, len, 10000), 0) << c.type_id;
        ASSERT_EQ(len, 72);
        uint8_t expected[72] = {};
        std::memcpy(expected, &c.code, 4);
        std::memcpy(expected + 4, &pid, 4);
        std::memcpy(expected + 8, &pointer, 8);
        // Only the service's time stamp is not known in advance.
        std::memcpy(expected + 16, reply + 16, 8);
        EXPECT_EQ(std::memcmp(reply, expected, sizeof(expected)), 0) << c.type_id;
    }
}

}  // namespace
