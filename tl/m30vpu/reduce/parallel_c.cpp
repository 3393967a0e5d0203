// ReduceSumParallelC and ReduceMeanParallelC: each reduced row spread over
// parallelSize f32 lanes (two f16 elements per lane and lane row), the
// lanes then folded and added by a halving tree.
#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "reduce_common.h"
#include "kxtl/rank_check.h"
#include "reduce_config.h"
#include "reduction_frame.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;

// divisor affects the result only when mean is set. normalSplit counts lane rows, not elements.
struct LaneParameters {
  std::int64_t divisor;
  std::int64_t parallelSize;
  std::int64_t normalSplit;
  bool mean;
};

// Compares with value / 2 so that doubling cannot overflow. For 13 the power goes 1, 2, 4, 8 and
// stops, as 8 exceeds 6; for 0 and 1 the result is 1.
std::int64_t largestPowerOfTwoUpTo(std::int64_t value) {
  std::int64_t power = 1;
  while (power <= value / 2)
    power *= 2;
  return power;
}

// Outside these limits lanes or elements would be left out of the sum.
LogicalResult checkLanes(const LaneParameters &lanes, std::int64_t cSize, bool pairs) {
  if (lanes.parallelSize < 1)
    return LogicalResult::failure(fmt::format("parallelSize {} should be at least 1", lanes.parallelSize));
  if (lanes.normalSplit < 0)
    return LogicalResult::failure(fmt::format("normalSplit {} should not be negative", lanes.normalSplit));
  // A row at least as long as the lane count goes through the halving tree at full width, which
  // needs a power of two: with 6 lanes the halves are 3 and 1, and lane 2 would be left out. A
  // shorter row is reduced from its own largest power of two instead, so any lane count will do.
  if (cSize >= lanes.parallelSize && !isPowerOfTwo(lanes.parallelSize))
    return LogicalResult::failure(
        fmt::format("parallelSize {} should be a power of two for a row of {}", lanes.parallelSize, cSize));
  // Elements in one lane row: two per lane for f16, one for f32.
  const std::optional<std::int64_t> width = checkedMultiply(lanes.parallelSize, pairs ? 2 : 1);
  if (!width)
    return LogicalResult::failure(fmt::format("parallelSize {} is too large", lanes.parallelSize));
  // The normal split reads its lane rows without a bound of its own, so they must fit in the row.
  // With 8 lanes of f16 a lane row is 16 elements, and a row of 50 allows a normalSplit of at most
  // 3.
  const std::optional<std::int64_t> split = checkedMultiply(lanes.normalSplit, *width);
  if (!split || *split > cSize)
    return LogicalResult::failure(
        fmt::format("normalSplit {} lane rows exceed the row of {}", lanes.normalSplit, cSize));
  return LogicalResult::success();
}

template <bool Traced>
struct LaneSum {
  // Refers to the caller's vector, so the lanes are shared from row to row and each rowSum has to
  // clear them first.
  std::vector<std::uint32_t> &acc;

  void add(std::int64_t lane, std::uint32_t value) { acc[lane] = addF32(acc[lane], value); }

  // Folds the lanes beyond the largest power of two of a short row, then
  // halves down to lane 0.
  void tree(std::int64_t cSize, std::int64_t n, std::int64_t folded) {
    const std::int64_t power = largestPowerOfTwoUpTo(cSize);
    // A row shorter than the lane count leaves the upper lanes unused, so the tree starts at the
    // row's power of two. With cSize 5 and n 8 the width is 4: lane 4 is first folded into lane 0,
    // then the halves 2 and 1 bring everything to lane 0.
    const std::int64_t width = power <= n ? power : n;
    for (std::int64_t k = 0; k < folded; ++k)
      add(k, acc[power + k]);
    // The order of these additions is part of the result, since each one is rounded.
    for (std::int64_t h = width / 2; h >= 1 && width > 1; h /= 2)
      for (std::int64_t k = 0; k < h; ++k) {
        const std::uint32_t before = acc[k];
        add(k, acc[h + k]);
        if (Traced)
          spdlog::info("fout += fin{} // {} += {} -> {}", k, asFloat(before), asFloat(acc[h + k]), asFloat(acc[k]));
      }
  }
};

// The row sum of f32 elements, in canonical form.
template <bool Traced>
std::uint32_t rowSum(const float *x, std::int64_t cSize, std::int64_t n, std::int64_t m,
                     std::vector<std::uint32_t> &accumulators) {
  // The vector still holds the lanes of the previous row.
  std::fill(accumulators.begin(), accumulators.end(), 0u);
  LaneSum<Traced> lanes{accumulators};
  if (Traced)
    spdlog::info("normalSplit size: {} with parallel size: {} with cSize: {}", m, n, cSize);
  for (std::int64_t r = 0; r < m; ++r)
    for (std::int64_t j = 0; j < n; ++j) {
      const std::uint32_t before = lanes.acc[j];
      lanes.add(j, widen(x[r * n + j]));
      if (Traced)
        spdlog::info("fout += fin[{}][{}] // {} += {} -> {}", r * n, j, asFloat(before), x[r * n + j],
                     asFloat(lanes.acc[j]));
    }
  // What the normal split left over. With cSize 29, n 8 and m 2, rest is 13: one tile of 8 and a
  // remainder of 5.
  const std::int64_t rest = cSize - m * n;
  const std::int64_t tiles = rest / n;
  const std::int64_t remainder = rest - tiles * n;
  if (Traced)
    spdlog::info("reduction tile size: {}, reminder size: {}", tiles, remainder);
  const auto step = [&](const char *label, std::int64_t index, std::int64_t lane) {
    const std::uint32_t before = lanes.acc[lane];
    const std::uint32_t value = widen(x[index]);
    lanes.add(lane, value);
    if (Traced)
      spdlog::info("{}fout += fin{} // {} += {} -> {}", label, index, asFloat(before), asFloat(value),
                   asFloat(lanes.acc[lane]));
  };
  // Tiles go on adding into the same lanes, element by element in row order. Lane j thus sees its
  // elements in the same order whatever normalSplit is; the split changes the trace lines, not the
  // sum.
  for (std::int64_t t = 0; t < tiles; ++t)
    for (std::int64_t j = 0; j < n; ++j)
      step("[Tile]", m * n + t * n + j, j);
  for (std::int64_t j = 0; j < remainder; ++j)
    step("[Reminder]", m * n + tiles * n + j, j);
  // An empty row skips the tree, and lane 0 gives its initial zero.
  if (cSize != 0) {
    const std::int64_t power = largestPowerOfTwoUpTo(cSize);
    // Only a row shorter than the lane count has lanes beyond the power of two to fold: for 5
    // elements in 8 lanes that is one, lane 4.
    lanes.tree(cSize, n, cSize < n ? cSize - power : 0);
  }
  return canonical(lanes.acc[0]);
}

// The row sum of f16 elements: lane j takes elements 2j and 2j + 1 of every
// lane row of 2n; an odd last element is added after the tree.
template <bool Traced>
std::uint32_t rowSum(const half *x, std::int64_t cSize, std::int64_t n, std::int64_t m,
                     std::vector<std::uint32_t> &accumulators) {
  std::fill(accumulators.begin(), accumulators.end(), 0u);
  LaneSum<Traced> lanes{accumulators};
  // Elements in a lane row. It is always even, so an odd cSize shows up as an odd remainder.
  const std::int64_t width = 2 * n;
  if (Traced)
    spdlog::info("normalSplit size: {} with parallel size: {} with cSize: {}", m, width, cSize);
  const auto step = [&](const char *label, std::int64_t index, std::int64_t lane) {
    const std::uint32_t before = lanes.acc[lane];
    const std::uint32_t value = widen(x[index]);
    lanes.add(lane, value);
    if (Traced)
      // The normal split shows the element as stored, the later phases as added.
      spdlog::info("{}fout += fin{} // {} += {} -> {}", label, index, asFloat(before),
                   *label == '\0' ? storedValue(x[index]) : asFloat(value), asFloat(lanes.acc[lane]));
  };
  // The two halves of a lane are added one after the other, so the lane is rounded twice, not once
  // for their sum.
  const auto pair = [&](const char *label, std::int64_t offset, std::int64_t lane) {
    step(label, offset, lane);
    step(label, offset + 1, lane);
  };
  // With n 8, element 5 of a lane row belongs to the pair at i = 4 and goes to lane 2.
  for (std::int64_t r = 0; r < m; ++r)
    for (std::int64_t i = 0; i < width; i += 2)
      pair("", r * width + i, i / 2);
  const std::int64_t rest = cSize - m * width;
  const std::int64_t tiles = rest / width;
  const std::int64_t remainder = rest - tiles * width;
  if (Traced)
    spdlog::info("reduction tile size: {}, reminder size: {}", tiles, remainder);
  for (std::int64_t t = 0; t < tiles; ++t)
    for (std::int64_t i = 0; i < width; i += 2)
      pair("[Tile]", m * width + t * width + i, i / 2);
  // Takes whole pairs only; the condition on i + 1 leaves an odd last element for the step after
  // the tree.
  for (std::int64_t i = 0; i + 1 < remainder; i += 2)
    pair("[Reminder]", m * width + tiles * width + i, i / 2);
  if (cSize != 0) {
    const std::int64_t power = largestPowerOfTwoUpTo(cSize);
    // The fold is counted in lanes, hence halved. With cSize 7 and n 8 the power is 4 and one
    // lane, lane 4, is folded, which is still inside the 7 accumulators laneRows allots.
    lanes.tree(cSize, n, cSize < n && cSize - power > 1 ? (cSize - power) / 2 : 0);
  }
  // The odd last element joins lane 0 after the tree, and its place in the order affects rounding.
  // With cSize 5 and n 2, elements 0 to 3 form one lane row and element 4 is added here.
  if (cSize % 2 != 0) {
    const std::uint32_t before = lanes.acc[0];
    const std::uint32_t value = widen(x[cSize - 1]);
    lanes.add(0, value);
    if (Traced)
      spdlog::info("[Tail]fout += fin{} // {} += {} -> {}", remainder - 1, asFloat(before), asFloat(value),
                   asFloat(lanes.acc[0]));
  }
  return canonical(lanes.acc[0]);
}

template <typename Out, typename In, bool Traced>
void laneRows(const Tensor &fout, const Tensor &fin, const LaneParameters &lanes,
              const std::vector<long> &tracePoint) {
  const RowWalk rows(fout);
  const std::int64_t cSize = fin.shape[fin.rank - 1];
  // Worked out once for all rows, from the caller's divisor and not from cSize, and used only when
  // a mean is asked for.
  const std::uint32_t factor = meanFactor(lanes.divisor);
  const long zero = 0;
  // One set of lanes for every row, taken before the first is written.
  std::vector<std::uint32_t> accumulators(
      static_cast<std::size_t>(std::min(lanes.parallelSize, std::max<std::int64_t>(cSize, 1))), 0u);
  // The accumulators number the smaller of parallelSize and cSize, but at least 1, so that an
  // empty row still has a lane 0 to return.
  for (std::int64_t r = 0; r < rows.count(); ++r) {
    const ude::ArrayRef<long> coordinate = rows.coordinate(r);
    if (Traced && matchesTracePoint(tracePoint, coordinate, zero))
      spdlog::info("fout{}:", formatCoord(coordinate, zero));
    // rowSum indexes the row through a bare pointer, which holds because laneDriver passes
    // contiguous tensors.
    const In *row = fin.getSubTensor(coordinate).template getData<In>().data();
    std::uint32_t sum = rowSum<Traced>(row, cSize, lanes.parallelSize, lanes.normalSplit, accumulators);
    // The mean is a multiplication by the factor, rounded after the sum, not a division.
    if (lanes.mean)
      sum = mulF32(sum, factor);
    fout.getSubTensor(coordinate).template getMutableData<Out>()[0] = storeAccumulator<Out>(canonical(sum), true);
  }
}

LogicalResult laneDriver(Tensor &fout, const Tensor &fin, const LaneParameters &lanes) {
  const std::int64_t cSize = fin.shape[fin.rank - 1];
  // Comes before anything is written, so a refused layout leaves fout untouched. For f16 a lane
  // takes two elements, which the last argument tells checkLanes.
  if (LogicalResult checked = checkLanes(lanes, cSize, fin.type == ElementType::f16); checked.failed())
    return checked;
  Tensor foutView = toContiguous(fout);
  const Tensor finView = toContiguous(fin);
  const std::vector<long> tracePoint = copyTracePoint();
  // The nested visits turn the two run-time element types into template arguments; the values
  // `out` and `in` serve only for their types.
  visitReduceElement(fout.type, [&](auto out) {
    visitReduceElement(fin.type, [&](auto in) {
      using Out = decltype(out);
      using In = decltype(in);
      tracePoint.empty() ? laneRows<Out, In, false>(foutView, finView, lanes, tracePoint)
                         : laneRows<Out, In, true>(foutView, finView, lanes, tracePoint);
    });
  });
  // Needed where toContiguous made a separate tensor, as the results are then not yet in fout.
  fillIfNotSameView(fout, foutView);
  return LogicalResult::success();
}

// laneDriver reduces fin's last axis only, so it depends on reduceFrame to present the reduced
// axes that way. The null pointer stands for an operand these kernels do not have.
LogicalResult runLanes(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, const LaneParameters &lanes) {
  return reduceFrame(fout, fin, nullptr, axes,
                     [lanes](Tensor &out, const Tensor &in, const Tensor *) { return laneDriver(out, in, lanes); });
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumParallelCApart(Tensor &, const Tensor &, const std::vector<long> &, bool, std::int64_t,
                                             std::int64_t, std::int64_t);

LogicalResult ReduceSumParallelC(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool flag1,
                                 std::int64_t divisor, std::int64_t parallelSize, std::int64_t normalSplit) {
  return callBesideOutputs<InputReading::elements>(&reduceSumParallelCApart, fout, fin, axes, flag1, divisor,
                                                   parallelSize, normalSplit);
}

// The flag is accepted but unnamed, and has no influence on the result.
static LogicalResult reduceSumParallelCApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool,
                                             std::int64_t divisor, std::int64_t parallelSize,
                                             std::int64_t normalSplit) {
  // With mean false the divisor is carried along but not applied to the sum.
  return runLanes(fout, fin, axes, {divisor, parallelSize, normalSplit, false});
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMeanParallelCApart(Tensor &, const Tensor &, const std::vector<long> &, bool, std::int64_t,
                                              std::int64_t, std::int64_t);

LogicalResult ReduceMeanParallelC(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool flag1,
                                  std::int64_t divisor, std::int64_t parallelSize, std::int64_t normalSplit) {
  return callBesideOutputs<InputReading::elements>(&reduceMeanParallelCApart, fout, fin, axes, flag1, divisor,
                                                   parallelSize, normalSplit);
}

static LogicalResult reduceMeanParallelCApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool,
                                              std::int64_t divisor, std::int64_t parallelSize,
                                              std::int64_t normalSplit) {
  // mean is true, so each row sum is multiplied by the factor made from divisor; the kernel does
  // not compare divisor with the row's length.
  return runLanes(fout, fin, axes, {divisor, parallelSize, normalSplit, true});
}

namespace {

// The frame's checks, then the lanes' over the row the reduce axes merge
// into.
LogicalResult configureLanes(const char *kernel, Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                             bool keepDim, const LaneParameters &lanes) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // The callback receives the output as configureReduction sized it, and its refusal becomes the
  // outcome of the config. The data is not checked, because only shapes are settled at this point.
  return detail::configureReduction(kernel, fout, fin, axes, keepDim, [&](const Tensor &sized, const Tensor &in) {
    if (LogicalResult checked = checkReduceFrame(sized, in, nullptr, axes, native::OperandData::unchecked);
        checked.failed())
      return checked;
    // A row length that cannot be worked out counts as 0, for which checkLanes refuses any
    // normalSplit above 0.
    return checkLanes(lanes, reducedRowLength(in, axes).value_or(0), in.type == ElementType::f16);
  });
}

} // namespace

LogicalResult ReduceSumParallelCConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                       std::int64_t divisor, std::int64_t parallelSize, std::int64_t normalSplit) {
  return configureLanes("ReduceSumParallelC", fout, fin, axes, keepDim, {divisor, parallelSize, normalSplit, false});
}

LogicalResult ReduceMeanParallelCConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                        std::int64_t divisor, std::int64_t parallelSize, std::int64_t normalSplit) {
  // checkLanes reads neither mean nor divisor, so both configs apply the same rules and differ
  // only in the kernel name they pass.
  return configureLanes("ReduceMeanParallelC", fout, fin, axes, keepDim, {divisor, parallelSize, normalSplit, true});
}

} // namespace kxtl::m30vpu
