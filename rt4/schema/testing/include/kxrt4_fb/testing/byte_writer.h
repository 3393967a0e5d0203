// Hand-laid FlatBuffers bytes for tests that need layouts no builder writes:
// misaligned fields, short vtables, offsets pointing anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "kxrt4_fb/bytes.h"

namespace kxrt4_fb::testkit {

class ByteWriter {
 public:
  explicit ByteWriter(size_t size) : bytes_(size, 0) {}

  template <class T>
  ByteWriter& Put(size_t position, T value) {
    if (position + sizeof(T) > bytes_.size()) bytes_.resize(position + sizeof(T), 0);
    StoreLE<T>(bytes_.data() + position, value);
    return *this;
  }
  // The root offset at byte 0.
  ByteWriter& Root(size_t table) { return Put<uint32_t>(0, static_cast<uint32_t>(table)); }
  // A vtable at `position` with one 16-bit entry per field slot; its length
  // is 4 + 2 x the number of entries, the table size is given.
  ByteWriter& Vtable(size_t position, uint16_t table_size, std::initializer_list<uint16_t> entries);
  // A table at `table` whose vtable is at `vtable` (before or after it).
  ByteWriter& Table(size_t table, size_t vtable);
  // A forward 32-bit offset at `position` to `target`.
  ByteWriter& Offset(size_t position, size_t target);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Position of the 16-bit vtable entry of field `id` of the table at `table`.
size_t VtableEntryPosition(std::span<const uint8_t> buffer, size_t table, uint16_t id);

// Moves field `id` of the table at `table` by `delta` bytes by rewriting its
// vtable entry (shared by every table that uses the same vtable).
void MoveField(std::vector<uint8_t>& buffer, size_t table, uint16_t id, int delta);

}  // namespace kxrt4_fb::testkit
