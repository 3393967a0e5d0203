#pragma once

#include <cstdint>

#include "kxtl/tensor.h"

namespace kxtl::detail {

// The span of a view of rank 0 to Tensor::maxRank as byte offsets from its
// storage's start (viewByteSpan), false when a reach does not fit in 64
// bits: one pass over the tensor's own arrays, inline where the checks
// every kernel call makes need it, which cost tens of instructions a
// tensor through array references and an optional.
inline bool viewSpanOf(const Tensor &tensor, std::int64_t &begin, std::int64_t &end) {
  std::int64_t low = tensor.offset;
  std::int64_t high = tensor.offset;
  bool past64Bits = false;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    std::int64_t steps = 0;
    std::int64_t reach = 0;
    past64Bits |= __builtin_sub_overflow(tensor.shape[i], 1, &steps);
    past64Bits |= __builtin_mul_overflow(steps, tensor.strides[i], &reach);
    if (reach < 0)
      past64Bits |= __builtin_add_overflow(low, reach, &low);
    else
      past64Bits |= __builtin_add_overflow(high, reach, &high);
  }
  past64Bits |= __builtin_add_overflow(high, tensor.getElementByteWidth(), &end);
  begin = low;
  return !past64Bits;
}

} // namespace kxtl::detail
