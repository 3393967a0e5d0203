// What the UDP sink costs the rest of the log: its callers never wait for
// the fan-out to the receivers, one source of heartbeats holds only a share
// of the receiver table, and what the sink fails to send is counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "log_context.h"
#include "net_test_support.h"
#include "sink/net_sink.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/net_utils.h"
#include "sink_test_support.h"
#include "test_names.h"

using namespace vantor::vnlog;

namespace {

constexpr uint64_t kAny = ~uint64_t{0};
// Sends to it fail at once: a socket without SO_BROADCAST may not use it.
constexpr const char* kUnreachable = "255.255.255.255";

std::string Heartbeat(const std::string& id, uint16_t port, bool offline = false) {
    HeartbeatMessage message;
    std::memcpy(message.receiver_id, id.data(), std::min(id.size(), sizeof(message.receiver_id)));
    const std::string target = "0.0.0.0:" + std::to_string(::getpid());
    std::memcpy(message.target, target.data(), target.size());
    message.port = port;
    message.module_id = kAny;
    message.offline = offline;
    return message.SerilializeTo();
}

void Feed(LogSender& sender, std::string bytes, const std::string& source) {
    sender.ProcessIncommingMessage(bytes.data(), static_cast<int>(bytes.size()), source);
}

// An error output that holds the first thread reporting until released, as
// a slow fan-out would hold the thread sending.
class HeldReports {
  public:
    HeldReports() {
        auto* context = LogContext::Instance();
        context->SetErrorOutputConsoleEnable(false);
        context->SetErrorOutputFunc([this](const char* text, int length) {
            std::unique_lock<std::mutex> lock(mutex_);
            texts_.emplace_back(text, static_cast<size_t>(length));
            if (held_) return;
            held_ = true;
            cond_.notify_all();
            cond_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        });
    }
    ~HeldReports() {
        Release();
        auto* context = LogContext::Instance();
        context->SetErrorOutputFunc(nullptr);
        context->SetErrorOutputConsoleEnable(true);
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cond_.notify_all();
    }
    bool Has(const std::string& piece) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(texts_.begin(), texts_.end(), [&](const std::string& text) {
            return text.find(piece) != std::string::npos;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> texts_;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace

// A single address announcing ever new receiver ids fills only its share:
// a receiver from elsewhere still gets in, and a record goes to few copies.
TEST(NetSinkCost, OneSourceHoldsOnlyAShareOfTheReceivers) {
    net_test::Reports reports;
    if (GetIp().empty()) GTEST_SKIP() << "no multicast-capable interface";
    LogSender sender(kx_test::NetTestPort(27321));
    ASSERT_TRUE(sender.Init());
    for (size_t i = 0; i < 4 * LogSender::kMaxReceivers; ++i)
        Feed(sender, Heartbeat("flood-" + std::to_string(i), 5000), "198.51.100.7");
    const size_t from_flood = sender.GetReceivers().size();
    EXPECT_GE(from_flood, 1u);
    EXPECT_LE(from_flood, LogSender::kMaxReceivers / 4);
    Feed(sender, Heartbeat("elsewhere", 5000), "198.51.100.8");
    EXPECT_EQ(sender.GetReceivers().count("elsewhere"), 1u);
    EXPECT_TRUE(reports.Has("receivers from 198.51.100.7 full"));
    sender.DeInit();
}

// The dispatcher hands every record to every sink in turn: the UDP sink's
// Save returns at once however long its sending takes (here: held in a
// report) while its queue has room; once the queue is full it waits for
// room once, within its bound, then refuses at once what the queue cannot
// hold, and counts all it lost.
TEST(NetSinkCost, SaveDoesNotWaitForTheFanOut) {
    HeldReports reports;
    if (GetIp().empty()) GTEST_SKIP() << "no multicast-capable interface";
    NetSink sink("net_cost", kx_test::NetTestPort(27322));
    ASSERT_TRUE(sink.OnSinkEnable());
    Feed(*sink.GetLogSender(), Heartbeat("unreachable", 5000), kUnreachable);
    ASSERT_EQ(sink.GetLogSender()->GetReceivers().size(), 1u);

    auto first = std::async(std::launch::async, [&sink] {
        auto record = log_test::MakeRecord("[I] ", "first");
        return sink.Save(record);
    });
    ASSERT_TRUE(reports.WaitHeld()) << "the failed send was reported";
    if (first.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        reports.Release();
        first.wait();
        FAIL() << "Save waited for the record to be sent";
    }
    EXPECT_TRUE(first.get());

    // Records of 1 KiB: more than the queue's bytes hold.
    const int kMore = static_cast<int>(2 * LogSender::kSendQueueBytes / 1024);
    int refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMore; ++i) {
        auto record = log_test::MakeRecord("[I] ", std::string(1024, 'm'));
        if (!sink.Save(record)) ++refused;
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GT(refused, kMore / 3) << "the queue is bounded";
    EXPECT_LT(refused, kMore * 2 / 3);
    // One wait of 50 ms, not one a refused record (which would take minutes).
    EXPECT_LT(spent, std::chrono::seconds(20));
    reports.Release();
    ASSERT_TRUE(sink.OnSinkDisable());
    EXPECT_TRUE(reports.Has("send log failed. net sink: receiver 255.255.255.255:5000: "))
        << "the first loss names its cause";
    EXPECT_TRUE(reports.Has("sink disabled. net sink: " + std::to_string(kMore + 1) +
                            " records were lost"));
}

// A burst that comes while the sending thread is held (here: in a report)
// waits in the queue whole, and reaches the receiver whole once it goes on.
TEST(NetSinkCost, BurstWhileTheSenderIsHeldReachesTheReceiverWhole) {
    HeldReports reports;
    if (GetIp().empty()) GTEST_SKIP() << "no multicast-capable interface";
    net_test::UdpPeer receiver;
    ASSERT_TRUE(receiver.bound());
    constexpr int kBurst = 5000;
    // Room for the whole burst, so that the receiver need not keep up.
    int room = 64 << 20;
    if (::setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
        ::setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    std::atomic<int> arrived{0};
    std::thread reader([&] {
        std::string bytes;
        while (arrived.load() < kBurst + 1 && receiver.Receive(bytes, 10000)) ++arrived;
    });
    NetSink sink("net_burst", kx_test::NetTestPort(27324));
    ASSERT_TRUE(sink.OnSinkEnable());
    LogSender& sender = *sink.GetLogSender();
    // The unreachable receiver fails every record, and the first failure's
    // report holds the thread; the listening one gets every record still.
    Feed(sender, Heartbeat("unreachable", 5000), kUnreachable);
    Feed(sender, Heartbeat("listening", receiver.port()), "127.0.0.1");
    auto first = log_test::MakeRecord("[I] ", "first");
    EXPECT_TRUE(sink.Save(first));
    ASSERT_TRUE(reports.WaitHeld()) << "the failed send was reported";
    int refused = 0;
    for (int i = 0; i < kBurst; ++i) {
        auto record = log_test::MakeRecord("[I][cam] ", "burst record " + std::to_string(i));
        if (!sink.Save(record)) ++refused;
    }
    EXPECT_EQ(refused, 0);
    reports.Release();
    reader.join();
    EXPECT_EQ(arrived.load(), kBurst + 1);
    ASSERT_TRUE(sink.OnSinkDisable());
    EXPECT_FALSE(reports.Has("the send queue is full"));
}

// The queue's clock, held still by the test; counts its reads.
std::atomic<int64_t> clock_ns{1000000000};
std::atomic<int> clock_reads{0};

LogSender::Clock::time_point HeldClock() {
    clock_reads.fetch_add(1);
    return LogSender::Clock::time_point(std::chrono::nanoseconds(clock_ns.load()));
}

// Records wait for a full batch or for the delay since the oldest came,
// whichever is first: the callers do not wake the sending thread for each,
// and no record waits past the delay.
TEST(NetSinkCost, RecordsWaitForTheirBatchOrTheDelayAtMost) {
    if (GetIp().empty()) GTEST_SKIP() << "no multicast-capable interface";
    net_test::UdpPeer receiver;
    ASSERT_TRUE(receiver.bound());
    NetSink sink("net_delay", kx_test::NetTestPort(27325));
    LogSender& sender = *sink.GetLogSender();
    sender.SetClock(&HeldClock);
    ASSERT_TRUE(sink.OnSinkEnable());
    Feed(sender, Heartbeat("listening", receiver.port()), "127.0.0.1");
    auto save = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto record = log_test::MakeRecord("[I] ", "record " + std::to_string(i));
            ASSERT_TRUE(sink.Save(record));
        }
    };
    auto receive = [&](int count) {
        int got = 0;
        std::string bytes;
        while (got < count && receiver.Receive(bytes, 10000)) ++got;
        return got;
    };
    // The thread has looked at the queue again, each look at most a delay
    // of the real clock apart.
    auto looked_again = [] {
        const int seen = clock_reads.load();
        return net_test::Eventually([&] { return clock_reads.load() >= seen + 3; }, 10000);
    };
    auto nothing_came = [&] {
        std::string bytes;
        return !receiver.Receive(bytes, 1);
    };
    const int kFew = 10;
    save(kFew);
    EXPECT_TRUE(looked_again());
    EXPECT_TRUE(nothing_came()) << "sent before its batch filled or the delay passed";
    const int64_t delay = std::chrono::nanoseconds(LogSender::kSendDelay).count();
    clock_ns.fetch_add(delay - 1);
    EXPECT_TRUE(looked_again());
    EXPECT_TRUE(nothing_came()) << "sent before the delay passed";
    clock_ns.fetch_add(1);
    EXPECT_EQ(receive(kFew), kFew) << "the records that waited the delay went out";
    // A full batch goes at once, the time held.
    save(static_cast<int>(LogSender::kSendBatch));
    EXPECT_EQ(receive(static_cast<int>(LogSender::kSendBatch)),
              static_cast<int>(LogSender::kSendBatch));
    EXPECT_TRUE(sink.OnSinkDisable());
}

// Records a receiver cannot be sent are lost and counted, as the file sink
// counts what it cannot write: one line when the loss starts, one with the
// count once records go out again.
TEST(NetSinkCost, RecordsThatCannotBeSentAreCounted) {
    net_test::Reports reports;
    if (GetIp().empty()) GTEST_SKIP() << "no multicast-capable interface";
    NetSink sink("net_lost", kx_test::NetTestPort(27323));
    ASSERT_TRUE(sink.OnSinkEnable());
    LogSender& sender = *sink.GetLogSender();
    net_test::UdpPeer receiver;
    ASSERT_TRUE(receiver.bound());
    Feed(sender, Heartbeat("unreachable", 5000), kUnreachable);
    constexpr int kLost = 50;
    for (int i = 0; i < kLost; ++i) {
        auto record = log_test::MakeRecord("[I] ", "lost " + std::to_string(i));
        EXPECT_TRUE(sink.Save(record));
    }
    ASSERT_TRUE(reports.WaitFor("send log failed. net sink: receiver 255.255.255.255:5000: "));
    // The first line counts the records of the first batch that failed.
    const std::string started = reports.Find("send log failed. net sink: ");
    const size_t lost_at = started.find("; ");
    ASSERT_NE(lost_at, std::string::npos) << started;
    const long first = std::stol(started.substr(lost_at + 2));
    EXPECT_GE(first, 1) << started;
    EXPECT_LE(first, kLost) << started;
    EXPECT_NE(started.find(" records lost, later losses are counted until sending resumes"),
              std::string::npos)
        << started;

    // Records still queued when the receiver leaves go to the other one.
    Feed(sender, Heartbeat("unreachable", 5000, true), kUnreachable);
    Feed(sender, Heartbeat("listening", receiver.port()), "127.0.0.1");
    const std::string resumed = "send log resumed. net sink: ";
    // A run of losses is at least a second long: records go on until it ends.
    EXPECT_TRUE(net_test::Eventually(
        [&] {
            auto record = log_test::MakeRecord("[I] ", "sent");
            sink.Save(record);
            return reports.WaitFor(resumed, 20);
        },
        10000));
    const std::string line = reports.Find(resumed);
    const size_t at = line.find(resumed);
    ASSERT_NE(at, std::string::npos);
    const long count = std::stol(line.substr(at + resumed.size()));
    EXPECT_GE(count, 1);
    EXPECT_LE(count, kLost);
    EXPECT_NE(line.find(" records were lost"), std::string::npos);
    std::string bytes;
    EXPECT_TRUE(receiver.Receive(bytes)) << "the listening receiver got records";
    ASSERT_TRUE(sink.OnSinkDisable());
    EXPECT_FALSE(reports.Has("sink disabled. net sink:")) << "no loss was open";
}
