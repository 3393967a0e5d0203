// Read-only views of tables, structs and vectors inside a verified buffer.
// Views read in place and never fail: the verification has already checked
// every position that an accessor follows. Struct bytes are copied before
// they are decoded, so structs need no alignment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "kxrt4_fb/bytes.h"
#include "kxrt4_fb/schema_desc.h"

namespace kxrt4_fb {

class TableView;

// Position of field id of the table at `table`, or 0 when the field is absent.
inline size_t FieldPositionAt(const uint8_t* data, size_t table, uint16_t id) {
  const auto soffset = static_cast<int64_t>(LoadLE<int32_t>(data + table));
  const size_t vtable = table - static_cast<size_t>(soffset);
  const size_t vtable_length = LoadLE<uint16_t>(data + vtable);
  const size_t slot = 4 + 2 * size_t{id};
  if (slot >= vtable_length) return 0;
  const uint16_t offset = LoadLE<uint16_t>(data + vtable + slot);
  return offset == 0 ? 0 : table + offset;
}

// Base of the schema's struct values; Derived lets the setters chain.
template <size_t N, class Derived>
class StructValue {
 public:
  static constexpr size_t kSize = N;

  StructValue() { bytes_.fill(0); }
  explicit StructValue(const uint8_t* bytes) { std::memcpy(bytes_.data(), bytes, N); }

  const std::array<uint8_t, N>& bytes() const { return bytes_; }
  friend bool operator==(const StructValue& a, const StructValue& b) { return a.bytes_ == b.bytes_; }

 protected:
  template <class T>
  T Get(size_t offset) const {
    return LoadLE<T>(bytes_.data() + offset);
  }
  template <class T>
  Derived& Set(size_t offset, T value) {
    StoreLE<T>(bytes_.data() + offset, value);
    return static_cast<Derived&>(*this);
  }

 private:
  std::array<uint8_t, N> bytes_;
};

template <class T>
concept TableViewType = std::is_base_of_v<TableView, T>;

template <class T>
concept StructType = requires { T::kSize; } && !TableViewType<T>;

// A vector in the buffer: tables (views), structs (copies) or scalars.
template <class T>
class Vector {
 public:
  Vector(const uint8_t* data, size_t size, size_t position)
      : data_(data), size_(size), position_(position) {}

  uint32_t size() const { return LoadLE<uint32_t>(data_ + position_); }
  bool empty() const { return size() == 0; }

  T operator[](size_t index) const {
    const size_t body = position_ + 4;
    if constexpr (TableViewType<T>) {
      const size_t element = body + 4 * index;
      return T(data_, size_, element + LoadLE<uint32_t>(data_ + element));
    } else if constexpr (StructType<T>) {
      return T(data_ + body + T::kSize * index);
    } else {
      return LoadLE<T>(data_ + body + sizeof(T) * index);
    }
  }

  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Vector& vector, size_t index) : vector_(vector), index_(index) {}
    T operator*() const { return vector_[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    Vector vector_{nullptr, 0, 0};  // a copy: iterators outlive no view
    size_t index_ = 0;
  };
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, size()); }

  size_t position() const { return position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_;
};

class TableView {
 public:
  TableView(const uint8_t* data, size_t size, size_t position)
      : data_(data), size_(size), position_(position) {}

  // Named so that no schema field (`buffer`, `offset`, ...) hides them.
  std::span<const uint8_t> underlying_buffer() const { return {data_, size_}; }
  size_t table_position() const { return position_; }

  // Position of field id in the buffer, or 0 when the field is absent.
  size_t FieldPosition(uint16_t id) const { return FieldPositionAt(data_, position_, id); }

 protected:
  template <class T>
  T GetScalar(uint16_t id, T default_value) const {
    const size_t at = FieldPosition(id);
    return at == 0 ? default_value : LoadScalar<T>(at);
  }
  template <class T>
  std::optional<T> GetOptional(uint16_t id) const {
    const size_t at = FieldPosition(id);
    if (at == 0) return std::nullopt;
    return LoadScalar<T>(at);
  }
  template <class S>
  std::optional<S> GetStruct(uint16_t id) const {
    const size_t at = FieldPosition(id);
    if (at == 0) return std::nullopt;
    return S(data_ + at);
  }
  template <class T>
  std::optional<T> GetTable(uint16_t id) const {
    const size_t at = FieldPosition(id);
    if (at == 0) return std::nullopt;
    return T(data_, size_, Follow(at));
  }
  std::optional<std::string_view> GetString(uint16_t id) const {
    const size_t at = FieldPosition(id);
    if (at == 0) return std::nullopt;
    const size_t string = Follow(at);
    return std::string_view(reinterpret_cast<const char*>(data_ + string + 4),
                            LoadLE<uint32_t>(data_ + string));
  }
  template <class E>
  std::optional<Vector<E>> GetVector(uint16_t id) const {
    const size_t at = FieldPosition(id);
    if (at == 0) return std::nullopt;
    return Vector<E>(data_, size_, Follow(at));
  }
  // The member table of a union pair when the discriminant names it and the
  // value is present.
  template <class T>
  std::optional<T> GetUnionMember(uint16_t type_id, uint8_t member) const {
    if (GetScalar<uint8_t>(type_id, 0) != member) return std::nullopt;
    return GetTable<T>(static_cast<uint16_t>(type_id + 1));
  }

 private:
  template <class T>
  T LoadScalar(size_t at) const {
    if constexpr (std::is_same_v<T, bool>) {
      return data_[at] != 0;
    } else {
      return LoadLE<T>(data_ + at);
    }
  }
  size_t Follow(size_t at) const { return at + LoadLE<uint32_t>(data_ + at); }

  const uint8_t* data_;
  size_t size_;
  size_t position_;
};

}  // namespace kxrt4_fb
