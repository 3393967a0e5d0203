#include "reduce/reduce_frame.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/negative_extent.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

bool isDescribed(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

bool rankInRange(const Tensor &tensor) { return tensor.rank >= 0 && tensor.rank <= Tensor::maxRank; }

// A partial of a valid type is present, with elements or with an empty
// extent (whose positions, if any, the body refuses): it takes fin's axes
// as fout does, so that the body compares it on the axes it compares fout
// on.
bool isPresent(const Tensor &partial) { return partial.type != ElementType::invalid; }

// The axes against fin's rank: each in -r .. r - 1 and listed once. The
// permutation built from them needs every axis of fin at most once.
LogicalResult normaliseAxes(const long *axes, std::size_t count, std::int64_t rank, std::vector<long> &normalised) {
  std::vector<bool> seen(static_cast<std::size_t>(rank), false);
  for (std::size_t i = 0; i < count; ++i) {
    const long axis = axes[i] < 0 ? axes[i] + rank : axes[i];
    if (axis < 0 || axis >= rank)
      return failure(fmt::format("invalid reduce axis {}, finRank {}", axes[i], rank));
    if (seen[static_cast<std::size_t>(axis)])
      return failure(fmt::format("repeated reduce axis {}", axes[i]));
    seen[static_cast<std::size_t>(axis)] = true;
    normalised.push_back(axis);
  }
  return LogicalResult::success();
}

// flattenDims over axes first .. last, for extents a host may pass: a
// tensor without elements has those axes emptied (its rows hold nothing
// either way, and a product of negative extents would be a positive one),
// and a product past 64 bits is refused.
std::optional<Tensor> mergeAxes(const Tensor &tensor, std::int64_t first, std::int64_t last) {
  const ude::ArrayRef<long> merged(tensor.shape + first, static_cast<std::size_t>(last - first + 1));
  const bool empty = checkedElementCount(tensor) == 0;
  const std::optional<std::int64_t> product = checkedProduct(merged);
  if (!empty && (!product || *product < 0))
    return std::nullopt;
  Tensor safe = tensor;
  if (empty && (!product || std::any_of(merged.begin(), merged.end(), [](long extent) { return extent < 0; })))
    std::fill(safe.shape + first, safe.shape + last + 1, 0);
  return flattenDims(safe, first, last);
}

// No axis listed: both views gain a trailing extent-1 axis, so that each row
// holds one element. A tensor already of the highest rank has its first two
// axes merged to make room; the merged fout is written back.
LogicalResult reduceNothing(Tensor &fout, const Tensor &partial, const Tensor &fin,
                            const ReduceBodyWithPartial &body) {
  const bool partialRows = isPresent(partial);
  if (fin.rank < Tensor::maxRank) {
    Tensor foutView = fout.unsqueeze(-1);
    return body(foutView, partialRows ? partial.unsqueeze(-1) : partial, fin.unsqueeze(-1));
  }
  const std::optional<Tensor> foutMerged = mergeAxes(fout, 0, 1);
  const std::optional<Tensor> partialMerged = partialRows ? mergeAxes(partial, 0, 1) : partial;
  const std::optional<Tensor> finMerged = mergeAxes(fin, 0, 1);
  if (!foutMerged || !partialMerged || !finMerged)
    return tooManyElements(!foutMerged ? "fout" : !partialMerged ? "partial" : "fin");
  Tensor foutView = foutMerged->unsqueeze(-1);
  LogicalResult result =
      body(foutView, partialRows ? partialMerged->unsqueeze(-1) : partial, finMerged->unsqueeze(-1));
  if (result.succeeded && fout.hasData())
    fillIfNotSameView(fout, reshape(*foutMerged, fout.getShape()));
  return result;
}

// The frame with keepDim true.
LogicalResult reduceKeepingDims(Tensor &fout, const Tensor &partial, const Tensor &fin, const long *axes,
                                std::size_t count, const ReduceBodyWithPartial &body) {
  // An extent below 0 holds no elements to reduce: the result would be the
  // reduction's identity, made of nothing.
  if (std::optional<std::string> negative = negativeExtentText(fin, "fin"))
    return failure(*negative);
  if (isDescribed(fout) && isDescribed(fin) && fout.rank != fin.rank)
    return failure("shape mismatch");
  // A partial is permuted with fin's axes.
  if (isPresent(partial) && partial.rank != fin.rank)
    return failure("shape mismatch");
  const std::int64_t rank = fin.rank;
  std::vector<long> reducedAxes;
  if (LogicalResult checked = normaliseAxes(axes, count, rank, reducedAxes); checked.failed())
    return checked;
  std::vector<bool> reduced(static_cast<std::size_t>(rank), false);
  for (long axis : reducedAxes)
    reduced[static_cast<std::size_t>(axis)] = true;
  for (std::int64_t i = 0; i < fout.rank; ++i) {
    if (i >= rank || !reduced[static_cast<std::size_t>(i)]) {
      if (!commonDim(i, fout, fin).second)
        return failure("non reduced axis should identical to fin");
    } else if (fout.type != ElementType::invalid && fout.shape[i] != 1) {
      return failure("reduced axis should be 1");
    }
  }
  // With one side undescribed the ranks were not compared, but the callback
  // needs two views of one rank.
  if (fout.rank != rank)
    return failure("shape mismatch");

  const std::size_t k = reducedAxes.size();
  if (k == 0)
    return reduceNothing(fout, partial, fin, body);
  if (k == 1 && reducedAxes[0] == rank - 1)
    return body(fout, partial, fin);

  // The kept axes in order, then the reduced ones in list order.
  std::vector<long> permutation;
  for (std::int64_t i = 0; i < rank; ++i)
    if (!reduced[static_cast<std::size_t>(i)])
      permutation.push_back(i);
  permutation.insert(permutation.end(), reducedAxes.begin(), reducedAxes.end());
  std::vector<long> inverse(static_cast<std::size_t>(rank));
  for (std::size_t j = 0; j < permutation.size(); ++j)
    inverse[static_cast<std::size_t>(permutation[j])] = static_cast<long>(j);

  Tensor finRows = fin.permute(permutation);
  Tensor foutRows = fout.permute(permutation);
  Tensor partialRows = isPresent(partial) ? partial.permute(permutation) : partial;
  if (k >= 2) {
    const std::int64_t first = rank - static_cast<std::int64_t>(k);
    const std::optional<Tensor> foutMerged = mergeAxes(foutRows, first, rank - 1);
    const std::optional<Tensor> partialMerged = isPresent(partial) ? mergeAxes(partialRows, first, rank - 1) : partial;
    const std::optional<Tensor> finMerged = mergeAxes(finRows, first, rank - 1);
    if (!foutMerged || !partialMerged || !finMerged)
      return tooManyElements(!foutMerged ? "fout" : !partialMerged ? "partial" : "fin");
    foutRows = *foutMerged;
    partialRows = *partialMerged;
    finRows = *finMerged;
  }
  // Over fout's own bytes the body writes fout itself, and nothing that can
  // fail follows; only a packed copy the merge made is written back.
  const bool ownBytes = foutRows.storage == fout.storage;
  if (LogicalResult result = body(foutRows, partialRows, finRows); result.failed())
    return result;
  if (ownBytes || !fout.hasData())
    return LogicalResult::success();

  Tensor written = foutRows;
  for (std::size_t i = 1; i < k; ++i)
    written = written.unsqueeze(-1);
  fillIfNotSameView(fout, written.permute(inverse));
  return LogicalResult::success();
}

// A body without a partial, as the partial frame calls it.
ReduceBodyWithPartial ignoringPartial(const ReduceBody &body) {
  return [&body](Tensor &fout, const Tensor &, const Tensor &fin) { return body(fout, fin); };
}

} // namespace

std::pair<long, bool> commonDim(long axis, const Tensor &x, const Tensor &y) {
  const auto extentAt = [axis](const Tensor &tensor) {
    return tensor.shape[axis < 0 ? axis + tensor.rank : axis];
  };
  if (!isDescribed(x))
    return {isDescribed(y) ? extentAt(y) : -1, true};
  const long extent = extentAt(x);
  if (!isDescribed(y))
    return {extent, true};
  if (extent == -1)
    return {extentAt(y), true};
  return {extent, extent == extentAt(y)};
}

LogicalResult reduceWithBody(Tensor &fout, const Tensor &fin, const long *axes, std::size_t count, bool keepDim,
                             const ReduceBody &body) {
  if (!rankInRange(fout) || !rankInRange(fin))
    return failure("shape mismatch");
  if (keepDim)
    return reduceKeepingDims(fout, Tensor(), fin, axes, count, ignoringPartial(body));

  // The axes first: a repeated one is named, as with keepDim, rather than
  // seen as a rank that does not add up.
  std::vector<long> normalised;
  if (LogicalResult checked = normaliseAxes(axes, count, fin.rank, normalised); checked.failed())
    return checked;
  const std::int64_t withAxes = fout.rank + static_cast<std::int64_t>(count);
  if (isDescribed(fin) && withAxes != fin.rank)
    return failure("shape mismatch");
  // fout lacks the reduced axes, in whatever order they are listed: each is
  // an extent-1 axis at its place in fin, inserted from the first place on,
  // so that every insertion lands where fin has it.
  std::sort(normalised.begin(), normalised.end());
  Tensor view = fout;
  for (const long position : normalised) {
    if (position > view.rank || view.rank == Tensor::maxRank)
      return failure("shape mismatch");
    view = view.unsqueeze(position);
  }
  return reduceKeepingDims(view, Tensor(), fin, axes, count, ignoringPartial(body));
}

LogicalResult reduceWithPartial(Tensor &fout, const Tensor &partial, const Tensor &fin, const long *axes,
                                std::size_t count, const ReduceBodyWithPartial &body) {
  if (!rankInRange(fout) || !rankInRange(fin) || !rankInRange(partial))
    return failure("shape mismatch");
  return reduceKeepingDims(fout, partial, fin, axes, count, body);
}

LogicalResult reduceWithCallback(Tensor &fout, const Tensor &fin, const long *axes, std::size_t count, bool keepDim,
                                 ReduceCallback callback) {
  return reduceWithBody(fout, fin, axes, count, keepDim, ReduceBody(callback));
}

} // namespace kxtl::native
