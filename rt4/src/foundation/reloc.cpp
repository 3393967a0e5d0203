/*
 * Copies arrays of 32- or 64-bit values out of a checked byte range, returning either the values
 * or an error text, and hands out object ids from one atomic counter.
 */
#include "reloc.hpp"

#include <atomic>
#include <cstring>

namespace kxrt4 {
namespace {

template <typename T>
std::variant<std::vector<T>, std::string> read_reloc(const RelocRange& reloc, const uint8_t* data,
                                                     uint64_t data_length) {
    uint64_t end = 0;
    // Without this check a wrapped sum could pass the next one: offset 0xFFFFFFFFFFFFFFF0 plus
    // 0x20 wraps to 0x10, which fits in 16 bytes of data.
    if (__builtin_add_overflow(reloc.byte_offset, reloc.num_bytes, &end))
        return std::string("Int/Float relocation overflowing_add");
    if (end > data_length) return std::string("Int/Float data relocation out of range");
    // The division drops a remainder without an error: 10 bytes give two uint32_t values, 3 bytes
    // give none.
    std::vector<T> values(reloc.num_bytes / sizeof(T));
    // Whole elements only; the data needs no alignment.
    if (!values.empty())
        std::memcpy(values.data(), data + reloc.byte_offset, values.size() * sizeof(T));
    return values;
}

std::atomic<uint64_t> g_next_object_id{1000};

}  // namespace

std::variant<std::vector<uint32_t>, std::string> read_reloc_u32(const RelocRange& reloc,
                                                                const uint8_t* data,
                                                                uint64_t data_length) {
    return read_reloc<uint32_t>(reloc, data, data_length);
}

std::variant<std::vector<uint64_t>, std::string> read_reloc_u64(const RelocRange& reloc,
                                                                const uint8_t* data,
                                                                uint64_t data_length) {
    return read_reloc<uint64_t>(reloc, data, data_length);
}

// Relaxed order is enough for distinct ids, since the increment itself is atomic; it orders no
// other memory between threads.
uint64_t next_object_id() { return g_next_object_id.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kxrt4
