// BevPoolV2's entry: the type checks, packed working views, the check of
// every index before anything is written, the dispatch to the 28 members
// and the write-back.
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "common/element_types.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/pool.h"
#include "kxtl/operand_separation.h"
#include "pool/bev_pool.h"
#include "pool/pool_window.h"

namespace kxtl::native {

namespace {

using ValueTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                ElementType::f16, ElementType::f32, ElementType::f64>;
using IndexTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;

// The visitor does nothing: the answer is selectElementType's own result, which tells whether the
// list holds the type.
template <typename List>
bool isListed(ElementType type, List list) {
  return selectElementType(type, list, [](auto) {});
}

// Returns the message of the first mismatch, or no value when the types agree. indexType is that
// of interval_starts, against which the other index tensors are compared.
std::optional<std::string> checkTypes(const Tensor &fout, const Tensor &depth, const Tensor &feat,
                                      std::initializer_list<const Tensor *> indexTensors, ElementType indexType) {
  if (!isListed(fout.type, ValueTypes{}))
    return pool::unknownElementType(fout.type);
  if (!isListed(depth.type, ValueTypes{}))
    return pool::unknownElementType(depth.type);
  if (!isListed(indexType, IndexTypes{}))
    return pool::unknownElementType(indexType);
  // The loops read feat and write fout at depth's width.
  if (feat.type != depth.type)
    return "depth and feat type must be same";
  if (fout.type != depth.type)
    return "fout and depth type must be same";
  // The caller puts interval_lengths in this list too, since checkIndices and poolIntervals read
  // all five index tensors through one type I.
  for (const Tensor *tensor : indexTensors)
    if (tensor->type != indexType)
      return "ranks_depth, ranks_feat and ranks_bev type must be same";
  return std::nullopt;
}

// The elements a flat index may reach: none without data, nor beyond a
// count of 64 bits, which no host could have allocated.
long reachableCount(const Tensor &tensor) {
  // A count of 0 makes the bounds below refuse any index into such a tensor, so its data pointer
  // is not followed.
  return pool::hasElements(tensor) ? checkedElementCount(tensor).value_or(0) : 0;
}

// Whether (index + 1) * channels elements fit into count, without overflow.
bool rowFits(long index, long channels, long count) {
  long end = 0;
  // The end of the row is compared, not its start. With 4 channels, index 2 ends at (2 + 1) * 4 =
  // 12, which fits into a count of 12 but not of 11.
  return index >= 0 && !__builtin_add_overflow(index, 1, &end) && !__builtin_mul_overflow(end, channels, &end) &&
         end <= count;
}

// Every position that the pooling will read or write, checked against the
// element counts before anything is written.
template <typename I>
std::optional<std::string> checkIndices(const bev::BevViews &v) {
  const long startCount = reachableCount(v.intervalStarts);
  const long lengthCount = reachableCount(v.intervalLengths);
  // Comes before the loop because starts[i] and lengths[i] are read there without a further bound.
  if (v.intervals > startCount || v.intervals > lengthCount)
    return fmt::format("interval_starts and interval_lengths must hold {} values", v.intervals);
  const I *starts = v.intervalStarts.getData<I>().data();
  const I *lengths = v.intervalLengths.getData<I>().data();
  const I *ranksDepth = v.ranksDepth.getData<I>().data();
  const I *ranksFeat = v.ranksFeat.getData<I>().data();
  const I *ranksBev = v.ranksBev.getData<I>().data();
  // A point p indexes ranks_depth and ranks_feat alike, so the shorter of the two sets the limit.
  const long pointCount = std::min(reachableCount(v.ranksDepth), reachableCount(v.ranksFeat));
  const long depthCount = reachableCount(v.depth);
  const long featCount = reachableCount(v.feat);
  const long foutCount = reachableCount(v.fout);
  for (long i = 0; i < v.intervals; ++i) {
    // Widened to long first, so that start + length is not computed in a narrow index type.
    const long start = starts[i];
    const long length = lengths[i];
    // Needed even for an interval without points or channels: poolIntervals reads ranksBev[start]
    // before it looks at either.
    if (start < 0 || start >= reachableCount(v.ranksBev))
      return fmt::format("interval {}: start {} is outside ranks_bev", i, start);
    // poolIntervals leaves the interval right after reading its cell when there are no channels,
    // so the cell and the points go unused.
    if (v.channels == 0)
      continue;
    const long cell = ranksBev[start];
    // Checked before the length, because an interval of length 0 or less still writes a row of
    // zeros into its cell.
    if (!rowFits(cell, v.channels, foutCount))
      return fmt::format("interval {}: cell {} is outside fout", i, cell);
    if (length <= 0)
      continue;
    // Subtracting keeps the comparison from overflowing on a huge length. With 10 points and start
    // 7, length 3 passes (points 7 to 9) and length 4 is refused. Once this passes, start + length
    // is at most pointCount, so the loop bound cannot overflow either.
    if (length > pointCount - start)
      return fmt::format("interval {}: points {} to {} are outside ranks_depth or ranks_feat", i, start,
                         start + length - 1);
    for (long p = start; p < start + length; ++p) {
      // Depth holds one weight per point and is indexed by element, while ranks_feat counts whole
      // rows of channels and so goes through rowFits.
      const long depthIndex = ranksDepth[p];
      if (depthIndex < 0 || depthIndex >= depthCount)
        return fmt::format("interval {}: ranks_depth[{}] = {} is outside depth", i, p, depthIndex);
      if (!rowFits(ranksFeat[p], v.channels, featCount))
        return fmt::format("interval {}: ranks_feat[{}] = {} is outside feat", i, p, static_cast<long>(ranksFeat[p]));
    }
  }
  return std::nullopt;
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult bevPoolV2Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                    const Tensor &, const Tensor &, const Tensor &, const std::vector<long> &);

// p0 to p7 are fout, depth, feat, ranks_depth, ranks_feat, ranks_bev, interval_starts and
// interval_lengths, in that order.
LogicalResult BevPoolV2(Tensor &p0, const Tensor &p1, const Tensor &p2, const Tensor &p3, const Tensor &p4,
                        const Tensor &p5, const Tensor &p6, const Tensor &p7, const std::vector<long> &p8) {
  return callBesideOutputs<InputReading::elements>(&bevPoolV2Apart, p0, p1, p2, p3, p4, p5, p6, p7, p8);
}

LogicalResult bev::checkBevPoolV2Operands(const Tensor &fout, const Tensor &depth, const Tensor &feat,
                                          const Tensor &ranksDepth, const Tensor &ranksFeat, const Tensor &ranksBev,
                                          const Tensor &intervalStarts, const Tensor &intervalLengths,
                                          OperandData data) {
  if (auto refused = checkTypes(fout, depth, feat, {&ranksDepth, &ranksFeat, &ranksBev, &intervalLengths},
                                intervalStarts.type))
    return LogicalResult::failure(*refused);
  // Both the last extent of feat and the first of interval_starts are read later, which a rank of
  // 0 would not have.
  if (feat.rank < 1 || intervalStarts.rank < 1)
    return LogicalResult::failure("feat and interval_starts must have rank of at least 1");
  // An output with an empty extent may come without data, as nothing is written to it. The
  // interval counts are left to checkIndices on this path.
  if (data == OperandData::checked)
    return !pool::hasEmptyExtent(fout) && !pool::hasElements(fout) ? LogicalResult::failure("fout must have data")
                                                                   : LogicalResult::success();
  // The intervals' starts and lengths, which the checks of the data read,
  // by their counts alone.
  const long intervals = intervalStarts.shape[0];
  // A count that does not fit 64 bits is taken as 0, so any positive number of intervals is then
  // refused.
  if (intervals > checkedElementCount(intervalStarts).value_or(0) ||
      intervals > checkedElementCount(intervalLengths).value_or(0))
    return LogicalResult::failure(fmt::format("interval_starts and interval_lengths must hold {} values", intervals));
  return LogicalResult::success();
}

static LogicalResult bevPoolV2Apart(Tensor &fout, const Tensor &depth, const Tensor &feat, const Tensor &ranksDepth,
                                    const Tensor &ranksFeat, const Tensor &ranksBev, const Tensor &intervalStarts,
                                    const Tensor &intervalLengths, const std::vector<long> &) {
  if (LogicalResult refused = bev::checkBevPoolV2Operands(fout, depth, feat, ranksDepth, ranksFeat, ranksBev,
                                                          intervalStarts, intervalLengths, OperandData::checked);
      refused.failed())
    return refused;
  // Index tensors of any rank are read as flat arrays: packed as a whole.
  bev::BevViews views{toContiguous(fout),       toContiguous(depth),          toContiguous(feat),
                      toContiguous(ranksDepth), toContiguous(ranksFeat),      toContiguous(ranksBev),
                      toContiguous(intervalStarts), toContiguous(intervalLengths)};
  // The last extent of feat is the row length for feat and fout alike; their other extents matter
  // only through the element counts.
  views.channels = feat.shape[feat.rank - 1];
  views.intervals = intervalStarts.shape[0];
  // Must precede the scratch row, where a negative channel count would turn into a huge size_t.
  if (views.channels < 0 || views.intervals < 0)
    return LogicalResult::failure("feat's channels and the interval count must not be dynamic");
  std::optional<std::string> refused;
  // The result of the dispatch can be ignored, since checkTypes has already refused types outside
  // the list; the same holds for the two dispatches below.
  selectElementType(intervalStarts.type, IndexTypes{},
                    [&](auto tag) { refused = checkIndices<ElementOf<decltype(tag)::value>>(views); });
  if (refused)
    return LogicalResult::failure(*refused);
  // One scratch row serves every interval; taken before anything is written.
  std::vector<float> scratch;
  try {
    // Without intervals poolIntervals does not touch the row, so none is allocated.
    if (views.intervals > 0)
      scratch.resize(static_cast<std::size_t>(views.channels));
  } catch (const std::bad_alloc &) {
    return LogicalResult::failure(fmt::format("cannot allocate a scratch row of {} channels", views.channels));
  } catch (const std::length_error &) {
    // resize throws length_error, not bad_alloc, when the count exceeds the vector's max_size.
    return LogicalResult::failure(fmt::format("cannot allocate a scratch row of {} channels", views.channels));
  }
  // The member clears the whole output view first, so cells that no interval names end as zeros.
  // Where two intervals name the same cell, the later one replaces the earlier sums instead of
  // adding to them.
  selectElementType(depth.type, ValueTypes{}, [&](auto value) {
    selectElementType(intervalStarts.type, IndexTypes{}, [&](auto index) {
      bev::poolIntervals<ElementOf<decltype(value)::value>, ElementOf<decltype(index)::value>>(views, scratch);
    });
  });
  // If fout had to be packed, the results so far exist only in that copy and reach the caller's
  // tensor here.
  fillIfNotSameView(fout, views.fout);
  return LogicalResult::success();
}

} // namespace kxtl::native
