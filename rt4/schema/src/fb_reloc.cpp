#include "kxrt4_fb/fb_reloc.h"

#include <algorithm>
#include <limits>

namespace kxrt4_fb::fb_reloc {

namespace {

bool EndOf(uint64_t byte_offset, uint64_t num_bytes, uint64_t* end) {
  if (byte_offset > std::numeric_limits<uint64_t>::max() - num_bytes) return false;
  *end = byte_offset + num_bytes;
  return true;
}

}  // namespace

Expected<std::string_view, RelocError> resolve_cstr(const kxm_4fb::UTF8CStrReloc& record,
                                                    std::span<const uint8_t> string_section) {
  uint64_t end = 0;
  if (!EndOf(record.byte_offset(), record.num_bytes(), &end)) {
    return MakeUnexpected(RelocError("UTF8CStrReloc overflow_add error\n"));
  }
  if (end > string_section.size()) {
    return MakeUnexpected(RelocError("UTF8CStrReloc cannot get sub-slice out of range"));
  }
  const auto range = string_section.subspan(record.byte_offset(), record.num_bytes());
  // Exactly one NUL, and it is the last byte.
  if (range.empty() || range.back() != 0 ||
      std::find(range.begin(), range.end() - 1, uint8_t{0}) != range.end() - 1) {
    return MakeUnexpected(RelocError("UTF8CStrReloc get from bytes with null err"));
  }
  return std::string_view(reinterpret_cast<const char*>(range.data()), range.size() - 1);
}

Expected<std::span<const uint8_t>, RelocError> resolve_binary(
    const kxm_4fb::NullTerminatedBinaryReloc& record, std::span<const uint8_t> binary_section) {
  uint64_t end = 0;
  if (!EndOf(record.byte_offset(), record.num_bytes(), &end)) {
    return MakeUnexpected(RelocError("NullTerminatedBinaryReloc overflowing_add error"));
  }
  if (end > binary_section.size()) {
    return MakeUnexpected(RelocError("NullTerminatedBinaryReloc out of range"));
  }
  return binary_section.subspan(record.byte_offset(), record.num_bytes());
}

}  // namespace kxrt4_fb::fb_reloc
