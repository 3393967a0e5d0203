/*
 * Refuses operands that a row or block kernel could not read within bounds, and works out how to
 * bring the chosen axes last. The checks build on one another: axes are brought into range before
 * they index a shape, and shapes are proved equal before one element count stands for both
 * tensors. The first failure is returned, and output arguments are meaningful only on success. The
 * permutation builders check nothing and rely on axes already normalised.
 */
#include "norm/norm_frame.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "kxtl/element_count.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::native::norm {

bool holdsElements(const Tensor &tensor, ElementType type, std::int64_t count) {
  // A count beyond 64 bits addresses nothing a host could have allocated.
  const std::optional<std::int64_t> held = checkedElementCount(tensor);
  return tensor.hasData() && tensor.storage->data != nullptr && tensor.type == type && held && *held >= count;
}

LogicalResult checkNormOperands(const Tensor &fout, const Tensor &fin) {
  if (!haveCommonShape(fout, fin))
    return LogicalResult::failure("input and output shape miss");
  if (!isF32OrF16(fin.type))
    return LogicalResult::failure("fin should be float32 or float16");
  if (fout.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("input and output type miss");
  return LogicalResult::success();
}

LogicalResult checkRowOperands(const Tensor &fout, const Tensor &fin, std::string_view shapeMessage,
                               OperandData data) {
  if (!(fout.getShape() == fin.getShape()))
    return LogicalResult::failure(std::string(shapeMessage));
  // With the shapes equal, fout's count is fin's too, so zero here means that neither side needs
  // storage.
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout");
  if (*count == 0 || data == OperandData::unchecked)
    return LogicalResult::success();
  if (!fout.hasData() || fout.storage->data == nullptr)
    return LogicalResult::failure("fout has no data");
  if (!fin.hasData() || fin.storage->data == nullptr)
    return LogicalResult::failure("fin has no data");
  return LogicalResult::success();
}

LogicalResult normaliseAxis(long &axis, std::int64_t rank) {
  // Kept for the message, as axis is changed below: -3 on rank 2 becomes -1 but is reported as -3.
  const long given = axis;
  if (rank == 0 && axis == -1)
    return LogicalResult::success();
  if (axis < 0)
    axis += rank;
  if (axis < 0 || axis >= rank)
    return LogicalResult::failure(fmt::format("invalid axis {}, rank {}", given, rank));
  return LogicalResult::success();
}

// normalised is appended to, not cleared, so it must come in empty, and after a failure it may
// hold the axes before the bad one. Rank 3 with {-1, 0, 2} gives {2, 0}, in order of first
// mention.
LogicalResult normaliseAxes(const std::vector<long> &axes, std::int64_t rank, std::vector<long> &normalised) {
  if (axes.empty())
    return LogicalResult::failure("axes must not be empty");
  std::vector<bool> seen(static_cast<std::size_t>(rank), false);
  for (long given : axes) {
    const long axis = given < 0 ? given + rank : given;
    if (axis < 0 || axis >= rank)
      return LogicalResult::failure(fmt::format("invalid axis {}, rank {}", given, rank));
    // An axis named again is the same axis: it is normalised over once.
    if (seen[static_cast<std::size_t>(axis)])
      continue;
    seen[static_cast<std::size_t>(axis)] = true;
    normalised.push_back(axis);
  }
  return LogicalResult::success();
}

LogicalResult checkBlockOperands(const Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                 std::vector<long> &normalised, std::int64_t &blockSize, OperandData data) {
  if (LogicalResult checked = normaliseAxes(axes, fin.rank, normalised); checked.failed())
    return checked;
  // An output never configured: the host skipped the config.
  if (!isF32OrF16(fout.type))
    return unknownElementType(fout.type);
  if (LogicalResult checked = checkRowOperands(fout, fin, "input and output shape miss", data); checked.failed())
    return checked;
  // For fin of shape {2, 3, 4} and axes {-1, 1}, normalised is {2, 1} and the block holds 4 * 3 =
  // 12 elements.
  std::vector<long> blockShape;
  for (long axis : normalised)
    blockShape.push_back(fin.shape[axis]);
  // An empty fout passes the row checks whatever its other extents.
  const std::optional<std::int64_t> block = checkedElementCount(blockShape);
  if (!block)
    return tooManyElements("fin");
  blockSize = *block;
  return LogicalResult::success();
}

LogicalResult checkParameter(const Tensor &parameter, const char *name, ElementType type, std::int64_t count,
                             bool exact, OperandData data) {
  const std::optional<std::int64_t> held = checkedElementCount(parameter);
  // Both branches refuse a parameter whose count does not fit in 64 bits and accept one larger
  // than needed; exact then narrows that to equality.
  const bool holds = data == OperandData::checked ? holdsElements(parameter, type, count)
                                                  : parameter.type == type && held && *held >= count;
  if (holds && (!exact || held == count))
    return LogicalResult::success();
  return LogicalResult::failure(
      fmt::format("{} must hold {} elements of type {}", name, count, getElementTypeName(type)));
}

// axis must be in [0, rank), so rank is at least 1. Rank 4 with axis 1 gives {0, 3, 2, 1}, which
// is its own inverse.
std::vector<long> swapWithLast(std::int64_t rank, long axis) {
  std::vector<long> permutation;
  for (long i = 0; i < rank; ++i)
    permutation.push_back(i);
  std::swap(permutation[static_cast<std::size_t>(axis)], permutation.back());
  return permutation;
}

// listed must hold distinct axes counted from the front, or the permutation would not have rank
// entries. Rank 4 with {2, 0} gives permutation {1, 3, 2, 0} and trailing {2, 3}. Order counts for
// identity: on rank 3, {1, 2} keeps it and {2, 1} does not. trailing ascends, so arranging the
// permuted tensor by it yields the identity, which ends a caller's recursion.
TrailingAxes arrangeTrailing(std::int64_t rank, const std::vector<long> &listed) {
  TrailingAxes arranged;
  for (long i = 0; i < rank; ++i)
    if (std::find(listed.begin(), listed.end(), i) == listed.end())
      arranged.permutation.push_back(i);
  arranged.permutation.insert(arranged.permutation.end(), listed.begin(), listed.end());
  for (std::size_t i = 0; i < arranged.permutation.size(); ++i)
    arranged.identity = arranged.identity && arranged.permutation[i] == static_cast<long>(i);
  for (std::int64_t i = rank - static_cast<std::int64_t>(listed.size()); i < rank; ++i)
    arranged.trailing.push_back(i);
  return arranged;
}

} // namespace kxtl::native::norm
