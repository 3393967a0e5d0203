// Readers of values that a relocation record locates in a model's binary data.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kxrt4 {

// A byte range of the binary data (the fields of the schema's Int32Reloc,
// Float32Reloc and Int64Reloc records).
struct RelocRange {
    uint64_t byte_offset;
    uint64_t num_bytes;
};

// num_bytes / 4 (or / 8) little-endian values, or an error message.
std::variant<std::vector<uint32_t>, std::string> read_reloc_u32(const RelocRange& reloc,
                                                                const uint8_t* data,
                                                                uint64_t data_length);
std::variant<std::vector<uint64_t>, std::string> read_reloc_u64(const RelocRange& reloc,
                                                                const uint8_t* data,
                                                                uint64_t data_length);

// The process-wide object id counter: 1000 first, then one more per call.
uint64_t next_object_id();

}  // namespace kxrt4

namespace kxrt4_fb::fb_reloc {
// The same readers under the names the schema side uses.
inline auto read_array_4(const kxrt4::RelocRange& r, const uint8_t* data, uint64_t length) {
    return kxrt4::read_reloc_u32(r, data, length);
}
inline auto read_array_8(const kxrt4::RelocRange& r, const uint8_t* data, uint64_t length) {
    return kxrt4::read_reloc_u64(r, data, length);
}
}  // namespace kxrt4_fb::fb_reloc
