#pragma once

// A view laid out as the device entries take a tensor: typed data pointer,
// 32-bit extents and strides (narrowed), rank. The arrays are shared
// read-only by all threads of a launch.

#include <cstdint>
#include <optional>

#include "kxtl/element_count.h"

#include "spu/Tensor.h"

namespace vpu {

inline constexpr std::uint64_t maxDeviceRank = 6;

template <typename T>
struct DeviceTensor {
  T *data = nullptr;
  std::int32_t dims[maxDeviceRank] = {};
  std::int32_t strides[maxDeviceRank] = {};
  std::uint64_t rank = 0;
};

// False for a rank the device arrays cannot hold, or data the entries cannot
// load a T from (a direct call passes no record's check).
template <typename T>
bool bindDeviceTensor(const spu::DynamicTensor &view, DeviceTensor<T> &device) {
  if (view.getRank() > maxDeviceRank || reinterpret_cast<std::uintptr_t>(view.getData()) % alignof(T) != 0)
    return false;
  device.data = static_cast<T *>(view.getData());
  device.rank = view.getRank();
  for (std::uint64_t i = 0; i < view.getRank(); ++i) {
    device.dims[i] = static_cast<std::int32_t>(view.dims[i]);
    device.strides[i] = static_cast<std::int32_t>(view.strides[i]);
  }
  return true;
}

// Elements of a view, 1 at rank 0, none when an extent is below 1; no value
// when the count does not fit in 64 bits.
inline std::optional<std::int64_t> elementCount(const spu::DynamicTensor &view) {
  return kxtl::checkedElementCount(ude::ArrayRef<long>(view.dims, static_cast<std::size_t>(view.getRank())));
}

// Whether the view's extents are all at least 1 and its byte strides those
// of a packed layout of elements of the width (extents of 1 take any
// stride): the device texts read and write their tensors as packed arrays.
inline bool isPackedView(const spu::DynamicTensor &view, std::int64_t width) {
  if (view.getRank() > 0 && (view.dims == nullptr || view.strides == nullptr))
    return false;
  std::int64_t expected = width;
  for (std::uint64_t i = view.getRank(); i-- > 0;) {
    if (view.dims[i] < 1)
      return false;
    if (view.dims[i] > 1 && view.strides[i] != expected)
      return false;
    if (__builtin_mul_overflow(expected, view.dims[i], &expected))
      return false;
  }
  return true;
}

// Both configs: out takes in's extents, rank and element type.
inline bool copyShapeConfig(spu::DynamicTensor &out, const spu::DynamicTensor &in) {
  if (in.getRank() > 0 && out.dims == nullptr)
    return false;
  for (std::uint64_t i = 0; i < in.getRank(); ++i)
    out.dims[i] = in.dims[i];
  out.rank = in.getRank();
  out.dtype = in.getType();
  return true;
}

} // namespace vpu
