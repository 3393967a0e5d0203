// A DSP call to completion through the engine (DSPRpc, answered by the
// simulated firmware, completed on the engine's receive thread) against raw
// round trips of the same 80/64-byte messages over a channel of the same
// stand-in: one where the caller receives the reply itself, and one where a
// receiving thread hands the reply back, as the engine does, the latter
// alternated with DSPRpc call by call in one loop. Then the engine's record
// of a call in flight against the one it replaced, alternated the same way.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dsp_log.h"
#include "dsp_test_util.h"
#include "engine.h"
#include "kx_arm_rpc/kx_arm_rpc.h"
#include "paired_samples.h"
#include "qvx/utils/configuration.h"
#include "rpc_message.h"

namespace {

using vantor::dsp::DspRpcRequest;
using vantor::dsp::kReplySize;
using vantor::dsp::kRequestSize;
using vantor::dsp::test::FakeOp;

// The command every request carries; the firmware answers it at once.
constexpr uint16_t kCommand = 2048;
// Channel slot of core 0 the engine never takes while it is the only client.
constexpr int kRawSlot = 5;
constexpr int kRecvTimeoutMs = 1000;

// One-time process state: clean fixed names, fresh stand-ins, the test
// completions, and one configured core without monitor.
void PreparePlatform() {
    static const bool prepared = [] {
        vantor::dsp::test::RemoveFixedNames();
        vantor::dsp::test::ResetPlatform();
        vantor::dsp::test::InstallFakeOps();
        setenv("KX_DSP_ENABLE_MONITOR", "false", 1);
        // One core, as the raw sides use one channel.
        vantor::qvx::Configuration::GetInstance().SetDeviceCoreNum(vantor::qvx::BackendType::DSP,
                                                                   1);
        std::atexit(vantor::dsp::test::RemoveFixedNames);
        return true;
    }();
    (void)prepared;
}

// A raw channel of core 0, opened for one benchmark and released after it.
class RawChannel {
  public:
    RawChannel() : record_(vantor::dsp::ChannelRecord(0, kRawSlot)) {
        ok_ = kx_ipcfhal_init(&record_) == 0 && kx_ipcfhal_config(&record_) == 0;
    }
    ~RawChannel() { kx_ipcfhal_deinit(&record_); }
    RawChannel(const RawChannel&) = delete;
    RawChannel& operator=(const RawChannel&) = delete;

    bool ok() const { return ok_; }
    kx_ipcfhal_chan_t* record() { return &record_; }

  private:
    kx_ipcfhal_chan_t record_;
    bool ok_ = false;
};

std::array<uint8_t, kRequestSize> Request(uint64_t op_handle) {
    DspRpcRequest request;
    request.task_id = 1;
    request.op_handle = op_handle;
    request.command = kCommand;
    request.priority = 3;
    request.pid = static_cast<uint32_t>(getpid());
    return request.Encode();
}

// The caller sends and receives the reply itself.
void BM_RawRoundTrip(benchmark::State& state) {
    PreparePlatform();
    RawChannel channel;
    if (!channel.ok()) {
        state.SkipWithError("raw channel did not open");
        return;
    }
    const auto request = Request(1);
    uint8_t reply[kReplySize];
    for (auto _ : state) {
        if (kx_ipcfhal_send(request.data(), kRequestSize, channel.record()) != kRequestSize ||
            kx_ipcfhal_recv(reply, kReplySize, kRecvTimeoutMs, channel.record()) != kReplySize) {
            state.SkipWithError("raw round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

// A raw channel with a receiving thread that takes each reply and completes
// the op it names, as the engine's receive thread does.
class RawChannelWithReceiver {
  public:
    RawChannelWithReceiver() {
        if (channel_.ok()) receiver_ = std::thread([this] { Receive(); });
    }
    ~RawChannelWithReceiver() {
        kx_ipcfhal_deinit(channel_.record());  // wakes the receiver with an error
        if (receiver_.joinable()) receiver_.join();
    }
    RawChannelWithReceiver(const RawChannelWithReceiver&) = delete;
    RawChannelWithReceiver& operator=(const RawChannelWithReceiver&) = delete;

    bool ok() const { return channel_.ok(); }

    // Sends one request for op and waits for its completion.
    bool RoundTrip(FakeOp& op, const std::array<uint8_t, kRequestSize>& request, int expected) {
        return kx_ipcfhal_send(request.data(), kRequestSize, channel_.record()) == kRequestSize &&
               op.WaitCallbacks(expected);
    }

  private:
    void Receive() {
        uint8_t reply[kReplySize];
        while (kx_ipcfhal_recv(reply, kReplySize, -1, channel_.record()) == kReplySize) {
            const auto decoded = vantor::dsp::DspRpcReply::Decode(reply);
            FakeOp* done = reinterpret_cast<FakeOp*>(decoded.op_handle);
            {
                std::lock_guard lock(done->mutex);
                done->error = decoded.code;
                ++done->callbacks;
            }
            done->cond.notify_all();
        }
    }

    RawChannel channel_;
    std::thread receiver_;
};

// The address word DSPMap gives a request record, mapped once.
kxQVXSysMem* MappedSpec() {
    alignas(64) static uint8_t spec_bytes[128];
    static kxQVXSysMem spec{0, spec_bytes, sizeof(spec_bytes)};
    static const bool mapped = DSPMap(spec.virAddr, spec.memSize, &spec.phyAddr, -1) == 0;
    return mapped ? &spec : nullptr;
}

// DSPRpc to completion (the engine's receive thread completes the op)
// against a raw round trip whose receiving thread completes its op, the two
// alternated call by call in one loop, so that both meet the same load.
void BM_DspRpcVsRawRoundTrip(benchmark::State& state) {
    PreparePlatform();
    kxQVXSysMem* spec = MappedSpec();
    if (spec == nullptr) {
        state.SkipWithError("DSPMap failed");
        return;
    }
    // Made first, so that it outlives the receiver, which may still be
    // notifying its waiter when the channel closes.
    FakeOp raw_op;
    RawChannelWithReceiver channel;
    if (!channel.ok()) {
        state.SkipWithError("raw channel did not open");
        return;
    }
    const auto request = Request(reinterpret_cast<uint64_t>(&raw_op));
    FakeOp rpc_op;
    rpc_op.task_id = 1;
    int32_t ctrl[4] = {0, kCommand, 3, 0};
    int rpc_expected = 0;
    int raw_expected = 0;
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        const bool ok = samples.RunPair(
            [&] { return DSPRpc(spec, nullptr, rpc_op.handle(), ctrl) == 0 && rpc_op.WaitCallbacks(++rpc_expected); },
            [&] { return channel.RoundTrip(raw_op, request, ++raw_expected); });
        if (!ok) {
            state.SkipWithError("DSPRpc or the raw round trip did not complete");
            return;
        }
    }
    if (rpc_op.Error() != 0) state.SkipWithError("DSPRpc completed with an error");
    samples.Report(state, "dsprpc", "raw");
}

// The record the engine kept before, as it was: the op's address with a
// 16-bit call number above its 48 bits, the number looked up by address.
class AddressAndCallNumber {
  public:
    uint64_t Register(uint64_t op) {
        std::lock_guard lock(mutex_);
        if (++last_call_ == 0) last_call_ = 1;
        const uint16_t call = last_call_;
        auto [entry, inserted] = in_flight_.try_emplace(op, call);
        if (!inserted) {
            entry->second = call;
            DSP_LOGW("Element has been registered before");
            return op | (uint64_t{call} << 48);
        }
        DSP_LOGD("Register Element: {}, core_id: {}, this: {}", op, 0, static_cast<void*>(this));
        return op | (uint64_t{call} << 48);
    }
    uint64_t Take(uint64_t handle) {
        const uint64_t op = handle & ((uint64_t{1} << 48) - 1);
        const auto call = static_cast<uint16_t>(handle >> 48);
        std::lock_guard lock(mutex_);
        DSP_LOGD("UnRegister Element: {}, call: {}, core_id: {}, this: {}", op, call, 0,
                 static_cast<void*>(this));
        auto entry = in_flight_.find(op);
        if (entry == in_flight_.end() || entry->second != call) return 0;
        in_flight_.erase(entry);
        return op;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<uint64_t, uint16_t> in_flight_;
    uint16_t last_call_ = 0;
};

// A batch of one call's record made and taken back, as a send and its
// answer do, by the engine's record (a handle of its own for each call,
// mapped to the op) and by the one it replaced, the two batches alternated
// in one loop, with range(0) other calls out on the core in each; the
// counters are a call's share of the median batches.
void BM_CallRecordVsOld(benchmark::State& state) {
    constexpr int kBatch = 100;
    PreparePlatform();
    vantor::dsp::Engine& engine = vantor::dsp::Engine::GetIns();
    AddressAndCallNumber old_record;
    std::vector<FakeOp> others(static_cast<size_t>(state.range(0)));
    std::vector<vantor::dsp::OpHandle> out;
    for (FakeOp& other : others) {
        out.push_back(engine.RegisterOp(other.handle(), 0));
        old_record.Register(reinterpret_cast<uint64_t>(&other));
    }
    FakeOp op;
    const uint64_t address = reinterpret_cast<uint64_t>(&op);
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        const bool ok = samples.RunPair(
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    const vantor::dsp::OpHandle handle = engine.RegisterOp(op.handle(), 0);
                    benchmark::DoNotOptimize(handle);
                    if (engine.TakeOp(handle, 0) != op.handle()) return false;
                }
                return true;
            },
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    const uint64_t handle = old_record.Register(address);
                    benchmark::DoNotOptimize(handle);
                    if (old_record.Take(handle) != address) return false;
                }
                return true;
            });
        if (!ok) {
            state.SkipWithError("call not found");
            break;
        }
    }
    for (vantor::dsp::OpHandle handle : out) engine.TakeOp(handle, 0);
    samples.Report(state, "record", "old_record");
    for (const char* name : {"record_ns", "old_record_ns"}) state.counters[name] = state.counters[name] / kBatch;
}

// The raw round trip alone runs first, before the engine exists, so that no
// receive thread of the engine is waiting beside it.
BENCHMARK(BM_RawRoundTrip)->UseRealTime();
BENCHMARK(BM_DspRpcVsRawRoundTrip)->UseRealTime();
BENCHMARK(BM_CallRecordVsOld)->Arg(0)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
