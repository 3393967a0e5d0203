#pragma once
// BevPoolV2's operands after the entry's checks, and its typed members: one
// template over the value type T and the index type I, 28 instances.

#include <vector>

#include "common/binary_checks.h"
#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::bev {

// Packed working views; every index in the index tensors has been checked
// against the element counts it addresses.
struct BevViews {
  Tensor fout;
  Tensor depth;
  Tensor feat;
  Tensor ranksDepth;
  Tensor ranksFeat;
  Tensor ranksBev;
  Tensor intervalStarts;
  Tensor intervalLengths;
  long channels = 0;
  long intervals = 0;
};

// The entry's checks that need no index values, in its order: the element
// types, the ranks, and, checked, fout's data; unchecked (its config, on
// the fout it sized), the counts of the intervals' starts and lengths.
LogicalResult checkBevPoolV2Operands(const Tensor &fout, const Tensor &depth, const Tensor &feat,
                                     const Tensor &ranksDepth, const Tensor &ranksFeat, const Tensor &ranksBev,
                                     const Tensor &intervalStarts, const Tensor &intervalLengths, OperandData data);

// Zero-fills fout's working view, then writes each interval's sums into its
// cell. scratch holds at least channels values.
template <typename T, typename I>
void poolIntervals(const BevViews &views, std::vector<float> &scratch);

// The value types and, for each, the four index types.
#define KXTL_BEV_INDEX_TYPES(X, T) X(T, signed char) X(T, short) X(T, int) X(T, long)
#define KXTL_BEV_INSTANCE(T, I) template void poolIntervals<T, I>(const BevViews &, std::vector<float> &);

} // namespace kxtl::native::bev
