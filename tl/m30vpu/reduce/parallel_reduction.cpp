// ReduceSumOrMeanParallelReduction: the reduced dimensions split by the
// inside and outside layouts into thread rows of P elements (zero-padded),
// summed per thread (two f32 lanes per f16 thread), then across threads by
// a halving tree.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "kxtl/rank_check.h"
#include "reduce_common.h"
#include "reduce_config.h"
#include "reduction_frame.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;

// A factor axis of the thread row: the dimension it splits, its extent and
// the step it makes along that dimension.
struct FactorAxis {
  std::size_t dim;
  std::int64_t extent;
  std::int64_t step;
};

// Where the elements of one output come from. A thread row position t and a
// thread row j give, per reduced dimension, the index along it; indices at
// or beyond the extent are padding (+0).
struct Distribution {
  std::vector<std::size_t> keptDims;
  std::vector<std::size_t> reducedDims;
  std::vector<long> keptShape;
  std::vector<long> rowShape; // outer extents of the reduced dimensions
  std::vector<std::int64_t> factor;
  std::vector<FactorAxis> factorAxes;
  std::int64_t threadRows = 1; // W
  std::int64_t rowLength = 1;  // P
  // Per position t, the offset it adds along each dimension, at
  // t * rank + d.
  std::vector<std::int64_t> positionOffsets;
};

// The factors of one layout list, by dimension, and the distinct dimensions
// in the order of their first appearance.
struct Layout {
  std::vector<std::int64_t> factor;
  std::vector<std::size_t> order;
  std::vector<bool> named;
};

LogicalResult readLayout(const std::vector<long> &axes, const std::vector<long> &sizes,
                         const std::vector<bool> &reduced, Layout &layout) {
  const auto rank = static_cast<std::int64_t>(reduced.size());
  layout.factor.assign(reduced.size(), 1);
  layout.named.assign(reduced.size(), false);
  for (std::size_t k = 0; k < axes.size(); ++k) {
    if (axes[k] < -rank || axes[k] >= 0)
      return failure(fmt::format("invalid layout axis {}, finRank {}", axes[k], rank));
    const auto dim = static_cast<std::size_t>(axes[k] + rank);
    if (!reduced[dim])
      return failure(fmt::format("layout axis {} names a dimension that is not reduced", axes[k]));
    if (sizes[k] < 1)
      return failure(fmt::format("invalid layout size {} for axis {}", sizes[k], axes[k]));
    const std::optional<std::int64_t> product = checkedMultiply(layout.factor[dim], sizes[k]);
    if (!product)
      return tooManyElements("the thread row");
    layout.factor[dim] = *product;
    if (!layout.named[dim])
      layout.order.push_back(dim);
    layout.named[dim] = true;
  }
  return LogicalResult::success();
}

LogicalResult distribute(const Tensor &fin, const std::vector<long> &axes, const std::vector<long> &insideAxes,
                         const std::vector<long> &insideSizes, const std::vector<long> &outsideAxes,
                         const std::vector<long> &outsideSizes, Distribution &plan) {
  const std::int64_t rank = fin.rank;
  // Each axis once, as the config takes them: one listed twice is the
  // caller's mistake, not the same axis reduced again.
  std::vector<long> named;
  if (LogicalResult checked = normaliseAxes(axes, rank, "reduce axis", named); checked.failed())
    return checked;
  std::vector<bool> reduced(static_cast<std::size_t>(rank), false);
  for (long axis : named)
    reduced[static_cast<std::size_t>(axis)] = true;
  Layout inside, outside;
  if (LogicalResult read = readLayout(insideAxes, insideSizes, reduced, inside); read.failed())
    return read;
  if (LogicalResult read = readLayout(outsideAxes, outsideSizes, reduced, outside); read.failed())
    return read;

  std::vector<long> padded;
  for (std::size_t d = 0; d < reduced.size(); ++d) {
    const std::optional<std::int64_t> factor = checkedMultiply(inside.factor[d], outside.factor[d]);
    if (!factor)
      return tooManyElements("the thread row");
    plan.factor.push_back(*factor);
    const std::int64_t extent = fin.shape[d];
    const std::optional<std::int64_t> rounded = checkedMultiply(extent / *factor + (extent % *factor != 0), *factor);
    if (!rounded)
      return tooManyElements("padded fin");
    // An empty dimension still spans one block of its factor in the thread row.
    padded.push_back(*rounded > 0 ? *rounded : *factor);
    if (reduced[d]) {
      plan.reducedDims.push_back(d);
      plan.rowShape.push_back(*rounded / *factor);
      plan.threadRows *= *rounded / *factor;
    } else {
      plan.keptDims.push_back(d);
      plan.keptShape.push_back(extent);
    }
  }
  if (!checkedElementCount(padded))
    return tooManyElements("padded fin");
  // Outside factors by their first appearance, then inside ones.
  for (std::size_t d : outside.order)
    plan.factorAxes.push_back({d, outside.factor[d], inside.factor[d]});
  for (std::size_t d : inside.order)
    plan.factorAxes.push_back({d, inside.factor[d], 1});
  for (const FactorAxis &axis : plan.factorAxes)
    plan.rowLength *= axis.extent;
  return LogicalResult::success();
}

// The offsets along the reduced dimensions of every thread row position.
void tabulatePositions(Distribution &plan) {
  const std::size_t rank = plan.factor.size();
  plan.positionOffsets.assign(static_cast<std::size_t>(plan.rowLength) * rank, 0);
  for (std::int64_t t = 0; t < plan.rowLength; ++t) {
    std::int64_t rest = t;
    for (std::size_t a = plan.factorAxes.size(); a-- > 0;) {
      const FactorAxis &axis = plan.factorAxes[a];
      plan.positionOffsets[static_cast<std::size_t>(t) * rank + axis.dim] += (rest % axis.extent) * axis.step;
      rest /= axis.extent;
    }
  }
}

template <typename T, bool Traced>
struct ThreadSums {
  static constexpr int lanes = std::is_same_v<T, half> ? 2 : 1;
  const Tensor &fin;
  const Distribution &plan;
  bool mean;
  std::uint32_t factor;

  // fin at the kept coordinate and thread row position, or +0 in the padding.
  T element(const std::vector<long> &kept, const std::vector<long> &row, std::int64_t position) const {
    std::int64_t byte = fin.offset;
    for (std::size_t k = 0; k < plan.keptDims.size(); ++k)
      byte += kept[k] * fin.strides[plan.keptDims[k]];
    const std::int64_t *offsets = plan.positionOffsets.data() + static_cast<std::size_t>(position) * plan.factor.size();
    for (std::size_t r = 0; r < plan.reducedDims.size(); ++r) {
      const std::size_t d = plan.reducedDims[r];
      const std::int64_t index = row[r] * plan.factor[d] + offsets[d];
      if (index >= fin.shape[d])
        return T{};
      byte += index * fin.strides[d];
    }
    return *reinterpret_cast<const T *>(static_cast<const char *>(fin.storage->data) + byte);
  }

  std::uint32_t run(const std::vector<long> &kept, bool traced) const {
    const std::int64_t threads = plan.rowLength / lanes;
    const std::vector<long> rowStrides = getStrides(plan.rowShape, 1);
    // An empty reduced dimension leaves every lane at +0; the lanes are not
    // kept then, however many the layout asks for.
    const bool empty = plan.threadRows == 0;
    std::vector<std::uint32_t> acc(empty ? 2 : static_cast<std::size_t>(threads * lanes), 0u);
    const auto lane = [&](std::int64_t index) -> std::uint32_t & {
      return acc[empty ? static_cast<std::size_t>(index % lanes) : static_cast<std::size_t>(index)];
    };
    const long zero = 0;
    const std::string output = traced ? formatCoord(kept, zero) : std::string();
    for (std::int64_t i = 0; i < threads && !empty; ++i)
      for (std::int64_t j = 0; j < plan.threadRows; ++j) {
        const std::vector<long> row = getCoord(j, plan.rowShape, rowStrides);
        for (int e = 0; e < lanes; ++e) {
          const std::int64_t position = i * lanes + e;
          const T value = element(kept, row, position);
          std::uint32_t &sum = lane(position);
          const std::uint32_t before = sum;
          sum = addF32(sum, widen(value));
          if (Traced && traced)
            spdlog::info("Thread{}: WithinThreadSum{} += fin{} // {} += {} -> {}", i, output,
                         formatCoordOfIndex(kept, static_cast<long>(j), static_cast<long>(position)), asFloat(before),
                         storedValue(value), asFloat(sum));
        }
      }
    // Zeros added to zeros stay +0: only the trace needs the steps then.
    for (std::int64_t h = empty && !(Traced && traced) ? 0 : threads / 2; h >= 1; h /= 2)
      for (std::int64_t i = 0; i < h; ++i)
        for (int e = 0; e < lanes; ++e) {
          std::uint32_t &sum = lane(i * lanes + e);
          const std::uint32_t other = lane((i + h) * lanes + e);
          const std::uint32_t before = sum;
          sum = addF32(sum, other);
          if (Traced && traced)
            spdlog::info("Thread{}: AcrossThreadSum{} += SumFromThread{} // {} += {} -> {}", i, output, i + h,
                         asFloat(before), asFloat(other), asFloat(sum));
        }
    std::uint32_t sum = lane(0);
    if constexpr (lanes == 2) {
      const std::uint32_t before = sum;
      sum = addF32(sum, lane(1));
      if (Traced && traced)
        spdlog::info("Thread[0]: WithinRegisterSum{} += WithinRegisterSumWithIndex{} // {} += {} -> {}", output, 1,
                     asFloat(before), asFloat(lane(1)), asFloat(sum));
    }
    if (mean) {
      const std::uint32_t before = sum;
      sum = mulF32(sum, factor);
      if (Traced && traced)
        spdlog::info("Thread[0]: ReduceMean{} = SumVal / Divisor // {} += {} -> {}", output, asFloat(before),
                     asFloat(factor), asFloat(sum));
    }
    return sum;
  }
};

template <typename T, bool Traced>
void reduceOutputs(Tensor &out, const Tensor &fin, const Distribution &plan, bool mean, std::int64_t divisor,
                   const std::vector<long> &tracePoint) {
  const ThreadSums<T, Traced> sums{fin, plan, mean, meanFactor(divisor)};
  const std::vector<long> keptStrides = getStrides(plan.keptShape, 1);
  auto values = out.getMutableData<T>();
  const std::optional<std::int64_t> outputs = checkedElementCount(plan.keptShape);
  const long zeros[] = {0, 0};
  for (std::int64_t b = 0; b < outputs.value_or(0); ++b) {
    const std::vector<long> kept = getCoord(b, plan.keptShape, keptStrides);
    const bool traced = Traced && matchesTracePoint(tracePoint, kept, zeros);
    values[static_cast<std::size_t>(b)] = storeAccumulator<T>(sums.run(kept, traced), false);
  }
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumOrMeanParallelReductionApart(Tensor &, const Tensor &, const std::vector<long> &,
                                                           const std::vector<long> &, const std::vector<long> &,
                                                           const std::vector<long> &, const std::vector<long> &, bool,
                                                           std::int64_t);

LogicalResult ReduceSumOrMeanParallelReduction(Tensor &p0, const Tensor &p1, const std::vector<long> &p2,
                                               const std::vector<long> &p3, const std::vector<long> &p4,
                                               const std::vector<long> &p5, const std::vector<long> &p6, bool p7,
                                               std::int64_t p8) {
  return callBesideOutputs<InputReading::elements>(&reduceSumOrMeanParallelReductionApart, p0, p1, p2, p3, p4, p5, p6,
                                                   p7, p8);
}

namespace {

// The kernel's checks, in order: one element type of a kind the unit sums,
// layouts of one size per axis, fin's data when asked, the distribution, the
// thread row, fout's shape and fout's data when asked. plan is the
// distribution once they pass.
LogicalResult checkParallelReduction(const Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                     const std::vector<long> &insideAxes, const std::vector<long> &insideSizes,
                                     const std::vector<long> &outsideAxes, const std::vector<long> &outsideSizes,
                                     native::OperandData data, Distribution &plan) {
  const bool checked = data == native::OperandData::checked;
  if (fin.type != fout.type)
    return failure("fin and fout shall have the same element type");
  if (insideAxes.size() != insideSizes.size())
    return failure("invalid inside layout parallel reduction distribution");
  if (outsideAxes.size() != outsideSizes.size())
    return failure("invalid outside layout parallel reduction distribution");
  if (!isReduceElement(fin.type))
    return unknownElementType(fin.type);
  if (fin.rank < 0 || fin.rank > Tensor::maxRank || (checked && lacksData(fin)))
    return failure("fin has no data");
  if (LogicalResult planned = distribute(fin, axes, insideAxes, insideSizes, outsideAxes, outsideSizes, plan);
      planned.failed())
    return planned;
  const bool pairs = fin.type == ElementType::f16;
  if (pairs && plan.rowLength % 2 != 0)
    return failure(fmt::format("a thread row of {} f16 elements does not fill two-lane threads", plan.rowLength));
  const std::int64_t threads = pairs ? plan.rowLength / 2 : plan.rowLength;
  if (!isPowerOfTwo(threads))
    return failure(fmt::format("thread count {} is not a power of two", threads));
  std::vector<long> expected = fin.getShape().vec();
  for (std::size_t d : plan.reducedDims)
    expected[d] = 1;
  if (fout.getShape().vec() != expected)
    return failure(fmt::format("fout shape {} should be {}", formatDims(fout.getShape()), formatDims(expected)));
  if (checked && lacksData(fout))
    return failure("fout has no data");
  return LogicalResult::success();
}

} // namespace

static LogicalResult
reduceSumOrMeanParallelReductionApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                      const std::vector<long> &insideAxes, const std::vector<long> &insideSizes,
                                      const std::vector<long> &outsideAxes, const std::vector<long> &outsideSizes,
                                      bool isMean, std::int64_t divisor) {
  Distribution plan;
  if (LogicalResult refused = checkParallelReduction(fout, fin, axes, insideAxes, insideSizes, outsideAxes,
                                                     outsideSizes, native::OperandData::checked, plan);
      refused.failed())
    return refused;
  const std::vector<long> expected = fout.getShape().vec();

  // Nothing to tabulate when no element is read.
  if (plan.threadRows > 0 && checkedElementCount(plan.keptShape).value_or(0) > 0)
    tabulatePositions(plan);
  Tensor out = allocateContiguousTensor(expected, fout.type);
  const std::vector<long> tracePoint = copyTracePoint();
  visitReduceElement(fin.type, [&](auto element) {
    using T = decltype(element);
    tracePoint.empty() ? reduceOutputs<T, false>(out, fin, plan, isMean, divisor, tracePoint)
                       : reduceOutputs<T, true>(out, fin, plan, isMean, divisor, tracePoint);
  });
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

// Unprefixed, with every reduced extent kept.
LogicalResult ReduceSumOrMeanParallelReductionConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                                     const std::vector<long> &insideAxes,
                                                     const std::vector<long> &insideSizes,
                                                     const std::vector<long> &outsideAxes,
                                                     const std::vector<long> &outsideSizes, bool, std::int64_t) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return detail::configureReduction(nullptr, fout, fin, axes, true, [&](const Tensor &sized, const Tensor &in) {
    Distribution plan;
    return checkParallelReduction(sized, in, axes, insideAxes, insideSizes, outsideAxes, outsideSizes,
                                  native::OperandData::unchecked, plan);
  });
}

} // namespace kxtl::m30vpu
