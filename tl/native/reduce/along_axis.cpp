/*
 * Decides whether a scan along one axis may run, reporting the first rule that fails and handing
 * back the axis counted from the front. scanAlongAxis calls it before building its permutation, so
 * a refusal returns before a row is read or written.
 */
#include "reduce/along_axis.h"

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "reduce/reduce_rows.h"

namespace kxtl::native {

LogicalResult checkAxisScan(const Tensor &fout, const Tensor &fin, long axis, std::string_view op, long &lastAxis,
                            OperandData data) {
  // Compares just two described types: an undescribed fout passes here and is refused after fin's
  // own type has been judged.
  const bool bothValid = fout.type != ElementType::invalid && fin.type != ElementType::invalid;
  if (bothValid && fout.type != fin.type)
    return LogicalResult::failure("input and output element type miss");
  if (bothValid && fout.rank >= 1 && fin.rank >= 1 && fout.rank != fin.rank)
    return LogicalResult::failure("input and output rank miss");
  if (fout.rank < 0 || fout.rank > Tensor::maxRank)
    return LogicalResult::failure("input and output rank miss");
  const std::int64_t rank = fin.rank;
  // For rank 3, axis -1 becomes 2 and -4 becomes -1, which is refused. Rank 0 accepts -1 and
  // leaves lastAxis at -1, so callers must handle rank 0 before indexing with it.
  lastAxis = axis < 0 ? axis + rank : axis;
  const bool inRange = rank == 0 ? axis == -1 : (lastAxis >= 0 && lastAxis < rank);
  if (!inRange || rank < 0 || rank > Tensor::maxRank)
    return LogicalResult::failure(fmt::format("{} axis {} out of range for rank {}", op, axis, rank));
  if (!isListed(fin.type, AxisScanTypes{}))
    return LogicalResult::failure(fmt::format("{} fin should be in [si8, si16, s32, s64, f16, f32]", op));
  // The rows are read and written by fin's shape and type.
  if (fout.type != fin.type)
    return LogicalResult::failure("input and output element type miss");
  if (fout.getShape() != fin.getShape())
    return LogicalResult::failure("input and output shape miss");
  if (data == OperandData::unchecked)
    return LogicalResult::success();
  if (hasElements(fin) && !kxtl::storageHasBytes(fin))
    return LogicalResult::failure(fmt::format("{} fin has no data", op));
  if (hasElements(fout) && !kxtl::storageHasBytes(fout))
    return LogicalResult::failure(fmt::format("{} fout has no data", op));
  return LogicalResult::success();
}

} // namespace kxtl::native
