// The exported interface: unmangled symbols, a DSPRpc whose answer the
// process-wide engine's receive thread collects with DSPWait and completes,
// and the channels that the processes of one device share.
#include "kx_arm_rpc/kx_arm_rpc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "dsp_test_util.h"
#include "engine.h"
#include "qvx/relay/file_lock.h"
#include "qvx/utils/configuration.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::dsp {
namespace {

using Clock = std::chrono::steady_clock;

// A child of this program plays the role this variable names, with its
// numbers after colons, and exits before any test runs.
constexpr const char* kRoleVariable = "DSP_RPC_TEST_ROLE";

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A DSP client of one core, as each process of a device is: its first call
// makes the process's engine, which takes a channel of the core.
void BecomeAClientOfCore0() {
    setenv("KX_DSP_ENABLE_MONITOR", "false", 1);
    test::InstallFakeOps();
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 1);
}

int CallCore0(test::FakeOp& op) {
    int32_t ctrl[4] = {0, 2048, 3, 0};
    return DSPRpc(nullptr, nullptr, op.handle(), ctrl);
}

int ChannelOfCore0() {
    const auto* client = static_cast<const DirectClientIPCF*>(Engine::GetIns().client(0));
    return client != nullptr ? client->channel_index() : -1;
}

// Calls core 0 until a call is not refused for want of a channel, or 10 s
// after since have passed: the last call's code, its op in op.
int CallUntilServed(std::unique_ptr<test::FakeOp>& op, Clock::time_point since) {
    int rc = -700001;
    while (rc == -700001 && MsSince(since) < 10000) {
        op = std::make_unique<test::FakeOp>();
        rc = CallCore0(*op);
        if (rc == -700001) usleep(1000);
    }
    return rc;
}

// Holds a channel of core 0 with one answered call, says which one on
// args[0] and lives until killed, or until args[1] ends (bounded).
int RoleHolder(const std::vector<int>& args) {
    BecomeAClientOfCore0();
    test::FakeOp op;
    if (CallCore0(op) != 0 || !op.WaitCallbacks(1, 20000) || op.Error() != 0) return 1;
    const char index = static_cast<char>(ChannelOfCore0());
    if (write(args.at(0), &index, 1) != 1) return 2;
    // A signal's handler cuts no hold short: only the end or the bound.
    pollfd end{args.at(1), POLLIN, 0};
    const Clock::time_point start = Clock::now();
    while (poll(&end, 1, 1000) <= 0 && MsSince(start) < 60000) {
    }
    return 0;
}

// The seventh client of core 0: refused while the six hold every channel
// (each call at once), says so on args[0] after more than two periods of
// looks, then is served once a holder has gone, on the channel args[1]
// that it let go. 0; 1 the first call was not refused, 2 a refused call
// was not -700001 or did not return at once, 3 never served, 4 the call
// served was not answered, 5 another channel, 6 no word to the test.
int RoleSeventh(const std::vector<int>& args) {
    BecomeAClientOfCore0();
    // Far below a look that would wait: a call takes no lock and sends
    // nothing.
    constexpr int64_t kAtOnceMs = 1000;
    test::FakeOp op;
    if (CallCore0(op) != -700001) return 1;
    int64_t slowest = 0;
    long refused = 1;
    const auto call_refused = [&] {
        const Clock::time_point start = Clock::now();
        const int rc = CallCore0(op);
        slowest = std::max(slowest, MsSince(start));
        if (rc == -700001) ++refused;
        return rc;
    };
    const Clock::time_point held = Clock::now();
    while (MsSince(held) < 3 * kChannelLookPeriodMs) {
        if (call_refused() != -700001) return 2;
        usleep(1000);
    }
    const char said = 1;
    if (write(args.at(0), &said, 1) != 1) return 6;
    const Clock::time_point freed = Clock::now();
    int rc = -700001;
    while (rc == -700001 && MsSince(freed) < 20000) {
        rc = call_refused();
        if (rc == -700001) usleep(1000);
    }
    std::fprintf(stderr, "OUTCOME the seventh client: %ld calls refused, the slowest in %lld ms, then %s on channel %d\n",
                 refused, static_cast<long long>(slowest), rc == 0 ? "served" : "never served", ChannelOfCore0());
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    std::fflush(nullptr);
    if (slowest > kAtOnceMs) return 2;
    if (rc != 0) return rc == -700001 ? 3 : 2;
    if (!op.WaitCallbacks(1, 20000) || op.Error() != 0) return 4;
    return ChannelOfCore0() == args.at(1) ? 0 : 5;
}

class ChildRoles : public ::testing::Environment {
public:
    void SetUp() override {
        const char* value = getenv(kRoleVariable);
        if (value == nullptr) return;
        std::string text(value);
        std::vector<int> args;
        for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
            args.push_back(std::stoi(text.substr(colon + 1)));
        }
        const std::string role = text.substr(0, text.find(':'));
        const int code = role == "holder" ? RoleHolder(args) : role == "seventh" ? RoleSeventh(args) : 125;
        std::fflush(nullptr);
        _exit(code);
    }
};

[[maybe_unused]] const auto* const kChildRoles = ::testing::AddGlobalTestEnvironment(new ChildRoles);

// Starts this program in role with the descriptors given (copies that stay
// open across the exec, closed here once it runs), then the numbers, its
// output into output when one is named.
kx_test::ChildProcess StartRole(const std::string& role, const std::vector<int>& descriptors,
                                const std::vector<int>& numbers = {}, const std::string& output = {}) {
    std::string value = role;
    std::vector<int> copies;
    for (int descriptor : descriptors) {
        copies.push_back(dup(descriptor));
        value += ":" + std::to_string(copies.back());
    }
    for (int number : numbers) value += ":" + std::to_string(number);
    kx_test::SpawnOptions options;
    options.output = output;
    options.environment = kx_test::EnvironmentWith({{kRoleVariable, value}});
    kx_test::ChildProcess child;
    EXPECT_TRUE(child.Spawn({"/proc/self/exe"}, options)) << role;
    for (int copy : copies) close(copy);
    return child;
}

// A byte on fd within bound; -1 when none came.
int ReadByte(int fd, int bound_ms = 30000) {
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    if (poll(&ready, 1, bound_ms) != 1 || read(fd, &byte, 1) != 1) return -1;
    return byte;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(DspRpcExports, FourUnmangledFunctionsAndNothingOfTheEngine) {
    void* library = dlopen(KX_ARM_RPC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"DSPRpc", "DSPWait", "DSPMap", "DSPUnmap"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    EXPECT_EQ(dlsym(library, "_ZN6vantor3dsp6Engine6GetInsEv"), nullptr);
    dlclose(library);
}

TEST(DspRpcExports, RoundTripThroughTheProcessEngine) {
    test::RemoveFixedNames();
    test::ResetPlatform();
    test::InstallFakeOps();
    setenv("KX_DSP_ENABLE_MONITOR", "false", 1);
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 2);

    alignas(64) static uint8_t record[128];
    kxQVXSysMem spec{0, record, sizeof(record)};
    ASSERT_EQ(DSPMap(spec.virAddr, spec.memSize, &spec.phyAddr, -1), 0);
    EXPECT_NE(spec.phyAddr & 0xFFFFFFFFu, 0u);
    EXPECT_NE(spec.phyAddr >> 32, 0u);

    test::FakeOp op;
    op.task_id = 77;
    int32_t ctrl[4] = {0, 2048, 3, 0};
    ASSERT_EQ(DSPRpc(&spec, nullptr, op.handle(), ctrl), 0);
    ASSERT_TRUE(op.WaitCallbacks(1));
    EXPECT_EQ(op.Error(), 0);
    kx_ipcfhal_sim_request_t seen{};
    ASSERT_EQ(kx_ipcfhal_sim_get_request(0, &seen), 0);
    uint64_t sent_spec = 0;
    std::memcpy(&sent_spec, seen.bytes + 40, 8);
    EXPECT_EQ(sent_spec, spec.phyAddr);

    EXPECT_EQ(DSPRpc(&spec, nullptr, nullptr, ctrl), -100001);
    EXPECT_EQ(DSPRpc(&spec, nullptr, op.handle(), nullptr), -100001);
    qvx::QVXASyncCallBackOp* done = nullptr;
    EXPECT_EQ(DSPWait(&done, 7), -700001);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(DSPUnmap(spec.virAddr, -1), 0);
    EXPECT_EQ(DSPUnmap(spec.virAddr, -1), -700008);  // nothing mapped any more
    EXPECT_EQ(DSPMap(nullptr, 64, &spec.phyAddr, -1), -700006);
}

// Each core has six channels, one a process. A seventh process of a device
// once failed every call with -700001 for its whole life, even after the
// six had gone, told only that no channel was valid: it is refused at once
// while they live, told the limit and that it looks again, and served once
// one of them has gone.
TEST(DspChannels, ASeventhClientIsRefusedWhileSixHoldTheChannelsAndServedOnceOneHasGone) {
    test::RemoveFixedNames();
    kx_test::CloseOnExecPipe ready;
    kx_test::CloseOnExecPipe end;
    kx_test::CloseOnExecPipe seventh_ready;
    ASSERT_TRUE(ready.Made());
    ASSERT_TRUE(end.Made());
    ASSERT_TRUE(seventh_ready.Made());
    std::vector<kx_test::ChildProcess> holders;
    std::vector<int> held;
    for (int i = 0; i < kChannelsPerCore; ++i) {
        holders.push_back(StartRole("holder", {ready.write_end, end.read_end}));
        // One at a time: each takes the lowest channel still free.
        held.push_back(ReadByte(ready.read_end));
        ASSERT_EQ(held.back(), i) << "holder " << i << " (code " << holders.back().WaitExit() << ")";
    }
    char pattern[] = "/tmp/dsp_channels.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string output = std::string(pattern) + "/seventh.out";
    constexpr int kFreed = 2;
    const Clock::time_point start = Clock::now();
    kx_test::ChildProcess seventh = StartRole("seventh", {seventh_ready.write_end}, {kFreed}, output);
    seventh_ready.CloseWriteEnd();
    const bool refused_while_held = ReadByte(seventh_ready.read_end) == 1;
    holders[kFreed].Kill();
    const int code = seventh.WaitExit(std::chrono::seconds(60));
    const int64_t span_ms = MsSince(start);
    end.CloseWriteEnd();
    for (kx_test::ChildProcess& holder : holders) holder.WaitExit();
    std::ifstream file(output);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove_all(pattern);
    test::RemoveFixedNames();
    const std::string said = text.str();
    // The refused calls' lines, one a call, left out of what a failure shows.
    std::string shown;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Service not available") == std::string::npos) shown += line + "\n";
    }
    const size_t limit_lines = CountOf(said, "serves at most 6 processes at once, one channel each: 6 of its channels are "
                                             "held by other processes");
    std::fprintf(stderr, "OUTCOME seven clients of one core: the seventh %s, told the limit %zu times in %lld ms\n",
                 code == 0 ? "refused, then served" : "not served as it should", limit_lines,
                 static_cast<long long>(span_ms));
    EXPECT_TRUE(refused_while_held) << shown;
    EXPECT_EQ(code, 0) << "1 first call not refused, 2 a refused call not -700001 or slow, 3 never served, 4 not "
                       << "answered, 5 another channel\n"
                       << shown;
    EXPECT_NE(said.find("looks for a free channel again at its next call, at most every 500 ms"), std::string::npos)
        << shown;
    // Its first look, one at least while the six lived, and one a period.
    EXPECT_GE(limit_lines, 2u) << shown;
    EXPECT_LE(limit_lines, static_cast<size_t>(span_ms / kChannelLookPeriodMs + 2)) << shown;
}

// A seventh client whose connect of a channel that freed fails once (the
// driver refuses it for a moment): that failure once kept the channel's
// lock held and unconnected, and every later call failed, the channel lost
// to every process. The failed connect lets the lock go, and a later look
// takes the channel again and is served on it.
TEST(DspChannels, ASeventhWhoseConnectOfAFreedChannelFailsOnceLetsItGoAndIsServedAtALaterLook) {
    test::RemoveFixedNames();
    test::ResetPlatform();
    // Held by this process's own locks: a lock file's lock is refused to
    // every other open of it, this process's engine's too.
    std::vector<std::unique_ptr<qvx::FileLock>> held;
    for (int i = 0; i < kChannelsPerCore; ++i) {
        held.push_back(std::make_unique<qvx::FileLock>(ChannelLockPath(0, i)));
        ASSERT_TRUE(held.back()->TryLock()) << i;
    }
    BecomeAClientOfCore0();
    test::FakeOp refused;
    ASSERT_EQ(CallCore0(refused), -700001);
    constexpr int kFreed = 2;
    kx_ipcfhal_sim_fail_init(1, -19);
    held[kFreed]->UnLock();
    // Calls until the look that meets the failed connect has been made.
    const Clock::time_point freed = Clock::now();
    while (kx_ipcfhal_sim_calls("init") == 0 && MsSince(freed) < 5000) {
        test::FakeOp op;
        EXPECT_EQ(CallCore0(op), -700001);
        usleep(1000);
    }
    ASSERT_EQ(kx_ipcfhal_sim_calls("init"), 1) << "no look took the freed channel";
    qvx::FileLock other(ChannelLockPath(0, kFreed));
    const bool free_after_the_failure = other.TryLock();
    other.UnLock();
    std::unique_ptr<test::FakeOp> op;
    const int rc = CallUntilServed(op, freed);
    const int channel = ChannelOfCore0();
    std::fprintf(stderr, "OUTCOME after one failed connect of the freed channel: it was %s to others, then the "
                 "seventh %s on channel %d after %lld ms\n",
                 free_after_the_failure ? "free" : "held", rc == 0 ? "served" : "never served", channel,
                 static_cast<long long>(MsSince(freed)));
    EXPECT_TRUE(free_after_the_failure) << "the failed connect kept the channel's lock";
    EXPECT_EQ(rc, 0);
    if (rc == 0) {
        EXPECT_TRUE(op->WaitCallbacks(1, 20000));
    }
    EXPECT_EQ(channel, kFreed);
    for (auto& lock : held) lock->UnLock();
    test::RemoveFixedNames();
}

// The engine's first connect of the channel it took fails once: the
// channel is let go of at once (it was kept unconnected, lost to this
// process and to every other), and a later look takes it and is served.
TEST(DspChannels, AFirstConnectThatFailsLetsTheChannelGoAndALaterLookIsServed) {
    test::RemoveFixedNames();
    test::ResetPlatform();
    BecomeAClientOfCore0();
    kx_ipcfhal_sim_fail_init(1, -19);
    test::FakeOp refused;
    ASSERT_EQ(CallCore0(refused), -700001);
    ASSERT_EQ(kx_ipcfhal_sim_calls("init"), 1);
    EXPECT_EQ(ChannelOfCore0(), -1);
    qvx::FileLock other(ChannelLockPath(0, 0));
    EXPECT_TRUE(other.TryLock()) << "the failed connect kept the channel's lock";
    other.UnLock();
    const Clock::time_point failed = Clock::now();
    std::unique_ptr<test::FakeOp> op;
    const int rc = CallUntilServed(op, failed);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(op->WaitCallbacks(1, 20000));
    EXPECT_EQ(ChannelOfCore0(), 0);
    test::RemoveFixedNames();
}

}  // namespace
}  // namespace vantor::dsp
