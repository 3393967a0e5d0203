#pragma once

// The broadcast frame of the fast binary kernels: ComputerHelper brings out,
// lhs and rhs into contiguous form, takes the first loop form that fits the
// operand shapes (same shape, a one-element operand, a row or a column
// operand repeated, else a general walk over compacted shapes in a rank
// bucket of 2, 4 or 8) and writes the result back into out.

#include <cstdint>
#include <functional>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::qvx {

// Success once out holds the result; failure with an empty message, out
// untouched, when the shapes compact to more than 8 dimensions.
template <typename Op, typename In, typename Out>
LogicalResult ComputerHelper(Tensor &out, const Tensor &lhs, const Tensor &rhs);

// a and b right-aligned: the shorter padded at the front with 1s.
void AlignBroadcastShapes(const std::vector<long> &a, const std::vector<long> &b, std::vector<long> &x,
                          std::vector<long> &y);
// a is rows of rowLength elements and b one such row.
bool IsBroadcastBSOpS(const std::vector<long> &a, const std::vector<long> &b, long &rows, long &rowLength);
// a is rows of rowLength elements and b one element per row.
bool IsBroadcastBSOpB1(const std::vector<long> &a, const std::vector<long> &b, long &rows, long &rowLength);
// Merges neighbouring dimensions that broadcast alike; returns the compact
// rank and leaves the compact shapes at its rank bucket's length.
std::uint32_t BinaryBroadcastShapeCompact(const std::vector<long> &lhs, const std::vector<long> &rhs,
                                          const std::vector<long> &out, std::vector<long> &lhsCompact,
                                          std::vector<long> &rhsCompact, std::vector<long> &outCompact);
// The compact rank alone, nothing logged.
std::uint32_t compactBroadcastRank(const std::vector<long> &lhs, const std::vector<long> &rhs,
                                   const std::vector<long> &out);
// Whether ComputerHelper computes operands of these shapes: every path but
// the general walk over more than 8 compact dimensions does.
bool broadcastFrameComputes(const std::vector<long> &lhs, const std::vector<long> &rhs, const std::vector<long> &out);
void BinaryBroadcastShapeCompactAssign(std::uint32_t ndim, std::vector<long> &lhsCompact, std::vector<long> &rhsCompact,
                                       std::vector<long> &outCompact);
// Calls loop once with the bucket of rank, or logs "NDim too large".
void DispatchRankBucket(std::uint32_t rank, const std::function<void(std::uint32_t)> &loop);

// The general walk: out index i split over the compact out shape, the
// operand positions taken in the compact operand shapes (size-1 entries
// broadcast), in 32-bit unsigned arithmetic.
template <typename In, typename Out, typename Element>
void walkCompactShapes(std::uint32_t bucket, const In *lhs, const In *rhs, Out *out, std::uint64_t count,
                       const std::vector<long> &lhsShape, const std::vector<long> &rhsShape,
                       const std::vector<long> &outShape, Element &&element) {
  const auto n = static_cast<std::uint32_t>(count);
  long coord[8];
  for (std::uint32_t i = 0; i < n; ++i) {
    long c = static_cast<long>(i);
    for (std::int64_t j = static_cast<std::int64_t>(bucket) - 1; j >= 0; --j) {
      const long q = c / outShape[j];
      coord[j] = c - q * outShape[j];
      c = q;
    }
    std::uint32_t li = 0;
    std::uint32_t ri = 0;
    for (std::uint32_t j = 0; j < bucket; ++j) {
      li = li * static_cast<std::uint32_t>(lhsShape[j]) + (lhsShape[j] > 1 ? static_cast<std::uint32_t>(coord[j]) : 0u);
      ri = ri * static_cast<std::uint32_t>(rhsShape[j]) + (rhsShape[j] > 1 ? static_cast<std::uint32_t>(coord[j]) : 0u);
    }
    out[i] = element(lhs[li], rhs[ri]);
  }
}

} // namespace kxtl::qvx
