// The two messages of the remote-call protocol: the 80-byte request to a DSP
// core and its 64-byte reply, both little-endian, and the 8-byte firmware
// configuration record of the log-level command.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace vantor::dsp {

static_assert(std::endian::native == std::endian::little,
              "the messages are copied as they lie in memory");

inline constexpr int kRequestSize = 80;
inline constexpr int kReplySize = 64;
inline constexpr int kConfigSpecSize = 8;

inline constexpr uint16_t kCommandExit = 0;
inline constexpr uint16_t kCommandSetLogLevel = 1;

struct DspRpcRequest {
    uint64_t task_id = 0;
    uint64_t op_handle = 0;
    uint16_t command = 0;
    uint8_t priority = 0;
    uint8_t core = 0;
    uint32_t spec_size = 0;
    uint64_t spec_addr = 0;
    uint64_t extra_addr = 0;
    uint32_t extra_size = 0;
    uint32_t pid = 0;
    int64_t custom_id = 0;

    // The wire form; reserved words are 0.
    std::array<uint8_t, kRequestSize> Encode() const;
};

struct DspRpcReply {
    uint64_t op_handle = 0;
    int32_t code = 0;
    uint32_t pid = 0;
    uint16_t command = 0;

    static DspRpcReply Decode(const uint8_t* bytes);
};

// Firmware log level and whether the firmware writes its log to the
// application core.
std::array<uint8_t, kConfigSpecSize> EncodeConfigSpec(int32_t level, bool write_to_arm);

}  // namespace vantor::dsp
