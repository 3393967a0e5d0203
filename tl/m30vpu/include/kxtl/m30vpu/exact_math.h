#pragma once
// The vector unit's exact function units: for every input pattern, the
// pattern the unit returns. The single-precision functions add a stored
// correction to the standard maths library's rounded value; the
// half-precision ones are one read of a 65536-entry result table.

#include <cstdint>
#include <span>

#include "kxtl/export.h"

namespace kxtl::m30vpu {

// base plus entry `index` of a paged correction table: block index / B names
// its page through a W-byte big-endian id in pageIndex; entries of E =
// 8 * entryBytes bits are packed from the top bit down and sign-extended,
// entryBytes above 1 selects 32-bit big-endian entries. With a second level
// (chunks not empty, chunkB 4, chunkW 2) the page bytes are 2-byte chunk ids
// into the array of 4-byte chunks. The sum wraps modulo 2^32.
KXTL_EXPORT std::uint32_t decodeCorrection(std::uint32_t index, std::uint32_t base,
                                           std::span<const std::uint8_t> pageIndex, std::span<const std::uint8_t> pages,
                                           std::uint32_t B, std::uint32_t W, std::span<const std::uint8_t> chunks,
                                           std::uint32_t chunkB, float entryBytes, std::uint32_t chunkW);

// Accept every pattern and never return a NaN.
KXTL_EXPORT float reciprocalF32(float x);
KXTL_EXPORT float sqrtF32(float x);
KXTL_EXPORT float exp2F32(float x);
KXTL_EXPORT float log2F32(float x);
KXTL_EXPORT float cosPiF32(float x);
KXTL_EXPORT float sinPiF32(float x);

// The low 16 bits of x are the fp16 input; the result's low 16 bits are the
// fp16 output, its high 16 bits zero. Every NaN gives 0x7C01.
KXTL_EXPORT std::uint32_t exp2F16(std::uint32_t x);
KXTL_EXPORT std::uint32_t sqrtF16(std::uint32_t x);
KXTL_EXPORT std::uint32_t reciprocalF16(std::uint32_t x);
KXTL_EXPORT std::uint32_t log2F16(std::uint32_t x);
KXTL_EXPORT std::uint32_t cosPiF16(std::uint32_t x);
KXTL_EXPORT std::uint32_t sinPiF16(std::uint32_t x);

} // namespace kxtl::m30vpu
