// The IPC stand-in and its simulated firmware answer as the DSP client
// expects: one 64-byte reply per 80-byte request, shaped by test controls.
#include "kx_ipcfhal.h"
#include "kx_ipcfhal_sim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Drives the channel calls against the simulated firmware and checks the replies byte by byte at
// fixed offsets. The fixture opens one channel, and a typical test then sets a control for a
// command, sends an 80-byte request and reads the 64-byte reply, or the error that takes its
// place. The simulator's state is shared by the whole process, so it is reset before and after
// every fixture test. A channel goes through init and then config before it carries traffic, and
// again after a reset or a deinit.
class IpcfhalStub : public ::testing::Test {
protected:
    // The reset comes first because it closes channels and clears counters left by an earlier
    // test; otherwise init could be refused as busy and the call counts would not start at zero. A
    // failed assertion here makes gtest skip the test body.
    void SetUp() override {
        kx_ipcfhal_sim_reset();
        std::memset(&chan_, 0, sizeof(chan_));
        chan_.instance_id = 22;
        chan_.channel_id = 0;
        chan_.msg_max_len = 1024;
        ASSERT_EQ(kx_ipcfhal_init(&chan_), 0);
        ASSERT_EQ(kx_ipcfhal_config(&chan_), 0);
    }
    void TearDown() override { kx_ipcfhal_sim_reset(); }

    // Needs room for 80 bytes at out. The handle goes to bytes 16 to 23, the command to 32 and 33,
    // the pid to 60 to 63, and the rest is zero. A reply keeps the handle at 16 but has the pid at
    // 36 and the command at 44, so request offsets can't be reused to read one.
    static void Request(uint8_t* out, uint64_t handle, uint16_t command, uint32_t pid) {
        std::memset(out, 0, 80);
        std::memcpy(out + 16, &handle, 8);
        std::memcpy(out + 32, &command, 2);
        std::memcpy(out + 60, &pid, 4);
    }

    kx_ipcfhal_chan_t chan_{};
};

// Copies the bytes instead of casting the pointer, so an offset need not be aligned for T. The
// caller keeps offset + sizeof(T) within the buffer.
template <typename T>
T Field(const uint8_t* p, int offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

// Pins the binary layout: inserting, resizing or padding a field moves a later offset. For
// example, dev_path at 85 and drv_name at 213 leave exactly 128 bytes between their starts.
TEST(IpcfhalRecord, ChannelRecordIs352BytesWithFixedOffsets) {
    EXPECT_EQ(sizeof(kx_ipcfhal_chan_t), 352u);
    EXPECT_EQ(offsetof(kx_ipcfhal_chan_t, name), 8u);
    EXPECT_EQ(offsetof(kx_ipcfhal_chan_t, msg_buf_size), 72u);
    EXPECT_EQ(offsetof(kx_ipcfhal_chan_t, dev_path), 85u);
    EXPECT_EQ(offsetof(kx_ipcfhal_chan_t, drv_name), 213u);
    EXPECT_EQ(offsetof(kx_ipcfhal_chan_t, msg_max_len), 348u);
}

TEST_F(IpcfhalStub, FirmwareAnswersAnOpWithItsHandleCommandAndPid) {
    uint8_t req[80];
    Request(req, 0x1122334455667788ull, 2050, 4321);
    // Success is the number of bytes sent, not zero.
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    uint8_t reply[64];
    ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 100, &chan_), 64);
    EXPECT_EQ(Field<uint64_t>(reply, 16), 0x1122334455667788ull);
    EXPECT_EQ(Field<int32_t>(reply, 32), 0);
    EXPECT_EQ(Field<uint32_t>(reply, 36), 4321u);
    EXPECT_EQ(Field<uint16_t>(reply, 44), 2050);
    kx_ipcfhal_sim_request_t seen{};
    // Index 0 is the first request since the reset in SetUp; the log must hold an exact copy of
    // what was sent.
    ASSERT_EQ(kx_ipcfhal_sim_get_request(0, &seen), 0);
    EXPECT_EQ(seen.core, 0);
    EXPECT_EQ(std::memcmp(seen.bytes, req, 80), 0);
}

TEST_F(IpcfhalStub, FirmwareCommandsAreAnsweredWithTheOpenersPid) {
    uint8_t req[80];
    Request(req, 0, 0, 0);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    uint8_t reply[64];
    ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 100, &chan_), 64);
    // The request carried pid 0, so an echo as in the previous test would give 0 here; the reply
    // must name this process, which opened the channel.
    EXPECT_EQ(Field<uint32_t>(reply, 36), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(Field<uint16_t>(reply, 44), 0);
}

TEST_F(IpcfhalStub, BehaviourTable) {
    struct Case {
        kx_ipcfhal_sim_behavior_t behavior;
        int32_t expect_recv;
        int32_t expect_code;
        uint32_t expect_pid;
    };
    // The first row sets the result code, the second loses the reply although the send succeeds,
    // and the third makes a request with pid 77 come back with pid 78.
    const Case cases[] = {
        {{-7000005, 0, 0, 0}, 64, -7000005, 77},
        {{0, 0, 1, 0}, KX_IPCFHAL_ERR_AGAIN, 0, 0},
        {{0, 0, 0, 1}, 64, 0, 78},
    };
    for (const auto& c : cases) {
        // Each row replaces the behaviour of command 2048, so settings don't add up from row to
        // row.
        kx_ipcfhal_sim_set_behavior(2048, &c.behavior);
        uint8_t req[80];
        Request(req, 5, 2048, 77);
        ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
        uint8_t reply[64];
        ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 20, &chan_), c.expect_recv);
        // Without a reply the buffer was never filled, so there are no fields to compare.
        if (c.expect_recv == 64) {
            EXPECT_EQ(Field<int32_t>(reply, 32), c.expect_code);
            EXPECT_EQ(Field<uint32_t>(reply, 36), c.expect_pid);
        }
    }
}

// The bytes of a reply that the reply format leaves unread carry what the
// fill mode says and nothing of the request but its handle (offset 24, the
// request's reserved word, among them); the read fields are the same in
// every mode.
TEST_F(IpcfhalStub, UnreadReplyBytesAreWhatTheFillModeSays) {
    struct Case {
        const char* name;
        int32_t mode;
        uint8_t pattern;
    };
    // The zero row and the unknown mode 7 still pass the pattern 0x5A, which shows that it is
    // ignored outside pattern mode; mode 7 must act like zero.
    const Case cases[] = {
        {"zero", KX_IPCFHAL_SIM_UNREAD_ZERO, 0x5A},
        {"pattern", KX_IPCFHAL_SIM_UNREAD_PATTERN, 0xA5},
        {"other pattern", KX_IPCFHAL_SIM_UNREAD_PATTERN, 0x3C},
        {"request", KX_IPCFHAL_SIM_UNREAD_REQUEST, 0},
        {"unknown mode", 7, 0x5A},
    };
    uint8_t req[80];
    // Gives every request byte a distinct nonzero value, 0x80 to 0xCF, so that a byte copied into
    // a reply shows up. Offset 24, for example, holds 0x98, which only request mode may return.
    for (int i = 0; i < 80; ++i) req[i] = static_cast<uint8_t>(0x80 + i);
    const uint64_t handle = 0x0000123456789ABCull;
    const uint16_t command = 2050;
    const uint32_t pid = 4321;
    std::memcpy(req + 16, &handle, 8);
    std::memcpy(req + 32, &command, 2);
    std::memcpy(req + 60, &pid, 4);
    for (const Case& c : cases) {
        kx_ipcfhal_sim_set_unread_fill(c.mode, c.pattern);
        ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80) << c.name;
        uint8_t reply[64];
        ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 100, &chan_), 64) << c.name;
        EXPECT_EQ(Field<uint64_t>(reply, 16), handle) << c.name;
        EXPECT_EQ(Field<int32_t>(reply, 32), 0) << c.name;
        EXPECT_EQ(Field<uint32_t>(reply, 36), pid) << c.name;
        EXPECT_EQ(Field<uint16_t>(reply, 44), command) << c.name;
        for (int offset = 0; offset < 64; ++offset) {
            // The read fields are the handle (16 to 23), the result code and pid (32 to 39) and
            // the command (44 and 45); the remaining 46 bytes must follow the fill mode.
            const bool read = (offset >= 16 && offset < 24) || (offset >= 32 && offset < 40) ||
                              offset == 44 || offset == 45;
            if (read) continue;
            const uint8_t expected = c.mode == KX_IPCFHAL_SIM_UNREAD_PATTERN ? c.pattern
                                     : c.mode == KX_IPCFHAL_SIM_UNREAD_REQUEST ? req[offset]
                                                                               : 0;
            EXPECT_EQ(reply[offset], expected) << c.name << ", offset " << offset;
        }
    }
}

// A reset takes the mode from the environment again, so that a whole test
// program runs in the mode its run names.
TEST_F(IpcfhalStub, ResetTakesTheUnreadFillOfTheEnvironment) {
    const char* saved = std::getenv("KX_IPCFHAL_SIM_UNREAD");
    // Copied because the setenv and unsetenv calls below may invalidate the text that getenv
    // returned; afterwards saved only tells whether the variable was set.
    const std::string before = saved != nullptr ? saved : "";
    struct Case {
        const char* value;  // null: unset
        uint8_t byte_24;    // offset 24 of the reply to a request that has 0x77 there
    };
    const Case cases[] = {
        {nullptr, 0}, {"zero", 0}, {"pattern", 0xA5}, {"request", 0x77}, {"bogus", 0},
    };
    uint8_t req[80];
    Request(req, 9, 2048, 1);
    std::memset(req + 24, 0x77, 8);
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("KX_IPCFHAL_SIM_UNREAD");
        } else {
            setenv("KX_IPCFHAL_SIM_UNREAD", c.value, 1);
        }
        // The variable must be set before this call, which is what reads it. The reset also closes
        // the channel, hence the new init and config.
        kx_ipcfhal_sim_reset();
        ASSERT_EQ(kx_ipcfhal_init(&chan_), 0);
        ASSERT_EQ(kx_ipcfhal_config(&chan_), 0);
        ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
        uint8_t reply[64];
        ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 100, &chan_), 64);
        EXPECT_EQ(reply[24], c.byte_24) << (c.value != nullptr ? c.value : "unset");
    }
    // Restored before TearDown, whose reset then picks up the original mode again for the tests
    // that follow.
    if (saved != nullptr) {
        setenv("KX_IPCFHAL_SIM_UNREAD", before.c_str(), 1);
    } else {
        unsetenv("KX_IPCFHAL_SIM_UNREAD");
    }
}

TEST_F(IpcfhalStub, DelayedReplyIsNotReceivableBeforeItsTime) {
    kx_ipcfhal_sim_behavior_t slow{0, 300, 0, 0};
    kx_ipcfhal_sim_set_behavior(2048, &slow);
    uint8_t req[80];
    Request(req, 9, 2048, 1);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    uint8_t reply[64];
    // A wait of 0 returns at once, while the reply is still held back by its delay of 300. The
    // limit of 5000 below leaves ample room for a slow machine.
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), KX_IPCFHAL_ERR_AGAIN);
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 5000, &chan_), 64);
}

// Held replies come out only when released, oldest first; other commands
// are answered meanwhile, and an offline core drops what it held.
TEST_F(IpcfhalStub, HeldRepliesWaitForTheirReleaseInSendingOrder) {
    kx_ipcfhal_sim_hold_replies(2048, 1);
    uint8_t req[80];
    uint8_t reply[64];
    for (uint64_t handle : {1u, 2u}) {
        Request(req, handle, 2048, 1);
        ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    }
    // Command 2049 isn't held, so handle 3 overtakes handles 1 and 2, which were sent earlier.
    Request(req, 3, 2049, 1);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), 64);
    EXPECT_EQ(Field<uint64_t>(reply, 16), 3u);
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), KX_IPCFHAL_ERR_AGAIN);
    EXPECT_EQ(kx_ipcfhal_sim_held_replies(), 2);

    EXPECT_EQ(kx_ipcfhal_sim_release_held(1), 1);
    ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), 64);
    EXPECT_EQ(Field<uint64_t>(reply, 16), 1u);
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), KX_IPCFHAL_ERR_AGAIN);
    // The result is the number really released: 5 are asked for, but only handle 2 is left, so it
    // is 1.
    EXPECT_EQ(kx_ipcfhal_sim_release_held(5), 1);
    ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), 64);
    EXPECT_EQ(Field<uint64_t>(reply, 16), 2u);

    kx_ipcfhal_sim_hold_replies(2048, 0);
    Request(req, 4, 2048, 1);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), 64);
    EXPECT_EQ(Field<uint64_t>(reply, 16), 4u);

    kx_ipcfhal_sim_hold_replies(2048, 1);
    // Sends the handle 4 request again so that one reply is held when the core goes offline.
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    kx_ipcfhal_sim_set_core_online(0, 0);
    EXPECT_EQ(kx_ipcfhal_sim_held_replies(), 0);
    EXPECT_EQ(kx_ipcfhal_sim_release_held(1), 0);
}

// A held reply goes with its channel: the same channel opened again does
// not receive it.
TEST_F(IpcfhalStub, HeldRepliesOfAReleasedChannelAreDropped) {
    kx_ipcfhal_sim_hold_replies(2048, 1);
    uint8_t req[80];
    Request(req, 1, 2048, 1);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    // The channel has to be closed first, since init refuses one that is still open.
    ASSERT_EQ(kx_ipcfhal_deinit(&chan_), 0);
    ASSERT_EQ(kx_ipcfhal_init(&chan_), 0);
    ASSERT_EQ(kx_ipcfhal_config(&chan_), 0);
    EXPECT_EQ(kx_ipcfhal_sim_held_replies(), 0);
    EXPECT_EQ(kx_ipcfhal_sim_release_held(1), 0);
    uint8_t reply[64];
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), KX_IPCFHAL_ERR_AGAIN);
}

TEST_F(IpcfhalStub, OfflineCoreRefusesSendsAndDropsQueuedReplies) {
    kx_ipcfhal_sim_behavior_t slow{0, 200, 0, 0};
    kx_ipcfhal_sim_set_behavior(2048, &slow);
    uint8_t req[80];
    Request(req, 9, 2048, 1);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    kx_ipcfhal_sim_set_core_online(0, 0);
    EXPECT_EQ(kx_ipcfhal_send(req, 80, &chan_), KX_IPCFHAL_ERR_PEER_OFFLINE);
    uint8_t reply[64];
    // Waiting 300 outlasts the delay of 200, so getting nothing means the reply was dropped and
    // not merely late.
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 300, &chan_), KX_IPCFHAL_ERR_AGAIN);
    kx_ipcfhal_sim_set_core_online(0, 1);
    // The channel stays usable across the outage, with no new init or config.
    EXPECT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
}

TEST_F(IpcfhalStub, InjectedFailuresAreReturnedThenCleared) {
    uint8_t req[80];
    Request(req, 1, 2048, 1);
    kx_ipcfhal_sim_fail_send(2, 12);
    EXPECT_EQ(kx_ipcfhal_send(req, 80, &chan_), 12);
    EXPECT_EQ(kx_ipcfhal_send(req, 80, &chan_), 12);
    EXPECT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    kx_ipcfhal_sim_fail_recv(1, -5);
    uint8_t reply[64];
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 10, &chan_), -5);
    // The injected failure didn't consume the queued reply, so the next receive still gets it.
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 10, &chan_), 64);
    // Failed sends count too: two refused and one accepted make 3.
    EXPECT_EQ(kx_ipcfhal_sim_calls("send"), 3);
}

TEST_F(IpcfhalStub, SecondInitOfAnOpenChannelIsRefused) {
    // A copy at another address is still refused, so a channel is recognised by its ids and not by
    // the record's address.
    kx_ipcfhal_chan_t same = chan_;
    EXPECT_EQ(kx_ipcfhal_init(&same), KX_IPCFHAL_ERR_BUSY);
    kx_ipcfhal_chan_t unknown = chan_;
    unknown.instance_id = 7;
    EXPECT_EQ(kx_ipcfhal_init(&unknown), KX_IPCFHAL_ERR_INVALID);
}

TEST_F(IpcfhalStub, DeinitWakesABlockedReceiver) {
    int32_t result = 0;
    std::thread receiver([&] {
        uint8_t reply[64];
        // A timeout of -1 sets no limit, so only the deinit can end this wait; if it didn't, the
        // join below would hang. The join also makes result safe to read.
        result = kx_ipcfhal_recv(reply, 64, -1, &chan_);
    });
    // The receiver may not be waiting yet; either way it must end closed or not-ready.
    kx_ipcfhal_chan_t copy = chan_;
    EXPECT_EQ(kx_ipcfhal_deinit(&copy), 0);
    receiver.join();
    EXPECT_TRUE(result == KX_IPCFHAL_ERR_CLOSED || result == KX_IPCFHAL_ERR_NOT_READY);
    EXPECT_EQ(kx_ipcfhal_sim_open_channels(), 0);
}

TEST_F(IpcfhalStub, RequestLogKeepsTheMostRecentAndCountsAll) {
    kx_ipcfhal_sim_behavior_t lost{0, 0, 1, 0};  // no replies pile up on the channel
    kx_ipcfhal_sim_set_behavior(2048, &lost);
    constexpr int32_t kOverflow = 5;
    // Five more than the log holds, so requests 0 to 4 are pushed out and 5 to kSent - 1 remain.
    constexpr int32_t kSent = KX_IPCFHAL_SIM_REQUEST_HISTORY + kOverflow;
    uint8_t req[80];
    for (int32_t i = 0; i < kSent; ++i) {
        Request(req, static_cast<uint64_t>(i), 2048, static_cast<uint32_t>(i));
        ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    }
    EXPECT_EQ(kx_ipcfhal_sim_request_count(), kSent);
    EXPECT_EQ(kx_ipcfhal_sim_wait_requests(kSent, 0), 1);
    EXPECT_EQ(kx_ipcfhal_sim_wait_requests(kSent + 1, 0), 0);
    struct Case {
        int32_t index;
        int32_t expect;
    };
    // An index counts from the first request since the reset and doesn't shift when old entries
    // go. The rows probe both edges: 4 is gone, 5 is the oldest kept, kSent - 1 is the newest and
    // kSent was never sent.
    const Case cases[] = {
        {-1, -1},
        {0, -1},
        {kOverflow - 1, -1},
        {kOverflow, 0},
        {KX_IPCFHAL_SIM_REQUEST_HISTORY, 0},
        {kSent - 1, 0},
        {kSent, -1},
    };
    for (const auto& c : cases) {
        kx_ipcfhal_sim_request_t seen{};
        ASSERT_EQ(kx_ipcfhal_sim_get_request(c.index, &seen), c.expect) << c.index;
        if (c.expect != 0) continue;
        // Handle and pid were both set to the sending number, so rebuilding the request from the
        // index proves that the right entry came back.
        Request(req, static_cast<uint64_t>(c.index), 2048, static_cast<uint32_t>(c.index));
        EXPECT_EQ(seen.length, 80) << c.index;
        EXPECT_EQ(std::memcmp(seen.bytes, req, 80), 0) << c.index;
    }
    kx_ipcfhal_sim_reset();
    EXPECT_EQ(kx_ipcfhal_sim_request_count(), 0);
    kx_ipcfhal_sim_request_t seen{};
    EXPECT_EQ(kx_ipcfhal_sim_get_request(0, &seen), -1);
}

TEST_F(IpcfhalStub, CallsAreCountedPerFunction) {
    uint8_t req[80];
    Request(req, 1, 2048, 1);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &chan_), 80);
    uint8_t reply[64];
    ASSERT_EQ(kx_ipcfhal_recv(reply, 64, 100, &chan_), 64);
    ASSERT_EQ(kx_ipcfhal_deinit(&chan_), 0);
    struct Case {
        const char* function;
        int32_t expect;
    };
    // The single init and config are those of SetUp. An empty or null name counts as 0.
    const Case cases[] = {
        {"init", 1},   {"config", 1},    {"send", 2}, {"recv", 1},
        {"deinit", 1}, {"trans_err", 0}, {"", 0},     {nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx_ipcfhal_sim_calls(c.function), c.expect) << (c.function ? c.function : "null");
    }
}

TEST_F(IpcfhalStub, ReplyIsQueuedOnlyOnTheSendersChannel) {
    kx_ipcfhal_chan_t other{};
    other.instance_id = 42;
    other.msg_max_len = 1024;
    ASSERT_EQ(kx_ipcfhal_init(&other), 0);
    ASSERT_EQ(kx_ipcfhal_config(&other), 0);
    uint8_t req[80];
    Request(req, 3, 2048, 1);
    ASSERT_EQ(kx_ipcfhal_send(req, 80, &other), 80);
    // The pending count is looked up by instance and channel id, and is checked before any receive
    // takes the reply away.
    EXPECT_EQ(kx_ipcfhal_sim_pending_replies(42, 0), 1);
    EXPECT_EQ(kx_ipcfhal_sim_pending_replies(22, 0), 0);
    uint8_t reply[64];
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 0, &chan_), KX_IPCFHAL_ERR_AGAIN);
    EXPECT_EQ(kx_ipcfhal_recv(reply, 64, 100, &other), 64);
    EXPECT_EQ(Field<uint64_t>(reply, 16), 3u);
}

TEST(IpcfhalErrors, EveryCodeHasAText) {
    for (int32_t code : {-11, -22, -19, -16, -113, -90, -32, -1234, 3}) {
        // Starts as null so that a code for which no text is stored fails the assertion before
        // strlen would read through it.
        const char* text = nullptr;
        kx_ipcfhal_trans_err(code, &text);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u);
    }
}

}  // namespace
