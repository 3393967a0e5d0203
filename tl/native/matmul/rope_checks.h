#pragma once
// Rope's checks of its operands that need no data, in the kernel's order:
// the kernel makes them, and RopeConfig makes them on the fout it sized, so
// that the config refuses what the kernel does not compute.

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

LogicalResult checkRopeOperands(const Tensor &fout, const Tensor &fin, const Tensor &position_id);

} // namespace kxtl::native
