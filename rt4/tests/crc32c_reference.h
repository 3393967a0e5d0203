// CRC-32C written plainly for the tests to hold the library's paths
// against: nothing shared with the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxrt4::testing {

// Bit by bit, the reflected Castagnoli polynomial, continuing from `crc`.
inline uint32_t Crc32cReference(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Byte-table form of the same, for the long inputs.
inline uint32_t Crc32cReferenceByTable(const uint8_t* p, size_t n, uint32_t crc = 0) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    return ~crc;
}

}  // namespace kxrt4::testing
