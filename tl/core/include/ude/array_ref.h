/*
 * Lets functions take contiguous elements as a pointer and a count, so a vector, array, braced
 * list or single element converts implicitly to one read-only parameter type. The writable span
 * derives from the read-only one and adds no fields, so it can be passed wherever the latter is
 * expected. Copying or slicing a span yields another view of the same memory, which must outlive
 * them all. Indices and lengths are not checked; callers keep them in range.
 */
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace ude {

// A borrowed, read-only run of elements: a pointer and a count, passed by
// value. It never owns what it points to.
template <typename T>
class ArrayRef {
public:
  using value_type = T;
  using iterator = const T *;
  using const_iterator = const T *;
  using size_type = std::size_t;

  constexpr ArrayRef() = default;
  constexpr ArrayRef(const T *data, std::size_t length) : data_(data), length_(length) {}
  // Both pointers must belong to one array with end not before begin: a negative difference would
  // turn into a huge unsigned length.
  constexpr ArrayRef(const T *begin, const T *end)
      : data_(begin), length_(static_cast<std::size_t>(end - begin)) {}
  // Lets a lone value stand for a one-element run. The span points at the argument itself, so one
  // built from a temporary is good only within that full expression.
  constexpr ArrayRef(const T &element) : data_(&element), length_(1) {}
  template <typename A>
  ArrayRef(const std::vector<T, A> &vector) : data_(vector.data()), length_(vector.size()) {}
  template <std::size_t N>
  constexpr ArrayRef(const std::array<T, N> &array) : data_(array.data()), length_(N) {}
  template <std::size_t N>
  constexpr ArrayRef(const T (&array)[N]) : data_(array), length_(N) {}
  // Only for arguments: the list lives until the end of the full expression.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  constexpr ArrayRef(const std::initializer_list<T> &list)
      : data_(list.begin() == list.end() ? nullptr : list.begin()), length_(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  constexpr const T *data() const { return data_; }
  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr const T *begin() const { return data_; }
  constexpr const T *end() const { return data_ + length_; }
  constexpr const T &operator[](std::size_t index) const { return data_[index]; }
  constexpr const T &front() const { return data_[0]; }
  // Needs a non-empty span: with length 0 the index wraps to the largest size_t.
  constexpr const T &back() const { return data_[length_ - 1]; }

  // The first n elements dropped / only the first n kept. Parentheses:
  // braces would take the pair as an initializer list where T is
  // constructible from a pointer.
  constexpr ArrayRef drop_front(std::size_t n = 1) const { return ArrayRef(data_ + n, length_ - n); }
  constexpr ArrayRef take_front(std::size_t n) const { return ArrayRef(data_, n); }
  // start + n may not pass size(). Over {4, 5, 6}, slice(1, 2) views {5, 6}.
  constexpr ArrayRef slice(std::size_t start, std::size_t n) const { return ArrayRef(data_ + start, n); }

  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }

  // Compares values, not addresses: spans over different memory can be equal, and two empty spans
  // are equal whatever their pointers.
  bool equals(ArrayRef other) const {
    if (length_ != other.length_)
      return false;
    for (std::size_t i = 0; i < length_; ++i)
      if (!(data_[i] == other.data_[i]))
        return false;
    return true;
  }

protected:
  const T *data_ = nullptr;
  std::size_t length_ = 0;
};

// The writable counterpart of ArrayRef.
template <typename T>
class MutableArrayRef : public ArrayRef<T> {
public:
  using iterator = T *;

  constexpr MutableArrayRef() = default;
  constexpr MutableArrayRef(T *data, std::size_t length) : ArrayRef<T>(data, length) {}
  constexpr MutableArrayRef(T *begin, T *end) : ArrayRef<T>(begin, end) {}
  constexpr MutableArrayRef(T &element) : ArrayRef<T>(element) {}
  template <typename A>
  MutableArrayRef(std::vector<T, A> &vector) : ArrayRef<T>(vector) {}
  template <std::size_t N>
  constexpr MutableArrayRef(std::array<T, N> &array) : ArrayRef<T>(array) {}
  template <std::size_t N>
  constexpr MutableArrayRef(T (&array)[N]) : ArrayRef<T>(array) {}

  // The base stores a const pointer; casting it back relies on the constructors above accepting
  // only non-const elements. Constness is shallow: a const span still hands out writable elements.
  constexpr T *data() const { return const_cast<T *>(this->data_); }
  constexpr T *begin() const { return data(); }
  constexpr T *end() const { return data() + this->length_; }
  constexpr T &operator[](std::size_t index) const { return data()[index]; }
  constexpr T &front() const { return data()[0]; }
  constexpr T &back() const { return data()[this->length_ - 1]; }
};

// Deduction accepts a writable span through its base class, but not a vector, which has to be
// wrapped first.
template <typename T>
bool operator==(ArrayRef<T> lhs, ArrayRef<T> rhs) {
  return lhs.equals(rhs);
}

} // namespace ude
