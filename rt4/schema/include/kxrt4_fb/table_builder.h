// Writing schema buffers with the FlatBuffers builder. The builder aborts (or,
// without assertions, silently corrupts) at its 2 GiB limit; every write here
// checks the growth first and turns the limit into an error instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "kxrt4_fb/expected.h"
#include "kxrt4_fb/table_view.h"

namespace kxrt4_fb {

// Offset of an object already written to the builder; 0 means absent.
template <class T>
struct Ref {
  uint32_t offset = 0;

  Ref() = default;
  Ref(uint32_t value) : offset(value) {}
  // Union values are stored untyped.
  template <class U>
    requires std::is_void_v<T>
  Ref(Ref<U> other) : offset(other.offset) {}

  bool IsNull() const { return offset == 0; }
};

struct StringTag;
template <class T>
struct VectorTag;

struct BuildError {
  std::string message;
};

class TableBuilder {
 public:
  // A finished buffer must stay below this size (FlatBuffers' own limit).
  static constexpr size_t kDefaultLimit = size_t{1} << 31;

  explicit TableBuilder(size_t initial_size = 1024, size_t limit = kDefaultLimit);

  // The error of a buffer that would reach `limit` bytes.
  static BuildError LimitError(size_t limit = kDefaultLimit);

  bool failed() const { return failed_; }
  size_t size() const { return builder_.GetSize(); }

  void StartTable();
  template <class T>
  void AddScalar(uint16_t id, T value) {
    using Stored = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;
    if (!Usable(true) || !Reserve(sizeof(Stored), sizeof(Stored))) return;
    if constexpr (std::is_enum_v<Stored>) {
      builder_.AddElement<std::underlying_type_t<Stored>>(
          Slot(id), static_cast<std::underlying_type_t<Stored>>(value));
    } else {
      builder_.AddElement<Stored>(Slot(id), static_cast<Stored>(value));
    }
    NoteField(id);
  }
  template <class T>
  void AddDefaultedScalar(uint16_t id, T value, T default_value) {
    if (value != default_value) AddScalar(id, value);
  }
  template <class S>
  void AddStruct(uint16_t id, const S& value) {
    AddStructBytes(id, value.bytes().data(), S::kSize, S::kAlign);
  }
  template <class T>
  void AddRef(uint16_t id, Ref<T> ref) {
    AddOffset(id, ref.offset);
  }
  // Ends the table and gives its offset.
  template <class T>
  Ref<T> EndTable() {
    return Ref<T>{EndTableOffset()};
  }

  template <class T>
  Ref<VectorTag<T>> CreateScalarVector(std::span<const T> values) {
    return {CreateVectorBytes(reinterpret_cast<const uint8_t*>(values.data()), values.size(),
                              sizeof(T), sizeof(T))};
  }
  template <class S>
  Ref<VectorTag<S>> CreateStructVector(std::span<const S> values) {
    const size_t alignment = S::kAlign;
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * S::kSize);
    for (const S& value : values) bytes.insert(bytes.end(), value.bytes().begin(), value.bytes().end());
    return {CreateVectorBytes(bytes.data(), values.size(), S::kSize, alignment)};
  }
  template <class T>
  Ref<VectorTag<T>> CreateTableVector(std::span<const Ref<T>> tables) {
    std::vector<uint32_t> offsets;
    offsets.reserve(tables.size());
    for (const Ref<T>& table : tables) offsets.push_back(table.offset);
    return {CreateOffsetVector(offsets)};
  }
  Ref<StringTag> CreateString(std::string_view text);

  // Fails the build when a required field has no value (offset 0).
  void RequireField(uint32_t offset, const char* field);

  // The finished bytes (no file identifier, no size prefix).
  template <class T>
  Expected<std::vector<uint8_t>, BuildError> Finish(Ref<T> root) {
    return FinishOffset(root.offset);
  }

 private:
  // Every finished buffer still needs at least a root offset and a table
  // (its vtable offset and a minimal vtable) after the last object written:
  // refusing early keeps the builder from allocating what cannot be finished.
  static constexpr size_t kFinishOverhead = 12;

  static uint16_t Slot(uint16_t id) { return static_cast<uint16_t>(4 + 2 * id); }
  // Whether `length` more bytes at `alignment` keep the buffer finishable.
  bool Reserve(size_t length, size_t alignment, size_t overhead = kFinishOverhead);
  void NoteField(uint16_t id);
  void Fail(std::string message);
  bool Usable(bool inside_table);
  bool Written(uint32_t offset);
  void AddStructBytes(uint16_t id, const uint8_t* bytes, size_t size, size_t alignment);
  void AddOffset(uint16_t id, uint32_t offset);
  uint32_t EndTableOffset();
  uint32_t CreateVectorBytes(const uint8_t* bytes, size_t count, size_t element_size,
                             size_t alignment);
  uint32_t CreateOffsetVector(const std::vector<uint32_t>& offsets);
  Expected<std::vector<uint8_t>, BuildError> FinishOffset(uint32_t root);

  flatbuffers::FlatBufferBuilder builder_;
  size_t limit_;
  bool failed_ = false;
  std::string failure_;
  bool finished_ = false;
  bool in_table_ = false;
  size_t table_start_ = 0;
  size_t max_slot_ = 0;
  size_t minalign_ = 1;
};

}  // namespace kxrt4_fb
