// Slices with attribute bounds (Slice), with bounds read from tensors
// (DynamicSlice) and the write of a slice back (SliceScatter).
#include <algorithm>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "common/element_types.h"
#include "config/axis_lists.h"
#include "kxtl/allocation_error.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/view_span.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::checkCrop;
using move::checkFill;
using move::failure;
using move::typesDisagree;

namespace {

using IndexTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;
// The types a reversed slice is served for.
using ReversibleTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                     ElementType::bool8, ElementType::f32, ElementType::f64>;

// The first dimension's elements of a one-dimensional index tensor,
// sign-extended; the type, the rank and the data are checked first.
LogicalResult readIndexValues(const Tensor &index, std::vector<long> &values) {
  const long count = index.rank >= 1 ? index.shape[0] : 0;
  const Tensor dense = toContiguous(index);
  values.clear();
  const bool known = selectElementType(index.type, IndexTypes{}, [&](auto tag) {
    const auto data = dense.getData<ElementOf<decltype(tag)::value>>();
    for (long i = 0; i < count && static_cast<std::size_t>(i) < data.size(); ++i)
      values.push_back(static_cast<long>(data[i]));
  });
  if (!known)
    return move::unknownElementType(index.type);
  if (static_cast<long>(values.size()) != count)
    return failure("index tensor must have data");
  return LogicalResult::success();
}

Tensor makeStridedTensor(ude::ArrayRef<long> shape, ude::ArrayRef<long> strides, ElementType type) {
  // A shape without elements takes no bytes; the rest reach their last
  // element's end, which must fit in 64 bits.
  std::optional<std::int64_t> extent = getElementByteWidth(type);
  for (std::size_t i = 0; i < shape.size() && extent; ++i) {
    if (shape[i] < 1) {
      extent = 0;
      break;
    }
    const std::optional<std::int64_t> reach = checkedMultiply(strides[i], shape[i] - 1);
    extent = reach ? checkedAdd(*extent, *reach) : std::nullopt;
  }
  if (!extent)
    throw AllocationError("cannot allocate the tensor storage of a strided slice");
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(*extent < 0 ? 0 : *extent), hostDevice, 0);
  if (!storage)
    throw AllocationError(fmt::format("cannot allocate {} bytes of tensor storage", *extent));
  return Tensor(shape, strides, type, 0, std::move(storage));
}

// One axis of a dynamic slice: the normalised bounds and the step's
// magnitude, and whether the step was negative.
struct AxisSlice {
  long start = 0;
  long end = 0;
  long step = 1;
  bool reversed = false;
  long givenStart = 0;
  long givenEnd = 0;
  long givenStep = 1;
};

// A reversed axis of size d holds fin from the given start downwards by
// step, stopping before the given end: count positions, the first at
// begin in the copy reversed along the axis (where fin's position p sits at
// d - 1 - p).
LogicalResult reversedExtent(const AxisSlice &axis, long d, std::size_t i, long &begin, long &count) {
  const auto clampDown = [d](long bound) {
    const long counted = bound < 0 ? bound + d : bound;
    return counted < -1 ? -1 : (counted > d - 1 ? d - 1 : counted);
  };
  const long first = clampDown(axis.givenStart);
  const long stop = clampDown(axis.givenEnd);
  count = first > stop ? (first - stop - 1) / axis.step + 1 : 0;
  begin = d - 1 - first;
  if (d > 0 && count == 0)
    return failure(fmt::format("empty slice [{}:{}:{}] (normalized to [{}:{}:{}]) on axis {}", axis.givenStart,
                               axis.givenEnd, axis.givenStep, first, stop, axis.givenStep, i));
  if (d == 0)
    count = 0;
  return LogicalResult::success();
}

} // namespace

LogicalResult move::checkDynamicSliceIndices(const Tensor &starts, const Tensor &ends, const Tensor &axes,
                                             const Tensor &steps) {
  if (starts.rank != 1 || ends.rank != 1)
    return failure("statrs rank must be 1");
  if (steps.rank != 1)
    return failure("steps rank must be 1");
  if (axes.rank != 1)
    return failure("axes rank must be 1");
  if (starts.shape[0] != axes.shape[0])
    return failure("statrs size must be the same as axes");
  if (ends.shape[0] != axes.shape[0])
    return failure("ends size must be the same as axes");
  if (steps.shape[0] != axes.shape[0])
    return failure("steps size must be the same as axes");
  // In the order the kernel reads them.
  for (const Tensor *index : {&starts, &ends, &steps, &axes})
    if (!selectElementType(index->type, IndexTypes{}, [](auto) {}))
      return move::unknownElementType(index->type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult sliceApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                const std::vector<long> &);

LogicalResult Slice(Tensor &p0, const Tensor &p1, const std::vector<long> &p2, const std::vector<long> &p3,
                    const std::vector<long> &p4) {
  return callBesideOutputs<InputReading::elements>(&sliceApart, p0, p1, p2, p3, p4);
}

static LogicalResult sliceApart(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                                const std::vector<long> &step, const std::vector<long> &) {
  if (typesDisagree(fout, fin))
    return failure("element type disagrees");
  if (begin.size() != step.size())
    return failure("begin or step disagrees");
  const auto length = static_cast<std::int64_t>(begin.size());
  if (fout.type != ElementType::invalid && fout.rank > 0 && length != fout.rank)
    return failure("rank disagrees");
  if (fin.type != ElementType::invalid && fin.rank > 0 && length != fin.rank)
    return failure("rank disagrees");
  std::vector<long> starts(begin.size());
  for (std::size_t i = 0; i < begin.size(); ++i)
    starts[i] = normaliseSliceBound(begin[i], i < static_cast<std::size_t>(fin.rank) ? fin.shape[i] : 0);
  const std::vector<long> steps = move::cropSteps(fout.getShape(), step);
  if (LogicalResult fits = checkCrop(fin, fout.getShape(), starts, steps); fits.failed())
    return fits;
  const Tensor view = fin.crop(fout.getShape(), starts, steps);
  if (LogicalResult fits = checkFill(fout, view); fits.failed())
    return fits;
  fillIfNotSameView(fout, view);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dynamicSliceApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                       const Tensor &);

LogicalResult DynamicSlice(Tensor &fout, const Tensor &fin, const Tensor &starts, const Tensor &ends,
                           const Tensor &axes, const Tensor &steps) {
  return callBesideOutputs<InputReading::elements>(&dynamicSliceApart, fout, fin, starts, ends, axes, steps);
}

static LogicalResult dynamicSliceApart(Tensor &fout, const Tensor &fin, const Tensor &starts, const Tensor &ends,
                                       const Tensor &axes, const Tensor &steps) {
  if (typesDisagree(fout, fin))
    return failure("element type disagrees");
  if (LogicalResult valid = move::checkDynamicSliceIndices(starts, ends, axes, steps); valid.failed())
    return valid;
  std::vector<long> startValues, endValues, stepValues, axisValues;
  for (auto [tensor, values] : {std::pair{&starts, &startValues}, std::pair{&ends, &endValues},
                                std::pair{&steps, &stepValues}, std::pair{&axes, &axisValues}})
    if (LogicalResult read = readIndexValues(*tensor, *values); read.failed())
      return read;

  const long r = fin.rank;
  // A dynamic (negative) extent has no position to count a bound from, and
  // bounds counted from it would overflow.
  if (std::any_of(fin.shape, fin.shape + std::clamp<long>(r, 0, Tensor::maxRank), [](long size) { return size < 0; }))
    return failure("DynamicSlice input should not have dynamic shape");
  std::vector<AxisSlice> slices(static_cast<std::size_t>(r));
  for (long i = 0; i < r; ++i) {
    AxisSlice &axis = slices[i];
    axis.end = fin.shape[i];
    // The last entry that names the axis wins.
    for (std::size_t j = 0; j < axisValues.size(); ++j) {
      const long named = axisValues[j] < 0 ? axisValues[j] + r : axisValues[j];
      if (named == i) {
        axis.start = startValues[j];
        axis.end = endValues[j];
        axis.step = stepValues[j];
      }
    }
    axis.givenStart = axis.start;
    axis.givenEnd = axis.end;
    axis.givenStep = axis.step;
  }
  for (long i = 0; i < r; ++i) {
    AxisSlice &axis = slices[i];
    const long d = fin.shape[i];
    if (axis.step >= 0) {
      axis.start = axis.start < 0 ? axis.start + d : axis.start;
      axis.end = axis.end < 0 ? axis.end + d : axis.end;
    } else {
      axis.reversed = true;
      axis.step = axis.step == LONG_MIN ? LONG_MAX : -axis.step;
      const long start = axis.end < 0 ? axis.end + d : axis.end;
      axis.end = axis.start < 0 ? axis.start + d : axis.start;
      axis.start = start;
    }
  }
  if (fout.type != ElementType::invalid && fout.rank > 0 && fout.rank != r)
    return failure("rank disagrees");
  for (long i = 0; i < r; ++i) {
    const AxisSlice &axis = slices[i];
    if (!axis.reversed && axis.step > 0 && axis.end < axis.start)
      return failure(fmt::format("Steps[{}] is not have negative value, but end[{}]:{} is smaller than begin[{}]:{}",
                                 i, i, axis.end, i, axis.start));
    if (axis.reversed && axis.start > axis.end)
      return failure(fmt::format("Steps[{}] is negative value, but end[{}]:{} is larger than begin[{}]:{}", i, i,
                                 axis.start, i, axis.end));
  }

  // Forward axes go through the shared extent rule; the axes it does not
  // serve (a step of 0 takes one element, reversed ones count down from their
  // given start) get neutral bounds there and are settled here, so that the
  // first failing axis is reported whichever rule it follows.
  std::vector<long> begins(static_cast<std::size_t>(r)), extents, cropSteps(static_cast<std::size_t>(r));
  std::vector<long> forwardStarts, forwardEnds, forwardSteps;
  for (long i = 0; i < r; ++i) {
    const AxisSlice &axis = slices[i];
    const bool shared = !axis.reversed && axis.step != 0;
    forwardStarts.push_back(shared ? axis.start : 0);
    forwardEnds.push_back(shared ? axis.end : fin.shape[i]);
    forwardSteps.push_back(shared ? axis.step : 1);
  }
  const LogicalResult verified = verifyDynamicSlice(extents, fin, forwardStarts, forwardEnds, forwardSteps);
  if (verified.failed())
    extents.assign(static_cast<std::size_t>(r), 0);
  bool anyReversed = false;
  for (long i = 0; i < r; ++i) {
    const AxisSlice &axis = slices[i];
    const long d = fin.shape[i];
    cropSteps[i] = axis.step;
    if (axis.reversed) {
      anyReversed = true;
      if (LogicalResult counted = reversedExtent(axis, d, static_cast<std::size_t>(i), begins[i], extents[i]);
          counted.failed())
        return counted;
      continue;
    }
    begins[i] = normaliseSliceBound(axis.start, d);
    const long clampedEnd = normaliseSliceBound(axis.end, d);
    if (d > 0 && clampedEnd <= begins[i]) {
      if (axis.step != 0)
        return verified;
      return failure(fmt::format("empty slice [{}:{}:{}] (normalized to [{}:{}:{}]) on axis {}", axis.start,
                                 axis.end, axis.step, begins[i], clampedEnd, axis.step, i));
    }
    if (axis.step == 0 && d > 0)
      extents[i] = 1;
  }
  if (verified.failed())
    return verified;
  cropSteps = move::cropSteps(extents, cropSteps);
  if (anyReversed && fin.hasData() && !selectElementType(fin.type, ReversibleTypes{}, [](auto) {}))
    return move::unknownElementType(fin.type);
  const bool copies = fin.hasData() && findNonPositiveDim(extents) == extents.data() + extents.size();
  // fout keeps the strides and storage the host made for the bound: the
  // slice must fit in them.
  if (copies) {
    if (fout.rank != r)
      return failure("end position out of bound when filling tensor");
    for (long i = 0; i < r; ++i)
      if (extents[i] > extentMagnitude(fout.shape[i]))
        return failure(namingDynamicExtent("end position out of bound when filling tensor", fout, i));
    if (fout.getElementByteWidth() != fin.getElementByteWidth() || !storageHasBytes(fout))
      return failure("end position out of bound when filling tensor");
    // A dynamic (negative) extent is a bound the host's bytes were never
    // checked against: the slice must lie in them.
    Tensor sliced = fout;
    for (long i = 0; i < r; ++i)
      sliced.shape[i] = extents[i];
    if (!viewFitsStorage(sliced))
      return failure("end position out of bound when filling tensor");
  }

  fout.rank = r;
  for (long i = 0; i < r; ++i)
    fout.shape[i] = extents[i];
  if (!copies)
    return LogicalResult::success();
  if (!anyReversed) {
    fillIfNotSameView(fout, fin.crop(extents, begins, cropSteps));
    return LogicalResult::success();
  }
  std::vector<long> reversedAxes;
  for (long i = 0; i < r; ++i)
    if (slices[i].reversed)
      reversedAxes.push_back(i);
  Tensor reversedCopy = makeStridedTensor(fin.getShape(), getStrides(fin.getShape(), fin.getElementByteWidth()),
                                          fin.type);
  // Cannot fail: the copy has fin's shape and element type.
  (void)Flip(reversedCopy, fin, reversedAxes);
  fillIfNotSameView(fout, reversedCopy.crop(extents, begins, cropSteps));
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult sliceScatterApart(Tensor &, const Tensor &, const Tensor &, long, long, long, long);

LogicalResult SliceScatter(Tensor &fout, const Tensor &fin, const Tensor &src, long dim, long start, long end,
                           long step) {
  return callBesideOutputs<InputReading::elements>(&sliceScatterApart, fout, fin, src, dim, start, end, step);
}

LogicalResult move::checkSliceScatterOperands(const Tensor &fout, const Tensor &fin, const Tensor &src, long dim,
                                              long start, long end, long step, OperandData data) {
  if (src.type != ElementType::invalid) {
    if (src.rank > 0 && fin.type != ElementType::invalid && fin.rank > 0 && fin.rank != src.rank)
      return failure("fin and src rank disagrees");
    if (fin.type != ElementType::invalid && fin.type != src.type)
      return failure("fin and src element type disagrees");
  }
  if (!getCommonShape(fout, fin))
    return failure("input and out shape disagrees");
  if (typesDisagree(fout, fin))
    return failure("fin and fout element type disagrees");
  if (dim < 0)
    dim += fin.rank;
  if (dim < 0 || dim >= fin.rank)
    return failure("dim out of range");
  const long size = fin.shape[dim];
  if (start < 0 || start >= size)
    return failure("start out of range");
  if (end <= 0 || end > size)
    return failure("end out of range");
  if (dim >= src.rank || src.shape[dim] != sliceScatterPositions(start, end, step))
    return failure("src shape and slice result shape mismatch");
  std::vector<long> begin(static_cast<std::size_t>(fin.rank), 0);
  std::vector<long> steps(static_cast<std::size_t>(fin.rank), 1);
  begin[dim] = start;
  steps[dim] = step;
  if (LogicalResult fits = checkFill(fout, fin, data); fits.failed())
    return fits;
  steps = move::cropSteps(src.getShape(), steps);
  if (LogicalResult fits = checkCrop(fout, src.getShape(), begin, steps); fits.failed())
    return fits;
  return checkFill(fout.crop(src.getShape(), begin, steps), src, data);
}

static LogicalResult sliceScatterApart(Tensor &fout, const Tensor &fin, const Tensor &src, long dim, long start,
                                       long end, long step) {
  if (LogicalResult checked = move::checkSliceScatterOperands(fout, fin, src, dim, start, end, step,
                                                              OperandData::checked);
      checked.failed())
    return checked;
  if (dim < 0)
    dim += fin.rank;
  std::vector<long> begin(static_cast<std::size_t>(fin.rank), 0);
  std::vector<long> steps(static_cast<std::size_t>(fin.rank), 1);
  begin[dim] = start;
  steps[dim] = step;
  steps = move::cropSteps(src.getShape(), steps);
  Tensor box = fout.crop(src.getShape(), begin, steps);
  fillIfNotSameView(fout, fin);
  fillIfNotSameView(box, src);
  return LogicalResult::success();
}

} // namespace kxtl::native
