/*
 * Works out the shape and element type that a data-moving kernel's output will have, from the
 * input descriptors and attributes, without reading element data. A config that takes inputs first
 * refuses impossible ranks, then derives the extents, with overflow checks where they are added or
 * multiplied. Many then build a scratch output and pass it to the kernel's own operand checks with
 * the data left unchecked. fout is written after the last refusal, so a refused call leaves it as
 * the caller had it. A negative extent marks one not known yet, and its magnitude is the upper
 * bound. The axis and slice-bound helpers that kernels share with these configs are defined here
 * too.
 */
#include "kxtl/native/data_movement_config.h"

#include <climits>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "config/axis_lists.h"
#include "kxtl/element_count.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "move/move_checks.h"
#include "unary/non_zero.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

// Compares as size_t, so an attribute list of whatever length is judged before its length is used
// as a rank.
bool fitsDescriptor(std::size_t rank) { return rank <= static_cast<std::size_t>(Tensor::maxRank); }

// The size of an extent, dynamic ones being marked negative; none for the
// one negative value without a positive twin.
std::optional<long> magnitude(long extent) { return extent < 0 ? checkedSubtract(0, extent) : extent; }

// The product of the extents, or of their magnitudes when absolute; no value
// when it does not fit.
std::optional<long> product(ude::ArrayRef<long> extents, bool absolute) {
  // For {-4, 3} the absolute form gives 12 and the plain one -12. The absolute form lets an extent
  // not known yet count with its bound.
  return absolute ? checkedMagnitudeProduct(extents) : checkedProduct(extents);
}

// The negated product as a dynamic extent's upper bound.
std::optional<long> negatedProduct(ude::ArrayRef<long> extents, bool absolute) {
  // {2, 3} gives -6, read as "at most 6". A product of 0 stays 0, so the result is then a known
  // empty extent and not a dynamic one.
  const std::optional<long> count = product(extents, absolute);
  return count ? checkedSubtract(0, *count) : std::nullopt;
}

// The extent of [b, e) in steps of s, rounded up.
long sliceExtent(long b, long e, long s) { return (e - b) / s + ((e - b) % s != 0 ? 1 : 0); }

// Writes extent on success alone and returns the refusal message otherwise. With b = -3, e = 10, s
// = 2 and h = 5 the bounds become 2 and 5, and the extent is 3 / 2 rounded up, so 2.
std::optional<std::string> sliceAxis(long b, long e, long s, long h, std::size_t axis, long &extent) {
  // A step of 0 would divide by zero and a negative one give a negative
  // extent: only forward steps are taken.
  if (s <= 0)
    return fmt::format("Slice step must be positive, got {} on axis {}", s, axis);
  const long nb = normaliseSliceBound(b, h);
  const long ne = normaliseSliceBound(e, h);
  // An empty slice is refused here, not sized as 0, which also keeps the difference in sliceExtent
  // positive. An axis of extent 0 ends up here whatever its bounds, since both are clamped to 0.
  if (nb >= ne)
    return fmt::format("empty slice [{}:{}:{}] (normalized to [{}:{}:{}]) on axis {}", b, e, s, nb, ne, s, axis);
  extent = sliceExtent(nb, ne, s);
  return std::nullopt;
}

std::string typeName(ElementType type) { return getElementTypeName(type); }

} // namespace

// Has nothing to infer: the descriptor the caller set in fout stays as it is.
LogicalResult DummyOutputConfig(Tensor &) { return LogicalResult::success(); }

// Also the last step of RollConfig and SliceScatterConfig, whose outputs have fin's shape and type
// once their own checks have passed.
LogicalResult IdenticalConfig(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  setOutput(fout, fin.getShape().vec(), fin.type);
  return LogicalResult::success();
}

// Shared by the border and constant pads. Each output extent is begin + size + end; a dynamic
// extent of -4 padded by 1 and 2 becomes -7, so at most 7.
LogicalResult inferPadShape(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                            const std::vector<long> &end) {
  if (begin.size() != end.size())
    return failure("sizes of begin or end attribute mismatch");
  // One pair of pads per axis is what allows the loop to index fin.shape with i.
  if (fin.rank != static_cast<std::int64_t>(begin.size()) || !fitsDescriptor(begin.size()))
    return failure("begin and size do not match the rank of fin");
  std::vector<long> shape(begin.size());
  for (std::size_t i = 0; i < begin.size(); ++i) {
    if (begin[i] < 0)
      return failure(" begin value must be a nonnegative integer");
    if (end[i] < 0)
      return failure(" end value must be a nonnegative integer");
    // An extent not known yet pads its bound, and stays one not known yet.
    const std::optional<long> size = magnitude(fin.shape[i]);
    // An empty optional carries a failure through both additions, so a size without a magnitude
    // and a sum that overflows end in the same refusal.
    const std::optional<std::int64_t> padded = size ? checkedAdd(begin[i], *size) : std::nullopt;
    const std::optional<std::int64_t> extent = padded ? checkedAdd(*padded, end[i]) : std::nullopt;
    if (!extent)
      return failure("padded extent does not fit in 64 bits");
    // The sum is not negative, so negating it cannot overflow. A dynamic size has a magnitude of
    // at least 1, so the result keeps its negative mark.
    shape[i] = fin.shape[i] < 0 ? -*extent : *extent;
  }
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

LogicalResult PadBorderConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                              const std::vector<long> &end) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // A scratch output, because the border check can still refuse after the shape is known. That
  // check is skipped when the output is known to hold no elements.
  Tensor sized;
  if (LogicalResult refused = inferPadShape(sized, fin, begin, end); refused.failed())
    return refused;
  // An output of an extent not known yet may receive elements.
  if (hasElements(sized) || hasNegativeExtent(sized))
    if (LogicalResult refused = move::checkBorders(fin, begin, end, OperandData::unchecked); refused.failed())
      return refused;
  setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}
namespace {

// The padded output, then the type rule of the kernel that fills it.
LogicalResult configurePadConst(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                                const std::vector<long> &end, LogicalResult (*kernelType)(const Tensor &)) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  Tensor sized;
  if (LogicalResult refused = inferPadShape(sized, fin, begin, end); refused.failed())
    return refused;
  // The type judged is the one inferPadShape copied from fin, so a refusal here concerns the
  // input's type as much as the output's.
  if (LogicalResult refused = kernelType(sized); refused.failed())
    return refused;
  setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

} // namespace

// The fill value has no effect on shape or type, hence the unnamed parameter. This config and
// PadConstFConfig differ in the type rule they pass on.
LogicalResult PadConstConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                             const std::vector<long> &end, long) {
  return configurePadConst(fout, fin, begin, end, &move::checkPadConstType);
}
LogicalResult PadConstFConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                              const std::vector<long> &end, double) {
  return configurePadConst(fout, fin, begin, end, &move::checkPadConstFType);
}

// The output is fin without the selected axis: {2, 3, 4} with dim -2 drops axis 1 and gives {2,
// 4}.
LogicalResult SelectConfig(Tensor &fout, const Tensor &fin, long dim, long index) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  const long rank = fin.rank;
  // A rank-0 fin has no axis to select on, and dim below -rank names none.
  if (rank <= 0 || dim < -rank)
    return failure("dim out of range");
  // A dim at or above the rank is wrapped merely so that a shape can be formed. The operand check
  // below receives the caller's original dim and judges that.
  const long axis = wrappedAxis(dim, rank);
  std::vector<long> shape;
  for (long i = 0; i < rank; ++i)
    if (i != axis)
      shape.push_back(fin.shape[i]);
  // The kernel takes dim below the rank alone, and an index on it.
  Tensor sized;
  setOutput(sized, shape, fin.type);
  if (LogicalResult refused = move::checkSelectOperands(sized, fin, dim, index, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

LogicalResult FlipConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // fout is fin itself.
  if (LogicalResult refused = move::checkFlipOperands(fin, fin, dims, OperandData::unchecked); refused.failed())
    return refused;
  // Assigns the whole descriptor, so fout takes over fin's other fields as well as its shape and
  // type.
  fout = fin;
  return LogicalResult::success();
}

LogicalResult RollConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &shifts,
                         const std::vector<long> &dims) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // Shifts and dims are read as pairs, so the lists must be equally long before the kernel's check
  // sees them.
  if (shifts.size() != dims.size())
    return failure("shift and dims shape miss");
  Tensor sized;
  setOutput(sized, fin.getShape().vec(), fin.type);
  if (LogicalResult refused = move::checkRollOperands(sized, fin, shifts, dims, OperandData::unchecked);
      refused.failed())
    return refused;
  // fout is filled only now, after the scratch output has passed; rolling moves elements and
  // leaves the extents alone.
  return IdenticalConfig(fout, fin);
}

LogicalResult TileConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &multiples) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // A typed fin with axes needs exactly one multiple per axis. An untyped one may have fewer, and
  // the output then has as many axes as there are multiples. A rank-0 fin accepts an empty list
  // alone.
  const bool checkedRank = fin.type != ElementType::invalid && fin.rank > 0;
  // Multiples beyond fin's axes would read extents fin does not have.
  if ((checkedRank && static_cast<std::int64_t>(multiples.size()) != fin.rank) ||
      static_cast<std::int64_t>(multiples.size()) > fin.rank)
    return failure("Tile config error: rank disagrees");
  std::vector<long> shape(multiples.size());
  for (std::size_t i = 0; i < multiples.size(); ++i) {
    if (multiples[i] <= 0)
      return failure(fmt::format("Tile config error: multiple number must be positive, got {}", multiples[i]));
    // Stores the product in shape[i] and reports overflow in one step. As the multiple is
    // positive, a dynamic extent keeps its sign and its bound grows with it: -4 tiled 3 times
    // gives -12.
    if (__builtin_mul_overflow(multiples[i], fin.shape[i], &shape[i]))
      return failure("Tile config error: tiled extent does not fit in 64 bits");
  }
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

// Mind the parameter order: step comes before end here, while sliceAxis takes begin, end, step.
LogicalResult SliceConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                          const std::vector<long> &step, const std::vector<long> &end) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // Bounds are clamped to the extent and negative ones count from its end, so the extent has to be
  // known.
  if (!allStaticShapes(ude::ArrayRef<Tensor>(fin)))
    return failure("Slice inputs should not have dynamic shape");
  if (end.size() != begin.size())
    return failure("Slice begin and end size mismatch");
  if (end.size() != step.size())
    return failure("Slice begin and step size mismatch");
  // For a typed fin with axes the lists must match the rank exactly. Otherwise longer lists pass
  // and the entries beyond the rank are ignored.
  const auto rank = static_cast<std::size_t>(fin.rank);
  // Vectors shorter than the rank cannot slice every axis, whatever the type.
  if ((fin.type != ElementType::invalid && fin.rank > 0 && end.size() != rank) || end.size() < rank)
    return failure("Slice fin rank and begin size mismatch");
  std::vector<long> shape(rank);
  for (std::size_t i = 0; i < rank; ++i)
    if (auto message = sliceAxis(begin[i], end[i], step[i], fin.shape[i], i, shape[i]))
      return failure(*message);
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

// Checks a slice whose bounds are already at hand as plain lists, using the same axis rule as
// SliceConfig. It differs in accepting lists longer than the rank for every fin, and in letting
// axes of extent 0 through.
LogicalResult verifyDynamicSlice(std::vector<long> &outShape, const Tensor &fin, const std::vector<long> &begins,
                                 const std::vector<long> &ends, const std::vector<long> &steps) {
  const auto rank = static_cast<std::size_t>(fin.rank);
  if (begins.size() < rank || ends.size() < rank || steps.size() < rank)
    return failure("Slice fin rank and begin size mismatch");
  std::vector<long> shape(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    // sliceAxis would refuse this axis as an empty slice. Skipping it leaves shape[i] at its
    // initial 0, and its bounds and step go unjudged.
    if (fin.shape[i] == 0)
      continue;
    if (auto message = sliceAxis(begins[i], ends[i], steps[i], fin.shape[i], i, shape[i]))
      return failure(*message);
  }
  // Assigned once every axis has passed, so a refusal leaves the caller's vector untouched.
  outShape = shape;
  return LogicalResult::success();
}

// The real extents depend on values inside the index tensors, which are not read here. A slice
// cannot outgrow its axis, so each extent of fin serves as the bound: {5, -3, 0} becomes {-5, -3,
// 0}.
LogicalResult DynamicSliceConfig(Tensor &fout, const Tensor &fin, const Tensor &starts, const Tensor &ends,
                                 const Tensor &axes, const Tensor &steps) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, starts}, {2, ends}, {3, axes}, {4, steps}});
      refused.failed())
    return refused;
  if (LogicalResult refused = move::checkDynamicSliceIndices(starts, ends, axes, steps); refused.failed())
    return refused;
  std::vector<long> shape;
  // Every extent becomes a dynamic one, marked negative; negating only the
  // positive ones keeps INT64_MIN, which has no positive twin, as it is.
  for (long extent : fin.getShape())
    shape.push_back(extent < 0 ? extent : -extent);
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

// With h = 5, a bound of -7 gives 0, -2 gives 3 and 9 gives 5.
long normaliseSliceBound(long bound, long h) {
  // -INT64_MIN does not fit: every bound lies below it.
  if (h == LONG_MIN || bound < -h)
    return 0;
  // The test above has left bound in [-h, -1], so the sum lies in [0, h - 1] and cannot overflow.
  if (bound < 0)
    return bound + h;
  return bound < h ? bound : h;
}

// With rank 3, -1 gives 2 and 4 gives 1. Callers must rule out rank 0 first, since the remainder
// would divide by zero.
long wrappedAxis(long dim, long rank) { return dim < 0 ? dim + rank : dim % rank; }

// Unlike wrappedAxis this refuses a dim past the end: with rank 3, -3 gives 0 and 3 gives nothing.
// Rank 0 has no axis, so no dim passes.
std::optional<long> axisInRange(long dim, long rank) {
  if (dim < -rank || dim >= rank)
    return std::nullopt;
  return dim < 0 ? dim + rank : dim;
}

// Taking 1 off the distance before dividing and adding 1 after rounds up. From 1 to 6 by 2 gives 4
// / 2 + 1 = 3 positions (1, 3, 5); from 5 to 1 by -2 gives 3 / 2 + 1 = 2 (5, 3).
long sliceScatterPositions(long start, long end, long step) {
  if (step > 0)
    return end > start ? (end - start - 1) / step + 1 : 0;
  // LONG_MIN cannot be negated, so LONG_MAX stands in for its magnitude. The distance less 1 is
  // below that, so the count is 1, as for a step that leaves the range at once.
  if (step < 0)
    return start > end ? (start - end - 1) / (step == LONG_MIN ? LONG_MAX : -step) + 1 : 0;
  return 1;
}

// Keeps one flag per axis, so 0 and -3 on rank 3 count as the same axis and give "repeated axis
// -3", the entry as written. A list that is too short passes: {1} on rank 3 is accepted here.
std::optional<std::string> checkPermutation(const std::vector<long> &permutes, std::int64_t rank) {
  std::vector<bool> named(static_cast<std::size_t>(rank > 0 ? rank : 0), false);
  for (long p : permutes) {
    if (p < -rank || p >= rank)
      return "invalid rank";
    const auto axis = static_cast<std::size_t>(p < 0 ? p + rank : p);
    if (named[axis])
      return fmt::format("repeated axis {}", p);
    named[axis] = true;
  }
  return std::nullopt;
}

// src overwrites positions of fin along dim, so the output keeps fin's shape and src must have
// exactly as many entries on dim as the slice has positions.
LogicalResult SliceScatterConfig(Tensor &fout, const Tensor &fin, const Tensor &src, long dim, long start, long end,
                                 long step) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, src}}); refused.failed())
    return refused;
  // Rank and type are compared only where both sides state them. An untyped src, or an untyped fin
  // beside a src with axes, skips the block, and a rank of 0 on either side skips the rank test.
  if (src.type != ElementType::invalid && !(src.rank > 0 && fin.type == ElementType::invalid)) {
    if (src.rank > 0 && fin.rank > 0 && fin.rank != src.rank)
      return failure("fin and src rank disagrees");
    if (fin.type != ElementType::invalid && fin.type != src.type)
      return failure("fin and src element type disagrees");
  }
  // A dim still negative after this was below -rank. The range test has to precede the read of
  // fin.shape[dim], and it refuses every dim for a rank-0 fin.
  if (dim < 0)
    dim += fin.rank;
  if (dim < 0 || dim >= fin.rank)
    return failure("dim out of range");
  // A dynamic extent is negative, so no start can be below it: the axis written to must have a
  // known extent.
  const long n = fin.shape[dim];
  if (start < 0 || start >= n)
    return failure("start out of range");
  if (end <= 0 || end > n)
    return failure("end out of range");
  // The rank test comes first because it guards the read of src.shape[dim]. With start 1, end 6
  // and step 2, src needs an extent of 3 on dim.
  if (dim >= src.rank || src.shape[dim] != sliceScatterPositions(start, end, step))
    return failure("src shape and slice result shape mismatch");
  // The kernel's checks on the output so sized, at the inputs' bounds.
  Tensor sized;
  if (LogicalResult identical = IdenticalConfig(sized, fin); identical.failed())
    return identical;
  if (LogicalResult refused = move::checkSliceScatterOperands(roomView(sized), roomView(fin), roomView(src), dim,
                                                              start, end, step, OperandData::unchecked);
      refused.failed())
    return refused;
  return IdenticalConfig(fout, fin);
}

// Joins the inputs along axis, whose output extent is the sum of their magnitudes, negated if one
// of them is dynamic: {2, 3} and {-4, 3} on axis 0 give {-6, 3}. Type, rank and the sign
// convention all follow the first input.
LogicalResult ConcatConfig(Tensor &fout, const std::vector<Tensor> &fins, long axis) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fins}}); refused.failed())
    return refused;
  if (fins.empty())
    return failure("input empty can't concat");
  const Tensor &first = fins[0];
  const std::int64_t r0 = first.rank;
  const ElementType t0 = first.type;
  // A negative axis counts from the first input's rank. A first input of rank 0 has no axis to
  // join on and is refused by the range test.
  if (axis < 0)
    axis += r0;
  if (axis < 0 || axis >= r0)
    return failure("axis out of range");
  const auto typeFailure = [&](std::size_t k) {
    return failure(fmt::format("fin{} element type {} disagrees with fins[0]'s element type {}", k,
                               typeName(fins[k].type), typeName(t0)));
  };
  // An extent of -1 matches anything beside the axis, wherever it is: the
  // inputs are judged as in the order that puts first one holding -1 on
  // every axis they disagree on, so that no order of the same inputs is
  // refused where another is taken. Such an axis comes out -1, and the
  // kernel checks the extents once they are known.
  std::vector<bool> agreed(static_cast<std::size_t>(r0), true);
  // Take {2, 3}, {2, -1} and {2, 5} joined on axis 0. Axis 1 is disputed, the second input holds
  // -1 there, and so the extents are accepted. Comparing against the first input alone would
  // refuse 5 beside 3.
  bool matchedInSomeOrder = false;
  if (t0 != ElementType::invalid) {
    const auto sameRank = [r0](const Tensor &fin) { return fin.rank == r0; };
    for (std::int64_t i = 0; i < r0; ++i)
      for (const Tensor &fin : fins)
        if (i != axis && sameRank(fin) && fin.shape[i] != first.shape[i])
          agreed[static_cast<std::size_t>(i)] = false;
    // Looks for one input that holds -1 on every disputed axis. Where nothing is disputed the
    // first input qualifies at once.
    for (const Tensor &candidate : fins) {
      bool holdsEveryDisagreement = sameRank(candidate);
      for (std::int64_t i = 0; i < r0 && holdsEveryDisagreement; ++i)
        holdsEveryDisagreement = agreed[static_cast<std::size_t>(i)] || candidate.shape[i] == -1;
      matchedInSomeOrder = matchedInSomeOrder || holdsEveryDisagreement;
    }
  }
  long sum = 0;
  bool dynamic = false;
  for (std::size_t k = 0; k < fins.size(); ++k) {
    const Tensor &fin = fins[k];
    // An untyped first input requires the others to be untyped too, and their ranks and extents
    // are then not compared in this loop.
    if (t0 == ElementType::invalid) {
      if (fin.type != ElementType::invalid)
        return typeFailure(k);
    } else {
      if (fin.type == ElementType::invalid)
        return typeFailure(k);
      if (fin.rank > 0 && fin.rank != r0)
        return failure(fmt::format("fin{}'s rank {} disagrees with fin0's rank {}", k, fin.rank, r0));
      if (fin.type != t0)
        return typeFailure(k);
      // Runs only if no input holds -1 on all disputed axes. The first input then has a known
      // extent on at least one of them, so an input that differs from it there is refused.
      for (std::int64_t i = 0; i < r0 && fin.rank > 0 && !matchedInSomeOrder; ++i)
        if (i != axis && first.shape[i] != -1 && fin.shape[i] != first.shape[i])
          return failure(fmt::format("fin{}'s axis{} size {} disagrees with fin0 size {}", k, i, fin.shape[i],
                                     first.shape[i]));
    }
    // A tensor without the axis adds nothing along it.
    const long extent = axis < fin.rank ? fin.shape[axis] : 0;
    // Dynamic extents are added by magnitude, since their negative marks would otherwise shrink
    // the total. The sign is put back once, after the loop.
    const std::optional<long> size = magnitude(extent);
    const std::optional<long> total = size ? checkedAdd(sum, *size) : std::nullopt;
    if (!total)
      return tooManyElements("fout");
    sum = *total;
    dynamic = dynamic || extent < 0;
  }
  std::vector<long> shape = first.getShape().vec();
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (!agreed[i])
      shape[i] = -1;
  // Set last, replacing the first input's own extent on the joined axis. The checked sum is not
  // negative, so negating it fits.
  shape[static_cast<std::size_t>(axis)] = dynamic ? -sum : sum;
  // The output as sized, apart from the host's strides and bytes. A scalar
  // beside tensors of the axis has no slab to fill.
  Tensor sized;
  setOutput(sized, shape, t0);
  if (LogicalResult refused = move::checkConcatOperands(sized, fins, axis, OperandData::unchecked); refused.failed())
    return refused;
  setOutput(fout, shape, t0);
  return LogicalResult::success();
}

// Inserts a new axis at dim whose extent is the number of inputs: three tensors of {4, 5} stacked
// at dim 1 give {4, 3, 5}.
LogicalResult StackConfig(Tensor &fout, const std::vector<Tensor> &fins, long dim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fins}}); refused.failed())
    return refused;
  if (!allStaticShapes(fins))
    return failure("Stack inputs should not have dynamic shape");
  if (fins.empty())
    return failure("input empty can't stack");
  const long r = fins[0].rank;
  // Has to come before the insertion below, which needs a dim from 0 to r; r itself puts the new
  // axis last.
  if (LogicalResult inRange = move::normaliseStackDim(dim, r); inRange.failed())
    return inRange;
  for (std::size_t k = 1; k < fins.size(); ++k) {
    if (!mergeCommonShape({}, fins[0], fins[k]))
      return failure("input shape not be consistent");
    if (fins[0].type != ElementType::invalid && fins[k].type != ElementType::invalid && fins[0].type != fins[k].type)
      return failure("input type not be consistent");
  }
  // A type the caller has already set on fout is not converted to: it must equal the inputs' type.
  if (fins[0].type != ElementType::invalid && fout.type != ElementType::invalid && fins[0].type != fout.type)
    return failure("input and output type not be consistent");
  // Stacking adds an axis, so inputs that already have the maximum rank are refused.
  if (!fitsDescriptor(static_cast<std::size_t>(r) + 1))
    return failure("dim out of range in stackImpl");
  std::vector<long> shape = fins[0].getShape().vec();
  shape.insert(shape.begin() + dim, static_cast<long>(fins.size()));
  setOutput(fout, shape, fins[0].type);
  return LogicalResult::success();
}

// Axis i of the output takes the extent of fin's axis permutes[i]: {2, 3, 4} with {2, 0, 1} gives
// {4, 2, 3}.
LogicalResult TransposeConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return failure("element type disagrees");
  if (fin.type != ElementType::invalid && fin.rank > 0 && static_cast<std::int64_t>(permutes.size()) != fin.rank)
    return failure("permutes and fin rank disagree");
  const long r = fin.rank;
  const long length = static_cast<long>(permutes.size());
  std::vector<long> shape;
  for (long p : permutes) {
    // Negative entries wrap by the list's length, which for a typed fin with axes has just been
    // checked to equal the rank.
    const long axis = p < 0 ? p + length : p;
    // The axis read must be one of fin's, also when permutes is longer.
    if (p >= r || p < -r || axis < 0 || axis >= r)
      return failure("invalid rank");
    shape.push_back(fin.shape[axis]);
  }
  // The loop above lets the same axis be read twice; {0, 0} on rank 2 is refused only here.
  if (auto refused = checkPermutation(permutes, r))
    return failure(*refused);
  if (!fitsDescriptor(shape.size()))
    return failure("invalid rank");
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

// Accepts a shape with the same element count as fin, fills in a -1 entry, and carries over at
// most one dynamic axis. For fin {-6, 4} and shape {3, -1} the count is 24, the -1 becomes |24 /
// -3| = 8, and axis 1 is marked dynamic.
LogicalResult ReshapeConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &shape) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (!fitsDescriptor(shape.size()))
    return failure("invalid rank");
  const std::optional<long> finProduct = product(fin.getShape(), true);
  if (!finProduct)
    return tooManyElements("fin");
  // The -1 takes part in this product and flips its sign, which is why the quotient below goes
  // through labs.
  const std::optional<long> shapeProduct = product(shape, false);
  if (!shapeProduct)
    return tooManyElements("shape");
  std::vector<long> target = shape;
  for (long &entry : target) {
    if (entry == -1) {
      // A 0 beside the -1 leaves nothing to divide by.
      if (*shapeProduct == 0)
        return failure("Reshape shape can not hold both 0 and -1");
      // The magnitudes' product is not negative: its quotient has a magnitude.
      entry = std::labs(*finProduct / *shapeProduct);
      break;
    }
  }
  // The division may have truncated: 24 elements into {5, -1} gives 4, and the product 20 shows
  // the mismatch.
  const std::optional<long> targetProduct = product(target, false);
  if (!targetProduct)
    return tooManyElements("shape");
  if (*targetProduct != *finProduct)
    return failure(fmt::format("fin and shape element product must be the same, got fin prod: {}, shape prod: {}",
                               *finProduct, *targetProduct));
  const std::vector<long> dynamicDims = getDynamicDims(fin);
  if (dynamicDims.empty()) {
    setOutput(fout, target, fin.type);
    return LogicalResult::success();
  }
  if (dynamicDims.size() > 1)
    return failure("Reshape only support one dynamic axis");
  // The index of fin's dynamic axis is kept as the answer if the walk below ends before reaching
  // that axis.
  long out = dynamicDims[0];
  // With two axes on both sides the bound decides: if it equals the first target extent that axis
  // is dynamic, otherwise the second. Equal target extents cannot be told apart and are refused.
  if (shape.size() == 2 && fin.rank == 2) {
    if (target[0] == target[1])
      return failure(fmt::format("Reshape dynamic shape can not infer for [{}x{}]", target[0], target[0]));
    out = magnitude(fin.shape[dynamicDims[0]]) == target[0] ? 0 : 1;
  } else if (fin.rank > 0) {
    // Walks both shapes in step, passing over extents of 1, until fin's dynamic axis is met. For
    // fin {2, -3, 4} and shape {1, 2, 3, 4} the leading 1 is skipped, 2 meets 2, and -3 meets 3 at
    // index 2.
    std::size_t i = 0;
    std::int64_t j = 0;
    while (i < shape.size()) {
      while (j < fin.rank && fin.shape[j] == 1)
        ++j;
      while (i < shape.size() && shape[i] == 1)
        ++i;
      if (i >= shape.size() || j >= fin.rank)
        break;
      // Axes merged or split ahead of the dynamic one are not followed: {2, 3, -4} to {6, 4} is
      // refused although the counts agree.
      if (magnitude(fin.shape[j]) != target[i])
        return failure("Reshape dynamic shape can not infer for this shape");
      if (fin.shape[j] < 0) {
        out = static_cast<long>(i);
        break;
      }
      ++i;
      ++j;
    }
  }
  setOutput(fout, target, fin.type);
  markDynamicDims(fout, {out});
  return LogicalResult::success();
}

// Sizes one row per possible nonzero element and one column per axis of fin: {2, 3} gives {-6, 2},
// the real row count being known only from the data.
LogicalResult NonZeroConfig(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // A type the caller set on fout is kept and put to the type check; si64 is the default.
  const ElementType type = fout.type != ElementType::invalid ? fout.type : ElementType::si64;
  const std::optional<long> bound = negatedProduct(fin.getShape(), true);
  if (!bound)
    return tooManyElements("fin");
  Tensor sized;
  setOutput(sized, {*bound, fin.rank}, type);
  if (LogicalResult refused = checkNonZeroTypes(sized, fin); refused.failed())
    return refused;
  setOutput(fout, {*bound, fin.rank}, type);
  return LogicalResult::success();
}

// The mask covers fin's leading axes, which collapse into one dynamic axis, and the rest are kept:
// fin {4, 5, 6} with mask {4, 5} gives {-20, 6}.
LogicalResult BoolIndexConfig(Tensor &fout, const Tensor &fin, const Tensor &mask) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, mask}}); refused.failed())
    return refused;
  if (mask.rank > fin.rank)
    return failure(fmt::format("mask rank {} can not be larger than fin rank {}.", mask.rank, fin.rank));
  // The raw extents are compared, signs included, so a mask extent of 4 does not match a dynamic
  // -4 in fin.
  for (std::int64_t j = 0; j < mask.rank; ++j)
    if (mask.shape[j] != fin.shape[j])
      return failure(fmt::format("mask_shape[{}] = {}, which should be equal to fin_shape[{}] = {}.", j, mask.shape[j],
                                 j, fin.shape[j]));
  // The rows the mask marks, at most one an entry: a dynamic count, bound
  // by the magnitudes (a mask extent not known yet is one too).
  const std::optional<long> bound = negatedProduct(mask.getShape(), true);
  if (!bound)
    return tooManyElements("mask");
  std::vector<long> shape = {*bound};
  for (std::int64_t j = mask.rank; j < fin.rank; ++j)
    shape.push_back(fin.shape[j]);
  // A rank-0 mask removes no axis and still adds the row axis, so a fin of maximum rank would no
  // longer fit.
  if (!fitsDescriptor(shape.size()))
    return failure("invalid rank");
  Tensor sized;
  setOutput(sized, shape, fin.type);
  if (LogicalResult refused = move::checkBoolIndexOperands(sized, fin, mask, OperandData::unchecked); refused.failed())
    return refused;
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

// Passes an invalid type because the shape alone is wanted, and leaves outShape untouched on
// failure.
LogicalResult inferBroadcastShape(ude::ArrayRef<Tensor> fins, std::vector<long> &outShape) {
  Tensor broadcast;
  LogicalResult result = getBroadcastShape(broadcast, fins, ElementType::invalid);
  if (result.succeeded)
    outShape = broadcast.getShape().vec();
  return result;
}

// Gives a single dynamic axis bounded by fin's element count: {2, 3} gives {-6}. The broadcast
// with the mask is tried for its verdict alone, and the shape it yields is not used.
LogicalResult MaskedSelectConfig(Tensor &fout, const Tensor &fin, const Tensor &mask) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, mask}}); refused.failed())
    return refused;
  std::vector<long> shape;
  if (inferBroadcastShape({fin, mask}, shape).failed())
    return failure("mask can not broadcast to match input, please check mask shape");
  const std::optional<long> bound = negatedProduct(fin.getShape(), true);
  if (!bound)
    return tooManyElements("fin");
  Tensor sized;
  setOutput(sized, {*bound}, fin.type);
  if (LogicalResult refused = move::checkMaskedSelectOperands(sized, fin, mask, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, {*bound}, fin.type);
  return LogicalResult::success();
}

} // namespace kxtl::native
