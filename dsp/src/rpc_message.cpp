/*
 * Copies each message field to or from a fixed byte offset, so the wire form does not follow the
 * structs' member order or padding.
 */
#include "rpc_message.h"

#include <cstring>

namespace vantor::dsp {

namespace {

// T sets the width written: changing a field's type changes its bytes on the wire.
template <typename T>
void Put(uint8_t* bytes, int offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof(T));
}

template <typename T>
T Get(const uint8_t* bytes, int offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

}  // namespace

std::array<uint8_t, kRequestSize> DspRpcRequest::Encode() const {
    // Zeroed because no Put covers bytes 8-15, 24-31 and 64-71.
    std::array<uint8_t, kRequestSize> bytes{};
    uint8_t* p = bytes.data();
    Put(p, 0, task_id);
    Put(p, 16, op_handle);
    Put(p, 32, command);
    Put(p, 34, priority);
    Put(p, 35, core);
    Put(p, 36, spec_size);
    Put(p, 40, spec_addr);
    Put(p, 48, extra_addr);
    Put(p, 56, extra_size);
    Put(p, 60, pid);
    Put(p, 72, custom_id);
    return bytes;
}

// Needs at least 46 readable bytes: command, the last field, takes bytes 44 and 45.
DspRpcReply DspRpcReply::Decode(const uint8_t* bytes) {
    DspRpcReply reply;
    reply.op_handle = Get<uint64_t>(bytes, 16);
    reply.code = Get<int32_t>(bytes, 32);
    reply.pid = Get<uint32_t>(bytes, 36);
    reply.command = Get<uint16_t>(bytes, 44);
    return reply;
}

std::array<uint8_t, kConfigSpecSize> EncodeConfigSpec(int32_t level, bool write_to_arm) {
    std::array<uint8_t, kConfigSpecSize> bytes{};
    Put(bytes.data(), 0, level);
    bytes[4] = write_to_arm ? 1 : 0;
    return bytes;
}

}  // namespace vantor::dsp
