// The cumulative sums: an f32 running sum along the summed axes (merged in
// list order, the first listed slowest), optionally started from a partial
// sum and closed by a total sum.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "reduce_common.h"
#include "reduction_frame.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;

// The tensors of one call; partialSum and totalSum are absent (null) in the
// kernels without them.
struct CumSumTensors {
  // The pointers are borrowed and must outlive the call. The struct is filled by position, and
  // fout and totalSum share a type, as do fin and partialSum, so a mixed-up order would still
  // compile.
  Tensor *fout;
  Tensor *totalSum;
  const Tensor *fin;
  const Tensor *partialSum;
};

// Gives the raw bits in a 32-bit word for either element type; a half occupies the low 16 bits and
// is not converted, which is the task of widen.
inline std::uint32_t bitsOf(half value) { return value.bits; }
inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// Rounds the f32 sum to f16 with ties to even: 2049 lies halfway between 2048 and 2050 and becomes
// 2048.
inline std::uint16_t narrow(std::uint32_t sum) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, sum, kFloatCodeF16, FloatRoundMode::EVEN, &out, false);
  return static_cast<std::uint16_t>(out);
}

// The running sum stored into the element type.
template <typename T>
T storedOf(std::uint32_t sum) {
  if constexpr (std::is_same_v<T, half>)
    return half::fromBits(narrow(sum));
  else
    return std::bit_cast<float>(canonical(sum));
}

// One row: in[0 .. length), out likewise; ps and tot, when present, the
// row's single partial and total sums. The trace prefix "###" marks the
// kernels with a total.
template <typename T, bool Traced>
void cumSumRow(const T *in, T *out, std::int64_t length, const float *ps, float *tot, bool totalKernel,
               ude::ArrayRef<long> row, bool traced) {
  const long zero = 0;
  const char *mark = totalKernel ? "###" : "";
  // The sum is held as f32 bits for both element types. It starts as positive zero, which is also
  // the total of an empty row without a partial sum.
  std::uint32_t sum = 0;
  std::int64_t k = 0;
  // With a partial sum of 10, the row 1, 2, 3 gives 11, 13, 16 and a total of 16; without one it
  // gives 1, 3, 6.
  if (ps != nullptr) {
    if (length > 0) {
      sum = addF32(canonical(bitsOf(*ps)), widen(in[0]));
      out[0] = storedOf<T>(sum);
      if (Traced && traced)
        spdlog::info("###fout{} = partitalSum + vi // {} = {} + {}", formatCoord(row, zero), storedValue(out[0]),
                     *ps, storedValue(in[0]));
      k = 1;
    } else {
      // An empty row has no output to write, but its total must still be the partial sum it was
      // given.
      sum = canonical(bitsOf(*ps));
    }
  } else if (length > 0) {
    // The first element is copied rather than added to zero, so its bits stay as they are; adding
    // positive zero would turn a negative zero into a positive one.
    out[0] = in[0];
    sum = widen(in[0]);
    if (Traced && traced)
      spdlog::info("{}fout{} = {}", mark, formatCoord(row, zero), storedValue(out[0]));
    k = 1;
  }
  // A non-empty row enters with k = 1, so out[k - 1] exists in every pass.
  for (; k < length; ++k) {
    // Kept for the trace line, which prints the sum from before this addition.
    const std::uint32_t before = sum;
    if constexpr (std::is_same_v<T, half>) {
      // The carried sum stays in f32 and only the output is narrowed, so f16 rounding does not
      // build up. For 2048, 1, 1 the sums are 2049 and 2050 and the outputs 2048 and 2050;
      // carrying the f16 output instead would stay at 2048.
      sum = addF32(sum, widen(in[k]));
      out[k] = half::fromBits(narrow(sum));
      if (Traced && traced)
        spdlog::info("{}fout{} = f32Sum + vi // {} = {} + {}, f16out: {}", mark, formatCoord(row, k),
                     asFloat(canonical(sum)), asFloat(canonical(before)), storedValue(in[k]), storedValue(out[k]));
    } else {
      // The plain sum carries its previous output; the others the raw sum.
      if (ps == nullptr && !totalKernel)
        sum = addF32(canonical(bitsOf(out[k - 1])), widen(in[k]));
      else
        sum = addF32(sum, widen(in[k]));
      out[k] = std::bit_cast<float>(canonical(sum));
      if (Traced && traced)
        spdlog::info("{}fout{} // {} = {} + {}", mark, formatCoord(row, k), out[k], out[k - 1], in[k]);
    }
  }
  // The total comes from the f32 sum, not from the last output, so for f16 the two can differ: a
  // sum of 2049 is stored as 2048 in the row but as 2049 in the total.
  if (tot != nullptr) {
    *tot = asFloat(canonical(sum));
    if (Traced && traced)
      spdlog::info("totalsum{} = {}", formatCoord(row, zero), *tot);
  }
}

// Every row of the last axis, rows walked over fin's leading extents.
template <typename T, bool Traced>
void cumSumRows(const CumSumTensors &work, bool totalKernel, const std::vector<long> &tracePoint) {
  const Tensor &fin = *work.fin;
  // The length comes from fin alone; cumSumAlongAxes has checked that fout has the same rank and
  // compared its extents.
  const std::int64_t length = fin.shape[fin.rank - 1];
  const RowWalk rows(fin);
  const long zero = 0;
  for (std::int64_t r = 0; r < rows.count(); ++r) {
    const ude::ArrayRef<long> row = rows.coordinate(r);
    const T *in = fin.getSubTensor(row).template getData<T>().data();
    T *out = work.fout->getSubTensor(row).template getMutableData<T>().data();
    // The partial and total sums have extent 1 where the row runs, so the coordinate of a row
    // leads to exactly one value. A null pointer tells cumSumRow that the tensor is absent.
    const float *ps = work.partialSum ? work.partialSum->getSubTensor(row).getData<float>().data() : nullptr;
    float *tot = work.totalSum ? work.totalSum->getSubTensor(row).getMutableData<float>().data() : nullptr;
    // The match is made once per row, at position 0, so a matching row is logged at all its
    // positions.
    const bool traced = Traced && matchesTracePoint(tracePoint, row, zero);
    cumSumRow<T, Traced>(in, out, length, ps, tot, totalKernel, row, traced);
  }
}

// Needs the summed axis to be last and the tensors to be checked already. It sums into contiguous
// work tensors and then copies back those that are not the caller's own view.
LogicalResult cumSumLastAxis(const CumSumTensors &tensors, bool totalKernel) {
  Tensor fout = toContiguous(*tensors.fout);
  const Tensor fin = toContiguous(*tensors.fin);
  Tensor totalSum = tensors.totalSum ? toContiguous(*tensors.totalSum) : Tensor();
  const Tensor partialSum = tensors.partialSum ? toContiguous(*tensors.partialSum) : Tensor();
  // Absence has to stay a null pointer here: the empty tensors made above only fill the variables
  // and must not be taken for real operands.
  const CumSumTensors work{&fout, tensors.totalSum ? &totalSum : nullptr, &fin,
                           tensors.partialSum ? &partialSum : nullptr};
  // An empty trace point selects the version in which the trace branches are constant false.
  const std::vector<long> tracePoint = copyTracePoint();
  visitReduceElement(fin.type, [&](auto element) {
    using T = decltype(element);
    tracePoint.empty() ? cumSumRows<T, false>(work, totalKernel, tracePoint)
                       : cumSumRows<T, true>(work, totalKernel, tracePoint);
  });
  fillIfNotSameView(*tensors.fout, fout);
  if (tensors.totalSum)
    fillIfNotSameView(*tensors.totalSum, totalSum);
  return LogicalResult::success();
}

// partialSum and totalSum: f32 with fin's extents, 1 on the summed axes.
LogicalResult checkRowSums(const char *what, const Tensor *tensor, const Tensor &fin,
                           const std::vector<bool> &summed) {
  // A kernel without this tensor passes null, which counts as correct.
  if (tensor == nullptr)
    return LogicalResult::success();
  if (tensor->type != ElementType::f32)
    return failure(fmt::format("{} should be f32, not {}", what, getElementTypeName(tensor->type)));
  // For fin of shape 2, 3, 4 summed along axis 1, the expected shape is 2, 1, 4.
  std::vector<long> expected = fin.getShape().vec();
  for (std::size_t d = 0; d < expected.size(); ++d)
    if (summed[d])
      expected[d] = 1;
  if (tensor->getShape().vec() != expected)
    return failure(fmt::format("{} shape {} should be {}", what, formatDims(tensor->getShape()), formatDims(expected)));
  if (lacksData(*tensor))
    return failure(fmt::format("{} has no data", what));
  return LogicalResult::success();
}

// Checks the operands, then brings the summed axes to the end as one merged row axis, runs
// cumSumLastAxis and undoes the rearrangement. The data checks come after those of shape and type.
LogicalResult cumSumAlongAxes(const CumSumTensors &tensors, const std::vector<long> &axes, bool totalKernel) {
  const Tensor &fout = *tensors.fout;
  const Tensor &fin = *tensors.fin;
  // The early comparisons apply only when both tensors have a type and at least one dimension; the
  // rank test further down catches a scalar paired with a tensor of higher rank.
  const bool described = fout.type != ElementType::invalid && fout.rank > 0 && fin.type != ElementType::invalid &&
                         fin.rank > 0;
  if (described && fout.rank != fin.rank)
    return failure("shape mismatch");
  if (fin.rank < 0 || fin.rank > Tensor::maxRank)
    return failure("shape mismatch");
  const std::int64_t rank = fin.rank;
  std::vector<long> summedAxes;
  if (LogicalResult checked = normaliseAxes(axes, rank, "axis", summedAxes); checked.failed())
    return checked;
  // An fout extent of -1 is passed over instead of compared.
  if (described)
    for (std::int64_t i = 0; i < fout.rank; ++i)
      if (fout.shape[i] != -1 && fin.shape[i] != fout.shape[i])
        return failure("fout axis should identical to fin");
  if (!isReduceElement(fin.type))
    return unknownElementType(fin.type);
  if (fout.type != fin.type)
    return failure(fmt::format("fout type {} should be the type of fin {}", getElementTypeName(fout.type),
                               getElementTypeName(fin.type)));
  if (fout.rank != fin.rank)
    return failure("shape mismatch");
  // Without axes the last dimension is summed.
  std::vector<bool> summed(static_cast<std::size_t>(rank), false);
  for (long axis : summedAxes)
    summed[static_cast<std::size_t>(axis)] = true;
  // A scalar has no last dimension to mark, hence the rank test.
  if (summedAxes.empty() && rank > 0)
    summed.back() = true;
  // partialSum is checked ahead of totalSum, so when both are wrong the message names partialSum.
  if (LogicalResult checked = checkRowSums("partialSum", tensors.partialSum, fin, summed); checked.failed())
    return checked;
  if (LogicalResult checked = checkRowSums("totalSum", tensors.totalSum, fin, summed); checked.failed())
    return checked;
  if (lacksData(fin))
    return failure("fin has no data");
  if (lacksData(fout))
    return failure("fout has no data");

  // A scalar is a row of one element.
  if (rank == 0) {
    Tensor foutRow = fout.unsqueeze(-1);
    Tensor totalRow = tensors.totalSum ? tensors.totalSum->unsqueeze(-1) : Tensor();
    const Tensor finRow = fin.unsqueeze(-1);
    const Tensor partialRow = tensors.partialSum ? tensors.partialSum->unsqueeze(-1) : Tensor();
    return cumSumLastAxis({&foutRow, tensors.totalSum ? &totalRow : nullptr, &finRow,
                           tensors.partialSum ? &partialRow : nullptr},
                          totalKernel);
  }
  const std::size_t m = summedAxes.size();
  // The rows already lie along the last axis, so no permutation or copy back is needed here.
  if (m == 0 || (m == 1 && summedAxes[0] == rank - 1))
    return cumSumLastAxis(tensors, totalKernel);

  // The other axes ascending, then the summed ones in list order, merged.
  std::vector<long> order;
  for (std::int64_t i = 0; i < rank; ++i)
    if (!summed[static_cast<std::size_t>(i)])
      order.push_back(i);
  // For shape 2, 3, 4, 5 and axes 2, 0 the order becomes 1, 3, 2, 0 and the permuted shape 3, 5,
  // 4, 2. Merging the last two gives rows of 8 in which axis 0 moves fastest.
  order.insert(order.end(), summedAxes.begin(), summedAxes.end());
  // Applied alike to all the tensors, so their rows stay matched: a total of shape 1, 3, 1, 5
  // becomes 3, 5, 1, which is one value per row.
  const auto rows = [&](const Tensor &tensor) {
    const Tensor permuted = tensor.permute(order);
    return m > 1 ? flattenDims(permuted, rank - static_cast<std::int64_t>(m), -1) : permuted;
  };
  // The permuted shape before merging, needed later to split the merged axis again.
  const std::vector<long> foutShape = fout.permute(order).getShape().vec();
  Tensor foutRows = rows(fout);
  Tensor totalRows = tensors.totalSum ? rows(*tensors.totalSum) : Tensor();
  const Tensor finRows = rows(fin);
  const Tensor partialRows = tensors.partialSum ? rows(*tensors.partialSum) : Tensor();
  // The returned result can be dropped because cumSumLastAxis has success as its only outcome.
  cumSumLastAxis({&foutRows, tensors.totalSum ? &totalRows : nullptr, &finRows,
                  tensors.partialSum ? &partialRows : nullptr},
                 totalKernel);
  // Records where each original axis went: the order 1, 3, 2, 0 has the inverse 3, 0, 2, 1, which
  // takes shape 3, 5, 4, 2 back to 2, 3, 4, 5.
  std::vector<long> inverse(static_cast<std::size_t>(rank));
  for (std::size_t j = 0; j < order.size(); ++j)
    inverse[static_cast<std::size_t>(order[j])] = static_cast<long>(j);
  // Merging may have produced a separate tensor, so the result is split, permuted back and copied
  // unless it already is the caller's view.
  fillIfNotSameView(*tensors.fout, toContiguous(reshape(foutRows, foutShape).permute(inverse)));
  if (tensors.totalSum) {
    const std::vector<long> totalShape = tensors.totalSum->permute(order).getShape().vec();
    fillIfNotSameView(*tensors.totalSum, toContiguous(reshape(totalRows, totalShape).permute(inverse)));
  }
  return LogicalResult::success();
}

} // namespace

// The two booleans are accepted and ignored: every sum is inclusive and
// forward.
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult cumSumApart(Tensor &, const Tensor &, const std::vector<long> &, bool, bool);

LogicalResult CumSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool flag1, bool flag2) {
  return callBesideOutputs<InputReading::elements>(&cumSumApart, fout, fin, axes, flag1, flag2);
}

static LogicalResult cumSumApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool, bool) {
  // With neither sum present and totalKernel false, f32 rows carry on from their previous stored
  // output.
  return cumSumAlongAxes({&fout, nullptr, &fin, nullptr}, axes, false);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult cumSumWithTotalSumApart(Tensor &, Tensor &, const Tensor &, const std::vector<long> &, bool, bool);

LogicalResult CumSumWithTotalSum(Tensor &fout, Tensor &totalSum, const Tensor &fin, const std::vector<long> &axes,
                                 bool flag1, bool flag2) {
  return callBesideOutputs<InputReading::elements>(&cumSumWithTotalSumApart, fout, totalSum, fin, axes, flag1, flag2);
}

static LogicalResult cumSumWithTotalSumApart(Tensor &fout, Tensor &totalSum, const Tensor &fin,
                                             const std::vector<long> &axes, bool, bool) {
  // Passing true changes more than the trace prefix: f32 rows now carry the raw sum instead of the
  // stored output.
  return cumSumAlongAxes({&fout, &totalSum, &fin, nullptr}, axes, true);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult cumSumWithPartialSumAndTotalSumApart(Tensor &, Tensor &, const Tensor &, const Tensor &,
                                                          const std::vector<long> &, bool, bool);

LogicalResult CumSumWithPartialSumAndTotalSum(Tensor &fout, Tensor &totalSum, const Tensor &fin,
                                              const Tensor &partialSum, const std::vector<long> &axes, bool flag1,
                                              bool flag2) {
  return callBesideOutputs<InputReading::elements>(&cumSumWithPartialSumAndTotalSumApart, fout, totalSum, fin,
                                                   partialSum, axes, flag1, flag2);
}

static LogicalResult cumSumWithPartialSumAndTotalSumApart(Tensor &fout, Tensor &totalSum, const Tensor &fin,
                                                          const Tensor &partialSum, const std::vector<long> &axes, bool,
                                                          bool) {
  // The partial sum seeds every row and is included in its total, so a total can serve as the
  // partial sum of a following call.
  return cumSumAlongAxes({&fout, &totalSum, &fin, &partialSum}, axes, true);
}

// The total goes to a scratch copy of partialSum, which stays unchanged.
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult cumSumWithPartialSumApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                               bool, bool);

LogicalResult CumSumWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &partialSum,
                                   const std::vector<long> &axes, bool flag1, bool flag2) {
  return callBesideOutputs<InputReading::elements>(&cumSumWithPartialSumApart, fout, fin, partialSum, axes, flag1,
                                                   flag2);
}

static LogicalResult cumSumWithPartialSumApart(Tensor &fout, const Tensor &fin, const Tensor &partialSum,
                                               const std::vector<long> &axes, bool, bool) {
  // The scratch has partialSum's type and shape and so meets the same checks. Without data there
  // is nothing to copy, and the tensor is passed on as it is so that the check refuses it under
  // the name partialSum.
  Tensor scratch = partialSum.hasData() ? makeContiguousCopy(partialSum) : partialSum;
  return cumSumAlongAxes({&fout, &scratch, &fin, &partialSum}, axes, true);
}

} // namespace kxtl::m30vpu
