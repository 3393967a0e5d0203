// The command channel switched on through the log core, on its own port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "net_test_support.h"
#include "sink/raw_socket/connection/udp_connection/udp_client.h"
#include "test_support.h"
#include "vantor_log.h"

using namespace vantor::vnlog;

namespace {

// Asks the channel on its usual port for the level of module chanmod.
std::string AskChanmod() {
    net_test::UdpPeer tool;
    std::string request = nlohmann::json{
        {"type", "GetLogLevel"},
        {"reply_port", tool.port()},
        {"pid", static_cast<int>(::getpid())},
        {"module_name",
         "chanmod"}}.dump();
    UdpClientMulticastUnix client("224.0.0.88", 8888, kUdpClientMulticast);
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
