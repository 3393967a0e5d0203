// Softmax on f32 along the innermost axis that is not 1, one row at a time:
// a scalar maximum, 4-lane exponentials summed per lane, the last elements
// through the maths library, then one reciprocal for the full groups and a
// division for the rest.
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "fast_entry.h"
#include "float_unary_frame.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_copy.h"
#include "kxtl/element_count.h"
#include "kxtl/native/norm.h"
#include "kxtl/operand_separation.h"
#include "kxtl/qvx/unary.h"
#include "kxtl/shape_helpers.h"
#include "lanes.h"
#include "operand_checks.h"
#include "shape_size.h"
#include "unary_bodies.h"

namespace kxtl::qvx {

namespace {

// The output row holds the exponentials between the passes.
void softmaxRow(const float *x, float *y, std::int32_t n) {
  if (n <= 0)
    return;
  float m = x[0];
  for (std::int32_t j = 1; j < n; ++j)
    if (m < x[j])
      m = x[j];
  const std::int32_t g = n / 4 * 4;
  F32x4 lanes = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::int32_t j = 0; j < g; j += 4) {
    F32x4 shifted;
    for (int k = 0; k < 4; ++k)
      shifted[k] = x[j + k] - m;
    const F32x4 e = expF32x4(shifted);
    storeF32x4(y + j, e);
    for (int k = 0; k < 4; ++k)
      lanes[k] = lanes[k] + e[k];
  }
  float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (std::int32_t j = g; j < n; ++j) {
    const float e = std::exp(x[j] - m);
    y[j] = e;
    sum = sum + e;
  }
  const float r = 1.0f / sum;
  for (std::int32_t j = 0; j < g; ++j)
    y[j] = y[j] * r;
  for (std::int32_t j = g; j < n; ++j)
    y[j] = y[j] / sum;
}

} // namespace

LogicalResult SoftmaxImpl(Tensor &fout, const Tensor &fin, long axis) {
  if (!mergeCommonShape({}, fout, fin))
    return LogicalResult::failure("shape mismatch");
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("type mismatch");
  // The extent at the axis is read next: a rank-0 input or an axis outside
  // the rank has none.
  if (axis < -fin.rank || axis >= fin.rank)
    return LogicalResult::failure(fmt::format("Softmax axis {} is out of range for rank {}", axis, fin.rank));
  const long a = axis < 0 ? axis + fin.rank : axis;
  const std::vector<long> extents = fin.getShape().vec();
  if (ProdSize(extents, static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(fin.rank)) != extents[a])
    return LogicalResult::failure(fmt::format("Softmax only support last dim now, but given: {}", axis));
  if (fin.type != ElementType::f32)
    return refuseFloatType("Softmax only support float now, but given: {}", fin.type);
  if (LogicalResult checked = checkOutputReceives(fout, fin, INT64_MAX); checked.failed())
    return checked;
  // The rows are walked through both views' leading dimensions.
  if (fout.getShape() != fin.getShape())
    return LogicalResult::failure("output shape differs from input");
  if (extents[a] > signed32Limit)
    return tooManyElements("softmax row");
  // No element, no row to compute, however many leading coordinates.
  if (checkedElementCount(fin) == 0)
    return LogicalResult::success();
  return SoftmaxLastDimF32(fout, fin, a);
}

namespace {

LogicalResult softmaxRows(Tensor &fout, const Tensor &fin, long axis) {
  if (axis > 0) {
    for (long i = 0; i < fin.shape[0]; ++i) {
      Tensor outRow = fout.getSubTensor(i);
      const Tensor inRow = fin.getSubTensor(i);
      if (LogicalResult result = softmaxRows(outRow, inRow, axis - 1); result.failed())
        return result;
    }
    return LogicalResult::success();
  }
  return runFloatUnary(fout, fin, softmaxRow);
}

} // namespace

LogicalResult SoftmaxLastDimF32(Tensor &fout, const Tensor &fin, long axis) {
  // The whole input apart from the whole output first: each row checked
  // against its own output alone would miss a row's output landing on a
  // row not yet read (an output one row or one element on). The output's
  // very view stays: each row is computed in place, apart from the others.
  Tensor workingIn = fin;
  separateFromOutput(workingIn, fout);
  if (axis == 0 || (fout.isContiguous() && workingIn.isContiguous()))
    return softmaxRows(fout, workingIn, axis);
  // Row by row through copies of rows that are not packed, which may fail
  // for want of memory: into a packed working output, then into fout at
  // once, so that such a failure leaves fout as it was.
  const Tensor work = allocateContiguousTensor(fout.getShape(), fout.type);
  Tensor rows = work;
  if (LogicalResult result = softmaxRows(rows, workingIn, axis); result.failed())
    return result;
  fillIfNotSameView(fout, work);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softmaxApart(Tensor &, const Tensor &, long);

LogicalResult Softmax(Tensor &fout, const Tensor &fin, long axis) {
  return callBesideOutputs<InputReading::elements>(&softmaxApart, fout, fin, axis);
}

static LogicalResult softmaxApart(Tensor &fout, const Tensor &fin, long axis) {
  return runFastOrReference(SoftmaxImpl, native::Softmax, fout, fin, axis);
}

} // namespace kxtl::qvx
