#pragma once

#include "kxtl/element_type.h"

namespace kxtl {

// Whether Tensor::cast converts from and to the type; it stops the process
// on any other.
bool isCastable(ElementType type);

} // namespace kxtl
