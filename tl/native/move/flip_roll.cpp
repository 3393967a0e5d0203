// Flip and Roll: block copies of sub-tensors and axis ranges, recursing over
// the listed axes.
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::failure;

namespace {

// Every listed axis names an axis of both tensors.
bool axesInRange(const std::vector<long> &dims, const Tensor &a, const Tensor &b) {
  for (long dim : dims)
    if (move::normaliseAxis(dim, a.rank) < 0 || move::normaliseAxis(dim, b.rank) < 0)
      return false;
  return true;
}

void flipAxes(Tensor &destination, const Tensor &source, ude::ArrayRef<long> dims) {
  const long a = move::normaliseAxis(dims[0], source.rank);
  const long n = source.shape[a];
  if (dims.size() == 1) {
    for (long i = 0; i < n; ++i) {
      Tensor slab = getSubTensorAlongDim(destination, a, i);
      fillIfNotSameView(slab, getSubTensorAlongDim(source, a, n - 1 - i));
    }
    return;
  }
  for (long d = 0; d < n; ++d) {
    Tensor slab = sliceAxisView(destination, a, d, d + 1);
    flipAxes(slab, sliceAxisView(source, a, n - 1 - d, n - d), dims.drop_front());
  }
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

// The checks Flip and Roll share after their own, then the copy: the input
// itself for an empty list, else the recursion over the listed axes.
template <typename Recurse>
LogicalResult copyAlongAxes(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, Recurse &&recurse) {
  if (!axesInRange(dims, fout, fin))
    return failure("dims out of range");
  if (LogicalResult fits = move::checkFill(fout, fin); fits.failed())
    return fits;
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

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult flipApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult Flip(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  return callBesideOutputs<InputReading::elements>(&flipApart, fout, fin, dims);
}

static LogicalResult flipApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  if (!getCommonShape(fout, fin))
    return failure("input and out shape miss");
  if (move::typesDisagree(fout, fin))
    return failure("input and output type miss");
  return copyAlongAxes(fout, fin, dims, [&] { flipAxes(fout, fin, dims); });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult rollApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &);

LogicalResult Roll(Tensor &fout, const Tensor &fin, const std::vector<long> &shifts, const std::vector<long> &dims) {
  return callBesideOutputs<InputReading::elements>(&rollApart, fout, fin, shifts, dims);
}

static LogicalResult rollApart(Tensor &fout, const Tensor &fin, const std::vector<long> &shifts,
                               const std::vector<long> &dims) {
  if (!getCommonShape(fin, fout))
    return failure("input and output shape miss");
  if (move::typesDisagree(fout, fin))
    return failure("input and output type miss");
  if (shifts.size() != dims.size())
    return failure("shift and dims shape miss");
  return copyAlongAxes(fout, fin, dims, [&] { rollAxes(fout, fin, shifts, dims); });
}

} // namespace kxtl::native
