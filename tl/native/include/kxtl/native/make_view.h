#pragma once
// The core's helper under the name the kernel families use.

#include "kxtl/make_view.h"

namespace kxtl::native {

using kxtl::makeView;

} // namespace kxtl::native
