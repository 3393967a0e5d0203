// Resolution of the model-information relocation records: text and blob
// ranges of the string and binary sections, and indices into the root
// table's pools.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kxrt4_fb/expected.h"
#include "kxrt4_fb/kxm_info.h"

namespace kxrt4_fb::fb_reloc {

// Failures are bad model data; the text is the message that reports them.
using RelocError = std::string;

// A UTF8CStrReloc against ".korvane.string_info": the text without its NUL.
Expected<std::string_view, RelocError> resolve_cstr(const kxm_4fb::UTF8CStrReloc& record,
                                                    std::span<const uint8_t> string_section);

// A NullTerminatedBinaryReloc against ".korvane.binary_info": the whole range,
// NUL included; its user refuses an empty one or one not ending in 0.
Expected<std::span<const uint8_t>, RelocError> resolve_binary(
    const kxm_4fb::NullTerminatedBinaryReloc& record, std::span<const uint8_t> binary_section);

// The numeric records (Int32Reloc, Float32Reloc, Int64Reloc) are read by the
// runtime foundation's Int/Float relocation helpers, read_array_4 and
// read_array_8.

// An index record against its pool: nothing when the pool is absent or the
// index is not below its length.
template <class T>
std::optional<T> resolve_index(const std::optional<Vector<T>>& pool, uint32_t index) {
  if (!pool || index >= pool->size()) return std::nullopt;
  return (*pool)[index];
}

}  // namespace kxrt4_fb::fb_reloc
