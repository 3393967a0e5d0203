// A process forked from one with the command channel on: the child ends
// with exit like any other process, whatever it did with the channel, and
// leaves the parent's channel serving; a program the process execs inherits
// none of the channel's descriptors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cmd_control.h"
#include "exit_probe.h"
#include "inherited_descriptors.h"
#include "net_fork_support.h"
#include "net_test_support.h"
#include "sink/raw_socket/connection/udp_connection/udp_client.h"
#include "test_names.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

using vantor::vnlog::RawData;
using vantor::vnlog::UdpClientMulticastUnix;
using vantor::vnlog::VantorLog;
using log_test::Checks;
using log_test::RunInChildProcess;
using net_fork_test::HasMulticastInterface;
using net_fork_test::kChildMayStartThreads;
using net_fork_test::kNoInterface;

namespace {

constexpr const char* kModule = "cmdfork";

// Asks the channels of all processes for kModule's level, as a tool on this
// machine would, until one answers with level; false when none does.
bool SomeChannelAnswers(const std::string& level) {
    net_test::UdpPeer tool;
    const std::string request = nlohmann::json{{"type", "GetLogLevel"},
                                               {"reply_port", tool.port()},
                                               {"pid", -1},
                                               {"module_name", kModule}}
                                    .dump();
    // The channel is on this program's own port.
    UdpClientMulticastUnix client(vantor::vnlog::CmdControl::kGroupAddress, kx_test::OwnPort(),
                                  vantor::vnlog::kUdpClientMulticast);
    if (!tool.bound() || !client.Init()) return false;
    auto data = std::make_shared<RawData>(static_cast<int>(request.size()) + 1);
    std::copy(request.begin(), request.end(), data->data);
    data->SetLength(static_cast<int>(request.size()));
    const std::string wanted = R"("level":")" + level + R"(")";
    for (int attempt = 0; attempt < 40; ++attempt) {
        client.Send(data);
        std::string reply;
        while (tool.Receive(reply, 250))
            if (reply.find(wanted) != std::string::npos) return true;
    }
    return false;
}

// The log of the process goes to a file; its channel is on and answers.
void LogToFileWithTheChannelOn(const std::string& path, Checks& checks) {
    VantorLog* log = VantorLog::Instance();
    log->ToggleSinkEnable("console", false);
    checks.Expect(log->SetFileSinkConfig(path, 64, 2, nullptr, true), "file sink");
    log->SetLogLevel(kModule, vantor::vnlog::log_info);
    checks.Expect(log->EnableCmdControl(true), "command channel on");
    checks.Expect(SomeChannelAnswers("info"), "the channel answers");
}

}  // namespace

// Each child logs, perhaps switches the channel off, on, or off and on again,
// and ends with exit, which takes the log library down as at any process
// end; the parent's channel still answers after it.
TEST(CmdChannelFork, ChildEndsWithExitWhateverItDid) {
    if (!HasMulticastInterface()) GTEST_SKIP() << kNoInterface;
    struct Case {
        const char* what;
        bool switches_off;
        bool switches_on;  // and is asked through its own channel
    };
    const Case cases[] = {
        {"logs, then exits", false, false},
        {"switches the channel off, then exits", true, false},
        {"switches the channel off and on again, answers through it, then exits", true, true},
        {"switches on the channel it inherited, answers through it, then exits", false, true},
    };
    const std::string said = RunInChildProcess(
        [&] {
            log_test::TempDir dir;
            Checks checks;
            LogToFileWithTheChannelOn(dir.File("fork.log"), checks);
            if (!checks.failures.empty()) return checks.failures;
            VantorLog* log = VantorLog::Instance();
            for (const Case& c : cases) {
                if (!kChildMayStartThreads && c.switches_on) continue;
                kx_test::ChildProcess child;
                checks.Expect(child.Fork([&] {
                    for (int i = 0; i < 100; ++i) VNLOG_FMT(kModule, log_info, "child {}", i);
                    if (c.switches_off && !log->EnableCmdControl(false)) return 3;
                    if (c.switches_on) {
                        // The parent's channel answers "info".
                        log->SetLogLevel(kModule, vantor::vnlog::log_err);
                        if (!log->EnableCmdControl(true)) return 4;
                        if (!SomeChannelAnswers("error")) return 5;
                    }
                    net_fork_test::leaks_unchecked.store(true);
                std::exit(0);
                }),
                              "fork");
                checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                std::string("exit status of a child that ") + c.what);
                checks.Expect(SomeChannelAnswers("info"),
                              std::string("the parent's channel answers after a child that ") +
                                  c.what);
            }
            return checks.failures;
        },
        std::chrono::seconds(100));
    EXPECT_EQ(said, "");
}

// A program the application execs gets neither the channel's socket nor its
// epoll set.
TEST(CmdChannelFork, ExecInheritsNoDescriptorOfTheChannel) {
    if (!HasMulticastInterface()) GTEST_SKIP() << kNoInterface;
    const std::string said = RunInChildProcess([] {
        log_test::TempDir dir;
        Checks checks;
        const std::vector<kx_test::InheritedDescriptor> before = kx_test::InheritableDescriptors();
        LogToFileWithTheChannelOn(dir.File("exec.log"), checks);
        // What the library opened: a descriptor the test process had
        // before (CTest's log among them) is not judged.
        for (const kx_test::InheritedDescriptor& held :
             kx_test::OpenedSince(before, kx_test::InheritableDescriptors()))
            checks.failures += "passed on at exec: " + held.Described() + "\n";
        return checks.failures;
    });
    EXPECT_EQ(said, "");
}

// The command channel's stop at the release is a wait of the exit: should it
// never end, the process ends at its bound with the exit's code, saying so.
TEST(CmdChannelFork, StopThatNeverEndsEndsTheExitAtItsBound) {
    if (!HasMulticastInterface()) GTEST_SKIP() << kNoInterface;
    log_test::TempDir dir;
    EXPECT_EQ(log_test::BoundEndsTheProcess(vantor::vnlog::ExitWaitId::kCommandChannelStop, 3,
                                            [&] {
                                                Checks checks;
                                                LogToFileWithTheChannelOn(dir.File("exit.log"),
                                                                          checks);
                                                std::exit(3);
                                            }),
              "");
}
