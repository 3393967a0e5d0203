// ReduceMaxK and ReduceArgMaxK: the k largest f16 elements of each reduce
// block, in descending order, as values or as positions. The steps follow
// the unit's introselect and introsort, guarded, because the order is no
// strict weak order once a NaN takes part.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/trace.h"
#include "reduce/reduce_frame.h"
#include "reduce_common.h"
#include "reduction_frame.h"
#include "sort/row_sorts.h"
#include "sort/sort_record.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;

// An element and its position in the block, kept modulo 65536.
using TopKEntry = native::sort::SortRecord<half, std::int16_t>;
// Larger values first, equal ones (+0 and -0 among them) by ascending
// position; a NaN is unordered with every entry.
using TopKBefore = native::sort::DescendingBefore;

// What an output element holds: the f16 pattern or saturated integer of the
// value, or the position.
#define KXTL_M30VPU_TOP_K_OUTPUTS(X)                                                                                   \
  X(ElementType::f16, half)                                                                                            \
  X(ElementType::si16, std::int16_t)

// Calls visit with an empty element of the C++ type that stores type. The argument carries only
// its type; checkTopK passes a visitor that does nothing and uses the result as a plain type test.
template <typename Visit>
bool visitTopKOutput(ElementType type, Visit &&visit) {
#define KXTL_M30VPU_VISIT_TOP_K(code, Stored)                                                                          \
  if (type == code) {                                                                                                  \
    visit(Stored{});                                                                                                   \
    return true;                                                                                                       \
  }
  KXTL_M30VPU_TOP_K_OUTPUTS(KXTL_M30VPU_VISIT_TOP_K)
#undef KXTL_M30VPU_VISIT_TOP_K
  return false;
}

// Bring the entries that come first into [first, target), the one at
// target being the one that would stand there after a sort.
void introselect(TopKEntry *first, TopKEntry *target, TopKEntry *last, TopKBefore before) {
  // log2 ends as the floor of the base-2 logarithm of the length, and twice that limits the
  // partition rounds. For 10 entries the shifts give 5, 2, 1 and 0, so log2 is 3 and depthLimit 6.
  std::int64_t log2 = 0;
  while (((last - first) >> (log2 + 1)) != 0)
    ++log2;
  std::int64_t depthLimit = 2 * log2;
  while (last - first > 3) {
    // Rounds that cut off only a few entries use up the limit. The heap then finishes what is left
    // of the range, so that bad pivots cannot make the work quadratic.
    if (depthLimit == 0) {
      // Heap selection of the first target - first + 1 places.
      const std::ptrdiff_t length = target - first + 1;
      if (length >= 2)
        for (std::ptrdiff_t parent = (length - 2) / 2;; --parent) {
          native::sort::adjustHeap(first, parent, length, first[parent], before);
          if (parent == 0)
            break;
        }
      // The root is the kept entry that comes last, so a later entry belongs among the kept ones
      // only if it goes before the root. The two change places, which loses no entry, and the heap
      // is repaired from the root.
      for (TopKEntry *i = first + length; i < last; ++i)
        if (before(*i, *first)) {
          const TopKEntry entry = *i;
          *i = *first;
          native::sort::adjustHeap(first, std::ptrdiff_t{0}, length, entry, before);
        }
      // The root comes last of the kept places, so it is the entry due at target.
      std::swap(*first, *target);
      return;
    }
    --depthLimit;
    // More than 3 entries remain here, so the three candidates are distinct: with 4 they are first
    // + 1, first + 2 and first + 3. The pivot must stand at first for the partition that follows.
    native::sort::moveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1, before);
    TopKEntry *cut = native::sort::partitionAroundFirst(first, last, before);
    // Only the side that holds target is worked on further; the entries dropped on the left belong
    // before target, those on the right after it.
    if (cut <= target)
      first = cut;
    else
      last = cut;
  }
  // At most 3 entries are left around target, and sorting them settles its place.
  native::sort::insertionSortRecords(first, last, before);
}

template <typename Out, bool ArgMax>
Out written(const TopKEntry &entry) {
  if constexpr (std::is_same_v<Out, half>) {
    if constexpr (!ArgMax)
      return entry.value;
    // f16 holds every integer only up to 2048, so larger positions are rounded to nearest, ties to
    // even: 2049 is stored as 2048 and 2051 as 2052.
    std::uint32_t bits = 0;
    softIntToFloat(kIntCodeSI16, static_cast<std::uint16_t>(entry.index), kFloatCodeF16, FloatRoundMode::EVEN, &bits);
    return half::fromBits(static_cast<std::uint16_t>(bits));
  } else {
    if constexpr (ArgMax)
      return entry.index;
    const float value = static_cast<float>(entry.value);
    // A NaN fails both range tests below, so it needs its own case. All three tests must precede
    // the cast, which is undefined outside the int16 range: 40000 gives 32767, while 32752, the
    // largest f16 below 32768, still goes through the cast.
    if (value != value)
      return 0;
    if (value >= 32767.0f)
      return 32767;
    if (value <= -32768.0f)
      return -32768;
    return static_cast<std::int16_t>(value); // toward zero
  }
}

template <typename Out>
auto printed(Out value) {
  if constexpr (std::is_same_v<Out, half>)
    return static_cast<float>(value);
  else
    return static_cast<int>(value);
}

// Treats each row as one reduce block: load, select, sort, write. Rows are read and written
// through plain pointers, so both tensors must be packed along the last dimension, and k must lie
// within 0 .. n.
template <typename Out, bool ArgMax, bool Traced>
void topKRows(const Tensor &fout, const Tensor &fin, std::int64_t k, const std::vector<long> &tracePoint) {
  const RowWalk rows(fout);
  const std::int64_t n = fin.shape[fin.rank - 1];
  // One buffer serves all rows. It stays empty when there are none, so a long block beside an
  // empty kept axis allocates nothing.
  std::vector<TopKEntry> entries(rows.count() > 0 ? static_cast<std::size_t>(n) : 0);
  for (std::int64_t r = 0; r < rows.count(); ++r) {
    const ude::ArrayRef<long> coordinate = rows.coordinate(r);
    const half *row = fin.getSubTensor(coordinate).getData<half>().data();
    // Refilled for each row, because selecting and sorting reorder the buffer. The casts wrap the
    // position, so 40000 is held as -25536.
    for (std::int64_t i = 0; i < n; ++i)
      entries[static_cast<std::size_t>(i)] = {row[i], static_cast<std::int16_t>(static_cast<std::uint16_t>(i))};
    if (k == 0)
      continue;
    TopKEntry *first = entries.data();
    // With k equal to n the target would lie past the end, and the sort below covers the whole row
    // anyway. For 3, 9, 9, 1, 7 and k 2, the selection brings the 9s of positions 1 and 2 to the
    // front in either order, and the sort puts position 1 first.
    if (k != n)
      introselect(first, first + k, first + n, TopKBefore{});
    native::sort::unstableRowSort(first, first + k, TopKBefore{});
    Out *out = fout.getSubTensor(coordinate).template getMutableData<Out>().data();
    for (std::int64_t j = 0; j < k; ++j) {
      out[j] = written<Out, ArgMax>(entries[static_cast<std::size_t>(j)]);
      if (Traced && matchesTracePoint(tracePoint, coordinate, static_cast<long>(j))) {
        // The position is logged from the entry and not from out[j], so the log shows 2049 where
        // an f16 output holds 2048.
        if (ArgMax)
          spdlog::info("index[{}] = {}", formatDims(coordinate), entries[static_cast<std::size_t>(j)].index);
        else
          spdlog::info("value[{}] = {}", formatDims(coordinate), printed(out[j]));
      }
    }
  }
}

// Runs the rows on packed forms of both tensors. The results land in foutView, and the last call
// carries them to fout when the packing had to make a copy.
template <bool ArgMax>
void runTopKRows(Tensor &fout, const Tensor &fin, std::int64_t k) {
  Tensor foutView = toContiguous(fout);
  const Tensor finView = toContiguous(fin);
  const std::vector<long> tracePoint = copyTracePoint();
  visitTopKOutput(fout.type, [&](auto out) {
    using Out = decltype(out);
    tracePoint.empty() ? topKRows<Out, ArgMax, false>(foutView, finView, k, tracePoint)
                       : topKRows<Out, ArgMax, true>(foutView, finView, k, tracePoint);
  });
  fillIfNotSameView(fout, foutView);
}

// For fin {4, 6, 8}, axes {1, 2} and k 3, fout must be {4, 1, 3}. The caller must have refused an
// empty axis list, since the maximum is dereferenced, and unequal ranks.
LogicalResult checkOutput(const Tensor &fout, const Tensor &fin, const std::vector<long> &reduceAxes,
                          std::int64_t k) {
  const long largest = *std::max_element(reduceAxes.begin(), reduceAxes.end());
  for (std::int64_t j = 0; j < fout.rank; ++j) {
    const bool reduced = std::find(reduceAxes.begin(), reduceAxes.end(), j) != reduceAxes.end();
    if (!reduced) {
      if (!native::commonDim(j, fout, fin).second)
        return failure("size on none reduced axis should be identical to fin");
    } else if (fout.type != ElementType::invalid) {
      // A k of -1 matches any extent here; checkTopK refuses it later in its range test.
      const bool fits = j == largest ? (k == -1 || fout.shape[j] == k) : fout.shape[j] == 1;
      if (!fits)
        return failure("size on the last reduce axis should be k and should be 1 for other axes");
    }
  }
  return LogicalResult::success();
}

// The kernels' checks, in order; the data's when asked.
LogicalResult checkTopK(const Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                        std::int64_t k, native::OperandData data) {
  const bool checked = data == native::OperandData::checked;
  if (fin.type != ElementType::f16)
    return failure("only support f16 input");
  if (!keepDim)
    return failure("only support keepDim is true");
  if (fout.rank != fin.rank)
    return failure(fmt::format("fout rank {} should be the rank of fin {}", fout.rank, fin.rank));
  if (axes.empty())
    return failure("reduce axes should not be empty");
  std::vector<long> reduceAxes;
  if (LogicalResult normalised = normaliseAxes(axes, fin.rank, "reduce axis", reduceAxes); normalised.failed())
    return normalised;
  if (LogicalResult output = checkOutput(fout, fin, reduceAxes, k); output.failed())
    return output;
  const long largest = *std::max_element(reduceAxes.begin(), reduceAxes.end());
  // topKFrame lays the k results along the axis listed last, while checkOutput expects them along
  // the largest, so these must be one axis. With k 1 every reduce axis of fout has extent 1 and
  // the list order is free.
  if (k > 1 && reduceAxes.back() != largest)
    return failure(fmt::format("with k above 1 the largest reduce axis {} should be listed last", largest));
  if (checked && lacksData(fin))
    return failure("fin has no data");
  std::vector<long> blockExtents;
  for (long axis : reduceAxes)
    blockExtents.push_back(fin.shape[axis]);
  const std::optional<std::int64_t> blockLength = checkedProduct(blockExtents);
  if (!blockLength)
    return tooManyElements("the reduce block");
  const std::int64_t n = *blockLength;
  // Keeps first + k within the buffer of topKRows. An empty block accepts only k 0.
  if (k < 0 || k > n)
    return failure(fmt::format("k {} should be within 0 .. {}", k, n));
  if (!visitTopKOutput(fout.type, [](auto) {}))
    return unknownElementType(fout.type);
  if (checked && lacksData(fout))
    return failure("fout has no data");
  return LogicalResult::success();
}

template <bool ArgMax>
LogicalResult topKFrame(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                        std::int64_t k) {
  if (LogicalResult refused = checkTopK(fout, fin, axes, keepDim, k, native::OperandData::checked); refused.failed())
    return refused;
  std::vector<long> reduceAxes;
  // Cannot fail now, as checkTopK has passed the same call; it is repeated to get the list.
  normaliseAxes(axes, fin.rank, "reduce axis", reduceAxes);
  const std::int64_t rank = fin.rank;
  const std::size_t m = reduceAxes.size();
  if (m == 1 && reduceAxes[0] == rank - 1) {
    runTopKRows<ArgMax>(fout, fin, k);
    return LogicalResult::success();
  }
  // The kept axes ascending, then the reduce axes in list order, merged.
  std::vector<long> order;
  for (std::int64_t i = 0; i < rank; ++i)
    if (std::find(reduceAxes.begin(), reduceAxes.end(), i) == reduceAxes.end())
      order.push_back(i);
  order.insert(order.end(), reduceAxes.begin(), reduceAxes.end());
  // With fin {2, 3, 4, 5}, axes {1, 3} and k 2, order is {0, 2, 1, 3}, fin becomes {2, 4, 15} and
  // fout goes from {2, 1, 4, 2} to {2, 4, 2}. The list order decides positions: index 2 on axis 1
  // and 1 on axis 3 is 2 * 5 + 1 = 11, but 1 * 3 + 2 = 5 for axes {3, 1}.
  const auto rows = [&](const Tensor &tensor) {
    const Tensor permuted = tensor.permute(order);
    return m > 1 ? flattenDims(permuted, rank - static_cast<std::int64_t>(m), -1) : permuted;
  };
  Tensor foutRows = rows(fout);
  runTopKRows<ArgMax>(foutRows, rows(fin), k);
  Tensor written = foutRows;
  // Puts back the extents of 1 that merging removed, ahead of the k results: {2, 4, 2} becomes {2,
  // 4, 1, 2}.
  for (std::size_t i = 1; i < m; ++i)
    written = written.unsqueeze(-2);
  std::vector<long> inverse(static_cast<std::size_t>(rank));
  for (std::size_t j = 0; j < order.size(); ++j)
    inverse[static_cast<std::size_t>(order[j])] = static_cast<long>(j);
  fillIfNotSameView(fout, toContiguous(written.permute(inverse)));
  return LogicalResult::success();
}

template <bool ArgMax>
LogicalResult topKConfig(const char *kernel, Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                         bool keepDim, std::int64_t k) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{1, fout}, {2, fin}}); refused.failed())
    return refused;
  // All changes go to a copy, so a refusal leaves fout as it was.
  Tensor shaped = fout;
  const LogicalResult verified = native::verifyReduceAxes(shaped, fin, axes, keepDim, ArgMax);
  // Tested before verified, so with more than 2 axes this message wins.
  if (axes.size() > 2)
    return failure("should have 1 dim before transformed and 2 after");
  if (verified.failed())
    return failure(fmt::format("{} config error: {}", kernel, verified.message));
  if (axes.empty())
    return failure(fmt::format("{} config error: reduce axes should not be empty", kernel));
  long largest = -1;
  for (long axis : axes)
    largest = std::max(largest, axis < 0 ? axis + static_cast<long>(shaped.rank) : axis);
  // Guards the write to shaped.shape[largest] below; checkTopK then checks the axes one by one.
  if (largest < 0 || largest >= shaped.rank)
    return failure(fmt::format("{} config error: reduce axis {} lies outside fout of rank {}", kernel, largest,
                               shaped.rank));
  shaped.shape[largest] = k;
  shaped.type = ArgMax ? ElementType::si16 : ElementType::f16;
  // The kernel's checks on the output so sized, extents not known yet at
  // their bounds.
  if (LogicalResult refused =
          checkTopK(roomView(shaped), roomView(fin), axes, keepDim, k, native::OperandData::unchecked);
      refused.failed())
    return failure(fmt::format("{} config error: {}", kernel, refused.message));
  fout = shaped;
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMaxKApart(Tensor &, const Tensor &, const std::vector<long> &, bool, std::int64_t,
                                     std::int64_t);

// ignored is only handed on; reduceMaxKApart leaves it unnamed, so it has no effect on the result.
LogicalResult ReduceMaxK(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                         std::int64_t ignored, std::int64_t k) {
  return callBesideOutputs<InputReading::elements>(&reduceMaxKApart, fout, fin, axes, keepDim, ignored, k);
}

static LogicalResult reduceMaxKApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                     std::int64_t, std::int64_t k) {
  return topKFrame<false>(fout, fin, axes, keepDim, k);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceArgMaxKApart(Tensor &, const Tensor &, const std::vector<long> &, bool, std::int64_t,
                                        std::int64_t);

LogicalResult ReduceArgMaxK(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                            std::int64_t ignored, std::int64_t k) {
  return callBesideOutputs<InputReading::elements>(&reduceArgMaxKApart, fout, fin, axes, keepDim, ignored, k);
}

static LogicalResult reduceArgMaxKApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                        std::int64_t, std::int64_t k) {
  return topKFrame<true>(fout, fin, axes, keepDim, k);
}

LogicalResult ReduceMaxKConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                               std::int64_t, std::int64_t k) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return topKConfig<false>("ReduceMaxK", fout, fin, axes, keepDim, k);
}

LogicalResult ReduceArgMaxKConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                  std::int64_t, std::int64_t k) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return topKConfig<true>("ReduceArgMaxK", fout, fin, axes, keepDim, k);
}

} // namespace kxtl::m30vpu
