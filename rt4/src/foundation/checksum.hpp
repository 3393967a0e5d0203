// CRC-32C (Castagnoli) of model sections and task blob tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxrt4 {

uint32_t crc32c(const void* bytes, size_t length);
// Continues *state over the bytes: updating the CRC of one range with a second
// range gives the CRC of both joined.
void crc32c_update(uint32_t* state, const void* bytes, size_t length);

// The CRC of A followed by B, from the CRCs of A and B and the length of B.
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

// The table form that stands in where the processor has no CRC-32C
// instruction, and whether this process uses the instruction.
void crc32c_table_update(uint32_t* state, const void* bytes, size_t length);
bool crc32c_uses_instruction();

}  // namespace kxrt4
