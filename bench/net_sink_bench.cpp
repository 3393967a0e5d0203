// The UDP sink against the synchronous send it replaced, both to one
// receiver on loopback that keeps up (a socket with room for a whole burst,
// emptied by a thread of its own).
//
// "sync" encodes each record and sends it to the receiver on the caller's
// thread, as the sink once did; "queued" is NetSink::Save, which hands the
// record to the sink's sending thread.
//
// BM_Burst: records back to back; delivered is the fraction that reached
// the receiver (waited for until none came for a while), refused the
// fraction Save turned away. BM_SteadyPace: one record every pace_us
// microseconds; median_call_ns is the median time of one call.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "sink/net_sink.h"
#include "sink/raw_socket/com_raw_socket.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/net_utils.h"
#include "sink_test_support.h"

namespace {

using namespace vantor::vnlog;
using Clock = std::chrono::steady_clock;

constexpr int kBurstRecords = 100000;
constexpr int kPacedRecords = 20000;
// --records=N caps both (the smoke run uses a few).
int g_records_cap = kBurstRecords;

// A loopback UDP socket with room for a whole burst, counting what comes.
class Receiver {
  public:
    Receiver() {
        sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int room = 256 << 20;
        if (::setsockopt(sock_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
            ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
        struct timeval timeout {
            0, 20000
        };
        ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        socklen_t length = sizeof(address);
        ::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        reader_ = std::thread([this] { Read(); });
    }
    ~Receiver() {
        stop_.store(true);
        reader_.join();
        ::close(sock_);
    }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    uint64_t count() const { return count_.load(); }
    // Waits until count reaches expected or nothing came for quiet.
    uint64_t WaitSettled(uint64_t expected, std::chrono::milliseconds quiet) {
        uint64_t last = count();
        auto since = Clock::now();
        while (last < expected && Clock::now() - since < quiet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            uint64_t now = count();
            if (now != last) {
                last = now;
                since = Clock::now();
            }
        }
        return last;
    }

  private:
    void Read() {
        constexpr int kBatch = 64;
        std::vector<char> buffers(kBatch * 2048);
        struct mmsghdr messages[kBatch];
        struct iovec parts[kBatch];
        while (!stop_.load()) {
            for (int i = 0; i < kBatch; ++i) {
                parts[i] = {buffers.data() + i * 2048, 2048};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int got = ::recvmmsg(sock_, messages, kBatch, MSG_WAITFORONE, nullptr);
            if (got > 0) count_.fetch_add(static_cast<uint64_t>(got));
        }
    }

    int sock_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> count_{0};
    std::thread reader_;
};

// The send the sink made before it had a thread of its own: one encoding,
// then one send per receiver, on the caller's thread.
class SynchronousSender {
  public:
    explicit SynchronousSender(uint16_t group_port) {
        GroupSocketAttr group{0, LogSender::kGroupAddress, group_port, {}};
        SingleSocketAttr single;
        socket_ = std::make_unique<ComRawSocket>(
            group, single, ComRawSocket::PayloadCallback([](char*, int) {}), "default");
        ready_ = socket_->Init();
    }
    bool ready() const { return ready_; }
    bool Send(const std::shared_ptr<LogMsg>& record, uint16_t port) {
        const LogBuf& buffer = record->log_buf;
        std::string encoded = LogContentMessage::Encode(
            buffer.header_addr, static_cast<uint32_t>(buffer.header_size + buffer.payload_size));
        LogContentMessage::PutReceiverId(encoded, "bench");
        return socket_->SingleSend(encoded.data(), static_cast<int>(encoded.size()), "127.0.0.1",
                                   port) >= 0;
    }

  private:
    std::unique_ptr<ComRawSocket> socket_;
    bool ready_ = false;
};

std::string Heartbeat(uint16_t port) {
    HeartbeatMessage message;
    std::memcpy(message.receiver_id, "bench", 5);
    const std::string target = "0.0.0.0:" + std::to_string(::getpid());
    std::memcpy(message.target, target.data(), target.size());
    message.port = port;
    message.module_id = LogSender::kAnyModule;
    return message.SerilializeTo();
}

std::vector<std::shared_ptr<LogMsg>> Records(int count) {
    std::vector<std::shared_ptr<LogMsg>> records;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        records.push_back(log_test::MakeRecord(
            "[I][1234][2026-12-29][12:00:00.000000][net_sink_bench.cpp:120][bench][cam] ",
            "frame " + std::to_string(i) + " done in 42 us\n"));
    return records;
}

// Runs body(send) with send taking one record, for the side of state.range(0)
// (0: sync, 1: queued); false when that side could not be set up.
template <typename Body>
bool WithSide(benchmark::State& state, Receiver& receiver, uint16_t group_port, Body body) {
    if (state.range(0) == 0) {
        SynchronousSender sender(group_port);
        if (!sender.ready()) return false;
        body([&](std::shared_ptr<LogMsg>& record) { return sender.Send(record, receiver.port()); });
        return true;
    }
    NetSink sink("net_bench", group_port);
    if (!sink.OnSinkEnable()) return false;
    std::string heartbeat = Heartbeat(receiver.port());
    sink.GetLogSender()->ProcessIncommingMessage(heartbeat.data(),
                                                 static_cast<int>(heartbeat.size()), "127.0.0.1");
    body([&](std::shared_ptr<LogMsg>& record) { return sink.Save(record); });
    sink.OnSinkDisable();
    return true;
}

void BM_Burst(benchmark::State& state) {
    const int count = std::min(kBurstRecords, g_records_cap);
    auto records = Records(count);
    double delivered = 0;
    double refused = 0;
    for (auto _ : state) {
        Receiver receiver;
        if (!receiver.bound()) {
            state.SkipWithError("no loopback socket");
            return;
        }
        int turned_away = 0;
        Clock::time_point start;
        Clock::time_point end;
        bool ready = WithSide(state, receiver, 27420, [&](auto send) {
            start = Clock::now();
            for (auto& record : records)
                if (!send(record)) ++turned_away;
            // The queued side sends on after the loop: its time ends with
            // the last record in (or the last before a quiet 500 ms).
            receiver.WaitSettled(static_cast<uint64_t>(count), std::chrono::milliseconds(500));
            end = Clock::now();
        });
        if (!ready) {
            state.SkipWithError("the sender could not be started");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        delivered += static_cast<double>(receiver.count()) / count;
        refused += static_cast<double>(turned_away) / count;
    }
    state.counters["delivered"] = delivered / static_cast<double>(state.iterations());
    state.counters["refused"] = refused / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

int g_pace_us = 30;

void BM_SteadyPace(benchmark::State& state) {
    const int count = std::min(kPacedRecords, g_records_cap);
    auto records = Records(count);
    std::vector<double> call_ns;
    call_ns.reserve(static_cast<size_t>(count) * 4);
    const auto pace = std::chrono::microseconds(g_pace_us);
    double delivered = 0;
    for (auto _ : state) {
        Receiver receiver;
        if (!receiver.bound()) {
            state.SkipWithError("no loopback socket");
            return;
        }
        Clock::time_point start;
        Clock::time_point end;
        bool ready = WithSide(state, receiver, 27422, [&](auto send) {
            start = Clock::now();
            auto next = start;
            for (auto& record : records) {
                next += pace;
                while (Clock::now() < next) {
                }
                auto before = Clock::now();
                send(record);
                call_ns.push_back(
                    std::chrono::duration<double, std::nano>(Clock::now() - before).count());
            }
            receiver.WaitSettled(static_cast<uint64_t>(count), std::chrono::milliseconds(500));
            end = Clock::now();
        });
        if (!ready) {
            state.SkipWithError("the sender could not be started");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        delivered += static_cast<double>(receiver.count()) / count;
    }
    std::sort(call_ns.begin(), call_ns.end());
    state.counters["median_call_ns"] = call_ns.empty() ? 0 : call_ns[call_ns.size() / 2];
    state.counters["p99_call_ns"] =
        call_ns.empty() ? 0 : call_ns[std::min(call_ns.size() - 1, call_ns.size() * 99 / 100)];
    state.counters["delivered"] = delivered / static_cast<double>(state.iterations());
}

void Sides(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"queued"})->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Burst)->Apply(Sides)->Iterations(3);
BENCHMARK(BM_SteadyPace)->Apply(Sides)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    g_records_cap = kx_bench::TakeIntFlag(argc, argv, "--records=", g_records_cap);
    g_pace_us = kx_bench::TakeIntFlag(argc, argv, "--pace_us=", g_pace_us);
    return kx_bench::RunBenchmarks(argc, argv);
}
