/*
 * Computes a warp one output position at a time. aaeWarpLoop resolves fin's type, builds a pad
 * row, picks the traced or untraced core once and walks fout's positions. For each, aaeWarpPoint
 * loads the move pair, gets the source position from aaeWarpPositionStep, finds four corner pixels
 * and blends them channel by channel into fout. All corner kinds end up as a pointer and a stride,
 * so fin pixels and padding share one read path. The macros at the end instantiate these templates
 * for the type lists.
 */
#pragma once

// The bodies of the warp core and loop, included only by the files that
// instantiate them.

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/trace.h"
#include "pad_row.h"
#include "warp_point.h"
#include "warp_trace.h"

namespace kxtl::m30::aae {

namespace warp {

// The byte offset of a coordinate prefix in a view.
inline std::int64_t prefixOffset(const Tensor &view, ude::ArrayRef<long> prefix) {
  // Strides count bytes, so the sum can be added to a char pointer. Dims after the prefix add
  // nothing, which leaves the offset at their index 0.
  std::int64_t offset = 0;
  for (std::size_t d = 0; d < prefix.size(); ++d)
    offset += prefix[d] * view.strides[d];
  return offset;
}

// The smallest value of the output's signed result as fout holds it: the
// signed minimum, or 0 in an unsigned output's offset form.
template <typename FoutT> constexpr FoutT exceedMark() {
  // For an 8-bit signed output, 1 << 7 is 128 and becomes -128 in the cast; an unsigned one gives
  // 0.
  return std::is_signed_v<FoutT> ? static_cast<FoutT>(std::uint32_t{1} << (bitsOf<FoutT>() - 1)) : FoutT{0};
}

} // namespace warp

template <Sampling S, Corners K, bool Round, typename FoutT, typename MoveT, typename FinT, bool Traced>
void aaeWarpPoint(WarpParams &params, const Tensor &fill, WarpTraceState &trace, ude::ArrayRef<long> position) {
  using namespace warp;
  // Position holds rank - 1 coordinates, so n is also the index of the last dim. For rank 4, n is
  // 3 and batch keeps one coordinate; for rank 3 batch is empty. Below two coordinates n - 2 would
  // wrap around, which the loop's callers must rule out.
  const std::size_t n = position.size();
  const ude::ArrayRef<long> batch(position.data(), n - 2);
  const Tensor &move = params.move;
  const char *moveAt = firstByte(move) + prefixOffset(move, position);
  const std::int64_t first = loadAt<MoveT>(moveAt);
  // One step along move's last dim gives the second value. Which of the two is Y is left to
  // aaeWarpPositionStep.
  const std::int64_t second = loadAt<MoveT>(moveAt + move.strides[n]);
  const WarpPosition p = aaeWarpPositionStep(params, first, second, position);

  std::int32_t vDiff = p.vDiff, hDiff = p.hDiff;
  if constexpr (S == Sampling::nearest) {
    // Half a pixel and more takes the next row or column.
    const std::int32_t half = params.interpOne / 2;
    // Fractions become all or nothing. With interpOne at 256, 127 gives 0 and 128 gives 256, so
    // the shared blend below serves nearest too.
    vDiff = vDiff >= half ? params.interpOne : 0;
    hDiff = hDiff >= half ? params.interpOne : 0;
  }
  std::int64_t top = p.topIndex, bottom = p.bottomIndex, left = p.leftIndex, right = p.rightIndex;
  const long finH = params.finH, finW = params.finW;
  if constexpr (K == Corners::clamp) {
    // cornerAt skips its range test for clamp, so these four calls are what keeps its reads inside
    // fin. The fractions are not changed by them.
    top = clampIndex(top, finH);
    bottom = clampIndex(bottom, finH);
    left = clampIndex(left, finW);
    right = clampIndex(right, finW);
  }
  const Tensor &fin = params.finContiguous;
  // Points at row 0, column 0 of this batch in the packed fin; cornerAt adds only row and column
  // steps.
  const char *plane = firstByte(fin) + prefixOffset(fin, batch);
  const std::int64_t finRank = fin.rank;
  struct Corner {
    const char *at;
    std::int64_t channelStride;
  };
  // Each corner is judged alone, so a position at the edge mixes fin and padding: with finH at 4,
  // row 3 reads fin and row 4 the pad row. The address is formed only after the test.
  auto cornerAt = [&](std::int64_t row, std::int64_t column) -> Corner {
    if (K == Corners::clamp || (row >= 0 && row < finH && column >= 0 && column < finW))
      return {plane + row * fin.strides[finRank - 3] + column * fin.strides[finRank - 2], fin.strides[finRank - 1]};
    return {firstByte(fill), static_cast<std::int64_t>(sizeof(FinT))};
  };
  // The order is top left, top right, bottom left, bottom right; the loads below rely on it by
  // index.
  const Corner corners[4] = {cornerAt(top, left), cornerAt(top, right), cornerAt(bottom, left),
                             cornerAt(bottom, right)};

  Tensor &fout = params.fout;
  // Only fout's bytes are written through this pointer; the cast is needed because firstByte
  // returns a const one.
  char *out = const_cast<char *>(firstByte(fout)) + prefixOffset(fout, position);
  const long channels = fout.shape[fout.rank - 1];
  const std::int64_t outStride = fout.strides[fout.rank - 1];
  const std::uint32_t bits = params.interpBitNum;
  for (long c = 0; c < channels; ++c) {
    bool active = false;
    if constexpr (Traced) {
      const long channel[1] = {c};
      // The match is made anew for each channel and kept in trace, which the traced blend steps
      // receive.
      trace.matched = matchesTracePoint(trace.tracePoint, position, channel);
      active = trace.matched;
      if (active) {
        logStepMoveYX(p.moveY, p.moveX);
        logStepCurHClamp(p.curH, p.moveY, p.ha, p.shift, p.hb, p.coordH, params.resMinLimit, params.resMaxLimit);
        logStepCurWClamp(p.curW, p.moveX, p.wa, p.shift, p.wb, p.coordW, params.resMinLimit, params.resMaxLimit);
        logStepTopIndex(top, p.curH, bits);
        logStepLeftIndex(left, p.curW, bits);
      }
    }
    // The channel stride belongs to the corner, as a pad corner may step differently from a fin
    // corner.
    const FinT tl = loadAt<FinT>(corners[0].at + c * corners[0].channelStride);
    const FinT tr = loadAt<FinT>(corners[1].at + c * corners[1].channelStride);
    const FinT bl = loadAt<FinT>(corners[2].at + c * corners[2].channelStride);
    const FinT br = loadAt<FinT>(corners[3].at + c * corners[3].channelStride);
    if constexpr (Traced) {
      if (active) {
        // Row and column are those after clamping, so the log names the fin pixel read under
        // clamp; under pad they may lie outside fin.
        auto text = [&](std::int64_t row, std::int64_t column) {
          const long r = row, col = column;
          return formatCoordOfIndexWithPrefix(batch, {&r, 1}, {&col, 1}, {&c, 1});
        };
        logStepTlFin(text(top, left), tl);
        logStepTrFin(text(top, right), tr);
        logStepBlFin(text(bottom, left), bl);
        logStepBrFin(text(bottom, right), br);
      }
    }
    FoutT value;
    // Signed outputs use one blend when traced and another when not. The two must agree on the
    // value, or setting a trace point would change the result.
    if constexpr (std::is_unsigned_v<FoutT>)
      value = aaeBilinearOffsetStep<FinT, FoutT, Round, Traced>(tl, tr, bl, br, hDiff, vDiff, bits, trace);
    else if constexpr (Traced)
      value = static_cast<FoutT>(aaeBlendCentred<FinT, Round, true>(tl, tr, bl, br, hDiff, vDiff, bits, trace));
    else
      value = static_cast<FoutT>(
          aaeBilinearBlend<FinT, FoutT, Round>(tl, tr, bl, br, hDiff, vDiff, static_cast<std::int32_t>(bits)));
    // The mark replaces the blended value and is the same for top and bottom, so the order of the
    // two tests below does not affect the output.
    constexpr FoutT mark = exceedMark<FoutT>();
    if (params.markExceedTop && p.exceedTop) {
      if constexpr (Traced)
        if (active)
          spdlog::info(exceedTopText<FoutT>(), printedValue(mark));
      value = mark;
    }
    if (params.markExceedBottom && p.exceedBottom) {
      // Some output types may have no text for this case; then only the log line is dropped and
      // the mark is still stored.
      if constexpr (Traced && exceedBottomText<FoutT>() != nullptr)
        if (active)
          spdlog::info(exceedBottomText<FoutT>(), printedValue(mark));
      value = mark;
    }
    char *slot = out + c * outStride;
    // Copying bytes avoids any demand on the slot's alignment, as fout's strides are free.
    std::memcpy(slot, &value, sizeof(FoutT));
    if constexpr (Traced)
      if (active) {
        const long channel[1] = {c};
        // Logs what is read back from fout, not the local value.
        spdlog::info("fout{} = res // {}", formatCoord(position, channel), printedValue(loadAt<FoutT>(slot)));
      }
  }
}

// Runs the whole warp for one variant. Failures inside the lambda are passed out through result,
// since its return only ends the visit.
template <Sampling S, Corners K, bool Round, typename FoutT, typename MoveT>
LogicalResult aaeWarpLoop(ElementType finType, WarpParams &params) {
  LogicalResult result = LogicalResult::success();
  const bool known = visitDataType(finType, [&](auto finTag) {
    using FinT = typename decltype(finTag)::type;
    const Tensor &fout = params.fout;
    const long channels = fout.shape[fout.rank - 1];
    // One pixel of channels filled with the pad value, made once and shared by every position that
    // needs it.
    const Tensor fill = makePadRow<FinT>(channels, params.padValue);
    if (channels > 0 && !fill.storage) {
      result = LogicalResult::failure("cannot allocate the pad row");
      return;
    }
    const ude::ArrayRef<long> grid(fout.shape, static_cast<std::size_t>(fout.rank - 1));
    // A product that cannot be computed counts as 0, so the walk then does nothing.
    const std::int64_t count = checkedProduct(grid).value_or(0);
    // Clamping into an empty fin has no pixel to read.
    if (K == Corners::clamp && count > 0 && channels > 0 && (params.finH < 1 || params.finW < 1)) {
      result = LogicalResult::failure("invalid tensor shape. Fin should not be empty when clampToBorder is set");
      return;
    }
    // One trace decision per run, on this run's own copy of the point.
    const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
    WarpTraceState trace{tracePoint, false};
    // An empty trace point selects the core without any trace code, so normal runs do not test for
    // a match at each channel.
    auto point = tracePoint.empty() ? &aaeWarpPoint<S, K, Round, FoutT, MoveT, FinT, false>
                                    : &aaeWarpPoint<S, K, Round, FoutT, MoveT, FinT, true>;
    std::vector<long> coordinate(grid.size(), 0);
    for (std::int64_t i = 0; i < count; ++i) {
      point(params, fill, trace, coordinate);
      // Counts up like an odometer, last dim first: for a grid of {2, 3}, {0, 2} is followed by
      // {1, 0}. After the final position all coordinates return to 0, and count ends the walk.
      for (std::size_t d = coordinate.size(); d-- > 0;) {
        if (++coordinate[d] < grid[d])
          break;
        coordinate[d] = 0;
      }
    }
  });
  // With an unknown type the lambda never ran and result still says success, so this flag has to
  // be tested.
  if (!known)
    return unknownTypeOf(finType);
  return result;
}

// The instances of one sampling and corner kind for one output type, from
// the lists: both roundings, both move types, every fin type, traced or not.
#define KXTL_AAE_WARP_POINTS(finCode, FinT, S, K, Round, FoutT, MoveT)                                                 \
  template void aaeWarpPoint<S, K, Round, FoutT, MoveT, FinT, false>(WarpParams &, const Tensor &, WarpTraceState &,   \
                                                                     ude::ArrayRef<long>);                             \
  template void aaeWarpPoint<S, K, Round, FoutT, MoveT, FinT, true>(WarpParams &, const Tensor &, WarpTraceState &,    \
                                                                    ude::ArrayRef<long>);
// For one move type this emits a loop plus two cores per fin type. The list macros put the code
// and type first and append the other arguments, which fixes the parameter order.
#define KXTL_AAE_WARP_FOR_MOVE(moveCode, MoveT, S, K, Round, FoutT)                                                    \
  KXTL_AAE_DATA_TYPES(KXTL_AAE_WARP_POINTS, S, K, Round, FoutT, MoveT)                                                 \
  template LogicalResult aaeWarpLoop<S, K, Round, FoutT, MoveT>(ElementType, WarpParams &);
// Gives four loops for one output type if the move list has two types. It cannot itself be passed
// to KXTL_AAE_DATA_TYPES to cover the outputs, because that macro is used again inside and the
// preprocessor does not expand a macro within itself.
#define KXTL_AAE_WARP_INSTANCES(S, K, FoutT)                                                                           \
  KXTL_AAE_MOVE_TYPES(KXTL_AAE_WARP_FOR_MOVE, S, K, true, FoutT)                                                       \
  KXTL_AAE_MOVE_TYPES(KXTL_AAE_WARP_FOR_MOVE, S, K, false, FoutT)

} // namespace kxtl::m30::aae
