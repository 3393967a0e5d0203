#pragma once
// Operand tests that the resize kernels share.

#include <fmt/format.h>

#include <string>

#include "kxtl/element_count.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::resize {

// A tensor that holds elements must have bytes behind them; a count beyond
// 64 bits holds elements too.
inline LogicalResult requireData(const Tensor &tensor, const char *name) {
  if (checkedElementCount(tensor) != 0 && !kxtl::storageHasBytes(tensor))
    return LogicalResult::failure(fmt::format("{} has no data", name));
  return LogicalResult::success();
}

} // namespace kxtl::native::resize
