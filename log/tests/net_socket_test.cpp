// The IO watcher, the UDP sockets, the two connections and the raw-socket
// endpoint, over loopback and the multicast group on this machine. Every
// test uses ports of its own.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "sink/raw_socket/com_raw_socket.h"
#include "sink/raw_socket/connection/group_connection.h"
#include "sink/raw_socket/connection/io_watcher/io_watcher.h"
#include "sink/raw_socket/connection/single_connection.h"
#include "sink/raw_socket/connection/udp_connection/udp_client.h"
#include "sink/raw_socket/connection/udp_connection/udp_server.h"
#include "sink/raw_socket/protocol/raw_socket_protocol.h"
#include "test_names.h"

using namespace vantor::vnlog;

namespace {

// Drives a receive and send stack over real sockets, from the descriptor watcher up to the
// endpoint. The watcher's thread polls descriptors and runs their handlers; a UDP server's handler
// puts datagrams into a bounded queue, and the server's own thread hands them to the test's
// callback. Connections build on these servers and clients, and the endpoint on the connections,
// adding packs, domains and requests for lost packs. A receiver has to be initialised with its
// watcher before anything is sent to it. Results arrive on other threads, so the tests gather them
// in collectors, atomics and promises and wait for them.
constexpr const char* kGroup = "224.0.0.88";

// The returned watcher's thread already runs, so a handler can be called as soon as AddIoData
// registers it. The check is an EXPECT because ASSERT macros return without a value and do not
// compile in a function that returns one.
std::shared_ptr<IOWatcher> StartedWatcher() {
    auto watcher = std::make_shared<IOWatcherUnix>();
    EXPECT_TRUE(watcher->Init());
    watcher->Start();
    return watcher;
}

// The descriptor is stored twice for two uses. The outer fd is what gets registered and is the key
// for RemoveIoData; event.data.fd is what epoll hands back with an event, and the handler is
// looked up by it. They have to agree for events to reach their handler.
IOData ReadData(int fd) {
    IOData data{};
    data.fd = fd;
    data.event.events = EPOLLIN;
    data.event.data.fd = fd;
    return data;
}

// The buffer is asked for with one byte more than the content, so an empty string still requests
// size 1. SetLength then sets the true length, which is what Send works with: "first" is sent as 5
// bytes and "" as 0.
std::shared_ptr<RawData> Record(const std::string& bytes) {
    auto data = std::make_shared<RawData>(static_cast<int>(bytes.size()) + 1);
    std::memcpy(data->data, bytes.data(), bytes.size());
    data->SetLength(static_cast<int>(bytes.size()));
    return data;
}

// Linux thread names take at most 16 bytes with their terminator, so the zeroed 17-byte buffer
// always ends in a zero.
std::string ThreadName() {
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

}  // namespace

TEST(NetIoWatcher, StartStopAndRegistrations) {
    net_test::Reports reports;
    auto watcher = std::make_shared<IOWatcherUnix>();
    watcher->Stop();  // never started: returns at once
    ASSERT_TRUE(watcher->Init());
    watcher->Start();
    // Starting a running watcher again must do no harm: the deliveries and the stop and restart
    // below still have to work.
    watcher->Start();
    net_test::UdpPeer peer;
    net_test::Collector<std::string> calls;
    ASSERT_TRUE(watcher->AddIoData(ReadData(peer.fd()), [&](const IOEvent& event) {
        std::string bytes;
        net_test::UdpPeer* p = &peer;
        if (event.fd == p->fd()) {
            char buffer[64];
            ssize_t n = ::recv(event.fd, buffer, sizeof(buffer), 0);
            // recv returns -1 on failure, which as a size_t would be a huge length, so anything
            // but a positive count becomes an empty string. The thread's name is appended here,
            // inside the handler, to show which thread ran it.
            calls.Add(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0) + "@" + ThreadName());
        }
    }));
    // The same descriptor again: refused with both reports, the first stays.
    EXPECT_FALSE(watcher->AddIoData(ReadData(peer.fd()), [](const IOEvent&) {}));
    EXPECT_TRUE(reports.Has("IOWatcherUnix::NewIoData epoll_ctl failed. sockfd"));
    EXPECT_TRUE(reports.Has("IOWatcher::AddIoData IO_KEY"));
    // There are two grounds for refusal here, a descriptor number far above those the test expects
    // to be open and an empty handler. The result does not tell which one decided.
    EXPECT_FALSE(watcher->AddIoData(ReadData(peer.fd() + 1000), nullptr));

    net_test::UdpPeer sender;
    sender.SendTo("127.0.0.1", peer.port(), "one");
    ASSERT_TRUE(calls.WaitForCount(1));
    EXPECT_EQ(calls.Items()[0], "one@IOWatcher");
    watcher->Stop();
    // A second Stop must return at once and still leave the watcher fit to be started again.
    watcher->Stop();
    watcher->Start();  // registrations survive a stop
    sender.SendTo("127.0.0.1", peer.port(), "two");
    ASSERT_TRUE(calls.WaitForCount(2));
    EXPECT_EQ(calls.Items()[1], "two@IOWatcher");

    EXPECT_FALSE(watcher->RemoveIoData(9999));
    EXPECT_TRUE(reports.Has("IOWatcher::RemoveIoData can not find key 9999"));
    // The refused second registration must not have disturbed the first, which is still there to
    // be removed, this time while the watcher runs.
    EXPECT_TRUE(watcher->RemoveIoData(peer.fd()));
}

TEST(NetIoWatcher, ForeignEventDataIsReportedAndClosedDescriptorStillRemoves) {
    net_test::Reports reports;
    auto watcher = StartedWatcher();
    net_test::UdpPeer peer;
    IOData data = ReadData(peer.fd());
    // The registration key and epoll's user data now differ: the watcher stores the handler under
    // the peer's descriptor, but the event comes back as 7777. The lookup finds nothing, so the
    // event is reported and no handler runs.
    data.event.data.fd = 7777;
    std::atomic<bool> called{false};
    ASSERT_TRUE(watcher->AddIoData(data, [&](const IOEvent&) { called = true; }));
    net_test::UdpPeer sender;
    sender.SendTo("127.0.0.1", peer.port(), "x");
    EXPECT_TRUE(reports.WaitFor("IOWatcherUnix::DoIoMonitor io_callback_maps find 7777 failed"));
    EXPECT_FALSE(called.load());
    watcher->Stop();
    // Removal goes by the registered descriptor, not by the event's data, so the entry is found
    // although its events never reached it.
    EXPECT_TRUE(watcher->RemoveIoData(peer.fd()));

    // Closing the last reference to a descriptor makes the kernel drop it from the epoll set, so
    // the later epoll_ctl delete fails. RemoveIoData has to report that and still succeed, or the
    // handler would stay behind under a number that the next socket may be given.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_TRUE(watcher->AddIoData(ReadData(fd), [](const IOEvent&) {}));
    ::close(fd);
    // Cleared so that the check below can be met only by a report of this removal or later, not by
    // one from the first half of the test.
    reports.Clear();
    EXPECT_TRUE(watcher->RemoveIoData(fd));
    EXPECT_TRUE(reports.Has("IOWatcherUnix::DeleteIoData epoll_ctl del"));
}

TEST(NetUdp, ServerDeliversInOrderOnItsThread) {
    auto watcher = StartedWatcher();
    net_test::Collector<std::pair<std::string, std::string>> got;
    auto server = std::make_shared<UdpServerUnicastUnix>(
        "", kx_test::NetTestPort(27101),
        [&](std::shared_ptr<RawData> data) {
            // Each datagram is received into a buffer of this capacity, which is why the
            // 50000-byte one below arrives as 40960 bytes.
            EXPECT_EQ(data->capacity, 40960);
            got.Add({std::string(data->data, static_cast<size_t>(data->length)), ThreadName()});
        },
        kUdpServerUnicast);
    ASSERT_TRUE(server->Init(watcher));
    UdpClientUnix client("127.0.0.1", kx_test::NetTestPort(27101), kUdpClientUnicast);
    ASSERT_TRUE(client.Init());
    EXPECT_EQ(client.Send(Record("first")), 5);
    // Zero is a success here: a datagram may be empty, and a failed send would give a negative
    // result.
    EXPECT_EQ(client.Send(Record("")), 0);
    EXPECT_EQ(client.Send(Record(std::string(50000, 'L'))), 50000);
    ASSERT_TRUE(got.WaitForCount(3));
    auto items = got.Items();
    EXPECT_EQ(items[0].first, "first");
    // The callback runs on the server's own thread, not on "IOWatcher". A slow callback therefore
    // holds up this server's deliveries, not the watcher's reads for other descriptors.
    EXPECT_EQ(items[0].second, "UdpServerUnix");
    EXPECT_EQ(items[1].first, "");             // an empty datagram arrives with length 0
    EXPECT_EQ(items[2].first.size(), 40960u);  // longer ones are cut
    // A datagram that was cut still counts as delivered; the drop count is for whole datagrams
    // lost.
    EXPECT_EQ(server->GetDroppedCount(), 0u);
}

TEST(NetUdp, UnicastBindFailureThrowsOthersShareThePort) {
    net_test::Reports reports;
    auto watcher = StartedWatcher();
    // The peer holds the port on the wildcard address. The unicast server gets an empty ip and the
    // same port, so its bind clashes and Init throws rather than returning false.
    net_test::UdpPeer holder(kx_test::NetTestPort(27102), "0.0.0.0");
    ASSERT_TRUE(holder.bound());
    // Never expected to run, but a server with an empty callback is refused before it binds, which
    // would hide the bind failure under test.
    auto callback = [](std::shared_ptr<RawData>) {};
    auto unicast = std::make_shared<UdpServerUnicastUnix>("", kx_test::NetTestPort(27102), callback, kUdpServerUnicast);
    EXPECT_THROW(unicast->Init(watcher), BindFailedException);

    // Two sockets can be bound to one port like this only if they allow address or port reuse
    // before binding. The multicast kind does; the unicast kind above does not, so that a second
    // receiver is noticed instead of sharing the traffic.
    auto first =
        std::make_shared<UdpServerMulticastUnix>(kGroup, kx_test::NetTestPort(27103), callback, kUdpServerMulticast);
    auto second =
        std::make_shared<UdpServerMulticastUnix>(kGroup, kx_test::NetTestPort(27103), callback, kUdpServerMulticast);
    EXPECT_TRUE(first->Init(watcher));
    EXPECT_TRUE(second->Init(watcher));

    // 3 is a kind the server has no socket for. Unlike the failed bind, this makes Init return
    // false, with a report and no exception.
    auto bad_kind =
        std::make_shared<UdpServerUnix>("", kx_test::NetTestPort(27104), callback, static_cast<UdpServerType>(3));
    EXPECT_FALSE(bad_kind->Init(watcher));
    EXPECT_TRUE(reports.Has("UdpServerUnix::Init MakeSocket failed. udp_server_type_ 3"));
    UdpClientUnix bad_client("127.0.0.1", 1, static_cast<UdpClientType>(3));
    EXPECT_FALSE(bad_client.Init());
}

TEST(NetUdp, EmptyCallbackIsRefused) {
    net_test::Reports reports;
    auto watcher = StartedWatcher();
    // The constructor only reports the empty callback and does not throw; the refusal comes from
    // Init, so callers have to check its result.
    auto server = std::make_shared<UdpServerUnicastUnix>("", kx_test::NetTestPort(27105), nullptr, kUdpServerUnicast);
    EXPECT_TRUE(reports.Has("UdpServerUnix::UdpServerUnix recv_callback_ is empty"));
    EXPECT_FALSE(server->Init(watcher));
    // Nothing was bound: the port is still free.
    net_test::UdpPeer probe(kx_test::NetTestPort(27105), "0.0.0.0");
    EXPECT_TRUE(probe.bound());
}

namespace {
// Makes the inherited socket descriptor readable to the test, because it is the key under which
// the server's handler is registered with the watcher.
struct ExposedServer : UdpServerUnicastUnix {
    using UdpServerUnicastUnix::UdpServerUnicastUnix;
    int fd() const { return sock_; }
};
}  // namespace

TEST(NetUdp, DestroyedServerLeavesNoHandlerBehind) {
    net_test::Reports reports;
    auto watcher = StartedWatcher();
    std::atomic<int> calls{0};
    auto server = std::make_shared<ExposedServer>(
        "", kx_test::NetTestPort(27106), [&](std::shared_ptr<RawData>) { ++calls; }, kUdpServerUnicast);
    ASSERT_TRUE(server->Init(watcher));
    // Has to be read before the reset, as the number can no longer be asked for once the server is
    // gone.
    int fd = server->fd();
    server.reset();
    // The watcher holds no handler of the destroyed server any more.
    EXPECT_FALSE(watcher->RemoveIoData(fd));
    EXPECT_TRUE(reports.Has("IOWatcher::RemoveIoData can not find key " + std::to_string(fd)));
    // A unicast bind fails on a port that is taken, so this Init succeeds only if the destroyed
    // server also closed its socket.
    auto again = std::make_shared<UdpServerUnicastUnix>(
        "", kx_test::NetTestPort(27106), [&](std::shared_ptr<RawData>) { ++calls; }, kUdpServerUnicast);
    ASSERT_TRUE(again->Init(watcher));
    UdpClientUnix client("127.0.0.1", kx_test::NetTestPort(27106), kUdpClientUnicast);
    ASSERT_TRUE(client.Init());
    client.Send(Record("hello"));
    // The count has to be exactly 1: the datagram reaches the new server's callback and nothing of
    // the old one answers.
    ASSERT_TRUE(net_test::Eventually([&] { return calls.load() == 1; }));
}

TEST(NetUdp, QueueIsBoundedAndDropsAreCounted) {
    auto watcher = StartedWatcher();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> delivered{0};
    // With a queue limit of 4 and the first callback held, datagram 0 is in the callback, four of
    // the next nine wait in the queue and 9 - 4 = 5 are dropped. After the release the callback
    // has run 1 + 4 = 5 times.
    auto server = std::make_shared<UdpServerUnicastUnix>(
        "", kx_test::NetTestPort(27107),
        [&](std::shared_ptr<RawData>) {
            // The old value is tested, so only the first delivery signals and waits. A second
            // set_value on the same promise would throw on the server's thread.
            if (delivered++ == 0) {
                entered.set_value();
                released.wait();
            }
        },
        kUdpServerUnicast, 4);
    ASSERT_TRUE(server->Init(watcher));
    UdpClientUnix client("127.0.0.1", kx_test::NetTestPort(27107), kUdpClientUnicast);
    ASSERT_TRUE(client.Init());
    client.Send(Record("0"));
    // Datagram 0 must have left the queue before the others are sent. Still queued, it would take
    // one of the four places and change the expected number of drops.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    for (int i = 1; i <= 9; ++i) client.Send(Record(std::to_string(i)));
    ASSERT_TRUE(net_test::Eventually([&] { return server->GetDroppedCount() == 5; }));
    // Released only after the five drops were counted; earlier, the server's thread would empty
    // places in the queue while the burst was still being read.
    release.set_value();
    ASSERT_TRUE(net_test::Eventually([&] { return delivered.load() == 5; }));
    EXPECT_EQ(server->GetDroppedCount(), 5u);
}

// Drops are told as the UDP sink tells its losses: a line with the reason
// when they start, and the count when the server stops. Past the queue the
// dispatch thread is held; at the socket the watcher's thread is held (by a
// pipe's handler) while a burst overflows the socket's smallest buffer.
TEST(NetUdp, DropsAreReportedWithTheirReason) {
    // One row for each place where a datagram can be lost. The reason is the text expected in the
    // report, and at_socket chooses which thread is held up to force the loss there.
    struct Case {
        const char* reason;
        uint16_t port;
        bool at_socket;
    };
    const Case cases[] = {
        {"the receive queue is full", kx_test::NetTestPort(27141), false},
        {"the socket's receive buffer is full", kx_test::NetTestPort(27142), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        net_test::Reports reports;
        auto watcher = StartedWatcher();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> delivered{0};
        auto server = std::make_shared<UdpServerUnicastUnix>(
            "", c.port,
            [&](std::shared_ptr<RawData>) {
                // Holds the server's thread in the queue case only. In the socket case it must
                // keep emptying the queue, so that the losses come from the socket.
                if (delivered++ == 0 && !c.at_socket) released.wait();
            },
            kUdpServerUnicast, 4);
        ASSERT_TRUE(server->Init(watcher));
        // Linux raises a too small SO_RCVBUF to its own minimum, so 1 gives the smallest buffer
        // there is. The other case asks for 4 MiB, to let the burst get past the socket and pile
        // up in the queue.
        int room = c.at_socket ? 1 : 4 << 20;  // the system's smallest, or room for all
        ::setsockopt(server->Descriptor(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        std::atomic<bool> watcher_held{false};
        // The pipe's handler runs on the same thread that reads the server's socket, so nothing is
        // read from the socket while the handler waits. In the queue case nothing is written to
        // the pipe and the handler stays idle.
        ASSERT_TRUE(watcher->AddIoData(ReadData(pipe_ends[0]), [&](const IOEvent& event) {
            watcher_held = true;
            released.wait();
            // The byte is taken out so that the pipe is no longer readable; left in, it could
            // bring the handler back on the next round.
            char byte;
            (void)::read(event.fd, &byte, 1);
        }));
        net_test::UdpPeer client;
        const std::string datagram(1000, 'd');
        if (c.at_socket) {
            ASSERT_EQ(::write(pipe_ends[1], "x", 1), 1);
            // The burst may start only once the watcher's thread is known to sit in the handler.
            // Before that it could still read datagrams and keep the buffer from overflowing.
            ASSERT_TRUE(net_test::Eventually([&] { return watcher_held.load(); }));
        } else {
            // One datagram parks the server's thread in the callback and leaves the queue's four
            // places free, so of the 200 that follow 196 find no place.
            client.SendTo("127.0.0.1", c.port, datagram);
            ASSERT_TRUE(net_test::Eventually([&] { return delivered.load() == 1; }));
        }
        for (int i = 0; i < 200; ++i) client.SendTo("127.0.0.1", c.port, datagram);
        if (c.at_socket) {
            release.set_value();
            // The next datagram queued carries the system's count.
            ASSERT_TRUE(net_test::Eventually([&] {
                // Datagrams queued before or during the burst carry a count that was taken then,
                // so a fresh one is sent on each try until the server has read one that tells of
                // the losses.
                client.SendTo("127.0.0.1", c.port, datagram);
                return server->GetDroppedCount() > 0;
            }));
        }
        EXPECT_TRUE(reports.WaitFor(std::string("receive log failed. udp server port ") +
                                    std::to_string(c.port) + ": " + c.reason + "; "));
        // In the queue case the callback is held until the report was seen, which shows that the
        // line is written when drops start and not only at the stop. It has to be let go before
        // Stop, so that the server's thread can end.
        if (!c.at_socket) release.set_value();
        // The handler refers to variables of this loop iteration and to the pipe, so it is taken
        // out before either goes away.
        EXPECT_TRUE(watcher->RemoveIoData(pipe_ends[0]));
        // Stopped, the server reads no more: its count is final.
        server->Stop();
        const uint64_t dropped = server->GetDroppedCount();
        EXPECT_GT(dropped, 0u);
        EXPECT_TRUE(reports.Has("udp server stopped. udp server port " + std::to_string(c.port) +
                                ": " + std::to_string(dropped) + " datagrams were dropped"));
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
    }
}

// A watcher whose rounds the test runs, one at a time, on its own thread.
class SteppedWatcher : public IOWatcherUnix {
  public:
    // The test never calls Start, so these rounds are what reads the server's socket, and between
    // them datagrams stay in the receive buffer. DoIoMonitor is called directly here, with the
    // inherited mutex held for the length of the round.
    void Round() {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        DoIoMonitor();
    }
};

// The count at the stop holds the drops after the last datagram read, which
// no datagram told, and names each reason's share of the run.
TEST(NetUdp, StopCountsDropsAfterTheLastReadAndEachReasonsShare) {
    const uint16_t kPort = kx_test::NetTestPort(27143);
    net_test::Reports reports;
    auto watcher = std::make_shared<SteppedWatcher>();
    ASSERT_TRUE(watcher->Init());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> delivered{0};
    auto server = std::make_shared<UdpServerUnicastUnix>(
        "", kPort,
        [&](std::shared_ptr<RawData>) {
            if (delivered++ == 0) released.wait();
        },
        kUdpServerUnicast, 4);
    ASSERT_TRUE(server->Init(watcher));
    int room = 4 << 20;
    ::setsockopt(server->Descriptor(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    net_test::UdpPeer client;
    const std::string datagram(1000, 'd');
    // The first is taken by the held callback, four wait, six find the queue full.
    client.SendTo("127.0.0.1", kPort, datagram);
    // Polling and waiting are combined: each try runs a round, which may read the datagram, and
    // then looks whether the server's thread has delivered it.
    ASSERT_TRUE(net_test::Eventually([&] {
        watcher->Round();
        return delivered.load() == 1;
    }));
    for (int i = 0; i < 10; ++i) client.SendTo("127.0.0.1", kPort, datagram);
    ASSERT_TRUE(net_test::Eventually([&] {
        watcher->Round();
        // Of the ten, four fill the queue and 10 - 4 = 6 are dropped. The callback is still held,
        // so no place becomes free and the count stays at 6.
        return server->GetDroppedCount() == 6;
    }));
    // Then, with no more reads, a burst overflows the smallest buffer.
    room = 1;
    ::setsockopt(server->Descriptor(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    // No round runs after this burst, so no datagram that is read can tell of these drops; the
    // stop itself has to find them.
    for (int i = 0; i < 200; ++i) client.SendTo("127.0.0.1", kPort, datagram);
    release.set_value();
    server->Stop();
    const uint64_t dropped = server->GetDroppedCount();
    // More than the 6 from the queue means that the stop added the socket's losses. With 150 of
    // them, for example, the total is 156 and the line names 150 for the socket and 6 for the
    // queue.
    EXPECT_GT(dropped, 6u);
    EXPECT_TRUE(reports.Has("udp server stopped. udp server port " + std::to_string(kPort) + ": " +
                            std::to_string(dropped) +
                            " datagrams were dropped (the socket's receive buffer is full: " +
                            std::to_string(dropped - 6) + ", the receive queue is full: 6)"))
        << reports.Find("udp server stopped");
}

TEST(NetUdp, DestructionWaitsForTheRunningCallback) {
    auto watcher = StartedWatcher();
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    auto server = std::make_shared<UdpServerUnicastUnix>(
        "", kx_test::NetTestPort(27108),
        [&](std::shared_ptr<RawData>) {
            // Only one datagram is sent in this test, as setting the promise a second time would
            // throw.
            entered.set_value();
            // The pause keeps the callback running while the main thread destroys the server.
            // finished is set last, so it is true after the reset only if the destructor waited;
            // had it not, the callback could go on using locals of a finished test.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        },
        kUdpServerUnicast);
    ASSERT_TRUE(server->Init(watcher));
    UdpClientUnix client("127.0.0.1", kx_test::NetTestPort(27108), kUdpClientUnicast);
    ASSERT_TRUE(client.Init());
    client.Send(Record("a"));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    server.reset();
    EXPECT_TRUE(finished.load());
}

TEST(NetUdp, UnicastClientWithoutDestinationSendsToRemote) {
    net_test::UdpPeer peer;
    // An empty ip and port 0 give the client no fixed destination, so each SendToRemote names its
    // own.
    UdpClientUnicastUnix client("", 0, kUdpClientUnicast);
    ASSERT_TRUE(client.Init());
    EXPECT_EQ(client.SendToRemote("127.0.0.1", peer.port(), Record("abc")), 3);
    std::string bytes;
    ASSERT_TRUE(peer.Receive(bytes));
    EXPECT_EQ(bytes, "abc");
}

TEST(NetUdp, MulticastClientReachesGroupMembers) {
    auto watcher = StartedWatcher();
    net_test::Collector<std::string> got;
    auto server = std::make_shared<UdpServerMulticastUnix>(
        kGroup, kx_test::NetTestPort(27109),
        [&](std::shared_ptr<RawData> data) {
            got.Add(std::string(data->data, static_cast<size_t>(data->length)));
        },
        kUdpServerMulticast);
    // The server joins the group in Init, so this has to come before the send: a datagram sent to
    // a group is not kept for members that join later.
    ASSERT_TRUE(server->Init(watcher));
    UdpClientMulticastUnix client(kGroup, kx_test::NetTestPort(27109), kUdpClientMulticast);
    ASSERT_TRUE(client.Init());
    EXPECT_EQ(client.Send(Record("group")), 5);
    ASSERT_TRUE(got.WaitForCount(1));
    EXPECT_EQ(got.Items()[0], "group");
}

TEST(NetSingleConnection, PortRanges) {
    net_test::Reports reports;
    auto watcher = StartedWatcher();
    // Six ports in a row: the first two taken by peers.
    const uint16_t first = kx_test::NetTestPort(27110);
    // The sum of a uint16_t and an int is an int, so it is narrowed back to the port type here.
    const auto port = [first](int i) { return static_cast<uint16_t>(first + i); };
    net_test::UdpPeer used_a(port(0), "0.0.0.0");
    net_test::UdpPeer used_b(port(1), "0.0.0.0");
    auto callback = [](std::shared_ptr<RawData>) {};
    SingleSocketAttr attr;
    attr.ip = "127.0.0.1";
    // The range is tried from its start and taken ports are passed over: 0 and 1 are held by the
    // peers, so the connection lands on port 2, although 3 is free as well.
    attr.use_port_range = true;
    attr.port_range_start = port(0);
    attr.port_range_end = port(3);
    SingleConnection connection(attr, callback);
    ASSERT_TRUE(connection.Init(watcher));
    EXPECT_EQ(connection.GetBindPort(), port(2));
    // The connection's own attributes take on the chosen port, so a caller can read from them
    // where the connection really listens.
    EXPECT_EQ(connection.GetSingleSocketAttr().port, port(2));

    attr.port_range_start = port(0);
    attr.port_range_end = port(1);
    // Both ports of this range are held. The failed binds do not come out as exceptions: Init
    // returns false and reports the whole range.
    SingleConnection busy(attr, callback);
    EXPECT_FALSE(busy.Init(watcher));
    EXPECT_TRUE(reports.Has("SingleConnection::Init bind failed.range [" + std::to_string(port(0)) + "," +
                            std::to_string(port(1)) + "]"));

    // Ports 4 and 5 are free, so the refusal comes from the range itself. The start has to lie
    // below the end, which means that a range of a single port, here 4 to 4, is wrong as well as a
    // reversed one.
    for (auto wrong_range : {std::pair<int, int>{4, 4}, {5, 4}}) {
        attr.port_range_start = port(wrong_range.first);
        attr.port_range_end = port(wrong_range.second);
        SingleConnection wrong(attr, callback);
        EXPECT_FALSE(wrong.Init(watcher));
        EXPECT_TRUE(reports.Has("SingleConnection::Init port_range wrong [" + std::to_string(port(wrong_range.first)) +
                                ", " + std::to_string(port(wrong_range.second)) + "]"));
    }

    SingleSocketAttr fixed;
    fixed.port = port(0);  // taken: reported, and Init fails without throwing
    SingleConnection taken(fixed, callback);
    EXPECT_FALSE(taken.Init(watcher));
}

TEST(NetSingleConnection, ReceivesAndSends) {
    auto watcher = StartedWatcher();
    net_test::Collector<std::string> got;
    SingleSocketAttr attr;
    attr.port = kx_test::NetTestPort(27116);
    SingleConnection connection(attr, [&](std::shared_ptr<RawData> data) {
        got.Add(std::string(data->data, static_cast<size_t>(data->length)));
    });
    ASSERT_TRUE(connection.Init(watcher));
    net_test::UdpPeer peer;
    peer.SendTo("127.0.0.1", kx_test::NetTestPort(27116), "in");
    ASSERT_TRUE(got.WaitForCount(1));
    EXPECT_EQ(got.Items()[0], "in");
    // The same connection sends to a destination named in the call; the result is the number of
    // bytes sent, 3 for "out".
    EXPECT_EQ(connection.Send({"127.0.0.1", peer.port()}, Record("out")), 3);
    std::string bytes;
    ASSERT_TRUE(peer.Receive(bytes));
    EXPECT_EQ(bytes, "out");
}

TEST(NetGroupConnection, KindsAndFailures) {
    net_test::Reports reports;
    auto watcher = StartedWatcher();
    net_test::Collector<std::string> got;
    auto callback = [&](std::shared_ptr<RawData> data) {
        got.Add(std::string(data->data, static_cast<size_t>(data->length)));
    };
    // The first field picks the kind: 0 sends to the multicast group, 2 sends to the peers listed
    // in the last field, and an unknown one such as 5 below makes Init fail. The ip and port are
    // those the connection receives on.
    GroupSocketAttr multicast{0, kGroup, kx_test::NetTestPort(27117), {}};
    GroupConnection group(multicast, callback);
    ASSERT_TRUE(group.Init(watcher));
    EXPECT_EQ(group.Send(Record("to all")), 6);
    // The sender is itself a member of the group and so receives its own record.
    ASSERT_TRUE(got.WaitForCount(1));
    EXPECT_EQ(got.Items()[0], "to all");

    net_test::UdpPeer peer;
    GroupSocketAttr unicast{2, "127.0.0.1", kx_test::NetTestPort(27118), {{"127.0.0.1", peer.port()}}};
    GroupConnection peers(unicast, callback);
    ASSERT_TRUE(peers.Init(watcher));
    EXPECT_EQ(peers.Send(Record("peer")), 4);
    std::string bytes;
    ASSERT_TRUE(peer.Receive(bytes));
    EXPECT_EQ(bytes, "peer");

    GroupSocketAttr none{2, "127.0.0.1", kx_test::NetTestPort(27119), {}};
    GroupConnection empty(none, callback);
    ASSERT_TRUE(empty.Init(watcher));
    // With no peers listed Send still returns the record's length, 6 for "nobody". A result equal
    // to the length is therefore no sign that anyone was sent the record.
    EXPECT_EQ(empty.Send(Record("nobody")), 6);

    GroupConnection taken(unicast, callback);  // its port is bound by peers
    EXPECT_FALSE(taken.Init(watcher));
    EXPECT_TRUE(
        reports.Has("GroupConnection::Init UdpServerUnicast init catch BindFailedException ip "
                    "127.0.0.1 port " + std::to_string(unicast.port)));

    GroupSocketAttr wrong{5, "", kx_test::NetTestPort(27120), {}};
    GroupConnection bad(wrong, callback);
    EXPECT_FALSE(bad.Init(watcher));
    // A connection whose Init failed can still be asked to send: it answers -1 and reports the
    // wrong kind again.
    EXPECT_EQ(bad.Send(Record("x")), -1);
    EXPECT_TRUE(reports.Has("GroupConnection::Init type is wrong"));
    EXPECT_TRUE(reports.Has("GroupConnection::Send type is wrong"));
}

namespace {

// An endpoint on loopback with a single port range of its own.
std::unique_ptr<ComRawSocket> Endpoint(uint16_t group_port, uint16_t single_port,
                                       net_test::Collector<std::string>& got,
                                       const std::string& domain = "default",
                                       ComRawSocket::ReceiverCheck check = {}) {
    GroupSocketAttr group{0, kGroup, group_port, {}};
    SingleSocketAttr single;
    single.ip = "127.0.0.1";
    single.use_port_range = true;
    single.port_range_start = single_port;
    // Two ports, because a range whose start equals its end is refused. The tests send to
    // single_port itself and so rely on the first port of the range being free.
    single.port_range_end = static_cast<uint16_t>(single_port + 1);
    // The callback keeps a reference to got, so the collector has to outlive the endpoint. The
    // tests declare it first, and locals are destroyed in reverse order.
    auto endpoint = std::make_unique<ComRawSocket>(
        group, single, ComRawSocket::PayloadCallback([&got](char* data, int len) {
            got.Add(std::string(data, static_cast<size_t>(len)));
        }),
        domain);
    // Set before Init, because from Init on requests can arrive and be answered on other threads.
    // Without a check the endpoint keeps its default behaviour.
    if (check) endpoint->SetReceiverCheck(std::move(check));
    EXPECT_TRUE(endpoint->Init());
    return endpoint;
}

// The pattern repeats after 26 bytes, which does not divide the pack size of 40000, so packs start
// at different letters: byte 0 is 'a', byte 40000 is 'g' and byte 80000 is 'm'. Packs joined in
// the wrong order would therefore not compare equal.
std::string Payload(size_t size) {
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + (i * 7) % 26);
    return payload;
}

}  // namespace

TEST(NetEndpoint, LargePayloadWithALostPackIsRecovered) {
    net_test::Reports reports;
    net_test::Collector<std::string> got_a;
    net_test::Collector<std::string> got_b;
    auto a = Endpoint(kx_test::NetTestPort(27121), kx_test::NetTestPort(27122), got_a);
    auto b = Endpoint(kx_test::NetTestPort(27123), kx_test::NetTestPort(27124), got_b);
    // B sends to a relay that forwards packs 2 and 0 to A and drops pack 1.
    net_test::UdpPeer relay;
    // 100000 bytes make three packs: 40000, 40000 and 20000.
    std::string payload = Payload(100000);
    // The result counts bytes of the payload, without what the protocol adds to each pack.
    EXPECT_EQ(
        b->SingleSend(payload.data(), static_cast<int>(payload.size()), "127.0.0.1", relay.port()),
        100000);
    RawSocketProtocol protocol;
    std::vector<std::string> packs(3);
    for (int i = 0; i < 3; ++i) {
        std::string bytes;
        ASSERT_TRUE(relay.Receive(bytes));
        // ParseData returns a general message; the cast gives null if it is not a data pack, which
        // the next check catches.
        auto parsed =
            std::dynamic_pointer_cast<RawSocketNormalData>(protocol.ParseData(Record(bytes)));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->pack_num, 3);
        EXPECT_EQ(parsed->data_len, parsed->pack_id < 2 ? 40000 : 20000);
        EXPECT_EQ(parsed->port, kx_test::NetTestPort(27124));  // where requests for missing packs go
        packs[parsed->pack_id] = bytes;
    }
    // Sent last pack first, so the receiver has to place packs by their id and not by their
    // arrival.
    relay.SendTo("127.0.0.1", kx_test::NetTestPort(27122), packs[2]);
    relay.SendTo("127.0.0.1", kx_test::NetTestPort(27122), packs[0]);
    // A asks B for pack 1 once the payload has been quiet for a while.
    ASSERT_TRUE(got_a.WaitForCount(1));
    // The repeated pack must complete the payload once, not lead to a second delivery.
    ASSERT_EQ(got_a.Items().size(), 1u);
    EXPECT_TRUE(got_a.Items()[0] == payload);
    // B receives the request on its single connection, but a request is answered inside the
    // endpoint and does not reach the payload callback.
    EXPECT_TRUE(got_b.Items().empty());
}

TEST(NetEndpoint, ForeignDomainsAndRequestsOnTheGroupAreDropped) {
    net_test::Reports reports;
    net_test::Collector<std::string> got;
    auto endpoint = Endpoint(kx_test::NetTestPort(27125), kx_test::NetTestPort(27126), got);
    net_test::Collector<std::string> other_got;
    auto other = Endpoint(kx_test::NetTestPort(27127), kx_test::NetTestPort(27128), other_got, "elsewhere");
    std::string small = "small";
    other->SingleSend(small.data(), 5, "127.0.0.1", kx_test::NetTestPort(27126));

    RawSocketProtocol protocol;
    auto request = std::make_shared<RawSocketRequestData>();
    // Well formed, but no endpoint here has sent a payload with this uuid, so the request parses
    // and fails only at the lookup.
    request->uuid = "0123abcd-4567-4890-a123-456789abcdef";
    request->domain_name = "default";
    request->pack_ids = {0};
    // Writes the finished datagram into request->raw_data, which both sends below use.
    ASSERT_TRUE(protocol.BuildRequestData(request));
    UdpClientMulticastUnix to_group(kGroup, kx_test::NetTestPort(27125), kUdpClientMulticast);
    ASSERT_TRUE(to_group.Init());
    // Requests are accepted on the single connection only; on the group the endpoint goes by the
    // message type and drops this one.
    to_group.Send(request->raw_data);
    EXPECT_TRUE(reports.WaitFor("ComRawSocket::GroupDataRecvCallback msg_type wrong 1"));
    // The same request on the single connection: the payload is not held.
    UdpClientUnicastUnix direct("", 0, kUdpClientUnicast);
    ASSERT_TRUE(direct.Init());
    direct.SendToRemote("127.0.0.1", kx_test::NetTestPort(27126), request->raw_data);
    EXPECT_TRUE(
        reports.WaitFor("ComRawSocket::HandleRecvedRequestData GetData failed.uuid "
                        "0123abcd-4567-4890-a123-456789abcdef pack_id 0"));
    // A payload of the own domain still arrives; the foreign one never did.
    std::string mine = "mine";
    other.reset();
    net_test::Collector<std::string> sender_got;
    auto sender = Endpoint(kx_test::NetTestPort(27129), kx_test::NetTestPort(27130), sender_got);
    sender->SingleSend(mine.data(), 4, "127.0.0.1", kx_test::NetTestPort(27126));
    ASSERT_TRUE(got.WaitForCount(1));
    // Comparing the whole list also shows that "small", sent to the same port long before, was not
    // delivered.
    EXPECT_EQ(got.Items(), std::vector<std::string>{"mine"});
    // An empty payload is no error: the result is 0, the number of bytes given.
    EXPECT_EQ(sender->SingleSend(mine.data(), 0, "127.0.0.1", kx_test::NetTestPort(27126)), 0);
}

TEST(NetEndpoint, GroupSendReachesTheGroup) {
    net_test::Collector<std::string> got;
    auto endpoint = Endpoint(kx_test::NetTestPort(27131), kx_test::NetTestPort(27132), got);
    // 45000 bytes exceed one pack of 40000, so the group path has to join a second pack of 5000 as
    // well.
    std::string payload = Payload(45000);
    EXPECT_EQ(endpoint->GroupSend(payload.data(), static_cast<int>(payload.size())), 45000);
    ASSERT_TRUE(got.WaitForCount(1));  // the group loops back to its own member
    EXPECT_TRUE(got.Items()[0] == payload);
}

namespace {

// A request for the packs ids of the payload uuid, to be answered at port.
std::string RequestBytes(const std::string& uuid, std::vector<uint16_t> ids, uint16_t port) {
    RawSocketProtocol protocol;
    auto request = std::make_shared<RawSocketRequestData>();
    request->uuid = uuid;
    request->domain_name = "default";
    // The address for the answer travels inside the request. The endpoint sends the packs there
    // and not to the socket the request came from.
    request->ip = "127.0.0.1";
    request->port = port;
    request->pack_ids = std::move(ids);
    EXPECT_TRUE(protocol.BuildRequestData(request));
    return std::string(request->raw_data->data, static_cast<size_t>(request->raw_data->length));
}

// Sends payload from endpoint to peer; the uuid its packs carry.
std::string SendThrough(ComRawSocket& endpoint, net_test::UdpPeer& peer, size_t size,
                        int packs) {
    std::string payload = Payload(size);
    endpoint.SingleSend(payload.data(), static_cast<int>(payload.size()), "127.0.0.1",
                        peer.port());
    RawSocketProtocol protocol;
    std::string uuid;
    // Reads exactly the packs of this payload, so none of them is left waiting at the peer, and
    // whatever it receives later is a pack sent again.
    for (int i = 0; i < packs; ++i) {
        std::string bytes;
        // The empty string tells the caller that a pack did not arrive; the callers check for the
        // 36 characters of a uuid before they use it.
        if (!peer.Receive(bytes)) return "";
        auto parsed = protocol.ParseData(Record(bytes));
        if (parsed) uuid = parsed->uuid;
    }
    return uuid;
}

}  // namespace

// A request names the address its answer goes to; packs go again only to a
// receiver the owner knows, never to whatever port a datagram claims.
TEST(NetEndpoint, MissingPacksGoAgainOnlyToKnownReceivers) {
    net_test::Reports reports;
    net_test::Collector<std::string> got;
    net_test::UdpPeer known;
    net_test::UdpPeer stranger;
    net_test::UdpPeer relay;
    const uint16_t known_port = known.port();
    auto sender = Endpoint(kx_test::NetTestPort(27133), kx_test::NetTestPort(27134), got, "default",
                           [known_port](const std::string& ip, uint16_t port) {
                               return ip == "127.0.0.1" && port == known_port;
                           });
    const std::string uuid = SendThrough(*sender, relay, 100000, 3);
    ASSERT_EQ(uuid.size(), 36u);
    // The two requests differ only in the port for the answer, so the check alone decides which
    // one is served.
    relay.SendTo("127.0.0.1", kx_test::NetTestPort(27134), RequestBytes(uuid, {1}, stranger.port()));
    relay.SendTo("127.0.0.1", kx_test::NetTestPort(27134), RequestBytes(uuid, {1}, known_port));
    std::string bytes;
    ASSERT_TRUE(known.Receive(bytes));
    RawSocketProtocol protocol;
    auto pack = std::dynamic_pointer_cast<RawSocketNormalData>(protocol.ParseData(Record(bytes)));
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->pack_id, 1);
    // Requests are answered in order: the stranger's came first.
    EXPECT_FALSE(stranger.Receive(bytes, 200));
    EXPECT_TRUE(reports.Has("ComRawSocket::HandleRecvedRequestData request from unknown receiver "
                            "127.0.0.1:" +
                            std::to_string(stranger.port())));
}

// Each bad datagram would write two reports; a stream of them writes a few
// per second and then the count of those held back.
TEST(NetEndpoint, ReportsOfBadDatagramsAreThrottled) {
    net_test::Reports reports;
    net_test::Collector<std::string> got;
    auto endpoint = Endpoint(kx_test::NetTestPort(27135), kx_test::NetTestPort(27136), got);
    constexpr int kDatagrams = 500;
    auto start = std::chrono::steady_clock::now();
    // The callback is called directly instead of through a socket, so that all 500 records reach
    // the parser and none can be lost on the way.
    for (int i = 0; i < kDatagrams; ++i) endpoint->SingleDataRecvCallback(Record("not a datagram"));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    // The elapsed time is cut to whole seconds, and one is added for the period that has begun:
    // 0.3 seconds allow one period's worth of reports, 1.2 seconds allow two.
    const size_t allowed = static_cast<size_t>(ComRawSocket::kReportsPerSecond * (seconds + 1));
    EXPECT_GE(reports.Count("RawSocketProtocol::ParseData header is wrong"), 1u);
    EXPECT_LE(reports.Count("RawSocketProtocol::ParseData header is wrong"), allowed);
    EXPECT_LE(reports.Count("ComRawSocket::SingleDataRecvCallback ParseData failed"), allowed);
    // A later period starts with the count of what was held back.
    net_test::Eventually(
        [&] {
            // The count of held back reports is written when a bad datagram comes in a later
            // period, not by a timer, so each try has to supply one.
            endpoint->SingleDataRecvCallback(Record("not a datagram"));
            return reports.Has("reports of bad datagrams held back");
        },
        10000);
    EXPECT_TRUE(reports.Has("reports of bad datagrams held back"));
}

// The endpoint's threads may be answering requests while it is destroyed:
// every thread that uses its parts ends before they go.
TEST(NetEndpoint, DestroyedWhileAnsweringRequests) {
    net_test::Reports reports;
    // Where the destructor meets the request handling depends on timing, so it is tried three
    // times. Each round also binds the same ports again, which needs the endpoint before it to
    // have released them.
    for (int round = 0; round < 3; ++round) {
        net_test::Collector<std::string> got;
        net_test::UdpPeer relay;
        auto endpoint = Endpoint(kx_test::NetTestPort(27137), kx_test::NetTestPort(27138), got);
        // 1000 bytes fit into one pack, so a single datagram is read and pack 0 is the whole
        // payload.
        const std::string uuid = SendThrough(*endpoint, relay, 1000, 1);
        ASSERT_EQ(uuid.size(), 36u);
        const std::string request = RequestBytes(uuid, {0}, relay.port());
        std::atomic<bool> stop{false};
        std::thread asker([&] {
            net_test::UdpPeer sender;
            while (!stop.load()) sender.SendTo("127.0.0.1", kx_test::NetTestPort(27138), request);
        });
        std::string bytes;
        // SendThrough has already taken the original pack, so what arrives here is an answer to a
        // request. This is an EXPECT because an ASSERT would return with the thread not joined,
        // and destroying a joinable std::thread ends the program.
        EXPECT_TRUE(relay.Receive(bytes));  // the endpoint is answering
        endpoint.reset();
        // Set only after the endpoint is gone, so that requests keep coming for the whole of its
        // destruction.
        stop.store(true);
        // The thread uses stop and request by reference, so it has to end before this round's
        // locals do.
        asker.join();
    }
}
