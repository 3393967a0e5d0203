#pragma once
// The positions the convolution loops compute from a host's stride, pad and
// dilation: index * stride - pad + k * dilation on every spatial axis. A host
// that skips the config can pass values whose positions leave 64 bits.

#include <optional>
#include <vector>

#include "kxtl/element_count.h"
#include "kxtl/tensor.h"

namespace kxtl::native::conv {

inline const char *const tapPositionsOutOfRange = "stride, pad or dilation out of range";

// Whether every position fits for the indices below tensor's extents at
// indexAxis onwards and the taps below weight's extents at tapAxis onwards
// (S axes each; pad's first S entries lead). The position is linear in the
// index and the tap, so the four corners bound every sum on the way. Loops
// that run no step compute no position.
template <int S>
bool tapPositionsFit(const Tensor &indexed, long indexAxis, const Tensor &weight, long tapAxis,
                     const std::vector<long> &stride, const std::vector<long> &pad,
                     const std::vector<long> &dilation) {
  for (int i = 0; i < S; ++i)
    if (indexed.shape[indexAxis + i] < 1 || weight.shape[tapAxis + i] < 1)
      return true;
  for (int i = 0; i < S; ++i)
    for (long index : {0L, indexed.shape[indexAxis + i] - 1})
      for (long tap : {0L, weight.shape[tapAxis + i] - 1}) {
        const std::optional<std::int64_t> start = checkedMultiply(index, stride[i]);
        const std::optional<std::int64_t> padded = start ? checkedSubtract(*start, pad[i]) : std::nullopt;
        const std::optional<std::int64_t> reach = checkedMultiply(tap, dilation[i]);
        if (!padded || !reach || !checkedAdd(*padded, *reach))
          return false;
      }
  return true;
}

} // namespace kxtl::native::conv
