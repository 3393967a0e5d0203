/*
 * Writes FlatBuffers pieces at chosen positions through Put, which grows the buffer when needed,
 * while the two free functions reach a field's vtable entry by way of the table's signed offset
 * and can patch it.
 */
#include "kxrt4_fb/testing/byte_writer.h"

namespace kxrt4_fb::testkit {

ByteWriter& ByteWriter::Vtable(size_t position, uint16_t table_size,
                               std::initializer_list<uint16_t> entries) {
  Put<uint16_t>(position, static_cast<uint16_t>(4 + 2 * entries.size()));
  Put<uint16_t>(position + 2, table_size);
  size_t at = position + 4;
  for (uint16_t entry : entries) {
    Put<uint16_t>(at, entry);
    at += 2;
  }
  return *this;
}

ByteWriter& ByteWriter::Table(size_t table, size_t vtable) {
  // The stored value is table minus vtable: 12 and 6 give 6, and a vtable placed after its table
  // gives a negative number.
  return Put<int32_t>(table, static_cast<int32_t>(static_cast<int64_t>(table) -
                                                  static_cast<int64_t>(vtable)));
}

ByteWriter& ByteWriter::Offset(size_t position, size_t target) {
  return Put<uint32_t>(position, static_cast<uint32_t>(target - position));
}

size_t VtableEntryPosition(std::span<const uint8_t> buffer, size_t table, uint16_t id) {
  const auto soffset = static_cast<int64_t>(LoadLE<int32_t>(buffer.data() + table));
  return static_cast<size_t>(static_cast<int64_t>(table) - soffset) + 4 + 2 * size_t{id};
}

void MoveField(std::vector<uint8_t>& buffer, size_t table, uint16_t id, int delta) {
  const size_t entry = VtableEntryPosition(buffer, table, id);
  const auto offset = LoadLE<uint16_t>(buffer.data() + entry);
  // An absent field has entry 0, so moving it makes it look present at `delta`.
  StoreLE<uint16_t>(buffer.data() + entry, static_cast<uint16_t>(offset + delta));
}

}  // namespace kxrt4_fb::testkit
