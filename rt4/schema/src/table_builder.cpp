#include "kxrt4_fb/table_builder.h"

#include <algorithm>
#include <utility>

namespace kxrt4_fb {

namespace {

// Bytes the FlatBuffers builder pads so that size + padding is a multiple of
// alignment.
size_t Padding(size_t size, size_t alignment) { return (~size + 1) & (alignment - 1); }

// The FlatBuffers builder asserts on misuse (a field outside a table, a
// vector inside one, an offset to nothing written yet); such a call fails
// the build here instead.
constexpr const char* kMisused = "FlatBuffers builder misused: a table, vector or offset out of order";

}  // namespace

BuildError TableBuilder::LimitError(size_t limit) {
  return {"FlatBuffers buffer would reach " + std::to_string(limit) + " bytes, the builder limit"};
}

TableBuilder::TableBuilder(size_t initial_size, size_t limit)
    : builder_(initial_size), limit_(limit) {}

void TableBuilder::Fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(message);
}

bool TableBuilder::Reserve(size_t length, size_t alignment, size_t overhead) {
  if (failed_) return false;
  const size_t size = builder_.GetSize();
  const size_t grown = size + Padding(size, alignment) + length;
  if (length >= limit_ || grown + overhead >= limit_) {
    Fail(LimitError(limit_).message);
    return false;
  }
  minalign_ = std::max(minalign_, alignment);
  return true;
}

void TableBuilder::NoteField(uint16_t id) { max_slot_ = std::max<size_t>(max_slot_, Slot(id)); }

bool TableBuilder::Usable(bool inside_table) {
  if (failed_) return false;
  if (finished_ || in_table_ != inside_table) {
    Fail(kMisused);
    return false;
  }
  return true;
}

bool TableBuilder::Written(uint32_t offset) {
  if (offset <= builder_.GetSize()) return true;
  Fail(kMisused);
  return false;
}

void TableBuilder::RequireField(uint32_t offset, const char* field) {
  if (offset == 0) Fail(std::string("Missing required field `") + field + "`.");
}

void TableBuilder::StartTable() {
  if (!Usable(false)) return;
  builder_.StartTable();
  table_start_ = builder_.GetSize();
  in_table_ = true;
  max_slot_ = 0;
}

void TableBuilder::AddStructBytes(uint16_t id, const uint8_t* bytes, size_t size,
                                  size_t alignment) {
  if (!Usable(true) || !Reserve(size, alignment)) return;
  builder_.Align(alignment);
  builder_.PushBytes(bytes, size);
  builder_.TrackField(Slot(id), builder_.GetSize());
  NoteField(id);
}

void TableBuilder::AddOffset(uint16_t id, uint32_t offset) {
  if (offset == 0 || !Usable(true) || !Written(offset) || !Reserve(4, 4)) return;
  builder_.AddOffset(Slot(id), flatbuffers::Offset<void>(offset));
  NoteField(id);
}

uint32_t TableBuilder::EndTableOffset() {
  if (!Usable(true)) return 0;
  const size_t vtable = std::max<size_t>(max_slot_ + 2, 4);
  // Only the root offset must follow a finished table.
  if (!Reserve(4 + vtable, 4, 4)) {
    // Leave the FlatBuffers builder's table open: nothing more is written.
    in_table_ = false;
    return 0;
  }
  in_table_ = false;
  return builder_.EndTable(static_cast<flatbuffers::uoffset_t>(table_start_));
}

uint32_t TableBuilder::CreateVectorBytes(const uint8_t* bytes, size_t count,
                                         size_t element_size, size_t alignment) {
  if (!Usable(false)) return 0;
  const size_t body = count * element_size;
  if (count != 0 && body / count != element_size) {
    Fail(LimitError(limit_).message);
    return 0;
  }
  // The builder pads before the body so that both the length word and the
  // elements end up aligned.
  const size_t size = builder_.GetSize();
  const size_t first = Padding(size + body, 4);
  const size_t second = Padding(size + first + body, alignment);
  if (!Reserve(first + second + body + 4, 1)) return 0;
  minalign_ = std::max<size_t>(minalign_, std::max<size_t>(alignment, 4));
  builder_.StartVector(body / alignment, alignment);
  if (body != 0) builder_.PushBytes(bytes, body);
  return builder_.EndVector(count);
}

uint32_t TableBuilder::CreateOffsetVector(const std::vector<uint32_t>& offsets) {
  if (!Usable(false)) return 0;
  for (uint32_t offset : offsets) {
    if (offset == 0) Fail(kMisused);
    if (offset == 0 || !Written(offset)) return 0;
  }
  const size_t size = builder_.GetSize();
  const size_t body = offsets.size() * 4;
  if (!Reserve(Padding(size + body, 4) + body + 4, 1)) return 0;
  minalign_ = std::max<size_t>(minalign_, 4);
  builder_.StartVector(offsets.size(), 4);
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
    builder_.PushElement(flatbuffers::Offset<void>(*it));
  }
  return builder_.EndVector(offsets.size());
}

Ref<StringTag> TableBuilder::CreateString(std::string_view text) {
  if (!Usable(false)) return {};
  const size_t size = builder_.GetSize();
  if (!Reserve(Padding(size + text.size() + 1, 4) + text.size() + 1 + 4, 1)) return {};
  minalign_ = std::max<size_t>(minalign_, 4);
  return {builder_.CreateString(text.data(), text.size()).o};
}

Expected<std::vector<uint8_t>, BuildError> TableBuilder::FinishOffset(uint32_t root) {
  if (!failed_) {
    const size_t size = builder_.GetSize();
    const size_t final_size = size + Padding(size + 4, minalign_) + 4;
    if (root == 0 || root > size || in_table_ || finished_) {
      return MakeUnexpected(BuildError{"no finished root table to finish the buffer with"});
    }
    if (final_size >= limit_) {
      Fail(LimitError(limit_).message);
    } else {
      finished_ = true;
      builder_.Finish(flatbuffers::Offset<void>(root));
      const uint8_t* data = builder_.GetBufferPointer();
      return std::vector<uint8_t>(data, data + builder_.GetSize());
    }
  }
  return MakeUnexpected(BuildError{failure_});
}

}  // namespace kxrt4_fb
