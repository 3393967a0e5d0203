#pragma once
// Operand tests that the resize kernels share.

#include <fmt/format.h>

#include <string>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::resize {

// Product of the extents; 0 when one is below 1.
inline long elementCount(ude::ArrayRef<long> shape) {
  long count = 1;
  for (long extent : shape) {
    if (extent < 1)
      return 0;
    count *= extent;
  }
  return count;
}

// A tensor that holds elements must have bytes behind them.
inline LogicalResult requireData(const Tensor &tensor, const char *name) {
  if (elementCount(tensor.getShape()) > 0 && (!tensor.storage || tensor.storage->data == nullptr))
    return LogicalResult::failure(fmt::format("{} has no data", name));
  return LogicalResult::success();
}

} // namespace kxtl::native::resize
