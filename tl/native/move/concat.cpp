// Joining a list of tensors along an existing axis (Concat) or a new one
// (Stack), each input copied into its own slab of the output.
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/view_span.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::checkFill;
using move::failure;

namespace {

LogicalResult checkConcatInput(const Tensor &fout, const Tensor &fin, std::size_t k, long axis, OperandData data) {
  const auto typeFailure = [&] {
    return failure(fmt::format("fin{} element type {} disagrees with that of fout {}", k, getElementTypeName(fin.type),
                               getElementTypeName(fout.type)));
  };
  if (fout.type == ElementType::invalid)
    return fin.type == ElementType::invalid ? LogicalResult::success() : typeFailure();
  if (fout.rank <= 0)
    return fin.type == fout.type ? LogicalResult::success() : typeFailure();
  if (fin.type == ElementType::invalid)
    return typeFailure();
  if (fin.rank > 0 && fin.rank != fout.rank)
    return failure(fmt::format("fin{} rank {} disagrees with that of fout {}", k, fin.rank, fout.rank));
  if (fin.type != fout.type)
    return typeFailure();
  for (std::int64_t i = 0; i < fout.rank && fin.rank > 0; ++i)
    if (i != axis && fout.shape[i] != -1 && fin.shape[i] != fout.shape[i] &&
        !(data == OperandData::unchecked && (fin.shape[i] < 0 || fout.shape[i] < 0)))
      return failure(fmt::format("fin{} axis {} size {} disagrees with that of fout {}", k, i, fin.shape[i],
                                 fout.shape[i]));
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult concatApart(Tensor &, const std::vector<Tensor> &, long);

LogicalResult Concat(Tensor &fout, const std::vector<Tensor> &fins, long axis) {
  return callBesideOutputs<InputReading::elements>(&concatApart, fout, fins, axis);
}

LogicalResult move::concatIntoOwnOutput(Tensor &fout, const std::vector<Tensor> &fins, long axis) {
  return concatApart(fout, fins, axis);
}

// The slabs are views narrowed from fout: together they must stay inside
// its extent on the axis, and each must hold its input. The axis is counted
// from the front; each slab is passed to fits.
template <typename Fits>
LogicalResult checkSlabs(const Tensor &fout, const std::vector<Tensor> &fins, long axis, OperandData data,
                         Fits &&fits) {
  long offset = 0;
  for (const Tensor &fin : fins) {
    const long given = axis < fin.rank ? fin.shape[axis] : 0;
    // An extent not known yet takes the room of its bound, as the config
    // counted it.
    const long size = data == OperandData::unchecked && given < 0 ? extentMagnitude(given) : given;
    const std::optional<long> end = checkedAdd(offset, size);
    if (size < 0 || !end || *end > extentMagnitude(fout.shape[axis]))
      return failure(fmt::format("fins' sizes on axis {} sum beyond fout's {}", axis, fout.shape[axis]));
    if (LogicalResult fitting = fits(sliceAxisView(fout, axis, offset, offset + size), fin); fitting.failed())
      return fitting;
    offset += size;
  }
  return LogicalResult::success();
}

LogicalResult move::checkConcatOperands(const Tensor &fout, const std::vector<Tensor> &fins, long axis,
                                        OperandData data) {
  if (axis < 0)
    axis += fout.rank;
  if (fins.empty())
    return LogicalResult::success();
  for (std::size_t k = 0; k < fins.size(); ++k)
    if (LogicalResult valid = checkConcatInput(fout, fins[k], k, axis, data); valid.failed())
      return valid;
  if (axis < 0 || axis >= fout.rank)
    return failure("axis out of range");
  return checkSlabs(fout, fins, axis, data, [&](const Tensor &slab, const Tensor &fin) {
    // A dynamic (negative) extent is a bound the host's bytes were never
    // checked against: each slab must lie in them.
    if (data == OperandData::checked && !viewFitsStorage(slab))
      return failure(fmt::format("fout's bytes do not hold the fins' slabs on axis {}", axis));
    return checkFill(slab, fin, data);
  });
}

static LogicalResult concatApart(Tensor &fout, const std::vector<Tensor> &fins, long axis) {
  if (LogicalResult checked = move::checkConcatOperands(fout, fins, axis, OperandData::checked); checked.failed())
    return checked;
  if (fins.empty())
    return LogicalResult::success();
  if (axis < 0)
    axis += fout.rank;
  std::vector<Tensor> slabs;
  checkSlabs(fout, fins, axis, OperandData::checked, [&](const Tensor &slab, const Tensor &) {
    slabs.push_back(slab);
    return LogicalResult::success();
  });
  // The fills of inputs apart from fout allocate nothing: once the first
  // slab is written, no failure for want of memory follows.
  for (std::size_t k = 0; k < fins.size(); ++k)
    fillIfNotSameView(slabs[k], fins[k]);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult stackApart(Tensor &, const std::vector<Tensor> &, long);

LogicalResult Stack(Tensor &fout, const std::vector<Tensor> &fins, long dim) {
  return callBesideOutputs<InputReading::elements>(&stackApart, fout, fins, dim);
}

static LogicalResult stackApart(Tensor &fout, const std::vector<Tensor> &fins, long dim) {
  if (fins.empty())
    return failure("input empty can't stack");
  if (LogicalResult inRange = move::normaliseStackDim(dim, fout.rank - 1); inRange.failed())
    return inRange;
  if (fout.shape[dim] != static_cast<long>(fins.size()))
    return failure("output and inputs shape miss");
  if (fout.rank != fins[0].rank + 1)
    return failure("output and input rank miss");
  for (std::size_t k = 1; k < fins.size(); ++k) {
    if (!getCommonShape(fins[0], fins[k]))
      return failure("input shape not be consistent");
    if (move::typesDisagree(fins[0], fins[k]))
      return failure("input type not be consistent");
  }
  if (move::typesDisagree(fins[0], fout))
    return failure("input and output type not be consistent");
  std::vector<Tensor> slabs;
  for (std::size_t j = 0; j < fins.size(); ++j) {
    slabs.push_back(getSubTensorAlongDim(fout, dim, static_cast<long>(j)));
    if (LogicalResult fits = checkFill(slabs.back(), fins[j]); fits.failed())
      return fits;
  }
  // As Concat's: the fills allocate nothing once the first slab is written.
  for (std::size_t j = 0; j < fins.size(); ++j)
    fillIfNotSameView(slabs[j], fins[j]);
  return LogicalResult::success();
}

} // namespace kxtl::native
