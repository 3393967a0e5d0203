// The request and reply layouts, byte for byte.
#include "rpc_message.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantor::dsp {
namespace {

// Pins the byte layout of the remote-call messages from both directions: a request and a config
// record are encoded and read back at fixed offsets, and a reply is decoded from a hand-filled
// buffer. Reads copy the bytes out, so an offset need not be aligned for its type, and values are
// compared in the host's byte order.
template <typename T>
T At(const uint8_t* bytes, int offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

TEST(DspRpcRequest, EveryFieldLandsAtItsOffsetAndReservedWordsAreZero) {
    DspRpcRequest request;
    request.task_id = 0x0102030405060708ull;
    request.op_handle = 0x1112131415161718ull;
    request.command = 0x2122;
    request.priority = 0x31;
    request.core = 1;
    request.spec_size = 0x41424344;
    request.spec_addr = 0x5152535455565758ull;
    request.extra_addr = 0x6162636465666768ull;
    request.extra_size = 0x71727374;
    request.pid = 0x81828384;
    // A negative value also checks the sign across all eight bytes at 72: a zero-extended 32-bit
    // -2 would read back as 4294967294.
    request.custom_id = -2;
    const auto bytes = request.Encode();
    ASSERT_EQ(bytes.size(), 80u);
    const uint8_t* p = bytes.data();
    EXPECT_EQ(At<uint64_t>(p, 0), 0x0102030405060708ull);
    EXPECT_EQ(At<uint64_t>(p, 8), 0u);
    EXPECT_EQ(At<uint64_t>(p, 16), 0x1112131415161718ull);
    EXPECT_EQ(At<uint64_t>(p, 24), 0u);
    EXPECT_EQ(At<uint16_t>(p, 32), 0x2122);
    EXPECT_EQ(p[34], 0x31);
    EXPECT_EQ(p[35], 1);
    EXPECT_EQ(At<uint32_t>(p, 36), 0x41424344u);
    EXPECT_EQ(At<uint64_t>(p, 40), 0x5152535455565758ull);
    EXPECT_EQ(At<uint64_t>(p, 48), 0x6162636465666768ull);
    EXPECT_EQ(At<uint32_t>(p, 56), 0x71727374u);
    EXPECT_EQ(At<uint32_t>(p, 60), 0x81828384u);
    EXPECT_EQ(At<uint64_t>(p, 64), 0u);
    EXPECT_EQ(At<int64_t>(p, 72), -2);
}

TEST(DspRpcReply, ReadsHandleCodePidAndCommandOnly) {
    uint8_t bytes[64];
    // The non-zero fill makes a field decoded from a wrong offset pick up 0xEE bytes and miss its
    // expected value; bytes 40 to 43, for example, keep the fill between pid and command.
    std::memset(bytes, 0xEE, sizeof(bytes));
    const uint64_t handle = 0xA1A2A3A4A5A6A7A8ull;
    const int32_t code = -7000005;
    const uint32_t pid = 4242;
    const uint16_t command = 2050;
    std::memcpy(bytes + 16, &handle, 8);
    std::memcpy(bytes + 32, &code, 4);
    std::memcpy(bytes + 36, &pid, 4);
    std::memcpy(bytes + 44, &command, 2);
    const DspRpcReply reply = DspRpcReply::Decode(bytes);
    EXPECT_EQ(reply.op_handle, handle);
    EXPECT_EQ(reply.code, code);
    EXPECT_EQ(reply.pid, pid);
    EXPECT_EQ(reply.command, command);
}

TEST(DspConfigSpec, LevelThenWriteToArmFlagThenZeros) {
    const auto on = EncodeConfigSpec(2, true);
    EXPECT_EQ(At<int32_t>(on.data(), 0), 2);
    EXPECT_EQ(on[4], 1);
    // The OR is 0 only when all three bytes after the flag are 0.
    EXPECT_EQ(on[5] | on[6] | on[7], 0);
    EXPECT_EQ(EncodeConfigSpec(4, false)[4], 0);
}

}  // namespace
}  // namespace vantor::dsp
