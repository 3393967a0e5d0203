#pragma once

// The definition of ComputerHelper, included only by the instance units.
// Every loop runs in increasing index order and reads a value fixed for a
// loop or a row once before it, so out may share storage with an operand
// (in place, or overlapping one-byte views) and still get what the plain
// scalar loop gives; the compiler vectorises only where that holds.

#include <functional>

#include "broadcast_frame.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"

namespace kxtl::qvx {

template <typename Op, typename In, typename Out>
LogicalResult ComputerHelper(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  const Op op{};
  Tensor outC = toContiguous(out);
  const Tensor lhsC = toContiguous(lhs);
  const Tensor rhsC = toContiguous(rhs);
  const auto o = outC.getMutableData<Out>();
  const auto l = lhsC.getData<In>();
  const auto r = rhsC.getData<In>();
  const std::vector<long> lhsShape = lhsC.getShape().vec();
  const std::vector<long> rhsShape = rhsC.getShape().vec();
  const std::vector<long> outShape = outC.getShape().vec();
  const auto n = static_cast<std::int64_t>(o.size());
  Out *y = o.data();
  const In *a = l.data();
  const In *b = r.data();
  Context &context = Context::get();
  long rows = 0;
  long length = 0;
  if (lhsShape == rhsShape) {
    context.debug("Same shape");
    for (std::int64_t i = 0; i < n; ++i)
      y[i] = op(a[i], b[i]);
  } else if (l.size() == 1) {
    context.debug("Scalar lhs");
    const In v = a[0];
    for (std::int64_t i = 0; i < n; ++i)
      y[i] = op(v, b[i]);
  } else if (r.size() == 1) {
    context.debug("Scalar rhs");
    const In v = b[0];
    for (std::int64_t i = 0; i < n; ++i)
      y[i] = op(a[i], v);
  } else if (IsBroadcastBSOpS(lhsShape, rhsShape, rows, length)) {
    context.debug("Equivalent to (B,S) op (S)");
    if (rows > 0 && length > 0)
      for (long row = 0; row < rows; ++row)
        for (long s = 0; s < length; ++s)
          y[row * length + s] = op(a[row * length + s], b[s]);
  } else if (IsBroadcastBSOpS(rhsShape, lhsShape, rows, length)) {
    context.debug("Equivalent to (S) op (B,S)");
    if (rows > 0 && length > 0)
      for (long row = 0; row < rows; ++row)
        for (long s = 0; s < length; ++s)
          y[row * length + s] = op(a[s], b[row * length + s]);
  } else if (IsBroadcastBSOpB1(lhsShape, rhsShape, rows, length)) {
    context.debug("Equivalent to  (B,S) op (B,1)");
    if (rows > 0 && length > 0)
      for (long row = 0; row < rows; ++row) {
        const In v = b[row];
        for (long s = 0; s < length; ++s)
          y[row * length + s] = op(a[row * length + s], v);
      }
  } else if (IsBroadcastBSOpB1(rhsShape, lhsShape, rows, length)) {
    context.debug("Equivalent to (B,1) op (B,S)");
    if (rows > 0 && length > 0)
      for (long row = 0; row < rows; ++row) {
        const In v = a[row];
        for (long s = 0; s < length; ++s)
          y[row * length + s] = op(v, b[row * length + s]);
      }
  } else {
    context.debug("non-specific broadcast");
    std::vector<long> lhsCompact, rhsCompact, outCompact;
    const std::uint32_t k =
        BinaryBroadcastShapeCompact(lhsShape, rhsShape, outShape, lhsCompact, rhsCompact, outCompact);
    bool ran = false;
    const std::function<void(std::uint32_t)> loop = [&](std::uint32_t bucket) {
      ran = true;
      walkCompactShapes(bucket, a, b, y, o.size(), lhsCompact, rhsCompact, outCompact, op);
    };
    DispatchRankBucket(k, loop);
    // More than 8 compact dimensions: nothing computed, the reference kernel
    // takes the call.
    if (!ran)
      return LogicalResult::failure("");
  }
  fillIfNotSameView(out, outC);
  return LogicalResult::success();
}

} // namespace kxtl::qvx
