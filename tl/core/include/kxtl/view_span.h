#pragma once

#include <cstdint>

#include "kxtl/tensor.h"

namespace kxtl {

// Whether every element of a strided view (extents, byte strides, element
// width, byte offset of its first element) lies inside size bytes. A view
// with an extent below 1 holds no element and always fits; a reach that
// overflows 64 bits does not fit. Strides may be zero or negative.
bool viewFitsBytes(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, std::int64_t width, std::int64_t offset,
                   std::uint64_t size);

// The same for a tensor over its storage; a tensor with elements but no
// storage does not fit.
bool viewFitsStorage(const Tensor &tensor);

} // namespace kxtl
