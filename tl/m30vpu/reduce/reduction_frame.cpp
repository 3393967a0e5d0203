/*
 * Brings a reduction over arbitrary axes to the one form a row driver handles: a single reduce
 * axis, placed last. reduceFrame views fout and psum with their reduced axes restored, checks
 * everything, then takes one of three routes: straight to the driver, through reduceNothing when
 * no axis is listed, or through permuted and merged rows that re-enter reduceFrame with the last
 * axis. checkReduceFrame is also usable alone, without data, to validate shapes and types. Axes
 * must go through normaliseAxes before they index anything, because the later steps assume they
 * are in range and distinct.
 */
#include "reduction_frame.h"

#include <algorithm>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/trace.h"
#include "reduce_common.h"

namespace kxtl::m30vpu::detail {

namespace {

// Rank 0 counts as not described, so the first rank comparison in checkReduceFrame lets it
// through; checkOperands compares the ranks again without that exception.
bool isDescribed(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 0; }

// reduced holds one flag per axis of fin. An untyped fout passes here and is refused by
// checkOperands as an unknown element type. An extent of -1 in fin matches any extent of fout.
LogicalResult checkOutput(const Tensor &fout, const Tensor &fin, const std::vector<bool> &reduced) {
  if (fout.type == ElementType::invalid)
    return LogicalResult::success();
  for (std::int64_t i = 0; i < fin.rank; ++i) {
    if (reduced[static_cast<std::size_t>(i)]) {
      if (fout.rank > 0 && fout.shape[i] != 1)
        return failure("output should have size 1 on reduce axis");
    } else if (fin.type != ElementType::invalid && fin.rank > 0 && fout.rank > 0 && fin.shape[i] != -1 &&
               fin.shape[i] != fout.shape[i]) {
      return failure("output should have size the same as input on none reduce dims");
    }
  }
  return LogicalResult::success();
}

// f32 is required even when fout is f16, because the partial sum is the accumulator's starting
// value and not an element of the output.
LogicalResult checkPartialSum(const Tensor &psum, const Tensor &fout) {
  if (psum.type != ElementType::f32)
    return failure(fmt::format("psum should be f32, not {}", getElementTypeName(psum.type)));
  if (psum.getShape().vec() != fout.getShape().vec())
    return failure(fmt::format("psum shape {} should be the shape of fout {}", formatDims(psum.getShape()),
                               formatDims(fout.getShape())));
  return LogicalResult::success();
}

// What the driver needs beyond the checks above: known element types,
// tensors of one rank, psum like fout, and data behind every tensor.
LogicalResult checkOperands(const Tensor &fout, const Tensor &fin, const Tensor *psum, native::OperandData data) {
  if (!isReduceElement(fout.type))
    return unknownElementType(fout.type);
  if (!isReduceElement(fin.type))
    return unknownElementType(fin.type);
  if (fout.rank != fin.rank)
    return failure("fin and fout rank mismatch");
  if (psum != nullptr)
    if (LogicalResult checked = checkPartialSum(*psum, fout); checked.failed())
      return checked;
  // Everything above needs only types and shapes; the storage checks start here.
  if (data == native::OperandData::unchecked)
    return LogicalResult::success();
  if (lacksData(fin))
    return failure("fin has no data");
  if (lacksData(fout))
    return failure("fout has no data");
  if (psum != nullptr && lacksData(*psum))
    return failure("psum has no data");
  return LogicalResult::success();
}

// No axis listed: every tensor gains a trailing extent-1 axis, so that each
// row holds one element. At the highest rank the first two axes are merged
// to make room, and the merged fout is written back.
LogicalResult reduceNothing(Tensor &fout, const Tensor &fin, const Tensor *psum, const RowDriver &driver) {
  // Unmerged, [2,3] becomes [2,3,1]: six rows of one element. At the highest rank the leading 2
  // and 3 become 6, which leaves room for the new axis. fin's rank decides for all tensors, since
  // the checks have made their ranks equal.
  const bool merge = fin.rank == Tensor::maxRank;
  const auto widened = [merge](const Tensor &tensor) {
    return (merge ? flattenDims(tensor, 0, 1) : tensor).unsqueeze(-1);
  };
  Tensor foutRows = widened(fout);
  const Tensor finRows = widened(fin);
  Tensor psumRows;
  if (psum != nullptr)
    psumRows = widened(*psum);
  if (LogicalResult result = driver(foutRows, finRows, psum != nullptr ? &psumRows : nullptr); result.failed())
    return result;
  if (merge)
    fillIfNotSameView(fout, reshape(foutRows, fout.getShape()));
  return LogicalResult::success();
}

} // namespace

// Negative axes count from the end: at rank 4, -1 becomes 3. {1, -3} is refused as a repeat, since
// both mean 1. The results are appended in the order given, so normalised should start empty;
// after a failure it may hold the axes accepted so far.
LogicalResult normaliseAxes(const std::vector<long> &axes, std::int64_t rank, const char *noun,
                            std::vector<long> &normalised) {
  std::vector<bool> seen(static_cast<std::size_t>(rank), false);
  for (long given : axes) {
    const long axis = given < 0 ? given + rank : given;
    if (axis < 0 || axis >= rank)
      return failure(fmt::format("invalid {} {}, finRank {}", noun, given, rank));
    if (seen[static_cast<std::size_t>(axis)])
      return failure(fmt::format("repeated {} {}", noun, given));
    seen[static_cast<std::size_t>(axis)] = true;
    normalised.push_back(axis);
  }
  return LogicalResult::success();
}

bool lacksData(const Tensor &tensor) {
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 0)
      return true;
  // A count that overflows is treated as missing data, while a tensor with zero elements needs no
  // storage.
  const std::optional<std::int64_t> count = checkedElementCount(tensor);
  if (!count)
    return true;
  return *count > 0 && !kxtl::storageHasBytes(tensor);
}

// Kept axes come first in descending order, then the reduce axes as listed: rank 4 with {1,3}
// gives {2,0,1,3}. The listed order sets the order of elements in a merged row, and so the
// rounding of a sequential f32 sum. Axes must already be normalised.
std::vector<long> reduceAxisOrder(std::int64_t rank, const std::vector<long> &reduceAxes) {
  std::vector<bool> reduced(static_cast<std::size_t>(rank), false);
  for (long axis : reduceAxes)
    reduced[static_cast<std::size_t>(axis)] = true;
  std::vector<long> order;
  for (std::int64_t i = rank - 1; i >= 0; --i)
    if (!reduced[static_cast<std::size_t>(i)])
      order.push_back(i);
  order.insert(order.end(), reduceAxes.begin(), reduceAxes.end());
  return order;
}

namespace {

// fout or psum as the frame takes it: one of the rank keepDim false gives
// (fin's less each reduce axis, listed once) is viewed with an extent-1
// axis at each, over the same bytes; any other as given.
Tensor withReducedAxes(const Tensor &tensor, const Tensor &fin, const std::vector<long> &axes) {
  // Whatever does not fit is returned unchanged, so that checkReduceFrame can report the reason.
  if (tensor.type == ElementType::invalid || !isDescribed(fin) || fin.rank > Tensor::maxRank || tensor.rank < 0 ||
      tensor.rank >= fin.rank)
    return tensor;
  std::vector<long> reduceAxes;
  if (normaliseAxes(axes, fin.rank, "reduce axis", reduceAxes).failed() ||
      tensor.rank + static_cast<std::int64_t>(reduceAxes.size()) != fin.rank)
    return tensor;
  // Ascending, each insertion lands at its axis of fin.
  std::sort(reduceAxes.begin(), reduceAxes.end());
  Tensor view = tensor;
  // For fin [2,3,4,5] and axes {3,1}, [2,4] becomes [2,1,4], then [2,1,4,1]. Inserting at 3 first
  // would fall outside a rank 2 tensor.
  for (long axis : reduceAxes)
    view = view.unsqueeze(axis);
  return view;
}

} // namespace

LogicalResult checkReduceFrame(const Tensor &givenFout, const Tensor &fin, const Tensor *givenPsum,
                               const std::vector<long> &axes, native::OperandData data) {
  const Tensor fout = withReducedAxes(givenFout, fin, axes);
  const Tensor partial = givenPsum != nullptr ? withReducedAxes(*givenPsum, fin, axes) : Tensor();
  const Tensor *psum = givenPsum != nullptr ? &partial : nullptr;
  if (isDescribed(fout) && isDescribed(fin) && fout.rank != fin.rank)
    return failure("fin and fout rank mismatch");
  // The rank sizes the vectors below and bounds the shape reads, so it must be in range first.
  if (fin.rank < 0 || fin.rank > Tensor::maxRank)
    return failure("fin and fout rank mismatch");
  const std::int64_t rank = fin.rank;
  std::vector<long> reduceAxes;
  if (LogicalResult checked = normaliseAxes(axes, rank, "reduce axis", reduceAxes); checked.failed())
    return checked;
  std::vector<bool> reduced(static_cast<std::size_t>(rank), false);
  for (long axis : reduceAxes)
    reduced[static_cast<std::size_t>(axis)] = true;
  if (LogicalResult checked = checkOutput(fout, fin, reduced); checked.failed())
    return checked;
  return checkOperands(fout, fin, psum, data);
}

// {1,-1} over [2,3,4] gives 3 * 4 = 12. No axes gives 1, the row length reduceNothing builds; an
// axis out of range or an overflow gives nullopt.
std::optional<std::int64_t> reducedRowLength(const Tensor &fin, const std::vector<long> &axes) {
  std::int64_t length = 1;
  for (long given : axes) {
    const long axis = given < 0 ? given + fin.rank : given;
    if (axis < 0 || axis >= fin.rank)
      return std::nullopt;
    const std::optional<std::int64_t> product = checkedMultiply(length, fin.shape[axis]);
    if (!product)
      return std::nullopt;
    length = *product;
  }
  return length;
}

LogicalResult reduceFrame(Tensor &givenFout, const Tensor &fin, const Tensor *givenPsum, const std::vector<long> &axes,
                          const RowDriver &driver) {
  // A fout without the reduced axes is written through its view with them.
  Tensor fout = withReducedAxes(givenFout, fin, axes);
  const Tensor partial = givenPsum != nullptr ? withReducedAxes(*givenPsum, fin, axes) : Tensor();
  const Tensor *psum = givenPsum != nullptr ? &partial : nullptr;
  if (LogicalResult checked = checkReduceFrame(fout, fin, psum, axes, native::OperandData::checked); checked.failed())
    return checked;
  const std::int64_t rank = fin.rank;
  std::vector<long> reduceAxes;
  // The result can be ignored: checkReduceFrame has just accepted the same axes and rank.
  normaliseAxes(axes, rank, "reduce axis", reduceAxes);
  const std::size_t k = reduceAxes.size();
  const bool direct = k == 1 && reduceAxes[0] == rank - 1;
  if (direct)
    return driver(fout, fin, psum);
  if (k == 0)
    return reduceNothing(fout, fin, psum, driver);

  // Traced for fin [2,3,4,5] and axes {1,3}: the order {2,0,1,3} permutes fin to [4,2,3,5], and
  // merging the last two axes gives rows of [4,2,15]. rowShape becomes [4,2,1].
  const std::vector<long> order = reduceAxisOrder(rank, reduceAxes);
  const auto rows = [&](const Tensor &tensor) {
    const Tensor permuted = tensor.permute(order);
    return k > 1 ? flattenDims(permuted, rank - static_cast<std::int64_t>(k), -1) : permuted;
  };
  // The rows are written into a packed working tensor (the kept extents in
  // the axis order, then the merged reduce axis), seen in fout's order
  // through a view made beforehand: every allocation comes before fout's
  // first byte is written, and the last step, the fill, takes none.
  std::vector<long> rowShape;
  for (std::size_t j = 0; j + k < order.size(); ++j)
    rowShape.push_back(fout.shape[order[j]]);
  rowShape.push_back(1);
  Tensor rowsWritten = allocateContiguousTensor(rowShape, fout.type);
  const Tensor finRows = rows(fin);
  Tensor psumRows;
  if (psum != nullptr)
    psumRows = rows(*psum);
  // Merging removed k - 1 axes, so that many extent-1 axes return: [4,2,1] becomes [4,2,1,1]. This
  // must stay a view of rowsWritten, which the driver fills later.
  Tensor written = rowsWritten;
  for (std::size_t i = 1; i < k; ++i)
    written = written.unsqueeze(-1);
  // Order {2,0,1,3} inverts to {1,2,0,3}, which turns [4,2,1,1] into fout's [2,1,4,1].
  std::vector<long> inverse(static_cast<std::size_t>(rank));
  for (std::size_t j = 0; j < order.size(); ++j)
    inverse[static_cast<std::size_t>(order[j])] = static_cast<long>(j);
  const Tensor inFoutsOrder = written.permute(inverse);
  const std::vector<long> lastAxis = {-1};
  // The nested call has one reduce axis, already last, so it goes directly to the driver and
  // recursion ends there. If it fails, fout has not been touched.
  if (LogicalResult result = reduceFrame(rowsWritten, finRows, psum != nullptr ? &psumRows : nullptr, lastAxis, driver);
      result.failed())
    return result;
  fillIfNotSameView(fout, inFoutsOrder);
  return LogicalResult::success();
}

} // namespace kxtl::m30vpu::detail
