// MatMul: checks, 1-D operands, batch broadcast and the typed loops.
#include <string>
#include <vector>

#include "common/binary_checks.h"
#include "common/tensor_helpers.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/matmul.h"
#include "kxtl/operand_separation.h"
#include "matmul/matmul_checks.h"
#include "matmul/matmul_loop.h"

namespace kxtl::native {

namespace {

// Whether the tensor can be addressed: storage behind every element it views.
bool addressable(const Tensor &tensor) {
  for (long i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 1)
      return true; // nothing is read or written
  return tensor.storage != nullptr && tensor.storage->data != nullptr;
}

// The output view must be [batch..., M, N] for the operand views, and every
// operand batch axis must match the output's or be 1 to broadcast.
LogicalResult checkShapes(const Tensor &out, const Tensor &lhs, const Tensor &rhs) {
  if (out.rank < 2 || out.rank < lhs.rank || out.rank < rhs.rank || out.shape[out.rank - 2] != lhs.shape[lhs.rank - 2] ||
      out.shape[out.rank - 1] != rhs.shape[rhs.rank - 1])
    return LogicalResult::failure("output shape miss");
  for (const Tensor *operand : {&lhs, &rhs})
    for (long i = 0; i + 2 < operand->rank; ++i) {
      const long extent = operand->shape[i];
      const long target = out.shape[out.rank - operand->rank + i];
      if (extent != target && extent != 1)
        return LogicalResult::failure("operands batch shape miss");
    }
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult matMulApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult MatMul(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elements>(&matMulApart, fout, lhs, rhs);
}

LogicalResult checkMatMulOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, MatMulViews &views) {
  if (lhs.type != ElementType::invalid && rhs.type != ElementType::invalid && lhs.type != rhs.type)
    return LogicalResult::failure("operands tensor element type miss");
  if (lhs.rank < 1 || rhs.rank < 1)
    return LogicalResult::failure("two operands shape miss");
  Tensor &left = views.left = lhs;
  Tensor &right = views.right = rhs;
  Tensor &out = views.out = fout;
  if (lhs.rank == 1 && rhs.rank == 1) {
    left = lhs.unsqueeze(0);
    right = rhs.unsqueeze(-1);
    out = fout.unsqueeze(0);
  } else if (lhs.rank == 1) {
    left = lhs.unsqueeze(0);
    out = fout.unsqueeze(-2);
  } else if (rhs.rank == 1) {
    right = rhs.unsqueeze(-1);
    out = fout.unsqueeze(-1);
  }
  if (left.shape[left.rank - 1] != right.shape[right.rank - 2])
    return LogicalResult::failure("two operands shape miss");
  if (LogicalResult shapes = checkShapes(out, left, right); shapes.failed())
    return shapes;
  bool outKnown = false;
  bool inKnown = false;
  selectElementType(fout.type, MatMulTypes{}, [&](auto) { outKnown = true; });
  selectElementType(lhs.type, MatMulTypes{}, [&](auto) { inKnown = true; });
  if (!outKnown)
    return unknownElementType(fout.type);
  if (!inKnown)
    return unknownElementType(lhs.type);
  // rhs is read as lhs's type: an invalid rhs beside a valid lhs cannot be.
  if (rhs.type != lhs.type)
    return unknownElementType(rhs.type);
  return LogicalResult::success();
}

static LogicalResult matMulApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  MatMulViews views;
  if (LogicalResult checked = checkMatMulOperands(fout, lhs, rhs, views); checked.failed())
    return checked;
  Tensor &left = views.left;
  Tensor &right = views.right;
  Tensor &out = views.out;
  if (out.rank >= 3) {
    left = broadcastView(left, out.getShape(), -3);
    right = broadcastView(right, out.getShape(), -3);
  }
  const long K = right.shape[right.rank - 2];

  const ElementType outType = fout.type;
  const ElementType inType = lhs.type;
  if (!addressable(out) || !addressable(left) || !addressable(right))
    return LogicalResult::failure("operands or output have no storage");

  Tensor workOut = toInnerContiguous(out);
  const Tensor workLeft = toInnerContiguous(left);
  const Tensor workRight = toInnerContiguous(right);
  const ude::ArrayRef<long> point = Context::get().getTracePoint();
  const std::vector<long> tracePoint(point.begin(), point.end());
  selectElementType(outType, MatMulTypes{}, [&](auto o) {
    selectElementType(inType, MatMulTypes{}, [&](auto i) {
      matMulLoop<decltype(i)::value, decltype(o)::value>(workOut, workLeft, workRight, K, tracePoint);
    });
  });
  fillIfNotSameView(out, workOut);
  return LogicalResult::success();
}

} // namespace kxtl::native
