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
// fraction Save turned away; receiver_mib is the receiver's socket buffer.
// BM_SteadyPace: one record every pace_us
// microseconds (20 and 50, both sides in one run); median_call_ns is the
// median time of one call.
//
// BM_DisableWhileFull: the sink alone, 8 receivers and 4 threads saving
// back to back until the queue is full, then the sink switched off while
// they go on; a fork is made meanwhile. disable_ms is the switch-off,
// fork_ms the fork's return in the parent, longest_call_ms the longest
// Save of any thread during the switch-off.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include "child_wait.h"
#include "log_context.h"
#include "sink/net_sink.h"
#include "sink/raw_socket/com_raw_socket.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/net_utils.h"
#include "sink_test_support.h"
#if defined(KX_TEST_NAMES)
#include "test_names.h"
#endif

namespace {

using namespace vantor::vnlog;
using Clock = std::chrono::steady_clock;

constexpr int kBurstRecords = 100000;
constexpr int kPacedRecords = 20000;
// --records=N caps both (the smoke run uses a few).
int g_records_cap = kBurstRecords;

// The group port a case binds: in a test build moved, as the network tests'
// ports are, into a block this program holds, so that its smoke run never
// hears another run's heartbeats nor a network test's.
uint16_t GroupPort(int written) {
#if defined(KX_TEST_NAMES)
    return kx_test::NetTestPort(written);
#else
    return static_cast<uint16_t>(written);
#endif
}

// A loopback UDP socket with room for a whole burst, counting what comes.
class Receiver {
  public:
    // room_mib 0 leaves the system's default receive buffer.
    explicit Receiver(int room_mib = 256) {
        sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int room = room_mib << 20;
        if (room > 0 && ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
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

std::string Heartbeat(uint16_t port, const std::string& id = "bench") {
    HeartbeatMessage message;
    std::memcpy(message.receiver_id, id.data(), std::min(id.size(), sizeof(message.receiver_id)));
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
        Receiver receiver(static_cast<int>(state.range(1)));
        if (!receiver.bound()) {
            state.SkipWithError("no loopback socket");
            return;
        }
        int turned_away = 0;
        Clock::time_point start;
        Clock::time_point end;
        bool ready = WithSide(state, receiver, GroupPort(27420), [&](auto send) {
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

void BM_SteadyPace(benchmark::State& state) {
    const int count = std::min(kPacedRecords, g_records_cap);
    auto records = Records(count);
    std::vector<double> call_ns;
    call_ns.reserve(static_cast<size_t>(count) * 4);
    const auto pace = std::chrono::microseconds(state.range(1));
    double delivered = 0;
    for (auto _ : state) {
        Receiver receiver;
        if (!receiver.bound()) {
            state.SkipWithError("no loopback socket");
            return;
        }
        Clock::time_point start;
        Clock::time_point end;
        bool ready = WithSide(state, receiver, GroupPort(27422), [&](auto send) {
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

void BM_DisableWhileFull(benchmark::State& state) {
    constexpr int kReceivers = 8;
    constexpr int kProducers = 4;
    // The queue is full long before this many a thread; the smoke run caps it.
    const int per_producer = std::min(200000, g_records_cap);
    auto records = Records(1000);
    double disable_ms = 0;
    double fork_ms = 0;
    double longest_ms = 0;
    int turn = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Receiver>> receivers;
        for (int i = 0; i < kReceivers; ++i) receivers.push_back(std::make_unique<Receiver>());
        // Registered, so that the library's fork handler takes this sink's
        // locks as it takes every sink's.
        auto made = std::make_shared<NetSink>("net_bench_disable_" + std::to_string(turn++), GroupPort(27424));
        NetSink* sink = made.get();
        if (!LogContext::Instance()->RegisterSink(std::move(made)) || !LogContext::EnableSink(sink)) {
            state.SkipWithError("the sender could not be started");
            return;
        }
        for (int i = 0; i < kReceivers; ++i) {
            std::string heartbeat = Heartbeat(receivers[i]->port(), "bench" + std::to_string(i));
            sink->GetLogSender()->ProcessIncommingMessage(
                heartbeat.data(), static_cast<int>(heartbeat.size()), "127.0.0.1");
        }
        std::atomic<int> saved{0};
        std::atomic<bool> disabling{false};
        std::atomic<bool> stop{false};
        std::atomic<int64_t> longest_ns{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < per_producer && !stop.load(); ++i) {
                    auto& record = records[static_cast<size_t>((i + p) % 1000)];
                    const auto before = Clock::now();
                    sink->Save(record);
                    const int64_t took = (Clock::now() - before).count();
                    saved.fetch_add(1);
                    if (!disabling.load()) continue;
                    int64_t seen = longest_ns.load();
                    while (took > seen && !longest_ns.compare_exchange_weak(seen, took)) {
                    }
                }
            });
        }
        // Full: the queue of 8 MiB holds about 38,000 of these records.
        const int full = std::min(60000, kProducers * per_producer / 2);
        while (saved.load() < full) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::atomic<int64_t> fork_ns{-1};
        std::thread forker([&] {
            while (!disabling.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto before = Clock::now();
            pid_t child = ::fork();
            if (child == 0) ::_exit(0);
            fork_ns.store((Clock::now() - before).count());
            if (child > 0) kx_bench::WaitForChild(child, "net_sink_bench: a child forked beside the disable");
        });
        const auto before = Clock::now();
        disabling.store(true);
        LogContext::DisableSink(sink);
        const auto after = Clock::now();
        disabling.store(false);
        stop.store(true);
        forker.join();
        for (auto& producer : producers) producer.join();
        disable_ms += std::chrono::duration<double, std::milli>(after - before).count();
        fork_ms += static_cast<double>(fork_ns.load()) / 1e6;
        longest_ms += static_cast<double>(longest_ns.load()) / 1e6;
        state.SetIterationTime(std::chrono::duration<double>(after - before).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["disable_ms"] = disable_ms / n;
    state.counters["fork_ms"] = fork_ms / n;
    state.counters["longest_call_ms"] = longest_ms / n;
}

void PacedSides(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"queued", "pace_us"})
        ->Args({0, 20})
        ->Args({1, 20})
        ->Args({0, 50})
        ->Args({1, 50})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// The burst to receivers of smaller buffers (MiB; 0 is the system's
// default): what a receiver needs to get it whole.
void BurstSides(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"queued", "receiver_mib"})
        ->Args({0, 256})
        ->Args({1, 256})
        ->Args({1, 0})
        ->Args({1, 4})
        ->Args({1, 16})
        ->Args({1, 64})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Burst)->Apply(BurstSides)->Iterations(3);
BENCHMARK(BM_SteadyPace)->Apply(PacedSides)->Iterations(1);
BENCHMARK(BM_DisableWhileFull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    g_records_cap = kx_bench::TakeIntFlag(argc, argv, "--records=", g_records_cap);
    return kx_bench::RunBenchmarks(argc, argv);
}
