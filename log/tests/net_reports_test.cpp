// Reports of the network side that must not flood: an interrupted wait of
// the IO watcher is waited again without a report, and the command port's
// reports of bad requests are throttled.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "cmd_control.h"
#include "log_context.h"
#include "net_test_support.h"
#include "sink/raw_socket/connection/io_watcher/io_watcher.h"
#include "sink/raw_socket/connection/udp_connection/udp_connection.h"
#include "test_support.h"
#include "test_names.h"

using namespace vantor::vnlog;

namespace {

// The first waits of the watcher fail with this error, the rest wait.
std::atomic<int> failing_waits{0};
std::atomic<int> failure_errno{0};

int FailingFirstWaits(int fd, struct epoll_event* events, int count, int timeout_ms) {
    if (failing_waits.fetch_sub(1) > 0) {
        errno = failure_errno.load();
        return -1;
    }
    return ::epoll_wait(fd, events, count, timeout_ms);
}

size_t CountLines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// A stop and continue of the process, or any signal, ends epoll_wait with
// EINTR: the watcher waits again and says nothing; other failures are
// still reported, and the watcher goes on delivering either way.
TEST(NetWatcher, InterruptedWaitIsWaitedAgainWithoutAReport) {
    struct Case {
        int error;
        bool reported;
    };
    const Case cases[] = {{EINTR, false}, {EBADF, true}};
    for (const Case& c : cases) {
        net_test::Reports reports;
        failure_errno = c.error;
        failing_waits = 5;
        IOWatcherUnix::epoll_wait_func = &FailingFirstWaits;
        {
            auto watcher = std::make_shared<IOWatcherUnix>();
            ASSERT_TRUE(watcher->Init());
            net_test::UdpPeer socket;
            ASSERT_TRUE(socket.bound());
            std::atomic<int> ready{0};
            IOData data{};
            data.fd = socket.fd();
            data.event.events = EPOLLIN;
            data.event.data.fd = socket.fd();
            ASSERT_TRUE(watcher->AddIoData(data, [&](const IOEvent&) {
                std::string bytes;
                socket.Receive(bytes, 10);
                ready.fetch_add(1);
            }));
            watcher->Start();
            net_test::UdpPeer sender;
            sender.SendTo("127.0.0.1", socket.port(), "wake");
            EXPECT_TRUE(net_test::Eventually([&] { return ready.load() > 0; }))
                << "delivered after the failed waits, error " << c.error;
            EXPECT_LE(failing_waits.load(), 0);
            watcher->Stop();
            watcher->RemoveIoData(socket.fd());
        }
        IOWatcherUnix::epoll_wait_func = &::epoll_wait;
        EXPECT_EQ(reports.Has("epoll_wait failed"), c.reported) << "error " << c.error;
    }
}

// A stream of bad requests to the command port writes at most ten reports
// a second to the application's output, then one line counting the rest.
TEST(CmdControlReports, BadRequestsAreThrottled) {
    CmdControl control(static_cast<int>(::getpid()), "cmdapp", kx_test::NetTestPort(27311));
    auto datagram = [](const std::string& text, const std::string& source) {
        auto data = std::make_shared<RawData>(static_cast<int>(text.size()) + 1);
        std::copy(text.begin(), text.end(), data->data);
        data->SetLength(static_cast<int>(text.size()));
        data->source_ip = source;
        return data;
    };
    // Each is reported when let through: on standard output or error.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"reply_port":1})", "127.0.0.1"},
        {R"({"type":"SetLogLevel"})", "127.0.0.1"},
        {R"({"type":"GetLogLevel","reply_port":1})", "127.0.0.1"},
        {R"({"type":"SetLogLevel","reply_port":1})", "127.0.0.1"},
        {R"({"type":"GetLogLevel"})", "203.0.113.5"},
    };
    constexpr int kRequests = 500;
    log_test::TempDir dir;
    std::string out_text;
    std::string err_text;
    const auto start = std::chrono::steady_clock::now();
    {
        log_test::CapturedFd err(2, dir.File("err"));
        log_test::CapturedFd out(1, dir.File("out"));
        for (int i = 0; i < kRequests; ++i) {
            const auto& [text, source] = bad[i % std::size(bad)];
            control.OnDataRecv(datagram(text, source));
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        out_text = out.Text();
        err_text = err.Text();
        // Every started second lets ten requests' reports through, each of
        // at most two lines, and a line counting those held back.
        const size_t bound =
            (2 * CmdControl::kReportsPerSecond + 1) * static_cast<size_t>(seconds + 1);
        EXPECT_LE(CountLines(out_text) + CountLines(err_text), bound);
        // Once a new second starts, the next report first counts the ones held.
        EXPECT_TRUE(net_test::Eventually(
            [&] {
                control.OnDataRecv(datagram(bad[0].first, bad[0].second));
                return err.Text().find("reports of bad requests held back") != std::string::npos;
            },
            5000));
        err_text = err.Text();
    }
    EXPECT_NE(err_text.find("CmdControl::OnDataRecv drop request from 203.0.113.5"),
              std::string::npos);
    EXPECT_NE(out_text.find("CmdControl::OnDataRecv recv_json can not find type."),
              std::string::npos);
}
