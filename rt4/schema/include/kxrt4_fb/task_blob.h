// The byte layout of a task blob: the header length word, the header
// buffer, the basic-info buffer with its "BASICEND" marker, the detail-info
// buffer, the checksum and total words and the "KXFW_END" marker.
#pragma once

#include <cstdint>
#include <span>

namespace kxfw_fb {

// Positions are header-relative (counted from blob byte 8) unless named
// as blob positions.
struct TaskBlobLayout {
  uint64_t header_size = 0;           // HS
  uint64_t basic_offset = 0;          // `offset` of basic_info
  uint64_t basic_size = 0;            // `size_real` of basic_info
  uint64_t basic_marker = 0;          // where "BASICEND" starts
  uint64_t basic_size_with_pad = 0;   // `size_with_pad` of basic_info
  uint64_t detail_offset = 0;         // `offset` of detail_info
  uint64_t detail_size = 0;           // `size_real` of detail_info
  uint64_t detail_size_with_pad = 0;  // `size_with_pad` of detail_info
  uint64_t crc32c_offset = 0;         // `byte_offset` of header_crc32c_offset
  uint64_t total_offset = 0;          // `byte_offset` of total_num_bytes_offset
  uint64_t end_marker = 0;            // where "KXFW_END" starts
  uint64_t total_num_bytes = 0;       // length of the whole blob
};

// Places the parts of a blob whose three buffers have the given lengths.
TaskBlobLayout PlanTaskBlob(uint64_t header_size, uint64_t basic_size, uint64_t detail_size);

// Writes a blob of layout.total_num_bytes bytes into `blob` (which must be
// that long): the header length, the buffers, the markers, the given CRC-32C
// of the header buffer and the total. Padding and the unused trailer word are
// zero. Returns false, writing nothing, when a buffer's length differs from
// the layout or `blob` has the wrong length.
bool WriteTaskBlob(const TaskBlobLayout& layout, std::span<const uint8_t> header,
                   std::span<const uint8_t> basic, std::span<const uint8_t> detail,
                   uint32_t header_crc32c, std::span<uint8_t> blob);

}  // namespace kxfw_fb
