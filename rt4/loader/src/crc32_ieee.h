// The CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial value 0xFFFFFFFF,
// final complement) that the model's build-id record carries.
#pragma once

#include <cstdint>
#include <span>

namespace kxrt4_loader {

inline uint32_t Crc32Ieee(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace kxrt4_loader
