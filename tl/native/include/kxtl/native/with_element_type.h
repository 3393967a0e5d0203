#pragma once
// The core's helper under the name the kernel families use.

#include "kxtl/with_element_type.h"

namespace kxtl::native {

using kxtl::withElementType;

} // namespace kxtl::native
