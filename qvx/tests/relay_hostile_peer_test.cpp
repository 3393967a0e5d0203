// Peers of the service's socket that keep to no client's ways: silent and
// half-finished connections, a client that makes its handed-over response
// queue blocking, a child that announces itself on its parent's connection,
// the socket's path replaced, and many short connections. Each row prints
// what it saw.
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "relay_hand_over.h"
#include "kx_qvx.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/utils/configuration.h"
#include "relay/pending_arrivals.h"
#include "relay/relay_identity.h"
#include "relay_test_tasks.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace relay_test;
using relay_hand_over::SendOn;
using vantor::qvx::ClientMessageQueues;
using vantor::qvx::FixedNameId;
using vantor::qvx::FixedPath;
using vantor::qvx::ServerMessageQueues;

int RoleService(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

// Its output into the descriptor args[0], which it inherited.
void WriteInto(const std::vector<long>& args) {
    const int into = static_cast<int>(args.at(0));
    dup2(into, STDOUT_FILENO);
    dup2(into, STDERR_FILENO);
    close(into);
}

int RoleLoggedService(const std::vector<long>& args) {
    WriteInto(args);
    return RoleService(args);
}

// A client of another user (uid and gid args[1]) beside the service,
// trying args[2] times (once when not given): 0 when it is never
// connected, 1 when it is.
int RoleOtherUsersClient(const std::vector<long>& args) {
    WriteInto(args);
    const auto id = static_cast<uid_t>(args.at(1));
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) return 2;
    int code = 0;
    for (long tried = 0; tried < (args.size() > 2 ? args[2] : 1) && code == 0; ++tried) {
        ClientMessageQueues raw;
        code = raw.Connect() == 0 ? 1 : 0;
    }
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return code;
}

const ChildRole kRoles[] = {{"service", RoleService, false},
                            {"logged-service", RoleLoggedService, false},
                            {"other-users-client", RoleOtherUsersClient, false}};
const auto* const child_roles = ::testing::AddGlobalTestEnvironment(new ChildRoles(kRoles, std::size(kRoles)));

std::string SocketPath() { return FixedPath(FixedNameId::kServiceSocket); }

// A connection to the service's socket, nothing sent; -1 when none was had
// within the bound.
int ConnectRaw(int bound_ms = 200) {
    const int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connection < 0) return -1;
    timeval bound{bound_ms / 1000, (bound_ms % 1000) * 1000};
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

// The service's answer on a connection within bound_ms; status -2 when none.
vantor::qvx::relay::ArrivalAnswer AnswerOn(int connection, int bound_ms = 10000) {
    vantor::qvx::relay::ArrivalAnswer answer{-2, 0};
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, bound_ms) > 0 && recv(connection, &answer, sizeof(answer), MSG_DONTWAIT) != sizeof(answer)) {
        answer = {-2, 0};
    }
    return answer;
}

// An announcement of this process through its queues; its number, or 0.
int32_t AnnounceRaw(ClientMessageQueues& raw) {
    uint8_t request[88] = {};
    const int32_t type = 1;
    const int32_t pid = getpid();
    std::memcpy(request, &type, 4);
    std::memcpy(request + 4, &pid, 4);
    return raw.Announce(request, sizeof(request)) == 0 ? raw.number_.load() : 0;
}

// A request of a type no service knows, answered at once with an error.
bool RoundTrip(ClientMessageQueues& raw, int bound_ms = 10000) {
    uint8_t request[88] = {};
    const int32_t type = kUnknownTypeId;
    const int32_t number = raw.number_.load();
    std::memcpy(request, &type, 4);
    std::memcpy(request + 4, &number, 4);
    if (raw.Send(request, sizeof(request), 0) != 0) return false;
    uint8_t reply[256];
    int32_t len = sizeof(reply);
    return raw.TimedRecv(reply, len, bound_ms) == 0;
}

// A fresh client in a child of its own: 0 when announced and answered
// within the bound, 1 not announced, 2 not answered, 3 no queues.
int FreshClientCode(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const pid_t child = kx_test::ForkChild([] {
        ClientMessageQueues raw;
        if (raw.Create(getpid()) != 0 || raw.Connect() != 0) return 3;
        const int code = AnnounceRaw(raw) == 0 ? 1 : RoundTrip(raw) ? 0 : 2;
        raw.DisConnect();
        ClientMessageQueues::RemoveNames(getpid());
        return code;
    });
    return kx_test::ExitCode(kx_test::WaitChild(child, bound));
}

int DescriptorsOf(pid_t pid) {
    DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (fds == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
    closedir(fds);
    return count;
}

// What each thread of pid waits in, one word a thread.
std::string WaitChannels(pid_t pid) {
    std::string said;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return said;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        said += names_left::ReadText(tasks + "/" + entry->d_name + "/wchan") + " ";
    }
    closedir(dir);
    return said;
}

class HostilePeers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RemoveFixedNames()); }
    void TearDown() override {
        service_.Kill();
        unlink(SocketPath().c_str());
        WaitUntil([] { return RemoveFixedNames(); });
    }
    void StartService() {
        service_ = kx_test::ChildProcess(Spawn("service"));
        ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
        struct stat info {};
        ASSERT_TRUE(WaitUntil([&] { return lstat(SocketPath().c_str(), &info) == 0 && S_ISSOCK(info.st_mode); }));
    }
    kx_test::ChildProcess service_;
};

// A fresh client in a child of its own, timed from its first look for the
// service to its first answer.
struct FreshClient {
    int code;  // as FreshClientCode
    long ms;
};

FreshClient TimedFreshClient() {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) return {4, -1};
    const pid_t child = kx_test::ForkChild([&] {
        close(told[0]);
        ClientMessageQueues raw;
        if (raw.Create(getpid()) != 0) return 3;
        const auto start = std::chrono::steady_clock::now();
        if (raw.Connect() != 0) return 3;
        const int code = AnnounceRaw(raw) == 0 ? 1 : RoundTrip(raw) ? 0 : 2;
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (write(told[1], &ms, sizeof(ms)) != sizeof(ms)) return 5;
        raw.DisConnect();
        ClientMessageQueues::RemoveNames(getpid());
        return code;
    });
    close(told[1]);
    long ms = -1;
    pollfd ready{told[0], POLLIN, 0};
    if (poll(&ready, 1, 30000) > 0 && read(told[0], &ms, sizeof(ms)) != sizeof(ms)) ms = -1;
    close(told[0]);
    return {kx_test::ExitCode(kx_test::WaitChild(child, std::chrono::seconds(30))), ms};
}

// A peer of another user in the socket's group keeps so many connections
// at the socket and sends nothing on them, each made again once the
// service has closed it. New clients are served beside it well within a
// silent connection's arrival deadline (what a client held behind one would
// wait), and the round trips of a connected one are not held up. (The
// waiting places are shared by the connections of one user: a peer of the
// clients' own user may crowd its other connections out.)
class SilentPeers : public HostilePeers, public ::testing::WithParamInterface<int> {};

TEST_P(SilentPeers, HoldUpNeitherNewClientsNorAConnectedOne) {
    if (geteuid() != 0) GTEST_SKIP() << "takes root, to run the peer as another user";
    const size_t peers = static_cast<size_t>(GetParam());
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    struct stat socket_file {};
    ASSERT_EQ(lstat(SocketPath().c_str(), &socket_file), 0);
    const gid_t socket_group = socket_file.st_gid;
    constexpr uid_t kPeerUser = 4242;
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    ASSERT_NE(AnnounceRaw(raw), 0);
    constexpr int kTrips = 40;
    const auto timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        int done = 0;
        for (int i = 0; i < kTrips; ++i) done += RoundTrip(raw) ? 1 : 0;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return std::make_pair(done, static_cast<long>(ms));
    };
    const auto quiet = timed();
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    int held_up[2];
    ASSERT_EQ(pipe2(held_up, O_CLOEXEC), 0);
    const pid_t flooder = kx_test::ForkChild([&] {
        close(stop[1]);
        close(held_up[0]);
        if (setgroups(1, &socket_group) != 0 || setgid(kPeerUser) != 0 || setuid(kPeerUser) != 0) return 7;
        std::vector<int> held;
        bool told = false;
        for (;;) {
            pollfd asked{stop[0], POLLIN, 0};
            if (poll(&asked, 1, 0) != 0) return 0;
            for (auto it = held.begin(); it != held.end();) {
                pollfd gone{*it, POLLIN | POLLRDHUP, 0};
                if (poll(&gone, 1, 0) > 0) {
                    close(*it);
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
            while (held.size() < peers) {
                const int connection = ConnectRaw(20);
                if (connection < 0) break;
                held.push_back(connection);
            }
            if (!told && held.size() >= peers) {
                told = true;
                if (write(held_up[1], "1", 1) != 1) return 6;
            }
            if (held.size() >= peers) usleep(1000);
        }
    });
    ASSERT_GT(flooder, 0);
    close(stop[0]);
    close(held_up[1]);
    // Its connections are all made once before anything is timed.
    char one = 0;
    pollfd ready{held_up[0], POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 20000), 1);
    EXPECT_EQ(read(held_up[0], &one, 1), 1);
    close(held_up[0]);
    const auto flooded = timed();
    constexpr int kFresh = 6;
    std::vector<FreshClient> fresh;
    for (int i = 0; i < kFresh; ++i) fresh.push_back(TimedFreshClient());
    close(stop[1]);
    EXPECT_EQ(kx_test::ExitCode(kx_test::WaitChild(flooder)), 0);
    std::string said;
    for (const FreshClient& client : fresh) said += std::to_string(client.code) + "/" + std::to_string(client.ms) + " ";
    std::fprintf(stderr,
                 "OUTCOME silent-peers %zu: round trips quiet %d/%d in %ld ms, beside them %d/%d in %ld ms; fresh "
                 "clients beside them (code/ms to their first answer): %s\n",
                 peers, quiet.first, kTrips, quiet.second, flooded.first, kTrips, flooded.second, said.c_str());
    EXPECT_EQ(quiet.first, kTrips);
    EXPECT_EQ(flooded.first, kTrips);
    // Ten times the quiet time, and 1 s, given.
    EXPECT_LT(flooded.second, std::max<long>(1000, 10 * quiet.second));
    for (const FreshClient& client : fresh) {
        EXPECT_EQ(client.code, 0);
        EXPECT_GE(client.ms, 0);
        // Half the deadline: a busy machine's scheduling alone has taken a
        // tenth of it, a client held behind a silent peer takes all of it.
        EXPECT_LT(client.ms, vantor::qvx::relay::kArrivalDeadlineMs / 2);
    }
    raw.DisConnect();
}

INSTANTIATE_TEST_SUITE_P(Counts, SilentPeers, ::testing::Values(1, 10, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Peers" + std::to_string(info.param);
                         });

// A connected client lets the response queue it handed over fill, first
// as it was handed over, then with O_NONBLOCK cleared on it (the open
// file's flags are shared with the service's copy): the service's send
// must not wait on it. Another client is then served, or not.
// One process gets one set of queues taken in: each case has a service of
// its own.
class ResponseQueueFilled : public HostilePeers, public ::testing::WithParamInterface<bool> {};

TEST_P(ResponseQueueFilled, AnotherClientIsServedBesideIt) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    {
        const bool blocking = GetParam();
        ClientMessageQueues raw;
        ASSERT_EQ(raw.Create(getpid()), 0);
        ASSERT_EQ(raw.Connect(), 0);
        ASSERT_NE(AnnounceRaw(raw), 0);
        ASSERT_TRUE(RoundTrip(raw));
        mq_attr flags{};
        ASSERT_EQ(mq_getattr(raw.wake_queue_, &flags), 0);
        const bool was_nonblocking = (flags.mq_flags & O_NONBLOCK) != 0;
        if (blocking) {
            mq_attr cleared{};
            ASSERT_EQ(mq_setattr(raw.wake_queue_, &cleared, nullptr), 0);
        }
        const mqd_t filler = mq_open(ClientMessageQueues::GetPidFile(getpid()).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_NE(filler, static_cast<mqd_t>(-1));
        char zeros[vantor::qvx::kRelayMsgSize] = {};
        int filled = 0;
        while (mq_send(filler, zeros, sizeof(zeros), 0) == 0) ++filled;
        // Requests whose error answers find the queue full.
        uint8_t request[88] = {};
        const int32_t type = kUnknownTypeId;
        const int32_t number = raw.number_.load();
        std::memcpy(request, &type, 4);
        std::memcpy(request + 4, &number, 4);
        int sent = 0;
        for (int i = 0; i < 3; ++i) sent += raw.Send(request, sizeof(request), 0) == 0 ? 1 : 0;
        usleep(200 * 1000);
        const std::string waits = WaitChannels(service_.pid());
        const auto start = std::chrono::steady_clock::now();
        const int other = FreshClientCode(std::chrono::seconds(30));
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // Drained: a service that waits in its send goes on.
        uint8_t reply[256];
        int32_t len = sizeof(reply);
        int drained = 0;
        while (raw.TryRecv(reply, len) == 0 && drained < 10000) {
            ++drained;
            len = sizeof(reply);
        }
        const int after = FreshClientCode(std::chrono::seconds(30));
        std::fprintf(stderr,
                     "OUTCOME response-queue %s (handed over non-blocking %d): filled with %d, %d requests sent; "
                     "another client's code %d after %ld ms (0 served, 1 not announced, 2 not answered); after the "
                     "drain %d; the service's threads wait in: %s\n",
                     blocking ? "made blocking" : "as handed over", was_nonblocking, filled, sent, other, ms, after,
                     waits.c_str());
        // Either way the other client is served: the service never waits
        // for room in a client's queue.
        EXPECT_EQ(other, 0);
        EXPECT_EQ(after, 0);
        mq_close(filler);
        raw.DisConnect();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ResponseQueueFilled, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("MadeBlocking") : std::string("AsHandedOver");
                         });

// A child announces itself on a connection its parent made: the kernel's
// credentials are the parent's. Under which number is it taken in, with
// whose process watched?
TEST_F(HostilePeers, ChildAnnouncingOnItsParentsConnection) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* what;
        bool claims_parent;
    };
    for (const Case c : {Case{"claims its parent's pid", true}, Case{"claims its own pid", false}}) {
        SCOPED_TRACE(c.what);
        const int connection = ConnectRaw(2000);
        ASSERT_GE(connection, 0);
        const pid_t parent = getpid();
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        const pid_t child = kx_test::ForkChild([&] {
            ClientMessageQueues own;
            if (own.Create(getpid()) != 0) return 3;
            if (!SendOn(connection, {own.wake_queue_, own.handed_requests_}, c.claims_parent ? parent : getpid())) {
                return 4;
            }
            const auto answer = AnswerOn(connection);
            if (write(report[1], &answer, sizeof(answer)) != sizeof(answer)) return 5;
            // Ends at once: the service should clear what it took in.
            ClientMessageQueues::RemoveNames(getpid());
            return 0;
        });
        close(report[1]);
        vantor::qvx::relay::ArrivalAnswer answer{-3, 0};
        pollfd ready{report[0], POLLIN, 0};
        if (poll(&ready, 1, 20000) > 0 && read(report[0], &answer, sizeof(answer)) != sizeof(answer)) answer = {-3, 0};
        close(report[0]);
        EXPECT_EQ(kx_test::ExitCode(kx_test::WaitChild(child)), 0);
        close(connection);
        // The kernel names the sender of the message, not the maker of the
        // connection: the child is taken in as itself, under its own pid
        // when it says so, else under a number of the service's own.
        std::fprintf(stderr, "OUTCOME child-on-parents-connection (%s): status %d number %d (parent %d child %d)\n",
                     c.what, answer.status, answer.number, parent, child);
        EXPECT_EQ(answer.status, 0);
        EXPECT_NE(answer.number, parent);
        if (c.claims_parent) {
            EXPECT_GE(answer.number, vantor::qvx::relay::kForeignClientNumber);
        } else {
            EXPECT_EQ(answer.number, child);
        }
    }
    // The service still serves this process as itself.
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    const int32_t number = AnnounceRaw(raw);
    const bool served = number != 0 && RoundTrip(raw);
    std::fprintf(stderr, "OUTCOME child-on-parents-connection: the parent then announced as %d, served %d\n", number,
                 served);
    EXPECT_EQ(number, getpid());
    EXPECT_TRUE(served);
    raw.DisConnect();
}

// A process connected already announces itself again with other queues:
// refused, and its first queues are still served.
TEST_F(HostilePeers, SecondAnnouncementOfAConnectedNumberIsRefused) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    ClientMessageQueues first;
    ASSERT_EQ(first.Create(getpid()), 0);
    ASSERT_EQ(first.Connect(), 0);
    ASSERT_EQ(AnnounceRaw(first), getpid());
    ASSERT_TRUE(RoundTrip(first));
    struct Case {
        const char* what;
        bool same_queues;
    };
    for (const Case c : {Case{"other queues", false}, Case{"its own queues again", true}}) {
        SCOPED_TRACE(c.what);
        ClientMessageQueues second;
        std::vector<int> handed{first.wake_queue_, first.handed_requests_};
        if (!c.same_queues) {
            // Made under the same names, which the first queues no longer have.
            ASSERT_EQ(second.Create(getpid()), 0);
            handed = {second.wake_queue_, second.handed_requests_};
        }
        const int connection = ConnectRaw(2000);
        ASSERT_GE(connection, 0);
        ASSERT_TRUE(SendOn(connection, handed, getpid()));
        const auto answer = AnswerOn(connection);
        close(connection);
        std::fprintf(stderr, "OUTCOME second-announcement (%s): status %d number %d\n", c.what, answer.status,
                     answer.number);
        if (c.same_queues) {
            EXPECT_EQ(answer.status, 0);
            EXPECT_EQ(answer.number, getpid());
        } else {
            EXPECT_EQ(answer.status, -1);
        }
        EXPECT_TRUE(RoundTrip(first));
        second.DisConnect();
    }
    first.DisConnect();
}

// The socket's path replaced while the service runs: a fresh client is
// served once the service has made its socket again.
TEST_F(HostilePeers, SocketPathReplacedWhileTheServiceRuns) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = SocketPath();
    const std::string elsewhere = path + ".elsewhere";
    struct Form {
        const char* what;
        bool (*make)(const std::string& path, const std::string& elsewhere);
    };
    const Form forms[] = {
        {"removed", [](const std::string& p, const std::string&) { return unlink(p.c_str()) == 0; }},
        {"a symlink", [](const std::string& p, const std::string& e) {
             return unlink(p.c_str()) == 0 && symlink(e.c_str(), p.c_str()) == 0;
         }},
        {"a FIFO", [](const std::string& p, const std::string&) {
             return unlink(p.c_str()) == 0 && mkfifo(p.c_str(), 0600) == 0;
         }},
        {"a regular file", [](const std::string& p, const std::string&) {
             if (unlink(p.c_str()) != 0) return false;
             const int file = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             return file >= 0 && close(file) == 0;
         }},
        {"an empty directory", [](const std::string& p, const std::string&) {
             return unlink(p.c_str()) == 0 && mkdir(p.c_str(), 0700) == 0;
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        struct stat info {};
        ASSERT_TRUE(WaitUntil([&] { return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode); }));
        ASSERT_TRUE(form.make(path, elsewhere));
        const auto start = std::chrono::steady_clock::now();
        const bool remade = WaitUntil([&] { return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode); });
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        const int code = remade ? FreshClientCode() : -9;
        std::fprintf(stderr, "OUTCOME socket-path %s: made again %d after %ld ms, fresh client's code %d\n", form.what,
                     remade, ms, code);
        EXPECT_TRUE(remade);
        EXPECT_EQ(code, 0);
    }
    unlink(elsewhere.c_str());
}

// The test's own directory for temporary files.
std::string TempDirectory() { return std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp"; }

// A file of the test's own directory, open for a child to inherit.
class OutputFile {
public:
    OutputFile() {
        std::string directory = TempDirectory() + "/kx_hostile_XXXXXX";
        if (mkdtemp(directory.data()) == nullptr) return;
        directory_ = directory;
        path_ = directory + "/output";
        descriptor_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    }
    ~OutputFile() {
        if (descriptor_ >= 0) close(descriptor_);
        if (!path_.empty()) unlink(path_.c_str());
        if (!directory_.empty()) rmdir(directory_.c_str());
    }
    int descriptor() const { return descriptor_; }
    std::string Text() const { return names_left::ReadText(path_); }
    // True once the text holds what.
    bool Shows(const std::string& what) const {
        return WaitUntil([&] { return Text().find(what) != std::string::npos; }, std::chrono::seconds(10));
    }

private:
    std::string directory_;
    std::string path_;
    int descriptor_ = -1;
};

// Clients that come 0.1 to 0.3 s after the service's socket was removed or
// replaced, before the service's monitor has made it again, are served:
// each tries the socket again within its bound. The service's line names
// what it found, and its start record, which names no socket, is left as
// it is.
TEST_F(HostilePeers, ClientsThatComeRightAfterTheSocketIsReplacedAreServed) {
    OutputFile output;
    ASSERT_GE(output.descriptor(), 0);
    service_ = kx_test::ChildProcess(Spawn("logged-service", {output.descriptor()}));
    ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service"));
    const std::string path = SocketPath();
    struct Form {
        const char* what;
        bool (*make)(const std::string& path);
        const char* said;
    };
    const Form forms[] = {
        {"removed", [](const std::string& p) { return unlink(p.c_str()) == 0; }, "is gone, it is made anew"},
        {"a regular file",
         [](const std::string& p) {
             if (unlink(p.c_str()) != 0) return false;
             const int file = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             return file >= 0 && close(file) == 0;
         },
         "was replaced by a regular file, it is made anew"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        struct stat info {};
        ASSERT_TRUE(WaitUntil([&] { return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode); }));
        ASSERT_TRUE(form.make(path));
        std::vector<pid_t> clients;
        for (const int delay_ms : {100, 200, 300}) {
            const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
            clients.push_back(kx_test::ForkChild([due] {
                std::this_thread::sleep_until(due);
                ClientMessageQueues raw;
                if (raw.Create(getpid()) != 0 || raw.Connect() != 0) return 3;
                const int code = AnnounceRaw(raw) == 0 ? 1 : RoundTrip(raw) ? 0 : 2;
                raw.DisConnect();
                return code;
            }));
        }
        std::string codes;
        for (const pid_t client : clients) {
            const int code = kx_test::WaitChildExit(client, std::chrono::seconds(30));
            codes += std::to_string(code) + " ";
            EXPECT_EQ(code, 0) << "1 not announced, 2 not answered, 3 no queues";
        }
        std::fprintf(stderr, "OUTCOME socket %s right before clients came: their codes %s\n", form.what,
                     codes.c_str());
        EXPECT_TRUE(output.Shows("Socket " + path + " of the running service " + form.said));
    }
    EXPECT_EQ(output.Text().find("Start record"), std::string::npos) << output.Text();
}

// A user no process of the machine runs as.
constexpr long kOtherUser = 4242;

// A client of another user, beside the running service, is told that the
// service runs and whose it is, not that none can be found.
TEST_F(HostilePeers, AClientOfAnotherUserIsToldTheServiceRunsOutOfItsReach) {
    if (geteuid() != 0) GTEST_SKIP() << "takes root, to run a client as another user";
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    OutputFile output;
    ASSERT_GE(output.descriptor(), 0);
    const int code = WaitChild(Spawn("other-users-client", {output.descriptor(), kOtherUser}), std::chrono::seconds(30));
    const std::string said = output.Text();
    std::fprintf(stderr, "OUTCOME other user's client: code %d, told: %s\n", code, said.c_str());
    EXPECT_EQ(code, 0) << "1 connected, 2 could not take the other user";
    EXPECT_NE(said.find("qvx_service runs as uid " + std::to_string(geteuid())), std::string::npos);
    EXPECT_NE(said.find("a client must run as the service's user or in its group"), std::string::npos);
    EXPECT_EQ(said.find("No qvx_service can be found"), std::string::npos);
}

// A lock file that no service holds, beside no service: the client of
// another user is told it is there and whose it is, not that a service runs.
TEST_F(HostilePeers, AClientOfAnotherUserIsToldOfALockFileNoServiceHolds) {
    if (geteuid() != 0) GTEST_SKIP() << "takes root, to run a client as another user";
    const std::string lock = ServerMessageQueues::GetPidLock();
    const int file = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0) << lock << ": " << std::strerror(errno);
    close(file);
    OutputFile output;
    ASSERT_GE(output.descriptor(), 0);
    const int code = WaitChild(Spawn("other-users-client", {output.descriptor(), kOtherUser}), std::chrono::seconds(30));
    unlink(lock.c_str());
    const std::string said = output.Text();
    std::fprintf(stderr, "OUTCOME other user's client beside a lock file alone: code %d, told: %s\n", code,
                 said.c_str());
    EXPECT_EQ(code, 0) << "1 connected, 2 could not take the other user";
    EXPECT_NE(said.find("qvx_service's lock file is there as uid " + std::to_string(geteuid())), std::string::npos);
    EXPECT_EQ(said.find("qvx_service runs"), std::string::npos);
}

// The locks the machine lists now.
int LocksOfTheMachine() {
    const std::string listed = names_left::ReadText("/proc/locks");
    return static_cast<int>(std::count(listed.begin(), listed.end(), '\n'));
}

// The same while other processes take and drop locks of their own by the
// hundred: the list of the machine's locks a client reads to tell whether
// the service holds its lock changes under the reading. Every try is told
// that the service is out of its reach and whose its lock file is; its look
// at the list is bounded (32 looks within 200 ms), so a try whose looks all
// missed the service's lock, held throughout, is told only that the lock
// file is there. Those are counted and printed; some try finds the lock.
TEST_F(HostilePeers, AClientOfAnotherUserIsToldTheServiceRunsWhileOtherLocksComeAndGo) {
    if (geteuid() != 0) GTEST_SKIP() << "takes root, to run a client as another user";
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    OutputFile output;
    ASSERT_GE(output.descriptor(), 0);
    constexpr int kLockers = 4;
    constexpr int kLocksEach = 150;
    const std::string directory = TempDirectory();
    std::vector<kx_test::ChildProcess> lockers(kLockers);
    for (kx_test::ChildProcess& locker : lockers) {
        ASSERT_TRUE(locker.Fork([&directory] {
            // System calls only: a thread of the test may hold what an
            // allocation would wait for.
            int files[kLocksEach];
            for (int& file : files)
                if ((file = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) < 0) return 3;
            for (;;) {
                for (const int file : files) flock(file, LOCK_EX);
                for (const int file : files) flock(file, LOCK_UN);
            }
        }));
    }
    // Once they lock.
    ASSERT_TRUE(WaitUntil([] { return LocksOfTheMachine() >= kLockers * kLocksEach / 2; }));
    constexpr long kTries = 500;
    const int code = WaitChild(Spawn("other-users-client", {output.descriptor(), kOtherUser, kTries}),
                               std::chrono::seconds(120));
    lockers.clear();
    const std::string said = output.Text();
    int runs = 0;
    int there = 0;
    for (size_t at = 0; (at = said.find("), out of reach of this client", at)) != std::string::npos; ++at) ++runs;
    for (size_t at = 0; (at = said.find("lock file is there as uid", at)) != std::string::npos; ++at) ++there;
    int of_the_service = 0;
    const std::string owner = "as uid " + std::to_string(geteuid()) + ",";
    for (size_t at = 0; (at = said.find(owner, at)) != std::string::npos; ++at) ++of_the_service;
    std::fprintf(stderr,
                 "OUTCOME other user's client beside changing locks: code %d, %d of %d told the service runs, %d "
                 "only that its lock file is there (every look missed its lock)\n",
                 code, runs - there, runs, there);
    EXPECT_EQ(code, 0) << "1 connected, 2 could not take the other user";
    EXPECT_EQ(runs, kTries) << said.substr(0, 2000);
    EXPECT_EQ(of_the_service, kTries) << "not every try was told whose the service's lock file is: "
                                      << said.substr(0, 2000);
    EXPECT_GT(runs - there, 0) << "no try found the service's lock: " << said.substr(0, 2000);
}

// Many short connections of every ending: the service holds no more
// descriptors after them than before.
TEST_F(HostilePeers, ManyShortConnectionsLeaveTheServiceNoDescriptors) {
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    const pid_t service = service_.pid();
    ClientMessageQueues raw;
    ASSERT_EQ(raw.Create(getpid()), 0);
    ASSERT_EQ(raw.Connect(), 0);
    ASSERT_NE(AnnounceRaw(raw), 0);
    ASSERT_TRUE(RoundTrip(raw));
    const int before = DescriptorsOf(service);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    constexpr int kCycles = 10000;
    int answered = 0;
    int refused = 0;
    std::string counts;
    for (int i = 0; i < kCycles; ++i) {
        if (i % 2000 == 0) counts += std::to_string(DescriptorsOf(service)) + " ";
        const int connection = ConnectRaw(2000);
        if (connection < 0) continue;
        switch (i % 5) {
            case 0:  // closed at once
                break;
            case 1:  // garbage, no descriptors
                SendOn(connection, {}, 12345, 7);
                break;
            case 2:  // one descriptor, a pipe
                SendOn(connection, {pipe_ends[0]}, getpid());
                break;
            case 3:  // three descriptors
                SendOn(connection, {raw.wake_queue_, raw.handed_requests_, pipe_ends[1]}, getpid());
                break;
            case 4:  // the right two, the answer waited for
                SendOn(connection, {raw.wake_queue_, raw.handed_requests_}, getpid());
                break;
        }
        if (i % 5 >= 1) {
            const auto answer = AnswerOn(connection, 5000);
            answered += answer.status == 0 ? 1 : 0;
            refused += answer.status == -1 ? 1 : 0;
        }
        close(connection);
    }
    ASSERT_TRUE(RoundTrip(raw));
    int after = -1;
    WaitUntil([&] { return (after = DescriptorsOf(service)) <= before; }, std::chrono::seconds(10));
    std::fprintf(stderr,
                 "OUTCOME short-connections: %d cycles, %d taken in, %d refused; service descriptors before %d after "
                 "%d (every 2000: %s)\n",
                 kCycles, answered, refused, before, after, counts.c_str());
    EXPECT_LE(after, before + 2);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    raw.DisConnect();
}

}  // namespace
