// Correlation of two si8 maps in fixed point: sums of products or absolute
// differences over channels (and a patch in mode 0), shifted right with
// rounding half up and saturated to si8 or si16. Each row loop has a traced
// twin through a compile-time flag.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "features_common.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/features.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "kxtl/window_runs.h"

namespace kxtl::korvane {

using features::requireAllStorage;

namespace {

// Computes a correlation volume in one of three modes: patches around displaced centres, single
// pixels over a grid of displacements, or single pixels at a fixed column offset. Correlation
// hands its operands to correlationApart, which checks types, extents and positions, then packs
// everything into a CorrelationCall and picks one row loop by mode, output type and tracing. That
// loop runs once per leading coordinate of fout, through forEachColumn, and each element goes
// through channelSum and then store. The loops do not check their operands again, so the checks
// must come first.
struct CorrelationCall {
  const Tensor &fout;
  const Tensor &lhs;
  const Tensor &rhs;
  // Mode 0 reads all five of these; mode 1 uses only stride2, and mode 2 none of them, taking
  // offset instead.
  long kernelSize, padSize, stride1, stride2, maxDisplacement;
  bool isMultiply;
  long shift, offset;
  // A view without ownership: the vector behind it must outlive the call record.
  ude::ArrayRef<long> tracePoint;
};

// Counts axes from the end, so the same code serves every rank: 1 is channels or displacement, 2
// is width, 3 is height. At rank 4, dim(t, 3) reads shape[1]. fromEnd must lie in 1..rank.
long dim(const Tensor &t, long fromEnd) { return t.shape[t.rank - fromEnd]; }

// The sum wraps as a 32-bit two's-complement value.
std::int32_t accumulate(std::int32_t sum, std::int32_t a, std::int32_t v, bool isMultiply) {
  // With si8 inputs a term is at most 16384 as a product and 255 as a difference, so it cannot
  // overflow; only the running sum can.
  const std::int32_t term = isMultiply ? a * v : std::abs(a - v);
  // The addition is done unsigned because signed overflow would be undefined. It also makes the
  // sum independent of the order in which taps are visited.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(term));
}

// Adds the highest bit shifted out to the quotient. With shift 2, 6 gives 1 + 1 = 2 (1.5 goes up)
// and -6 gives -2 + 1 = -1 (-1.5 goes up as well).
std::int32_t roundShift(std::int32_t sum, long shift) {
  const int s = static_cast<int>(static_cast<std::uint32_t>(shift) & 31u);
  // Without this return, s - 1 below would be a shift by -1, which is undefined.
  if (s == 0)
    return sum;
  return (sum >> s) + ((sum >> (s - 1)) & 1);
}

template <typename OutT>
OutT saturate(std::int32_t value) {
  if (value < std::numeric_limits<OutT>::min())
    return std::numeric_limits<OutT>::min();
  if (value > std::numeric_limits<OutT>::max())
    return std::numeric_limits<OutT>::max();
  return static_cast<OutT>(value);
}

// The channel vector of t at (lead..., y, x) as a dense copy when needed.
Tensor channels(const Tensor &t, const std::vector<long> &lead, long y, long x) {
  std::vector<long> at = lead;
  at.push_back(y);
  at.push_back(x);
  return toContiguous(t.getSubTensor(at));
}

// Takes base by value, so the caller's coordinate stays unchanged and can be extended again for
// the next element.
std::vector<long> with(std::vector<long> base, std::initializer_list<long> tail) {
  base.insert(base.end(), tail);
  return base;
}

// One element's sum over the channel vectors a and v, logged when traced.
template <bool Traced>
std::int32_t channelSum(std::int32_t sum, const std::int8_t *a, const std::int8_t *v, long count, bool isMultiply,
                        bool hit, const std::vector<long> &lhsAt, const std::vector<long> &rhsAt) {
  for (long c = 0; c < count; ++c) {
    // A null pointer stands for a position outside the map and reads as zeros. In difference mode
    // the other map's values therefore still count: abs(0 - 5) adds 5.
    const std::int32_t x = a == nullptr ? 0 : a[c];
    const std::int32_t y = v == nullptr ? 0 : v[c];
    const std::int32_t before = sum;
    sum = accumulate(sum, x, y, isMultiply);
    // In the untraced instantiation this block is discarded at compile time, so the inner loop
    // carries no test of hit.
    if constexpr (Traced)
      if (hit) {
        if (isMultiply)
          spdlog::info("result += lhs{} * rhs{} // {} += {} * {} -> {}", formatCoord(lhsAt, {c}),
                       formatCoord(rhsAt, {c}), before, x, y, sum);
        else
          spdlog::info("result += abs(lhs{} - rhs{}) // {} += abs({} - {}) -> {}", formatCoord(lhsAt, {c}),
                       formatCoord(rhsAt, {c}), before, x, y, sum);
      }
  }
  return sum;
}

// Rounds, clamps and stores element d of the dense row; logs the closing lines.
template <typename OutT, bool Traced>
void store(const CorrelationCall &call, OutT *row, long d, std::int32_t sum, bool hit,
           const std::vector<long> &foutAt) {
  // Rounding comes before clamping, so a sum just above the limit is judged by its rounded value:
  // for si8 and shift 1, a sum of 255 rounds to 128 and is stored as 127.
  const std::int32_t rounded = roundShift(sum, call.shift);
  row[d] = saturate<OutT>(rounded);
  if constexpr (Traced)
    if (hit) {
      spdlog::info("result >>= {} // {} >> {} -> {}", call.shift, sum, call.shift, rounded);
      spdlog::info("finish calculate fout{} = clamp({}) -> {}", formatDims(foutAt), rounded,
                   static_cast<long>(row[d]));
    }
}

bool traceHit(const CorrelationCall &call, const std::vector<long> &foutAt) {
  return matchesTracePoint(call.tracePoint, foutAt, ude::ArrayRef<long>());
}

// Runs body(w, dense row) for every column of the leading coordinate and
// writes each row back.
template <typename OutT, typename Body>
void forEachColumn(const CorrelationCall &call, const std::vector<long> &lead, Body &&body) {
  // lead holds all coordinates of fout except width and the last axis, so each view is one vector
  // along the last axis. The body writes to the dense form, and the result has to be copied back
  // when that is not the view's own memory.
  const long wo = dim(call.fout, 2);
  for (long w = 0; w < wo; ++w) {
    Tensor view = call.fout.getSubTensor(with(lead, {w}));
    Tensor dense = toContiguous(view);
    body(w, dense.getMutableData<OutT>().data());
    fillIfNotSameView(view, dense);
  }
}

// r = (kernelSize - 1) / 2 truncated toward zero, for every kernelSize.
long patchRadius(long kernelSize) {
  // The smallest long is handled apart because subtracting 1 from it would overflow; half of it is
  // the same truncated result. Sizes 3 and 4 both give radius 1, size 0 gives 0 and so still one
  // tap, and -1 gives -1, which means no taps.
  return kernelSize == std::numeric_limits<long>::min() ? std::numeric_limits<long>::min() / 2 : (kernelSize - 1) / 2;
}

// 2R + 1, or the widest odd value of its sign where it leaves 64 bits:
// every index d of fout's last axis then divides by it as by the exact value.
long gridSide(long grid) {
  // An odd number is never zero, so dividing by the side is always defined. A grid of 2 gives 5, a
  // grid of -1 gives -1.
  const __int128 side = 2 * static_cast<__int128>(grid) + 1;
  const long widest = std::numeric_limits<long>::max();
  return side > widest ? widest : (side < -widest ? -widest : static_cast<long>(side));
}

// A patch centre, computed wide: the check of the call keeps the result in
// 64 bits, not every partial sum.
long patchCentre(long index, __int128 shift, const CorrelationCall &call, long r) {
  return static_cast<long>(static_cast<__int128>(index) * call.stride1 + call.maxDisplacement + r - call.padSize +
                           shift * call.stride2);
}

// Each element compares a patch of lhs around (y1, x1) with a patch of rhs around (y2, x2), the
// same centre moved by the displacement that d encodes. Needs rank 3 or more, since the last
// leading coordinate is taken as the row h.
template <typename OutT, bool Traced>
void correlationPatchRowOf(const CorrelationCall &call, const std::vector<long> &lead) {
  const std::vector<long> batch(lead.begin(), lead.end() - 1);
  const long h = lead.back();
  const long r = patchRadius(call.kernelSize);
  // The largest displacement counted in steps of stride2. With maxDisplacement 4 and stride2 2,
  // grid is 2 and side is 5; d = 7 then means column step 7 % 5 - 2 = 0 and row step 7 / 5 - 2 =
  // -1, so rhs is read two rows higher.
  const long grid = call.maxDisplacement / call.stride2;
  const long side = gridSide(grid);
  const long hl = dim(call.lhs, 3), wl = dim(call.lhs, 2), hr = dim(call.rhs, 3), wr = dim(call.rhs, 2);
  const long c = dim(call.lhs, 1);
  const long depth = dim(call.fout, 1);
  forEachColumn<OutT>(call, lead, [&](long w, OutT *row) {
    // The check of the call keeps the centres and every tap position in 64
    // bits; without taps (r < 0) no position is computed.
    const long x1 = r < 0 ? 0 : patchCentre(w, 0, call, r);
    const long y1 = r < 0 ? 0 : patchCentre(h, 0, call, r);
    for (long d = 0; d < depth; ++d) {
      // The displacement itself may leave 64 bits: grid may be INT64_MIN.
      const long x2 = r < 0 ? 0 : patchCentre(w, static_cast<__int128>(d % side) - grid, call, r);
      const long y2 = r < 0 ? 0 : patchCentre(h, static_cast<__int128>(d / side) - grid, call, r);
      const std::vector<long> foutAt = with(lead, {w, d});
      // In the untraced form this is constantly false and the logging branches below can never be
      // taken.
      const bool hit = Traced && traceHit(call, foutAt);
      if (hit)
        spdlog::info("calculate fout{}: result = 0", formatDims(foutAt));
      std::int32_t sum = 0;
      auto tap = [&](long p, long q) {
        const bool lhsInside = y1 + p >= 0 && y1 + p < hl && x1 + q >= 0 && x1 + q < wl;
        const bool rhsInside = y2 + p >= 0 && y2 + p < hr && x2 + q >= 0 && x2 + q < wr;
        // The tensors are held in locals so that the pointers taken from them stay valid during
        // channelSum. For a map the tap misses, an empty tensor is made and null is passed, so its
        // data is never asked for.
        const Tensor a = lhsInside ? channels(call.lhs, batch, y1 + p, x1 + q) : Tensor();
        const Tensor v = rhsInside ? channels(call.rhs, batch, y2 + p, x2 + q) : Tensor();
        sum = channelSum<Traced>(sum, lhsInside ? a.getData<std::int8_t>().data() : nullptr,
                                 rhsInside ? v.getData<std::int8_t>().data() : nullptr, c, call.isMultiply, hit,
                                 with(batch, {y1 + p, x1 + q}), with(batch, {y2 + p, x2 + q}));
      };
      if (hit) {
        // The traced element logs every tap, those outside both maps too.
        for (long p = -r; p <= r; ++p)
          for (long q = -r; q <= r; ++q)
            tap(p, q);
      } else if (r >= 0) {
        // A tap outside both maps adds 0 * 0 or abs(0 - 0), so skipping it leaves the sum
        // unchanged and keeps a huge kernelSize from costing a full patch. A tap inside just one
        // map must stay, because in difference mode it contributes.
        const OffsetRun lhsRows = insideRun(y1, r, hl), rhsRows = insideRun(y2, r, hr);
        const OffsetRun lhsColumns = insideRun(x1, r, wl), rhsColumns = insideRun(x2, r, wr);
        forEachInUnion(lhsRows, rhsRows, [&](long p) {
          const bool lhsRow = p >= lhsRows.first && p <= lhsRows.last;
          const bool rhsRow = p >= rhsRows.first && p <= rhsRows.last;
          // On a row that lies inside only one map, the other map's columns are replaced by an
          // empty run, so no column is visited for its sake.
          forEachInUnion(lhsRow ? lhsColumns : OffsetRun{}, rhsRow ? rhsColumns : OffsetRun{},
                         [&](long q) { tap(p, q); });
        });
      }
      store<OutT, Traced>(call, row, d, sum, hit, foutAt);
    }
  });
}

// Compares one lhs pixel with rhs pixels at non-negative displacements. There is no zero padding
// here: checkExtents has made sure that every position read lies inside rhs.
template <typename OutT, bool Traced>
void correlationGridRowOf(const CorrelationCall &call, const std::vector<long> &lead) {
  const std::vector<long> batch(lead.begin(), lead.end() - 1);
  const long h = lead.back();
  // The number of column displacements that keep the whole width of fout inside rhs. With rhs
  // width 10, fout width 6 and stride2 2 it is 3, so d = 4 moves one step down and one step right:
  // rhs is read at (h + 2, w + 2).
  const long perRow = (dim(call.rhs, 2) - dim(call.fout, 2)) / call.stride2 + 1;
  const long c = dim(call.lhs, 1);
  const long depth = dim(call.fout, 1);
  forEachColumn<OutT>(call, lead, [&](long w, OutT *row) {
    // The lhs vector does not depend on d, so it is fetched once per column.
    const Tensor a = channels(call.lhs, batch, h, w);
    for (long d = 0; d < depth; ++d) {
      const long ry = h + (d / perRow) * call.stride2;
      const long rx = w + (d % perRow) * call.stride2;
      const std::vector<long> foutAt = with(lead, {w, d});
      const bool hit = Traced && traceHit(call, foutAt);
      if (hit)
        spdlog::info("calculate fout{}: result = 0", formatDims(foutAt));
      const Tensor v = channels(call.rhs, batch, ry, rx);
      const std::int32_t sum =
          channelSum<Traced>(0, a.getData<std::int8_t>().data(), v.getData<std::int8_t>().data(), c, call.isMultiply,
                             hit, with(batch, {h, w}), with(batch, {ry, rx}));
      store<OutT, Traced>(call, row, d, sum, hit, foutAt);
    }
  });
}

// Compares each lhs pixel with the rhs pixel offset columns to the right and stores a single
// element per column, at index 0.
template <typename OutT, bool Traced>
void correlationOffsetRowOf(const CorrelationCall &call, const std::vector<long> &lead) {
  // At rank 2 the leading coordinate is empty.
  const long c = dim(call.lhs, 1);
  // With an empty last axis there is no element 0 to write.
  if (dim(call.fout, 1) <= 0)
    return;
  forEachColumn<OutT>(call, lead, [&](long w, OutT *row) {
    const std::vector<long> lhsAt = with(lead, {w});
    // With offset 3, column 2 of lhs meets column 5 of rhs; checkExtents keeps offset + w below
    // the rhs width.
    const std::vector<long> rhsAt = with(lead, {call.offset + w});
    const Tensor a = toContiguous(call.lhs.getSubTensor(lhsAt));
    const Tensor v = toContiguous(call.rhs.getSubTensor(rhsAt));
    const std::vector<long> foutAt = with(lead, {w, 0});
    const bool hit = Traced && traceHit(call, foutAt);
    if (hit)
      spdlog::info("calculate fout{}: result = 0", formatDims(foutAt));
    const std::int32_t sum = channelSum<Traced>(0, a.getData<std::int8_t>().data(), v.getData<std::int8_t>().data(),
                                                c, call.isMultiply, hit, lhsAt, rhsAt);
    store<OutT, Traced>(call, row, 0, sum, hit, foutAt);
  });
}

// These six wrappers bind the trace flag, which leaves one plain function per mode and trace
// setting for selectLoop to point at.
template <typename OutT>
void correlationPatchRow(const CorrelationCall &call, const std::vector<long> &lead) {
  correlationPatchRowOf<OutT, false>(call, lead);
}
template <typename OutT>
void correlationPatchRowTraced(const CorrelationCall &call, const std::vector<long> &lead) {
  correlationPatchRowOf<OutT, true>(call, lead);
}
template <typename OutT>
void correlationGridRow(const CorrelationCall &call, const std::vector<long> &lead) {
  correlationGridRowOf<OutT, false>(call, lead);
}
template <typename OutT>
void correlationGridRowTraced(const CorrelationCall &call, const std::vector<long> &lead) {
  correlationGridRowOf<OutT, true>(call, lead);
}
template <typename OutT>
void correlationOffsetRow(const CorrelationCall &call, const std::vector<long> &lead) {
  correlationOffsetRowOf<OutT, false>(call, lead);
}
template <typename OutT>
void correlationOffsetRowTraced(const CorrelationCall &call, const std::vector<long> &lead) {
  correlationOffsetRowOf<OutT, true>(call, lead);
}

using RowLoop = void (*)(const CorrelationCall &, const std::vector<long> &);

// Chosen once per call, so the loops never branch on mode or output type. The default case is mode
// 2, as correlationApart has already refused values outside 0..2.
template <typename OutT>
RowLoop selectLoop(long mode, bool traced) {
  switch (mode) {
  case 0: return traced ? &correlationPatchRowTraced<OutT> : &correlationPatchRow<OutT>;
  case 1: return traced ? &correlationGridRowTraced<OutT> : &correlationGridRow<OutT>;
  default: return traced ? &correlationOffsetRowTraced<OutT> : &correlationOffsetRow<OutT>;
  }
}

// Mode 0 computes patch centres and tap positions from the attributes:
// they must fit in 64 bits for every element of fout. They are linear in
// h, w and the displacement, so the extreme elements bound them all.
LogicalResult checkPatchPositions(const Tensor &fout, long kernelSize, long padSize, long stride1, long stride2,
                                  long maxDisplacement) {
  const long r = patchRadius(kernelSize);
  const long ho = dim(fout, 3), wo = dim(fout, 2), depth = dim(fout, 1);
  // With a negative radius or an empty fout no position is ever computed, so there is nothing to
  // bound.
  if (r < 0 || ho <= 0 || wo <= 0 || depth <= 0)
    return LogicalResult::success();
  const long grid = maxDisplacement / stride2;
  const __int128 side = 2 * static_cast<__int128>(grid) + 1;
  const __int128 lowest = std::numeric_limits<long>::min(), highest = std::numeric_limits<long>::max();
  // Per axis: fout's extent and the last displacement of the grid that fout
  // reaches (rows by d div G, columns by d mod G); the first is -R.
  const std::pair<long, __int128> axes[] = {{ho, (depth - 1) / side - grid},
                                            {wo, std::min<__int128>(depth, side < 0 ? -side : side) - 1 - grid}};
  // Tries the first and last index with no displacement (the lhs centre), the first displacement
  // and the last one reached. For depth 2 and grid 1 the side is 3, so columns end at min(2, 3) -
  // 1 - 1 = 0 and rows at 1 / 3 - 1 = -1; displacements fout never reaches cannot cause a refusal.
  for (const auto &[extent, lastShift] : axes)
    for (long index : {0L, extent - 1})
      for (__int128 shift : {static_cast<__int128>(0), -static_cast<__int128>(grid), lastShift}) {
        const __int128 centre =
            static_cast<__int128>(index) * stride1 + maxDisplacement + r - padSize + shift * stride2;
        // The outermost taps lie r before and r after the centre, so both ends of the patch are
        // tested.
        if (centre - r < lowest || centre + r > highest)
          return LogicalResult::failure("correlation patch positions do not fit in 64 bits");
      }
  return LogicalResult::success();
}

const char *const sameType = "correlation lhs and rhs element type should be the same";

// What the loops address beyond the element types: ranks, shared leading
// dimensions, the attributes and, in modes 1 and 2, room in lhs and rhs.
LogicalResult checkExtents(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, long stride2, long shift,
                           long offset, long mode) {
  const long minRank = mode == 2 ? 2 : 3;
  if (fout.rank < minRank || lhs.rank != fout.rank || rhs.rank != fout.rank)
    return LogicalResult::failure(fmt::format("correlation fout, lhs and rhs should have the same rank of at least {}",
                                              minRank));
  const long rank = static_cast<long>(fout.rank);
  // Covers the axes before height, width and channels; at rank 2 or 3 there are none and the loop
  // does not run.
  for (long i = 0; i < rank - 3; ++i)
    if (lhs.shape[i] != fout.shape[i] || rhs.shape[i] != fout.shape[i])
      return LogicalResult::failure("correlation lhs and rhs should have the batch dimensions of fout");
  // Modes 0 and 1 divide by stride2, while mode 2 never reads it.
  if (mode != 2 && stride2 <= 0)
    return LogicalResult::failure(fmt::format("correlation stride2 should be greater than 0, but got {}", stride2));
  // Within this range the mask in roundShift changes nothing.
  if (shift < 0 || shift > 31)
    return LogicalResult::failure(fmt::format("correlation shift should be in [0, 31], but got {}", shift));
  // Mode 0 may read beyond either map, where values count as zero, so it needs no room check.
  if (mode == 0)
    return LogicalResult::success();
  // At rank 2 there is no height axis, and a height of 1 lets the comparisons below hold for both
  // cases.
  const long ho = rank >= 3 ? dim(fout, 3) : 1, wo = dim(fout, 2), depth = dim(fout, 1);
  const long h = rank >= 3 ? dim(lhs, 3) : 1, w = dim(lhs, 2), c = dim(lhs, 1);
  const long hr = rank >= 3 ? dim(rhs, 3) : 1, wr = dim(rhs, 2), cr = dim(rhs, 1);
  if (h < ho || w < wo)
    return LogicalResult::failure("correlation lhs should be at least as high and wide as fout");
  // channelSum reads as many channels from rhs as lhs has; further rhs channels are ignored.
  if (cr < c)
    return LogicalResult::failure("correlation rhs should have at least the channels of lhs");
  // An empty fout reads nothing, so the room in rhs does not matter. It also keeps depth - 1 from
  // going negative below.
  if (ho <= 0 || wo <= 0 || depth <= 0)
    return LogicalResult::success();
  if (mode == 1) {
    // Zero marks an rhs narrower than fout, and testing perRow > 0 first avoids a division by
    // zero. With fout 2 high and 6 wide, depth 6, rhs width 10 and stride2 2, perRow is 3: the
    // last row read is 1 + 1 * 2 = 3 and the last column 5 + 2 * 2 = 9, so rhs needs a height of
    // at least 4.
    const long perRow = wr >= wo ? (wr - wo) / stride2 + 1 : 0;
    const bool fits = perRow > 0 && (ho - 1) + ((depth - 1) / perRow) * stride2 < hr &&
                      (wo - 1) + (std::min(depth, perRow) - 1) * stride2 < wr;
    if (!fits)
      return LogicalResult::failure("correlation rhs is too small for the displacements of fout");
    return LogicalResult::success();
  }
  // The last column read is offset + wo - 1. For widths 10 and 6, offsets 0 to 4 pass; if rhs is
  // narrower than fout the bound is negative and every offset is refused.
  if (hr < ho || offset < 0 || offset > wr - wo)
    return LogicalResult::failure("correlation rhs is too small for the offset columns of fout");
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult correlationApart(Tensor &, const Tensor &, const Tensor &, long, long, long, long, long, bool,
                                      long, long, long);

LogicalResult Correlation(Tensor &fout, const Tensor &lhs, const Tensor &rhs, long kernelSize, long padSize,
                          long stride1, long stride2, long maxDisplacement, bool isMultiply, long shift, long offset,
                          long mode) {
  return callBesideOutputs<InputReading::elements>(&correlationApart, fout, lhs, rhs, kernelSize, padSize, stride1,
                                                   stride2, maxDisplacement, isMultiply, shift, offset, mode);
}

static LogicalResult correlationApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, long kernelSize, long padSize,
                                      long stride1, long stride2, long maxDisplacement, bool isMultiply, long shift,
                                      long offset, long mode) {
  if (mode < 0 || mode > 2)
    return LogicalResult::failure("");
  // The order of the tests decides which failure is reported. Mode 0 compares the types when both
  // are set and then the shapes before it looks for si8; the other modes report an unset lhs type
  // first and leave shapes to checkExtents.
  if (mode == 0) {
    if (lhs.type != ElementType::invalid && rhs.type != ElementType::invalid && lhs.type != rhs.type)
      return LogicalResult::failure(sameType);
    if (!mergeCommonShape({}, lhs, rhs))
      return LogicalResult::failure("correlation lhs and rhs should have the same shape");
    if (lhs.type != ElementType::si8)
      return image::unknownElementType(lhs.type);
  } else {
    if (lhs.type == ElementType::invalid)
      return image::unknownElementType(lhs.type);
    if (rhs.type != ElementType::invalid && rhs.type != lhs.type)
      return LogicalResult::failure(sameType);
    if (lhs.type != ElementType::si8)
      return image::unknownElementType(lhs.type);
  }
  // An unset rhs type passes the comparisons above but has no loop.
  if (rhs.type != ElementType::si8)
    return image::unknownElementType(rhs.type);
  if (fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return image::unknownElementType(fout.type);
  if (LogicalResult extents = checkExtents(fout, lhs, rhs, stride2, shift, offset, mode); extents.failed())
    return extents;
  // Has to follow checkExtents, which guarantees a rank of at least 3 for the axes read here and a
  // positive stride2 to divide by.
  if (mode == 0)
    if (LogicalResult positions = checkPatchPositions(fout, kernelSize, padSize, stride1, stride2, maxDisplacement);
        positions.failed())
      return positions;
  if (LogicalResult stored = requireAllStorage({{&lhs, "lhs"}, {&rhs, "rhs"}, {&fout, "fout"}}); stored.failed())
    return stored;

  // Held in a local vector because the call record only refers to it, and it must last until the
  // final row is done.
  const std::vector<long> tracePoint = image::copyTracePoint();
  const CorrelationCall call{fout,     lhs,        rhs,   kernelSize, padSize,   stride1,
                             stride2,  maxDisplacement, isMultiply, shift, offset, tracePoint};
  // The type is si8 or si16 by now, so the second branch can only mean si16. An empty trace point
  // selects the untraced loops.
  const RowLoop loop = fout.type == ElementType::si8 ? selectLoop<std::int8_t>(mode, !tracePoint.empty())
                                                     : selectLoop<std::int16_t>(mode, !tracePoint.empty());
  // Two axes are left to the row loop: the width, walked by forEachColumn, and the last axis.
  image::forEachOuter(image::leadingDims(fout, static_cast<long>(fout.rank) - 2),
                      [&](const std::vector<long> &lead) { loop(call, lead); });
  return LogicalResult::success();
}

} // namespace kxtl::korvane
