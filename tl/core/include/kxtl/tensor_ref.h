#pragma once

#include <cstddef>
#include <cstdint>

#include "ude/array_ref.h"

namespace kxtl {

namespace detail {
// A null span stays null: a reference over a tensor without data carries no
// usable pointer, and offsetting null is not allowed.
template <typename T>
constexpr T *advanceElements(T *pointer, std::int64_t count) {
  return pointer == nullptr ? nullptr : pointer + count;
}
} // namespace detail

template <typename T, int Rank, bool Contiguous>
class MutableTensorRef;

// A typed strided read view of the trailing dimensions of a tensor. The
// shape and stride views point into the arrays of the tensor it was taken
// from: it must not outlive that tensor. Strides stay in bytes.
template <typename T, int Rank, bool Contiguous>
class TensorRef {
public:
  static_assert(Rank >= 1, "a reference addresses at least one dimension");

  TensorRef(ude::ArrayRef<T> data, ude::ArrayRef<long> shape, ude::ArrayRef<long> strides)
      : data(data), shape(shape), strides(strides) {}
  virtual ~TensorRef() = default;
  TensorRef(const TensorRef &) = default;
  TensorRef &operator=(const TensorRef &) = default;

  // Size and byte stride of a covered dimension.
  long getDim(std::size_t dim) const { return shape[dim]; }
  long getStride(std::size_t dim) const { return strides[dim]; }
  ude::ArrayRef<long> getShape() const { return shape; }
  ude::ArrayRef<long> getStrides() const { return strides; }

  // Rank above 1: the reference of the remaining dimensions at index i of the
  // leading one. Rank 1: the element at index i.
  decltype(auto) operator[](std::int64_t index) const {
    if constexpr (Rank == 1) {
      return static_cast<const T &>(data.data()[elementOffset(index, 0, Contiguous)]);
    } else {
      const std::int64_t step = elementOffset(index, 0, false);
      return TensorRef<T, Rank - 1, Contiguous>(
          ude::ArrayRef<T>(detail::advanceElements(data.data(), step),
                           static_cast<std::size_t>(static_cast<std::int64_t>(data.size()) - step)),
          shape.drop_front(), strides.drop_front());
    }
  }

  // The element at a full coordinate of Rank indices.
  template <typename... Indices>
  const T &operator()(Indices... indices) const {
    static_assert(sizeof...(Indices) == Rank, "one index per covered dimension");
    return data.data()[offsetOf({static_cast<std::int64_t>(indices)...})];
  }

  ude::ArrayRef<T> data;
  ude::ArrayRef<long> shape;
  ude::ArrayRef<long> strides;

protected:
  // Elements from the reference's first element to index i of a dimension;
  // the innermost index of a contiguous reference is used directly.
  std::int64_t elementOffset(std::int64_t index, std::size_t dim, bool dense) const {
    if (dense)
      return index;
    return index * strides[dim] / static_cast<std::int64_t>(sizeof(T));
  }

  std::int64_t offsetOf(const std::int64_t (&indices)[Rank]) const {
    std::int64_t offset = 0;
    for (int d = 0; d < Rank; ++d)
      offset += elementOffset(indices[d], static_cast<std::size_t>(d), Contiguous && d == Rank - 1);
    return offset;
  }
};

// The writable counterpart of TensorRef.
template <typename T, int Rank, bool Contiguous>
class MutableTensorRef : public TensorRef<T, Rank, Contiguous> {
  using Base = TensorRef<T, Rank, Contiguous>;

public:
  MutableTensorRef(ude::MutableArrayRef<T> data, ude::ArrayRef<long> shape, ude::ArrayRef<long> strides)
      : Base(data, shape, strides) {}
  ~MutableTensorRef() override = default;
  MutableTensorRef(const MutableTensorRef &) = default;
  MutableTensorRef &operator=(const MutableTensorRef &) = default;

  T *getMutableData() const { return const_cast<T *>(this->data.data()); }

  decltype(auto) operator[](std::int64_t index) const {
    if constexpr (Rank == 1) {
      return static_cast<T &>(getMutableData()[this->elementOffset(index, 0, Contiguous)]);
    } else {
      const std::int64_t step = this->elementOffset(index, 0, false);
      return MutableTensorRef<T, Rank - 1, Contiguous>(
          ude::MutableArrayRef<T>(detail::advanceElements(getMutableData(), step),
                                  static_cast<std::size_t>(static_cast<std::int64_t>(this->data.size()) - step)),
          this->shape.drop_front(), this->strides.drop_front());
    }
  }

  template <typename... Indices>
  T &operator()(Indices... indices) const {
    static_assert(sizeof...(Indices) == Rank, "one index per covered dimension");
    return getMutableData()[this->offsetOf({static_cast<std::int64_t>(indices)...})];
  }
};

} // namespace kxtl
