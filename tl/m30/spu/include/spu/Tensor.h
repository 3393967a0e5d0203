#pragma once

// The tensor view of the SPU and VPU kernels, as the CPU builds of their
// device texts see it: a non-owning view of host memory whose extents and
// byte strides stay in the host's own arrays.

#include <cstddef>
#include <cstdint>

namespace spu {

// The element type codes are the tensor library's own, so a host's code is
// copied into a view unchanged.
enum class ElemType : std::uint32_t {
  si8 = 0x10102,
  si16 = 0x20103,
  si32 = 0x40104,
  si64 = 0x80105,
  ui8 = 0x10201,
  ui16 = 0x20202,
  ui32 = 0x40203,
  ui64 = 0x80204,
  f16 = 0x20002,
  f32 = 0x40003,
  invalid = 0xFFFFFFFF,
};

// Byte width of an element of the type: the top byte of the code.
constexpr std::int64_t elemByteWidth(ElemType type) {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(type) >> 16) & 0xFF);
}

// Read-only view of the first count entries of an extent or stride array.
template <typename T>
class ArrayView {
public:
  constexpr ArrayView(T *data, std::size_t count) : data_(data), count_(count) {}
  constexpr std::size_t size() const { return count_; }
  constexpr T &operator[](std::size_t i) const { return data_[i]; }
  constexpr T &front() const { return data_[0]; }
  constexpr T &back() const { return data_[count_ - 1]; }
  template <typename U>
  constexpr bool equals(const ArrayView<U> &other) const {
    if (other.size() != count_)
      return false;
    for (std::size_t i = 0; i < count_; ++i)
      if (data_[i] != other[i])
        return false;
    return true;
  }

private:
  T *data_;
  std::size_t count_;
};

// One batch of a walk: the indices of the walked leading dimensions.
using Batch = ArrayView<const std::int64_t>;

struct DynamicTensor {
  void *data = nullptr;
  ElemType dtype = ElemType::invalid;
  std::int64_t *dims = nullptr;
  std::int64_t *strides = nullptr;
  std::uint64_t rank = 0;

  void *getData() const { return data; }
  ElemType getType() const { return dtype; }
  std::uint64_t getRank() const { return rank; }
  ArrayView<const std::int64_t> getShapeRef() const { return {dims, static_cast<std::size_t>(rank)}; }
  ArrayView<const std::int64_t> getStrideRef() const { return {strides, static_cast<std::size_t>(rank)}; }
  ArrayView<std::int64_t> getMutShapeRef() const { return {dims, static_cast<std::size_t>(rank)}; }

  // The address of the batch's first element: the data address advanced by
  // batch[j] * strides[j] bytes over the batch's entries.
  char *getOffsetPtr(Batch batch) const {
    std::int64_t offset = 0;
    for (std::size_t j = 0; j < batch.size(); ++j)
      offset += batch[j] * strides[j];
    return static_cast<char *>(data) + offset;
  }
};

} // namespace spu
