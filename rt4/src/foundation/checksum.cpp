#include "checksum.hpp"

#include <array>
#include <cstring>

namespace kxrt4 {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected Castagnoli polynomial

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
        t[0][i] = crc;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

void crc32c_update(uint32_t* state, const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = ~*state;
    while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
        --length;
    }
    while (length >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // Little-endian: the first byte of the group is the lowest.
        word ^= crc;
        crc = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^
              kTables[5][(word >> 16) & 0xFF] ^ kTables[4][(word >> 24) & 0xFF] ^
              kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
              kTables[1][(word >> 48) & 0xFF] ^ kTables[0][(word >> 56) & 0xFF];
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    *state = ~crc;
}

uint32_t crc32c(const void* bytes, size_t length) {
    uint32_t state = 0;
    crc32c_update(&state, bytes, length);
    return state;
}

}  // namespace kxrt4
