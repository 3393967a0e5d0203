#pragma once
// The core's helper under the name the kernel families use.

#include "kxtl/long_array.h"

namespace kxtl::native {

using kxtl::concatLongs3;
using kxtl::printLongArray;

} // namespace kxtl::native
