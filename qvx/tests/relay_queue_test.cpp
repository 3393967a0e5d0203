// The relay's message queues and single-instance lock.
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "relay/relay_identity.h"
#include "relay_hand_over.h"
#include "relay_names_left.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using vantor::qvx::ClientMessageQueues;
using vantor::qvx::ServerMessageQueues;

constexpr const char* kLiveService =
    "a service holds the relay names of this test (QVX_TEST_NAME_PREFIX): a run of it with the same prefix is still up";

// Only the service's own names: the task-id counter is left as it is.
using names_left::RemoveServiceNames;

mq_attr Attributes(int queue) {
    mq_attr attr{};
    mq_getattr(queue, &attr);
    return attr;
}

mode_t Permissions(int descriptor) {
    struct stat info {};
    fstat(descriptor, &info);
    return info.st_mode & 0777;
}

// A queue of that name as a crashed process would leave it.
void LeaveStaleQueue(const std::string& name) {
    mq_attr attr{};
    attr.mq_maxmsg = 4;
    attr.mq_msgsize = 32;
    mqd_t stale = mq_open(name.c_str(), O_CREAT | O_RDWR, 0666, &attr);
    ASSERT_NE(stale, static_cast<mqd_t>(-1));
    mq_close(stale);
}

template <typename Pred>
bool WaitUntil(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits, within a bound, until the thread is asleep in the kernel.
// The client's announcement, through the service's socket, taken in by the
// service played here: its queues handed over, its number given. The
// number, or 0 when it was not taken in.
int32_t HandOver(ClientMessageQueues& client, ServerMessageQueues& service) {
    if (client.send_queue_ < 0 && client.ConnectOnce() != 0) return 0;
    char hello[88] = {1};
    const int32_t pid = getpid();
    std::memcpy(hello + 4, &pid, sizeof(pid));
    auto announced = std::async(std::launch::async, [&] { return client.Announce(hello, sizeof(hello), 5000); });
    int32_t number = 0;
    const bool taken = WaitUntil([&] {
        vantor::qvx::relay::Arrival arrival;
        if (service.TakeIn(arrival) != 0) return false;
        number = arrival.number;
        return ServerMessageQueues::Answer(arrival, 0);
    });
    return announced.get() == 0 && taken ? number : 0;
}

bool WaitUntilSleeping(std::atomic<pid_t>& tid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tid != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            size_t end = text.rfind(')');
            if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S') return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class RelayQueues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RemoveServiceNames()) << kLiveService;
        ClientMessageQueues::RemoveNames(getpid());
    }
    void TearDown() override {
        RemoveServiceNames();
        ClientMessageQueues::RemoveNames(getpid());
    }
};

// A fixed name as this test program finds it: with the prefix that keeps
// it apart from a running service's.
std::string OwnName(const std::string& dir, const std::string& name) {
    const char* prefix = std::getenv("QVX_TEST_NAME_PREFIX");
    return dir + (prefix != nullptr ? prefix : "") + name;
}

TEST(RelayQueueNames, AreFixedByRoleAndPid) {
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {ClientMessageQueues::GetPidFile(7), OwnName("/", "qvx_relay_c_7.pid")},
        {ClientMessageQueues::GetPidFile(1234), OwnName("/", "qvx_relay_c_1234.pid")},
        {ClientMessageQueues::GetPidFile(-3), OwnName("/", "qvx_relay_c_-3.pid")},
        {ClientMessageQueues::GetRequestQueueName(7), OwnName("/", "qvx_relay_r_7.pid")},
        {ClientMessageQueues::GetRequestQueueName(1234), OwnName("/", "qvx_relay_r_1234.pid")},
        {ServerMessageQueues::GetPidFile(), OwnName("/", "qvx_relay_s.pid")},
        {ServerMessageQueues::GetPidLock(), OwnName("/var/run/", "qvx_relay_s.lock")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST_F(RelayQueues, ClientQueueReplacesAStaleOneAndIsForUserAndGroupOnly) {
    LeaveStaleQueue(ClientMessageQueues::GetPidFile(getpid()));
    LeaveStaleQueue(ClientMessageQueues::GetRequestQueueName(getpid()));
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    EXPECT_EQ(Attributes(client.recv_queue_).mq_maxmsg, 16);
    EXPECT_EQ(Attributes(client.recv_queue_).mq_msgsize, 256);
    EXPECT_EQ(Permissions(client.recv_queue_), 0660U);
    // Its requests: written by the client only, read by the service's group.
    EXPECT_EQ(Attributes(client.request_queue_).mq_maxmsg, vantor::qvx::kRequestQueueMsgNum);
    EXPECT_EQ(Attributes(client.request_queue_).mq_msgsize, 256);
    EXPECT_EQ(Permissions(client.request_queue_), 0640U);
    int first = client.recv_queue_;
    EXPECT_EQ(client.Create(getpid()), 0);
    EXPECT_EQ(client.recv_queue_, first);
}

TEST_F(RelayQueues, ClientDisConnectWakesItsReceiverAndRemovesItsQueue) {
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    std::atomic<int32_t> received{-1};
    std::atomic<bool> zeros{false};
    std::atomic<pid_t> receiver_tid{0};
    std::thread receiver([&] {
        receiver_tid = static_cast<pid_t>(syscall(SYS_gettid));
        uint8_t buffer[256];
        std::memset(buffer, 0xff, sizeof(buffer));
        int32_t len = sizeof(buffer);
        if (client.Recv(buffer, len) != 0) return;
        bool all_zero = true;
        for (int32_t i = 0; i < len; ++i) all_zero = all_zero && buffer[i] == 0;
        zeros = all_zero;
        received = len;
    });
    ASSERT_TRUE(WaitUntilSleeping(receiver_tid));
    client.DisConnect();
    receiver.join();
    EXPECT_EQ(received, 72);
    EXPECT_TRUE(zeros);
    for (const std::string& name : {ClientMessageQueues::GetPidFile(getpid()), ClientMessageQueues::GetRequestQueueName(getpid())}) {
        EXPECT_EQ(mq_open(name.c_str(), O_WRONLY), static_cast<mqd_t>(-1)) << name;
    }
    EXPECT_EQ(client.recv_queue_, -1);
    EXPECT_EQ(client.request_queue_, -1);
}

TEST_F(RelayQueues, ServiceHoldsTheOnlyInstanceAndProbesLeaveItsLockAlone) {
    LeaveStaleQueue(ServerMessageQueues::GetPidFile());
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    EXPECT_EQ(Attributes(service.recv_queue_).mq_maxmsg, 64);
    EXPECT_EQ(Attributes(service.recv_queue_).mq_msgsize, 256);
    EXPECT_EQ(Permissions(service.recv_queue_), 0660U);
    struct stat lock_file {};
    ASSERT_EQ(stat(ServerMessageQueues::GetPidLock().c_str(), &lock_file), 0);
    EXPECT_EQ(lock_file.st_mode & 0007, 0U);
    EXPECT_EQ(service.Create(), 0);

    for (int probe = 0; probe < 50; ++probe) ASSERT_TRUE(ServerMessageQueues::Available());
    // The probes neither removed the lock file nor let a second service in.
    EXPECT_EQ(stat(ServerMessageQueues::GetPidLock().c_str(), &lock_file), 0);
    ServerMessageQueues second;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(second.Create(), -1);
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Server file lock failed. " + ServerMessageQueues::GetPidLock() + " is held by another qvx_service."),
              std::string::npos)
        << said;
    EXPECT_EQ(second.recv_queue_, -1);
    EXPECT_TRUE(ServerMessageQueues::Available());

    service.DisConnect();
    EXPECT_FALSE(ServerMessageQueues::Available());
    ServerMessageQueues next;
    EXPECT_EQ(next.Create(), 0);
}

TEST_F(RelayQueues, ProbeWithoutServiceCreatesNoLockFile) {
    EXPECT_FALSE(ServerMessageQueues::Available());
    EXPECT_NE(access(ServerMessageQueues::GetPidLock().c_str(), F_OK), 0);
}

TEST_F(RelayQueues, ClientConnectGivesUpAfterAboutTwoSecondsWithoutService) {
    ClientMessageQueues client;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Connect(), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_EQ(client.send_queue_, -1);
}

// Waits, within a bound, for count opens of the file: the looks of a client
// at the lock. False when they did not come.
bool AwaitOpens(const std::string& path, int count) {
    const int watcher = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watcher < 0 || inotify_add_watch(watcher, path.c_str(), IN_OPEN) < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int seen = 0;
    while (seen < count && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watcher, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t got = read(watcher, events, sizeof(events));
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_OPEN) != 0) ++seen;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watcher);
    return seen >= count;
}

// A service between taking its lock and creating its queue: a client that
// looks then waits for the queue, and is connected to it once it is there.
TEST_F(RelayQueues, ClientWaitsForTheQueueOfAStartingService) {
    ServerMessageQueues starting;
    ASSERT_EQ(starting.Lock(), 0);
    EXPECT_TRUE(ServerMessageQueues::Available());
    EXPECT_FALSE(ServerMessageQueues::Serving());
    // The queue comes after the client's second look at the lock: the first
    // found the service starting.
    std::atomic<bool> looked_again{false};
    std::thread service([&] {
        looked_again = AwaitOpens(ServerMessageQueues::GetPidLock(), 2);
        starting.Create();
    });
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    const int connected = client.Connect();
    service.join();
    EXPECT_TRUE(looked_again);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(ServerMessageQueues::Serving());
    // Its announcement reaches the service, through its socket, with its
    // queues, and it is known by its pid.
    EXPECT_EQ(HandOver(client, starting), getpid());
    EXPECT_EQ(client.number_.load(), getpid());
}

// A service that takes its lock and never creates its queue: the client
// gives up within its bound and says why.
TEST_F(RelayQueues, ClientSaysSoWhenAStartingServiceCreatesNoQueueWithinTheBound) {
    ServerMessageQueues starting;
    ASSERT_EQ(starting.Lock(), 0);
    ClientMessageQueues client;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Connect(), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_GE(took, std::chrono::milliseconds(1800));
    EXPECT_EQ(client.send_queue_, -1);
    EXPECT_NE(said.find("holds " + ServerMessageQueues::GetPidLock() + " but has not created its queue " +
                        ServerMessageQueues::GetPidFile()),
              std::string::npos)
        << said;
}

TEST_F(RelayQueues, WakeUpMessagesAreTypeOneRequests) {
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    ASSERT_EQ(service.TriggerRecvBlockReturn(3), 0);
    EXPECT_EQ(Attributes(service.recv_queue_).mq_curmsgs, 3);
    for (int i = 0; i < 3; ++i) {
        uint8_t buffer[256];
        int32_t len = sizeof(buffer);
        ASSERT_EQ(service.Recv(buffer, len), 0);
        EXPECT_EQ(len, 88);
        int32_t type_id = 0;
        std::memcpy(&type_id, buffer, 4);
        EXPECT_EQ(type_id, 1);
        for (int b = 4; b < 88; ++b) ASSERT_EQ(buffer[b], 0);
    }
}

TEST_F(RelayQueues, ServiceAnswersOnlyConnectedClients) {
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    const char message[72] = "response";
    EXPECT_EQ(service.Send(getpid(), message, sizeof(message), 0), -1);
    // Nothing is connected that was not handed over.
    EXPECT_EQ(service.Connect(getpid()), -1);
    ASSERT_EQ(HandOver(client, service), getpid());
    ASSERT_EQ(service.Connect(getpid()), 0);
    EXPECT_TRUE(service.IsConnected(getpid()));
    EXPECT_EQ(service.Connect(getpid()), 0);
    ASSERT_EQ(service.Send(getpid(), message, sizeof(message), 0), 0);
    char buffer[256];
    int32_t len = sizeof(buffer);
    ASSERT_EQ(client.Recv(buffer, len), 0);
    EXPECT_EQ(len, 72);
    EXPECT_STREQ(buffer, "response");
    ASSERT_EQ(service.Watch(getpid()), 0);
    const auto names_there = [] {
        int there = 0;
        for (const std::string& name : {ClientMessageQueues::GetPidFile(getpid()), ClientMessageQueues::GetRequestQueueName(getpid())}) {
            const mqd_t kept = mq_open(name.c_str(), O_WRONLY);
            if (kept != static_cast<mqd_t>(-1)) mq_close(kept);
            there += kept != static_cast<mqd_t>(-1) ? 1 : 0;
        }
        return there;
    };
    // A new process of the pid (this one plays it) made queues of its own
    // before the old client's were cleared: their names stay.
    client.DisConnect();
    ClientMessageQueues successor;
    ASSERT_EQ(successor.Create(getpid()), 0);
    service.DisConnect(getpid());
    EXPECT_FALSE(service.IsConnected(getpid()));
    EXPECT_FALSE(service.IsWatched(getpid()));
    EXPECT_EQ(names_there(), 2);
    // The successor, connected and cleared while it lives, leaves no name
    // of its own behind either.
    ASSERT_EQ(HandOver(successor, service), getpid());
    ASSERT_EQ(service.Connect(getpid()), 0);
    ASSERT_EQ(service.Watch(getpid()), 0);
    service.DisConnect(getpid());
    EXPECT_EQ(names_there(), 0);
    successor.DisConnect();
    service.DisConnect(getpid());
}

// Messages of one wait: a watched request queue that holds one, and the
// service queue (announcements); nothing of a queue no longer watched.
TEST_F(RelayQueues, ServiceWaitsOnTheServiceQueueAndTheWatchedRequestQueuesAtOnce) {
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    ASSERT_EQ(client.Connect(), 0);
    ASSERT_EQ(HandOver(client, service), getpid());
    ASSERT_EQ(service.Watch(getpid()), 0);
    EXPECT_TRUE(service.IsWatched(getpid()));
    EXPECT_EQ(service.Watch(getpid()), 0);
    bool service_queue = true;
    std::vector<std::shared_ptr<vantor::qvx::RequestQueue>> ready;
    EXPECT_EQ(service.WaitForRequests(0, service_queue, ready), 1);
    const char request[88] = "request";
    ASSERT_EQ(client.Send(request, sizeof(request), 3), 0);
    ASSERT_EQ(service.WaitForRequests(20000, service_queue, ready), 0);
    EXPECT_FALSE(service_queue);
    ASSERT_EQ(ready.size(), 1U);
    EXPECT_EQ(ready[0]->pid, getpid());
    char buffer[256];
    int32_t len = sizeof(buffer);
    unsigned priority = 0;
    ASSERT_EQ(service.TakeRequest(*ready[0], buffer, len, &priority), 0);
    EXPECT_EQ(len, 88);
    EXPECT_EQ(priority, 3U);
    EXPECT_STREQ(buffer, "request");
    len = sizeof(buffer);
    EXPECT_EQ(service.TakeRequest(*ready[0], buffer, len), 1);
    // The service's own wake-ups go into the service queue, and an
    // announcement at its socket is told by the same wait.
    ASSERT_EQ(service.TriggerRecvBlockReturn(1), 0);
    ASSERT_EQ(service.WaitForRequests(20000, service_queue, ready), 0);
    EXPECT_TRUE(service_queue);
    EXPECT_TRUE(ready.empty());
    len = sizeof(buffer);
    ASSERT_EQ(service.TryRecv(buffer, len, &priority), 0);
    ClientMessageQueues other;
    ASSERT_EQ(other.Create(getpid()), 0);
    ASSERT_EQ(other.ConnectOnce(), 0);
    char hello[88] = {1};
    auto announced = std::async(std::launch::async, [&] { return other.Announce(hello, sizeof(hello), 5000); });
    ASSERT_EQ(service.WaitForRequests(20000, service_queue, ready), 0);
    EXPECT_TRUE(service_queue);
    EXPECT_TRUE(ready.empty());
    // The connection may be there before its announcement: it waits for
    // that without the service waiting with it.
    vantor::qvx::relay::Arrival arrival;
    int taken = 1;
    EXPECT_TRUE(WaitUntil([&] { return (taken = service.TakeIn(arrival)) != 1; }));
    ASSERT_EQ(taken, 0);
    EXPECT_TRUE(ServerMessageQueues::Answer(arrival, 0));
    EXPECT_EQ(announced.get(), 0);
    service.DropHanded(arrival.number);
    other.DisConnect();
    service.Unwatch(getpid());
    EXPECT_FALSE(service.IsWatched(getpid()));
    ASSERT_EQ(client.Send(request, sizeof(request), 0), 0);
    EXPECT_EQ(service.WaitForRequests(0, service_queue, ready), 1);
    // The client discards what no service took.
    EXPECT_EQ(client.DiscardRequests(), 1);
    EXPECT_EQ(client.DiscardRequests(), 0);
}

// The service takes over only what a relay client of this user hands over:
// its response queue for writing and its request queue for reading, each of
// the relay's lengths, one of each and nothing more. Every other hand-over
// is refused and answered so, and leaves nothing connected; the right one
// is taken.
TEST_F(RelayQueues, ServiceTakesOverOnlyAResponseAndARequestQueueOfTheRelays) {
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    mq_attr attr{};
    attr.mq_maxmsg = 4;
    attr.mq_msgsize = vantor::qvx::kRelayMsgSize;
    const std::string other_name = "/kxtest" + std::to_string(getpid()) + "_other_queue";
    mq_unlink(other_name.c_str());
    const mqd_t other_length = mq_open(other_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600, &attr);
    ASSERT_NE(other_length, static_cast<mqd_t>(-1));
    mq_unlink(other_name.c_str());
    // Queues of another user: the same queues, their owner changed for the
    // case and back.
    const int response = client.wake_queue_;
    const int request = client.handed_requests_;
    struct Case {
        const char* what;
        std::vector<int> descriptors;
        int chowned;  // a descriptor whose queue is given to another user for the case, or -1
    };
    const Case cases[] = {
        {"nothing", {}, -1},
        {"only the response queue", {response}, -1},
        {"a third descriptor", {response, request, pipe_ends[0]}, -1},
        {"the two swapped", {request, response}, -1},
        {"the response queue opened for reading", {client.recv_queue_.load(), request}, -1},
        {"the request queue opened for writing too", {response, client.request_queue_}, -1},
        {"a pipe for the response queue", {pipe_ends[1], request}, -1},
        {"a queue of another length", {other_length, request}, -1},
        {"a response queue of another user", {response, request}, response},
        {"a request queue of another user", {response, request}, request},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.chowned >= 0) {
            ASSERT_EQ(fchown(c.chowned, getuid() + 4242, static_cast<gid_t>(-1)), 0);
        }
        const int connection = relay_hand_over::SendHandOver(c.descriptors, getpid());
        ASSERT_GE(connection, 0);
        vantor::qvx::relay::Arrival arrival;
        int taken = 1;
        EXPECT_TRUE(WaitUntil([&] { return (taken = service.TakeIn(arrival)) != 1; }));
        EXPECT_EQ(taken, -1);
        vantor::qvx::relay::ArrivalAnswer answer{0, 1};
        EXPECT_EQ(recv(connection, &answer, sizeof(answer), 0), static_cast<ssize_t>(sizeof(answer)));
        EXPECT_NE(answer.status, 0);
        close(connection);
        EXPECT_EQ(service.Connect(getpid()), -1);
        EXPECT_EQ(service.Watch(getpid()), -1);
        EXPECT_FALSE(service.IsConnected(getpid()));
        if (c.chowned >= 0) {
            ASSERT_EQ(fchown(c.chowned, getuid(), static_cast<gid_t>(-1)), 0);
        }
    }
    // The right one.
    const int connection = relay_hand_over::SendHandOver({response, request}, getpid());
    ASSERT_GE(connection, 0);
    vantor::qvx::relay::Arrival arrival;
    int taken = 1;
    EXPECT_TRUE(WaitUntil([&] { return (taken = service.TakeIn(arrival)) != 1; }));
    ASSERT_EQ(taken, 0);
    EXPECT_EQ(arrival.number, getpid());
    EXPECT_EQ(service.Connect(getpid()), 0);
    EXPECT_EQ(service.Watch(getpid()), 0);
    close(connection);
    mq_close(other_length);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// The sender never waits for a full client queue: the response waits in
// that client's backlog, and arrives once the client reads.
TEST_F(RelayQueues, ResponseToAFullClientQueueWaitsInTheClientsBacklog) {
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    ASSERT_EQ(HandOver(client, service), getpid());
    ASSERT_EQ(service.Connect(getpid()), 0);
    char message[72] = {};
    for (int i = 0; i < 16; ++i) ASSERT_EQ(service.Send(getpid(), message, sizeof(message), 0), 0);
    for (char mark : {'a', 'b'}) {
        message[0] = mark;
        ASSERT_EQ(service.Send(getpid(), message, sizeof(message), 0), 0);
    }
    EXPECT_EQ(service.Backlog(getpid()), 2U);

    char buffer[256];
    for (int i = 0; i < 16; ++i) {
        int32_t len = sizeof(buffer);
        ASSERT_EQ(client.Recv(buffer, len), 0);
    }
    // The backlog follows in its order as room appears.
    for (char mark : {'a', 'b'}) {
        int32_t len = sizeof(buffer);
        ASSERT_EQ(client.TimedRecv(buffer, len, 20000), 0);
        EXPECT_EQ(buffer[0], mark);
    }
    EXPECT_EQ(service.Backlog(getpid()), 0U);
}

// A client that lets its backlog grow past its bound, or takes nothing of
// it for too long, is dropped; its queue stays for a later connection.
TEST_F(RelayQueues, ClientThatStopsReadingIsDroppedAfterABound) {
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    const char message[72] = {};
    struct Case {
        size_t backlog_max;
        int unresponsive_ms;
        int sends;  // after the 16 that fill the queue
        int last;   // result of the last send
    };
    const Case cases[] = {{4, 600000, 5, -1}, {1024, 200, 1, 0}};
    for (const Case& c : cases) {
        service.backlog_max_ = c.backlog_max;
        service.unresponsive_ms_ = c.unresponsive_ms;
        ASSERT_EQ(HandOver(client, service), getpid());
        ASSERT_EQ(service.Connect(getpid()), 0);
        for (int i = 0; i < 16 + c.sends - 1; ++i) ASSERT_EQ(service.Send(getpid(), message, sizeof(message), 0), 0);
        EXPECT_EQ(service.Send(getpid(), message, sizeof(message), 0), c.last);
        EXPECT_TRUE(WaitUntil([&] { return !service.IsConnected(getpid()); })) << c.backlog_max;
        mqd_t kept = mq_open(ClientMessageQueues::GetPidFile(getpid()).c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_NE(kept, static_cast<mqd_t>(-1));
        if (kept != static_cast<mqd_t>(-1)) mq_close(kept);
        // Empty it for the next case.
        char buffer[256];
        int32_t len = sizeof(buffer);
        while (client.TryRecv(buffer, len) == 0) len = sizeof(buffer);
    }
}

// The cleanup of a client dropped as unresponsive, run when another process
// has its pid (here this one, which made no queues of its own since):
// both its queue names go, as they still name the queues it was served by.
TEST_F(RelayQueues, CleanupOfADroppedClientRemovesItsQueueNamesBesideALiveProcessOfItsPid) {
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    service.backlog_max_ = 1;
    ASSERT_EQ(HandOver(client, service), getpid());
    ASSERT_EQ(service.Connect(getpid()), 0);
    ASSERT_EQ(service.Watch(getpid()), 0);
    const char message[72] = {};
    for (int i = 0; i < 17; ++i) ASSERT_EQ(service.Send(getpid(), message, sizeof(message), 0), 0);
    EXPECT_EQ(service.Send(getpid(), message, sizeof(message), 0), -1);
    ASSERT_FALSE(service.IsConnected(getpid()));
    service.DisConnect(getpid());
    for (const std::string& name :
         {ClientMessageQueues::GetPidFile(getpid()), ClientMessageQueues::GetRequestQueueName(getpid())}) {
        mqd_t left = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_EQ(left, static_cast<mqd_t>(-1)) << name << " stays";
        if (left != static_cast<mqd_t>(-1)) mq_close(left);
    }
}

// What the service logs while f runs.
template <typename F>
std::string LoggedBy(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Its lock file removed, or replaced by a file nobody holds or an empty
// directory, with its start record (a cleaner of the directory, a hand):
// the running service makes and takes the lock again, so clients find it
// and a second service stays out.
TEST_F(RelayQueues, ServiceTakesItsLockAgainWhenItsFileIsRemovedOrReplaced) {
    enum class Put { kNothing, kFile, kDirectory };
    for (const Put put : {Put::kNothing, Put::kFile, Put::kDirectory}) {
        SCOPED_TRACE(static_cast<int>(put));
        ServerMessageQueues service;
        ASSERT_EQ(service.Create(), 0);
        const std::string lock = ServerMessageQueues::GetPidLock();
        ASSERT_EQ(unlink(lock.c_str()), 0);
        ASSERT_EQ(unlink(ServerMessageQueues::GetStartRecord().c_str()), 0);
        if (put == Put::kFile) {
            const int stranger = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(stranger, 0);
            close(stranger);
        }
        struct Rmdir {
            std::string path;
            ~Rmdir() { rmdir(path.c_str()); }
        } rmdir_after{lock};
        if (put == Put::kDirectory) {
            ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
        }
        const std::string said = LoggedBy([&] {
            EXPECT_TRUE(service.KeepStartRecord());
            EXPECT_FALSE(service.KeepStartRecord());
        });
        EXPECT_EQ(Occurrences(said, "it is made and taken again"), 1U) << said;
        EXPECT_EQ(Occurrences(said, "it is written again"), 1U) << said;
        EXPECT_TRUE(ServerMessageQueues::Available());
        EXPECT_TRUE(ServerMessageQueues::Serving());
        ServerMessageQueues second;
        LoggedBy([&] { EXPECT_EQ(second.Create(), -1); });
        service.DisConnect();
        EXPECT_FALSE(ServerMessageQueues::Available());
        EXPECT_NE(access(ServerMessageQueues::GetPidLock().c_str(), F_OK), 0);
    }
}

// A second service took the lock path after the first's lock file went: the
// first says so once and leaves the record, the queue and, when it ends,
// their names to the second, which new clients find.
TEST_F(RelayQueues, ServiceWhoseLockPathAnotherServiceTookLeavesItsNamesAlone) {
    ServerMessageQueues first;
    ASSERT_EQ(first.Create(), 0);
    ASSERT_EQ(unlink(ServerMessageQueues::GetPidLock().c_str()), 0);
    ASSERT_EQ(unlink(ServerMessageQueues::GetStartRecord().c_str()), 0);
    ServerMessageQueues second;
    LoggedBy([&] { ASSERT_EQ(second.Create(), 0); });
    const std::string said = LoggedBy([&] {
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_FALSE(first.KeepStartRecord());
            EXPECT_FALSE(second.KeepStartRecord());
        }
    });
    EXPECT_EQ(Occurrences(said, "is held by another qvx_service now"), 1U) << said;
    EXPECT_EQ(Occurrences(said, "written again"), 0U) << said;
    EXPECT_TRUE(ServerMessageQueues::IsServiceQueue(second.recv_queue_));
    first.DisConnect();
    EXPECT_TRUE(ServerMessageQueues::Available());
    EXPECT_TRUE(ServerMessageQueues::Serving());
    EXPECT_TRUE(ServerMessageQueues::IsServiceQueue(second.recv_queue_));
}

// A directory put in place of the start record: an empty one is removed and
// the record written again; one that can not be removed is reported once,
// not at every pass, and cleared once it is empty.
TEST_F(RelayQueues, ServiceClearsAnEmptyDirectoryInPlaceOfItsRecordAndReportsAFullOneOnce) {
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    const std::string record = ServerMessageQueues::GetStartRecord();
    const std::string inside = record + "/x";
    struct Removed {
        std::string inside, record;
        ~Removed() {
            rmdir(inside.c_str());
            rmdir(record.c_str());
        }
    } removed{inside, record};
    ASSERT_EQ(unlink(record.c_str()), 0);
    ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(inside.c_str(), 0700), 0);
    std::string said = LoggedBy([&] {
        for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(service.KeepStartRecord());
    });
    EXPECT_EQ(Occurrences(said, "is a directory that can not be removed"), 1U) << said;
    EXPECT_EQ(Occurrences(said, "start record failed"), 0U) << said;
    EXPECT_FALSE(ServerMessageQueues::Serving());
    ASSERT_EQ(rmdir(inside.c_str()), 0);
    said = LoggedBy([&] {
        EXPECT_TRUE(service.KeepStartRecord());
        EXPECT_FALSE(service.KeepStartRecord());
    });
    EXPECT_EQ(Occurrences(said, "was made an empty directory, which is removed"), 1U) << said;
    EXPECT_EQ(Occurrences(said, "it is written again"), 1U) << said;
    EXPECT_TRUE(ServerMessageQueues::Serving());
}

}  // namespace
