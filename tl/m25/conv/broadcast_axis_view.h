#pragma once

#include "kxtl/tensor.h"

namespace kxtl::m25 {

// A view of t whose axis (negative counts from the end) has the given size
// and byte stride 0: every index along it reads t's element at index 0.
Tensor broadcastAxisView(const Tensor &t, long axis, long size);

} // namespace kxtl::m25
