// The UDP command channel: its two requests, and levels read and set over
// loopback by a tool on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "cmd_control.h"
#include "cmd_handler.h"
#include "log_context.h"
#include "net_test_support.h"
#include "sink/raw_socket/connection/udp_connection/udp_client.h"
#include "test_names.h"
#include "test_support.h"
#include "vantor_log.h"

using namespace vantor::vnlog;
using nlohmann::json;

namespace {

int Pid() {
    return static_cast<int>(::getpid());
}

// SetLevelRequests shows that a set request for a module that does not exist is refused, so each
// test starts by giving cmdmod a level here. That also resets whatever an earlier test in this
// process left on it.
VantorLog* Log() {
    VantorLog* log = VantorLog::Instance();
    log->SetLogLevel("cmdmod", log_warn);
    return log;
}

// Sends a request to the channel's group as a tool on this machine would.
void SendRequest(uint16_t port, const std::string& text) {
    UdpClientMulticastUnix client("224.0.0.88", port, kUdpClientMulticast);
    // A fatal assertion in a helper returns from the helper alone. The calling test runs on and
    // then notices the missing reply.
    ASSERT_TRUE(client.Init());
    // The buffer has one byte more than the text, and SetLength gives the length without it, so
    // the spare byte is not part of the datagram. The check on Send's result holds it to that.
    auto data = std::make_shared<RawData>(static_cast<int>(text.size()) + 1);
    std::copy(text.begin(), text.end(), data->data);
    data->SetLength(static_cast<int>(text.size()));
    ASSERT_EQ(client.Send(data), static_cast<int>(text.size()));
}

}  // namespace

// The cases run in order against one shared logger state, so the levels checked after the loop are
// the sum of all the requests. Add a case with care: a successful one changes what those last
// checks must expect.
TEST(CmdHandler, SetLevelRequests) {
    VantorLog* log = Log();
    struct Case {
        json request;
        bool handled;
        std::string reply;
    };
    // Three outcomes are told apart: handled with a reply, handled with an empty reply because the
    // pid is another process's, and not handled because a field is missing, of the wrong type or
    // out of range. A pid of -1 does not match here, though HandlerGetLevelCmd answers to it. The
    // wrapping cases carry usable low 32 bits: (1LL << 32) + 4 would become level 4, and (1ULL <<
    // 63) + Pid() would become this pid.
    const Case cases[] = {
        {{{"module_name", "cmdmod"}, {"log_level", 1}, {"pid", Pid()}},
         true,
         "SetLogLevel module_name cmdmod log_level 1 success"},
        {{{"module_name", "cmdmod"}, {"log_level", 4}, {"pid", Pid() + 1}}, true, ""},
        {{{"module_name", "cmdmod"}, {"log_level", 4}, {"pid", -1}}, true, ""},
        {{{"module_name", "global"}, {"log_level", 2}, {"pid", Pid()}},
         true,
         "SetLogLevel set global_level 2 success"},
        // Levels outside the seven and modules that do not exist are refused.
        {{{"module_name", "cmdmod"}, {"log_level", 9}, {"pid", Pid()}},
         true,
         "SetLogLevel module_name cmdmod log_level 9 failed"},
        {{{"module_name", "global"}, {"log_level", -3}, {"pid", Pid()}},
         true,
         "SetLogLevel set global_level -3 failed"},
        {{{"module_name", "ghost"}, {"log_level", 1}, {"pid", Pid()}},
         true,
         "SetLogLevel module_name ghost log_level 1 failed"},
        {{{"log_level", 1}, {"pid", Pid()}}, false, ""},
        {{{"module_name", "cmdmod"}, {"pid", Pid()}}, false, ""},
        {{{"module_name", "cmdmod"}, {"log_level", 1}}, false, ""},
        {{{"module_name", "cmdmod"}, {"log_level", "debug"}, {"pid", Pid()}}, false, ""},
        // A float is cut towards zero; a number int32 cannot hold is refused,
        // an integer that would wrap onto this process's pid or a level too.
        {{{"module_name", "cmdmod"}, {"log_level", 1.9}, {"pid", Pid()}},
         true,
         "SetLogLevel module_name cmdmod log_level 1 success"},
        {{{"module_name", "cmdmod"}, {"log_level", 1e10}, {"pid", Pid()}}, false, ""},
        {{{"module_name", "cmdmod"}, {"log_level", -1e300}, {"pid", Pid()}}, false, ""},
        {{{"module_name", "cmdmod"}, {"log_level", (1LL << 32) + 4}, {"pid", Pid()}}, false, ""},
        {{{"module_name", "cmdmod"}, {"log_level", 4}, {"pid", (1ULL << 63) + Pid()}}, false, ""},
        {{{"module_name", "global"}, {"log_level", 4}, {"pid", (1LL << 32) + Pid()}}, false, ""},
    };
    for (const auto& c : cases) {
        // For a handled request the old text must be replaced, even when the reply is empty, so a
        // handler that left result alone would fail on "untouched". For a refused one result
        // starts empty, and the comparison shows that nothing was written to it.
        std::string result = "untouched";
        if (!c.handled) result.clear();
        EXPECT_EQ(HandlerSetLevelCmd(c.request, Pid(), result), c.handled) << c.request.dump();
        EXPECT_EQ(result, c.reply) << c.request.dump();
    }
    // The accepted requests for cmdmod carry 1 and 1.9, which both give level 1, debug. The
    // refused or ignored ones mostly carry 4, so a request that slipped through last would show up
    // here as error.
    EXPECT_EQ(log->GetLogLevel("cmdmod"), log_debug);
    EXPECT_EQ(VantorLog::GetGlobalLevel(), log_info);
    // With false as its second argument GetLogger reports a missing logger as null, which shows
    // that the refused request for ghost did not create one.
    EXPECT_EQ(log->GetContext()->GetLogger("ghost", false), nullptr);
    // The global level belongs to the process and outlives this test. GetLevelReplies expects the
    // global entry to read "never", so the level 2 set above has to be undone.
    VantorLog::SetGlobalLevel(log_never);
}

TEST(CmdHandler, SetLevelReportsGoToTheStandardStreams) {
    // A missing field is reported on stderr, while a field of the wrong type is reported on stdout
    // as a failed read. The calls below take both ways through each handler, except for a
    // module_name of the wrong type in a get request.
    Log();
    log_test::TempDir dir;
    std::string err_text;
    std::string out_text;
    {
        log_test::CapturedFd err(2, dir.File("err"));
        log_test::CapturedFd out(1, dir.File("out"));
        std::string result;
        HandlerSetLevelCmd(json{{"log_level", 1}, {"pid", Pid()}}, Pid(), result);
        HandlerSetLevelCmd(json{{"module_name", 3}, {"log_level", 1}, {"pid", Pid()}}, Pid(),
                           result);
        HandlerGetLevelCmd(json{{"module_name", "all"}}, Pid(), "app", result);
        HandlerGetLevelCmd(json{{"pid", "x"}, {"module_name", "all"}}, Pid(), "app", result);
        HandlerGetLevelCmd(json{{"pid", Pid()}}, Pid(), "app", result);
        // The text is copied out here because the capture objects end with this block, while the
        // expectations come after it.
        err_text = err.Text();
        out_text = out.Text();
    }
    EXPECT_NE(err_text.find("HandlerSetLevelCmd cmd_json can't find module_name\n"),
              std::string::npos);
    EXPECT_NE(out_text.find("HandlerSetLevelCmd failed. "), std::string::npos);
    EXPECT_NE(err_text.find("HandlerGetLevelCmd cmd_json not contains pid.\n"), std::string::npos);
    EXPECT_NE(out_text.find("HandlerGetLevelCmd get pid from json failed. "), std::string::npos);
    EXPECT_NE(err_text.find("HandlerGetLevelCmd cmd_json not contains module_name.\n"),
              std::string::npos);
}

TEST(CmdHandler, GetLevelReplies) {
    VantorLog* log = Log();
    // Error differs from the warn that Log() sets, so the reply has to show the current level.
    log->SetLogLevel("cmdmod", log_err);
    std::string result;
    // A pid of -1 addresses whichever process hears the request, and the reply carries the real
    // pid so that the asker can tell who answered.
    ASSERT_TRUE(
        HandlerGetLevelCmd(json{{"pid", -1}, {"module_name", "cmdmod"}}, Pid(), "tool", result));
    EXPECT_EQ(result, R"({"app_name":"tool","pid":)" + std::to_string(Pid()) +
                          R"(,"modules":[{"module":"cmdmod","level":"error"}]})");
    // Asking about an unknown module is no error: it reads as "never", and the lookup below checks
    // that asking did not register it.
    ASSERT_TRUE(
        HandlerGetLevelCmd(json{{"pid", Pid()}, {"module_name", "nosuch"}}, Pid(), "t", result));
    EXPECT_NE(result.find(R"({"module":"nosuch","level":"never"})"), std::string::npos);
    EXPECT_EQ(log->GetContext()->GetLogger("nosuch", false), nullptr);
    // Cut to 32 bits, (1LL << 32) - 1 would become -1, the pid any process answers to, and -(1LL
    // << 32) + Pid() would become this process's own. Both must be refused before any such
    // narrowing.
    for (const json& pid : {json(1e10), json((1LL << 32) - 1), json(-(1LL << 32) + Pid())}) {
        result = "untouched";
        EXPECT_FALSE(HandlerGetLevelCmd(json{{"pid", pid}, {"module_name", "all"}}, Pid(), "t",
                                        result))
            << pid;
        EXPECT_EQ(result, "untouched") << pid;
    }
    // Another process's pid is a valid request that is not for us: the handler returns true and
    // empties result, unlike the refusals above, which leave it untouched.
    ASSERT_TRUE(
        HandlerGetLevelCmd(json{{"pid", Pid() + 1}, {"module_name", "all"}}, Pid(), "t", result));
    EXPECT_EQ(result, "");

    ASSERT_TRUE(
        HandlerGetLevelCmd(json{{"pid", Pid()}, {"module_name", "all"}}, Pid(), "t", result));
    json reply = json::parse(result);
    auto modules = log->GetModuleList();
    // "all" lists the modules in GetModuleList's order and adds one last entry for the global
    // level, hence the size plus one. The list is taken from the logger because other tests in
    // this process may have registered modules of their own.
    ASSERT_EQ(reply["modules"].size(), modules.size() + 1);
    for (size_t i = 0; i < modules.size(); ++i)
        EXPECT_EQ(reply["modules"][i]["module"], modules[i]);
    EXPECT_EQ(reply["modules"].back()["module"], "global");
    EXPECT_EQ(reply["modules"].back()["level"], "never");
    // The names cover levels 0 to 6; the numbers just outside either end give an empty name.
    EXPECT_EQ(LevelName(7), "");
    EXPECT_EQ(LevelName(-1), "");
    EXPECT_EQ(LevelName(4), "error");
}

// A level read and set by a tool on loopback, through the channel's group.
TEST(CmdControlChannel, ReadsAndSetsLevelsOverUdp) {
    VantorLog* log = Log();
    log->SetLogLevel("cmdmod", log_warn);
    // Ports of this program's own: a channel of another run never meets them.
    const uint16_t kPort = kx_test::OwnPort(1);
    ASSERT_NE(kPort, 0);
    CmdControl control(Pid(), "cmdapp", kPort);
    ASSERT_TRUE(control.Start());
    net_test::UdpPeer tool;
    std::string reply;

    // The answer goes to reply_port, not back to the sending socket. SendRequest makes a new
    // client for each call, so the tool's own socket has to be named in the request.
    std::string get = json{
        {"type", "GetLogLevel"},
        {"reply_port", tool.port()},
        {"pid", Pid()},
        {"module_name",
         "cmdmod"}}.dump();
    // The group membership may take a moment to hold: ask until answered.
    bool answered = false;
    // Twenty tries of 250 ms bound the wait at about five seconds.
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        SendRequest(kPort, get);
        answered = tool.Receive(reply, 250);
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(reply, R"({"app_name":"cmdapp","pid":)" + std::to_string(Pid()) +
                         R"(,"modules":[{"module":"cmdmod","level":"warn"}]})");

    // Not JSON: dropped, and the channel goes on.
    SendRequest(kPort, "plain text");
    // Level 0 is trace and the module stands at warn, so the change shows both in the logger and
    // in the second get. This reply also proves that the text before it did not end the channel.
    SendRequest(kPort, json{{"type", "SetLogLevel"},
                            {"reply_port", tool.port()},
                            {"pid", Pid()},
                            {"module_name", "cmdmod"},
                            {"log_level", 0}}
                           .dump());
    ASSERT_TRUE(tool.Receive(reply));
    EXPECT_EQ(reply, "SetLogLevel module_name cmdmod log_level 0 success");
    EXPECT_EQ(log->GetLogLevel("cmdmod"), log_trace);
    SendRequest(kPort, get);
    ASSERT_TRUE(tool.Receive(reply));
    EXPECT_NE(reply.find(R"("level":"trace")"), std::string::npos);

    EXPECT_TRUE(control.Stop());
    // Stopping a channel that is already stopped also reports success.
    EXPECT_TRUE(control.Stop());
}

// The channel is not started: OnDataRecv is called directly, which lets the test choose each
// datagram's source. Replies still travel over a real socket to the tool.
TEST(CmdControlChannel, RequestsFromOtherHostsAndMalformedOnesAreIgnored) {
    VantorLog* log = Log();
    log->SetLogLevel("cmdmod", log_warn);
    ASSERT_NE(kx_test::OwnPort(2), 0);
    CmdControl control(Pid(), "cmdapp", kx_test::OwnPort(2));
    net_test::UdpPeer tool;
    auto datagram = [&](const std::string& text, const std::string& source) {
        auto data = std::make_shared<RawData>(static_cast<int>(text.size()) + 1);
        std::copy(text.begin(), text.end(), data->data);
        data->SetLength(static_cast<int>(text.size()));
        data->source_ip = source;
        return data;
    };
    std::string set = json{
        {"type", "SetLogLevel"},
        {"reply_port", tool.port()},
        {"pid", Pid()},
        {"module_name", "cmdmod"},
        {"log_level", 0}}.dump();
    log_test::TempDir dir;
    std::string out_text;
    std::string err_text;
    {
        log_test::CapturedFd err(2, dir.File("err"));
        log_test::CapturedFd out(1, dir.File("out"));
        // This is a well-formed request, and the same text is accepted at the end of the test, so
        // its source alone is the reason for the drop.
        control.OnDataRecv(datagram(set, "203.0.113.5"));
        control.OnDataRecv(datagram(R"({"type":"SetLogLevel","pid":1})", "127.0.0.1"));
        control.OnDataRecv(datagram(R"([1,2])", "127.0.0.1"));
        control.OnDataRecv(datagram(R"({"type":"Reboot","reply_port":1})", "127.0.0.1"));
        // A reply port int32 cannot hold: dropped, not wrapped onto the tool's port.
        for (const json& port : {json(1e10), json((1LL << 32) + tool.port())}) {
            // (1LL << 32) + tool.port() cut to 32 bits is the tool's own port, so a wrapped value
            // would bring a reply that the silent wait below would catch.
            json request = json::parse(set);
            request["reply_port"] = port;
            control.OnDataRecv(datagram(request.dump(), "127.0.0.1"));
        }
        out_text = out.Text();
        err_text = err.Text();
    }
    std::string reply;
    // The unchanged level matters as much as the silence, since a request might be carried out
    // without its reply reaching the tool.
    EXPECT_FALSE(tool.Receive(reply, 50));
    EXPECT_EQ(log->GetLogLevel("cmdmod"), log_warn);
    EXPECT_NE(err_text.find("CmdControl::OnDataRecv drop request from 203.0.113.5"),
              std::string::npos);
    // The expected text has pid before type, although the request was written the other way round,
    // because nlohmann::json keeps object keys sorted when it dumps them.
    EXPECT_NE(out_text.find("CmdControl::OnDataRecv recv_json can not find reply_port. recv_json "
                            R"({"pid":1,"type":"SetLogLevel"})"),
              std::string::npos);
    EXPECT_NE(out_text.find("CmdControl::OnDataRecv recv_json can not find type. recv_json [1,2]"),
              std::string::npos);
    EXPECT_EQ(out_text.find("Reboot"), std::string::npos);

    // The counter-check: the same request from loopback is carried out and answered, so the
    // silence above was not due to a bad request or a deaf tool.
    control.OnDataRecv(datagram(set, "127.0.0.1"));
    ASSERT_TRUE(tool.Receive(reply));
    EXPECT_EQ(reply, "SetLogLevel module_name cmdmod log_level 0 success");
}
