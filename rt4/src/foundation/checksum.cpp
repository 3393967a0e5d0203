#include "checksum.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
// The instruction path is compiled for SSE4.2 and taken only where the
// processor has it.
#define KXRT4_CRC_TARGET __attribute__((target("sse4.2")))
#elif defined(__aarch64__) && defined(__ARM_FEATURE_CRC32)
#include <arm_acle.h>
#define KXRT4_CRC_TARGET
#endif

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

// Products of polynomials modulo the CRC polynomial, in the reflected order
// of the register (bit 31 is x^0).
constexpr uint32_t multiply_mod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^bits modulo the polynomial.
constexpr uint32_t x_power(uint64_t bits) {
    uint32_t power = 1u << 31;   // x^0
    uint32_t square = 1u << 30;  // x^1, then x^2, x^4, ...
    for (; bits != 0; bits >>= 1) {
        if (bits & 1) power = multiply_mod(power, square);
        square = multiply_mod(square, square);
    }
    return power;
}

// x^(8 n) modulo the polynomial: advancing a register over n zero bytes.
uint32_t zero_bytes_operator(uint64_t n) { return x_power(8 * n); }

// The register (not complemented) over the bytes, eight at a time by table.
uint32_t table_register(uint32_t crc, const uint8_t* p, size_t length) {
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
    return crc;
}

// ---- the processor's CRC-32C instruction ----
//
// One instruction takes eight bytes but has a latency of several cycles:
// three independent streams over three adjacent blocks keep it busy, and
// their registers are joined by advancing the earlier ones over the later
// blocks (the register is linear in its input, so advancing over a block is
// advancing over as many zero bytes, a fixed linear map kept as tables).

constexpr size_t kStreamBlock = 4096;

// Advancing a register over a fixed number of zero bytes, one table per
// byte of the register.
using ShiftTables = std::array<std::array<uint32_t, 256>, 4>;

ShiftTables make_shift_tables(uint64_t zero_bytes) {
    const uint32_t power = zero_bytes_operator(zero_bytes);
    ShiftTables t{};
    for (int byte = 0; byte < 4; ++byte)
        for (uint32_t v = 0; v < 256; ++v) t[byte][v] = multiply_mod(power, v << (8 * byte));
    return t;
}

uint32_t shift_block(const ShiftTables& t, uint32_t crc) {
    return t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][(crc >> 16) & 0xFF] ^ t[3][crc >> 24];
}

// The register over the bytes with the instruction steps of `Step`: three
// streams while three blocks remain, one stream for the rest. With kCopy each
// word the steps take is also stored at dst: the copy and its CRC are one
// pass.
#ifdef KXRT4_CRC_TARGET
template <class Step, bool kCopy = false>
KXRT4_CRC_TARGET uint32_t instruction_register(uint32_t crc, const uint8_t* p, size_t length,
                                               uint8_t* dst = nullptr) {
    static const ShiftTables shift = make_shift_tables(kStreamBlock);
    while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        if constexpr (kCopy) *dst++ = *p;
        crc = Step::byte(crc, *p++);
        --length;
    }
    while (length >= 3 * kStreamBlock) {
        uint32_t a = crc, b = 0, c = 0;
        for (size_t i = 0; i < kStreamBlock; i += 8) {
            uint64_t wa, wb, wc;
            std::memcpy(&wa, p + i, 8);
            std::memcpy(&wb, p + kStreamBlock + i, 8);
            std::memcpy(&wc, p + 2 * kStreamBlock + i, 8);
            if constexpr (kCopy) {
                std::memcpy(dst + i, &wa, 8);
                std::memcpy(dst + kStreamBlock + i, &wb, 8);
                std::memcpy(dst + 2 * kStreamBlock + i, &wc, 8);
            }
            a = Step::word(a, wa);
            b = Step::word(b, wb);
            c = Step::word(c, wc);
        }
        crc = shift_block(shift, shift_block(shift, a) ^ b) ^ c;
        p += 3 * kStreamBlock;
        length -= 3 * kStreamBlock;
        if constexpr (kCopy) dst += 3 * kStreamBlock;
    }
    while (length >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (kCopy) {
            std::memcpy(dst, &word, 8);
            dst += 8;
        }
        crc = Step::word(crc, word);
        p += 8;
        length -= 8;
    }
    while (length-- > 0) {
        if constexpr (kCopy) *dst++ = *p;
        crc = Step::byte(crc, *p++);
    }
    return crc;
}

#endif

using RegisterFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);
// The register over the bytes copied to the first pointer, taken in the copy.
using CopyFunction = uint32_t (*)(uint32_t, uint8_t*, const uint8_t*, size_t);
// A copy the way one of those copies, without the register.
using PlainCopyFunction = void (*)(uint8_t*, const uint8_t*, size_t);

// The copy of the paths that take the register from the copied bytes: the
// library's memcpy, then the register while the bytes are in the cache.
template <RegisterFunction kRegister>
uint32_t copy_then_register(uint32_t crc, uint8_t* dst, const uint8_t* p, size_t length) {
    std::memcpy(dst, p, length);
    return kRegister(crc, dst, length);
}

void plain_copy(uint8_t* dst, const uint8_t* p, size_t length) { std::memcpy(dst, p, length); }

struct PathFunctions {
    RegisterFunction crc = nullptr;  // null: the path does not run here
    CopyFunction copy = nullptr;
    PlainCopyFunction plain = nullptr;
};

// The table's, which runs everywhere.
constexpr PathFunctions kTableFunctions = {table_register, copy_then_register<table_register>, plain_copy};

#if defined(__x86_64__)

struct Sse42Step {
    KXRT4_CRC_TARGET static uint32_t word(uint32_t crc, uint64_t w) {
        return static_cast<uint32_t>(_mm_crc32_u64(crc, w));
    }
    KXRT4_CRC_TARGET static uint32_t byte(uint32_t crc, uint8_t b) { return _mm_crc32_u8(crc, b); }
};

KXRT4_CRC_TARGET uint32_t sse42_register(uint32_t crc, const uint8_t* p, size_t length) {
    return instruction_register<Sse42Step>(crc, p, length);
}

KXRT4_CRC_TARGET uint32_t sse42_copy(uint32_t crc, uint8_t* dst, const uint8_t* p, size_t length) {
    return instruction_register<Sse42Step, true>(crc, p, length, dst);
}

// The tail of a folding copy, shorter than a fold's 256 bytes.
constexpr CopyFunction sse42_copy_tail = copy_then_register<sse42_register>;

// Where the processor has the carry-less multiply on 512-bit registers, the
// bulk is folded instead (the instruction above takes one word a cycle at
// most): four registers hold 256 bytes as sixteen 128-bit lanes, and each
// step moves every lane 256 bytes on, by two products with constants, and
// adds the data there. A lane is Q0 x^64 + Q1, Q0 its first eight bytes (the
// first byte's lowest bit the highest term); moved on by D bits it is
// Q0 x^(D+64) + Q1 x^D. The product of Q with x^(E-1) mod P (in the top half
// of a 64-bit word), read in the lane's order, is Q x^E. At the end the 256
// bytes of the lanes are congruent to the data, and the instruction takes
// them from a zero register.
constexpr size_t kFoldBytes = 256;

#define KXRT4_FOLD_TARGET __attribute__((target("sse4.2,avx512f,vpclmulqdq")))

struct FoldConstants {
    uint64_t for_q0, for_q1;
};

// Known when the library is built: the fold reads them from memory, with no
// guard of a first use on its way.
constexpr FoldConstants kFoldConstants{uint64_t{x_power(8 * kFoldBytes + 63)} << 32,
                                       uint64_t{x_power(8 * kFoldBytes - 1)} << 32};

// The register after the data folded so far: the lanes' 256 bytes, which
// are congruent to that data, taken by the instruction from a zero register.
KXRT4_CRC_TARGET inline uint32_t folded_register(const uint64_t (&folded)[kFoldBytes / 8]) {
    uint64_t r = 0;
    for (uint64_t w : folded) r = _mm_crc32_u64(r, w);
    return static_cast<uint32_t>(r);
}

KXRT4_FOLD_TARGET inline __m512i fold_lanes(__m512i z, __m512i constants, __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, constants, 0x00),
                                     _mm512_clmulepi64_epi128(z, constants, 0x11), data, 0x96);
}

// 64 bytes of the data, stored at dst as well when copying.
template <bool kCopy>
KXRT4_FOLD_TARGET inline __m512i take512(const uint8_t* p, uint8_t* dst, size_t offset) {
    const __m512i data = _mm512_loadu_si512(p + offset);
    if constexpr (kCopy) _mm512_storeu_si512(dst + offset, data);
    return data;
}

// The bulk of a fold, apart from the test of the length: a short buffer goes
// straight on to the instruction, without this frame's set-up (its 64-byte
// aligned stack and the 512-bit registers' state), which cost a buffer of a
// few hundred bytes a quarter of its time. A copying fold stores each
// register it loads at dst: the copy costs the fold nothing but the stores.
template <bool kCopy>
KXRT4_FOLD_TARGET __attribute__((noinline)) uint32_t fold_bulk(uint32_t crc, const uint8_t* p, size_t length,
                                                              uint8_t* dst) {
    const FoldConstants& k = kFoldConstants;
    const __m512i constants = _mm512_set_epi64(
        static_cast<long long>(k.for_q1), static_cast<long long>(k.for_q0), static_cast<long long>(k.for_q1),
        static_cast<long long>(k.for_q0), static_cast<long long>(k.for_q1), static_cast<long long>(k.for_q0),
        static_cast<long long>(k.for_q1), static_cast<long long>(k.for_q0));
    // The register enters as the first 32 bits of the data.
    const __m512i first = _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc)));
    __m512i z0 = _mm512_xor_si512(take512<kCopy>(p, dst, 0), first);
    __m512i z1 = take512<kCopy>(p, dst, 64);
    __m512i z2 = take512<kCopy>(p, dst, 128);
    __m512i z3 = take512<kCopy>(p, dst, 192);
    const auto advance = [&] {
        p += kFoldBytes;
        length -= kFoldBytes;
        if constexpr (kCopy) dst += kFoldBytes;
    };
    advance();
    while (length >= kFoldBytes) {
        z0 = fold_lanes(z0, constants, take512<kCopy>(p, dst, 0));
        z1 = fold_lanes(z1, constants, take512<kCopy>(p, dst, 64));
        z2 = fold_lanes(z2, constants, take512<kCopy>(p, dst, 128));
        z3 = fold_lanes(z3, constants, take512<kCopy>(p, dst, 192));
        advance();
    }
    alignas(64) uint64_t folded[kFoldBytes / 8];
    _mm512_store_si512(folded, z0);
    _mm512_store_si512(folded + 8, z1);
    _mm512_store_si512(folded + 16, z2);
    _mm512_store_si512(folded + 24, z3);
    if constexpr (kCopy) return sse42_copy_tail(folded_register(folded), dst, p, length);
    return sse42_register(folded_register(folded), p, length);
}

KXRT4_CRC_TARGET uint32_t fold_register(uint32_t crc, const uint8_t* p, size_t length) {
    return length < 2 * kFoldBytes ? sse42_register(crc, p, length) : fold_bulk<false>(crc, p, length, nullptr);
}

KXRT4_CRC_TARGET uint32_t fold_copy(uint32_t crc, uint8_t* dst, const uint8_t* p, size_t length) {
    return length < 2 * kFoldBytes ? sse42_copy_tail(crc, dst, p, length) : fold_bulk<true>(crc, p, length, dst);
}

// The copy the 512-bit fold makes, without the fold.
KXRT4_FOLD_TARGET void copy512(uint8_t* dst, const uint8_t* p, size_t length) {
    for (; length >= kFoldBytes; length -= kFoldBytes, p += kFoldBytes, dst += kFoldBytes)
        for (size_t i = 0; i < kFoldBytes; i += 64) _mm512_storeu_si512(dst + i, _mm512_loadu_si512(p + i));
    std::memcpy(dst, p, length);
}

// The same fold on 256-bit registers, for processors with the carry-less
// multiply there but no AVX-512: eight registers hold the same sixteen lanes,
// so the step, its constants and the end are those above.
#define KXRT4_FOLD256_TARGET __attribute__((target("sse4.2,avx2,pclmul,vpclmulqdq")))

KXRT4_FOLD256_TARGET inline __m256i load256(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

KXRT4_FOLD256_TARGET inline __m256i fold_lanes256(__m256i z, __m256i constants, __m256i data) {
    const __m256i products =
        _mm256_xor_si256(_mm256_clmulepi64_epi128(z, constants, 0x00), _mm256_clmulepi64_epi128(z, constants, 0x11));
    return _mm256_xor_si256(products, data);
}

// 32 bytes of the data, stored at dst as well when copying.
template <bool kCopy>
KXRT4_FOLD256_TARGET inline __m256i take256(const uint8_t* p, uint8_t* dst, size_t offset) {
    const __m256i data = load256(p + offset);
    if constexpr (kCopy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + offset), data);
    return data;
}

KXRT4_FOLD256_TARGET inline __m256i fold256_constants() {
    const FoldConstants& k = kFoldConstants;
    return _mm256_set_epi64x(static_cast<long long>(k.for_q1), static_cast<long long>(k.for_q0),
                             static_cast<long long>(k.for_q1), static_cast<long long>(k.for_q0));
}

// The sixteen lanes in eight registers, each named so that they stay in
// registers.
struct Lanes256 {
    __m256i z0, z1, z2, z3, z4, z5, z6, z7;
};

// The lanes of the 256 bytes at p + at, the register entering as their
// first 32 bits (stored at dst + at as well when copying).
template <bool kCopy>
KXRT4_FOLD256_TARGET inline Lanes256 start_lanes256(uint32_t crc, const uint8_t* p, uint8_t* dst, size_t at) {
    const __m256i first = _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc)));
    return {_mm256_xor_si256(take256<kCopy>(p, dst, at), first), take256<kCopy>(p, dst, at + 32),
            take256<kCopy>(p, dst, at + 64),  take256<kCopy>(p, dst, at + 96),
            take256<kCopy>(p, dst, at + 128), take256<kCopy>(p, dst, at + 160),
            take256<kCopy>(p, dst, at + 192), take256<kCopy>(p, dst, at + 224)};
}

// The lanes moved on over the 256 bytes at p + at.
template <bool kCopy>
KXRT4_FOLD256_TARGET inline void fold_lanes256(Lanes256& l, __m256i constants, const uint8_t* p, uint8_t* dst,
                                              size_t at) {
    l.z0 = fold_lanes256(l.z0, constants, take256<kCopy>(p, dst, at));
    l.z1 = fold_lanes256(l.z1, constants, take256<kCopy>(p, dst, at + 32));
    l.z2 = fold_lanes256(l.z2, constants, take256<kCopy>(p, dst, at + 64));
    l.z3 = fold_lanes256(l.z3, constants, take256<kCopy>(p, dst, at + 96));
    l.z4 = fold_lanes256(l.z4, constants, take256<kCopy>(p, dst, at + 128));
    l.z5 = fold_lanes256(l.z5, constants, take256<kCopy>(p, dst, at + 160));
    l.z6 = fold_lanes256(l.z6, constants, take256<kCopy>(p, dst, at + 192));
    l.z7 = fold_lanes256(l.z7, constants, take256<kCopy>(p, dst, at + 224));
}

KXRT4_FOLD256_TARGET inline uint32_t end_lanes256(const Lanes256& l) {
    alignas(32) uint64_t folded[kFoldBytes / 8];
    const __m256i* lanes[] = {&l.z0, &l.z1, &l.z2, &l.z3, &l.z4, &l.z5, &l.z6, &l.z7};
    for (int i = 0; i < 8; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(folded + 4 * i), *lanes[i]);
    return folded_register(folded);
}

// The 256-bit fold alone is no faster than the instruction's three streams
// (one carry-less product on 256 bits every two cycles), and the two keep
// different units busy: a block of 16,128 bytes is taken by both at once,
// its first 8,448 bytes folded while the streams take three parts of 2,560
// bytes after them, and the registers are joined as above. A copying fold
// stores what both load at dst.
constexpr size_t kHybridSteps = 32;  // fold steps after the first 256 bytes
constexpr size_t kHybridWords = 10;  // words of each stream beside one fold step
constexpr size_t kHybridFoldBytes = kFoldBytes * (kHybridSteps + 1);
constexpr size_t kHybridStreamBytes = 8 * kHybridWords * kHybridSteps;
constexpr size_t kHybridBlock = kHybridFoldBytes + 3 * kHybridStreamBytes;

// A word of a stream at p + at, stored at dst + at as well when copying.
template <bool kCopy>
inline uint64_t take_word(const uint8_t* p, uint8_t* dst, size_t at) {
    uint64_t word;
    std::memcpy(&word, p + at, 8);
    if constexpr (kCopy) std::memcpy(dst + at, &word, 8);
    return word;
}

template <bool kCopy>
KXRT4_FOLD256_TARGET __attribute__((noinline)) uint32_t fold256_bulk(uint32_t crc, const uint8_t* p, size_t length,
                                                                     uint8_t* dst) {
    const __m256i constants = fold256_constants();
    size_t at = 0;  // of p, and of dst when copying
    if (length >= kHybridBlock) {
        static const ShiftTables stream_shift = make_shift_tables(kHybridStreamBytes);
        for (; length - at >= kHybridBlock; at += kHybridBlock) {
            Lanes256 lanes = start_lanes256<kCopy>(crc, p, dst, at);
            size_t s = at + kHybridFoldBytes;
            uint64_t a = 0, b = 0, c = 0;
            for (size_t step = 1; step <= kHybridSteps; ++step) {
                fold_lanes256<kCopy>(lanes, constants, p, dst, at + kFoldBytes * step);
#pragma GCC unroll 16
                for (size_t w = 0; w < kHybridWords; ++w) {
                    a = _mm_crc32_u64(a, take_word<kCopy>(p, dst, s + 8 * w));
                    b = _mm_crc32_u64(b, take_word<kCopy>(p, dst, s + kHybridStreamBytes + 8 * w));
                    c = _mm_crc32_u64(c, take_word<kCopy>(p, dst, s + 2 * kHybridStreamBytes + 8 * w));
                }
                s += 8 * kHybridWords;
            }
            crc = end_lanes256(lanes);
            crc = shift_block(stream_shift, crc) ^ static_cast<uint32_t>(a);
            crc = shift_block(stream_shift, crc) ^ static_cast<uint32_t>(b);
            crc = shift_block(stream_shift, crc) ^ static_cast<uint32_t>(c);
        }
    }
    if (length - at >= 2 * kFoldBytes) {
        Lanes256 lanes = start_lanes256<kCopy>(crc, p, dst, at);
        for (at += kFoldBytes; length - at >= kFoldBytes; at += kFoldBytes)
            fold_lanes256<kCopy>(lanes, constants, p, dst, at);
        crc = end_lanes256(lanes);
    }
    if constexpr (kCopy) return sse42_copy_tail(crc, dst + at, p + at, length - at);
    return sse42_register(crc, p + at, length - at);
}

KXRT4_CRC_TARGET uint32_t fold256_register(uint32_t crc, const uint8_t* p, size_t length) {
    return length < 2 * kFoldBytes ? sse42_register(crc, p, length) : fold256_bulk<false>(crc, p, length, nullptr);
}

KXRT4_CRC_TARGET uint32_t fold256_copy(uint32_t crc, uint8_t* dst, const uint8_t* p, size_t length) {
    return length < 2 * kFoldBytes ? sse42_copy_tail(crc, dst, p, length) : fold256_bulk<true>(crc, p, length, dst);
}

// The copy the 256-bit fold makes, without the fold.
KXRT4_FOLD256_TARGET void copy256(uint8_t* dst, const uint8_t* p, size_t length) {
    for (; length >= kFoldBytes; length -= kFoldBytes, p += kFoldBytes, dst += kFoldBytes)
        for (size_t i = 0; i < kFoldBytes; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), load256(p + i));
    std::memcpy(dst, p, length);
}

// Each path this build has, where the processor runs it.
PathFunctions path_functions(Crc32cPath path) {
    __builtin_cpu_init();
    const bool sse42 = __builtin_cpu_supports("sse4.2");
    const bool clmul256 = sse42 && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
    switch (path) {
        case Crc32cPath::kTable: return kTableFunctions;
        case Crc32cPath::kInstruction:
            if (sse42) return {sse42_register, sse42_copy, plain_copy};
            return {};
        case Crc32cPath::kFold256:
            if (clmul256) return {fold256_register, fold256_copy, copy256};
            return {};
        case Crc32cPath::kFold512:
            if (clmul256 && __builtin_cpu_supports("avx512f")) return {fold_register, fold_copy, copy512};
            return {};
    }
    return {};
}

#elif defined(__aarch64__) && defined(__ARM_FEATURE_CRC32)

struct ArmCrcStep {
    static uint32_t word(uint32_t crc, uint64_t w) { return __crc32cd(crc, w); }
    static uint32_t byte(uint32_t crc, uint8_t b) { return __crc32cb(crc, b); }
};

uint32_t arm_register(uint32_t crc, const uint8_t* p, size_t length) {
    return instruction_register<ArmCrcStep>(crc, p, length);
}

uint32_t arm_copy(uint32_t crc, uint8_t* dst, const uint8_t* p, size_t length) {
    return instruction_register<ArmCrcStep, true>(crc, p, length, dst);
}

// The build target has the CRC extension.
PathFunctions path_functions(Crc32cPath path) {
    if (path == Crc32cPath::kTable) return kTableFunctions;
    if (path == Crc32cPath::kInstruction) return {arm_register, arm_copy, plain_copy};
    return {};
}

#else

PathFunctions path_functions(Crc32cPath path) {
    if (path == Crc32cPath::kTable) return kTableFunctions;
    return {};
}

#endif

constexpr Crc32cPath kFastestFirst[] = {Crc32cPath::kFold512, Crc32cPath::kFold256, Crc32cPath::kInstruction,
                                       Crc32cPath::kTable};

// Chosen once: not every x86-64 processor has SSE4.2, fewer the folds.
Crc32cPath choose_path() {
    for (Crc32cPath path : kFastestFirst)
        if (path_functions(path).crc != nullptr) return path;
    return Crc32cPath::kTable;
}

Crc32cPath chosen_path() {
    static const Crc32cPath chosen = choose_path();
    return chosen;
}

const PathFunctions& chosen_functions() {
    static const PathFunctions chosen = path_functions(chosen_path());
    return chosen;
}

RegisterFunction chosen_register() { return chosen_functions().crc; }

// Each path's functions (null where it does not run), looked up once: a
// timing of one path calls them for every buffer. Where the path does not
// run, the table's stand in: never an instruction the processor lacks.
const PathFunctions& path_function(Crc32cPath path) {
    static const std::array<PathFunctions, 4> functions = [] {
        std::array<PathFunctions, 4> each{};
        for (Crc32cPath p : kFastestFirst) each[static_cast<size_t>(p)] = path_functions(p);
        return each;
    }();
    const auto index = static_cast<size_t>(path);
    if (index < functions.size() && functions[index].crc) return functions[index];
    return functions[static_cast<size_t>(Crc32cPath::kTable)];
}

}  // namespace

void crc32c_update(uint32_t* state, const void* bytes, size_t length) {
    *state = ~chosen_register()(~*state, static_cast<const uint8_t*>(bytes), length);
}

uint32_t crc32c(const void* bytes, size_t length) {
    uint32_t state = 0;
    crc32c_update(&state, bytes, length);
    return state;
}

void crc32c_table_update(uint32_t* state, const void* bytes, size_t length) {
    *state = ~table_register(~*state, static_cast<const uint8_t*>(bytes), length);
}

bool crc32c_path_runs(Crc32cPath path) { return path_functions(path).crc != nullptr; }

Crc32cPath crc32c_chosen_path() { return chosen_path(); }

void crc32c_path_update(Crc32cPath path, uint32_t* state, const void* bytes, size_t length) {
    *state = ~path_function(path).crc(~*state, static_cast<const uint8_t*>(bytes), length);
}

uint32_t crc32c_copy(void* dst, const void* src, size_t length) {
    return ~chosen_functions().copy(~uint32_t{0}, static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src),
                                    length);
}

void copy_bytes(void* dst, const void* src, size_t length) {
    chosen_functions().plain(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), length);
}

uint32_t crc32c_path_copy(Crc32cPath path, void* dst, const void* src, size_t length) {
    return ~path_function(path).copy(~uint32_t{0}, static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src),
                                     length);
}

void crc32c_path_copy_bytes(Crc32cPath path, void* dst, const void* src, size_t length) {
    path_function(path).plain(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), length);
}

uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
    return multiply_mod(zero_bytes_operator(length_b), crc_a) ^ crc_b;
}

namespace {

// Advancing a CRC over Crc32cBlocks::kBlockBytes zero bytes.
const ShiftTables& block_shift() {
    static const ShiftTables tables = make_shift_tables(Crc32cBlocks::kBlockBytes);
    return tables;
}

}  // namespace

void Crc32cBlocks::Start(uint8_t* data, uint64_t length) {
    data_ = data;
    length_ = length;
    filled_ = 0;
    blocks_.clear();
    blocks_.reserve(length / kBlockBytes);
}

uint64_t Crc32cBlocks::CopyIn(const void* bytes, uint64_t length) {
    length = std::min(length, length_ - filled_);
    const uint64_t copied = length;
    const auto* src = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const uint64_t block = blocks_.size() * kBlockBytes;
        if (filled_ == block && length >= kBlockBytes) {
            blocks_.push_back(crc32c_copy(data_ + filled_, src, kBlockBytes));
            filled_ += kBlockBytes;
            src += kBlockBytes;
            length -= kBlockBytes;
            continue;
        }
        // A block that an earlier copy began, or the buffer's last bytes:
        // copied as they come, the block's CRC taken from the buffer once it
        // is complete.
        const uint64_t n = std::min(length, block + kBlockBytes - filled_);
        copy_bytes(data_ + filled_, src, n);
        filled_ += n;
        src += n;
        length -= n;
        if (filled_ == block + kBlockBytes) blocks_.push_back(crc32c(data_ + block, kBlockBytes));
    }
    return copied;
}

bool Crc32cBlocks::Holds(const void* bytes, uint64_t length) const {
    const auto at = reinterpret_cast<uintptr_t>(bytes);
    const auto begin = reinterpret_cast<uintptr_t>(data_);
    return data_ != nullptr && at >= begin && at - begin <= length_ && length <= length_ - (at - begin);
}

uint32_t Crc32cBlocks::Of(const void* bytes, uint64_t length) const {
    const auto* p = static_cast<const uint8_t*>(bytes);
    const uint64_t offset = static_cast<uint64_t>(p - data_);
    const uint64_t first = (offset + kBlockBytes - 1) / kBlockBytes;
    const uint64_t last = std::min<uint64_t>((offset + length) / kBlockBytes, blocks_.size());
    if (first >= last) return crc32c(p, length);
    // The head up to the first whole block, the blocks taken, then the tail.
    uint32_t crc = crc32c(p, first * kBlockBytes - offset);
    const ShiftTables& shift = block_shift();
    for (uint64_t i = first; i < last; ++i) crc = shift_block(shift, crc) ^ blocks_[i];
    crc32c_update(&crc, data_ + last * kBlockBytes, offset + length - last * kBlockBytes);
    return crc;
}

namespace {

// Every path's tables, made as the library loads, before a host can fork: a
// table made at a load's first checksum is a function-local static, whose
// guard a child forked during its making would copy held and wait on for
// good. A checksum and a copy of a block by each path, and by the chosen
// one, make them.
[[maybe_unused]] const bool g_tables_made_at_load = [] {
    std::vector<uint8_t> zeros(Crc32cBlocks::kBlockBytes), copy(Crc32cBlocks::kBlockBytes);
    for (Crc32cPath path : {Crc32cPath::kTable, Crc32cPath::kInstruction, Crc32cPath::kFold256, Crc32cPath::kFold512}) {
        uint32_t state = 0;
        crc32c_path_update(path, &state, zeros.data(), zeros.size());
        crc32c_path_copy(path, copy.data(), zeros.data(), zeros.size());
        crc32c_path_copy_bytes(path, copy.data(), zeros.data(), zeros.size());
    }
    uint32_t state = 0;
    crc32c_update(&state, zeros.data(), zeros.size());
    crc32c_copy(copy.data(), zeros.data(), zeros.size());
    copy_bytes(copy.data(), zeros.data(), zeros.size());
    block_shift();
    return true;
}();

}  // namespace

}  // namespace kxrt4
