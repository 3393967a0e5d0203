// The command channel switched on through the log core: on the test
// program's own port, and on the system's port where none is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd_control.h"
#include "machine_lock.h"
#include "net_test_support.h"
#include "sink/raw_socket/connection/udp_connection/udp_client.h"
#include "test_names.h"
#include "test_support.h"
#include "vantor_log.h"

using namespace vantor::vnlog;

namespace {

// Asks the channel on port (this program's own by default) for the level
// of module chanmod.
std::string AskChanmod(uint16_t port = kx_test::OwnPort()) {
    net_test::UdpPeer tool;
    std::string request = nlohmann::json{
        {"type", "GetLogLevel"},
        {"reply_port", tool.port()},
        {"pid", static_cast<int>(::getpid())},
        {"module_name",
         "chanmod"}}.dump();
    UdpClientMulticastUnix client(CmdControl::kGroupAddress, port, kUdpClientMulticast);
    if (!client.Init()) return {};
    auto data = std::make_shared<RawData>(static_cast<int>(request.size()) + 1);
    std::copy(request.begin(), request.end(), data->data);
    data->SetLength(static_cast<int>(request.size()));
    std::string reply;
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        client.Send(data);
        answered = tool.Receive(reply, 250);
    }
    return answered ? reply : std::string();
}

}  // namespace

TEST(CmdChannel, EnabledThroughTheCoreAnswersOnItsPort) {
    ASSERT_NE(kx_test::OwnPort(), 0) << "this program has no port of its own";
    ASSERT_EQ(CmdControl::GroupPort(), kx_test::OwnPort());
    VantorLog* log = VantorLog::Instance();
    log->SetLogLevel("chanmod", log_info);
    EXPECT_TRUE(log->EnableCmdControl(true));
    EXPECT_TRUE(log->EnableCmdControl(true));  // already on: nothing changes
    EXPECT_NE(AskChanmod().find(R"("modules":[{"module":"chanmod","level":"info"}])"),
              std::string::npos);
    EXPECT_TRUE(log->EnableCmdControl(false));
    EXPECT_TRUE(log->EnableCmdControl(false));
}

TEST(CmdChannel, SwitchedOnByTheConfigurationFile) {
    VantorLog* log = VantorLog::Instance();
    log->SetLogLevel("chanmod", log_err);
    log_test::TempDir dir;
    std::ofstream(dir.File("on.json")) << R"({"cmd_control": 1})";
    ASSERT_TRUE(log->SetConfigFromFile(dir.File("on.json")));
    EXPECT_NE(AskChanmod().find(R"("level":"error")"), std::string::npos);
    std::ofstream(dir.File("off.json")) << R"({"cmd_control": 0})";
    ASSERT_TRUE(log->SetConfigFromFile(dir.File("off.json")));
    EXPECT_TRUE(log->EnableCmdControl(false));
}

// The port a channel takes when a program gives none: the system's, unless
// a test build is told a port of its own; a value that is no port counts
// as unset.
TEST(CmdChannel, APortOfItsOwnOnlyWhereATestGivesOne) {
    struct Case {
        const char* value;  // null: unset
        uint16_t port;
    };
    const Case cases[] = {
        {nullptr, 8888}, {"", 8888},        {"28004", 28004}, {"0", 0},
        {"65535", 65535}, {"65536", 8888}, {"-1", 8888},     {"28004x", 8888},
    };
    for (const Case& c : cases) {
        const kx_test::ScopedVariable set(CmdControl::kTestPortVariable, c.value);
        EXPECT_EQ(CmdControl::GroupPort(), c.port) << (c.value != nullptr ? c.value : "unset");
    }
}

// A program told no port of its own (a user's, in any build) listens on the
// system's, which another run's test may take at the same moment: the
// machine's lock is held while it does.
TEST(CmdChannel, WithoutAPortOfItsOwnTheChannelAnswersOnTheSystemsPort) {
    kx_test::MachineLock port_lock("vnlog_cmd_port_8888");
    ASSERT_TRUE(port_lock.Take());
    VantorLog* log = VantorLog::Instance();
    log->SetLogLevel("chanmod", log_warn);
    {
        const kx_test::ScopedVariable set(CmdControl::kTestPortVariable, nullptr);
        EXPECT_TRUE(log->EnableCmdControl(true));
    }
    EXPECT_NE(AskChanmod(CmdControl::kGroupPort).find(R"("level":"warn")"), std::string::npos);
    EXPECT_EQ(AskChanmod(kx_test::OwnPort()), "") << "the channel listens on the system's port only";
    EXPECT_TRUE(log->EnableCmdControl(false));
}
