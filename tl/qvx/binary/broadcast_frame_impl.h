#pragma once

// The definition of ComputerHelper, included only by the instance units.
// Every loop runs in increasing index order and reads a value fixed for a
// loop or a row once before it, so out may be an operand's very view (in
// place) and still get what separate buffers give; the compiler vectorises
// only where the plain scalar loop's result holds. Operands that meet out
// otherwise reach the frame as copies (the entries in binary_entries.cpp).

#include <functional>

#include "broadcast_frame.h"
#include "kxtl/context.h"
#include "kxtl/row_loop.h"
#include "packed_view.h"

namespace kxtl::qvx {

// The dense rows, placed as every elementwise row loop is
// (kxtl/row_loop.h): both operands moving, or one held at a value read
// before the row.
template <typename Op, typename In, typename Out>
KXTL_ROW_LOOP void rowOfBoth(Out *y, const In *a, const In *b, std::int64_t n, const Op op) {
  for (std::int64_t i = 0; i < n; ++i)
    y[i] = op(a[i], b[i]);
}
template <typename Op, typename In, typename Out>
KXTL_ROW_LOOP void rowOfLeftValue(Out *y, const In v, const In *b, std::int64_t n, const Op op) {
  for (std::int64_t i = 0; i < n; ++i)
    y[i] = op(v, b[i]);
}
template <typename Op, typename In, typename Out>
KXTL_ROW_LOOP void rowOfRightValue(Out *y, const In *a, const In v, std::int64_t n, const Op op) {
  for (std::int64_t i = 0; i < n; ++i)
    y[i] = op(a[i], v);
}

template <typename Op, typename In, typename Out>
LogicalResult ComputerHelper(Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  const Op op{};
  const PackedView<Tensor> outC(out);
  const PackedView<const Tensor> lhsC(lhs);
  const PackedView<const Tensor> rhsC(rhs);
  const auto o = outC->template getMutableData<Out>();
  const auto l = lhsC->template getData<In>();
  const auto r = rhsC->template getData<In>();
  const auto n = static_cast<std::int64_t>(o.size());
  Out *y = o.data();
  const In *a = l.data();
  const In *b = r.data();
  Context &context = Context::get();
  if (lhsC->getShape() == rhsC->getShape()) {
    context.debug("Same shape");
    rowOfBoth(y, a, b, n, op);
  } else if (l.size() == 1) {
    context.debug("Scalar lhs");
    rowOfLeftValue(y, a[0], b, n, op);
  } else if (r.size() == 1) {
    context.debug("Scalar rhs");
    rowOfRightValue(y, a, b[0], n, op);
  } else {
    // The shapes as lists only for the broadcasts.
    const std::vector<long> lhsShape = lhsC->getShape().vec();
    const std::vector<long> rhsShape = rhsC->getShape().vec();
    long rows = 0;
    long length = 0;
    if (IsBroadcastBSOpS(lhsShape, rhsShape, rows, length)) {
      context.debug("Equivalent to (B,S) op (S)");
      if (rows > 0 && length > 0)
        for (long row = 0; row < rows; ++row)
          rowOfBoth(y + row * length, a + row * length, b, length, op);
    } else if (IsBroadcastBSOpS(rhsShape, lhsShape, rows, length)) {
      context.debug("Equivalent to (S) op (B,S)");
      if (rows > 0 && length > 0)
        for (long row = 0; row < rows; ++row)
          rowOfBoth(y + row * length, a, b + row * length, length, op);
    } else if (IsBroadcastBSOpB1(lhsShape, rhsShape, rows, length)) {
      context.debug("Equivalent to  (B,S) op (B,1)");
      if (rows > 0 && length > 0)
        for (long row = 0; row < rows; ++row)
          rowOfRightValue(y + row * length, a + row * length, b[row], length, op);
    } else if (IsBroadcastBSOpB1(rhsShape, lhsShape, rows, length)) {
      context.debug("Equivalent to (B,1) op (B,S)");
      if (rows > 0 && length > 0)
        for (long row = 0; row < rows; ++row)
          rowOfLeftValue(y + row * length, a[row], b + row * length, length, op);
    } else {
      context.debug("non-specific broadcast");
      std::vector<long> lhsCompact, rhsCompact, outCompact;
      const std::uint32_t k = BinaryBroadcastShapeCompact(lhsShape, rhsShape, outC->getShape().vec(), lhsCompact,
                                                          rhsCompact, outCompact);
      bool ran = false;
      const std::function<void(std::uint32_t)> loop = [&](std::uint32_t bucket) {
        ran = true;
        walkCompactShapes(bucket, a, b, y, o.size(), lhsCompact, rhsCompact, outCompact, op);
      };
      DispatchRankBucket(k, loop);
      // More than 8 compact dimensions: nothing computed, the reference
      // kernel takes the call.
      if (!ran)
        return LogicalResult::failure("");
    }
  }
  outC.writeBack();
  return LogicalResult::success();
}

} // namespace kxtl::qvx
