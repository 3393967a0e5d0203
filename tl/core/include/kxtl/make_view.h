#pragma once

#include "kxtl/tensor.h"

namespace kxtl {

// A packed view of the given shape and type over base's storage at base's
// byte offset; nothing is copied and the sizes are not compared.
Tensor makeView(const Tensor &base, ElementType type, ude::ArrayRef<long> shape);

} // namespace kxtl
