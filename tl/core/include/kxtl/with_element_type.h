#pragma once

#include "kxtl/tensor.h"

namespace kxtl {

// The same view (shape, strides, offset, storage) under another element
// type; callers pass a type of the same width.
Tensor withElementType(const Tensor &tensor, ElementType type);

} // namespace kxtl
