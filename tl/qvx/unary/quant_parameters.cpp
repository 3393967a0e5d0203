/*
 * Vets scales, zero points and output before the quantising and dequantising loops index them
 * untested, and splits a shape around an axis for per-axis loops.
 */
#include "quant_parameters.h"

#include <fmt/format.h>

#include "operand_checks.h"

namespace kxtl::qvx {

LogicalResult checkQuantParameters(const Tensor &fout, const std::vector<double> &scales,
                                   const std::vector<long> &zeroPoints, bool perAxis, long axis) {
  if (scales.size() != zeroPoints.size())
    return LogicalResult::failure("Scale and zero point size mismatch");
  if (perAxis) {
    // The extent at the axis is read next.
    if (axis < -fout.rank || axis >= fout.rank)
      return LogicalResult::failure(fmt::format("axis {} is out of range for rank {}", axis, fout.rank));
    // For shape {2, 3, 4}, axis -1 becomes 2, so four pairs are needed.
    const long a = axis < 0 ? axis + fout.rank : axis;
    if (static_cast<std::uint64_t>(fout.shape[a]) != scales.size())
      return LogicalResult::failure(
          fmt::format("Scale number must be {} of fout axis {}", static_cast<std::uint64_t>(fout.shape[a]), axis));
  } else if (zeroPoints.size() != 1) {
    // The counts are known equal by now, so testing the zero points covers the scales too.
    return LogicalResult::failure("Scale number must be 1 in per tensor mode");
  }
  return LogicalResult::success();
}

LogicalResult checkQuantOutput(const Tensor &fout, const Tensor &fin, std::int64_t limit) {
  if (LogicalResult checked = checkOutputReceives(fout, fin, limit); checked.failed())
    return checked;
  if (fout.getShape() != fin.getShape())
    return LogicalResult::failure("output shape differs from input");
  return LogicalResult::success();
}

// Takes an axis already made non-negative; -1 would put every extent into inner. Shape {2, 3, 4}
// with a = 1 gives 2, 3 and 4, and element (1, 2, 3) lies at (1 * 3 + 2) * 4 + 3 = 23.
AxisSplit splitAtAxis(ude::ArrayRef<long> shape, long a) {
  AxisSplit split;
  for (long i = 0; i < static_cast<long>(shape.size()); ++i) {
    if (i < a)
      split.outer *= shape[i];
    else if (i == a)
      split.count = shape[i];
    else
      split.inner *= shape[i];
  }
  return split;
}

} // namespace kxtl::qvx
