/*
 * Decides whether a channel-last resize may run, before any pixel is read or written. The tests go
 * from the parameter vectors to types, ranks, batch extents, storage and finally the clamp-mode
 * plane, and the first failure is returned with its message. Later tests index shapes by rank and
 * so depend on the earlier ones. The samplers do no such checks of their own.
 */
#include "resize/nhwc_frame.h"

#include "resize/operand_checks.h"

namespace kxtl::native::resize {

LogicalResult checkNhwcResize(const Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                              const std::vector<double> &step, bool clampToBorder, OperandData data) {
  if (offset.size() != 2)
    return LogicalResult::failure("invalid offset info. Should contain 2 elements: offsetH and offsetW");
  if (step.size() != 2)
    return LogicalResult::failure("invalid step info. Should contain 2 elements: stepH and stepW");
  // The guard keeps shape[rank - 1] from being read at rank 0 and leaves tensors without a type to
  // the tests below. A channel extent of -1 in fout is let through.
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.rank > 0 && fin.rank > 0) {
    if (fout.shape[fout.rank - 1] != -1 && fout.shape[fout.rank - 1] != fin.shape[fin.rank - 1])
      return LogicalResult::failure("invalid tensor shape. The C dims of pad, fin and fout must be same");
    if (fin.rank != fout.rank)
      return LogicalResult::failure("invalid rank. Fin and Fout should have same rank");
  }
  // What the loops rely on beyond the checks above: one element type, at
  // least height, width and channels, one batch, data behind the views and
  // a pixel to clamp to.
  if (fout.type != ElementType::f32 && fout.type != ElementType::f16)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fout.type));
  // The walk reads fin's storage through the element type chosen from fout, so the two must agree.
  if (fin.type != fout.type)
    return LogicalResult::failure(fmt::format("invalid element type. Fin should be {} as Fout, got {}",
                                              getElementTypeName(fout.type), getElementTypeName(fin.type)));
  if (fin.rank < 3)
    return LogicalResult::failure(fmt::format("invalid rank. Fin and Fout should have rank 3 or more, got {}", fin.rank));
  if (fin.rank != fout.rank)
    return LogicalResult::failure("invalid rank. Fin and Fout should have same rank");
  // All axes before height, width and channels. Output batch coordinates index fin directly, with
  // no bounds test, so equal extents are what keep those reads in range.
  for (long d = 0; d < fin.rank - 3; ++d)
    if (fin.shape[d] != fout.shape[d])
      return LogicalResult::failure(fmt::format("invalid tensor shape. The batch dims of fin and fout must be same, "
                                                "dim {}: {} and {}",
                                                d, fin.shape[d], fout.shape[d]));
  // Skipped when the caller asks about shapes only, before fout has storage.
  if (data == OperandData::checked) {
    if (LogicalResult present = requireData(fin, "fin"); present.failed())
      return present;
    if (LogicalResult present = requireData(fout, "fout"); present.failed())
      return present;
  }
  const long inH = fin.shape[fin.rank - 3];
  const long inW = fin.shape[fin.rank - 2];
  // With an extent of 0, clampIndex would return -1 for index 0. An fout without pixels passes
  // because nothing is sampled, and pad mode passes because every position then takes the pad
  // vector.
  if (clampToBorder && (inH < 1 || inW < 1) && checkedElementCount(fout.getShape().take_front(fout.rank - 1)) != 0)
    return LogicalResult::failure(
        fmt::format("empty fin plane ({} x {}): clamp mode has no pixel to clamp to", inH, inW));
  return LogicalResult::success();
}

} // namespace kxtl::native::resize
