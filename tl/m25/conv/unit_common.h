#pragma once

// Helpers that the convolution unit's models share.

#include <cstdint>
#include <optional>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

namespace kxtl::m25::detail {

// A type still unset passes the unit's type checks.
inline bool isOrUnset(ElementType type, ElementType expected) {
  return type == expected || type == ElementType::invalid;
}

// The trace point, copied once per call: another thread may set a new one
// while the call runs.
inline std::vector<long> copyTracePoint() { return Context::get().getTracePoint().vec(); }

// Size of an axis counted from the end (-1 the last); 0 when the tensor has
// no such axis.
inline long axisFromEnd(const Tensor &tensor, long fromEnd) {
  const long axis = tensor.rank + fromEnd;
  return axis >= 0 && axis < tensor.rank ? tensor.shape[axis] : 0;
}

// Whether the loops may address the tensor: it has no elements at all, or
// its elements are stored.
inline bool isAddressable(const Tensor &tensor) {
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] == 0)
      return true;
  return tensor.hasData() && tensor.storage->data != nullptr;
}

// The first byte of the element at coordinate zero.
inline char *firstByte(const Tensor &tensor) { return static_cast<char *>(tensor.storage->data) + tensor.offset; }

// The signed byte a tap outside the input reads.
inline std::int32_t padByte(long padValue) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(padValue)); }

// 32-bit accumulation that wraps, as the unit's adders do.
inline std::int32_t wrapAdd(std::int32_t sum, std::int32_t product) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(product));
}

// The coordinates of a tensor's first dims dimensions, in row-major order.
struct LeadingWalk {
  std::vector<long> shape;
  std::vector<long> strides;
  std::int64_t count = 1;

  // None when the tensor has no elements: each would hold nothing.
  LeadingWalk(const Tensor &tensor, long dims)
      : shape(tensor.shape, tensor.shape + dims), strides(getStrides(shape, 1)),
        count(outerWalkCount(tensor.getShape(), static_cast<std::size_t>(dims))) {}
  std::vector<long> at(std::int64_t index) const { return getCoord(index, shape, strides); }
};

// Whether index * stride - pad + k * dilation stays in 64 bits for every
// index in [0, indices) and tap k in [0, taps): the value is linear in both,
// so the four corners bound it. A host may pass any stride, pad or dilation.
inline bool windowPositionsFit(long indices, long stride, long pad, long taps, long dilation) {
  if (indices < 1 || taps < 1)
    return true;
  for (long index : {0L, indices - 1})
    for (long k : {0L, taps - 1}) {
      const std::optional<std::int64_t> start = checkedMultiply(index, stride);
      const std::optional<std::int64_t> padded = start ? checkedSubtract(*start, pad) : std::nullopt;
      const std::optional<std::int64_t> reach = checkedMultiply(k, dilation);
      if (!padded || !reach || !checkedAdd(*padded, *reach))
        return false;
    }
  return true;
}

} // namespace kxtl::m25::detail
