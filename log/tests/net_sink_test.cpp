// The net sink and its log sender: which heartbeats make a receiver, and
// records reaching a test receiver that announces itself by heartbeat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "log_context.h"
#include "module_id.h"
#include "net_fork_support.h"
#include "net_test_support.h"
#include "sink/net_sink.h"
#include "sink/raw_socket/com_raw_socket.h"
#include "sink/raw_socket/connection/io_watcher/io_watcher.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/net_utils.h"
#include "sink_factory.h"
#include "sink_test_support.h"
#include "test_build_ports.h"
#include "test_names.h"

using namespace vantor::vnlog;

namespace {

constexpr uint64_t kAny = ~uint64_t{0};

std::string Heartbeat(const std::string& id, const std::string& ip, uint16_t port,
                      const std::string& target, uint64_t module_id = kAny, bool offline = false) {
    HeartbeatMessage message;
    std::memcpy(message.receiver_id, id.data(), std::min(id.size(), sizeof(message.receiver_id)));
    std::memcpy(message.ip, ip.data(), std::min(ip.size(), sizeof(message.ip)));
    std::memcpy(message.target, target.data(), std::min(target.size(), sizeof(message.target)));
    message.port = port;
    message.module_id = module_id;
    message.offline = offline;
    return message.SerilializeTo();
}

void Feed(LogSender& sender, std::string bytes, const std::string& source) {
    sender.ProcessIncommingMessage(bytes.data(), static_cast<int>(bytes.size()), source);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string Pid() {
    return std::to_string(::getpid());
}

}  // namespace

TEST(NetLogSender, WhichHeartbeatsMakeReceivers) {
    std::vector<std::string> addresses = GetIp();
    if (addresses.empty()) GTEST_SKIP() << "no multicast-capable interface";
    const std::string local = addresses.front();
    LogContext::Instance()->GetLogger("net_known_module", true);
    uint64_t known = ModuleId("net_known_module");

    struct Case {
        const char* what;
        std::string target;
        std::string source;
        uint64_t module_id;
        bool accepted;
    };
    const Case cases[] = {
        {"this process at a local address", local + ":" + Pid(), local, kAny, true},
        {"any process at a local address", local + ":0", local, kAny, true},
        {"the wildcard address", "0.0.0.0:" + Pid(), local, kAny, true},
        {"another process", local + ":1", local, kAny, false},
        {"loopback from this host", "127.0.0.1:" + Pid(), local, kAny, true},
        {"loopback from elsewhere", "127.0.0.1:" + Pid(), "203.0.113.9", kAny, false},
        {"a known module", local + ":0", local, known, true},
        {"an unknown module", local + ":0", local, 12345, false},
        {"no source address", local + ":0", "", kAny, false},
    };
    LogSender sender(kx_test::NetTestPort(27201));
    ASSERT_TRUE(sender.Init());
    int index = 0;
    for (const auto& c : cases) {
        std::string id = "receiver-" + std::to_string(index++);
        Feed(sender, Heartbeat(id, "203.0.113.200", 5000, c.target, c.module_id), c.source);
        auto receivers = sender.GetReceivers();
        EXPECT_EQ(receivers.count(id), c.accepted ? 1u : 0u) << c.what;
        // Records go where the heartbeat came from, not where it points.
        if (c.accepted) {
            EXPECT_EQ(receivers[id].ip, c.source) << c.what;
        }
    }
    sender.DeInit();
}

TEST(NetLogSender, RefreshOfflineAndTheCap) {
    std::vector<std::string> addresses = GetIp();
    if (addresses.empty()) GTEST_SKIP() << "no multicast-capable interface";
    const std::string local = addresses.front();
    LogSender sender(kx_test::NetTestPort(27202));
    ASSERT_TRUE(sender.Init());
    std::string target = local + ":" + Pid();
    Feed(sender, Heartbeat("r", local, 5000, target), local);
    Feed(sender, Heartbeat("r", local, 6000, target), local);  // only extends its time
    EXPECT_EQ(sender.GetReceivers()["r"].port, 5000);
    Feed(sender, Heartbeat("r", local, 5000, target, kAny, true), local);
    EXPECT_TRUE(sender.GetReceivers().empty());
    Feed(sender, Heartbeat("nobody", local, 5000, target, kAny, true), local);

    std::string not_a_heartbeat = "\x01\x01\x01";
    Feed(sender, not_a_heartbeat, local);
    EXPECT_TRUE(sender.GetReceivers().empty());

    // From several sources: one alone may hold only a share of the table.
    for (size_t i = 0; i < LogSender::kMaxReceivers + 5; ++i)
        Feed(sender, Heartbeat("many-" + std::to_string(i), local, 5000, target),
             "198.51.100." + std::to_string(i / LogSender::kMaxReceiversPerSource));
    EXPECT_EQ(sender.GetReceivers().size(), LogSender::kMaxReceivers);
    sender.RefreshReceiver();  // none has expired yet
    EXPECT_EQ(sender.GetReceivers().size(), LogSender::kMaxReceivers);
    sender.DeInit();
    // The table outlives a disable.
    EXPECT_EQ(sender.GetReceivers().size(), LogSender::kMaxReceivers);
}

// A child that switches the sink on again has subscribers of its own only:
// a heartbeat that names its parent is the parent's, whether the parent's
// sink was on at the fork (its lock held across it, as the library's fork
// handler holds it) or had been switched off.
TEST(NetLogSender, ChildSwitchedOnAgainTakesNoneOfItsParentsSubscribers) {
    std::vector<std::string> addresses = GetIp();
    if (addresses.empty()) GTEST_SKIP() << "no multicast-capable interface";
    const std::string local = addresses.front();
    for (bool on_at_fork : {true, false}) {
        // Its child starts the sender's threads after a fork of a threaded
        // process, which neither sanitizer's runtime follows (the address
        // sanitizer's allocator has no fork handling: a parent's thread may
        // hold its lock).
        if (on_at_fork && (!net_fork_test::kChildMayStartThreads || kAddressSanitizer)) continue;
        SCOPED_TRACE(on_at_fork ? "on at the fork" : "switched off before it");
        LogSender sender(kx_test::NetTestPort(27209));
        ASSERT_TRUE(sender.Init());
        if (!on_at_fork) sender.DeInit();
        const std::string parent = Pid();
        sender.LockForFork();
        pid_t child = kx_test::ForkChild([&] {
            sender.UnlockAfterFork();
            if (!sender.Init()) return 2;
            Feed(sender, Heartbeat("parent's", local, 5000, local + ":" + parent), local);
            Feed(sender, Heartbeat("child's", local, 5000, local + ":" + Pid()), local);
            auto receivers = sender.GetReceivers();
            int result =
                receivers.count("parent's") == 0 && receivers.count("child's") == 1 ? 0 : 1;
            sender.DeInit();
            return result;
        });
        sender.UnlockAfterFork();
        EXPECT_EQ(kx_test::WaitChildExit(child), 0);
        // The parent still answers its own.
        ASSERT_TRUE(sender.Init());
        Feed(sender, Heartbeat("parent's", local, 5000, local + ":" + parent), local);
        EXPECT_EQ(sender.GetReceivers().count("parent's"), 1u);
        sender.DeInit();
    }
}

// A stopped watcher (the readiness loop of the UDP sink's endpoint) has
// ended its thread when its stop returns, so that a fork right after a
// switch-off is a fork of the process as it was before the sink: the
// thread's own thread-local objects are gone by then.
TEST(NetIOWatcher, ItsStopReturnsOnceItsThreadHasEnded) {
    static std::atomic<bool> ended{false};
    struct EndMark {
        ~EndMark() { ended.store(true); }
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ended.store(false);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::atomic<bool> called{false};
        {
            IOWatcherUnix watcher;
            ASSERT_TRUE(watcher.Init());
            IOData data{};
            data.fd = fds[0];
            data.event.events = EPOLLIN;
            data.event.data.fd = fds[0];
            ASSERT_TRUE(watcher.AddIoData(data, [&](const IOEvent&) {
                thread_local EndMark mark;
                (void)mark;
                char byte = 0;
                (void)!::read(fds[0], &byte, 1);
                called.store(true);
            }));
            watcher.Start();
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!called.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ASSERT_TRUE(called.load()) << "the watcher never called back";
            watcher.Stop();
            EXPECT_TRUE(ended.load()) << "the stop returned before the watcher's thread ended";
            watcher.RemoveIoData(fds[0]);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// The endpoint sends missing packs again only where this check says a
// receiver listens: the address and port a heartbeat put in the table.
TEST(NetLogSender, OnlyReceiversInTheTableAreAnswered) {
    std::vector<std::string> addresses = GetIp();
    if (addresses.empty()) GTEST_SKIP() << "no multicast-capable interface";
    const std::string local = addresses.front();
    LogSender sender(kx_test::NetTestPort(27208));
    ASSERT_TRUE(sender.Init());
    std::string target = local + ":" + Pid();
    EXPECT_FALSE(sender.IsReceiver(local, 5000));
    Feed(sender, Heartbeat("r", "203.0.113.7", 5000, target), local);
    EXPECT_TRUE(sender.IsReceiver(local, 5000));
    EXPECT_FALSE(sender.IsReceiver(local, 5001));
    EXPECT_FALSE(sender.IsReceiver("203.0.113.7", 5000));  // where it claims to be
    Feed(sender, Heartbeat("r", local, 5000, target, kAny, true), local);
    EXPECT_FALSE(sender.IsReceiver(local, 5000));
    sender.DeInit();
}

TEST(NetSink, CreatedByTypeAndIdleUntilEnabled) {
    RegisterBuiltinSinkCreators(*SinkFactory::Instance());
    auto sink = SinkFactory::Instance()->Create<BaseSink, const std::string&>("net", "net");
    ASSERT_TRUE(sink);
    EXPECT_NE(dynamic_cast<NetSink*>(sink.get()), nullptr);
    auto record = log_test::MakeRecord("[p]", "text");
    EXPECT_FALSE(sink->Save(record));
    EXPECT_TRUE(sink->CheckConfig());
    EXPECT_TRUE(sink->Flush());
    EXPECT_TRUE(sink->OnSinkDisable());
}

// A receiver as a log tool would run one: it announces itself to the sink's
// group port by heartbeat and takes the log content that comes to its own
// port.
void RecordsReachAReceiverThatSendsHeartbeats(NetSink& sink, uint16_t kGroupPort) {
    const uint16_t kReceiverPort = kx_test::NetTestPort(27204);
    ASSERT_TRUE(sink.OnSinkEnable());

    net_test::Collector<std::string> got;
    GroupSocketAttr group{0, "224.0.0.88", kx_test::NetTestPort(27205), {}};
    SingleSocketAttr single;
    single.use_port_range = true;
    single.port_range_start = kReceiverPort;
    single.port_range_end = kReceiverPort + 1;
    ComRawSocket receiver(group, single, ComRawSocket::PayloadCallback([&](char* data, int len) {
                              got.Add(std::string(data, static_cast<size_t>(len)));
                          }),
                          "default");
    ASSERT_TRUE(receiver.Init());
    GroupSocketAttr sink_group{0, "224.0.0.88", kGroupPort, {}};
    SingleSocketAttr unused;
    unused.use_port_range = true;
    unused.port_range_start = kx_test::NetTestPort(27206);
    unused.port_range_end = kx_test::NetTestPort(27207);
    net_test::Collector<std::string> ignored;
    ComRawSocket announcer(sink_group, unused,
                           ComRawSocket::PayloadCallback([&](char* data, int len) {
                               ignored.Add(std::string(data, static_cast<size_t>(len)));
                           }),
                           "default");
    ASSERT_TRUE(announcer.Init());
    std::string heartbeat = Heartbeat("tool-1", "127.0.0.1", kReceiverPort, "0.0.0.0:" + Pid());

    LogSender* sender = sink.GetLogSender();
    for (int attempt = 0; attempt < 50 && sender->GetReceivers().empty(); ++attempt) {
        announcer.GroupSend(heartbeat.data(), static_cast<int>(heartbeat.size()));
        net_test::Eventually([&] { return !sender->GetReceivers().empty(); }, 100);
    }
    ASSERT_EQ(sender->GetReceivers().count("tool-1"), 1u);

    auto record = log_test::MakeRecord("[I][cam] ", "hello over the network");
    EXPECT_TRUE(sink.Save(record));
    ASSERT_TRUE(got.WaitForCount(1));
    LogContentMessage content;
    ASSERT_TRUE(content.DeseriliazeFrom(got.Items()[0]));
    EXPECT_EQ(std::string(content.content, content.content_len), "[I][cam] hello over the network");
    EXPECT_EQ(FieldText(content.receiver_id, sizeof(content.receiver_id)), "tool-1");

    ASSERT_TRUE(sink.OnSinkDisable());
    EXPECT_FALSE(sink.Save(record));
}

// A sink made with a port, and one made without, which in a test build meets
// its receivers on the test program's own port, never the system's.
TEST(NetSink, RecordsReachAReceiverThatSendsHeartbeats) {
    net_test::Reports reports;
    if (GetIp().empty()) GTEST_SKIP() << "no multicast-capable interface";
    {
        SCOPED_TRACE("a sink made with its port");
        NetSink sink("net_test", kx_test::NetTestPort(27203));
        RecordsReachAReceiverThatSendsHeartbeats(sink, kx_test::NetTestPort(27203));
    }
    {
        SCOPED_TRACE("a sink made without a port");
        const uint16_t own = kx_test::OwnPort(vantor::vnlog::kNetSinkInBlock);
        ASSERT_NE(own, 0) << "this program has no port of its own";
        ASSERT_NE(own, LogSender::kGroupPort);
        NetSink sink("net_test");
        RecordsReachAReceiverThatSendsHeartbeats(sink, own);
    }
}

// A receiver that has gone without a word (its socket closed): the records
// sent after it left are counted lost, in the loss line and at the
// disable, but for those of the batch whose datagrams told the kernel so.
TEST(NetSink, RecordsForAReceiverThatHasGoneAreCountedLost) {
    net_test::Reports reports;
    std::vector<std::string> addresses = GetIp();
    if (addresses.empty()) GTEST_SKIP() << "no multicast-capable interface";
    const std::string local = addresses.front();
    NetSink sink("net_gone", kx_test::NetTestPort(27208));
    ASSERT_TRUE(sink.OnSinkEnable());
    auto peer = std::make_unique<net_test::UdpPeer>(0, local.c_str());
    ASSERT_TRUE(peer->bound());
    const int buffer = 8 << 20;
    if (::setsockopt(peer->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0)
        ::setsockopt(peer->fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    LogSender* sender = sink.GetLogSender();
    const std::string heartbeat = Heartbeat("gone-1", local, peer->port(), local + ":" + Pid());
    Feed(*sender, heartbeat, local);
    ASSERT_EQ(sender->GetReceivers().count("gone-1"), 1u);

    constexpr int kBefore = 5000;
    constexpr int kAfter = 15000;
    std::atomic<int> received{0};
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::string bytes;
        while (reading.load() && received.load() < kBefore)
            if (peer->Receive(bytes, 100)) received.fetch_add(1);
    });
    auto record = log_test::MakeRecord("[I][cam] ", "for a receiver that goes");
    for (int i = 0; i < kBefore; ++i) ASSERT_TRUE(sink.Save(record));
    const bool all_came = net_test::Eventually([&] { return received.load() == kBefore; }, 20000);
    reading.store(false);
    reader.join();
    ASSERT_TRUE(all_came) << received.load() << " of " << kBefore << " came";
    EXPECT_FALSE(reports.Has("send log failed"));
    peer.reset();
    Feed(*sender, heartbeat, local);  // still within its time
    for (int i = 0; i < kAfter; ++i) sink.Save(record);
    EXPECT_TRUE(reports.WaitFor("send log failed", 20000));
    EXPECT_NE(reports.Find("send log failed").find("Connection refused"), std::string::npos)
        << reports.Find("send log failed");
    ASSERT_TRUE(sink.OnSinkDisable());
    const std::string ended = reports.Find("records were lost");
    ASSERT_FALSE(ended.empty());
    const size_t at = ended.find("net sink: ");
    ASSERT_NE(at, std::string::npos) << ended;
    const long lost = std::atol(ended.c_str() + at + std::strlen("net sink: "));
    EXPECT_LE(lost, kAfter) << ended;
    EXPECT_GE(lost, kAfter - static_cast<long>(LogSender::kSendBatch)) << ended;
}
