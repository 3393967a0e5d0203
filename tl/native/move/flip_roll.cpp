// Flip and Roll: block copies of sub-tensors and axis ranges, recursing over
// the listed axes.
#include <optional>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::failure;

namespace {

// Every listed axis names an axis of both tensors: the first that does not.
std::optional<long> axisOutOfRange(const std::vector<long> &dims, const Tensor &a, const Tensor &b) {
  for (long dim : dims)
    if (move::normaliseAxis(dim, a.rank) < 0 || move::normaliseAxis(dim, b.rank) < 0)
      return dim;
  return std::nullopt;
}

// The checks Flip and Roll share after their own.
LogicalResult checkAxesAndFill(const Tensor &fout, const Tensor &fin, const std::vector<long> &dims,
                               OperandData data) {
  if (const std::optional<long> outside = axisOutOfRange(dims, fout, fin))
    return failure(fmt::format("dims out of range: {} for rank {}", *outside, fin.rank));
  return move::checkFill(fout, fin, data);
}

// The source read backwards along each listed axis (an axis listed twice
// once): one view, so that the output is written by one fill, which takes
// what it needs before its first write.
Tensor flippedView(const Tensor &source, ude::ArrayRef<long> dims) {
  Tensor view = source;
  bool flipped[Tensor::maxRank] = {};
  for (const long dim : dims) {
    const long a = move::normaliseAxis(dim, source.rank);
    // An axis of one element reads the same either way (its stride may be
    // any value, INT64_MIN too, which has no negation).
    if (flipped[a] || view.shape[a] <= 1)
      continue;
    flipped[a] = true;
    // Within 64 bits: the source's view fits its Storage.
    view.offset += (view.shape[a] - 1) * view.strides[a];
    view.strides[a] = -view.strides[a];
  }
  return view;
}

void rollAxes(Tensor &destination, const Tensor &source, ude::ArrayRef<long> shifts, ude::ArrayRef<long> dims) {
  const long a = move::normaliseAxis(dims[0], source.rank);
  const long n = source.shape[a];
  // A shift beyond its range turns the same as its remainder.
  const long s = n > 0 ? shifts[0] % n : 0;
  // Destination range, source range; two pairs.
  long ranges[2][4];
  if (s < 0) {
    const long pairs[2][4] = {{n + s, n, 0, -s}, {0, n + s, -s, n}};
    std::copy(&pairs[0][0], &pairs[0][0] + 8, &ranges[0][0]);
  } else {
    const long pairs[2][4] = {{0, s, n - s, n}, {s, n, 0, n - s}};
    std::copy(&pairs[0][0], &pairs[0][0] + 8, &ranges[0][0]);
  }
  for (const auto &range : ranges) {
    Tensor part = sliceAxisView(destination, a, range[0], range[1]);
    const Tensor from = sliceAxisView(source, a, range[2], range[3]);
    if (dims.size() == 1)
      fillIfNotSameView(part, from);
    else
      rollAxes(part, from, shifts.drop_front(), dims.drop_front());
  }
}

// The copy, once the operands are checked: the input itself for an empty
// list, else the recursion over the listed axes.
template <typename Recurse>
LogicalResult copyAlongAxes(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, Recurse &&recurse) {
  // Without elements there is nothing to move, however long the axes.
  if (checkedElementCount(fin) == 0)
    return LogicalResult::success();
  if (dims.empty())
    fillIfNotSameView(fout, fin);
  else
    recurse();
  return LogicalResult::success();
}

} // namespace

LogicalResult move::checkFlipOperands(const Tensor &fout, const Tensor &fin, const std::vector<long> &dims,
                                      OperandData data) {
  if (!getCommonShape(fout, fin))
    return failure("input and out shape miss");
  if (move::typesDisagree(fout, fin))
    return failure("input and output type miss");
  return checkAxesAndFill(fout, fin, dims, data);
}

LogicalResult move::checkRollOperands(const Tensor &fout, const Tensor &fin, const std::vector<long> &shifts,
                                      const std::vector<long> &dims, OperandData data) {
  if (!getCommonShape(fin, fout))
    return failure("input and output shape miss");
  if (move::typesDisagree(fout, fin))
    return failure("input and output type miss");
  if (shifts.size() != dims.size())
    return failure("shift and dims shape miss");
  return checkAxesAndFill(fout, fin, dims, data);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult flipApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult Flip(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  return callBesideOutputs<InputReading::elements>(&flipApart, fout, fin, dims);
}

static LogicalResult flipApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  if (LogicalResult checked = move::checkFlipOperands(fout, fin, dims, OperandData::checked); checked.failed())
    return checked;
  return copyAlongAxes(fout, fin, dims, [&] { fillIfNotSameView(fout, flippedView(fin, dims)); });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult rollApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &);

LogicalResult Roll(Tensor &fout, const Tensor &fin, const std::vector<long> &shifts, const std::vector<long> &dims) {
  return callBesideOutputs<InputReading::elements>(&rollApart, fout, fin, shifts, dims);
}

static LogicalResult rollApart(Tensor &fout, const Tensor &fin, const std::vector<long> &shifts,
                               const std::vector<long> &dims) {
  if (LogicalResult checked = move::checkRollOperands(fout, fin, shifts, dims, OperandData::checked);
      checked.failed())
    return checked;
  // The parts go into a packed working output, then into fout at once: a
  // part's fill may fail for want of memory, which then leaves fout as given.
  return copyAlongAxes(fout, fin, dims, [&] {
    Tensor work = allocateContiguousTensor(fout.getShape(), fout.type);
    rollAxes(work, fin, shifts, dims);
    fillIfNotSameView(fout, work);
  });
}

} // namespace kxtl::native
