// Blocks of NMU memory that the host and every NMU core address: the model
// image, the per-core SPU code copies and the DSP code images. A guarded
// block sits between ten read-only pages on each side, so that a stray host
// write next to it faults at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "any_error.hpp"
#include "checksum.hpp"

namespace kxrt4_mem {

// The allocation that the NMU allocator refused; len is the byte count asked.
struct AllocError {
    uint64_t len = 0;
    std::string debug_text() const;  // AllocError { len: N }
};

class UnifiedBuffer {
public:
    enum class Kind : uint8_t { Guarded = 0, Exact = 1 };
    static constexpr uint32_t kFlagPlain = 1;
    static constexpr uint32_t kFlagExact = 4;
    static constexpr uint64_t kGuardPages = 10;

    struct Allocated;
    // flags: bit 0 the plain flag, bit 2 an exact block without guard pages.
    static Allocated alloc_with_label(uint64_t length, const char* label, uint32_t flags);
    // A guarded block; the NMU allocator gets the caller's flag word unchanged.
    static kxrt4::Result<UnifiedBuffer> new_block(uint64_t length, const char* label, uint32_t flag_word);
    // A guarded block holding a copy of the bytes, the CPU cache cleaned.
    // With crcs, the CRC-32C of each block is taken in the copy.
    static kxrt4::Result<UnifiedBuffer> from_slice(std::span<const uint8_t> bytes, const char* label,
                                                   kxrt4::Crc32cBlocks* crcs = nullptr);
    // A guarded block holding the whole file, the CPU cache cleaned. With
    // crcs, the CRC-32C of each block of the file is taken as it is copied in.
    static kxrt4::Result<UnifiedBuffer> from_file(const std::string& file_name, const char* label,
                                                  kxrt4::Crc32cBlocks* crcs = nullptr);
    // The same from a regular file the caller opened, of the length its
    // metadata gave; the descriptor stays the caller's. A file of at most
    // kFewPagesBytes is read without advice to the page cache.
    static kxrt4::Result<UnifiedBuffer> from_open_file(int fd, uint64_t length, const std::string& file_name,
                                                       const char* label, kxrt4::Crc32cBlocks* crcs = nullptr);
    static constexpr uint64_t kFewPagesBytes = uint64_t{64} << 10;

    UnifiedBuffer() = default;  // no block
    UnifiedBuffer(UnifiedBuffer&& other) noexcept;
    UnifiedBuffer& operator=(UnifiedBuffer&& other) noexcept;
    UnifiedBuffer(const UnifiedBuffer&) = delete;
    UnifiedBuffer& operator=(const UnifiedBuffer&) = delete;
    ~UnifiedBuffer() { release(); }

    uint8_t* data() const { return data_; }
    uint64_t length() const { return length_; }
    Kind kind() const { return kind_; }
    std::span<uint8_t> bytes() const { return {data_, length_}; }
    // The allocation's start: ten pages before the data of a guarded block.
    uint8_t* base() const;
    // Frees the NMU memory; nothing for a block already released.
    void release();

private:
    UnifiedBuffer(uint8_t* data, uint64_t length, Kind kind) : data_(data), length_(length), kind_(kind) {}
    static Allocated allocate(uint64_t length, const char* label, uint32_t flag_word, Kind kind);

    uint8_t* data_ = nullptr;
    uint64_t length_ = 0;
    Kind kind_ = Kind::Guarded;
};

struct UnifiedBuffer::Allocated {
    std::unique_ptr<UnifiedBuffer> buffer;  // null on failure
    AllocError error;
};

// The shared form: the last holder frees the block.
using SharedUnifiedBuffer = std::shared_ptr<UnifiedBuffer>;

}  // namespace kxrt4_mem
