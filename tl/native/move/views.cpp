// The axis-range view and the kernels that copy one view of their input:
// Identical, Reshape, Transpose and Select.
#include <fmt/format.h>

#include "config/axis_lists.h"
#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::checkFill;
using move::failure;
using move::typesDisagree;

Tensor sliceAxisView(const Tensor &tensor, long axis, long begin, long end) {
  const long a = move::normaliseAxis(axis, tensor.rank);
  // The axis indexes the descriptor's arrays.
  if (a < 0)
    trap("axis out of range when narrowing a view");
  Tensor view = tensor;
  view.shape[a] = end - begin;
  view.offset += begin * tensor.strides[a];
  return view;
}

namespace {

LogicalResult copyView(Tensor &fout, const Tensor &view) {
  if (LogicalResult fits = checkFill(fout, view); fits.failed())
    return fits;
  fillIfNotSameView(fout, view);
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult identicalApart(Tensor &, const Tensor &);

LogicalResult Identical(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elements>(&identicalApart, fout, fin);
}

static LogicalResult identicalApart(Tensor &fout, const Tensor &fin) { return copyView(fout, fin); }

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reshapeApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult Reshape(Tensor &fout, const Tensor &fin, const std::vector<long> &shape) {
  return callBesideOutputs<InputReading::elements>(&reshapeApart, fout, fin, shape);
}

static LogicalResult reshapeApart(Tensor &fout, const Tensor &fin, const std::vector<long> &shape) {
  if (typesDisagree(fout, fin))
    return failure("element type disagrees");
  if (shape.size() > static_cast<std::size_t>(Tensor::maxRank))
    return failure("invalid rank");
  // Without bytes an empty target shape would pass every later check.
  if (LogicalResult present = move::requireData(fin); present.failed())
    return present;
  const std::optional<std::int64_t> finCount = checkedElementCount(fin);
  if (!finCount)
    return tooManyElements("fin");
  std::vector<long> target = shape;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != -1)
      continue;
    std::optional<std::int64_t> others = 1;
    for (std::size_t j = 0; j < target.size() && others; ++j)
      if (j != i)
        others = checkedMultiply(*others, target[j]);
    if (!others)
      return tooManyElements("shape");
    if (*others == 0)
      return failure("Reshape shape can not hold both 0 and -1");
    target[i] = *finCount / *others;
    break;
  }
  // A larger target would read past fin's elements, also when fin has none.
  const std::optional<std::int64_t> targetCount = checkedProduct(target);
  if (!targetCount)
    return tooManyElements("shape");
  if (*targetCount != *finCount)
    return failure(fmt::format("fin and shape element product must be the same, got fin prod: {}, shape prod: {}",
                               *finCount, *targetCount));
  return copyView(fout, reshape(fin, target));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult transposeApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult Transpose(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes) {
  return callBesideOutputs<InputReading::elements>(&transposeApart, fout, fin, permutes);
}

static LogicalResult transposeApart(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes) {
  if (typesDisagree(fout, fin))
    return failure("element type disagrees");
  if (permutes.size() > static_cast<std::size_t>(Tensor::maxRank))
    return failure("invalid rank");
  // A repeated axis would read past fin, a missing one leave fout unwritten.
  if (auto refused = checkPermutation(permutes, fin.rank))
    return failure(*refused);
  if (static_cast<std::int64_t>(permutes.size()) != fin.rank)
    return failure("permutes and fin rank disagree");
  return copyView(fout, fin.permute(permutes));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult selectApart(Tensor &, const Tensor &, long, long);

LogicalResult Select(Tensor &fout, const Tensor &fin, long dim, long index) {
  return callBesideOutputs<InputReading::elements>(&selectApart, fout, fin, dim, index);
}

LogicalResult move::checkSelectOperands(const Tensor &fout, const Tensor &fin, long dim, long index,
                                        OperandData data) {
  if (typesDisagree(fout, fin))
    return failure("element type disagrees");
  const long d = move::normaliseAxis(dim, fin.rank);
  if (d < 0)
    return failure(fmt::format("dim out of range: {} for rank {}", dim, fin.rank));
  // An extent not known yet is at most its magnitude (INT64_MIN's the
  // largest extent).
  if (data == OperandData::unchecked && fin.shape[d] < 0) {
    const long bound = extentMagnitude(fin.shape[d]);
    if (index >= bound || index < -bound)
      return failure(fmt::format("index out of range: {} for extent {} of dim {}", index, fin.shape[d], dim));
    return LogicalResult::success();
  }
  // An axis without elements has no index (and INT64_MIN no negation).
  if (fin.shape[d] < 1 || index < -fin.shape[d] || index >= fin.shape[d])
    return failure(fmt::format("index out of range: {} for extent {} of dim {}", index, fin.shape[d], dim));
  return LogicalResult::success();
}

static LogicalResult selectApart(Tensor &fout, const Tensor &fin, long dim, long index) {
  if (LogicalResult checked = move::checkSelectOperands(fout, fin, dim, index); checked.failed())
    return checked;
  const long d = move::normaliseAxis(dim, fin.rank);
  return copyView(fout, getSubTensorAlongDim(fin, d, index));
}

} // namespace kxtl::native
