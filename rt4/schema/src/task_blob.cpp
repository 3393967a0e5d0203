#include "kxrt4_fb/task_blob.h"

#include <algorithm>
#include <cstring>

#include "kxrt4_fb/bytes.h"

namespace kxfw_fb {

namespace {

uint64_t RoundUp8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

}  // namespace

TaskBlobLayout PlanTaskBlob(uint64_t header_size, uint64_t basic_size, uint64_t detail_size) {
  TaskBlobLayout layout;
  layout.header_size = header_size;
  layout.basic_offset = RoundUp8(header_size);
  layout.basic_size = basic_size;
  layout.basic_marker = layout.basic_offset + basic_size;
  // The marker and at most 7 bytes of padding follow the basic-info buffer.
  const uint64_t basic_end = RoundUp8(layout.basic_marker) + 8;
  layout.basic_size_with_pad = basic_end - layout.basic_offset;
  layout.detail_offset = basic_end;
  layout.detail_size = detail_size;
  const uint64_t detail_end = RoundUp8(layout.detail_offset + detail_size);
  layout.crc32c_offset = detail_end;
  layout.total_offset = detail_end + 8;
  layout.end_marker = detail_end + 16;
  layout.detail_size_with_pad = detail_end - layout.detail_offset + 24;
  layout.total_num_bytes = detail_end + 32;
  return layout;
}

bool WriteTaskBlob(const TaskBlobLayout& layout, std::span<const uint8_t> header,
                   std::span<const uint8_t> basic, std::span<const uint8_t> detail,
                   uint32_t header_crc32c, std::span<uint8_t> blob) {
  if (header.size() != layout.header_size || basic.size() != layout.basic_size ||
      detail.size() != layout.detail_size || blob.size() != layout.total_num_bytes) {
    return false;
  }
  std::fill(blob.begin(), blob.end(), uint8_t{0});
  uint8_t* at = blob.data();
  uint8_t* relative = at + 8;
  kxrt4_fb::StoreLE<uint64_t>(at, layout.header_size);
  if (!header.empty()) std::memcpy(relative, header.data(), header.size());
  if (!basic.empty()) std::memcpy(relative + layout.basic_offset, basic.data(), basic.size());
  std::memcpy(relative + layout.basic_marker, "BASICEND", 8);
  if (!detail.empty()) std::memcpy(relative + layout.detail_offset, detail.data(), detail.size());
  kxrt4_fb::StoreLE<uint32_t>(relative + layout.crc32c_offset, header_crc32c);
  kxrt4_fb::StoreLE<uint64_t>(relative + layout.total_offset, layout.total_num_bytes);
  std::memcpy(relative + layout.end_marker, "KXFW_END", 8);
  return true;
}

}  // namespace kxfw_fb
