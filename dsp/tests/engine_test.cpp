// The DSP engine against the simulated firmware: requests byte for byte,
// completions on the receive threads, DSP error conversion, offline cores,
// the firmware commands and the load table's busy bit.
#include "engine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsp_log.h"
#include "dsp_test_util.h"
#include "kx_threads/thread_start.h"
#include "task_threads.h"
#include "thread_limit.h"
#include "kx_mem_stub.h"
#include "qvx/utils/trace_manager.h"
#include "rpc_message.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::dsp {
namespace {

using test::FakeOp;

template <typename T>
T At(const uint8_t* bytes, int offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::RemoveFixedNames();
        test::ResetPlatform();
        test::InstallFakeOps();
    }
    void TearDown() override {
        engine_.reset();
        test::ResetPlatform();
        test::RemoveFixedNames();
    }

    Engine& StartEngine(int32_t cores, bool monitor = false, bool config_vdsp = false) {
        Config config = Config::GetIns();
        config.core_num_ = cores;
        config.enable_monitor_ = monitor;
        config.enable_config_vdsp_ = config_vdsp;
        engine_ = std::make_unique<Engine>(config);
        engine_->Start();
        return *engine_;
    }

    // Waits until the receive thread of core 0 has taken every queued reply
    // and gone back to waiting, so that what it did with them is visible.
    bool DrainCore0(int instance = 22, int channel = 0) {
        for (int i = 0; i < 5000; ++i) {
            if (kx_ipcfhal_sim_pending_replies(instance, channel) == 0) {
                const int calls = kx_ipcfhal_sim_calls("recv");
                for (int j = 0; j < 5000; ++j) {
                    if (kx_ipcfhal_sim_calls("recv") > calls) return true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The monitor opens its state descriptors on its own thread: a state
    // change written before that would reach no one.
    static bool WaitMonitorReady(int cores) {
        for (int i = 0; i < 5000; ++i) {
            bool ready = true;
            for (int core = 0; core < cores; ++core) {
                ready = ready && kx_vdsp_test_open_fds(static_cast<uint32_t>(core)) == 1;
            }
            if (ready) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The monitor marks the core offline while it fails the core's ops and
    // takes requests again only once the sweep is over, which may be after
    // the last op's completion has woken its waiter.
    static bool WaitCoreValid(Engine& engine, int core) {
        for (int i = 0; i < 5000; ++i) {
            if (engine.CheckValid(core) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static void SetBehavior(uint16_t command, int32_t code, int32_t delay_ms = 0, bool lost = false,
                            bool wrong_pid = false) {
        kx_ipcfhal_sim_behavior_t behavior{code, delay_ms, lost ? 1 : 0, wrong_pid ? 1 : 0};
        kx_ipcfhal_sim_set_behavior(command, &behavior);
    }

    uint32_t BusyMask(int core) {
        DspLoading* loading = engine_->loading(core);
        if (loading == nullptr || !loading->registered()) return 0xFFFFFFFF;
        const int fd = shm_open(LoadingTableName(core).c_str(), O_RDONLY, 0);
        if (fd < 0) return 0xFFFFFFFF;
        void* map = mmap(nullptr, kLoadingTableSize, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        const uint32_t mask = static_cast<LoadingTable*>(map)->busy_mask.load();
        munmap(map, kLoadingTableSize);
        return mask;
    }

    // Sends one op with JSON trace lines on; 0 when the send went out.
    int TracedSend() {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        qvx::QVXTraceManager::GetInstance()->trace_type_ = qvx::json;
        qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SetLogLevel(
            "QVXT", qvx::vnlog_wrapper::log_trace);
        Engine& engine = StartEngine(1);
        FakeOp op;
        op.task_id = 4321;
        int32_t ctrl[4] = {0, 2048, 1, 0};
        const int rc = engine.Rpc(nullptr, nullptr, op.handle(), ctrl);
        op.WaitCallbacks(1);
        engine_.reset();
        qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        std::fflush(nullptr);
        return rc == 0 ? 0 : 1;
    }

    // A host at its limit of threads: each request that needs a thread
    // that could not start is refused, and starts what it can; once threads
    // start again, the next request is answered. 0, or the step that
    // failed; the reasons are on standard error.
    int RequestsAtTheThreadLimit() {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        if (!kx_test::ThreadLimit::Bind()) return 10;
        Engine& engine = StartEngine(1, /*monitor=*/true);
        if (engine.has_recv_thread(0) || engine.has_monitor_thread()) return 11;
        FakeOp op;
        int32_t ctrl[4] = {0, 2048, 1, 0};
        if (engine.Rpc(nullptr, nullptr, op.handle(), ctrl) != -700001) return 12;
        // One thread more: the receiver starts, the monitor cannot yet.
        if (!kx_test::ThreadLimit::Allow(1)) return 13;
        if (engine.Rpc(nullptr, nullptr, op.handle(), ctrl) != -700001) return 14;
        if (!engine.has_recv_thread(0) || engine.has_monitor_thread()) return 15;
        if (kx_ipcfhal_sim_request_count() != 0 || engine.in_flight(0) != 0) return 16;
        if (!kx_test::ThreadLimit::Lift()) return 17;
        if (engine.Rpc(nullptr, nullptr, op.handle(), ctrl) != 0) return 18;
        if (!op.WaitCallbacks(1) || op.Error() != 0 || !engine.has_monitor_thread()) return 19;
        qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        std::fflush(nullptr);
        return 0;
    }

    std::unique_ptr<Engine> engine_;
};

TEST_F(EngineTest, RoundTripThroughTheSimulatedFirmware) {
    Engine& engine = StartEngine(2);
    EXPECT_TRUE(engine.has_recv_thread(0));
    EXPECT_TRUE(engine.has_recv_thread(1));
    EXPECT_FALSE(engine.has_monitor_thread());

    alignas(64) uint8_t record[256] = {};
    kxQVXSysMem spec{0, record, sizeof(record)};
    ASSERT_EQ(MapOnCores(engine.config(), spec.virAddr, spec.memSize, &spec.phyAddr, -1), 0);
    FakeOp op;
    op.task_id = 0x1234;
    int32_t ctrl[4] = {1, 2050, 7, 9};
    ASSERT_EQ(engine.Rpc(&spec, nullptr, op.handle(), ctrl), 0);
    ASSERT_TRUE(op.WaitCallbacks(1));
    EXPECT_EQ(op.Error(), 0);
    EXPECT_NE(op.completed_on, std::this_thread::get_id());
    EXPECT_EQ(engine.in_flight(1), 0u);

    ASSERT_EQ(kx_ipcfhal_sim_request_count(), 1);
    kx_ipcfhal_sim_request_t seen{};
    ASSERT_EQ(kx_ipcfhal_sim_get_request(0, &seen), 0);
    EXPECT_EQ(seen.core, 1);
    EXPECT_EQ(seen.instance_id, 42);
    EXPECT_EQ(seen.length, 80);
    const uint8_t* p = seen.bytes;
    EXPECT_EQ(At<uint64_t>(p, 0), 0x1234u);
    EXPECT_EQ(At<uint64_t>(p, 8), 0u);
    // The call's handle, a number of the engine's: not the op's address.
    EXPECT_NE(At<uint64_t>(p, 16), 0u);
    EXPECT_NE(At<uint64_t>(p, 16), reinterpret_cast<uint64_t>(&op));
    EXPECT_EQ(At<uint64_t>(p, 24), 0u);
    EXPECT_EQ(At<uint16_t>(p, 32), 2050);
    EXPECT_EQ(p[34], 7);
    EXPECT_EQ(p[35], 1);
    EXPECT_EQ(At<uint32_t>(p, 36), sizeof(record));
    EXPECT_EQ(At<uint64_t>(p, 40), spec.phyAddr);
    EXPECT_EQ(At<uint64_t>(p, 48), 0u);
    EXPECT_EQ(At<uint32_t>(p, 56), 0u);
    EXPECT_EQ(At<uint32_t>(p, 60), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(At<uint64_t>(p, 64), 0u);
    EXPECT_EQ(At<int64_t>(p, 72), 9);
    EXPECT_EQ(UnmapOnCores(engine.config(), spec.virAddr, -1), 0);
}

TEST_F(EngineTest, RequestFieldsAreCutToTheirWidths) {
    Engine& engine = StartEngine(1);
    SetBehavior(4464, 0, 0, true);   // 70000 cut to 16 bits; no reply needed
    SetBehavior(2048, 0, 0, true);
    struct Case {
        int32_t ctrl[4];
        uint64_t spec_size;
        bool with_extra;
        uint16_t command;
        uint8_t priority;
        uint32_t sent_spec_size;
        int64_t custom_id;
    };
    const Case cases[] = {
        {{0, 2048, 300, 0}, 0, false, 2048, 44, 0, 0},
        {{0, 70000, 1, -1}, 0, false, 4464, 1, 0, -1},
        {{0, 2048, 255, 5}, (1ull << 32) + 17, true, 2048, 255, 17, 5},
    };
    int index = 0;
    for (const Case& c : cases) {
        FakeOp op;
        kxQVXSysMem spec{0x1122334455667788ull, nullptr, c.spec_size};
        kxQVXSysMem extra{0x99, nullptr, (1ull << 33) + 3};
        int32_t ctrl[4] = {c.ctrl[0], c.ctrl[1], c.ctrl[2], c.ctrl[3]};
        ASSERT_EQ(engine.Rpc(c.spec_size ? &spec : nullptr, c.with_extra ? &extra : nullptr,
                             op.handle(), ctrl),
                  0);
        kx_ipcfhal_sim_request_t seen{};
        ASSERT_EQ(kx_ipcfhal_sim_get_request(index++, &seen), 0);
        const uint8_t* p = seen.bytes;
        EXPECT_EQ(At<uint16_t>(p, 32), c.command);
        EXPECT_EQ(p[34], c.priority);
        EXPECT_EQ(At<uint32_t>(p, 36), c.sent_spec_size);
        EXPECT_EQ(At<uint64_t>(p, 40), c.spec_size ? spec.phyAddr : 0u);
        EXPECT_EQ(At<uint64_t>(p, 48), c.with_extra ? 0x99u : 0u);
        EXPECT_EQ(At<uint32_t>(p, 56), c.with_extra ? 3u : 0u);
        EXPECT_EQ(At<int64_t>(p, 72), c.custom_id);
        EXPECT_TRUE(engine.UnRegisterOp(op.handle(), 0));
    }
}

TEST_F(EngineTest, DspErrorConversionTable) {
    Engine& engine = StartEngine(0);
    const std::pair<int, int> table[] = {
        {-7000001, -100001}, {-7000002, -400001}, {-7000004, -300003}, {-7000005, -700001},
        {-7000007, -300002}, {-7000009, -700002}, {-7000010, -700003}, {-7000014, -700007},
        {-7000008, -200003}, {-7000003, -200003}, {5, -200003},        {1, -200003},
    };
    for (const auto& [dsp, platform] : table) {
        EXPECT_EQ(engine.ConvertVdspError(dsp, 0), platform) << dsp;
    }
}

TEST_F(EngineTest, FirmwareErrorReachesTheOpConverted) {
    Engine& engine = StartEngine(1);
    SetBehavior(2049, -7000014);
    FakeOp op;
    int32_t ctrl[4] = {0, 2049, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    ASSERT_TRUE(op.WaitCallbacks(1));
    EXPECT_EQ(op.Error(), -700007);
}

TEST_F(EngineTest, OpsInFlightOnAnOfflineCoreCompleteWithTaskFailure) {
    Engine& engine = StartEngine(2, /*monitor=*/true);
    ASSERT_TRUE(engine.has_monitor_thread());
    SetBehavior(2048, 0, 0, /*lost=*/true);
    FakeOp first;
    FakeOp second;
    FakeOp other_core;
    int32_t ctrl0[4] = {0, 2048, 1, 0};
    int32_t ctrl1[4] = {1, 2048, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, first.handle(), ctrl0), 0);
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, second.handle(), ctrl0), 0);
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, other_core.handle(), ctrl1), 0);
    EXPECT_EQ(engine.in_flight(0), 2u);
    EXPECT_EQ(BusyMask(0), 1u);

    ASSERT_TRUE(WaitMonitorReady(2));
    kx_vdsp_test_set_state(0, KX_VDSP_STATE_OFFLINE);
    ASSERT_TRUE(first.WaitCallbacks(1));
    ASSERT_TRUE(second.WaitCallbacks(1));
    EXPECT_EQ(first.Error(), -200003);
    EXPECT_EQ(second.Error(), -200003);
    EXPECT_EQ(engine.in_flight(0), 0u);
    EXPECT_EQ(engine.loading(0)->in_flight(), 0);
    EXPECT_EQ(BusyMask(0), 0u);
    EXPECT_EQ(other_core.Callbacks(), 0);  // the other core is not touched
    EXPECT_EQ(engine.in_flight(1), 1u);

    // After the release the core takes requests again.
    SetBehavior(2048, 0);
    FakeOp after;
    ASSERT_TRUE(WaitCoreValid(engine, 0));
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, after.handle(), ctrl0), 0);
    ASSERT_TRUE(after.WaitCallbacks(1));
    EXPECT_EQ(after.Error(), 0);
    EXPECT_TRUE(engine.UnRegisterOp(other_core.handle(), 1));
}

// What the completion of the failed-core sweep's op does: it may withdraw
// an op of another core, and it waits for an answer of another core.
struct SweepCompletion {
    Engine* engine = nullptr;
    FakeOp* failed = nullptr;
    FakeOp* withdrawn = nullptr;  // none: the completion only waits
    FakeOp* awaited = nullptr;
    int withdraw_rc = INT_MIN;
    bool awaited_answered = false;
};
SweepCompletion g_sweep;
void (*g_fake_call_back)(qvx::QVXASyncCallBackOp*) = nullptr;

class EngineSweepTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineSweepTest, CompletionOnTheSweepHoldsBackNoOtherCore) {
    const bool withdraws = GetParam();
    g_fake_call_back = Ops().call_back;
    Ops().call_back = [](qvx::QVXASyncCallBackOp* op) {
        if (test::AsFake(op) == g_sweep.failed) {
            if (g_sweep.withdrawn != nullptr) {
                g_sweep.withdraw_rc = g_sweep.engine->Withdraw(g_sweep.withdrawn->handle(), 0);
            }
            g_sweep.awaited_answered = g_sweep.awaited->WaitCallbacks(1);
        }
        g_fake_call_back(op);
    };
    Engine& engine = StartEngine(2, /*monitor=*/true);
    SetBehavior(2048, 0, 0, /*lost=*/true);
    SetBehavior(2049, 0, /*delay_ms=*/300);
    FakeOp failed;
    FakeOp withdrawn;
    FakeOp awaited;
    g_sweep = SweepCompletion{&engine, &failed, withdraws ? &withdrawn : nullptr, &awaited};
    int32_t lost_on_1[4] = {1, 2048, 1, 0};
    int32_t lost_on_0[4] = {0, 2048, 1, 0};
    int32_t answered_on_0[4] = {0, 2049, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, failed.handle(), lost_on_1), 0);
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, withdrawn.handle(), lost_on_0), 0);
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, awaited.handle(), answered_on_0), 0);

    ASSERT_TRUE(WaitMonitorReady(2));
    kx_vdsp_test_set_state(1, KX_VDSP_STATE_OFFLINE);
    if (!failed.WaitCallbacks(1, 20000)) {
        // The monitor cannot be joined: the engine is left as it is.
        ADD_FAILURE() << "the completion on the failed-core sweep never returned";
        std::_Exit(3);
    }
    EXPECT_EQ(failed.Error(), -200003);
    EXPECT_TRUE(g_sweep.awaited_answered) << "core 0's answer waited for the sweep of core 1";
    EXPECT_EQ(awaited.Error(), 0);
    EXPECT_EQ(engine.in_flight(1), 0u);
    EXPECT_EQ(engine.loading(1)->in_flight(), 0);
    if (withdraws) {
        EXPECT_EQ(g_sweep.withdraw_rc, 0);
        EXPECT_EQ(withdrawn.Callbacks(), 0);
        EXPECT_EQ(engine.in_flight(0), 0u);
        EXPECT_EQ(engine.loading(0)->in_flight(), 0);
    } else {
        EXPECT_EQ(engine.in_flight(0), 1u);
        EXPECT_TRUE(engine.UnRegisterOp(withdrawn.handle(), 0));
    }
    engine_.reset();
    g_sweep = SweepCompletion{};
}

INSTANTIATE_TEST_SUITE_P(WithdrawOrWait, EngineSweepTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Withdraws" : "Waits"; });

TEST_F(EngineTest, RunningAndUnknownStatesChangeNothing) {
    Engine& engine = StartEngine(1, /*monitor=*/true);
    SetBehavior(2048, 0, 0, /*lost=*/true);
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    ASSERT_TRUE(WaitMonitorReady(1));
    kx_vdsp_test_set_state(0, KX_VDSP_STATE_RUNNING);
    kx_vdsp_test_set_state(0, 1);
    kx_vdsp_test_set_state(0, KX_VDSP_STATE_OFFLINE);  // the marker: this one releases
    ASSERT_TRUE(op.WaitCallbacks(1));
    EXPECT_EQ(op.Callbacks(), 1);
}

// The op handle of the last request the firmware received.
uint64_t LastSentHandle() {
    kx_ipcfhal_sim_request_t seen{};
    if (kx_ipcfhal_sim_get_request(kx_ipcfhal_sim_request_count() - 1, &seen) != 0) return 0;
    return At<uint64_t>(seen.bytes, 16);
}

// Queues on core 0's channel a firmware answer of this process with that
// op handle.
int32_t InjectReply(uint64_t handle, uint16_t command, int32_t code = 0) {
    uint8_t bytes[64] = {};
    const uint32_t pid = static_cast<uint32_t>(getpid());
    std::memcpy(bytes + 16, &handle, 8);
    std::memcpy(bytes + 32, &code, 4);
    std::memcpy(bytes + 36, &pid, 4);
    std::memcpy(bytes + 44, &command, 2);
    return kx_ipcfhal_sim_inject_reply(22, 0, bytes);
}

TEST_F(EngineTest, LateReplyOfAReleasedOpIsDropped) {
    Engine& engine = StartEngine(1, /*monitor=*/true);
    SetBehavior(2048, 0, 0, /*lost=*/true);
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    ASSERT_TRUE(WaitMonitorReady(1));
    kx_vdsp_test_set_state(0, KX_VDSP_STATE_OFFLINE);
    ASSERT_TRUE(op.WaitCallbacks(1));
    // The firmware answers after all.
    ASSERT_EQ(InjectReply(LastSentHandle(), 2048), 0);
    ASSERT_TRUE(DrainCore0());
    EXPECT_EQ(op.Callbacks(), 1);
    EXPECT_EQ(op.Error(), -200003);
    EXPECT_EQ(engine.loading(0)->in_flight(), 0);
}

TEST_F(EngineTest, AWithdrawnCallsLateReplyIsDroppedWithoutTouchingItsOp) {
    Engine& engine = StartEngine(1);
    SetBehavior(2048, 0, 0, /*lost=*/true);
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    const int32_t untouched = op.Error();
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    EXPECT_EQ(engine.Withdraw(op.handle(), 0), 0);
    EXPECT_EQ(engine.in_flight(0), 0u);
    EXPECT_EQ(engine.loading(0)->in_flight(), 0);
    EXPECT_EQ(engine.Withdraw(op.handle(), 0), -200003) << "nothing outstanding any more";
    EXPECT_EQ(engine.Withdraw(nullptr, 0), -100001);
    EXPECT_EQ(engine.Withdraw(op.handle(), 5), -100001);
    // The firmware answers after all.
    ASSERT_EQ(InjectReply(LastSentHandle(), 2048), 0);
    ASSERT_TRUE(DrainCore0());
    EXPECT_EQ(op.Callbacks(), 0);
    EXPECT_EQ(op.Error(), untouched);
}

// How the first call of an object ends before its answer comes.
enum class FirstCallEnd { kCoreFails, kWithdrawn };

class EngineLateAnswerTest : public EngineTest,
                             public ::testing::WithParamInterface<FirstCallEnd> {};

// An object is used again once its call has ended (a pool hands it out at
// once): the answer to its earlier call, arriving after the new call was
// sent, is dropped, and the new call ends with its own answer.
TEST_P(EngineLateAnswerTest, AnEarlierCallsAnswerDoesNotEndTheNextCallOfItsObject) {
    const bool core_fails = GetParam() == FirstCallEnd::kCoreFails;
    Engine& engine = StartEngine(1, /*monitor=*/core_fails);
    kx_ipcfhal_sim_hold_replies(2048, 1);
    SetBehavior(2048, -7000005);  // the first call's answer, told from the second's
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    if (core_fails) {
        ASSERT_TRUE(WaitMonitorReady(1));
        kx_vdsp_test_set_state(0, KX_VDSP_STATE_OFFLINE);
        ASSERT_TRUE(op.WaitCallbacks(1));
        EXPECT_EQ(op.Error(), -200003);
        ASSERT_TRUE(WaitCoreValid(engine, 0));
    } else {
        ASSERT_EQ(engine.Withdraw(op.handle(), 0), 0);
    }
    const int ended = op.Callbacks();
    const int32_t error = op.Error();

    SetBehavior(2048, 0);
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    ASSERT_EQ(kx_ipcfhal_sim_held_replies(), 2);
    ASSERT_EQ(kx_ipcfhal_sim_release_held(1), 1);  // the first call's answer, late
    ASSERT_TRUE(DrainCore0());
    EXPECT_EQ(op.Callbacks(), ended) << "the late answer ended the new call";
    EXPECT_EQ(op.Error(), error);
    EXPECT_EQ(engine.in_flight(0), 1u);
    EXPECT_EQ(engine.loading(0)->in_flight(), 1);

    ASSERT_EQ(kx_ipcfhal_sim_release_held(1), 1);  // the new call's own answer
    ASSERT_TRUE(op.WaitCallbacks(ended + 1));
    EXPECT_EQ(op.Error(), 0);
    EXPECT_EQ(engine.in_flight(0), 0u);
    EXPECT_EQ(engine.loading(0)->in_flight(), 0);
}

INSTANTIATE_TEST_SUITE_P(FailedCoreOrWithdrawn, EngineLateAnswerTest,
                         ::testing::Values(FirstCallEnd::kCoreFails, FirstCallEnd::kWithdrawn),
                         [](const auto& info) {
                             return info.param == FirstCallEnd::kCoreFails ? "CoreFails"
                                                                           : "Withdrawn";
                         });

// A firmware may leave the reply bytes it need not write as it likes: zero,
// a pattern of its own, or what its buffer held (the request). Each call
// of an object ends at once with its own answer, told by its handle alone.
struct UnreadFillCase {
    const char* name;
    int32_t mode;
    uint8_t pattern;
};
void PrintTo(const UnreadFillCase& c, std::ostream* out) { *out << c.name; }

class EngineUnreadFillTest : public EngineTest,
                             public ::testing::WithParamInterface<UnreadFillCase> {};

TEST_P(EngineUnreadFillTest, EachCallOfAnObjectEndsWithItsOwnAnswer) {
    kx_ipcfhal_sim_set_unread_fill(GetParam().mode, GetParam().pattern);
    Engine& engine = StartEngine(1);
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    const int32_t codes[] = {0, -7000014, 0};
    const int32_t errors[] = {0, -700007, 0};
    std::vector<OpHandle> sent;
    for (int call = 0; call < 3; ++call) {
        SetBehavior(2048, codes[call]);
        ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
        sent.push_back(LastSentHandle());
        ASSERT_TRUE(op.WaitCallbacks(call + 1)) << "call " << call << " never ended";
        EXPECT_EQ(op.Error(), errors[call]) << call;
        EXPECT_EQ(engine.in_flight(0), 0u);
        EXPECT_EQ(engine.loading(0)->in_flight(), 0);
    }
    for (size_t call = 0; call < sent.size(); ++call) {
        EXPECT_NE(sent[call], 0u) << call;
        if (call > 0) {
            EXPECT_NE(sent[call], sent[call - 1]) << call;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ZeroPatternOrRequest, EngineUnreadFillTest,
    ::testing::Values(UnreadFillCase{"Zero", KX_IPCFHAL_SIM_UNREAD_ZERO, 0},
                      UnreadFillCase{"PatternA5", KX_IPCFHAL_SIM_UNREAD_PATTERN, 0xA5},
                      UnreadFillCase{"PatternFF", KX_IPCFHAL_SIM_UNREAD_PATTERN, 0xFF},
                      UnreadFillCase{"Request", KX_IPCFHAL_SIM_UNREAD_REQUEST, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every call, of any object on any core, has a handle of its own, never 0:
// a handle names one call alone, once, and only on its own core.
TEST_F(EngineTest, EachCallHasAHandleOfItsOwn) {
    Engine& engine = StartEngine(2);
    FakeOp a;
    FakeOp b;
    const OpHandle first = engine.RegisterOp(a.handle(), 0);
    const OpHandle on_core_1 = engine.RegisterOp(a.handle(), 1);
    const OpHandle of_b = engine.RegisterOp(b.handle(), 0);
    const OpHandle again = engine.RegisterOp(a.handle(), 0);  // a's first call is over
    const OpHandle handles[] = {first, on_core_1, of_b, again};
    for (size_t i = 0; i < std::size(handles); ++i) {
        EXPECT_NE(handles[i], 0u) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]) << i << " " << j;
    }
    EXPECT_EQ(engine.in_flight(0), 2u);
    EXPECT_EQ(engine.TakeOp(first, 0), nullptr) << "a call that is over";
    EXPECT_EQ(engine.TakeOp(on_core_1, 0), nullptr) << "another core's call";
    EXPECT_EQ(engine.TakeOp(again, 0), a.handle());
    EXPECT_EQ(engine.TakeOp(again, 0), nullptr) << "taken twice";
    EXPECT_FALSE(engine.UnRegisterOp(a.handle(), 0));
    EXPECT_EQ(engine.TakeOp(of_b, 0), b.handle());
    EXPECT_EQ(engine.TakeOp(on_core_1, 1), a.handle());
    EXPECT_EQ(engine.in_flight(0), 0u);
    EXPECT_EQ(engine.in_flight(1), 0u);
}

// A withdrawn call's answer may come however many calls later: the handle
// of the call then in flight is another one, whatever the count between.
TEST_F(EngineTest, AnAnswerAfter65535FurtherCallsOfItsObjectEndsNothing) {
    Engine& engine = StartEngine(1);
    SetBehavior(2048, 0, 0, /*lost=*/true);
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    const uint64_t withdrawn = LastSentHandle();
    ASSERT_EQ(engine.Withdraw(op.handle(), 0), 0);
    // The withdrawals' warnings would fill the log.
    auto* log = qvx::vnlog_wrapper::VantorLogWrapper::Instance();
    const auto level = log->GetLogLevel(kDspModule);
    log->SetLogLevel(kDspModule, qvx::vnlog_wrapper::log_err);
    for (int call = 1; call < 65535; ++call) {
        ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0) << call;
        ASSERT_EQ(engine.Withdraw(op.handle(), 0), 0) << call;
    }
    log->SetLogLevel(kDspModule, level);
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);  // the 65,535th
    const uint64_t current = LastSentHandle();
    EXPECT_NE(current, withdrawn);

    ASSERT_EQ(InjectReply(withdrawn, 2048, -7000005), 0);
    ASSERT_TRUE(DrainCore0());
    EXPECT_EQ(op.Callbacks(), 0) << "the withdrawn call's answer ended the current call";
    EXPECT_EQ(engine.in_flight(0), 1u);
    EXPECT_EQ(engine.loading(0)->in_flight(), 1);

    ASSERT_EQ(InjectReply(current, 2048), 0);
    ASSERT_TRUE(op.WaitCallbacks(1));
    EXPECT_EQ(op.Error(), 0);
    EXPECT_EQ(engine.in_flight(0), 0u);
    EXPECT_EQ(engine.loading(0)->in_flight(), 0);
}

// Ops reached through tagged pointers, as a C library with heap tagging
// (or Arm memory tagging) hands them out: the engine keeps the pointer as
// given and never sends it, so every bit above 48 may be set.
uint64_t g_tag_mask = 0;
qvx::QVXASyncCallBackOp* g_completed = nullptr;
qvx::QVXASyncCallBackOp* Untag(qvx::QVXASyncCallBackOp* op) {
    return reinterpret_cast<qvx::QVXASyncCallBackOp*>(reinterpret_cast<uint64_t>(op) & ~g_tag_mask);
}

TEST_F(EngineTest, AnOpAtATaggedAddressIsServed) {
    static OpAccess untagged;
    untagged = Ops();
    // The accessors strip the tag, as the hardware ignores it.
    Ops().task_id = [](qvx::QVXASyncCallBackOp* op) { return untagged.task_id(Untag(op)); };
    Ops().set_error_code = [](qvx::QVXASyncCallBackOp* op, int32_t code) {
        untagged.set_error_code(Untag(op), code);
    };
    Ops().call_back = [](qvx::QVXASyncCallBackOp* op) {
        g_completed = op;
        untagged.call_back(Untag(op));
    };
    Engine& engine = StartEngine(1);
    struct Tag {
        uint64_t bits;
        uint64_t mask;
    };
    const Tag tags[] = {
        {uint64_t{0x0B} << 56, uint64_t{0x0F} << 56},  // a memory tag
        {uint64_t{0xF3} << 56, uint64_t{0xFF} << 56},  // a whole top byte
        {uint64_t{0xFFFF} << 48, uint64_t{0xFFFF} << 48},
    };
    int32_t ctrl[4] = {0, 2048, 1, 0};
    for (const Tag& tag : tags) {
        SCOPED_TRACE(testing::Message() << std::hex << tag.bits);
        g_tag_mask = tag.mask;
        FakeOp op;
        op.task_id = 77;
        auto* tagged = reinterpret_cast<qvx::QVXASyncCallBackOp*>(
            reinterpret_cast<uint64_t>(&op) | tag.bits);
        SetBehavior(2048, -7000014, 0, false);
        ASSERT_EQ(engine.Rpc(nullptr, nullptr, tagged, ctrl), 0);
        ASSERT_TRUE(op.WaitCallbacks(1));
        EXPECT_EQ(op.Error(), -700007);
        EXPECT_EQ(g_completed, tagged);
        kx_ipcfhal_sim_request_t seen{};
        ASSERT_EQ(kx_ipcfhal_sim_get_request(kx_ipcfhal_sim_request_count() - 1, &seen), 0);
        EXPECT_EQ(At<uint64_t>(seen.bytes, 0), 77u);

        // And withdrawn by the pointer as given.
        SetBehavior(2048, 0, 0, /*lost=*/true);
        ASSERT_EQ(engine.Rpc(nullptr, nullptr, tagged, ctrl), 0);
        EXPECT_EQ(engine.in_flight(0), 1u);
        EXPECT_EQ(engine.Withdraw(tagged, 0), 0);
        EXPECT_EQ(engine.in_flight(0), 0u);
        EXPECT_EQ(engine.loading(0)->in_flight(), 0);
    }
    engine_.reset();
    Ops() = untagged;
}

TEST_F(EngineTest, ReplyOfAnotherProcessIsIgnored) {
    Engine& engine = StartEngine(1);
    SetBehavior(2048, 0, 0, false, /*wrong_pid=*/true);
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), 0);
    ASSERT_TRUE(DrainCore0());
    EXPECT_EQ(op.Callbacks(), 0);
    EXPECT_EQ(engine.in_flight(0), 1u);
    EXPECT_TRUE(engine.UnRegisterOp(op.handle(), 0));
}

TEST_F(EngineTest, WaitResults) {
    // A core whose channel connected but whose receive thread is not
    // running yet: Wait is driven by hand.
    kx_ipcfhal_sim_fail_init(1, -5);  // core 0 fails, core 1 connects
    Engine& engine = StartEngine(2);
    EXPECT_FALSE(engine.has_recv_thread(0));
    qvx::QVXASyncCallBackOp* op = reinterpret_cast<qvx::QVXASyncCallBackOp*>(1);
    EXPECT_EQ(engine.Wait(&op, 0), -200003);  // channel not connected
    EXPECT_EQ(op, nullptr);
    EXPECT_EQ(engine.Wait(&op, 5), -700001);
    EXPECT_EQ(engine.Wait(nullptr, 1), -100001);
}

TEST_F(EngineTest, ExitAcknowledgementEndsTheReceiveThread) {
    Engine& engine = StartEngine(1);
    uint8_t bytes[64] = {};
    const uint32_t pid = static_cast<uint32_t>(getpid());
    std::memcpy(bytes + 36, &pid, 4);
    ASSERT_EQ(kx_ipcfhal_sim_inject_reply(22, 0, bytes), 0);
    // The thread ends: no further receive is started on the channel.
    for (int i = 0; i < 5000 && kx_ipcfhal_sim_pending_replies(22, 0) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kx_ipcfhal_sim_pending_replies(22, 0), 0);
    // The receive thread itself is gone from the process, not merely idle.
    bool gone = false;
    for (int i = 0; i < 5000 && !(gone = kx_test::CountThreadsNamed("DSP-Recv") == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gone);
    const int calls = kx_ipcfhal_sim_calls("recv");
    // Nothing is left to take a later reply.
    ASSERT_EQ(kx_ipcfhal_sim_inject_reply(22, 0, bytes), 0);
    EXPECT_EQ(kx_ipcfhal_sim_calls("recv"), calls);
    EXPECT_EQ(kx_ipcfhal_sim_pending_replies(22, 0), 1);
    (void)engine;
}

TEST_F(EngineTest, CoreWithoutChannelRefusesRequests) {
    kx_ipcfhal_sim_fail_init(1, -5);
    Engine& engine = StartEngine(2);
    EXPECT_FALSE(engine.has_recv_thread(0));
    EXPECT_TRUE(engine.has_recv_thread(1));
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    EXPECT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), -700001);
    int32_t outside[4] = {2, 2048, 1, 0};
    EXPECT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), outside), -700001);
    EXPECT_EQ(engine.Rpc(nullptr, nullptr, nullptr, ctrl), -100001);
    EXPECT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), nullptr), -100001);
    EXPECT_EQ(engine.in_flight(0), 0u);
}

TEST_F(EngineTest, FailedSendUnregistersTheOpAndLeavesTheLoad) {
    Engine& engine = StartEngine(1);
    kx_ipcfhal_sim_fail_send(3, -113);
    FakeOp op;
    int32_t ctrl[4] = {0, 2048, 1, 0};
    EXPECT_EQ(engine.Rpc(nullptr, nullptr, op.handle(), ctrl), -700001);
    EXPECT_EQ(engine.in_flight(0), 0u);
    EXPECT_EQ(engine.loading(0)->in_flight(), 0);
    EXPECT_EQ(BusyMask(0), 0u);
    EXPECT_EQ(op.Callbacks(), 0);
}

// The core was dropped for good when its receiver could not start: every
// request of the process ended -700001, and one whose monitor could not
// start went out with nothing to fail it when the core went offline.
TEST_F(EngineTest, AtTheThreadLimitARequestIsRefusedWithTheReasonAndALaterOneIsAnswered) {
    // A fresh copy of the program: the limit is the process's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(RequestsAtTheThreadLimit()), ::testing::ExitedWithCode(0),
                "vdsp core 0 takes no request now: no thread could start to read its answers"
                ".*vdsp core 0 takes no request now: no thread could start to watch the cores' states");
}

TEST_F(EngineTest, RegisterTwiceKeepsOneEntry) {
    Engine& engine = StartEngine(1);
    FakeOp op;
    engine.RegisterOp(op.handle(), 0);
    engine.RegisterOp(op.handle(), 0);
    EXPECT_EQ(engine.in_flight(0), 1u);
    EXPECT_TRUE(engine.UnRegisterOp(op.handle(), 0));
    EXPECT_FALSE(engine.UnRegisterOp(op.handle(), 0));
}

TEST_F(EngineTest, MonitorWithoutCoresEndsAtOnce) {
    Engine& engine = StartEngine(0, /*monitor=*/true);
    EXPECT_TRUE(engine.has_monitor_thread());
    EXPECT_EQ(kx_ipcfhal_sim_open_channels(), 0);
}

TEST_F(EngineTest, MonitorEndsOnAHangUpAndClosesItsDescriptors) {
    StartEngine(2, /*monitor=*/true);
    ASSERT_TRUE(WaitMonitorReady(2));
    kx_vdsp_test_hangup(1);
    // Each core's descriptors go as the monitor ends: the hung-up core's may
    // close after the other's.
    for (int i = 0; i < 5000 && (kx_vdsp_test_open_fds(0) != 0 || kx_vdsp_test_open_fds(1) != 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kx_vdsp_test_open_fds(0), 0u);
    EXPECT_EQ(kx_vdsp_test_open_fds(1), 0u);
}

// The receivers and the monitor block the asynchronous signals, whichever
// thread started the engine (here one that blocks none), and carry their
// names; the fault signals stay open.
TEST_F(EngineTest, ItsThreadsBlockTheAsynchronousSignalsAndCarryTheirNames) {
    sigset_t none;
    sigset_t previous;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &previous);
    StartEngine(2, /*monitor=*/true);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(WaitMonitorReady(2));
    ASSERT_TRUE(kx_test::AwaitTaskThread("DSP-Monitor").has_value());
    // The receivers and the monitor, as they hold their masks now.
    const auto engine_threads = [] {
        std::vector<kx_test::TaskThread> threads;
        for (const char* name : {"DSP-Recv", "DSP-Monitor"}) {
            const std::optional<std::vector<kx_test::TaskThread>> named = kx_test::TaskThreadsNamed(name);
            if (named) threads.insert(threads.end(), named->begin(), named->end());
        }
        return threads;
    };
    // Each is counted once it took its name, which its start does not wait for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine_threads().size() < 3u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(engine_threads().size(), 3u);
    for (const kx_test::TaskThread& thread : engine_threads()) {
        ASSERT_TRUE(kx_test::AwaitTaskThreadAsleep(thread.tid)) << thread.name;
    }
    const std::vector<kx_test::TaskThread> threads = engine_threads();
    EXPECT_EQ(threads.size(), 3u);
    for (const kx_test::TaskThread& thread : threads) {
        for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGCHLD, SIGALRM, SIGRTMIN + 3})
            EXPECT_TRUE(thread.Blocks(signal)) << thread.name << " leaves signal " << signal << " open";
        for (int signal : kx_threads::kFaultSignals)
            EXPECT_FALSE(thread.Blocks(signal)) << thread.name << " blocks fault signal " << signal;
    }
}

// A handler that ran on the monitor's thread cut its wait short (EINTR):
// the monitor goes on watching the cores. A fault signal is one a thread of
// the runtime leaves open, so that a crash reaches the host's handler.
std::atomic<int> monitor_signals{0};
void CountMonitorSignal(int) { monitor_signals.fetch_add(1); }

class EngineMonitorSignalTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineMonitorSignalTest, AHandlerOnTheMonitorLeavesItWatching) {
    Engine& engine = StartEngine(2, /*monitor=*/true);
    ASSERT_TRUE(WaitMonitorReady(2));
    const std::optional<kx_test::TaskThread> monitor = kx_test::AwaitTaskThread("DSP-Monitor");
    ASSERT_TRUE(monitor.has_value());
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &CountMonitorSignal;
    action.sa_flags = GetParam() ? SA_RESTART : 0;
    ASSERT_EQ(sigaction(SIGSYS, &action, &previous), 0);
    monitor_signals.store(0);
    // Each signal lands in the monitor's poll once it sleeps there.
    for (int sent = 1; sent <= 3; ++sent) {
        ASSERT_TRUE(kx_test::AwaitTaskThreadAsleep(monitor->tid));
        ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), monitor->tid, SIGSYS), 0);
        for (int i = 0; i < 20000 && monitor_signals.load() < sent; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(monitor_signals.load(), sent);
    }
    sigaction(SIGSYS, &previous, nullptr);
    EXPECT_EQ(kx_vdsp_test_open_fds(0), 1u) << "the monitor ended";

    SetBehavior(2048, 0, 0, /*lost=*/true);
    FakeOp lost;
    int32_t ctrl0[4] = {0, 2048, 1, 0};
    ASSERT_EQ(engine.Rpc(nullptr, nullptr, lost.handle(), ctrl0), 0);
    kx_vdsp_test_set_state(0, KX_VDSP_STATE_OFFLINE);
    ASSERT_TRUE(lost.WaitCallbacks(1)) << "no monitor failed the offline core's op";
    EXPECT_EQ(lost.Error(), -200003);
}

INSTANTIATE_TEST_SUITE_P(RestartedOrNot, EngineMonitorSignalTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Restarted" : "NotRestarted"; });

TEST_F(EngineTest, MonitorDescriptorFailureClosesTheEarlierOnes) {
    kx_vdsp_test_fail_call(KX_VDSP_CALL_GET_FD, 1, -5, 1);
    StartEngine(2, /*monitor=*/true);
    for (int i = 0; i < 5000 && kx_vdsp_test_calls(KX_VDSP_CALL_GET_FD, 1) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine_.reset();  // joins the monitor
    EXPECT_EQ(kx_vdsp_test_open_fds(0), 0u);
}

TEST_F(EngineTest, LogLevelCommandAtStart) {
    Engine& engine = StartEngine(2, false, /*config_vdsp=*/true);
    ASSERT_EQ(kx_ipcfhal_sim_request_count(), 2);
    for (int core = 0; core < 2; ++core) {
        kx_ipcfhal_sim_request_t seen{};
        ASSERT_EQ(kx_ipcfhal_sim_get_request(core, &seen), 0);
        EXPECT_EQ(seen.core, core);
        const uint8_t* p = seen.bytes;
        EXPECT_EQ(At<uint16_t>(p, 32), 1);
        EXPECT_EQ(p[34], 255);
        EXPECT_EQ(p[35], core);
        EXPECT_EQ(At<uint32_t>(p, 36), 8u);
        const uint64_t word = At<uint64_t>(p, 40);
        EXPECT_NE(core == 0 ? (word & 0xFFFFFFFFu) : (word >> 32), 0u);
        EXPECT_EQ(core == 0 ? (word >> 32) : (word & 0xFFFFFFFFu), 0u);
        EXPECT_EQ(At<uint64_t>(p, 0) | At<uint64_t>(p, 16) | At<uint64_t>(p, 48), 0u);
        EXPECT_EQ(At<uint32_t>(p, 56) | At<uint32_t>(p, 60), 0u);
        EXPECT_EQ(At<uint64_t>(p, 64) | At<uint64_t>(p, 72), 0u);
    }
    // Acknowledged: the record was unmapped again.
    EXPECT_EQ(kx_vdsp_test_mapping_count(0) + kx_vdsp_test_mapping_count(1), 0u);
    EXPECT_EQ(engine.SetVDSPLogLevel(5, 2), -700001);
}

TEST_F(EngineTest, UnacknowledgedLogLevelCommandTimesOut) {
    SetBehavior(kCommandSetLogLevel, 0, 0, /*lost=*/true);
    Engine& engine = StartEngine(1, false, /*config_vdsp=*/true);
    // Start went on after the time-out; the record stays mapped because the
    // firmware may still read it.
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 1u);
    EXPECT_EQ(engine.SetVDSPLogLevel(0, 3), -11);
}

TEST_F(EngineTest, LogLevelRecordThatCannotBeMappedIsFreed) {
    Engine& engine = StartEngine(1);
    const uint64_t live = kxmem_stub_live_buffers();
    kx_vdsp_test_fail_map(-12, 1);
    EXPECT_EQ(engine.SetVDSPLogLevel(0, 2), -700006);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
    EXPECT_EQ(kx_ipcfhal_sim_request_count(), 0);
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    EXPECT_EQ(engine.SetVDSPLogLevel(0, 2), -400001);
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
}

TEST_F(EngineTest, FinishSendsTheExitCommandToEveryConnectedCore) {
    Engine& engine = StartEngine(2);
    EXPECT_EQ(engine.Finish(), 0);
    ASSERT_EQ(kx_ipcfhal_sim_request_count(), 2);
    for (int core = 0; core < 2; ++core) {
        kx_ipcfhal_sim_request_t seen{};
        ASSERT_EQ(kx_ipcfhal_sim_get_request(core, &seen), 0);
        EXPECT_EQ(seen.core, core);
        for (int i = 0; i < 80; ++i) EXPECT_EQ(seen.bytes[i], 0) << i;
    }
    // Core 0's three tries fail: the first failure is given, and core 1
    // still gets its exit command (it once got none).
    kx_ipcfhal_sim_fail_send(3, -113);
    EXPECT_EQ(engine.Finish(), -113);
    ASSERT_EQ(kx_ipcfhal_sim_request_count(), 3);
    kx_ipcfhal_sim_request_t seen{};
    ASSERT_EQ(kx_ipcfhal_sim_get_request(2, &seen), 0);
    EXPECT_EQ(seen.core, 1);
}

TEST_F(EngineTest, JsonTraceLineOfTheSend) {
    // Runs in a fresh copy of the test program (the log pipeline's threads do
    // not survive a plain fork); the records reach standard error there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(TracedSend()), ::testing::ExitedWithCode(0),
                "\"OpInfer\".*\"ph\":\"E\".*4321");
}

TEST_F(EngineTest, LoadRecordsOfEveryCoreAreCreated) {
    Engine& engine = StartEngine(2);
    ASSERT_NE(engine.loading(0), nullptr);
    ASSERT_NE(engine.loading(1), nullptr);
    EXPECT_EQ(engine.loading(0)->slot(), 0);
    EXPECT_EQ(engine.loading(1)->slot(), 0);
}

}  // namespace
}  // namespace vantor::dsp
