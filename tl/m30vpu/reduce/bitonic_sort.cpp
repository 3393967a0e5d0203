// Sort: the unit's bitonic network over rows padded to a power of two of at
// least 1024, carrying an si32 index with every si32 or f32 value.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/float_format.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/trace.h"
#include "reduce_common.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;

// The value types and their pads: the value that sorts last in each
// direction, for f32 the largest finite magnitude rather than infinity.
template <typename V>
struct SortValue;
template <>
struct SortValue<std::int32_t> {
  // An ascending int32 row of 5, 3 is followed by 1022 copies of INT32_MAX, so the network leaves
  // 3, 5 at the front and the filler behind them.
  static std::int32_t pad(bool descending) { return descending ? INT32_MIN : INT32_MAX; }
  static bool greater(std::int32_t x, std::int32_t y) { return x > y; }
  static auto printed(std::int32_t value) { return value; }
};
template <>
struct SortValue<float> {
  static float pad(bool descending) { return std::bit_cast<float>(descending ? 0xFF7FFFFFu : 0x7F7FFFFFu); }
  // Ordered: false with a NaN on either side; zeros equal.
  static bool greater(float x, float y) {
    // The operands go in swapped because only a less-than test is at hand: x > y is asked as y <
    // x.
    return softFloatLessF32(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(x), true);
  }
  static auto printed(float value) { return value; }
};

// One row for each value type the sort takes. A new row also needs its own SortValue
// specialisation, since the primary template is only declared and sortRows would not compile
// without one.
#define KXTL_M30VPU_SORT_VALUES(X)                                                                                     \
  X(ElementType::si32, std::int32_t)                                                                                   \
  X(ElementType::f32, float)

// Calls visit with a zero value of the C++ type stored for this element type, so a generic lambda
// can recover the type through decltype. For a type not in the list visit is not called and the
// result is false, which checkSort uses as a pure type test.
template <typename Visit>
bool visitSortValue(ElementType type, Visit &&visit) {
#define KXTL_M30VPU_VISIT_SORT_VALUE(code, Stored)                                                                     \
  if (type == code) {                                                                                                  \
    visit(Stored{});                                                                                                   \
    return true;                                                                                                       \
  }
  KXTL_M30VPU_SORT_VALUES(KXTL_M30VPU_VISIT_SORT_VALUE)
#undef KXTL_M30VPU_VISIT_SORT_VALUE
  return false;
}

// One stage at distance s: lane t compares positions p = 2t - t mod s and
// p + s and exchanges them (with their indices) when (x > y) equals its
// direction.
template <typename V, typename Direction>
void stage(std::vector<V> &values, std::vector<std::int32_t> &indices, std::int64_t s, Direction direction) {
  // Each lane handles two positions, so half the length covers every position exactly once per
  // stage.
  const auto lanes = static_cast<std::int64_t>(values.size()) / 2;
  for (std::int64_t t = 0; t < lanes; ++t) {
    // The formula skips the upper half of every block of 2s positions. With s = 4, lanes 0 to 3
    // give p = 0 to 3 against 4 to 7, and lane 5 gives p = 10 - 1 = 9 against 13.
    const auto p = static_cast<std::size_t>(2 * t - t % s);
    const auto q = p + static_cast<std::size_t>(s);
    // With direction true the larger value moves up. With direction false the pair is exchanged
    // whenever x is not greater, so equal values swap too; the order of ties is therefore not
    // kept, and the indices must move in the same step to stay with their values.
    if (SortValue<V>::greater(values[p], values[q]) == direction(t)) {
      std::swap(values[p], values[q]);
      std::swap(indices[p], indices[q]);
    }
  }
}

// Sorts in place and needs a power-of-two length, because each distance is reached by halving. The
// index buffer must have the same length, as it follows every exchange.
template <typename V>
void bitonicNetwork(std::vector<V> &values, std::vector<std::int32_t> &indices, bool descending) {
  const auto length = static_cast<std::int64_t>(values.size());
  // Builds sorted blocks of k that alternate in direction, so two neighbours together form a
  // bitonic run for the next k. For k = 2, lane 0 puts positions 0 and 1 in ascending order and
  // lane 1 puts 2 and 3 in descending order. The last round, k = length / 2, leaves one ascending
  // and one descending half.
  for (std::int64_t k = 2; k <= length / 2; k *= 2)
    for (std::int64_t s = k / 2; s >= 1; s /= 2)
      stage(values, indices, s, [k](std::int64_t t) { return (t & (k / 2)) == 0; });
  // The final merge runs every lane the same way and is the only part that depends on the
  // requested order.
  for (std::int64_t s = length / 2; s >= 1; s /= 2)
    stage(values, indices, s, [descending](std::int64_t) { return !descending; });
}

// Sorts each row in private buffers and writes it to the work tensors, then to the caller's
// tensors where those are a different view. Traced is a template argument so that the untraced
// version carries no trace test in its element loop.
template <typename V, bool Traced>
void sortRows(Tensor &values, Tensor &indices, const Tensor &valuesOut, const Tensor &indicesOut, const Tensor &fin,
              const Tensor &finIndices, std::int64_t padded, bool descending, const std::vector<long> &tracePoint) {
  const RowWalk rows(values);
  const std::int64_t n = fin.shape[fin.rank - 1];
  for (std::int64_t r = 0; r < rows.count(); ++r) {
    const ude::ArrayRef<long> q = rows.coordinate(r);
    // Both buffers start full of filler, and the filler's index is -1, which sets it apart from
    // positions counted from zero. They are made anew for each row, so nothing carries over from
    // the row before.
    std::vector<V> valueBuffer(static_cast<std::size_t>(padded), SortValue<V>::pad(descending));
    std::vector<std::int32_t> indexBuffer(static_cast<std::size_t>(padded), -1);
    const V *row = fin.getSubTensor(q).template getData<V>().data();
    const std::int32_t *rowIndices = finIndices.getSubTensor(q).getData<std::int32_t>().data();
    for (std::int64_t i = 0; i < n; ++i) {
      valueBuffer[static_cast<std::size_t>(i)] = row[i];
      indexBuffer[static_cast<std::size_t>(i)] = rowIndices[i];
    }
    // The whole input row is in the buffers by now, so the writes below cannot disturb what the
    // network reads.
    bitonicNetwork(valueBuffer, indexBuffer, descending);
    Tensor valueRow = values.getSubTensor(q);
    Tensor indexRow = indices.getSubTensor(q);
    V *valueOut = valueRow.template getMutableData<V>().data();
    std::int32_t *indexOut = indexRow.getMutableData<std::int32_t>().data();
    // Only the first n slots go back; the rest of the padded buffer is dropped.
    for (std::int64_t i = 0; i < n; ++i) {
      valueOut[i] = valueBuffer[static_cast<std::size_t>(i)];
      indexOut[i] = indexBuffer[static_cast<std::size_t>(i)];
      if (Traced && matchesTracePoint(tracePoint, q, static_cast<long>(i))) {
        spdlog::info("values = values[{}] // {}", formatDims(q), SortValue<V>::printed(valueOut[i]));
        spdlog::info("indices = indices[{}] // {}", formatDims(q), indexOut[i]);
      }
    }
    // A work tensor may be a separate copy of the caller's tensor, in which case the finished row
    // still has to be carried over.
    Tensor valueTarget = valuesOut.getSubTensor(q);
    Tensor indexTarget = indicesOut.getSubTensor(q);
    fillIfNotSameView(valueTarget, valueRow);
    fillIfNotSameView(indexTarget, indexRow);
  }
}

// The shape is compared before the data is looked at, so a tensor wrong in both ways is reported
// for its shape.
LogicalResult checkShape(const char *what, const Tensor &tensor, const Tensor &fin, native::OperandData data) {
  if (tensor.getShape().vec() != fin.getShape().vec())
    return failure(fmt::format("{} shape {} should be the shape of fin {}", what, formatDims(tensor.getShape()),
                               formatDims(fin.getShape())));
  if (data == native::OperandData::checked && lacksData(tensor))
    return failure(fmt::format("{} has no data", what));
  return LogicalResult::success();
}

// The kernel's checks, in order; the data's when asked.
LogicalResult checkSort(const Tensor &values, const Tensor &indices, const Tensor &fin, const Tensor &finIndices,
                        long axis, native::OperandData data) {
  // The rank comes first because the axis test and the later modulo by rank depend on it being at
  // least 1.
  const std::int64_t rank = fin.rank;
  if (rank < 1 || rank > Tensor::maxRank)
    return failure(fmt::format("sort needs fin of rank 1 or more, not {}", rank));
  // Only the lower bound is tested: an axis at or above the rank is accepted here and wrapped in
  // sortApart.
  if (axis < -rank)
    return failure(fmt::format("invalid sort axis {}, finRank {}", axis, rank));
  if (data == native::OperandData::checked && lacksData(fin))
    return failure("fin has no data");
  if (LogicalResult checked = checkShape("finIndices", finIndices, fin, data); checked.failed())
    return checked;
  if (LogicalResult checked = checkShape("values", values, fin, data); checked.failed())
    return checked;
  if (LogicalResult checked = checkShape("indices", indices, fin, data); checked.failed())
    return checked;
  // The visitor does nothing; only the returned flag matters.
  if (!visitSortValue(values.type, [](auto) {}))
    return unknownElementType(values.type);
  if (indices.type != ElementType::si32)
    return unknownElementType(indices.type);
  // The inputs must hold what the outputs are: the rows are copied as raw words.
  if (fin.type != values.type)
    return failure(fmt::format("fin type {} should be the type of values {}", getElementTypeName(fin.type),
                               getElementTypeName(values.type)));
  if (finIndices.type != ElementType::si32)
    return failure(fmt::format("finIndices type {} should be si32", getElementTypeName(finIndices.type)));
  return LogicalResult::success();
}

// Expects the sorted axis to be last already and the operands to have passed checkSort. The
// originals are handed on beside the work tensors so that sortRows can copy results back.
LogicalResult sortLastAxis(Tensor &values, Tensor &indices, const Tensor &fin, const Tensor &finIndices,
                           bool descending) {
  Tensor valuesWork = toContiguous(values, -1);
  Tensor indicesWork = toContiguous(indices, -1);
  const Tensor finWork = toContiguous(fin, -1);
  const Tensor finIndicesWork = toContiguous(finIndices, -1);
  const std::int64_t n = fin.shape[fin.rank - 1];
  // The largest power of two an int64 holds is 2^62, so a longer row would make the doubling below
  // overflow.
  if (n > std::int64_t{1} << 62)
    return tooManyElements("a sort row");
  // A row of 1000 or 1024 uses 1024 slots, and one of 1025 uses 2048. An empty row still gets 1024
  // slots, of which none are written back.
  std::int64_t padded = 1024;
  while (padded < n)
    padded *= 2;
  // Taken once per call, so all rows are matched against the same trace point.
  const std::vector<long> tracePoint = copyTracePoint();
  visitSortValue(values.type, [&](auto value) {
    using V = decltype(value);
    tracePoint.empty() ? sortRows<V, false>(valuesWork, indicesWork, values, indices, finWork, finIndicesWork,
                                            padded, descending, tracePoint)
                       : sortRows<V, true>(valuesWork, indicesWork, values, indices, finWork, finIndicesWork,
                                           padded, descending, tracePoint);
  });
  return LogicalResult::success();
}

} // namespace

LogicalResult SortConfig(Tensor &values, Tensor &indices, const Tensor &fin, const Tensor &finIndices, long axis,
                         bool) {
  // This has to precede describe, which uses fin.rank as the bound for writing extents.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, finIndices}}); refused.failed())
    return refused;
  const auto describe = [&fin](Tensor &out, ElementType type) {
    out.rank = fin.rank;
    for (std::int64_t i = 0; i < fin.rank; ++i)
      out.shape[i] = fin.shape[i];
    out.type = type;
  };
  // The checks run on scratch tensors, so a refused call leaves the caller's values and indices as
  // they were.
  Tensor sizedValues;
  Tensor sizedIndices;
  describe(sizedValues, fin.type);
  describe(sizedIndices, finIndices.type);
  // The kernel's checks on the outputs so sized, extents not known yet at
  // their bounds.
  if (LogicalResult refused = checkSort(roomView(sizedValues), roomView(sizedIndices), roomView(fin),
                                        roomView(finIndices), axis, native::OperandData::unchecked);
      refused.failed())
    return refused;
  describe(values, fin.type);
  describe(indices, finIndices.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult sortApart(Tensor &, Tensor &, const Tensor &, const Tensor &, long, bool);

LogicalResult Sort(Tensor &values, Tensor &indices, const Tensor &fin, const Tensor &finIndices, long axis,
                   bool descending) {
  return callBesideOutputs<InputReading::elements>(&sortApart, values, indices, fin, finIndices, axis, descending);
}

static LogicalResult sortApart(Tensor &values, Tensor &indices, const Tensor &fin, const Tensor &finIndices, long axis,
                               bool descending) {
  if (LogicalResult refused = checkSort(values, indices, fin, finIndices, axis, native::OperandData::checked);
      refused.failed())
    return refused;
  // With rank 3, axis -1 gives (-1 + 3) % 3 = 2 and axis 4 gives (1 + 3) % 3 = 1.
  const std::int64_t rank = fin.rank;
  // (axis + r) mod r without overflow; axis >= r wraps around.
  const std::int64_t a = (axis % rank + rank) % rank;
  if (a == rank - 1)
    return sortLastAxis(values, indices, fin, finIndices, descending);
  std::vector<long> permutation;
  for (std::int64_t i = 0; i < rank; ++i)
    permutation.push_back(i);
  // A swap of two axes is its own inverse: for rank 4 and axis 1 the order is 0, 3, 2, 1. All four
  // tensors get the same order, and the sorted rows reach the caller's tensors through the
  // permuted views, so no step back is needed.
  std::swap(permutation[static_cast<std::size_t>(a)], permutation.back());
  Tensor valuesView = values.permute(permutation);
  Tensor indicesView = indices.permute(permutation);
  return sortLastAxis(valuesView, indicesView, fin.permute(permutation), finIndices.permute(permutation),
                      descending);
}

} // namespace kxtl::m30vpu
