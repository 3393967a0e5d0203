// The IPC channel client: channel choice by lock file across processes, the
// channel record, connecting, and the send and receive results.
#include "direct_client_ipcf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "dsp_child.h"
#include "dsp_test_util.h"
#include "holder_helper.h"
#include "qvx/relay/file_lock.h"

namespace vantor::dsp {
namespace {

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::RemoveFixedNames();
        test::ResetPlatform();
    }
    void TearDown() override {
        test::ResetPlatform();
        test::RemoveFixedNames();
    }

    // A child process that holds the first `count` channel locks of core 0
    // until killed.
    pid_t HoldChannels(int count) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t pid = kx_test::ForkChild([&] {
            std::vector<std::unique_ptr<qvx::FileLock>> locks;
            for (int i = 0; i < count; ++i) {
                locks.push_back(std::make_unique<qvx::FileLock>(ChannelLockPath(0, i)));
                if (!locks.back()->TryLock()) _exit(1);
            }
            const char done = 1;
            (void)!write(ready[1], &done, 1);
            pause();
            return 0;
        });
        close(ready[1]);
        char done = 0;
        EXPECT_TRUE(kx_test::ReadFromChild(ready[0], &done, 1, pid, "the channels' holder"));
        close(ready[0]);
        return pid;
    }
    static void Kill(pid_t pid) { kx_test::KillChild(pid); }
};

TEST_F(ChannelTest, RecordLayoutOfEveryChannel) {
    const char* prefix = std::getenv("QVX_TEST_NAME_PREFIX");
    ASSERT_NE(prefix, nullptr) << "every test program names things with a prefix of its own";
    const int32_t instances[2][2] = {{22, 23}, {42, 43}};
    for (int core = 0; core < 2; ++core) {
        for (int index = 0; index < kChannelsPerCore; ++index) {
            const kx_ipcfhal_chan_t record = ChannelRecord(core, index);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
            int32_t instance;
            int32_t channel;
            uint32_t buf_size;
            uint32_t max_len;
            std::memcpy(&instance, bytes + 0, 4);
            std::memcpy(&channel, bytes + 4, 4);
            std::memcpy(&buf_size, bytes + 72, 4);
            std::memcpy(&max_len, bytes + 348, 4);
            EXPECT_EQ(instance, instances[core][index % 2]);
            EXPECT_EQ(channel, index / 2);
            const std::string name = "vdsp" + std::to_string(core) + "_ins" +
                                     std::to_string(index % 2) + "ch" + std::to_string(index / 2);
            EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 8), name.c_str());
            EXPECT_EQ(buf_size, 64000u);
            EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 85), "/dev/ipcdrv");
            EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 213), "ipcdrv");
            EXPECT_EQ(max_len, 1024u);
            for (int i = 76; i < 85; ++i) EXPECT_EQ(bytes[i], 0) << i;
            for (int i = 341; i < 348; ++i) EXPECT_EQ(bytes[i], 0) << i;
            // With this test program's prefix, which keeps it from a running
            // client's and another run's.
            const std::string lock = "/var/run/" + std::string(prefix) + "dsp_ipcf_file_lock_" +
                                     std::to_string(core) + "_" + std::to_string(index) + ".lock";
            EXPECT_EQ(ChannelLockPath(core, index), lock);
        }
    }
}

TEST_F(ChannelTest, FirstProcessTakesIndex0AndASecondProcessIndex1) {
    DirectClientIPCF first(0);
    ASSERT_EQ(first.channel_index(), 0);
    ASSERT_EQ(first.Connect(), 0);
    EXPECT_EQ(first.record().instance_id, 22);
    EXPECT_EQ(first.record().channel_id, 0);
    EXPECT_STREQ(first.record().name, "vdsp0_ins0ch0");
    const int child_index = test::RunInChild([] {
        DirectClientIPCF second(0);
        return second.channel_index();
    });
    EXPECT_EQ(child_index, 1);
    DirectClientIPCF same_process(0);  // a second client here gets another channel too
    EXPECT_EQ(same_process.channel_index(), 1);
}

TEST_F(ChannelTest, AllSixHeldLeavesTheClientWithoutChannel) {
    const pid_t holder = HoldChannels(kChannelsPerCore);
    DirectClientIPCF waiting(0);
    EXPECT_EQ(waiting.channel_index(), -1);
    EXPECT_EQ(waiting.Connect(), -100003);
    EXPECT_EQ(waiting.Connect(), -100003);
    EXPECT_EQ(waiting.LookForChannel(), -100003);
    EXPECT_EQ(kx_ipcfhal_sim_calls("init"), 0);
    Kill(holder);
    {
        // The holder's locks died with it: the lowest channel is free again.
        DirectClientIPCF client(0);
        EXPECT_EQ(client.channel_index(), 0);
    }
    // A client that found none takes it at a later look, and connects it:
    // it was once without channel for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiting.LookForChannel() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waiting.connected());
    EXPECT_EQ(waiting.channel_index(), 0);
    EXPECT_STREQ(waiting.record().name, "vdsp0_ins0ch0");
    EXPECT_EQ(kx_ipcfhal_sim_calls("init"), 1);
}

TEST_F(ChannelTest, ConnectFailures) {
    {
        DirectClientIPCF client(0);
        kx_ipcfhal_sim_fail_init(1, -5);
        EXPECT_EQ(client.Connect(), -5);
        EXPECT_FALSE(client.connected());
        // A look is for a client without channel: this one holds its own.
        EXPECT_EQ(client.LookForChannel(), -100003);
        kx_ipcfhal_sim_fail_config(1, -7);
        EXPECT_EQ(client.Connect(), -200003);
        EXPECT_EQ(kx_ipcfhal_sim_calls("deinit"), 1);
        EXPECT_EQ(kx_ipcfhal_sim_open_channels(), 0);
        EXPECT_EQ(client.Connect(), 0);  // the held channel can be connected again
        EXPECT_TRUE(client.connected());
        EXPECT_EQ(client.Connect(), 0);
        EXPECT_EQ(kx_ipcfhal_sim_calls("init"), 3);
        EXPECT_EQ(client.DisConnect(), 0);
    }
    DirectClientIPCF never(1);
    EXPECT_EQ(never.DisConnect(), 0);
    EXPECT_EQ(kx_ipcfhal_sim_calls("deinit"), 2);
}

// A holder of a channel forks a helper without exec (a pre-forking server
// does), then ends. The helper, whose DSP calls are refused, keeps no copy
// of the channel's lock: the channel is free once its holder has gone,
// while the helper lives on.
TEST_F(ChannelTest, AHoldersForkedChildKeepsNoChannelOnceTheHolderEnded) {
    kx_test::HolderWithHelper holder([] {
        // Kept to the holder's end, as the engine keeps its clients: the
        // lock goes with the holder's descriptors.
        const auto* client = new DirectClientIPCF(0);
        return client->channel_index();
    });
    ASSERT_TRUE(holder.Ready());
    EXPECT_EQ(holder.taken(), 0);
    qvx::FileLock lock(ChannelLockPath(0, 0));
    const bool free_once_the_holder_ended = lock.TryLock();
    lock.UnLock();
    EXPECT_EQ(holder.EndHelper(), 0);
    EXPECT_TRUE(free_once_the_holder_ended) << "the holder's forked child kept its channel";
}

TEST_F(ChannelTest, SendAndReceiveResults) {
    DirectClientIPCF client(0);
    uint8_t request[80] = {};
    uint8_t reply[64];
    EXPECT_EQ(client.Send(request, 80), -200003);  // not connected
    EXPECT_EQ(client.Recv(reply, 64, 10), -200003);
    ASSERT_EQ(client.Connect(), 0);

    struct Case {
        int failures;
        int32_t result;
        int expected;
        int sends;
    };
    const Case cases[] = {
        {0, 0, 0, 1},           // accepted at once
        {1, -5, 0, 2},          // accepted on the second attempt
        {3, -113, -113, 3},     // three failures: the last library code
        {3, 40, 40, 3},         // short counts
        {3, 0, -200003, 3},     // nothing sent at all never reads as success
    };
    for (const Case& c : cases) {
        kx_ipcfhal_sim_reset();
        ASSERT_EQ(client.DisConnect(), 0);
        ASSERT_EQ(client.Connect(), 0);
        kx_ipcfhal_sim_fail_send(c.failures, c.result);
        EXPECT_EQ(client.Send(request, 80), c.expected) << c.failures << " " << c.result;
        EXPECT_EQ(kx_ipcfhal_sim_calls("send"), c.sends);
    }
    kx_ipcfhal_sim_reset();
    ASSERT_EQ(client.DisConnect(), 0);
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(client.Recv(reply, 64, 20), -11);  // nothing to receive
    kx_ipcfhal_sim_fail_recv(1, -71);
    EXPECT_EQ(client.Recv(reply, 64, 20), -71);
    ASSERT_EQ(client.Send(request, 80), 0);
    EXPECT_EQ(client.Recv(reply, 64, 100), 0);
}

// Calling threads look at the connection while another thread tears it
// down: the state they read is the one teardown leaves.
TEST_F(ChannelTest, ConnectedIsReadWhileAnotherThreadDisconnects) {
    DirectClientIPCF client(0);
    ASSERT_EQ(client.Connect(), 0);
    std::atomic<bool> seen_connected{false};
    std::atomic<bool> seen_down{false};
    std::thread reader([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (client.connected()) {
                seen_connected = true;
            } else if (seen_connected) {
                seen_down = true;
                return;
            }
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen_connected && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(client.DisConnect(), 0);
    reader.join();
    EXPECT_TRUE(seen_down);
    EXPECT_FALSE(client.connected());
}

TEST_F(ChannelTest, DestructionRemovesTheLockFile) {
    {
        DirectClientIPCF client(1);
        ASSERT_EQ(client.channel_index(), 0);
        struct stat st {};
        EXPECT_EQ(stat(ChannelLockPath(1, 0).c_str(), &st), 0);
    }
    struct stat st {};
    EXPECT_NE(stat(ChannelLockPath(1, 0).c_str(), &st), 0);
}

TEST_F(ChannelTest, CoreOutsideTheTableHasNoChannel) {
    DirectClientIPCF client(2);
    EXPECT_EQ(client.channel_index(), -1);
    EXPECT_EQ(client.Connect(), -100003);
}

}  // namespace
}  // namespace vantor::dsp
