// CRC-32C (Castagnoli) of model sections and task blob tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxrt4 {

uint32_t crc32c(const void* bytes, size_t length);
// Copies the bytes to dst and returns their CRC-32C, in one pass: the folding
// paths fold the registers the copy moves, the instruction's streams take the
// words they store, and the table reads the copy while it is in the cache.
uint32_t crc32c_copy(void* dst, const void* src, size_t length);
// The same copy without the CRC: a load that checks nothing moves its bytes
// the same way, so a check costs the folding alone.
void copy_bytes(void* dst, const void* src, size_t length);
// Continues *state over the bytes: updating the CRC of one range with a second
// range gives the CRC of both joined.
void crc32c_update(uint32_t* state, const void* bytes, size_t length);

// The CRC of A followed by B, from the CRCs of A and B and the length of B.
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

// The table form that stands in where the processor has no CRC-32C
// instruction.
void crc32c_table_update(uint32_t* state, const void* bytes, size_t length);

// The ways this build can take the CRC, all giving the same values: the
// table, the CRC-32C instruction, and the carry-less folds on 256-bit and
// on 512-bit registers. The process takes the fastest its processor runs.
enum class Crc32cPath { kTable, kInstruction, kFold256, kFold512 };
// Whether this build has the path and the processor runs it.
bool crc32c_path_runs(Crc32cPath path);
Crc32cPath crc32c_chosen_path();
// crc32c_update, crc32c_copy and copy_bytes by the given path (the table's
// where the path does not run).
void crc32c_path_update(Crc32cPath path, uint32_t* state, const void* bytes, size_t length);
uint32_t crc32c_path_copy(Crc32cPath path, void* dst, const void* src, size_t length);
void crc32c_path_copy_bytes(Crc32cPath path, void* dst, const void* src, size_t length);

// The CRC-32C of every whole block of a buffer, taken in the copy that fills
// it; from them the CRC of any range of the buffer, reading again only the
// partial blocks at its ends.
class Crc32cBlocks {
public:
    static constexpr uint64_t kBlockBytes = uint64_t{64} << 10;

    // Fills [data, data + length) from its start; drops what an earlier
    // buffer left.
    void Start(uint8_t* data, uint64_t length);
    // Copies the buffer's next bytes in, taking the CRC of each block they
    // complete; the bytes copied (none past the buffer's end).
    uint64_t CopyIn(const void* bytes, uint64_t length);
    // Whether [bytes, bytes + length) lies inside the buffer.
    bool Holds(const void* bytes, uint64_t length) const;
    // The CRC-32C of a range the buffer holds, as crc32c gives it.
    uint32_t Of(const void* bytes, uint64_t length) const;

private:
    uint8_t* data_ = nullptr;
    uint64_t length_ = 0;
    uint64_t filled_ = 0;
    std::vector<uint32_t> blocks_;
};

}  // namespace kxrt4
